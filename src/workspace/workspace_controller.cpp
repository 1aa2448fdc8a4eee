#include "workspace/workspace_controller.h"
#include "workspace/session_discovery_flow.h"

#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/main_thread.h"
#include "base/work_pools.h"
#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/runs/held_model_pack.h"
#include "engine/runtime/file_log.h"
#include "engine/runtime/user_defaults.h"
#include "workspace/analysis_orchestrator.h"
#include "workspace/burst_opening.h"
#include "workspace/burst_review_states_reload.h"
#include "workspace/import_session_persist.h"
#include "workspace/moment_stacks_refresh.h"
#include "workspace/scan_burst_grouping.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_normaliser.h"
#include "workspace/burst_selection_model.h"
#include "workspace/keyboard_actions.h"
#include "workspace/photo_selection_model.h"
#include "workspace/workspace_action_seams.h"
#include "workspace/secondary_review_sync.h"
#include "workspace/quickstart_practice.h"
#include "workspace/shortcut_coach.h"
#include "workspace/import_tour_logic.h"

namespace kelvora {
namespace {

// The held version text: read on the main thread, so it never waits for the
// pack's files; the locator's check on a worker keeps it current.
std::string activePackModelVersion() { return HeldModelPack::locator().heldActiveModelPack()->modelVersion; }

}  // namespace

// ---------------------------------------------------------------- keys

std::string WorkspaceChangeKey::name() const {
    if (index_ < workspaceFieldCount) return std::string(workspaceFieldName(static_cast<WorkspaceField>(index_)));
    if (index_ < workspaceFieldCount + scannerFieldCount) {
        return "scanner." + std::string(scannerFieldName(static_cast<ScannerField>(index_ - workspaceFieldCount)));
    }
    return index_ == settings().index() ? "settings" : "userDefaults";
}

std::vector<std::string> WorkspaceChanges::names() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < WorkspaceChangeKey::capacity; ++i) {
        if (!keys_.test(i)) continue;
        if (i < workspaceFieldCount) {
            out.push_back(WorkspaceChangeKey(static_cast<WorkspaceField>(i)).name());
        } else if (i < workspaceFieldCount + scannerFieldCount) {
            out.push_back(WorkspaceChangeKey(static_cast<ScannerField>(i - workspaceFieldCount)).name());
        } else {
            out.push_back(i == WorkspaceChangeKey::settings().index() ? "settings" : "userDefaults");
        }
    }
    return out;
}

// ---------------------------------------------------------------- user defaults

double ImportViewUserDefaults::openedBurstLeftOutPanelHeight() const {
    return defaults_.doubleValue(openedBurstLeftOutPanelHeightKey).value_or(defaultOpenedBurstLeftOutPanelHeight);
}
bool ImportViewUserDefaults::importQuickstartCompleted() const {
    return defaults_.boolValue(quickstartCompletedKey).value_or(false);
}
bool ImportViewUserDefaults::importQuickstartDismissed() const {
    return defaults_.boolValue(quickstartDismissedKey).value_or(false);
}
bool ImportViewUserDefaults::importCoachMarksDisabled() const {
    return defaults_.boolValue(coachMarksDisabledKey).value_or(false);
}

void ImportViewUserDefaults::setOpenedBurstLeftOutPanelHeight(double height) {
    if (defaults_.doubleValue(openedBurstLeftOutPanelHeightKey) == height) return;
    // A height that is not a finite number is refused by the domain and changes nothing.
    if (defaults_.setDouble(openedBurstLeftOutPanelHeightKey, height) && changed_) changed_();
}
void ImportViewUserDefaults::setImportQuickstartCompleted(bool value) { setBool(quickstartCompletedKey, value); }
void ImportViewUserDefaults::setImportQuickstartDismissed(bool value) { setBool(quickstartDismissedKey, value); }
void ImportViewUserDefaults::setImportCoachMarksDisabled(bool value) { setBool(coachMarksDisabledKey, value); }

void ImportViewUserDefaults::setBool(std::string_view key, bool value) {
    if (defaults_.boolValue(key) == value) return;
    if (defaults_.setBool(key, value) && changed_) changed_();
}

// ---------------------------------------------------------------- controller

