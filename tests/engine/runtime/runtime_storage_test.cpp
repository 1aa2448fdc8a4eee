/*
 * Exercises runtime storage: how a process is classified into an environment, where each
 * environment's isolated root and store folders lie, which temporary bases are accepted, and how
 * the storage gate keeps a requested path or diverts it into a quarantine folder. The fixture
 * points KELVORA_RUNTIME_STORAGE_ROOT and HOME into a scoped temp folder and hands the functions a
 * TestFileManager with fixed temporary and fallback bases, so roots can be checked without
 * touching the real home. Root names combine environment, pid and a per-process token, and several
 * tests end by checking that computing paths created nothing.
 */
#include "engine/runtime/runtime_storage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/analysis/import_ai_feedback_runtime.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace runtime_storage_test {
namespace {

namespace fs = std::filesystem;
using namespace KelvoraRuntimeStorage;
using Env = ImportAIFeedbackEnvironment;

// Temporary folders inside the test's own folder.
class TestFileManager : public RuntimeFileManager {
public:
    // Returns the given bases unchecked; passing nullopt for the temporary base makes the resolver
    // use the second base instead, as the link-loop case shows.
    TestFileManager(std::optional<fs::path> temporary, std::optional<fs::path> fallback)
        : temporary_(std::move(temporary)), fallback_(std::move(fallback)) {}
    std::optional<fs::path> temporaryDirectory() const override { return temporary_; }
    std::optional<fs::path> fallbackTemporaryDirectory() const override { return fallback_; }

private:
    std::optional<fs::path> temporary_;
    std::optional<fs::path> fallback_;
};

class RuntimeStorageTest : public ::testing::Test {
protected:
    test::ScopedTempDir temp;
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", temp.path().native()};
    fs::path home = temp.path() / "home";
    test::ScopedEnv homeVariable{"HOME", home.native()};  // the default file manager's home
    // Neither tmp nor fallback is created here, which lets tests assert that computing a root
    // leaves them absent.
    fs::path tmp = temp.path() / "tmp";
    fs::path fallback = temp.path() / "fallback";
    TestFileManager fileManager{tmp, fallback};

    // Only the returned environment map carries the override; an empty string still sets the
    // variable while nullopt leaves it out, and the refused-override test expects the same root
    // from both.
    RuntimeProcessInfo process(std::int32_t pid, std::optional<std::string> override) const {
        RuntimeProcessInfo info{pid, {}};
        if (override) info.environment["KELVORA_RUNTIME_STORAGE_ROOT"] = *override;
        return info;
    }
    // For example name(Env::test, 4711) is "test-4711-" followed by the process token.
    std::string name(Env environment, std::int32_t pid) const { return isolatedRootName(environment, pid); }
};

// Inputs are arguments, environment variables, process name, channel and an installed check. Rows
// follow precedence: a probe switch beats test-runner variables and installed production, test
// markers beat the production channel, and prod needs both the "prod" channel and an installed
// answer. Switches match exactly, letter case included, at any argument position including the
// first; XCTestBundlePath counts even when empty; a first argument below a folder ending in
// .XCTest, or a name such as Contest Viewer, marks a test run.
TEST(RuntimeEnvironmentRule, FirstMatchWins) {
    int productionChecks = 0;
    // The comma operator counts each call, then yields the fixed answer.
    const auto installed = [&] { return ++productionChecks, true; };
    const auto notInstalled = [&] { return ++productionChecks, false; };
    const struct {
        const char* name;
        RuntimeEnvironmentInputs inputs;
        Env expected;
    } cases[] = {
        {"probe switch under a test runner",
         {{"/opt/kelvora/bin/kelvora", "--x", "--import-qa-probe"}, {{"XCTestBundlePath", ""}}, "kelvora_test", "prod",
          installed},
         Env::probe},
        {"probe switch as the executable path", {{"--import-ai-probe"}, {}, "kelvora", "dev", notInstalled}, Env::probe},
        {"switch in capitals is no probe switch", {{"kelvora", "--IMPORT-QA-PROBE"}, {}, "kelvora", "dev", notInstalled},
         Env::dev},
        {"export switch is no probe switch",
         {{"kelvora", "--import-ai-export-verified-v2"}, {}, "kelvora", "prod", installed}, Env::prod},
        {"empty test bundle variable", {{"kelvora"}, {{"XCTestBundlePath", ""}}, "kelvora", "prod", installed}, Env::test},
        {"test configuration variable",
         {{"kelvora"}, {{"XCTestConfigurationFilePath", "/x"}}, "kelvora", "dev", notInstalled}, Env::test},
        {"xctest first argument", {{"/b/Runner.XCTest/run"}, {}, "run", "dev", notInstalled}, Env::test},
        {"name containing test", {{"/usr/bin/x"}, {}, "Contest Viewer", "prod", installed}, Env::test},
        {"installed production", {{"/opt/kelvora/bin/kelvora"}, {}, "kelvora", "prod", installed}, Env::prod},
        {"production channel elsewhere", {{"/home/u/kelvora"}, {}, "kelvora", "prod", notInstalled}, Env::dev},
        {"no arguments", {{}, {}, "kelvora", "dev", notInstalled}, Env::dev},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runtimeEnvironment(c.inputs), c.expected);
    }
    // The bundle is looked at only for the production channel.
    productionChecks = 0;
    // A dev channel with an installed answer stays dev and the counter stays zero, so the
    // installed check runs only for the production channel.
    EXPECT_EQ(runtimeEnvironment({{"kelvora"}, {}, "kelvora", "dev", installed}), Env::dev);
    EXPECT_EQ(productionChecks, 0);
}

