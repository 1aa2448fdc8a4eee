// Path standardisation, link resolution and the protected output rules.

#include <gtest/gtest.h>

#include "export_fixtures.h"

namespace kelvora::test::verified_export {
namespace export_output_protection_test {
namespace {

using Protection = ImportAIVerifiedFeedbackV2OutputProtection;

// Checks how the exporter treats output paths. lexicallyStandardizedURL folds ".", ".." and
// repeated slashes and makes relative input absolute. canonicalOutputURL resolves symbolic links
// and keeps a missing tail, but gives no value for relative or unresolvable paths.
// protectedOutputRule returns the first rule of an output protection that covers a path, by the
// rule's scope: a directory tree, an exact file, or a filename prefix directly inside a folder,
// with letter case ignored in the cases shown. Whatever cannot be resolved, the candidate path or
// a rule's own location, is treated as covered.
TEST(VerifiedExportPaths, LexicalStandardisationTable) {
    // "a/b" becomes "/a/b" here even though canonicalOutputURL gives no value for relative input,
    // and ".." above the root stays at "/".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/./b/../c", "/a/c"}, {"/../x", "/x"}, {"/", "/"}, {"//a//b/", "/a/b"},
        {"/a/b/../../..", "/"},  {"a/b", "/a/b"},  {"/a/b/.", "/a/b"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(Exporter::lexicallyStandardizedURL(in).native(), out);
    }
}

TEST(VerifiedExportPaths, ResolvesRelativeAndAbsoluteLinksAndKeepsMissingTail) {
    ScopedTempDir temp;
    const fs::path root = temp.path();
    fs::create_directories(root / "Other" / "Data");
    fs::create_directories(root / "Side");
    // Data -> ../Other/Data resolves against the link's own folder.
    fs::create_directory_symlink("../Other/Data", root / "Side" / "Data");
    // The link's relative target is taken from its own folder, Side, giving Other/Data; the
    // missing tail missing/x.jsonl is then appended unchanged.
    EXPECT_EQ(Exporter::canonicalOutputURL(root / "Side" / "Data" / "missing" / "x.jsonl"),
              root / "Other" / "Data" / "missing" / "x.jsonl");
    fs::create_directory_symlink(root / "Other", root / "Abs");
    EXPECT_EQ(Exporter::canonicalOutputURL(root / "Abs" / "Data" / "y"), root / "Other" / "Data" / "y");
    // A missing path resolves to itself.
    EXPECT_EQ(Exporter::canonicalOutputURL(root / "nothing" / "here"), root / "nothing" / "here");
    // A relative path is not taken against "/": it resolves to nothing, which
    // every protection counts as covered.
    for (const char* relative : {"x.jsonl", "exports/x.jsonl", "../x.jsonl", ""}) {
        SCOPED_TRACE(relative);
        EXPECT_FALSE(Exporter::canonicalOutputURL(relative).has_value());
        // An unresolvable path counts as covered, so each of these relative outputs is refused
        // under the production defaults.
        EXPECT_TRUE(Exporter::protectedOutputRule(relative, Protection::productionDefaults()).has_value());
    }
}

TEST(VerifiedExportPaths, SelfLinkIsUnresolvableAndCountsAsTheFirstRule) {
    ScopedTempDir temp;
    fs::create_symlink("self", temp / "self");
    // A link pointing to itself cannot be resolved, so no canonical path is given.
    EXPECT_FALSE(Exporter::canonicalOutputURL(temp / "self" / "x.jsonl").has_value());

    // With the production defaults the first rule is the installed application.
    const auto defaults = Protection::productionDefaults();
    auto rule = Exporter::protectedOutputRule(temp / "self" / "x.jsonl", defaults);
    ASSERT_TRUE(rule.has_value());
    EXPECT_EQ(rule->label, "installed application /opt/kelvora");
    // With no rules nothing matches, resolvable or not.
    EXPECT_FALSE(Exporter::protectedOutputRule(temp / "self" / "x.jsonl", Protection::none).has_value());
    EXPECT_FALSE(Exporter::protectedOutputRule(temp / "x.jsonl", Protection::none).has_value());
}

TEST(VerifiedExportPaths, ProductionDefaultsCoverEveryHomeOnceAndIgnoreCase) {
    ScopedTempDir temp;
    const fs::path home = temp / "home";
    ScopedEnv homeVariable("HOME", home.native());
    const auto protection = Protection::productionDefaults(RuntimeFileManager::defaultManager(), home);

    // Five prefixes, then seven trees for the account home and seven for $HOME
    // (the extra home equals $HOME and is not listed twice).
    const auto homes = KelvoraRuntimeStorage::currentAccountHomeDirectory() == home ? 1 : 2;
    EXPECT_EQ(protection.rules.size(), 5u + 7u * homes);
    for (const auto& rule : protection.rules) EXPECT_EQ(rule.scope, Protection::Scope::directoryTree());

    struct Case {
        fs::path candidate;
        std::optional<std::string> label;
    };
    // The upper-case spelling of the logs folder name still matches its tree, showing that case is
    // ignored. The last two paths, a folder beside a protected one and an unrelated folder, are
    // not covered.
    const std::vector<Case> cases = {
        {home / ".local/state/KELVORA/Logs/report.jsonl", "Logs/Kelvora"},
        {home / ".local/share/Kelvora/AIData/x.jsonl", "Application Support/Kelvora"},
        {home / ".cache/DoviSelvane/x", "Caches/DoviSelvane"},
        {home / ".config/Kelvora/defaults.json", "UserDefaults org.kelvora.Kelvora"},
        {"/opt/kelvora-dev/x", "installed application /opt/kelvora-dev"},
        {"/opt/Dovi Selvane/bin/x", "installed application /opt/Dovi Selvane"},
        {home / ".local/share/KelvoraExports/x.jsonl", std::nullopt},
        {home / "Desktop/x.jsonl", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.candidate.native());
        const auto rule = Exporter::protectedOutputRule(c.candidate, protection);
        ASSERT_EQ(rule.has_value(), c.label.has_value());
        if (rule) {
            EXPECT_EQ(rule->label, *c.label);
        }
    }
}

TEST(VerifiedExportPaths, ScopesMatchAsTheirKindSays) {
    ScopedTempDir temp;
    const fs::path prefs = temp / "Preferences";
    Protection protection;
    protection.rules.push_back({prefs / "org.kelvora.Kelvora.plist", Protection::Scope::exactFile(), "exact"});
    // The prefix scope covers files directly in ByHost whose names start with the prefix; the
    // cases below show that a file one folder deeper is not covered.
    protection.rules.push_back({prefs / "ByHost", Protection::Scope::filenamePrefix("org.kelvora.Kelvora."), "byhost"});
    struct Case {
        fs::path candidate;
        std::optional<std::string> label;
    };
    // Exact-file matching ignores case but does not accept an extra suffix such as .bak.
    const std::vector<Case> cases = {
        {prefs / "org.kelvora.Kelvora.plist", "exact"},
        {prefs / "ORG.kelvora.Kelvora.PLIST", "exact"},
        {prefs / "org.kelvora.Kelvora.plist.bak", std::nullopt},
        {prefs / "ByHost" / "org.kelvora.Kelvora.1234.plist", "byhost"},
        {prefs / "ByHost" / "sub" / "org.kelvora.Kelvora.1234.plist", std::nullopt},
        {prefs / "ByHost" / "other.plist", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.candidate.native());
        const auto rule = Exporter::protectedOutputRule(c.candidate, protection);
        ASSERT_EQ(rule.has_value(), c.label.has_value());
        if (rule) {
            EXPECT_EQ(rule->label, *c.label);
        }
    }
    // A rule whose own location cannot be resolved covers everything.
    fs::create_symlink("loop", temp / "loop");
    Protection broken;
    broken.rules.push_back({temp / "loop" / "x", Protection::Scope::exactFile(), "broken"});
    // The looping link makes the rule's own location unresolvable, and the rule then covers a path
    // that has nothing to do with it.
    EXPECT_EQ(Exporter::protectedOutputRule(temp / "anything", broken)->label, "broken");
}

}  // namespace
}  // namespace export_output_protection_test
}  // namespace kelvora::test::verified_export
