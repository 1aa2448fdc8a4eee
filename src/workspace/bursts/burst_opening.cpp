/*
 * Opens, closes and steps between the workspace's opened burst, writing the bursts slice and the
 * review position, then starts preview requests, a delayed background warm-up and the burst's
 * analysis preparation. Every id-based, queue and keyboard opening finds its summary and then
 * calls the main openBurst. Closing either returns to Photo Review at once, or goes to Best Shots
 * and schedules a delayed teardown; that task's handle is stored in the slice so that a later
 * opening can cancel it. The warm-up and teardown tasks compare their handle with the one stored
 * in the slice. The warm-up callbacks and the second log line check a weak reference to alive_ and
 * return early once it has expired.
 */
#include "workspace/bursts/burst_opening.h"

#include <cmath>
#include <set>

#include <QSet>
#include <QString>
#include <QUrl>

#include "base/main_thread.h"
#include "base/scheduler.h"
#include "engine/core/enum_strings.h"
#include "engine/runtime/import_performance_diagnostics.h"
#include "workspace/bursts/burst_navigation.h"
#include "workspace/bursts/bursts_writes.h"
#include "workspace/position/immediate_selection_visual_state.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/import_view_caches.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_model.h"
#include "workspace/workspace_delayed_task.h"
#include "workspace/bursts/review_rail_warmup.h"
#include "workspace/workspace_rail_geometry.h"
#include "workspace/position/review_position.h"

