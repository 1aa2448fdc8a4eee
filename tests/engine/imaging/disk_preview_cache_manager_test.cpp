#include "engine/imaging/disk_preview_cache_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kelvora {
namespace {

using namespace std::chrono_literals;

class DiskPreviewCacheManagerTest : public ::testing::Test {
protected:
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
    manager->scheduleCleanup(true);  // one is queued: even a forced request is skipped
    EXPECT_EQ(queue_.pendingCount(), 1u);
    const Date started = clock_.now();
    queue_.runAll();
    auto s = manager->snapshot();
    EXPECT_FALSE(s.isCleaning);
    EXPECT_EQ(s.lastCleanedAt, started);

    clock_.advance(60s);
    manager->scheduleCleanup(false);
    EXPECT_EQ(queue_.pendingCount(), 0u) << "60 s after the last cleanup ended";
    manager->scheduleCleanup(true);
    EXPECT_EQ(queue_.pendingCount(), 1u);
    queue_.runAll();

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
    manager->noteAllCachesCleared(120);
    auto s = manager->snapshot();
    EXPECT_EQ(s.currentBytes, 0);
    EXPECT_EQ(s.fileCount, 0);
    EXPECT_EQ(s.removedFileCount, 120);
    EXPECT_FALSE(s.isCleaning);
    EXPECT_EQ(s.lastCleanedAt, clock_.now());
    EXPECT_EQ(s.limitBytes, 6 * DiskPreviewCacheManager::bytesPerGB);
    EXPECT_EQ(s.maxAgeDays, 9);
    clock_.advance(100s);
    manager->scheduleCleanup(false);
    EXPECT_EQ(queue_.pendingCount(), 0u);
}

TEST_F(DiskPreviewCacheManagerTest, QueuedCleanupOfAReleasedManagerDoesNothing) {
    auto manager = makeManager();
    manager->scheduleCleanup(true);
    manager.reset();
    EXPECT_EQ(queue_.runAll(), 1u);
    EXPECT_FALSE(std::filesystem::exists(thumbnails_));
}

TEST_F(DiskPreviewCacheManagerTest, ManagedURLsAreStandardisedButTouchMatchesThePathAsGiven) {
    auto manager = makeManager();
    EXPECT_TRUE(manager->isManagedCacheURL(full_ / "a.jpg"));
    EXPECT_TRUE(manager->isManagedCacheURL(thumbnails_ / "sub" / ".." / "a.jpg"));
    EXPECT_TRUE(manager->isManagedCacheURL(root_ / "x" / ".." / "ImportFullPreviews" / "a.jpg"));
    EXPECT_FALSE(manager->isManagedCacheURL(full_));
    EXPECT_FALSE(manager->isManagedCacheURL(root_ / "ImportFullPreviewsX" / "a.jpg"));
    EXPECT_FALSE(manager->isManagedCacheURL(full_ / ".." / "a.jpg"));
}

}  // namespace
}  // namespace kelvora
