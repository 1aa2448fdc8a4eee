// Clearing the caches: exactly the rebuildable caches go (cached analyses,
// memory images, remembered previews, the cache root), the durable data stays,
// and every failure is reported, never a success.

#include "engine/composition/kelvora_cache_cleaner.h"

#include <chrono>
#include <cstdlib>
#include <iostream>

#include <gtest/gtest.h>

#include "../analysis/analysis_database_test_support.h"
#include "../imaging/raw_preview_test_fixture.h"
#include "base/executor.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/composition/kelvora_import_runtime.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/imaging/raw_full_preview_cache_internal.h"
#include "engine/review/import_burst_review_state_store.h"
#include "engine/runtime/runtime_storage.h"
#include "engine/sources/import_culling_state_store.h"
#include "support/fake_identity_registry.h"

namespace kelvora {
namespace kelvora_cache_cleaner_test {
namespace {

namespace fs = std::filesystem;
namespace storage = KelvoraRuntimeStorage;
using test::readFile;
using test::sqlite;
using test::writeFile;
using Case = KelvoraCacheClearError::Case;

// sqlite output ends in a newline. Stripping trailing newlines and spaces lets a COUNT(*) result
// be compared with "1".
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Counts the RAW previews the process keeps in memory, reading the map under its own lock.
std::size_t rememberedPreviewCount() {
    auto& state = raw_full_preview_detail::state();
    std::lock_guard lock(state.resolvedLock);
    return state.resolvedPreviews.size();
}

// Bytes and count of the regular files below `root`, hidden names (and all
// below hidden folders) left out: what the clearing must report.
std::pair<std::int64_t, std::int64_t> visibleFiles(const fs::path& root) {
    // Recursion into a dotted folder is cut off with disable_recursion_pending, so
    // .partial/deep/half.jpg (500 bytes) is never visited and .hidden (77 bytes) is skipped.
    // Symlinks are excluded explicitly because is_regular_file follows them. With the full
    // fixture, the thumbnails add 1000 + 333 bytes and two files on top of the RAW preview's
    // files.
    std::int64_t bytes = 0, count = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename().string().starts_with(".")) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && !it->is_symlink()) {
            bytes += static_cast<std::int64_t>(it->file_size());
            ++count;
        }
    }
    return {bytes, count};
}

// Root folder, photos folder and the nef builder come from RawPreviewTest. The memory cache gets 8
// GB of assumed physical memory and a decoder that returns a blank square rgb8 image of the
// requested size without reading the file. The disk cache runs on the manual clock and queue, and
// its path provider returns nothing.
class CacheCleanerTest : public test::RawPreviewTest {
protected:
    CacheCleanerTest() {
        fs::create_directories(databasePath().parent_path());
        writeFile(analysedPhoto(), "jpeg bytes");
        ImageMemoryCache::Dependencies memory;
        memory.physicalMemoryBytes = 8 * ImageMemoryCache::gigabyte;
        memory.thumbnailDecoder = [](const fs::path&, int size) { return Image::allocate(size, size, Image::Format::rgb8); };
        memoryCache_ = std::make_unique<ImageMemoryCache>(std::move(memory));
        diskCache_ = DiskPreviewCacheManager::create({&clock_, &diskQueue_, [] { return std::vector<fs::path>{}; }});
    }

    fs::path databasePath() const { return root_ / "db" / "import-ai.sqlite"; }
    fs::path analysedPhoto() const { return photos() / "kingfisher.jpg"; }
    // The path comes from the cleaner itself, so the tests check the exact folder it removes.
    fs::path cacheRoot() const { return KelvoraCacheCleaner::cacheRootDirectory(); }
    fs::path thumbnails() const { return storage::cacheDirectory("ImportPreviews"); }

    // Each call opens a separate store on the same database file.
    std::shared_ptr<ImportAIAnalysisStore> makeStore() {
        ImportAIAnalysisStoreOptions options;
        options.runtimeEnvironment = ImportAIFeedbackEnvironment::test;
        options.log = [](std::string) {};
        return std::make_shared<ImportAIAnalysisStore>(databasePath(), std::vector<ImportAIFeedbackSource>{},
                                                       registry_, options);
    }

