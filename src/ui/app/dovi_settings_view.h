#pragma once
// The settings window: three tabs, "Import", "Shortcuts" and "Performance".
//
// Import and Shortcuts edit a few fields of the settings record through the
// store: the keep threshold (a slider over 50 ... 95 in steps of 5), the
// default candidate preview, the moment strip placement and the six
// configurable keys. There is no OK or Apply: every change is written
// through the store at once, and every control shows the store's current
// record, so changes made elsewhere show at once. The Shortcuts tab also
// lists the keys of the import gallery, the photo viewer and the compare
// view (the keyboard help's texts, so the configured keys follow).
//
// Performance shows the live state of the memory image cache and the disk
// preview caches (their automatic limits, applied again each time the
// window is shown, refreshed every second while it is shown), prunes the
// disk caches on request and empties every cache ("Empty All Caches", one
// run at a time; the clearing runs off the main thread and its result comes
// back only while the window still exists).
//
// The window is fixed at 620 x 560; Escape closes it. It keeps no state of
// its own beyond its life: a new window starts with fresh snapshots and no clearing status.
// Main thread only.

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <QWidget>

#include "base/main_thread_timer.h"
#include "engine/composition/kelvora_cache_cleaner.h"
#include "engine/core/import_burst_top_limit.h"
#include "engine/core/selvane_settings.h"
#include "engine/imaging/disk_preview_cache_manager.h"
#include "engine/imaging/image_memory_cache.h"

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTabWidget;

namespace kelvora {

class Executor;
class Scheduler;
class SelvaneSettingsStore;

// What the settings window's Performance tab works on; every member left
// empty takes the process's own.
struct DoviSettingsCaches {
    ImageMemoryCache* memoryCache = nullptr;           // ImageMemoryCache::shared()
    DiskPreviewCacheManager* diskCache = nullptr;      // DiskPreviewCacheManager::shared()
    // The automatic disk policy (reads the volume's free space).
    std::function<DiskPreviewCachePolicy()> automaticDiskPolicy;
    // Starts emptying every cache; the cache cleaner's.
    std::function<std::future<KelvoraCacheCleaner::ClearOutcome>()> clearAllCaches;
    // The three cache folder lines (cache root, RAW thumbnails, full previews).
    std::function<std::vector<std::string>()> cacheFolderPaths;
    // Runs the automatic limits and waits for a clearing; the utility pool.
    Executor* utility = nullptr;
    // Times the one-second refresh; uiScheduler().
    Scheduler* scheduler = nullptr;
};

class DoviSettingsView final : public QWidget {
    Q_OBJECT

public:
    using Caches = DoviSettingsCaches;

    // One configurable key of the record.
    enum class ShortcutField { pick, toggleReviewSurface, compare, focus, toggleNotPrioritized, markSuggestedKeepers };

    static constexpr int windowWidth = 620;
    static constexpr int windowHeight = 560;
    static constexpr int padding = 18;

    explicit DoviSettingsView(SelvaneSettingsStore& store, Caches caches = {}, QWidget* parent = nullptr);
    ~DoviSettingsView() override;

    // The 15 keys "*", "a", "b", ... "z" of the pickers, in order.
    static const std::vector<std::string>& shortcutChoices();

    // A picker's write: `value` trimmed and lower-cased when that is one
    // allowed key, else the field's current value again; saved either way.
    void setShortcut(ShortcutField field, const std::string& value);

    // "%.1f GB" from 0.95 GiB on, else whole MiB (halves away from zero) and " MB".
    static std::string formatBytes(std::int64_t bytes);
    static std::string imageCacheStatusText(const ImageMemoryCacheSnapshot& snapshot);
    static std::string diskCacheStatusText(const DiskPreviewCacheSnapshot& snapshot);

    const ImageMemoryCacheSnapshot& imageCacheSnapshot() const { return imageCacheSnapshot_; }
    const DiskPreviewCacheSnapshot& diskCacheSnapshot() const { return diskCacheSnapshot_; }
    bool isClearingAllCaches() const { return isClearingAllCaches_; }
    const std::string& cacheClearStatusText() const { return cacheClearStatusText_; }

    // Copies both caches' snapshots and shows them.
    void refreshSnapshots();
    // "Prune Now": a forced cleanup of the disk caches, then a refresh.
    void pruneNow();
    // "Empty All Caches": starts one clearing unless one runs.
    void emptyAllCaches();

    QTabWidget* tabs() const { return tabs_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildImportTab();
    QWidget* buildShortcutsTab();
    QWidget* buildPerformanceTab();
    void refreshSettingsControls();
    void refreshCacheControls();
    void applyAutomaticLimits();
    void finishClearing(const KelvoraCacheCleaner::ClearOutcome& outcome);

    SelvaneSettingsStore& store_;
    Caches caches_;
    ImageMemoryCacheSnapshot imageCacheSnapshot_;
    DiskPreviewCacheSnapshot diskCacheSnapshot_;
    bool isClearingAllCaches_ = false;
    std::string cacheClearStatusText_;
    bool refreshing_ = false;
    MainThreadTimer refreshTimer_;

    QTabWidget* tabs_ = nullptr;
    // Import
    QLabel* thresholdValue_ = nullptr;
    QSlider* thresholdSlider_ = nullptr;
    QComboBox* topLimitPicker_ = nullptr;
    QButtonGroup* placementGroup_ = nullptr;
    QAbstractButton* placementBottom_ = nullptr;
    QAbstractButton* placementLeft_ = nullptr;
    // Shortcuts
    std::vector<QComboBox*> shortcutPickers_;
    struct ReferenceRow {
        std::string sectionID;
        std::size_t index;
        QLabel* keys;
    };
    std::vector<ReferenceRow> referenceRows_;
    // Performance
    QLabel* imageLimit_ = nullptr;
    QLabel* imageStatus_ = nullptr;
    QLabel* diskLimit_ = nullptr;
    QLabel* diskStatus_ = nullptr;
    QPushButton* pruneButton_ = nullptr;
    QPushButton* emptyButton_ = nullptr;
    QLabel* clearStatus_ = nullptr;
    QLabel* cacheFolders_ = nullptr;
};

}  // namespace kelvora
