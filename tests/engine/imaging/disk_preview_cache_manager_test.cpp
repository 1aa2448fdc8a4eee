/*
 * Tests DiskPreviewCacheManager using a ManualClock, a ManualExecutor as its cleanup queue and two
 * cache folders under a temp root, with the runtime storage root variable pointed below that root.
 * Scheduling tests call scheduleCleanup, configure and noteAllCachesCleared and read the manager's
 * state from snapshot. Pruning tests call the static prune directly on files whose access and
 * modification times are set with utimensat. They cover the age pass, least-recently-used removal,
 * entries that are never counted, provenance side files that go with their preview, and leftovers
 * of interrupted extractions. The rest covers automaticPolicy, path matching for managed URLs and
 * touch, and the capacity measured before any cache folder exists.
 */
#include "engine/imaging/disk_preview_cache_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kelvora {
namespace disk_preview_cache_manager_test {
namespace {

using namespace std::chrono_literals;

class DiskPreviewCacheManagerTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so root_ exists before env_ and both folder paths
    // are built from it.
    DiskPreviewCacheManagerTest()
        : env_("KELVORA_RUNTIME_STORAGE_ROOT", (root_ / "runtime").string()),
          thumbnails_(root_ / "ImportPreviews"),
          full_(root_ / "ImportFullPreviews") {}

    std::shared_ptr<DiskPreviewCacheManager> makeManager() {
        return DiskPreviewCacheManager::create(
            {&clock_, &queue_, [this] { return std::vector<std::filesystem::path>{thumbnails_, full_}; }});
    }