WorkspaceController::WorkspaceController(SelvaneSettingsStore& store, ScannerView& scanner,
                                         ImportViewerSidebarContext* viewerSidebarContext,
                                         std::optional<ImportUIScrollProbeConfiguration> uiScrollProbeConfiguration,
                                         Options options, QObject* parent)
    : QObject(parent),
      store_(store),
      scanner_(scanner),
      viewerSidebarContext_(viewerSidebarContext),
      uiScrollProbeConfiguration_(std::move(uiScrollProbeConfiguration)),
      options_(std::move(options)),
      analysisProgress_(options_.clock ? *options_.clock : systemClock()),
      state_((options_.clock ? *options_.clock : systemClock()).now()),
      flushed_(state_),
      userDefaults_(store.defaults(), [this] { noteUserDefaultsChanged(); }),
      alive_(std::make_shared<WorkspaceController*>(this)) {
    auto modelVersion = options_.currentModelVersion ? options_.currentModelVersion : &activePackModelVersion;
    model_ = std::make_unique<WorkspaceModel>(state_, revisions_, scanner_, store_, caches_, std::move(modelVersion));
    model_->setClock(options_.clock);
    // A run already going counts from here, as a request of its own.
    analysisProgress_.observe(scanner_.aiProgress());
    model_->setAnalysisRequestProgress(&analysisProgress_.progress());
    model_->setExecutor(options_.scanGroupingExecutor);
    for (std::size_t i = 0; i < scannerFieldCount; ++i) {
        flushedScannerRevisions_[i] = scanner_.revision(static_cast<ScannerField>(i));
    }
    scanner_.setChangeListener([this](const ScannerChange& change) { noteScannerChange(change); });
    settingsConnection_ = connect(&store_, &SelvaneSettingsStore::settingsChanged, this,
                                  [this] { noteSettingsChanged(); }, Qt::DirectConnection);
}

WorkspaceController::~WorkspaceController() {
    *alive_ = nullptr;
    scanner_.setChangeListener({});
    disconnect(settingsConnection_);
}

void WorkspaceController::setActivePhotoSortOrder(ImportPhotoSortOrder order) {
    const bool burstOpen = model_->isBurstOpen();
    store_.update([&](SelvaneSettings& settings) {
        (burstOpen ? settings.importBurstPhotoSortOrder : settings.importPhotoSortOrder) = order;
    });
}

void WorkspaceController::setActiveSortReversed(bool reversed) {
    const bool burstOpen = model_->isBurstOpen();
    store_.update([&](SelvaneSettings& settings) {
        (burstOpen ? settings.importBurstPhotoSortReversed : settings.importPhotoSortReversed) = reversed;
    });
}

void WorkspaceController::addChangeHandler(WorkspaceChangeKey key, ChangeHandler handler) {
    handlers_.push_back({key, std::move(handler)});
    hasRow_.set(key.index());
}

void WorkspaceController::markDirty(WorkspaceChangeKey key) {
    dirty_.set(key.index());
    postFlush();
}

void WorkspaceController::postFlush() {
    if (flushPosted_ || flushing_) return;
    flushPosted_ = true;
    postToMainThread([alive = std::weak_ptr<WorkspaceController*>(alive_)] {
        const auto owner = alive.lock();
        if (!owner || !*owner) return;
        (*owner)->flush();
    });
}

void WorkspaceController::noteScannerChange(const ScannerChange& change) {
    model_->noteScannerChange(change);
    // A scan's final list is signed on the grouping worker as soon as it is published.
    if (change.fields.contains(ScannerField::items) && (change.wholeItems || change.itemRows.empty()) &&
        scanner_.isScanning() && scanner_.preparesFinalListSummaries())
        if (auto* grouping = scanBurstGrouping()) grouping->listPublished();
    if (change.fields.contains(ScannerField::items)) {
        if (change.wholeItems || change.itemRows.empty()) {
            pendingRows_.wholeItems = true;
        } else {
            pendingRows_.itemRows.insert(pendingRows_.itemRows.end(), change.itemRows.begin(), change.itemRows.end());
        }
    }
    if (change.fields.contains(ScannerField::aiAnalyses)) {
        if (change.wholeAnalyses) {
            pendingRows_.wholeAnalyses = true;
        } else {
            pendingRows_.analysisRows.insert(pendingRows_.analysisRows.end(), change.analysisRows.begin(),
                                             change.analysisRows.end());
        }
    }
    // The request's record follows every change of the run's, before anyone reads it.
    if (change.fields.contains(ScannerField::aiProgress)) analysisProgress_.observe(scanner_.aiProgress());
    for (std::size_t i = 0; i < scannerFieldCount; ++i) {
        const auto field = static_cast<ScannerField>(i);
        if (change.fields.contains(field)) markDirty(field);
    }
}

void WorkspaceController::noteSettingsChanged() {
    ++revisions_.settings;
    markDirty(WorkspaceChangeKey::settings());
}