TEST(RuntimeEnvironmentRule, ThisTestProcessIsTest) {
    EXPECT_EQ(currentEnvironment(), Env::test);
    EXPECT_FALSE(isProductionEnvironment());
}

TEST_F(RuntimeStorageTest, IsolatedRootNameAndOverride) {
    const std::string& token = processIsolationToken();
    // The token is 36 characters of lowercase hex digits and dashes, and the same token appears in
    // every name this process builds.
    ASSERT_EQ(token.size(), 36u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_EQ(name(Env::test, 4711), "test-4711-" + token);
    EXPECT_EQ(name(Env::legacy, 1), "legacy-1-" + token);

    EXPECT_EQ(isolatedRuntimeRoot(Env::test, fileManager, process(4711, temp.path().native())),
              temp.path() / name(Env::test, 4711));
    // Surrounding whitespace and a trailing slash with newline are trimmed from the override,
    // giving the same base as the clean value.
    EXPECT_EQ(isolatedRuntimeRoot(Env::probe, fileManager, process(4711, " " + temp.path().native() + "/\n")),
              temp.path() / name(Env::probe, 4711));
    // Only the pid differs, yet the roots differ, so separate processes get separate folders.
    EXPECT_NE(isolatedRuntimeRoot(Env::test, fileManager, process(4712, temp.path().native())),
              isolatedRuntimeRoot(Env::test, fileManager, process(4711, temp.path().native())));

    // A base reached through a link is returned resolved.
    fs::create_directories(temp.path() / "real-base");
    fs::create_symlink(temp.path() / "real-base", temp.path() / "base-link");
    EXPECT_EQ(isolatedRuntimeRoot(Env::test, fileManager, process(1, (temp.path() / "base-link").native())),
              temp.path() / "real-base" / name(Env::test, 1));

    // Nothing is created while computing roots.
    EXPECT_FALSE(fs::exists(temp.path() / name(Env::test, 4711)));
    // Neither the computed root nor the unused temporary base appears on disk.
    EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(RuntimeStorageTest, RefusedOverridesFallThroughToTemporaryBases) {
    fs::create_directories(home / ".cache/Kelvora");
    fs::create_symlink(home / ".cache/Kelvora", temp.path() / "into-product");
    const fs::path expected = tmp / "Kelvora-Runtime" / name(Env::test, 7);
    // Each override is refused: a relative path, whitespace only, empty, the product cache folder
    // itself, a path below it in other letter case, and a link into it. All give
    // tmp/Kelvora-Runtime/<name>, the same as no override; the .CACHE/kelvora row shows the
    // product comparison ignores letter case.
    for (const std::string& override :
         {std::string("relative/base"), std::string("  \n"), std::string(""), (home / ".cache/Kelvora").native(),
          (home / ".CACHE/kelvora/sub").native(), (temp.path() / "into-product").native()}) {
        SCOPED_TRACE(override);
        EXPECT_EQ(isolatedRuntimeRoot(Env::test, fileManager, process(7, override)), expected);
    }
    EXPECT_EQ(isolatedRuntimeRoot(Env::test, fileManager, process(7, std::nullopt)), expected);

    // No temporary folder: the fallback base; a link loop in the override is refused too.
    fs::create_symlink(temp.path() / "loop-b", temp.path() / "loop-a");
    fs::create_symlink(temp.path() / "loop-a", temp.path() / "loop-b");
    const TestFileManager withoutTemporary(std::nullopt, fallback);
    // Under the fallback base the name sits directly, without the Kelvora-Runtime folder used
    // under the temporary base.
    EXPECT_EQ(isolatedRuntimeRoot(Env::dev, withoutTemporary, process(7, (temp.path() / "loop-a").native())),
              fallback / name(Env::dev, 7));

    // Both temporary bases lead into product stores: the fail-closed root,
    // where nothing can ever be created.
    fs::create_directories(home / ".local/share/Kelvora");
    fs::create_symlink(home / ".cache/Kelvora", temp.path() / "tmp-link");
    fs::create_symlink(home / ".local/share/Kelvora", temp.path() / "fallback-link");
    const TestFileManager hostile(temp.path() / "tmp-link", temp.path() / "fallback-link");
    // Both bases resolve into product folders through links, so neither is accepted and the root
    // is the fixed /dev/null path; secureDirectory then returns nullptr instead of a directory.
    const fs::path failClosed = isolatedRuntimeRoot(Env::test, hostile, process(7, std::nullopt));
    EXPECT_EQ(failClosed, fs::path("/dev/null/Kelvora-Runtime-FailClosed") / name(Env::test, 7));
    EXPECT_EQ(secureDirectory(failClosed, true, hostile), nullptr);
}

TEST_F(RuntimeStorageTest, FolderOperationsByEnvironment) {
    const auto info = process(4711, temp.path().native());
    const fs::path root = temp.path() / name(Env::test, 4711);
    // Each non-production folder, dev included, hangs below the isolated root taken from the
    // override: caches under Caches/<name>, identity data and guards in sibling folders,
    // Preferences beside them, and legacy's writable root is the root itself.
    EXPECT_EQ(cacheDirectory("ImportPreviews", Env::test, fileManager, info, home), root / "Caches/ImportPreviews");
    EXPECT_EQ(identityCacheDirectory(Env::test, fileManager, info, home), root / "ImportPhotoIdentity");
    EXPECT_EQ(identityGuardDirectory(Env::test, fileManager, info, home), root / "ImportPhotoIdentityGuards");
    EXPECT_EQ(preferencesDirectory(Env::test, fileManager, info, home), root / "Preferences");
    EXPECT_EQ(preferencesDirectory(Env::dev, fileManager, info, home), temp.path() / name(Env::dev, 4711) / "Preferences");
    EXPECT_EQ(writableRoot(Env::legacy, fileManager, info, home), temp.path() / name(Env::legacy, 4711));
    // Two calls give equal paths, so the folder is stable within a process rather than drawn anew.
    EXPECT_EQ(identityCacheDirectory(Env::test, fileManager, info, home),
              identityCacheDirectory(Env::test, fileManager, info, home));

    // Production: below the standardised account home, whatever the build's folder names.
    const fs::path account = "/home/someone/../photographer";
    // /home/someone/../photographer is normalised lexically to /home/photographer before product
    // folders are appended: caches in .cache/Kelvora, guards and the writable root in
    // .local/share/Kelvora, preferences in .config/Kelvora.
    EXPECT_EQ(cacheDirectory("ImportPreviews", Env::prod, fileManager, info, account),
              fs::path("/home/photographer/.cache/Kelvora/ImportPreviews"));
    EXPECT_EQ(identityCacheDirectory(Env::prod, fileManager, info, account),
              fs::path("/home/photographer/.cache/Kelvora/ImportPhotoIdentity"));
    EXPECT_EQ(identityGuardDirectory(Env::prod, fileManager, info, account),
              fs::path("/home/photographer/.local/share/Kelvora/ImportPhotoIdentityGuards"));
    EXPECT_EQ(writableRoot(Env::prod, fileManager, info, account), fs::path("/home/photographer/.local/share/Kelvora"));
    EXPECT_EQ(preferencesDirectory(Env::prod, fileManager, info, account), fs::path("/home/photographer/.config/Kelvora"));
    // Without a usable account home production fails closed.
    for (const auto& unusable : {std::optional<fs::path>(), std::optional<fs::path>("relative/home")}) {
        const fs::path folder = writableRoot(Env::prod, fileManager, info, unusable);
        EXPECT_TRUE(folder.native().starts_with("/dev/null/")) << folder;
        EXPECT_TRUE(preferencesDirectory(Env::prod, fileManager, info, unusable).native().starts_with("/dev/null/"));
    }

    // The root a store opens is created owner-only.
    const auto dir = secureDirectory(cacheDirectory("ImportPreviews", Env::test, fileManager, info, home), true,
                                     fileManager);
    ASSERT_NE(dir, nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(RuntimeStorageTest, PrivateTemporaryFolderChecks) {
    const fs::path fresh = temp.path() / "fresh";
    // A missing folder is created owner-only and returned.
    EXPECT_EQ(verifiedPrivateDirectory(fresh), fresh);
    EXPECT_EQ(fs::status(fresh).permissions(), fs::perms::owner_all);

    const fs::path shared = temp.path() / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all);
    // A folder open to everyone is refused, and its permissions are not tightened.
    EXPECT_FALSE(verifiedPrivateDirectory(shared));
    EXPECT_EQ(fs::status(shared).permissions(), fs::perms::all);  // left as found

    fs::create_symlink(fresh, temp.path() / "link");
    // A link is refused even though its target is the private folder made above, and a regular
    // file is refused too.
    EXPECT_FALSE(verifiedPrivateDirectory(temp.path() / "link"));
    test::writeFile(temp.path() / "file", "");
    EXPECT_FALSE(verifiedPrivateDirectory(temp.path() / "file"));

    if (::geteuid() == 0) {  // only a superuser can make a folder that belongs to someone else
        const fs::path foreign = temp.path() / "foreign";
        fs::create_directories(foreign);
        fs::permissions(foreign, fs::perms::owner_all, fs::perm_options::replace);
        // Hands the owner-only folder to another uid, so only its ownership can cause the refusal.
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(verifiedPrivateDirectory(foreign));
    }

}

TEST_F(RuntimeStorageTest, TemporaryBaseIsAPrivatePerUserFolderOnDisk) {
    // The memory-backed $XDG_RUNTIME_DIR is never the base, even when private.
    const fs::path runtimeDir = temp.path() / "run-user";
    fs::create_directories(runtimeDir);
    fs::permissions(runtimeDir, fs::perms::owner_all, fs::perm_options::replace);
    test::ScopedEnv xdg("XDG_RUNTIME_DIR", runtimeDir.native());
    const fs::path varTmp = temp.path() / "var-tmp";
    const fs::path tmpArea = temp.path() / "tmp-area";
    fs::create_directories(varTmp);
    fs::create_directories(tmpArea);
    const std::string uid = std::to_string(::geteuid());
    // The real file manager takes the first area, then the second; the private XDG_RUNTIME_DIR set
    // above is not consulted.
    const RuntimeFileManager manager(varTmp, tmpArea);

    const fs::path perUser = varTmp / ("Kelvora-" + uid);
    EXPECT_EQ(manager.temporaryDirectory(), perUser);
    // temporaryDirectory creates Kelvora-<uid> below the first area with owner-only permissions.
    EXPECT_EQ(fs::status(perUser).permissions(), fs::perms::owner_all);
    // The isolated root of a process without an override sits below it.
    RuntimeProcessInfo info{4711, {}};
    EXPECT_EQ(isolatedRuntimeRoot(Env::dev, manager, info), perUser / "Kelvora-Runtime" / name(Env::dev, 4711));

    // A per-user folder with loose permissions (or a link in its place) is
    // refused and left alone; the search goes on to the /tmp area.
    fs::permissions(perUser, fs::perms::owner_all | fs::perms::others_read);
    EXPECT_EQ(manager.temporaryDirectory(), std::nullopt);
    EXPECT_EQ(fs::status(perUser).permissions(), fs::perms::owner_all | fs::perms::others_read);
    // The fallback is Kelvora-Runtime-<uid> in the second area, and the isolated root sits
    // directly inside it.
    const fs::path fallbackFolder = tmpArea / ("Kelvora-Runtime-" + uid);
    EXPECT_EQ(manager.fallbackTemporaryDirectory(), fallbackFolder);
    EXPECT_EQ(isolatedRuntimeRoot(Env::dev, manager, info), fallbackFolder / name(Env::dev, 4711));

    // Neither area usable: the fail-closed root.
    fs::remove_all(fallbackFolder);
    // A link standing in for the fallback folder is refused even though its target is private.
    fs::create_symlink(runtimeDir, fallbackFolder);
    EXPECT_EQ(manager.fallbackTemporaryDirectory(), std::nullopt);
    EXPECT_TRUE(isolatedRuntimeRoot(Env::dev, manager, info).native().starts_with("/dev/null/"));
}

TEST_F(RuntimeStorageTest, StorageGateKeepsSafeLocationsAndQuarantinesTheRest) {
    // Without process info the root comes from this process; refused requests are quarantined
    // below it, yet the end of the test shows it is never created.
    const fs::path root = isolatedRuntimeRoot(Env::test, fileManager);
    fs::create_directories(temp.path() / "stores/folder");
    test::writeFile(temp.path() / "stores/single.json", "");
    test::writeFile(temp.path() / "stores/hard.json", "");
    fs::create_hard_link(temp.path() / "stores/hard.json", temp.path() / "stores/twin.json");
    fs::create_directories(home / ".cache/Kelvora");
    fs::create_symlink(temp.path() / "stores/loop-b", temp.path() / "stores/loop-a");
    fs::create_symlink(temp.path() / "stores/loop-a", temp.path() / "stores/loop-b");

    const struct {
        fs::path path;
        StorageNodeKind kind;
        bool kept;
    } cases[] = {
        {temp.path() / "stores/absent/import-ai.sqlite", StorageNodeKind::file, true},
        {temp.path() / "stores/folder", StorageNodeKind::directory, true},
        {temp.path() / "stores/single.json", StorageNodeKind::file, true},
        {temp.path() / "stores/folder", StorageNodeKind::file, false},
        {temp.path() / "stores/single.json", StorageNodeKind::directory, false},
        {temp.path() / "stores/hard.json", StorageNodeKind::file, false},
        {home / ".cache/Kelvora/import-ai.sqlite", StorageNodeKind::file, false},
        {home / ".cache/Kelvora", StorageNodeKind::directory, false},
        {temp.path() / "stores/loop-a/x.json", StorageNodeKind::file, false},
        {temp.path() / "stores/single.json/below", StorageNodeKind::file, false},
        {"relative/import-ai.sqlite", StorageNodeKind::file, false},
    };
    const fs::path quarantineParent = root / "RejectedRuntimeStorageInjection" / "ImportAIAnalysisDatabase";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.native());
        // kept means the path comes back unchanged. An absent file below an absent folder is kept,
        // and an existing node only when its kind matches the request; a file with a second hard
        // link, anything in the product cache, a path through a link loop or below a file, and a
        // relative path are refused.
        EXPECT_EQ(isSafeNonProductionStorageURL(c.path, c.kind, fileManager), c.kept);
        const fs::path gated =
            isolatedNonProductionStorageURL(c.path, c.kind, "ImportAIAnalysisDatabase", Env::test, fileManager);
        if (c.kept) {
            EXPECT_EQ(gated, c.path);
            continue;
        }
        // A refused file keeps its file name inside a fresh 36-character folder under
        // RejectedRuntimeStorageInjection/<label>; a refused directory request is that folder
        // itself.
        const fs::path folder = c.kind == StorageNodeKind::file ? gated.parent_path() : gated;
        EXPECT_EQ(folder.parent_path(), quarantineParent);
        EXPECT_EQ(folder.filename().native().size(), 36u);
        if (c.kind == StorageNodeKind::file) {
            EXPECT_EQ(gated.filename(), c.path.filename());
        }
    }

    // Every refusal draws a new folder; a request without a file name ends in "rejected-store".
    const fs::path refused = home / ".cache/Kelvora/import-ai.sqlite";
    EXPECT_NE(isolatedNonProductionStorageURL(refused, StorageNodeKind::file, "ImportAIAnalysisDatabase", Env::test,
                                              fileManager),
              isolatedNonProductionStorageURL(refused, StorageNodeKind::file, "ImportAIAnalysisDatabase", Env::test,
                                              fileManager));
    for (const fs::path& nameless : {home / ".cache/Kelvora/", home / ".cache/Kelvora/x/.."}) {
        const fs::path gated =
            isolatedNonProductionStorageURL(nameless, StorageNodeKind::file, "Import AI/Database", Env::test, fileManager);
        EXPECT_EQ(gated.filename(), "rejected-store");
        // The label passes through sanitizedPathComponent, turning Import AI/Database into
        // Import-AI-Database.
        EXPECT_EQ(gated.parent_path().parent_path(), root / "RejectedRuntimeStorageInjection/Import-AI-Database");
    }
    // The gate creates nothing.
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(RuntimeStorageTest, LinksBeforeDotDotCannotLeadTheGateIntoAProductStore) {
    // stores/link points deep into the product's data folder; "stores/link/../x"
    // reads as "stores/x" lexically, but the kernel opens data/x.
    const fs::path data = home / ".local/share/Kelvora";
    fs::create_directories(data / "AIData");
    fs::create_directories(temp.path() / "stores");
    fs::create_symlink(data / "AIData", temp.path() / "stores/link");
    const fs::path request = temp.path() / "stores/link/../import-ai.sqlite";

    // Following the link first, the request becomes data/AIData/../import-ai.sqlite, that is
    // data/import-ai.sqlite, so the product-store check reports it even though a purely lexical
    // reading gives stores/import-ai.sqlite.
    EXPECT_TRUE(isProtectedProductStoreURL(request, fileManager));
    EXPECT_FALSE(isSafeNonProductionStorageURL(request, StorageNodeKind::file, fileManager));
    const fs::path gated =
        isolatedNonProductionStorageURL(request, StorageNodeKind::file, "ImportAIAnalysisDatabase", Env::test, fileManager);
    EXPECT_EQ(gated.parent_path().parent_path(),
              isolatedRuntimeRoot(Env::test, fileManager) / "RejectedRuntimeStorageInjection/ImportAIAnalysisDatabase");
    // The same link on a directory request, stores/link/.., leads to the product's data folder and
    // is likewise diverted out of home.
    const fs::path gatedFolder = isolatedNonProductionStorageURL(temp.path() / "stores/link/..",
                                                                 StorageNodeKind::directory, "RawFullPreviewCache",
                                                                 Env::test, fileManager);
    EXPECT_FALSE(gatedFolder.native().starts_with(home.native())) << gatedFolder;

    // What a store does next: open the gated path by name, as SQLite would.
    fs::create_directories(gated.parent_path());
    test::writeFile(gated, "db");
    EXPECT_FALSE(fs::exists(data / "import-ai.sqlite"));

    // A safe request through links comes back as the canonical path judged,
    // which is what the caller opens.
    fs::create_directories(temp.path() / "real/db");
    fs::create_symlink(temp.path() / "real", temp.path() / "stores/elsewhere");
    // stores/elsewhere leads to real and db/../db/. collapses away, giving
    // real/db/import-ai.sqlite.
    EXPECT_EQ(isolatedNonProductionStorageURL(temp.path() / "stores/elsewhere/db/../db/./import-ai.sqlite",
                                              StorageNodeKind::file, "ImportAIAnalysisDatabase", Env::test, fileManager),
              temp.path() / "real/db/import-ai.sqlite");
}

TEST(RuntimeStorageNames, SanitizedPathComponent) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"Import AI/Database", "Import-AI-Database"},
        {"V\xC3\xB6gel_\xC3\xA9t\xC3\xA9-2", "V\xC3\xB6gel_\xC3\xA9t\xC3\xA9-2"},  // "Vögel_été-2"
        {"e\xCC\x81", "e\xCC\x81"},                                                // decomposed é keeps its mark
        {"", "runtime-store"},
        {"../..", "-----"},
        {"a\xFF" "b", "a-b"},
        {std::string("a\0b", 3), "a-b"},
        {"\xE2\x9C\x93", "-"},  // a symbol is not alphanumeric
    };
    // In these cases slash, space, dot and the symbol each become one dash while letters,
    // underscore, dash and the combining mark stay, so ../.. yields five dashes. The "a\xFF" "b"
    // literal is split so b is not read into the hex escape, and the NUL case uses an explicit
    // length because construction from a plain literal stops at the NUL.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(sanitizedPathComponent(c.input), c.expected);
    }
}

