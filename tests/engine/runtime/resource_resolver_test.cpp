/*
 * Checks how the resource resolver turns a LookupContext into ordered, duplicate-free lists of
 * repository and model-pack roots, when a folder counts as holding a model authority, and how the
 * config manager picks a config folder for each environment. The fixture points
 * KELVORA_RUNTIME_STORAGE_ROOT at a scoped temp folder and fills the context with home, work,
 * bundle and config paths below it, so every expected list is built from paths the test chose.
 * Model-root tests lay out pointer files with touch and pack before calling the resolver, because
 * a root without an authority is dropped.
 */
#include "engine/runtime/resource_resolver.h"

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "engine/runtime/build_info.h"
#include "engine/runtime/config_manager.h"
#include "engine/runtime/runtime_storage.h"
#include "support/temp_dir.h"

namespace kelvora::ResourceResolver {
namespace resource_resolver_test {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    test::writeFile(path, "{}");
}

// A pack root that qualifies through its pointer file.
fs::path pack(const fs::path& base) {
    // Returns base/models/zuzazade-zidev after placing active-release.json there, a pointer the
    // authority cases show is enough on its own; the returned root is the path the resolver is
    // expected to list.
    const fs::path root = base / "models" / "zuzazade-zidev";
    touch(root / "active-release.json");
    return root;
}

class ResourceResolverTest : public ::testing::Test {
protected:
    test::ScopedTempDir tmp;
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", tmp.path().string()};
    // Filled by an immediately invoked lambda so the bundle folder can be created during member
    // construction; home and work are never created, yet the first test still expects their
    // entries, so a repository root is listed without existing on disk.
    LookupContext context = [&] {
        LookupContext c;
        c.homeDirectory = tmp / "home";
        c.currentDirectory = tmp / "work";
        c.bundleResourcesDirectory = tmp / "opt" / "share" / "kelvora";
        c.configDirectory = tmp / "config" / "Kelvora Dev";
        fs::create_directories(*c.bundleResourcesDirectory);
        return c;
    }();
    fs::path updateRoot() const { return context.configDirectory / "Models"; }
};

TEST_F(ResourceResolverTest, RepositoryRootsInPriorityOrderWithoutDuplicates) {
    // A dataset root of /data/sets/birds/ contributes /data, two folders above birds, ahead of
    // Documents and work; passing true appends the bundle last, and the next call with false
    // leaves it out.
    EXPECT_EQ(repositoryRootCandidates(fs::path("/data/sets/birds/"), true, context),
              (Paths{"/data", tmp / "home/Documents/Kelvora", tmp / "work", *context.bundleResourcesDirectory}));
    EXPECT_EQ(repositoryRootCandidates(std::nullopt, false, context),
              (Paths{tmp / "home/Documents/Kelvora", tmp / "work"}));
    // Working in the Documents folder lists it once, where the Documents entry stands.
    context.currentDirectory = tmp / "home" / "Documents" / "." / "Kelvora" / "";
    // Clearing the optional bundle leaves the merged Documents path as the only possible entry, so
    // the one-element list proves the duplicate was merged rather than appended.
    context.bundleResourcesDirectory.reset();
    EXPECT_EQ(repositoryRootCandidates(std::nullopt, true, context), (Paths{tmp / "home/Documents/Kelvora"}));
}

TEST_F(ResourceResolverTest, ModelRootsKeepOnlyRootsWithAnAuthorityAndPlaceTheUpdateRootByDatasetRoot) {
    touch(updateRoot() / "current-release.json");
    const fs::path documents = pack(tmp / "home" / "Documents" / "Kelvora");
    const fs::path bundle = pack(*context.bundleResourcesDirectory);
    fs::create_directories(tmp / "work" / "models" / "zuzazade-zidev");  // no authority: left out
    const fs::path dataset = tmp / "data" / "sets" / "birds";
    // tmp/data is two folders above the dataset root, the same derivation as /data in the previous
    // test, so this pack is the dataset's candidate.
    const fs::path datasetPack = pack(tmp / "data");

    // Without a dataset root the update root leads; with one, as in the third call, the dataset
    // pack leads and the update root moves to the end, while the work folder without a pointer
    // appears in no list.
    EXPECT_EQ(zuzazadeZidevModelRootCandidates(std::nullopt, true, context), (Paths{updateRoot(), documents, bundle}));
    EXPECT_EQ(zuzazadeZidevModelRootCandidates(std::nullopt, false, context), (Paths{updateRoot(), documents}));
    EXPECT_EQ(zuzazadeZidevModelRootCandidates(dataset, true, context),
              (Paths{datasetPack, documents, bundle, updateRoot()}));
}

TEST_F(ResourceResolverTest, InstalledProductionNeverConsultsDevelopmentRoots) {
    // With installedProduction set, the Documents, work and dataset packs are ignored even though
    // each qualifies, leaving only the update root and, when the flag allows it, the bundle.
    context.installedProduction = true;
    touch(updateRoot() / "active-release.json");
    pack(tmp / "home" / "Documents" / "Kelvora");
    pack(tmp / "work");
    pack(tmp / "data");
    const fs::path bundle = pack(*context.bundleResourcesDirectory);
    for (const auto& datasetRoot : {std::optional<fs::path>{}, std::optional<fs::path>{tmp / "data/sets/birds"}}) {
        SCOPED_TRACE(datasetRoot ? "with dataset root" : "without dataset root");
        EXPECT_EQ(zuzazadeZidevModelRootCandidates(datasetRoot, true, context), (Paths{updateRoot(), bundle}));
        EXPECT_EQ(zuzazadeZidevModelRootCandidates(datasetRoot, false, context), (Paths{updateRoot()}));
    }
    context.bundleResourcesDirectory = tmp / "missing";
    EXPECT_EQ(zuzazadeZidevModelRootCandidates(std::nullopt, true, context), (Paths{updateRoot()}));
}

TEST_F(ResourceResolverTest, AuthorityIsAPointerFileOrOneArtifactPerModelGroup) {
    struct Case {
        const char* name;
        std::vector<const char*> entries;
        bool qualifies;
    };
    // Entries are relative to the root and a trailing slash marks a folder. The two qualifying
    // four-group rows show main and subject both fill the same group, while a missing eye model,
    // other file extensions, or a pointer one level too deep all fail.
    const std::vector<Case> cases = {
        {"manifest pointer only", {"releases/current/manifest.json"}, true},
        {"active pointer only", {"active-release.json"}, true},
        {"four groups, subject as main",
         {"current-birdness.kmodel/", "current-main.kmodel/", "current-head.kmodel/", "current-eye.kmodel/"},
         true},
        {"four groups, subject", {"current-birdness.kmodel/", "current-subject.kmodel/", "current-head.kmodel/", "current-eye.kmodel/"}, true},
        {"no eye model", {"current-birdness.kmodel/", "current-main.kmodel/", "current-head.kmodel/"}, false},
        {"other platform's model names",
         {"current-birdness.mlmodelc/", "current-main.mlmodel", "current-head.mlmodel", "current-eye.mlmodelc/"},
         false},
        {"pointer in the wrong place", {"releases/active-release.json"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = tmp / "case";
        fs::remove_all(root);
        fs::create_directories(root);
        for (std::string entry : c.entries) {
            // Folder entries lose their trailing slash before creation, so the .kmodel artifacts
            // are directories, not files.
            if (entry.ends_with('/')) fs::create_directories(root / entry.substr(0, entry.size() - 1));
            else touch(root / entry);
        }
        EXPECT_EQ(containsZuzazadeZidevModelAuthority(root), c.qualifies);
    }
}

TEST(ConfigManagerTest, ConfigFolderPerEnvironment) {
    test::ScopedTempDir tmp;
    test::ScopedEnv storageRoot("KELVORA_RUNTIME_STORAGE_ROOT", tmp.path().string());
    const auto& config = ConfigManager::shared();
    const std::string& name = BuildInfo::appSupportDirectoryName();
    // prod with an absolute home resolves to .local/share plus the build's folder name, the
    // trailing slash of /home/ann/ making no difference; without a home the path falls under
    // /dev/null/.
    EXPECT_EQ(config.configDirectoryURL(ImportAIFeedbackEnvironment::prod, fs::path("/home/ann/")),
              fs::path("/home/ann/.local/share") / name);
    EXPECT_TRUE(config.configDirectoryURL(ImportAIFeedbackEnvironment::prod, std::nullopt).string().starts_with("/dev/null/"));
    // A development build keeps one folder of its own across restarts (its
    // downloaded model packs live there), beside, not inside, the product's.
    EXPECT_EQ(config.configDirectoryURL(ImportAIFeedbackEnvironment::dev, fs::path("/home/ann")),
              fs::path("/home/ann/.local/share") / name);
    EXPECT_TRUE(config.configDirectoryURL(ImportAIFeedbackEnvironment::dev, fs::path("relative")).string().starts_with("/dev/null/"));
    // test, probe and legacy ignore the home entirely and use ApplicationSupport inside their
    // isolated runtime root.
    for (auto env : {ImportAIFeedbackEnvironment::test, ImportAIFeedbackEnvironment::probe, ImportAIFeedbackEnvironment::legacy}) {
        SCOPED_TRACE(toString(env));
        EXPECT_EQ(config.configDirectoryURL(env, fs::path("/home/ann")),
                  KelvoraRuntimeStorage::isolatedRuntimeRoot(env) / "ApplicationSupport" / name);
    }
    // This test process: below its own storage root, never in the real home.
    const fs::path own = config.configDirectoryURL();
    EXPECT_TRUE(own.string().starts_with(tmp.path().string())) << own;
    EXPECT_EQ(LookupContext::current().configDirectory, own);
}

TEST(ResourceResolverBundleTest, TestExecutableFindsTheResourcesBesideTheBuildTree) {
    // The test executables live in the build tree; when that sits in the source
    // tree (build/, build-asan/), its parent holds resources/.
    if (fs::path(KELVORA_BINARY_DIR).parent_path() != fs::path(KELVORA_SOURCE_DIR))
        GTEST_SKIP() << "build tree outside the source tree";
    const auto resources = bundleResourcesDirectory();
    ASSERT_TRUE(resources.has_value());
    // The ASSERT stops before an empty optional is dereferenced; canonical resolves links and
    // relative parts so both sides compare equal.
    EXPECT_EQ(fs::canonical(*resources), fs::canonical(fs::path(KELVORA_SOURCE_DIR) / "resources"));
}

}  // namespace
}  // namespace resource_resolver_test
}  // namespace kelvora::ResourceResolver