    // The full fixture: analyses and feedback in the database, two images in
    // memory, one remembered RAW preview, thumbnails, hidden leftovers, and
    // the durable files of the other stores.
    void fillEverything() {
        // Kept in store_ so that clear() hands the cleaner the same open store.
        store_ = makeStore();
        store_->save(test::verifiedAnalysis(analysedPhoto().string()), {analysedPhoto(), "revision-1", std::nullopt},
                     std::nullopt);
        ASSERT_TRUE(store_->saveFeedback(test::contractEvent("e1", 1), std::nullopt));
        ASSERT_TRUE(store_->saveFeedback(test::contractEvent("e2", 2), std::nullopt));
        ASSERT_EQ(count("analysis_cache_entries"), "1");
        // The whole feedback table as text, so the test can later require it unchanged row for
        // row.
        feedbackBefore_ = sqlite(databasePath(), "SELECT * FROM feedback_events_v3 ORDER BY rowid");

        ASSERT_TRUE(memoryCache_->loadImage(analysedPhoto(), 64));
        // Two entries give the clearing something to empty in memory.
        ASSERT_TRUE(memoryCache_->loadImage(photos() / "other.jpg", 64));
        ASSERT_EQ(memoryCache_->snapshot().imageCount, 2);

        raw_ = nef("DSC_0100.NEF", test::makeJpeg(320, 240, 3));
        ASSERT_TRUE(RawFullPreviewCache::prepareFullPreview(raw_, "legacy-raw-100", std::nullopt));
        ASSERT_EQ(rememberedPreviewCount(), 1u);

        fs::create_directories(thumbnails() / "ab");
        writeFile(thumbnails() / "ab" / "thumb-1.jpg", std::string(1000, 't'));
        writeFile(thumbnails() / "thumb-2.jpg", std::string(333, 't'));
        // Hidden leftovers must be removed with the root but left out of the reported totals.
        writeFile(cacheRoot() / ".hidden", std::string(77, 'h'));
        fs::create_directories(cacheRoot() / ".partial" / "deep");
        writeFile(cacheRoot() / ".partial" / "deep" / "half.jpg", std::string(500, 'p'));

        for (const auto& file : durableFiles()) {
            fs::create_directories(file.parent_path());
            writeFile(file, "durable " + file.filename().string());
        }
    }

    // What clearing must never touch: culling marks, review states, a
    // collision guard and a tombstone.
    std::vector<fs::path> durableFiles() {
        // A fresh identity registry for the test environment gives the guard and tombstone paths
        // for a fixed photo ID, and the clearing must leave those files alone.
        auto registry = KelvoraImportRuntime::makeIdentityRegistry(ImportAIFeedbackEnvironment::test);
        const std::string id = "qv-photo-v3:" + std::string(64, 'a') + ":" + std::string(64, 'b') + ":" +
                               std::string(64, 'c');
        auto guard = registry->collisionGuardLocation(id);
        auto tombstone = registry->collisionGuardFailureLocation(id);
        return {ImportCullingStateStore::defaultURL(), ImportBurstReviewStateStore::defaultURL(),
                guard.folder / guard.fileName, tombstone.folder / tombstone.fileName};
    }

    // Uses the filled store if there is one, otherwise a new one. The 60-second wait is an EXPECT,
    // so a hang is reported before get() blocks.
    KelvoraCacheCleaner::ClearOutcome clear() {
        KelvoraCacheCleaner::Dependencies dependencies;
        dependencies.analysisStore = store_ ? store_ : makeStore();
        dependencies.identityRegistry = identity_;
        dependencies.memoryCache = memoryCache_.get();
        dependencies.diskPreviewCacheManager = diskCache_.get();
        auto future = KelvoraCacheCleaner::clearAllCaches(std::move(dependencies));
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return future.get();
    }

    std::string count(const std::string& table) {
        return trimmed(sqlite(databasePath(), "SELECT COUNT(*) FROM " + table));
    }

    ManualClock clock_;
    ManualExecutor diskQueue_;
    // Only the analysis stores use the fake registry. The cleaner gets identity_, a real registry
    // whose files live under the test storage root.
    std::shared_ptr<test::FakeIdentityRegistry> registry_ = std::make_shared<test::FakeIdentityRegistry>();
    std::unique_ptr<ImageMemoryCache> memoryCache_;
    std::shared_ptr<DiskPreviewCacheManager> diskCache_;
    std::shared_ptr<ImportAIAnalysisStore> store_;
    std::shared_ptr<ImportPhotoIdentityResolver> identity_ =
        KelvoraImportRuntime::makeIdentityRegistry(ImportAIFeedbackEnvironment::test);
    std::string feedbackBefore_;
    fs::path raw_;
};

