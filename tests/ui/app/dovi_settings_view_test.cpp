// The settings window offscreen: the Import tab's three fields, the
// Shortcuts tab's pickers and reference rows, the Performance tab's texts
// and cache controls (a real memory cache and disk preview cache manager on
// manual executors, a cache clearing the test answers by hand), and the
// "Settings..." menu item that opens the window.
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/runtime/user_defaults.h"
#include "scanner/import_scanner.h"
#include "support/temp_dir.h"
#include "support/ui_time_driver.h"
#include "ui/app/app_delegate.h"
#include "ui/app/dovi_selvane_app.h"
#include "ui/app/dovi_settings_view.h"
#include "ui/app/kelvora_main_window.h"
#include "ui/app/update_offers.h"
#include "ui/kit/widget_dump.h"
#include "workspace/selvane_settings_store.h"

namespace kelvora {
namespace dovi_settings_view_test {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Binary units shared by both test groups. MiB is 1,048,576 bytes and GiB is 1,073,741,824 bytes,
// held as int64 so products such as 16 * GiB or 10 * GiB do not overflow.
constexpr std::int64_t MiB = 1024 * 1024;
constexpr std::int64_t GiB = 1024 * MiB;

// Looks a child up by object name and returns it even when it is null. EXPECT is used instead of
// ASSERT because gtest's ASSERT macros only compile in functions returning void. The recorded
// failure names the missing object before any caller dereferences the result.
template <class T> T* find(const QWidget& root, const QString& name) {
    T* widget = root.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
}

// Builds a settings window against a real memory cache and a real disk preview cache. Their clock
// and queues are manual, so nothing off the main thread runs until a test calls runAll or drains
// the time driver. Members are declared in dependency order: the temp dir, then the storage
// variable, then defaults. This way the defaults file and runtime storage point into the temp dir
// before the store is built in the constructor body.
class SettingsViewTest : public ::testing::Test {
protected:
    SettingsViewTest() {
        memoryCache = std::make_unique<ImageMemoryCache>(ImageMemoryCache::Dependencies{.physicalMemoryBytes = 16 * GiB});
        // The disk cache's only root is dir/Previews, on the manual clock and diskQueue. Its
        // pruning stays pending until diskQueue.runAll().
        diskCache = DiskPreviewCacheManager::create(
            {&clock, &diskQueue, [this] { return std::vector<std::filesystem::path>{dir / "Previews"}; }});
        store = std::make_unique<SelvaneSettingsStore>(*defaults);
        // Counts every settingsChanged emission. Tests reset it to 0 after their own store
        // updates, so it then counts only writes made by the view.
        QObject::connect(store.get(), &SelvaneSettingsStore::settingsChanged, [this] { ++writes; });
    }

    // The automatic policy answers 6.0 GB and 15 days, which the Performance tests expect as "6.0
    // GB" and "15 d". Each clearing call replaces the promise and hands back its future. A test
    // finishes the latest run with clearing.set_value, and clearingsStarted tells how many runs
    // were begun.
    DoviSettingsCaches caches() {
        DoviSettingsCaches c;
        c.memoryCache = memoryCache.get();
        c.diskCache = diskCache.get();
        c.automaticDiskPolicy = [] { return DiskPreviewCachePolicy{6.0, 15}; };
        c.clearAllCaches = [this] {
            ++clearingsStarted;
            clearing = std::promise<KelvoraCacheCleaner::ClearOutcome>();
            return clearing.get_future();
        };
        // Three fixed folders; the cache-folders label shows them joined by newlines in this
        // order.
        c.cacheFolderPaths = [] {
            return std::vector<std::string>{"/cache/Kelvora", "/cache/Kelvora/ImportPreviews",
                                            "/cache/Kelvora/ImportFullPreviews"};
        };
        c.utility = &utility;
        c.scheduler = &scheduler;
        return c;
    }
    // Only builds the window; showing it is what starts the reads made off the main thread.
    std::unique_ptr<DoviSettingsView> makeView() { return std::make_unique<DoviSettingsView>(*store, caches()); }
    // Shows the window and lets its start-up work (off the main thread) answer.
    std::unique_ptr<DoviSettingsView> showView() {
        auto view = makeView();
        view->show();
        utility.runAll();
        UiTimeDriver::drain();
        return view;
    }
    // The keys text of a reference row, found by its action text.
    static std::string keysOf(const DoviSettingsView& view, const std::string& section, const std::string& action) {
        const QString prefix = "kelvora.settings.shortcuts." + QString::fromStdString(section) + ".";
        for (QLabel* label : view.findChildren<QLabel*>()) {
            const QString name = label->objectName();
            if (!name.startsWith(prefix) || !name.endsWith(".action") || label->text().toStdString() != action) continue;
            QString keysName = name;
            keysName.replace(".action", ".keys");
            if (auto* keys = view.findChild<QLabel*>(keysName)) return keys->text().toStdString();
        }
        ADD_FAILURE() << "no row " << section << " / " << action;
        return {};
    }