    test::ScopedTempDir root_;
    test::ScopedEnv env_;
    std::filesystem::path thumbnails_, full_;
    ManualClock clock_;
    ManualExecutor queue_;
};

TEST_F(DiskPreviewCacheManagerTest, AutomaticPolicyTakesATenthOfFreeSpaceHeldBetweenFourAndTen) {
    // Each capacity is in GB, and the limit is a tenth of it held between 4 and 10. For example,
    // 99.9 gives 9.99, shown here as 9, and 20 gives 2, raised to 4. An unknown capacity gets 10,
    // and every case keeps 15 days.
    for (auto [capacity, size] : std::vector<std::pair<std::optional<double>, double>>{
             {250.0, 10}, {100.0, 10}, {99.9, 9}, {62.0, 6}, {20.0, 4}, {0.5, 4}, {std::nullopt, 10}}) {
        SCOPED_TRACE(capacity.value_or(-1));
        EXPECT_EQ(DiskPreviewCacheManager::automaticPolicy(capacity), (DiskPreviewCachePolicy{size, 15}));
    }
}

TEST_F(DiskPreviewCacheManagerTest, UnforcedCleanupsAreSpacedAndNoneOverlaps) {
    auto manager = makeManager();
    manager->scheduleCleanup(false);
    EXPECT_TRUE(manager->snapshot().isCleaning);
    // The forced request is dropped because one cleanup is already queued, so there is still only
    // one job.
    manager->scheduleCleanup(true);  // one is queued: even a forced request is skipped
    EXPECT_EQ(queue_.pendingCount(), 1u);
    // The manual clock does not move while the job runs, so the time the cleanup ended equals this
    // start time.
    const Date started = clock_.now();
    queue_.runAll();
    auto s = manager->snapshot();
    EXPECT_FALSE(s.isCleaning);
    EXPECT_EQ(s.lastCleanedAt, started);

    // Sixty seconds after the end is too soon for an unforced request, but the forced one below is
    // still queued.
    clock_.advance(60s);
    manager->scheduleCleanup(false);
    EXPECT_EQ(queue_.pendingCount(), 0u) << "60 s after the last cleanup ended";
    manager->scheduleCleanup(true);
    EXPECT_EQ(queue_.pendingCount(), 1u);
    queue_.runAll();

    // Counting from the end of the second cleanup, 119 s is still too soon; one more second
    // reaches the 120 s the unforced path waits for.
    clock_.advance(119s);
    manager->scheduleCleanup(false);
    EXPECT_EQ(queue_.pendingCount(), 0u);
    clock_.advance(1s);
    manager->scheduleCleanup(false);
    EXPECT_EQ(queue_.pendingCount(), 1u) << "120 s after the end";
    queue_.runAll();
}

TEST_F(DiskPreviewCacheManagerTest, ConfigureSetsLimitAndDaysAndAsksForACleanup) {
    auto manager = makeManager();
    EXPECT_EQ(manager->snapshot(), DiskPreviewCacheSnapshot{});
    manager->configure({4.5, 7});
    auto s = manager->snapshot();
    // 4.5 × 1,073,741,824 bytes per GB is 4,831,838,208.
    EXPECT_EQ(s.limitBytes, 4831838208);  // 4.5 × 2^30
    EXPECT_EQ(s.maxAgeDays, 7);
    EXPECT_TRUE(s.isCleaning);
    queue_.runAll();
    EXPECT_EQ(manager->snapshot().limitBytes, 4831838208);
}

TEST_F(DiskPreviewCacheManagerTest, CompleteClearingIsRecordedAndDefersUnforcedCleanups) {
    auto manager = makeManager();
    manager->configure({6, 9});
    queue_.runAll();
    clock_.advance(600s);
    // Clearing records a count of 120 removed files and a zero size. It keeps the configured limit
    // and age and stamps the clear time as a finished cleanup.
    manager->noteAllCachesCleared(120);
    auto s = manager->snapshot();
    EXPECT_EQ(s.currentBytes, 0);
    EXPECT_EQ(s.fileCount, 0);
    EXPECT_EQ(s.removedFileCount, 120);
    EXPECT_FALSE(s.isCleaning);
    EXPECT_EQ(s.lastCleanedAt, clock_.now());
    EXPECT_EQ(s.limitBytes, 6 * DiskPreviewCacheManager::bytesPerGB);
    EXPECT_EQ(s.maxAgeDays, 9);
    // Only 100 s have passed since the clear, less than the 120 s spacing, so nothing is queued.
    clock_.advance(100s);
    manager->scheduleCleanup(false);
    EXPECT_EQ(queue_.pendingCount(), 0u);
}

TEST_F(DiskPreviewCacheManagerTest, QueuedCleanupOfAReleasedManagerDoesNothing) {
    auto manager = makeManager();
    manager->scheduleCleanup(true);
    manager.reset();
    // The queued job still runs once, but it finds its manager gone and does not even create the
    // cache folder.
    EXPECT_EQ(queue_.runAll(), 1u);
    EXPECT_FALSE(std::filesystem::exists(thumbnails_));
}

TEST_F(DiskPreviewCacheManagerTest, ManagedURLsAreStandardisedButTouchMatchesThePathAsGiven) {
    auto manager = makeManager();
    EXPECT_TRUE(manager->isManagedCacheURL(full_ / "a.jpg"));
    // Paths are normalised lexically, so "sub/.." inside a cache folder still counts as managed.
    EXPECT_TRUE(manager->isManagedCacheURL(thumbnails_ / "sub" / ".." / "a.jpg"));
    EXPECT_TRUE(manager->isManagedCacheURL(root_ / "x" / ".." / "ImportFullPreviews" / "a.jpg"));
    EXPECT_FALSE(manager->isManagedCacheURL(full_));
    // Matching works on whole path components, so a sibling folder whose name merely starts with
    // the cache name does not count.
    EXPECT_FALSE(manager->isManagedCacheURL(root_ / "ImportFullPreviewsX" / "a.jpg"));
    // This path resolves to the root itself, outside both cache folders.
    EXPECT_FALSE(manager->isManagedCacheURL(full_ / ".." / "a.jpg"));
}

// Sets both access and modification time.
void setUsed(const std::filesystem::path& path, Date used) {
    timespec t{static_cast<time_t>(used.unixTime()), 0};
    timespec times[2] = {t, t};
    // AT_SYMLINK_NOFOLLOW sets the times of a symbolic link itself rather than those of its
    // target.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

void makeFile(const std::filesystem::path& path, std::size_t size, Date used) {
    std::filesystem::create_directories(path.parent_path());
    test::writeFile(path, std::string(size, 'x'));
    setUsed(path, used);
}

TEST_F(DiskPreviewCacheManagerTest, PruneRemovesStaleFilesThenLeastRecentlyUsedInNaturalOrder) {
    const Date now = Date::now();
    const Date t0 = now.addingSeconds(-86400);
    makeFile(thumbnails_ / "old.jpg", 1000, now.addingSeconds(-16 * 86400));
    makeFile(full_ / "p10.jpg", 1000, t0);
    makeFile(full_ / "p2.jpg", 1000, t0);
    makeFile(full_ / "sub" / "nested.jpg", 1000, t0.addingSeconds(50));
    makeFile(full_ / "new.jpg", 1000, t0.addingSeconds(100));
    // Never removed and never counted: a file with two links, a symbolic
    // link and a folder, all older than the age limit.
    makeFile(full_ / "hard.jpg", 5000, now.addingSeconds(-40 * 86400));
    std::filesystem::create_hard_link(full_ / "hard.jpg", full_ / "hard2.jpg");
    std::filesystem::create_symlink(full_ / "new.jpg", full_ / "link.jpg");
    setUsed(full_ / "link.jpg", now.addingSeconds(-40 * 86400));
    std::filesystem::create_directory(full_ / "empty");
    setUsed(full_ / "empty", now.addingSeconds(-40 * 86400));

    // The limit is 2,500 bytes. The age pass removes old.jpg, which is 16 days old against a limit
    // of 15, and leaves 4,000 bytes. Least-recently-used removal then takes p2 and p10 at t0,
    // leaving 2,000 bytes.
    const DiskPreviewCachePolicy policy{2500.0 / static_cast<double>(DiskPreviewCacheManager::bytesPerGB), 15};
    auto s = DiskPreviewCacheManager::prune({thumbnails_, full_}, policy, now);

    EXPECT_EQ(s.limitBytes, 2500);
    EXPECT_EQ(s.currentBytes, 2000);
    EXPECT_EQ(s.fileCount, 2);
    EXPECT_EQ(s.removedFileCount, 3);
    EXPECT_EQ(s.maxAgeDays, 15);
    EXPECT_FALSE(s.isCleaning);
    EXPECT_EQ(s.lastCleanedAt, now);
    EXPECT_FALSE(std::filesystem::exists(thumbnails_ / "old.jpg"));
    EXPECT_FALSE(std::filesystem::exists(full_ / "p2.jpg")) << "p2 goes before p10 at equal times";
    EXPECT_FALSE(std::filesystem::exists(full_ / "p10.jpg"));
    EXPECT_TRUE(std::filesystem::exists(full_ / "sub" / "nested.jpg"));
    EXPECT_TRUE(std::filesystem::exists(full_ / "new.jpg"));
    for (const char* kept : {"hard.jpg", "hard2.jpg", "link.jpg", "empty"})
        EXPECT_TRUE(std::filesystem::symlink_status(full_ / kept).type() != std::filesystem::file_type::not_found) << kept;
}

TEST_F(DiskPreviewCacheManagerTest, PruneWithinBudgetRemovesNothingAndCreatesMissingFolders) {
    makeFile(full_ / "a.jpg", 10, Date::now());
    // The limit is 10 GB, far above 10 bytes, so only the missing thumbnail folder is created.
    auto s = DiskPreviewCacheManager::prune({thumbnails_, full_}, {10, 15}, Date::now());
    EXPECT_EQ(s.fileCount, 1);
    EXPECT_EQ(s.currentBytes, 10);
    EXPECT_EQ(s.removedFileCount, 0);
    EXPECT_TRUE(std::filesystem::is_directory(thumbnails_));
}

TEST_F(DiskPreviewCacheManagerTest, TouchSetsTheAccessTimeOnly) {
    auto manager = makeManager();
    const Date old = Date::now().addingSeconds(-30 * 86400);
    makeFile(full_ / "a.jpg", 10, old);
    auto usedAt = [](const std::filesystem::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return std::pair{st.st_atim.tv_sec, st.st_mtim.tv_sec};
    };
    // The same file named with "..": managed, but touch matches paths unchanged.
    manager->touch(full_ / "sub" / ".." / "a.jpg");
    EXPECT_EQ(usedAt(full_ / "a.jpg").first, static_cast<time_t>(old.unixTime()));
    manager->touch(full_ / "a.jpg");
    // The new access time comes from the manager's manual clock; the modification time keeps the
    // old value.
    EXPECT_EQ(usedAt(full_ / "a.jpg").first, static_cast<time_t>(clock_.now().unixTime()));
    EXPECT_EQ(usedAt(full_ / "a.jpg").second, static_cast<time_t>(old.unixTime()));
}

TEST_F(DiskPreviewCacheManagerTest, APreviewAndItsProvenanceArePrunedAsOneUnit) {
    // Readers mark only the preview as used; its side file keeps the time it
    // was written. Pruning the side file first would cost every served
    // preview its digest binding.
    const Date now = Date::now();
    const std::string a = "A__k__full-v3-provenance__src-nikon-embedded-jpeg.jpg";
    const std::string b = "B__k__full-v3-provenance__src-nikon-embedded-jpeg.jpg";
    makeFile(full_ / (a + ".provenance.json"), 100, now.addingSeconds(-10 * 86400));
    makeFile(full_ / a, 1000, now.addingSeconds(-60));  // served a minute ago
    makeFile(full_ / (b + ".provenance.json"), 100, now.addingSeconds(-9 * 86400));
    makeFile(full_ / b, 1000, now.addingSeconds(-3600));
    makeFile(full_ / "orphan.jpg.provenance.json", 100, now.addingSeconds(-5 * 86400));

    // Room for one preview with its side file: the orphan goes first, then B
    // with its side file; A keeps both.
    auto s = DiskPreviewCacheManager::prune({thumbnails_, full_}, {1100.0 / DiskPreviewCacheManager::bytesPerGB, 15}, now);
    EXPECT_EQ(s.removedFileCount, 3);
    EXPECT_EQ(s.fileCount, 2);
    EXPECT_EQ(s.currentBytes, 1100);
    EXPECT_TRUE(std::filesystem::exists(full_ / a));
    EXPECT_TRUE(std::filesystem::exists(full_ / (a + ".provenance.json")));
    EXPECT_FALSE(std::filesystem::exists(full_ / b));
    EXPECT_FALSE(std::filesystem::exists(full_ / (b + ".provenance.json")));

    // The age pass takes a unit only when its latest use is too old.
    auto aged = DiskPreviewCacheManager::prune({thumbnails_, full_}, {10, 7}, now);
    EXPECT_EQ(aged.removedFileCount, 0);
}

TEST_F(DiskPreviewCacheManagerTest, LeftoversOfInterruptedExtractionsGoAfterAnHour) {
    const Date now = Date::now();
    // Old means one hour and one second; recent means ten minutes.
    const Date old = now.addingSeconds(-3601), recent = now.addingSeconds(-600);
    const char* leftovers[] = {".raw-extract-0b1c.jpg", ".raw-descriptor-extract-0b1c.jpg", ".nikon-extract-0b1c.jpg",
                               ".DSC_1.jpg.provenance.json.0b1c.tmp"};
    for (const char* name : leftovers) {
        makeFile(full_ / name, 10, old);
        makeFile(full_ / (std::string(name) + "-recent"), 10, recent);  // an extraction may still be running
    }
    makeFile(full_ / ".keep-hidden", 10, old);  // not a name we make
    makeFile(full_ / "_Batch-OLD" / "DSC_1.jpg", 10, old);
    // A batch folder is aged by the folder's own time, so _Batch-NEW stays even though its file is
    // old.
    setUsed(full_ / "_Batch-OLD", old);
    makeFile(full_ / "_Batch-NEW" / "DSC_2.jpg", 10, old);
    setUsed(full_ / "_Batch-NEW", recent);

    auto s = DiskPreviewCacheManager::prune({thumbnails_, full_}, {10, 15}, now);
    for (const char* name : leftovers) {
        EXPECT_FALSE(std::filesystem::exists(full_ / name)) << name;
        EXPECT_TRUE(std::filesystem::exists(full_ / (std::string(name) + "-recent"))) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(full_ / ".keep-hidden"));
    EXPECT_FALSE(std::filesystem::exists(full_ / "_Batch-OLD"));
    EXPECT_TRUE(std::filesystem::exists(full_ / "_Batch-NEW" / "DSC_2.jpg"));
    // The four old leftovers and the old batch make 5.
    EXPECT_EQ(s.removedFileCount, 5);
    EXPECT_EQ(s.fileCount, 0) << "hidden files and batch outputs are no cached previews";
}

TEST_F(DiskPreviewCacheManagerTest, FirstStartBudgetMeasuresTheNearestExistingFolder) {
    // Nothing below the runtime root exists yet.
    ASSERT_FALSE(std::filesystem::exists(DiskPreviewCacheManager::cacheDirectories().front()));
    const auto capacity = DiskPreviewCacheManager::availableCacheVolumeCapacityGB();
    ASSERT_TRUE(capacity);
    struct statvfs info {};
    // root_ is the nearest folder that exists, so its free space is the expected capacity.
    ASSERT_EQ(::statvfs(root_.path().c_str(), &info), 0);
    const double expected = static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize) /
                            static_cast<double>(DiskPreviewCacheManager::bytesPerGB);
    // A tolerance of 1 GB allows for free space changing between the two measurements.
    EXPECT_NEAR(*capacity, expected, 1.0);
}

}  // namespace
}  // namespace disk_preview_cache_manager_test
}  // namespace kelvora