TEST_F(CacheCleanerTest, AFullClearRemovesEveryRebuildableCacheAndKeepsDurableData) {
    fillEverything();
    // Measured before clearing, because the cleaner must report exactly these visible bytes and
    // files.
    const auto expected = visibleFiles(cacheRoot());
    ASSERT_GE(expected.second, 3);  // two thumbnails and at least the RAW preview

    const auto outcome = clear();
    ASSERT_TRUE(outcome) << outcome.error().description();
    // The result holds removed bytes, removed file count and the root path, in that order.
    EXPECT_EQ(*outcome, (KelvoraCacheClearResult{expected.first, expected.second, cacheRoot().string()}));
    EXPECT_EQ(outcome->cacheRootPath, (storage::isolatedRuntimeRoot(ImportAIFeedbackEnvironment::test) / "Caches").string());

    // Both analysis tables are emptied while feedback_events_v3 stays byte for byte the same.
    EXPECT_EQ(count("analysis_cache_entries"), "0");
    EXPECT_EQ(count("analyses"), "0");
    EXPECT_EQ(sqlite(databasePath(), "SELECT * FROM feedback_events_v3 ORDER BY rowid"), feedbackBefore_);
    EXPECT_EQ(count("feedback_events_v3"), "2");

    EXPECT_EQ(memoryCache_->snapshot().imageCount, 0);
    EXPECT_EQ(memoryCache_->snapshot().currentCostBytes, 0);
    EXPECT_EQ(rememberedPreviewCount(), 0u);

    // The root went with everything in it; only the two preview folders came back, empty.
    EXPECT_FALSE(fs::exists(cacheRoot() / ".hidden"));
    EXPECT_FALSE(fs::exists(cacheRoot() / ".partial"));
    EXPECT_TRUE(fs::is_empty(thumbnails()));
    EXPECT_TRUE(fs::is_empty(RawFullPreviewCache::fullPreviewCacheDirectory()));
    // The recreated thumbnail folder gets owner-only permissions (0700).
    EXPECT_EQ(fs::status(thumbnails()).permissions(), fs::perms::owner_all);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(cacheRoot())) ++entries;
    // Exactly two entries remain: the recreated thumbnail folder and the recreated full-preview
    // folder.
    EXPECT_EQ(entries, 2u);

    const auto snapshot = diskCache_->snapshot();
    // The disk cache manager is told the same count the clearing reports, and it records when the
    // cleaning happened.
    EXPECT_EQ(snapshot.removedFileCount, expected.second);
    EXPECT_EQ(snapshot.fileCount, 0);
    EXPECT_TRUE(snapshot.lastCleanedAt);

    for (const auto& file : durableFiles()) {
        SCOPED_TRACE(file.string());
        EXPECT_EQ(readFile(file), "durable " + file.filename().string());
    }
}

// The full-preview cache works on in the recreated folder: the same RAW photo
// is prepared again, from its file, now that nothing is remembered.
TEST_F(CacheCleanerTest, TheFullPreviewCachePreparesAgainInTheRecreatedFolder) {
    fillEverything();
    ASSERT_TRUE(clear());
    // Nothing is remembered after clearing, so this preparation must work from the RAW file again
    // and write into the recreated folder.
    auto again = RawFullPreviewCache::prepareFullPreview(raw_, "legacy-raw-100", std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->url.parent_path(), RawFullPreviewCache::fullPreviewCacheDirectory());
    EXPECT_TRUE(fs::exists(again->url));
    EXPECT_GE(visibleFiles(cacheRoot()).second, 1);
    EXPECT_EQ(rememberedPreviewCount(), 1u);
}

// With no root, zero bytes and zero files are reported, and the clearing still counts as a success
// that recreates both preview folders.
TEST_F(CacheCleanerTest, AMissingRootCountsNothingAndTheFoldersAreMade) {
    fs::remove_all(cacheRoot());
    const auto outcome = clear();
    ASSERT_TRUE(outcome) << outcome.error().description();
    EXPECT_EQ(*outcome, (KelvoraCacheClearResult{0, 0, cacheRoot().string()}));
    EXPECT_TRUE(fs::is_directory(thumbnails()));
    EXPECT_TRUE(fs::is_directory(RawFullPreviewCache::fullPreviewCacheDirectory()));
    EXPECT_EQ(diskCache_->snapshot().removedFileCount, 0);
    EXPECT_TRUE(diskCache_->snapshot().lastCleanedAt);
}