namespace kelvora {
namespace {

using F = WorkspaceField;
namespace Perf = ImportPerformanceDiagnostics;

// Milliseconds between two uptime readings, rounded half away from zero.
std::int64_t roundedMilliseconds(std::uint64_t from, std::uint64_t to) {
    // Subtracting as doubles keeps an earlier `to` negative instead of wrapping the unsigned
    // difference. For example, from 1,000,000 ns to 3,600,000 ns gives 2.6 ms, which rounds to 3.
    const double ms = (static_cast<double>(to) - static_cast<double>(from)) / 1e6;
    return static_cast<std::int64_t>(std::round(ms));
}

}  // namespace

// The default warm-up ignores the items, the priority and the stop token and calls `done` at once,
// so the warm-up chain runs straight through to clearing its task handle.
void OpenedBurstPreviewWarmup::requestRailRawPreviewsInBatches(const std::vector<ImportMediaItem>&,
                                                               ImportTaskPriority, std::stop_token,
                                                               std::function<void()> done) {
    if (done) done();
}

void OpenedBurstPreviewWarmup::warmUpNeighborPhotoRailsForKeyboardNavigation(std::stop_token,
                                                                             std::function<void()> done) {
    if (done) done();
}

// warmup_ starts as the default object, so it is never null. The held-key timer runs on the same
// scheduler as everything else here.
BurstOpening::BurstOpening(Collaborators collaborators, Scheduler& scheduler)
    : c_(std::move(collaborators)), scheduler_(scheduler), warmup_(std::make_shared<OpenedBurstPreviewWarmup>()),
      heldPreparation_(scheduler) {}

BurstOpening::~BurstOpening() = default;

void BurstOpening::setPreviewWarmup(std::shared_ptr<OpenedBurstPreviewWarmup> warmup) {
    // Null puts back the default, which keeps warmup_ non-null; the background warm-up
    // dereferences it without a check.
    warmup_ = warmup ? std::move(warmup) : std::make_shared<OpenedBurstPreviewWarmup>();
}

ImportBurstTopLimit BurstOpening::storedBurstTopLimit() const {
    // A missing or unparsable stored setting falls back to the top 5 percent.
    return fromString<ImportBurstTopLimit>(c_.store.settings().importBurstTopLimit)
        .value_or(ImportBurstTopLimit::top5Percent);
}

std::vector<ImportMediaItem> BurstOpening::photoRailItems(const ImportBurstSummary& burst) const {
    const auto& model = c_.model;
    // The rail depends on whether score tools are enabled for this burst, so the same burst can
    // produce different rail items.
    return c_.railWarmup().geometry().photoRailItems(burst, model.scoreTools().burstScoreToolsEnabled(burst));
}

std::int64_t BurstOpening::visibleCountForLog(const ImportBurstSummary& burst) const {
    const auto& model = c_.model;
    const auto opened = model.openedBurst();
    // The score-tools flag comes from the model's opened burst, not from `burst`. It is false when
    // no burst is open.
    const bool openedScoreTools = opened && model.scoreTools().burstScoreToolsEnabled(*opened);
    return c_.railWarmup().geometry().openedBurstVisibleCountForLog(burst, openedScoreTools, model.openedBurstValues().openedBurstMomentCompactionInProgress());
}

// ---------------------------------------------------------------- opening

void BurstOpening::openBurst(const ImportBurstSummary& openedBurst, const std::vector<ImportBurstSummary>& summaries,
                             const std::string& source, bool preserveTopLimitOverride, bool autoAnalyzeIfNeeded) {
    // `summaries` may be one of the model's lists: it is read only up to the
    // navigation context (step 7), before anything reads a model list again;
    // the burst itself is copied.
    const ImportBurstSummary burst = openedBurst;
    // The size is taken first because `summaries` may be a model list, and it is only read up to
    // the navigation context.
    const auto summaryCount = static_cast<std::int64_t>(summaries.size());
    auto& c = c_;
    auto& scanner = c.scanner;
    const auto startedAt = scheduler_.clock().uptimeNanoseconds();
    // For the transition log, the previous id is the opened burst, else the selected burst. It is
    // read before adoptOpenedBurst replaces it.
    const auto previousID = c.bursts.position().state().openedBurstID ? c.bursts.position().state().openedBurstID : c.bursts.position().state().selectedBurstID;
    // All three conditions must hold. A burst with no analyzed photos always falls back to the
    // stored top limit.
    const bool keepOverride = preserveTopLimitOverride && c.bursts.state().burstTopLimitUserOverride && burst.analyzedCount > 0;

    // Stops the previous burst's warm-up. It also cancels a pending Best Shots teardown, which
    // would otherwise later dismantle the burst being opened.
    cancelOpenedBurstBackgroundWarmup();
    cancelDeferredOpenedBurstCleanup();
    // Stops any held-key preparation; openBurstByKey restarts it after this returns, so each held
    // key pushes the preparation 150 ms further out.
    heldPreparation_.stop();
    // The surface is remembered before the mode switches to photo review, so closeBurst can return
    // to it.
    c.bursts.rememberSurfaceToReturnTo();
    writesTo(c.bursts).set<BurstsField::reviewSurfaceMode>(ImportReviewSurfaceMode::photoReview);
    if (c.bursts.collaborators().setShowsReviewCompletion) c.bursts.collaborators().setShowsReviewCompletion(false);

    auto& position = c.bursts.position();
    position.adoptOpenedBurst(burst);

    // This is the last read of `summaries`: the previous/next order is frozen here.
    c.bursts.navigation().updateOpenedBurstNavigationContext(burst.id, summaries);
    c.bursts.navigation().rememberOpenedBurstAnchors(burst);

    writesTo(c.bursts).set<BurstsField::showReviewExportScreen>(false);
    // The left-out section starts expanded only for small bursts. With 80 photos it is expanded;
    // with 81 it is collapsed.
    writesTo(c.bursts).set<BurstsField::showOpenedBurstLeftOut>(burst.items.size() <= leftOutExpandedMaximumPhotos);
    writesTo(c.bursts).set<BurstsField::showOpenedBurstScoreLockedAll>(false);
    writesTo(c.bursts).set<BurstsField::activeOpenedBurstStackID>(std::nullopt);

    // Every opening starts in the AI-score order, not reversed: one record
    // assignment, one save.
    c.store.update([](SelvaneSettings& settings) {
        settings.importBurstPhotoSortOrder = ImportPhotoSortOrder::aiScore;
        settings.importBurstPhotoSortReversed = false;
    });

    if (!keepOverride) {
        writesTo(c.bursts).set<BurstsField::burstTopLimit>(storedBurstTopLimit());
        writesTo(c.bursts).set<BurstsField::burstTopLimitUserOverride>(false);
    }

    // When the burst has no review item, the photo selection is cleared so no photo from the
    // previous burst stays selected.
    const auto first = c.model.scoreTools().firstReviewItem(burst);
    if (first) {
        position.selectPhotoAlone(first->id);
        position.noteViewedPhoto(first->id);
    } else {
        position.clearPhotoSelection();
    }

    if (hooks_.notePhotoReviewInteractionForAI) hooks_.notePhotoReviewInteractionForAI();
    position.takeKeyboardFocus();

    // The whole rail goes to the warm-up. Only its first 24 items are asked for now, at user
    // priority.
    auto railItems = photoRailItems(burst);
    const std::vector<ImportMediaItem> opening(
        railItems.begin(), railItems.begin() + static_cast<std::ptrdiff_t>(std::min(openingPreviewCount, railItems.size())));
    requestRailRawPreviews(opening, ImportTaskPriority::userInitiated);
    scheduleOpenedBurstBackgroundWarmup(std::move(railItems), burst.id);

    // Logged after the state writes, so the visible counts reflect the burst just opened.
    logOpenedBurstPerformance(burst, source);
    logOpenedBurstTransition(burst, source, previousID, summaryCount, startedAt);

    if (hooks_.syncSecondaryBurstInspectorForCurrentSelectionIfNeeded) {
        hooks_.syncSecondaryBurstInspectorForCurrentSelectionIfNeeded(false);
    }
    // Analysis preparation runs last, after selection and focus are settled; a held key passes
    // false here.
    if (autoAnalyzeIfNeeded) prepareBurstAIForReview(burst);
}

void BurstOpening::openBurstByKey(const ImportBurstSummary& burst, const std::vector<ImportBurstSummary>& summaries) {
    const auto now = scheduler_.clock().uptimeNanoseconds();
    const auto pauseNs = static_cast<std::uint64_t>(std::chrono::nanoseconds(heldKeyPause).count());
    // A key counts as held while the preparation timer is still pending, or within 150 ms of the
    // previous key opening. Keys at 0 ms and 100 ms: the first prepares at once, and the second
    // opens without preparing and arms the timer.
    const bool held = heldPreparation_.isActive() || (lastKeyOpeningNs_ && now - *lastKeyOpeningNs_ < pauseNs);
    openBurst(burst, summaries, "open", true, !held);
    // The time is stamped after the opening, so the next key measures its gap from this opening.
    lastKeyOpeningNs_ = now;
    if (!held) return;
    // When it fires, the timestamp is cleared so the next key starts fresh. It prepares whichever
    // burst is open at that moment, which is not necessarily the one this key opened.
    heldPreparation_.startSingleShot(heldKeyPause, [this] {
        lastKeyOpeningNs_.reset();
        if (const auto opened = c_.model.openedBurst()) prepareBurstAIForReview(*opened);
    });
}

void BurstOpening::openBurst(const std::string& burstID, const std::vector<ImportBurstSummary>& summaries,
                             bool autoAnalyzeIfNeeded) {
    // Linear search. With duplicate ids the first match wins; an unknown id does nothing.
    for (const auto& summary : summaries) {
        if (summary.id != burstID) continue;
        openBurst(summary, summaries, "queue", false, autoAnalyzeIfNeeded);
        return;
    }
}

void BurstOpening::openBurst(const std::string& burstID, bool preserveTopLimitOverride, bool autoAnalyzeIfNeeded) {
    // A reference into the model's list is passed on as `summaries`; openBurst reads it only up to
    // the navigation context.
    const auto& summaries = c_.model.primaryReviewBurstSummaries();
    for (const auto& summary : summaries) {
        if (summary.id != burstID) continue;
        openBurst(summary, summaries, "open", preserveTopLimitOverride, autoAnalyzeIfNeeded);
        return;
    }
}

// ---------------------------------------------------------------- closing

void BurstOpening::closeBurst(std::optional<ImportReviewSurfaceMode> returningTo) {
    auto& c = c_;
    // A queued analysis is dropped only when it belongs to the burst being closed.
    if (c.bursts.state().queuedBurstAIAnalysis && c.bursts.position().state().openedBurstID &&
        c.bursts.state().queuedBurstAIAnalysis->burstID == *c.bursts.position().state().openedBurstID) {
        writesTo(c.bursts).set<BurstsField::queuedBurstAIAnalysis>(std::nullopt);
    }
    cancelOpenedBurstBackgroundWarmup();
    // An explicit target wins; otherwise the surface remembered at opening is used.
    const auto target = returningTo.value_or(c.bursts.state().returnSurfaceModeAfterOpenedBurst);
    if (target == ImportReviewSurfaceMode::bestShots) {
        closeBurstBackToBestShots();
        return;
    }
    // This path does not close the opened burst itself. The forced Photo Review opening check, not
    // allowed during a scan, decides what stays open.
    writesTo(c.bursts).set<BurstsField::reviewSurfaceMode>(ImportReviewSurfaceMode::photoReview);
    writesTo(c.bursts).set<BurstsField::galleryMode>(ImportGalleryMode::bursts);
    if (c.bursts.collaborators().setShowsReviewCompletion) c.bursts.collaborators().setShowsReviewCompletion(false);
    c.bursts.position().takeKeyboardFocus();
    if (hooks_.ensurePrimaryPhotoReviewOpened) hooks_.ensurePrimaryPhotoReviewOpened(true, false);
}

void BurstOpening::closeBurstBackToBestShots() {
    auto& c = c_;
    auto& scanner = c.scanner;
    // Both ids are read before any write changes the selection.
    const auto openedID = c.bursts.position().state().openedBurstID;
    const auto selectedPhoto = scanner.selectedID();

    writesTo(c.bursts).set<BurstsField::reviewSurfaceMode>(ImportReviewSurfaceMode::bestShots);
    writesTo(c.bursts).set<BurstsField::galleryMode>(ImportGalleryMode::bursts);
    // This flag tells the delayed task to tear down. cancelDeferredOpenedBurstCleanup clears it
    // when a burst opens again.
    writesTo(c.bursts).set<BurstsField::isDeferringBestShotsOpenedBurstTeardown>(true);
    auto& position = c.bursts.position();
    const auto burstID = openedID ? openedID : position.state().selectedBurstID;
    // The burst selection narrows to that one burst, as the set, the current burst and the anchor.
    // With no burst, the current burst is cleared and the set and anchor are kept.
    if (burstID) {
        position.setBurstSelectionValues(ImportTextSet{*burstID}, burstID, burstID);
    } else {
        position.setBurstSelectionValues(position.state().selectedBurstIDs, std::nullopt,
                                         position.state().burstSelectionAnchorID);
    }
    if (selectedPhoto) {
        // Best Shots focus gets the photo and its burst, so Best Shots shows the photo that was
        // selected in the burst.
        auto& focus = c.caches.bestShotsFocusState;
        focus.setSelectedItemID(selectedPhoto);
        focus.setSelectedBurstID(burstID);
    }
    position.setCurrentPhoto(std::nullopt);
    position.takeKeyboardFocus();

    if (selectedPhoto) {
        // The photo's local file URL is published so its selection appears before the slower state
        // catches up.
        const auto url = QUrl::fromLocalFile(QString::fromStdString(selectedPhoto->native())).toString();
        ImportImmediateSelectionVisualState::publish(QSet<QString>{url}, ImportImmediateSelectionScope::photo);
    }
    scheduleDeferredOpenedBurstCleanup();
}

void BurstOpening::cancelDeferredOpenedBurstCleanup() {
    // The task is cancelled and both the handle and the flag are cleared; an already-queued
    // callback then fails its handle check.
    if (const auto& task = c_.bursts.state().deferredOpenedBurstCleanupTask) task->cancel();
    writesTo(c_.bursts).set<BurstsField::deferredOpenedBurstCleanupTask>(std::nullopt);
    writesTo(c_.bursts).set<BurstsField::isDeferringBestShotsOpenedBurstTeardown>(false);
}

void BurstOpening::scheduleDeferredOpenedBurstCleanup() {
    if (const auto& task = c_.bursts.state().deferredOpenedBurstCleanupTask) task->cancel();
    // The callback returns unless its handle is still the stored one, so a rescheduled or
    // cancelled teardown's old callback does nothing.
    auto handle = scheduleWorkspaceTask(scheduler_, teardownDelay, alive_, [this](const ImportViewTaskHandle& h) {
        auto& c = c_;
        if (c.bursts.state().deferredOpenedBurstCleanupTask != h) return;
        // Teardown happens only while still deferring. The handle is cleared either way.
        if (c.bursts.state().isDeferringBestShotsOpenedBurstTeardown) {
            writesTo(c.bursts).set<BurstsField::isDeferringBestShotsOpenedBurstTeardown>(false);
            auto& position = c.bursts.position();
            position.closeOpenedBurst();
            c.bursts.navigation().clearOpenedBurstNavigationContext();
            writesTo(c.bursts).set<BurstsField::openedBurstAnchorItemIDs>({});
            writesTo(c.bursts).set<BurstsField::showOpenedBurstLeftOut>(true);
            writesTo(c.bursts).set<BurstsField::showOpenedBurstScoreLockedAll>(false);
            writesTo(c.bursts).set<BurstsField::activeOpenedBurstStackID>(std::nullopt);
            writesTo(c.bursts).set<BurstsField::burstTopLimit>(storedBurstTopLimit());
            writesTo(c.bursts).set<BurstsField::burstTopLimitUserOverride>(false);
            // The photo selection is emptied, but the current photo becomes the scanner's selected
            // photo.
            position.setPhotoSelectionValues({}, c.scanner.selectedID(), std::nullopt);
        }
        writesTo(c.bursts).set<BurstsField::deferredOpenedBurstCleanupTask>(std::nullopt);
    });
    writesTo(c_.bursts).set<BurstsField::deferredOpenedBurstCleanupTask>(std::move(handle));
}

// ---------------------------------------------------------------- pending review and moves

void BurstOpening::startPendingBurstReview() {
    auto& c = c_;
    std::vector<ImportBurstSummary> pending;
    // During a scan the pending list is not read, so the "No bursts need review." status is shown.
    if (!c.scanner.isScanning()) pending = c.model.pendingReviewBursts();
    if (pending.empty()) {
        c.scanner.setStatus("No bursts need review.");
        return;
    }
    writesTo(c.bursts).set<BurstsField::galleryMode>(ImportGalleryMode::bursts);
    writesTo(c.bursts).set<BurstsField::filter>(ImportFilter::all);
    // The pending bursts themselves become the navigation list, with source "queue"; any top-limit
    // override is not kept.
    openBurst(pending.front().id, pending, true);
}

std::optional<std::pair<ImportBurstSummary, std::vector<ImportBurstSummary>>> BurstOpening::openedBurstMoveTarget(
    std::int64_t delta) const {
    const auto& model = c_.model;
    const auto& openedID = c_.bursts.position().state().openedBurstID;
    if (!openedID) return std::nullopt;
    // The list is filtered for the current filter. If the opened burst is filtered out, there is
    // no target.
    auto list = model.openedBurstNavigationSummariesForCurrentFilter(model.primaryReviewBurstSummaries());
    std::optional<std::int64_t> index;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].id == *openedID) {
            index = static_cast<std::int64_t>(i);
            break;
        }
    }
    if (!index) return std::nullopt;
    const auto target = *index + delta;
    // There is no wrap-around. In a list of 5 with the opened burst at index 4, delta +1 gives 5,
    // which returns nullopt.
    if (target < 0 || target >= static_cast<std::int64_t>(list.size())) return std::nullopt;
    auto burst = list[static_cast<std::size_t>(target)];
    // The list is returned too, so the caller can pass it to openBurst as the frozen navigation
    // list.
    return std::pair{std::move(burst), std::move(list)};
}