    // Each test gets its own temp dir, so defaults.json and the preview folder never outlive the
    // test.
    test::ScopedTempDir dir;
    test::ScopedEnv storage{"KELVORA_RUNTIME_STORAGE_ROOT", dir.path().string()};
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(dir / "defaults.json");
    ManualScheduler scheduler;
    // Advancing this driver runs whatever the manual scheduler has due, such as the one-second
    // refresh of the Performance texts.
    UiTimeDriver time{scheduler};
    ManualClock clock;
    ManualExecutor diskQueue;
    ManualExecutor utility;
    std::unique_ptr<ImageMemoryCache> memoryCache;
    std::shared_ptr<DiskPreviewCacheManager> diskCache;
    std::unique_ptr<SelvaneSettingsStore> store;
    int writes = 0;
    int clearingsStarted = 0;
    // Replaced by every clearing call, so only the most recent run can be answered.
    std::promise<KelvoraCacheCleaner::ClearOutcome> clearing;
};

// ---------------------------------------------------------------- window

TEST_F(SettingsViewTest, OneFixedWindowWithThreeTabsInOrder) {
    auto view = showView();
    EXPECT_EQ(view->objectName(), "kelvora.settings-window");
    EXPECT_EQ(view->size(), QSize(620, 560));
    EXPECT_EQ(view->minimumSize(), view->maximumSize());
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QTabWidget* tabs = view->tabs();
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "Import");
    EXPECT_EQ(tabs->tabText(1), "Shortcuts");
    EXPECT_EQ(tabs->tabText(2), "Performance");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(tabs->tabIcon(i).isNull());
    // An 18-pixel margin on each side: 620 - 36 = 584 wide and 560 - 36 = 524 high.
    EXPECT_EQ(tabs->geometry(), QRect(18, 18, 584, 524));
    EXPECT_EQ(writes, 0) << "opening the window writes nothing";
}

// ---------------------------------------------------------------- Import

TEST_F(SettingsViewTest, AnUnknownTopLimitShowsTop5PercentAndWritesNothingUntilPicked) {
    // The store update emits once itself, so writes is reset before the view is built.
    store->update([](SelvaneSettings& s) { s.importBurstTopLimit = ""; });
    writes = 0;
    auto view = showView();
    auto* picker = find<QComboBox>(*view, "kelvora.settings.candidate-preview");
    EXPECT_EQ(picker->currentText(), "Top 5%");
    QStringList titles;
    for (int i = 0; i < picker->count(); ++i) titles << picker->itemText(i);
    EXPECT_EQ(titles, QStringList({"All", "Top 1", "Top 3", "Top 5", "Top 5%", "Top 20%", "Top 50%", "Score >= 80"}));
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(store->settings().importBurstTopLimit, "");

    // Index 2 is "Top 3" in the list above, stored as "top3", and picking it is the first write.
    picker->setCurrentIndex(2);
    EXPECT_EQ(store->settings().importBurstTopLimit, "top3");
    EXPECT_EQ(writes, 1);
}

// The slider works in steps of five. Its positions map to 50 through 95, and 80 is the starting
// value.
TEST_F(SettingsViewTest, TheSliderStoresOnlyStepsOfFiveEachOnceAndRetitlesTheThresholdEntry) {
    auto view = showView();
    auto* slider = find<QSlider>(*view, "kelvora.settings.keep-threshold-slider");
    auto* value = find<QLabel>(*view, "kelvora.settings.keep-threshold-value");
    auto* picker = find<QComboBox>(*view, "kelvora.settings.candidate-preview");
    EXPECT_EQ(value->text(), "80");
    std::vector<std::int64_t> stored;
    for (int position = slider->minimum(); position <= slider->maximum(); ++position) {
        const int before = writes;
        slider->setValue(position);
        // Setting a slider to the position it already holds emits no change, so no write is
        // expected then.
        if (writes == before) continue;  // the position it already had
        EXPECT_EQ(writes, before + 1);
        stored.push_back(store->settings().importKeepScoreThreshold);
        EXPECT_EQ(value->text(), QString::number(store->settings().importKeepScoreThreshold));
        // Item 7, the last picker entry, carries the current threshold in its title.
        EXPECT_EQ(picker->itemText(7), "Score >= " + QString::number(store->settings().importKeepScoreThreshold));
    }
    EXPECT_THAT(stored, ElementsAre(50, 55, 60, 65, 70, 75, 80, 85, 90, 95));

    // A stored value between two steps is shown as stored and not rewritten.
    store->update([](SelvaneSettings& s) { s.importKeepScoreThreshold = 82; });
    // 82 lies between steps, so the slider rests on 80 while the label and the picker entry keep
    // 82.
    writes = 0;
    EXPECT_EQ(value->text(), "82");
    EXPECT_EQ(slider->value() * 5, 80);
    EXPECT_EQ(picker->itemText(7), "Score >= 82");
    EXPECT_EQ(writes, 0);
}

// Two checkable buttons for one setting, starting on Left. Clicking one unchecks the other and
// writes once.
TEST_F(SettingsViewTest, TheMomentStripIsTwoExclusiveSegments) {
    auto view = showView();
    auto* bottom = find<QToolButton>(*view, "kelvora.settings.moment-strip-bottom");
    auto* left = find<QToolButton>(*view, "kelvora.settings.moment-strip-left");
    EXPECT_EQ(bottom->text(), "Bottom");
    EXPECT_EQ(left->text(), "Left");
    EXPECT_TRUE(left->isChecked()) << "the default";
    bottom->click();
    EXPECT_EQ(store->settings().importStackStripPlacement, ImportStackStripPlacement::bottom);
    EXPECT_FALSE(left->isChecked());
    EXPECT_EQ(writes, 1);
    // A change made elsewhere shows at once.
    store->update([](SelvaneSettings& s) { s.importStackStripPlacement = ImportStackStripPlacement::left; });
    // The buttons follow a store change made outside the view.
    EXPECT_TRUE(left->isChecked());
    EXPECT_FALSE(bottom->isChecked());
}

// ---------------------------------------------------------------- Shortcuts

TEST_F(SettingsViewTest, ThePickersListTheFifteenKeysUpperCasedWithTheirHelp) {
    // The pickers offer fifteen upper-cased keys while the store keeps lower case, for example P
    // shown and "p" stored as the default.
    auto view = showView();
    auto* pick = find<QComboBox>(*view, "kelvora.settings.shortcut.pick");
    QStringList shown;
    for (int i = 0; i < pick->count(); ++i) shown << pick->itemText(i);
    EXPECT_EQ(shown, QStringList({"*", "A", "B", "C", "E", "F", "G", "K", "L", "M", "O", "P", "T", "V", "Z"}));
    EXPECT_EQ(pick->currentText(), "P");
    EXPECT_THAT(pick->toolTip().toStdString(), HasSubstr("Mark the selected photo as a keeper."));
    EXPECT_EQ(find<QComboBox>(*view, "kelvora.settings.shortcut.mark-suggested")->currentText(), "*");
    EXPECT_EQ(keysOf(*view, "import-gallery", "Mark suggested keepers in burst"), "*");
    EXPECT_EQ(keysOf(*view, "import-gallery", "Main photo full / subject / eye"), "Shift + E");
    EXPECT_EQ(keysOf(*view, "photo-viewer", "Center subject / focus detail"), "E / Shift + E");
    // Linux key names, one source with the keyboard help.
    EXPECT_EQ(keysOf(*view, "import-gallery", "Select visible bursts"), "Ctrl + A");
    EXPECT_EQ(keysOf(*view, "compare", "Next compare pane"), "Ctrl + Tab");
}

TEST_F(SettingsViewTest, ChoosingGForPickChangesTheRowsAtOnceAndADuplicateIsAccepted) {
    auto view = showView();
    auto* pick = find<QComboBox>(*view, "kelvora.settings.shortcut.pick");
    pick->setCurrentIndex(pick->findText("G"));
    EXPECT_EQ(store->settings().importShortcutPick, "g");
    // After picking G, the pick and review-surface toggle settings both hold "g", and no conflict
    // is raised.
    EXPECT_EQ(store->settings().importShortcutToggleReviewSurface, "g") << "the same key twice is not refused";
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(keysOf(*view, "photo-viewer", "Mark as Keeper"), "G");
    EXPECT_EQ(keysOf(*view, "compare", "Mark active photo as Keeper"), "G");
    EXPECT_EQ(keysOf(*view, "import-gallery", "Toggle Photo Review / Best Shots"), "G");

    // The saved record is what a new store reads back (the next launch).
    defaults->flush();
    // Without the flush the file on disk might not hold the write yet. Reading it through a second
    // UserDefaults and a new store mirrors the next launch.
    UserDefaults reread(dir / "defaults.json");
    EXPECT_EQ(SelvaneSettingsStore(reread).settings().importShortcutPick, "g");
}

// Keys outside the list, empty input and multi-character input all leave the stored "c".
// Surrounding whitespace is stripped and case lowered, so " K\n" becomes "k". Every call still
// counts as one write.
TEST_F(SettingsViewTest, APickerWriteOfAKeyOutsideTheListKeepsTheFieldAndStillSaves) {
    auto view = showView();
    struct Case {
        const char* value;
        const char* stored;
    };
    const Case cases[] = {{"x", "c"}, {"ab", "c"}, {"", "c"}, {" K\n", "k"}, {"*", "*"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const int before = writes;
        view->setShortcut(DoviSettingsView::ShortcutField::compare, c.value);
        EXPECT_EQ(store->settings().importShortcutCompare, c.stored);
        EXPECT_EQ(writes, before + 1);
    }
}

// ---------------------------------------------------------------- Performance

TEST(SettingsViewFormat, BytesAsMegabytesBelowNinetyFivePercentOfAGigabyte) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    // Worked bounds: 0.95 GiB is 1,020,054,732.8 bytes. So 1,020,054,732 bytes is 972.8 MB, shown
    // rounded as 973 MB, and one byte more switches to "1.0 GB". MiB / 2 is exactly 0.5 MB and
    // rounds up to 1.
    const Case cases[] = {
        {0, "0 MB"},
        {MiB / 2 - 1, "0 MB"},
        {MiB / 2, "1 MB"},  // halves away from zero
        {256 * MiB, "256 MB"},
        {1020054732, "973 MB"},  // the largest count below 0.95 GiB
        {1020054733, "1.0 GB"},
        {10 * GiB, "10.0 GB"},
        {std::int64_t{3} * GiB / 2, "1.5 GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(DoviSettingsView::formatBytes(c.bytes), c.text);
    }
}

TEST(SettingsViewFormat, StatusLines) {
    // The arguments are limit, current size, image count and preheating count. The text shows
    // current before limit, and the preheating part appears only when that count is nonzero.
    EXPECT_EQ(DoviSettingsView::imageCacheStatusText({256 * MiB, 12 * MiB, 40, 0}), "12 MB / 256 MB · 40 images");
    EXPECT_EQ(DoviSettingsView::imageCacheStatusText({256 * MiB, 12 * MiB, 40, 3}),
              "12 MB / 256 MB · 40 images · preheating 3");
    DiskPreviewCacheSnapshot disk;
    disk.limitBytes = 6 * GiB;
    disk.currentBytes = 700 * MiB;
    disk.fileCount = 1200;
    disk.maxAgeDays = 15;
    // Disk status: current / limit, then file count and maximum age in days. " · pruning" and " ·
    // removed N" are added only while cleaning.
    EXPECT_EQ(DoviSettingsView::diskCacheStatusText(disk), "700 MB / 6.0 GB · 1200 files · 15 d");
    disk.isCleaning = true;
    disk.removedFileCount = 12;
    EXPECT_EQ(DoviSettingsView::diskCacheStatusText(disk), "700 MB / 6.0 GB · 1200 files · 15 d · pruning · removed 12");
}

TEST_F(SettingsViewTest, ShowingAppliesTheAutomaticLimitsAndRefreshesEverySecondWhileShown) {
    auto view = makeView();
    auto* diskLimit = find<QLabel>(*view, "kelvora.settings.disk-previews-limit");
    // Before showing, the label holds the cache's snapshot from creation; the 6.0 GB policy has
    // not been applied yet.
    EXPECT_EQ(diskLimit->text(), "10.0 GB") << "the snapshot taken at creation";
    view->show();
    EXPECT_EQ(diskLimit->text(), "10.0 GB") << "the policy is read off the main thread";
    utility.runAll();
    UiTimeDriver::drain();
    EXPECT_EQ(diskLimit->text(), "6.0 GB");
    EXPECT_EQ(find<QLabel>(*view, "kelvora.settings.image-memory-limit")->text(), "256 MB");
    EXPECT_EQ(find<QLabel>(*view, "kelvora.settings.cache-folders")->text(),
              "/cache/Kelvora\n/cache/Kelvora/ImportPreviews\n/cache/Kelvora/ImportFullPreviews");
    // The policy's unforced cleanup is running: the next beat shows it.
    auto* diskStatus = find<QLabel>(*view, "kelvora.settings.disk-previews-status");
    EXPECT_THAT(diskStatus->text().toStdString(), EndsWith(" · pruning"));
    // Finishing the queued cleanup and advancing one second lets the next refresh beat drop the
    // pruning suffix.
    diskQueue.runAll();
    time.advance(std::chrono::seconds(1));
    EXPECT_THAT(diskStatus->text().toStdString(), EndsWith("0 files · 15 d"));
    view->hide();
    // Hiding stops the repeating refresh, leaving the manual scheduler with nothing due.
    EXPECT_FALSE(scheduler.nextDueUptimeNanoseconds().has_value()) << "no refresh while hidden";
}

TEST_F(SettingsViewTest, PruneNowDisablesItselfAndAddsPruningUntilTheCleanupEnds) {
    auto view = showView();
    // The policy's own cleanup is finished first so that the button starts enabled.
    diskQueue.runAll();  // the policy's own cleanup
    time.advance(std::chrono::seconds(1));
    auto* prune = find<QPushButton>(*view, "kelvora.settings.prune-now");
    auto* status = find<QLabel>(*view, "kelvora.settings.disk-previews-status");
    ASSERT_TRUE(prune->isEnabled());
    prune->click();
    EXPECT_FALSE(prune->isEnabled());
    EXPECT_THAT(status->text().toStdString(), EndsWith(" d · pruning"));
    // The click queues exactly one pruning job, and the button stays disabled until that job ends
    // and a refresh beat runs.
    EXPECT_EQ(diskQueue.pendingCount(), 1u);
    diskQueue.runAll();
    time.advance(std::chrono::seconds(1));
    EXPECT_TRUE(prune->isEnabled());
    EXPECT_THAT(status->text().toStdString(), EndsWith(" d"));
}

TEST_F(SettingsViewTest, EmptyAllCachesPressedTwiceRunsOnceAndShowsTheResult) {
    auto view = showView();
    view->tabs()->setCurrentIndex(2);
    auto* empty = find<QPushButton>(*view, "kelvora.settings.empty-all-caches");
    auto* status = find<QLabel>(*view, "kelvora.settings.cache-clear-status");
    EXPECT_FALSE(status->isVisible()) << "no line before the first run";
    empty->click();
    // A second request while one runs starts nothing new, so clearingsStarted stays at 1.
    view->emptyAllCaches();  // a second press while the first runs
    EXPECT_EQ(clearingsStarted, 1);
    EXPECT_TRUE(view->isClearingAllCaches());
    EXPECT_FALSE(empty->isEnabled());
    EXPECT_EQ(status->text(), "Clearing caches...");
    EXPECT_TRUE(status->isVisible());

    // 3 * MiB is shown as "3 MB". Resolving the future is not enough: utility carries the answer
    // over and the drain applies it on the main thread.
    clearing.set_value(KelvoraCacheClearResult{3 * MiB, 7, "/cache/Kelvora"});
    utility.runAll();
    EXPECT_TRUE(view->isClearingAllCaches()) << "the answer waits for the main thread";
    UiTimeDriver::drain();
    EXPECT_FALSE(view->isClearingAllCaches());
    EXPECT_TRUE(empty->isEnabled());
    EXPECT_EQ(status->text(), "Cleared 3 MB from 7 files. Feedback history was preserved.");
    EXPECT_EQ(writes, 0);
}

TEST_F(SettingsViewTest, AFailedClearingShowsItsLineAndAllowsAnotherRun) {
    auto view = showView();
    view->emptyAllCaches();
    const auto error = KelvoraCacheClearError::cacheRootNotRemoved("/cache/Kelvora");
    // std::unexpected carries the error through the expected-style outcome. The status line is the
    // fixed prefix followed by the error's own description.
    clearing.set_value(std::unexpected(error));
    utility.runAll();
    UiTimeDriver::drain();
    EXPECT_FALSE(view->isClearingAllCaches());
    EXPECT_EQ(view->cacheClearStatusText(),
              "Could not clear caches; feedback history was preserved. " + error.description());
    EXPECT_EQ(find<QLabel>(*view, "kelvora.settings.cache-clear-status")->text().toStdString(),
              view->cacheClearStatusText());
    // After a failure the guard is released, so a new request starts a second clearing.
    view->emptyAllCaches();
    EXPECT_EQ(clearingsStarted, 2);
}

TEST_F(SettingsViewTest, AClearingThatEndsAfterTheWindowClosedChangesNothing) {
    auto view = showView();
    view->emptyAllCaches();
    // The window is destroyed while its clearing is still pending. The answer delivered afterwards
    // must find no window to update, and the test passes if that delivery completes.
    view.reset();
    clearing.set_value(KelvoraCacheClearResult{MiB, 1, "/cache/Kelvora"});
    utility.runAll();
    UiTimeDriver::drain();  // the guarded answer finds no window
    SUCCEED();
}

// ---------------------------------------------------------------- menu

class SilentAlerts final : public AlertPresenter {
public:
    // Alerts are swallowed so a launch without real services shows no dialogs.
    void showCriticalAlert(const std::string&, const std::string&) override {}
};

class IdleWriter final : public PendingWriter {
public:
    // Reports no pending work and completes every flush at once, so quitting never waits.
    bool hasPendingWork() const override { return false; }
    void flush(std::function<void(PendingWriterFlushResult)> completion) override { completion({}); }
};

// Launches the app with stub services: no scanner, no stores and a log captured into lines. Its
// settings windows are built through the factory with this fixture's caches.
TEST_F(SettingsViewTest, TheSettingsMenuItemOpensOneWindowAndANewOneAfterClosing) {
    DoviSelvaneApp::Services s;
    s.defaults = defaults.get();
    s.identityRegistry = [] { return nullptr; };
    s.cullingStateStore = [] { return nullptr; };
    s.aiAnalysisStore = [] { return nullptr; };
    s.makeScanner = [](auto, auto, auto) { return std::unique_ptr<ImportScanner>(); };
    s.pendingWriters = {std::make_shared<IdleWriter>()};
    s.alerts = std::make_shared<SilentAlerts>();
    s.scheduler = &scheduler;
    std::vector<std::string> lines;
    s.log = [&lines](std::string line) { lines.push_back(std::move(line)); };
    s.quit = [] {};
    s.prepareFeedbackStorage = [] {};
    s.presentSplash = [] {};
    s.offerAppUpdateIfAvailable = [] {};
    s.offerModelUpdateIfAvailable = [] {};
    s.makeSettingsView = [this](SelvaneSettingsStore& appStore) {
        return std::make_unique<DoviSettingsView>(appStore, caches());
    };
    DoviSelvaneApp app({"kelvora"}, std::nullopt, std::move(s));
    app.launch();
    // Lets the launch's scheduled steps run on the manual scheduler before the main window is
    // read.
    time.advance(std::chrono::milliseconds(600));
    ASSERT_NE(app.mainWindow(), nullptr);
    QAction* settings = nullptr;
    // The Settings item is looked for in the first menu of the menu bar.
    for (QAction* action : app.mainWindow()->menuBar()->actions()[0]->menu()->actions())
        if (action->text() == "Settings...") settings = action;
    ASSERT_NE(settings, nullptr);

    settings->trigger();
    DoviSettingsView* first = app.settingsWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->isWindow());
    EXPECT_EQ(first->objectName(), "kelvora.settings-window");
    settings->trigger();
    // A second trigger while the window is open reuses it instead of creating another.
    EXPECT_EQ(app.settingsWindow(), first) << "one window";

    EXPECT_FALSE(first->isModal());
    // The main-window check (after every activation) keeps to the main window.
    first->activateWindow();
    // Activating the settings window must not make the fallback check adopt it. The log lines must
    // show the main window reused and never the settings window's title.
    app.fallback().showIfNeeded();
    EXPECT_EQ(app.mainWindow(), app.fallback().window());
    EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith("MainWindowFallback reusing window title=Kelvora frame=")));
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("title=Kelvora Settings"))));

    // Edits go through the application's store.
    find<QToolButton>(*first, "kelvora.settings.moment-strip-bottom")->click();
    // A click in the window changes the app's own store, not a separate copy.
    EXPECT_EQ(app.store().settings().importStackStripPlacement, ImportStackStripPlacement::bottom);

    first->close();
    // The window's removal is delivered by the drain; afterwards the app holds no settings window.
    UiTimeDriver::drain();
    EXPECT_EQ(app.settingsWindow(), nullptr);
    settings->trigger();
    ASSERT_NE(app.settingsWindow(), nullptr);
    // A new window starts with no clearing status from an earlier one.
    EXPECT_TRUE(app.settingsWindow()->cacheClearStatusText().empty());
    // Pending start-up work of the new window is run before the app prepares to exit.
    utility.runAll();
    UiTimeDriver::drain();
    app.prepareForExit();
}

}  // namespace
}  // namespace dovi_settings_view_test
}  // namespace kelvora
