/*
 * Checks how BuildInfo turns a JSON table of build facts into trimmed, defaulted values, which
 * channel strings it accepts, and when a bundle counts as the installed production one. It also
 * checks that the process-wide accessors agree with the generated facts file beside the test
 * executable. factsFromTable is the common step: the last test runs it on the real file and
 * compares its result with what each accessor returns.
 */
#include "engine/runtime/build_info.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace kelvora {
namespace build_info_test {
namespace {

namespace fs = std::filesystem;

TEST(BuildInfoFacts, KeysTrimmedAndDefaulted) {
    // A value that is blank after trimming, or not a string at all, falls back to its default. The
    // channel 7 is a number, so it becomes "dev". Trimming also strips Unicode spaces such as
    // U+00A0 and U+2028.
    const auto facts = BuildInfo::factsFromTable(nlohmann::json{
        {"KelvoraLogFileName", " \t\n "},
        {"KelvoraChannel", 7},
        {"CFBundleDisplayName", "  Kelvora Beta \n"},
        {"KelvoraLogDirectoryName", "\u00A0Logs\u2028"},
    });
    EXPECT_EQ(facts.logFileName, "kelvora.log");
    EXPECT_EQ(facts.appChannel, "dev");
    EXPECT_EQ(facts.appName, "Kelvora Beta");
    EXPECT_EQ(facts.logDirectoryName, "Logs");
    // Keys absent from the table take defaults. With the "dev" channel these defaults include the
    // development bundle identifier and the dev support folder name.
    EXPECT_EQ(facts.productCode, "kelvora");
    EXPECT_EQ(facts.bundleIdentifier, BuildInfo::developmentBundleIdentifier);
    EXPECT_EQ(facts.appSupportDirectoryName, "Kelvora Dev");

    // A JSON array is not an object, so it is read as an empty table and every fact takes its
    // default.
    const auto fromArray = BuildInfo::factsFromTable(nlohmann::json::array({"x"}));
    EXPECT_EQ(fromArray.appName, "Kelvora");
    EXPECT_EQ(fromArray.appChannel, "dev");
}

TEST(BuildInfoFacts, ChannelNormalisation) {
    // The 32 characters cover the lowercase letters, the digits, dot and underscore. The hyphen is
    // accepted too, as "beta-2" shows. A 32-character name is kept, while 33 characters falls back
    // to "dev".
    const std::string allowed32 = "abcdefghijklmnopqrstuvwxyz0123._";
    ASSERT_EQ(allowed32.size(), 32u);
    const struct {
        std::string raw;
        std::string expected;
    } cases[] = {
        {"  PROD \n", "prod"}, {"beta-2", "beta-2"}, {"be ta", "dev"},          {allowed32, allowed32},
        {allowed32 + "x", "dev"}, {"a/b", "dev"},    {"", "dev"},               {"\u00C9t\u00E9", "dev"},
    };
    // The raw value is trimmed and lowercased before it is checked. A blank inside the name, a
    // slash, an empty value or non-ASCII letters give "dev".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(BuildInfo::normalizedChannel(c.raw), c.expected);
    }
}

// The fixture builds a real installed executable, a byte-identical copy elsewhere and a symbolic
// link to the installed file. A bundle matches only if its path resolves, through links and "..",
// to the installed path. The comparison is case-sensitive, and the channel and production
// identifier must also match.
TEST(BuildInfoFacts, InstalledProductionTest) {
    test::ScopedTempDir dir;
    const fs::path installed = dir.path() / "opt/kelvora/bin/kelvora";
    fs::create_directories(installed.parent_path());
    test::writeFile(installed, "");
    fs::create_directories(dir.path() / "copy");
    test::writeFile(dir.path() / "copy/kelvora", "");
    fs::create_symlink(installed, dir.path() / "link-to-kelvora");

    const std::optional<std::string> prodId{std::string(BuildInfo::productionBundleIdentifier)};
    const std::optional<std::string> devId{std::string(BuildInfo::developmentBundleIdentifier)};
    const struct {
        const char* name;
        std::string channel;
        std::optional<std::string> identifier;
        fs::path bundle;
        bool expected;
    } cases[] = {
        {"installed", "prod", prodId, installed, true},
        {"channel in capitals", " PROD\n", prodId, installed, true},
        {"through a link", "prod", prodId, dir.path() / "link-to-kelvora", true},
        {"through dot-dot", "prod", prodId, dir.path() / "copy/../opt/kelvora/bin/kelvora", true},
        {"development identifier", "prod", devId, installed, false},
        {"no identifier", "prod", std::nullopt, installed, false},
        {"copy elsewhere", "prod", prodId, dir.path() / "copy/kelvora", false},
        {"letter case differs", "prod", prodId, dir.path() / "opt/Kelvora/bin/kelvora", false},
        {"dev channel", "dev", prodId, installed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The installed path is passed in explicitly, so the outcome depends on the temporary tree
        // and not on where the machine really installs the executable.
        EXPECT_EQ(BuildInfo::identifiesInstalledProductionBundle(c.channel, c.identifier, c.bundle, installed.native()),
                  c.expected);
    }
}

// The generated build-facts file sits beside the test executable, as it sits
// beside the application, and the process's facts are the file's.
TEST(BuildInfoFacts, GeneratedFileBesideExecutableIsRead) {
    const fs::path file = BuildInfo::buildFactsFilePath();
    ASSERT_TRUE(fs::exists(file)) << file;
    const auto table = nlohmann::json::parse(test::readFile(file));
    ASSERT_TRUE(table.is_object());
    // The seven facts, and the version, build and source facts reports show.
    EXPECT_EQ(table.size(), 11u);
    for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion", "KelvoraSourceRevision", "KelvoraSourceState"})
        EXPECT_TRUE(table.contains(key) && table[key].is_string() && !table[key].get<std::string>().empty()) << key;
    EXPECT_EQ(table["CFBundleShortVersionString"], std::string(BuildInfo::appVersion()));
    EXPECT_EQ(table["CFBundleVersion"], std::string(BuildInfo::buildNumber()));
    // Parsing the same file through factsFromTable must give each accessor's value, which shows
    // that the accessors read this file.
    const auto expected = BuildInfo::factsFromTable(table);
    EXPECT_EQ(BuildInfo::appName(), expected.appName);
    EXPECT_EQ(BuildInfo::productCode(), expected.productCode);
    EXPECT_EQ(BuildInfo::bundleIdentifier(), expected.bundleIdentifier);
    EXPECT_EQ(BuildInfo::appChannel(), expected.appChannel);
    EXPECT_EQ(BuildInfo::appSupportDirectoryName(), expected.appSupportDirectoryName);
    EXPECT_EQ(BuildInfo::logDirectoryName(), expected.logDirectoryName);
    EXPECT_EQ(BuildInfo::logFileName(), expected.logFileName);
    EXPECT_TRUE(BuildInfo::hasBundleIdentifier());
    // Whatever the channel, a test executable is not the installed application.
    EXPECT_FALSE(BuildInfo::isInstalledProductionBundle());
}

}  // namespace
}  // namespace build_info_test
}  // namespace kelvora