// ---------------------------------------------------------------- warm-up, previews, analysis

std::int64_t BurstOpening::requestRailRawPreviews(const std::vector<ImportMediaItem>& items,
                                                  ImportTaskPriority priority) {
    auto& scanner = c_.scanner;
    const auto& model = c_.model;
    std::set<ImportPhotoID> asked;
    std::int64_t count = 0;
    for (const auto& item : items) {
        // Repeated ids are asked for once and counted once.
        if (!asked.insert(item.id).second) continue;
        // The model's refreshed copy is checked, because the rail item may predate a preview that
        // has since arrived.
        if (model.refreshedItem(item).previewURL) continue;
        scanner.requestPreview(item.id, priority);
        ++count;
    }
    return count;
}

void BurstOpening::cancelOpenedBurstBackgroundWarmup() {
    if (const auto& task = c_.bursts.state().openedBurstBackgroundWarmupTask) task->cancel();
    writesTo(c_.bursts).set<BurstsField::openedBurstBackgroundWarmupTask>(std::nullopt);
}

void BurstOpening::scheduleOpenedBurstBackgroundWarmup(std::vector<ImportMediaItem> items, const std::string& burstID) {
    auto handle = scheduleWorkspaceTask(
        scheduler_, warmupDelay, alive_,
        [this, items = std::move(items), burstID](const ImportViewTaskHandle& h) {
            // Same handle not cancelled and same burst still open. This is re-checked after each
            // asynchronous step, because the batches can finish long after the opening.
            const auto current = [this, burstID, h] {
                return !h.isCancelled() && c_.bursts.position().state().openedBurstID == burstID;
            };
            if (!current()) return;
            // The weak copy lets callbacks that arrive after destruction return without touching
            // this object.
            const std::weak_ptr<int> alive = alive_;
            // The shared copy keeps this warm-up alive through its callbacks, even if
            // setPreviewWarmup replaces warmup_.
            auto warmup = warmup_;
            warmup->requestRailRawPreviewsInBatches(
                items, ImportTaskPriority::background, h.stopToken(), [this, alive, warmup, current, burstID, h] {
                    if (!alive.lock() || !current()) return;
                    warmup->warmUpNeighborPhotoRailsForKeyboardNavigation(h.stopToken(), [this, alive, burstID] {
                        if (!alive.lock()) return;
                        // Cleared only for the same burst; after another opening, the slice holds
                        // that opening's handle, which must not be dropped.
                        if (c_.bursts.position().state().openedBurstID == burstID) {
                            writesTo(c_.bursts).set<BurstsField::openedBurstBackgroundWarmupTask>(std::nullopt);
                        }
                    });
                });
        });
    writesTo(c_.bursts).set<BurstsField::openedBurstBackgroundWarmupTask>(std::move(handle));
}