TEST_F(RuntimeStorageTest, AnalysisDatabaseLocationAndProbeSwitches) {
    const auto& flags = ImportAIFeedbackRuntime::probeCommandFlags();
    // Eight probe switches are registered; the export switch is not among them, matching its prod
    // result in the environment table.
    EXPECT_EQ(flags.size(), 8u);
    EXPECT_TRUE(flags.contains("--import-review-export-smoke"));
    EXPECT_TRUE(flags.contains("--zuzazade-zidev-phase1-runtime-drill"));
    EXPECT_FALSE(flags.contains("--import-ai-export-verified-v2"));

    // Given only a pid, the override comes from this process's environment, which the fixture set
    // to temp, so the probe database sits in AIData below that isolated root.
    EXPECT_EQ(ImportAIFeedbackRuntime::databaseURL(Env::probe, fileManager, 4711),
              temp.path() / name(Env::probe, 4711) / "AIData/import-ai.sqlite");
    const auto account = currentAccountHomeDirectory();
    ASSERT_TRUE(account);
    // Production ignores the isolated root and builds on the lexically normalised account home.
    EXPECT_EQ(ImportAIFeedbackRuntime::databaseURL(Env::prod, fileManager, 4711),
              *lexicallyNormalizedFileURL(*account) / ".local/share/Kelvora/AIData/import-ai.sqlite");
}

}  // namespace
}  // namespace runtime_storage_test
}  // namespace kelvora