TEST_F(CacheCleanerTest, ADatabaseThatCannotBeOpenedStopsEverythingWithItsOwnError) {
    fillEverything();
    // The store must be gone before the raw SQL edit, or it would still hold the old file open.
    store_.reset();  // closes the database
    // Hostile fixture: a database of a newer build, which this one must
    // neither open nor change (a damaged file would be set aside and renewed).
    sqlite(databasePath(), "PRAGMA user_version = 9999;");
    // The store's own error for this file, which the clearing must report unchanged.
    const auto direct = makeStore()->prepareDurableFeedbackStorage();
    ASSERT_FALSE(direct);

    const auto outcome = clear();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), KelvoraCacheClearError::analysisDatabase(direct.error()));
    EXPECT_EQ(outcome.error().description(), direct.error().description());

    EXPECT_EQ(outcome.error().databaseError.kind, ImportAIAnalysisDatabaseError::Case::newerSchema);
    // The database step comes first and its failure stops everything: the rows, both memory
    // caches, the files and the disk cache's clean time all stay as they were.
    EXPECT_EQ(count("analysis_cache_entries"), "1");
    EXPECT_EQ(memoryCache_->snapshot().imageCount, 2);
    EXPECT_EQ(rememberedPreviewCount(), 1u);
    EXPECT_TRUE(fs::exists(thumbnails() / "thumb-2.jpg"));
    EXPECT_TRUE(fs::exists(cacheRoot() / ".hidden"));
    EXPECT_FALSE(diskCache_->snapshot().lastCleanedAt);
}

TEST_F(CacheCleanerTest, ARootThatCannotBeEmptiedFailsAfterTheEarlierSteps) {
    fillEverything();
    // Hostile fixture: a second hard link, which the removal never unlinks
    // (it cannot tell whose file it is).
    writeFile(root_ / "outside.bin", "keep me");
    // The cache root now holds a second name for a file that lives outside it.
    fs::create_hard_link(root_ / "outside.bin", cacheRoot() / "pinned.bin");

    const auto outcome = clear();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), KelvoraCacheClearError::cacheRootNotRemoved(cacheRoot().string()));
    EXPECT_NE(outcome.error().description().find(cacheRoot().string()), std::string::npos);

    // The steps before the root removal still ran: analyses, images in memory and remembered
    // previews are gone. The root's other contents went too, no folder was recreated, and the file
    // outside keeps its contents.
    EXPECT_EQ(count("analysis_cache_entries"), "0");
    EXPECT_EQ(memoryCache_->snapshot().imageCount, 0);
    EXPECT_EQ(rememberedPreviewCount(), 0u);
    // Everything else under the root went, and nothing was recreated.
    EXPECT_FALSE(fs::exists(thumbnails()));
    EXPECT_FALSE(fs::exists(RawFullPreviewCache::fullPreviewCacheDirectory()));
    EXPECT_EQ(readFile(root_ / "outside.bin"), "keep me");
    EXPECT_FALSE(diskCache_->snapshot().lastCleanedAt);
}

TEST_F(CacheCleanerTest, LinksPlantedInOrAtTheRootNeverLeadTheRemovalOutside) {
    fs::create_directories(root_ / "elsewhere" / "album");
    writeFile(root_ / "elsewhere" / "album" / "photo.jpg", "precious");
    writeFile(root_ / "elsewhere" / "notes.txt", "precious too");
    const fs::path outside = root_ / "elsewhere";

    const struct {
        const char* name;
        std::function<void(const fs::path& root)> plant;
        Case expected;
    } cases[] = {
        {"a folder link inside",
         [&](const fs::path& root) {
             // Links to a folder and to a file outside the root. Removal must fail as
             // cacheRootNotRemoved without following either link.
             fs::create_directories(root / "ImportPreviews");
             fs::create_directory_symlink(outside / "album", root / "ImportPreviews" / "escape");
             fs::create_symlink(outside / "notes.txt", root / "notes-link");
         },
         Case::cacheRootNotRemoved},
        {"the root itself a link",
         [&](const fs::path& root) {
             // The root path itself is a link to the outside folder, which the clearing reports as
             // cacheRootUnreadable.
             fs::create_directories(root.parent_path());
             fs::create_directory_symlink(outside, root);
         },
         Case::cacheRootUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Clears whatever the previous case planted. A missing root is not an error here.
        fs::remove_all(cacheRoot(), ignored);
        c.plant(cacheRoot());
        const auto outcome = clear();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().kind, c.expected);
        EXPECT_EQ(outcome.error().cacheRootPath, cacheRoot().string());
        // In both cases the files outside the root keep their contents.
        EXPECT_EQ(readFile(outside / "album" / "photo.jpg"), "precious");
        EXPECT_EQ(readFile(outside / "notes.txt"), "precious too");
    }
}