void BurstOpening::prepareBurstAIForReview(const ImportBurstSummary& burst) {
    auto& c = c_;
    auto& scanner = c.scanner;
    // During a scan, any queued analysis is dropped rather than kept for later.
    if (scanner.isScanning()) {
        writesTo(c.bursts).set<BurstsField::queuedBurstAIAnalysis>(std::nullopt);
        scanner.setStatus(burst.title() + " opened. AI analysis will stay off until scanning finishes.");
        return;
    }
    auto& model = c.model;
    const auto pending = burst.pendingAnalysisItems(scanner.aiAnalyses(), model.currentModelVersion(), false, model.now());
    const auto& queued = c.bursts.state().queuedBurstAIAnalysis;
    // With nothing pending, the queue is cleared only if it holds this burst.
    if (pending.empty()) {
        if (queued && queued->burstID == burst.id)
            writesTo(c.bursts).set<BurstsField::queuedBurstAIAnalysis>(std::nullopt);
        return;
    }
    // While a run is active, this burst is queued with its pending count, replacing any earlier
    // queued burst.
    if (scanner.aiProgress().isActive) {
        writesTo(c.bursts).set<BurstsField::queuedBurstAIAnalysis>(
            QueuedBurstAIAnalysis{.burstID = burst.id, .pendingCount = static_cast<std::int64_t>(pending.size())});
        scanner.setStatus(burst.title() + " queued for AI after the current analysis finishes.");
        return;
    }
    writesTo(c.bursts).set<BurstsField::queuedBurstAIAnalysis>(std::nullopt);
    constexpr std::string_view source = "Open burst AI analysis";
    // Automatic analysis is tried first. Only if it does not start are the pending ids requested
    // directly, without force.
    if (hooks_.startAutomaticAIAnalysis && hooks_.startAutomaticAIAnalysis(source)) return;
    std::vector<ImportPhotoID> ids;
    ids.reserve(pending.size());
    for (const auto& item : pending) ids.push_back(item.id);
    if (hooks_.analyzeAIItems) hooks_.analyzeAIItems(ids, false, source);
}

