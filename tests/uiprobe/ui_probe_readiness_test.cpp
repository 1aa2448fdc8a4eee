// The probe's readiness measures: counts and samples of a list's previews
// in the memory image cache (never loading), a larger cached size serving
// a smaller check, and the cover warm-up asking for stand-ins of a cover
// whose RAW preview failed.
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/scheduler.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/runtime/user_defaults.h"
#include "support/imaging_fixtures.h"
#include "support/temp_dir.h"
#include "uiprobe/ui_probe_readiness.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_model.h"

namespace kelvora {
namespace ui_probe_readiness_test {
namespace {

TEST(UiProbeReadiness, CountsAndSamples) {
    const auto never = [](const std::filesystem::path&, int) { return false; };
    EXPECT_EQ(thumbnailCacheReadinessSnapshot({}, 520, never), ImportThumbnailCacheReadinessSnapshot{});

    // 30 photos without a preview file: every count exact, 20 samples.
    const auto bare = test::photos("p", 30, test::utc(2026, 3, 10), 0.5);
    const auto none = thumbnailCacheReadinessSnapshot(bare, 520, never);
    EXPECT_EQ(none.expectedCount, 30);
    EXPECT_EQ(none.readyURLCount, 0);
    EXPECT_EQ(none.cacheReadyCount, 0);
    EXPECT_EQ(none.cacheMissingCount, 30);
    ASSERT_EQ(none.missingSamples.size(), 20u);
    EXPECT_EQ(none.missingSamples[0], "p-0.jpg:no-preview-url");
    for (const auto& sample : none.missingSamples) EXPECT_TRUE(sample.ends_with(":no-preview-url")) << sample;
}

// The shared cache's own reuse rule holds: a larger image within 1.5 times
// the size (720 px for 520) serves the check; one at 360 px (drawn blurred)
// or at 1024 px (past the reuse window) does not.
TEST(UiProbeReadiness, ALargerCachedImageServesASmallerCheck) {
    test::ScopedTempDir dir;
    auto items = test::photos("c", 4, test::utc(2026, 3, 10), 0.5);
    const int sizes[] = {720, 360, 1024};
    for (int i = 0; i < 3; ++i) {
        const auto preview = dir.path() / ("preview-" + std::to_string(i) + ".jpg");
        test::writeBytes(preview, test::encodeJpeg(test::storedQuadrantImage(1200, 800, ImageDisplayOrientation::up)));
        ASSERT_TRUE(ImageMemoryCache::shared().loadImage(preview, sizes[i]));
        items[static_cast<std::size_t>(i)].previewURL = preview;
    }
    const auto snapshot = thumbnailCacheReadinessSnapshot(items, 520, uiProbeSharedCacheHolds);
    EXPECT_EQ(snapshot.expectedCount, 4);
    EXPECT_EQ(snapshot.readyURLCount, 3);
    EXPECT_EQ(snapshot.cacheReadyCount, 1);
    EXPECT_EQ(snapshot.cacheMissingCount, 3);
    EXPECT_EQ(snapshot.missingSamples, (std::vector<std::string>{"c-1.jpg", "c-2.jpg", "c-3.jpg:no-preview-url"}));
}

TEST(UiProbeReadiness, FailedCoverAsksForItsBurstsStandIns) {
    test::ScopedTempDir dir;
    test::ScopedEnv storage{"KELVORA_RUNTIME_STORAGE_ROOT", dir.path().string()};
    UserDefaults defaults{dir / "defaults.json"};
    SelvaneSettingsStore store{defaults};
    testing::FakeScannerView scanner;
    ManualScheduler scheduler;
    WorkspaceController::Options options;
    options.scheduler = &scheduler;
    options.clock = &scheduler.clock();
    auto items = test::photos("a", 4, test::utc(2026, 3, 10, 12, 0), 0.5);
    const auto second = test::photos("b", 3, test::utc(2026, 3, 10, 12, 30), 0.5);
    items.insert(items.end(), second.begin(), second.end());
    scanner.setItems(items);
    WorkspaceController controller(store, scanner, nullptr, std::nullopt, options);
    UiProbeReadiness readiness(controller);

    const auto covers = readiness.overviewBurstCoverItems(64);
    ASSERT_EQ(covers.size(), 2u);
    scanner.rawPreviewStatuses[covers[0].id.native()] = ImportRawPreviewStatus::failed;
    readiness.warmUpVisibleBurstPreviews(64);

    const auto& bursts = controller.model().burstSummaries();
    std::multiset<std::string> expected;
    for (const auto& item : bursts[0].thumbnailPreviewRequestItems(
             [&](const ImportMediaItem& item) { return controller.model().refreshedItem(item); }))
        expected.insert(item.id.native());
    expected.insert(covers[1].id.native());
    std::multiset<std::string> asked;
    for (const auto& [id, priority] : scanner.previewRequests) {
        asked.insert(id.native());
        EXPECT_EQ(priority, ImportTaskPriority::userInitiated);
    }
    EXPECT_EQ(asked, expected);
    EXPECT_FALSE(asked.contains(covers[0].id.native()) && !expected.contains(covers[0].id.native()));

    // Nothing while a scan runs.
    scanner.previewRequests.clear();
    scanner.setIsScanning(true);
    readiness.warmUpVisibleBurstPreviews(64);
    EXPECT_TRUE(scanner.previewRequests.empty());
}

}  // namespace
}  // namespace ui_probe_readiness_test
}  // namespace kelvora