TEST_F(CacheCleanerTest, OlderTombstonesAreMovedBesideTheGuardsBeforeTheRootGoes) {
    const std::string id = "qv-photo-v3:" + std::string(64, 'e') + ":" + std::string(64, 'f') + ":" + std::string(64, '0');
    // The older tombstone location, which the clearing must move to the current guard folder
    // before the root is removed.
    const auto legacy = identity_->legacyCollisionGuardFailureLocation(id);
    fs::create_directories(legacy.folder);
    writeFile(legacy.folder / legacy.fileName, id);
    ASSERT_TRUE(clear());
    const auto moved = identity_->collisionGuardFailureLocation(id);
    EXPECT_EQ(readFile(moved.folder / moved.fileName), id);
    // After the move, the registry still reports the photo as ambiguous, so the moved tombstone is
    // still read.
    EXPECT_EQ(identity_->readOnlyStatus(id, std::string(64, 'd')), ImportPhotoIdentityStatus::ambiguous);

    // Hostile fixture: the old tombstone folder swapped for a link. Its
    // contents cannot be read safely, so nothing is removed.
    fs::remove_all(legacy.folder);
    fs::create_directories(root_ / "elsewhere");
    // The old tombstone folder is now a link. The clearing must refuse before it removes anything,
    // so the file planted in the cache root survives.
    fs::create_directory_symlink(root_ / "elsewhere", legacy.folder);
    writeFile(thumbnails().parent_path() / "kept.bin", "kept");
    const auto refused = clear();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), KelvoraCacheClearError::identityEvidenceNotMoved(identity_->cacheDirectory().string()));
    EXPECT_EQ(readFile(thumbnails().parent_path() / "kept.bin"), "kept");
}

TEST_F(CacheCleanerTest, AClearingThePoolDropsUnrunIsReportedAsAbandoned) {
    auto executor = std::make_unique<ManualExecutor>();
    KelvoraCacheCleaner::Dependencies dependencies;
    dependencies.analysisStore = makeStore();
    dependencies.memoryCache = memoryCache_.get();
    dependencies.diskPreviewCacheManager = diskCache_.get();
    dependencies.executor = executor.get();
    auto future = KelvoraCacheCleaner::clearAllCaches(std::move(dependencies));
    // Nothing ran on the caller's thread.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(executor->pendingCount(), 1u);
    // Destroying the executor drops the unrun job, and the future then resolves with abandoned
    // instead of never resolving.
    executor.reset();
    const auto outcome = future.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), KelvoraCacheClearError::abandoned());
}

TEST_F(CacheCleanerTest, TombstonesOfProductionLieOutsideItsCacheRoot) {
    // A home folder under the test root, so the production paths are computed without touching the
    // real home folder.
    const fs::path home = root_ / "home";
    const auto production = KelvoraImportRuntime::identityStorageConfiguration(
        ImportAIFeedbackEnvironment::prod, RuntimeFileManager::defaultManager(),
        storage::RuntimeProcessInfo::current(), home);
    const fs::path productionCacheRoot =
        storage::cacheDirectory("ImportPreviews", ImportAIFeedbackEnvironment::prod, RuntimeFileManager::defaultManager(),
                                storage::RuntimeProcessInfo::current(), home)
            .parent_path();
    EXPECT_EQ(productionCacheRoot, home / ".cache" / "Kelvora");
    // The identity cache records are rebuildable and go with the root; the
    // guards and their tombstones are not below it.
    EXPECT_TRUE(production.cacheDirectory.native().starts_with(productionCacheRoot.native() + "/"));
    EXPECT_FALSE(production.collisionGuardDirectory.native().starts_with(productionCacheRoot.native() + "/"));
}

// The process's own services, in a fresh copy of this process so the
// process-wide store is made on this test's storage root.
TEST_F(CacheCleanerTest, TheDefaultClearingUsesTheProcessWideAnalysisStore) {
    // Threadsafe style re-runs the test binary for the child, so the child builds the process-wide
    // services from scratch on this test's storage root.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child writes one 5-byte file and clears with no dependencies given. It passes only if
    // exactly that file is reported and the process-wide store's database exists. It deletes the
    // test root itself and ends with _Exit, which runs no destructors.
    EXPECT_EXIT(
        {
            fs::create_directories(cacheRoot());
            writeFile(cacheRoot() / "stale.bin", "12345");
            auto outcome = KelvoraCacheCleaner::clearAllCaches().get();
            bool passed = outcome && outcome->removedFileCount == 1 && outcome->removedBytes == 5 &&
                          fs::exists(KelvoraImportRuntime::aiAnalysisStore()->databaseURL());
            if (!outcome) std::cerr << outcome.error().description() << '\n';
            std::error_code ignored;
            fs::remove_all(root_.path(), ignored);
            std::_Exit(passed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelvora_cache_cleaner_test
}  // namespace kelvora
