// The settings window's three tabs on a real X server: every dumped control
// lies inside the window (the long Shortcuts tab also scrolled to its end)
// and none overlaps another.
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/runtime/user_defaults.h"
#include "screenshot/screenshot_support.h"
#include "support/temp_dir.h"
#include "support/ui_time_driver.h"
#include "ui/app/dovi_settings_view.h"
#include "ui/kit/widget_dump.h"
#include "workspace/selvane_settings_store.h"

namespace kelvora {
namespace settings_window_screenshot_test {
namespace {

constexpr std::int64_t MiB = 1024 * 1024;

// The visible controls of the current tab: the window's own widgets, without
// the containers a scroll area may make taller than itself (the tab pages,
// the scroll areas and the tab view).
nlohmann::ordered_json controlsOf(const QWidget& window) {
    nlohmann::ordered_json kept = nlohmann::ordered_json::array();
    for (const auto& entry : dumpWidgets(&window)) {
        const std::string name = entry["objectName"].get<std::string>();
        if (!name.starts_with("kelvora.settings.") || name == "kelvora.settings.tabs") continue;
        if (name.ends_with("-tab") || name.ends_with("-scroll") || !entry["visible"].get<bool>()) continue;
        kept.push_back(entry);
    }
    return kept;
}

class ScreenshotSettingsWindow : public ::testing::Test {
protected:
    ScreenshotSettingsWindow() {
        memoryCache = std::make_unique<ImageMemoryCache>(
            ImageMemoryCache::Dependencies{.physicalMemoryBytes = std::int64_t{16} << 30});
        diskCache = DiskPreviewCacheManager::create(
            {&clock, &diskQueue, [this] { return std::vector<std::filesystem::path>{dir / "Previews"}; }});
        DoviSettingsCaches c;
        c.memoryCache = memoryCache.get();
        c.diskCache = diskCache.get();
        c.automaticDiskPolicy = [] { return DiskPreviewCachePolicy{6.0, 15}; };
        c.clearAllCaches = [] {
            std::promise<KelvoraCacheCleaner::ClearOutcome> done;
            done.set_value(KelvoraCacheClearResult{412 * MiB, 1804, "/home/photographer/.cache/Kelvora"});
            return done.get_future();
        };
        c.cacheFolderPaths = [] {
            return std::vector<std::string>{"/home/photographer/.cache/Kelvora",
                                            "/home/photographer/.cache/Kelvora/ImportPreviews",
                                            "/home/photographer/.cache/Kelvora/ImportFullPreviews"};
        };
        c.utility = &utility;
        c.scheduler = &scheduler;
        view = std::make_unique<DoviSettingsView>(store, c);
    }

    // Shows tab `index`, grabs it, and returns the layout problems.
    std::vector<std::string> grabTab(int index, const QString& name, int windowHeight = DoviSettingsView::windowHeight) {
        view->tabs()->setCurrentIndex(index);
        // The limits and folder paths the window reads when shown.
        view->show();
        utility.runAll();
        UiTimeDriver::drain();
        const QImage image = screenshot::showAndGrab(*view, "settings-window", name);
        EXPECT_FALSE(image.isNull());
        return screenshot::layoutProblems(controlsOf(*view), QSize(view->width(), windowHeight));
    }

    test::ScopedTempDir dir;
    test::ScopedEnv storage{"KELVORA_RUNTIME_STORAGE_ROOT", dir.path().string()};
    UserDefaults defaults{dir / "defaults.json"};
    SelvaneSettingsStore store{defaults};
    ManualScheduler scheduler;
    ManualClock clock;
    ManualExecutor diskQueue;
    ManualExecutor utility;
    std::unique_ptr<ImageMemoryCache> memoryCache;
    std::shared_ptr<DiskPreviewCacheManager> diskCache;
    std::unique_ptr<DoviSettingsView> view;
};

TEST_F(ScreenshotSettingsWindow, ImportTab) {
    const auto problems = grabTab(0, "import");
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

TEST_F(ScreenshotSettingsWindow, ShortcutsTabTopAndEnd) {
    // Unscrolled: the pickers lie inside the visible part; the rows below
    // it are checked for overlap only.
    auto problems = grabTab(1, "shortcuts", 100000);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    auto* area = view->findChild<QScrollArea*>("kelvora.settings.shortcuts-scroll");
    ASSERT_NE(area, nullptr);
    ASSERT_GT(area->verticalScrollBar()->maximum(), 0) << "the reference rows run below the window";
    const QRect viewport(area->viewport()->mapTo(view.get(), QPoint(0, 0)), area->viewport()->size());
    for (const auto& entry : controlsOf(*view)) {
        const std::string name = entry["objectName"].get<std::string>();
        if (!name.starts_with("kelvora.settings.shortcut.") || !entry["visible"].get<bool>()) continue;
        const auto& g = entry["geometry"];
        EXPECT_TRUE(viewport.contains(QRect(g[0].get<int>(), g[1].get<int>(), g[2].get<int>(), g[3].get<int>())))
            << name;
    }
    // Scrolled to the end: every row, checked in the scrolled coordinates,
    // keeps inside the window's width and overlaps none.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    problems = grabTab(1, "shortcuts-end", 100000);
    std::erase_if(problems, [](const std::string& p) { return p.ends_with("lies outside the window"); });
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    const auto last = view->findChild<QWidget*>("kelvora.settings.shortcuts.compare.7.keys");
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(viewport.contains(QRect(last->mapTo(view.get(), QPoint(0, 0)), last->size())))
        << "the last row shows when scrolled to the end";
    for (const auto& entry : controlsOf(*view)) {
        if (!entry["visible"].get<bool>()) continue;
        const auto& g = entry["geometry"];
        EXPECT_LE(g[0].get<int>() + g[2].get<int>(), view->width()) << entry["objectName"];
        EXPECT_GE(g[0].get<int>(), 0) << entry["objectName"];
    }
}

TEST_F(ScreenshotSettingsWindow, PerformanceTabWithAClearingResult) {
    view->tabs()->setCurrentIndex(2);
    view->emptyAllCaches();
    utility.runAll();
    UiTimeDriver::drain();
    ASSERT_EQ(view->cacheClearStatusText(), "Cleared 412 MB from 1804 files. Feedback history was preserved.");
    const auto problems = grabTab(2, "performance");
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

}  // namespace
}  // namespace settings_window_screenshot_test
}  // namespace kelvora