// ---------------------------------------------------------------- performance lines

void BurstOpening::logOpenedBurstPerformance(const ImportBurstSummary& burst, const std::string& source) {
    // Returning early skips the visible-count work when info logging is off.
    if (!Perf::isInfoEnabled()) return;
    const auto& model = c_.model;
    const auto opened = model.openedBurst();
    const bool scoreTools = opened && model.scoreTools().burstScoreToolsEnabled(*opened);
    const bool eyeWork = c_.railWarmup().geometry().isEyeWork();
    // The logged index is one-based; the thumbnail size is 900 px for eye work and 360 px
    // otherwise.
    Perf::logEvent("opened_burst", {{"source", source},
                                    {"index", burst.index + 1},
                                    {"photos", static_cast<std::int64_t>(burst.items.size())},
                                    {"analyzed", burst.analyzedCount},
                                    {"visible", visibleCountForLog(burst)},
                                    {"score_tools", scoreTools},
                                    {"left_out_expanded", c_.bursts.state().showOpenedBurstLeftOut},
                                    {"score_locked_all", c_.bursts.state().showOpenedBurstScoreLockedAll},
                                    {"thumbnail_px", std::int64_t{eyeWork ? 900 : 360}}});
}

void BurstOpening::logOpenedBurstTransition(const ImportBurstSummary& burst, const std::string& source,
                                            const std::optional<std::string>& previousID, std::int64_t summaryCount,
                                            std::uint64_t startedAtUptimeNanoseconds) {
    if (!Perf::isInfoEnabled()) return;
    struct Values {
        std::string previous, selected, source;
        std::int64_t photos = 0, visible = 0, summaries = 0;
    };
    Values values{.previous = previousID.value_or("none"),
                  .selected = burst.id,
                  .source = source,
                  .photos = static_cast<std::int64_t>(burst.items.size()),
                  .visible = visibleCountForLog(burst),
                  .summaries = summaryCount};
    // The lambda captures nothing, so it can be copied into the posted task.
    const auto writeLine = [](const Values& v, std::string_view phase, std::int64_t durationMs) {
        Perf::logEvent("opened_burst_transition", {{"phase", phase},
                                                   {"previous", v.previous},
                                                   {"selected", v.selected},
                                                   {"source", v.source},
                                                   {"photos", v.photos},
                                                   {"visible", v.visible},
                                                   {"summaries", v.summaries},
                                                   {"duration_ms", durationMs}});
    };
    // The "mutation" phase measures from the start of openBurst to the end of its synchronous
    // work.
    writeLine(values, "mutation", roundedMilliseconds(startedAtUptimeNanoseconds, scheduler_.clock().uptimeNanoseconds()));
    // The same values once the main thread reaches the next turn; only the
    // duration is measured again.
    postToMainThread([this, alive = std::weak_ptr<int>(alive_), values = std::move(values), writeLine,
                      startedAtUptimeNanoseconds] {
        // If the object is gone by the next main-thread turn, the second line is not written.
        if (!alive.lock()) return;
        writeLine(values, "main_turn",
             roundedMilliseconds(startedAtUptimeNanoseconds, scheduler_.clock().uptimeNanoseconds()));
    });
}

}  // namespace kelvora
