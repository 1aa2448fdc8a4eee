// The process-wide import services: one registry shared by both stores, made
// once however many threads ask, on folders of the isolated runtime root.
// The process-wide services are fixed at their first use, so each such test
// runs in a fresh copy of this test process (a "threadsafe" exit test), with
// the storage root pointed at its own folder before anything is made.

#include "engine/composition/kelvora_import_runtime.h"

#include <cstdlib>
#include <iostream>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../identity/identity_resolver_fixture.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/sources/import_culling_state_store.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace kelvora_import_runtime_test {
namespace {

namespace fs = std::filesystem;
namespace storage = KelvoraRuntimeStorage;
using Configuration = KelvoraImportRuntime::IdentityStorageConfiguration;

// Fixture for the runtime tests: each test gets its own temporary folder, and root_ puts that
// folder's path into KELVORA_RUNTIME_STORAGE_ROOT. Members are built in declaration order, so
// temp_ already exists when root_ reads its path.
class ImportRuntimeTest : public ::testing::Test {
protected:
    // The "threadsafe" style runs the test binary again for each EXPECT_EXIT and reruns this test
    // inside it. The child therefore builds the process-wide services from nothing. The "fast"
    // style would fork, copy whatever the parent had already made, and fork while other threads
    // run.
    ImportRuntimeTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // Computed with the same function the services use, so expected paths follow whatever root the
    // current process has set.
    fs::path isolatedRoot() const { return storage::isolatedRuntimeRoot(ImportAIFeedbackEnvironment::test); }

    // Runs `check` in a fresh process and ends that process with its verdict;
    // the fresh process removes its own temporary folder first.
    template <typename Check>
    [[noreturn]] void runAndExit(Check check) {
        // The check runs before the cleanup so it can still look at files under the temporary
        // folder.
        const bool passed = check();
        // The error_code overload keeps a failed removal from throwing, which would turn a verdict
        // into a crash.
        std::error_code ignored;
        fs::remove_all(temp_.path(), ignored);
        // _Exit skips destructors and atexit handlers. ScopedTempDir's own cleanup and any
        // teardown of the process-wide services never run, which is why the folder is removed by
        // hand above. The parent sees only the code: 0 passes, 1 fails.
        std::_Exit(passed ? 0 : 1);
    }