void WorkspaceController::noteUserDefaultsChanged() {
    ++revisions_.userDefaults;
    markDirty(WorkspaceChangeKey::userDefaults());
}

void WorkspaceController::commitFlushed(std::size_t key) {
    if (key < workspaceFieldCount) {
        // The flushed copy may hold the last reference to a replaced burst
        // list (20,000 summaries after a big scan): it is freed on a worker.
        if (static_cast<WorkspaceField>(key) == WorkspaceField::openedBurstNavigationSummaries) {
            auto replaced = std::exchange(flushed_.openedBurstNavigationSummaries, {});
            WorkspaceState::copyField(static_cast<WorkspaceField>(key), state_, flushed_);
            if (replaced && replaced.use_count() == 1 && replaced != flushed_.openedBurstNavigationSummaries)
                backgroundPool().post([replaced = std::move(replaced)] {});
            return;
        }
        // Ids read in place from a burst list hold that list: a replaced
        // copy may be its last holder too.
        if (static_cast<WorkspaceField>(key) == WorkspaceField::openedBurstNavigationIDs) {
            auto replaced = std::exchange(flushed_.openedBurstNavigationIDs, {});
            WorkspaceState::copyField(static_cast<WorkspaceField>(key), state_, flushed_);
            if (!replaced.empty()) backgroundPool().post([replaced = std::move(replaced)] {});
            return;
        }
        WorkspaceState::copyField(static_cast<WorkspaceField>(key), state_, flushed_);
    } else if (key < workspaceFieldCount + scannerFieldCount) {
        const auto field = static_cast<ScannerField>(key - workspaceFieldCount);
        flushedScannerRevisions_[key - workspaceFieldCount] = scanner_.revision(field);
    } else if (key == WorkspaceChangeKey::settings().index()) {
        flushedSettingsRevision_ = revisions_.settings;
    } else {
        flushedUserDefaultsRevision_ = revisions_.userDefaults;
    }
}

void WorkspaceController::flush() {
    if (flushing_) return;  // a handler asked for a flush inside one: the running loop covers it
    flushing_ = true;
    flushPosted_ = false;
    ++flushCount_;
    lastFlushLeftDirty_.clear();
    WorkspaceChanges fired;
    std::size_t round = 0;
    for (; round < options_.maximumFlushRounds && dirty_.any(); ++round) {
        // Scanner keys whose revision is back where the last flush saw it
        // (the analyses are compared by revision only) fire nothing.
        for (std::size_t i = 0; i < scannerFieldCount; ++i) {
            const std::size_t key = workspaceFieldCount + i;
            if (dirty_.test(key) && scanner_.revision(static_cast<ScannerField>(i)) == flushedScannerRevisions_[i]) {
                dirty_.reset(key);
            }
        }
        // Keys without a row fire at the start of the round.
        const auto rowless = dirty_ & ~hasRow_;
        for (std::size_t key = 0; key < WorkspaceChangeKey::capacity; ++key) {
            if (!rowless.test(key)) continue;
            dirty_.reset(key);
            commitFlushed(key);
            fired.keys_.set(key);
        }
        std::bitset<WorkspaceChangeKey::capacity> firedThisRound;
        for (std::size_t row = 0; row < handlers_.size(); ++row) {
            const std::size_t key = handlers_[row].key.index();
            if (dirty_.test(key)) {
                dirty_.reset(key);
                commitFlushed(key);
                firedThisRound.set(key);
                fired.keys_.set(key);
            }
            if (firedThisRound.test(key) && handlers_[row].handler) handlers_[row].handler();
        }
    }
    if (dirty_.any()) {
        WorkspaceChanges left;
        left.keys_ = dirty_;
        lastFlushLeftDirty_ = left.names();
        std::string names;
        for (const auto& name : lastFlushLeftDirty_) names += (names.empty() ? "" : ",") + name;
        BuildInfo::appendLog(fmt::format("Workspace change flush stopped after {} rounds; still dirty: {}", round, names));
    }
    // Keys the guard left dirty stay dirty: they fire with the next flush
    // that another change posts, and never spin the event loop.
    flushing_ = false;
    if (fired.empty()) return;
    fired.wholeItems = std::exchange(pendingRows_.wholeItems, false);
    fired.itemRows = std::exchange(pendingRows_.itemRows, {});
    fired.wholeAnalyses = std::exchange(pendingRows_.wholeAnalyses, false);
    fired.analysisRows = std::exchange(pendingRows_.analysisRows, {});
    emit changed(fired);
}

}  // namespace kelvora