    test::ScopedTempDir temp_;
    test::ScopedEnv root_{"KELVORA_RUNTIME_STORAGE_ROOT", temp_.path().string()};
};

// Prints what differs, for the parent's failure message.
bool same(const fs::path& actual, const fs::path& expected, const char* what) {
    // Equal paths pass silently; otherwise both are written to stderr. The empty matcher in
    // EXPECT_EXIT accepts any output, so these lines only matter in the parent's report when the
    // exit code is wrong.
    if (actual == expected) return true;
    std::cerr << what << ": " << actual << " != " << expected << '\n';
    return false;
}

// Twelve threads are released together and reach the registry by three routes chosen by i % 3:
// directly, through the culling store, or by asking the analysis store. For example, thread 5
// gives 5 % 3 = 2 and takes the analysis-store route. Every recorded pointer must equal the
// registry fetched after the join.
TEST_F(ImportRuntimeTest, ThreadsAskingAtOnceGetOneRegistryAndBothStoresHoldIt) {
    EXPECT_EXIT(runAndExit([] {
                    constexpr int kThreads = 12;
                    // Each thread blocks in arrive_and_wait until all 12 have arrived, so the
                    // first uses of the services overlap as closely as possible.
                    std::latch start(kThreads);
                    // Pre-sized so each thread writes only its own slot and needs no lock; the
                    // joins below make the writes visible to this thread.
                    std::vector<const void*> seen(kThreads);
                    std::vector<std::thread> threads;
                    for (int i = 0; i < kThreads; ++i) {
                        threads.emplace_back([&, i] {
                            start.arrive_and_wait();
                            switch (i % 3) {
                                case 0: seen[i] = KelvoraImportRuntime::identityRegistry().get(); break;
                                case 1:
                                    seen[i] = KelvoraImportRuntime::cullingStateStore()->identityRegistry().get();
                                    break;
                                default:
                                    // The analysis store is only asked whether it uses the
                                    // registry. A yes is recorded as the registry pointer and a no
                                    // as nullptr, which can never match the non-null registry
                                    // checked below.
                                    seen[i] = KelvoraImportRuntime::aiAnalysisStore()->usesIdentityRegistry(
                                                  *KelvoraImportRuntime::identityRegistry())
                                                  ? KelvoraImportRuntime::identityRegistry().get()
                                                  : nullptr;
                            }
                        });
                    }
                    for (auto& thread : threads) thread.join();
                    // Fetched after all joins. It must be non-null, or a run where every thread
                    // saw nullptr would pass.
                    const void* registry = KelvoraImportRuntime::identityRegistry().get();
                    bool passed = registry != nullptr;
                    for (const void* pointer : seen) passed = passed && pointer == registry;
                    // Later accesses give the very same objects.
                    passed = passed && KelvoraImportRuntime::cullingStateStore().get() ==
                                           KelvoraImportRuntime::cullingStateStore().get();
                    if (!passed) std::cerr << "threads saw different registries\n";
                    return passed;
                }),
                ::testing::ExitedWithCode(0), "");
}

// Asks for the analysis store before anything else, so the store's first use is what makes the
// registry. Then it checks that each folder or file is the isolated root plus a fixed relative
// path, and that building the services left the root absent.
TEST_F(ImportRuntimeTest, TheAnalysisStoreFirstMakesTheRegistryAndAllFilesLieUnderTheIsolatedRoot) {
    // The child reruns the test body too, so there this is computed from the child's own temporary
    // folder, matching the services it builds.
    const fs::path root = isolatedRoot();
    EXPECT_EXIT(runAndExit([&] {
                    const auto& store = KelvoraImportRuntime::aiAnalysisStore();
                    const auto& registry = KelvoraImportRuntime::identityRegistry();
                    bool passed = store->usesIdentityRegistry(*registry);
                    if (!passed) std::cerr << "the analysis store holds another registry\n";
                    // `&=` does not short-circuit, so every mismatching path is printed, not just
                    // the first.
                    passed &= same(registry->cacheDirectory(),
                                   root / "ImportPhotoIdentity" / "canonical-visual-rgba8-v3", "identity cache");
                    passed &= same(registry->collisionGuardDirectory(),
                                   root / "ImportPhotoIdentityGuards" / "canonical-visual-rgba8-v3", "guards");
                    passed &= same(KelvoraImportRuntime::cullingStateStore()->storageURL(),
                                   root / "ImportCulling" / "culling-state.json", "culling state");
                    passed &= same(store->databaseURL(), root / "AIData" / "import-ai.sqlite", "database");
                    // Compares the pointers themselves: the culling store must hold the very
                    // object the registry accessor returns.
                    passed &= KelvoraImportRuntime::cullingStateStore()->identityRegistry() == registry;
                    // Making the services wrote nothing.
                    if (fs::exists(root)) {
                        std::cerr << "the composition created " << root << '\n';
                        passed = false;
                    }
                    return passed;
                }),
                ::testing::ExitedWithCode(0), "");
}

// Builds configurations directly, without the process-wide services. The test environment ignores
// the given home. Production puts the folders under that home and keeps it. Production without a
// home gets paths below /dev/null, a device file under which no folder can be made.
TEST_F(ImportRuntimeTest, IdentityFoldersOfEachEnvironmentAndTheirEquality) {
    const fs::path home = temp_.path() / "home";
    const auto test = KelvoraImportRuntime::identityStorageConfiguration(
        ImportAIFeedbackEnvironment::test, RuntimeFileManager::defaultManager(), storage::RuntimeProcessInfo::current(),
        home);
    EXPECT_EQ(test.cacheDirectory, isolatedRoot() / "ImportPhotoIdentity" / "canonical-visual-rgba8-v3");
    EXPECT_EQ(test.collisionGuardDirectory, isolatedRoot() / "ImportPhotoIdentityGuards" / "canonical-visual-rgba8-v3");
    EXPECT_EQ(test.accountHomeDirectory, std::nullopt) << "only production passes the home on";

    const auto production = KelvoraImportRuntime::identityStorageConfiguration(
        ImportAIFeedbackEnvironment::prod, RuntimeFileManager::defaultManager(), storage::RuntimeProcessInfo::current(),
        home);
    EXPECT_EQ(production.cacheDirectory, home / ".cache/Kelvora/ImportPhotoIdentity/canonical-visual-rgba8-v3");
    EXPECT_EQ(production.collisionGuardDirectory,
              home / ".local/share/Kelvora/ImportPhotoIdentityGuards/canonical-visual-rgba8-v3");
    EXPECT_EQ(production.accountHomeDirectory, home);

    // A production process without an account home gets paths that can never
    // be created, never the user's folders.
    const auto homeless = KelvoraImportRuntime::identityStorageConfiguration(
        ImportAIFeedbackEnvironment::prod, RuntimeFileManager::defaultManager(), storage::RuntimeProcessInfo::current(),
        std::nullopt);
    EXPECT_TRUE(homeless.cacheDirectory.native().starts_with("/dev/null/")) << homeless.cacheDirectory;
    EXPECT_EQ(homeless.accountHomeDirectory, std::nullopt);

    // Table of comparisons against `a`: equality looks at all three fields, and a missing home
    // differs from a present one.
    const Configuration a{"/c", "/g", std::nullopt};
    const struct {
        const char* name;
        Configuration other;
        bool equal;
    } cases[] = {
        {"same, both homes absent", {"/c", "/g", std::nullopt}, true},
        {"a home only on one side", {"/c", "/g", fs::path("/home/a")}, false},
        {"another cache folder", {"/c2", "/g", std::nullopt}, false},
        {"another guard folder", {"/c", "/g2", std::nullopt}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(a == c.other, c.equal);
    }
    // The extra parentheses stop the commas inside the braces from splitting the macro arguments.
    EXPECT_EQ((Configuration{"/c", "/g", fs::path("/h")}), (Configuration{"/c", "/g", fs::path("/h")}));
    EXPECT_NE((Configuration{"/c", "/g", fs::path("/h")}), (Configuration{"/c", "/g", fs::path("/i")}));
}

// Two registries made separately share their folders: what one resolved, the
// other finds on disk without rendering again.
TEST_F(ImportRuntimeTest, TwoMadeRegistriesAreDistinctButShareTheirFiles) {
    // Registries made with makeIdentityRegistry are separate from the process-wide ones, so this
    // test needs no fresh process.
    fs::create_directories(temp_.path() / "photos");
    const fs::path photo = temp_.path() / "photos" / "heron.jpg";
    test::writeFile(photo, test::makeJpeg(80, 60, 5));
    const ImportPhotoIdentityRequest request{photo, "legacy-heron", std::nullopt};

    auto first = KelvoraImportRuntime::makeIdentityRegistry(ImportAIFeedbackEnvironment::test);
    auto second = KelvoraImportRuntime::makeIdentityRegistry(ImportAIFeedbackEnvironment::test);
    // Each call makes a new object, yet both resolve their folders from the same environment.
    ASSERT_NE(first, second);
    EXPECT_EQ(first->cacheDirectory(), second->cacheDirectory());
    EXPECT_EQ(first->collisionGuardDirectory(), second->collisionGuardDirectory());
    // The issuer ID differs per instance even though the folders are shared.
    EXPECT_NE(first->bindingProofIssuerID(), second->bindingProofIssuerID());

    // The first registry renders the photo and writes a collision guard file under the shared
    // guard folder.
    const auto resolved = first->resolveResolution(request);
    ASSERT_EQ(resolved.status, ImportPhotoIdentityStatus::verified);
    const auto guard = first->collisionGuardLocation(resolved.identity->stablePhotoID);
    EXPECT_TRUE(fs::exists(guard.folder / guard.fileName));
    // A plain string-prefix check on the native path.
    EXPECT_TRUE(guard.folder.native().starts_with(isolatedRoot().native()));

    const auto again = second->resolveResolution(request);
    ASSERT_EQ(again.status, ImportPhotoIdentityStatus::verified);
    EXPECT_EQ(again.identity->stablePhotoID, resolved.identity->stablePhotoID);
    // The second registry finds the first one's result on disk: one disk hit and no render.
    EXPECT_EQ(second->counters().diskHits, 1);
    EXPECT_EQ(second->counters().canonicalRenders, 0);
}

}  // namespace
}  // namespace kelvora_import_runtime_test
}  // namespace kelvora
