#include "workspace/analysis_orchestrator.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "base/scheduler.h"
#include "engine/analysis/import_scanner_statics.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/analysis_request_progress.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/change_flush.h"
#include "workspace/probe/probe_records.h"
#include "workspace/scanner_view.h"
#include "workspace/sessions/sessions_slice.h"
#include "workspace/workspace_model.h"
#include "workspace/workspace_delayed_task.h"
#include "workspace/position/review_position.h"

namespace kelvora {
namespace {


constexpr std::string_view idleSource = "Idle automatic AI analysis";
constexpr std::string_view queuedSource = "Queued burst AI analysis";

// Whether `keys` are the keys of `scope`, in order (the counts are equal).
// A photo the keys were read from and the scope still holds is the same
// entry, whose key is not read.
bool sameKeys(const ImportCacheKeys& keys, ImportItemsView scope) {
    for (std::size_t i = 0; i < scope.size(); ++i) {
        const ImportMediaItem& item = scope[i];
        const auto& entry = keys.entry(i);
        if (entry.get() != &item && entry->cacheRevisionKey != item.cacheRevisionKey) return false;
    }
    return true;
}

// The keys of `scope` (not empty), a part of `list` or the list itself, read
// from the list's own entries: no key is copied.
ImportCacheKeys keysOf(ImportItemsView scope, const ImportItemList& list) {
    // No session filter: the scope is the list.
    if (scope.size() == list.size() && &scope[0] == &list[0]) return ImportCacheKeys(list.entries());
    // A session's photos are copies: each is found in the list by its id.
    ImportCacheKeys::Entries entries;
    entries.reserve(scope.size());
    for (const auto& item : scope) {
        const auto position = list.position(item.id);
        if (position && list[*position].cacheRevisionKey == item.cacheRevisionKey) {
            entries.push_back(list.entries()[*position]);
        } else {
            entries.push_back(std::make_shared<const ImportMediaItem>(item));
        }
    }
    return ImportCacheKeys(std::move(entries));
}

}  // namespace

AnalysisOrchestrator::AnalysisOrchestrator(Collaborators collaborators, Scheduler& scheduler)
    : c_(std::move(collaborators)), scheduler_(scheduler) {}

AnalysisOrchestrator::~AnalysisOrchestrator() = default;

void AnalysisOrchestrator::scanCurrentSource() {
    const auto& state = c_.sessions.state();
    const auto rootPath = c_.store.settings().rootPath;
    if (state.importSessionSelectionResult &&
        state.importSessionSelectionResult->sourceURL.native() == rootPath && hooks_.reviewAllImportSessions) {
        hooks_.reviewAllImportSessions();
        return;
    }
    c_.bursts.setQueuedBurstAIAnalysis(std::nullopt);
    c_.bursts.setAutomaticAIAnalysisSignature(std::nullopt);
    c_.culling.position().forgetViewedPhotos();
    c_.culling.setShowsReviewCompletion(false);
    if (hooks_.clearImportSessionSelection) {
        hooks_.clearImportSessionSelection(false);
    } else {
        c_.sessions.clearSessionSelectionResult();
    }
    c_.scanner.scan(rootPath);
}

void AnalysisOrchestrator::analyzeAIItems(const std::vector<ImportPhotoID>& ids, bool force, std::string_view source) {
    auto& scanner = c_.scanner;
    if (scanner.isScanning()) {
        scanner.setStatus("AI analysis waits until the source scan finishes.");
        return;
    }
    // The idle resume continues what a pause interrupted, as one request.
    auto& progress = c_.progress;
    progress.runRequested(source == idleSource);
    scanner.analyzeAI(ids, force);
    progress.requestSettled();
}

void AnalysisOrchestrator::analyzeAllAIItems(bool force, std::string_view source) {
    auto& scanner = c_.scanner;
    if (scanner.isScanning()) {
        scanner.setStatus("AI analysis waits until the source scan finishes.");
        return;
    }
    auto& progress = c_.progress;
    progress.runRequested(source == idleSource);
    scanner.analyzeAllAI(force);
    progress.requestSettled();
}

void AnalysisOrchestrator::cancelAutomaticAIAnalysisForContextChange(const std::string& status) {
    c_.bursts.setQueuedBurstAIAnalysis(std::nullopt);
    c_.bursts.setAutomaticAIAnalysisSignature(std::nullopt);
    if (const auto& task = c_.bursts.state().automaticAIResumeTask) task->cancel();
    c_.bursts.setAutomaticAIResumeTask(std::nullopt);
    c_.scanner.cancelAIAnalysis(status, true);
}

void AnalysisOrchestrator::notePhotoReviewInteractionForAI() {
    auto& scanner = c_.scanner;
    if (scanner.isScanning() || scanner.list().empty()) return;
    if (const auto& task = c_.bursts.state().automaticAIResumeTask) task->cancel();
    c_.bursts.setAutomaticAIResumeTask(std::nullopt);
    const auto& probe = c_.probe;
    if (!probe || probe->autoAnalyze) {
        auto handle = scheduleWorkspaceTask(scheduler_, idleResumeDelay, alive_, [this](const ImportViewTaskHandle& h) {
            if (c_.bursts.state().automaticAIResumeTask != h) return;
            c_.bursts.setAutomaticAIResumeTask(std::nullopt);
            c_.startAutomaticAIAnalysis(idleSource);
        });
        c_.bursts.setAutomaticAIResumeTask(std::move(handle));
    }
    const auto& progress = scanner.aiProgress();
    if (!progress.isActive) return;
    if (progress.total < pausedRunMinimumTotal) return;
    c_.bursts.setAutomaticAIAnalysisSignature(std::nullopt);
    c_.progress.paused();
    scanner.cancelAIAnalysis(std::string(pauseStatus), false);
}

bool AnalysisOrchestrator::startAutomaticAIAnalysisIfNeeded(std::string_view source) {
    auto& scanner = c_.scanner;
    if (scanner.isScanning()) return false;
    if (scanner.list().empty()) return false;
    auto& model = c_.model;
    const ImportItemsView scope = model.sessionMatchedItems();
    if (scope.empty()) return false;
    const auto modelVersion = model.currentModelVersion();
    const auto& rootPath = c_.store.settings().rootPath;

    // The scope's keys are those of the stored signature while neither the
    // scanner's items, the session filter nor the stored signature moved
    // since the last request found them equal: only the root path and the
    // version remain to compare.
    const auto& stored = c_.bursts.state().automaticAIAnalysisSignature;
    const auto& revisions = c_.revisions;
    const MatchedRevisions current{.items = scanner.itemsRevision(),
                                   .sessions = revisions[BurstsField::selectedReviewSessionIDs],
                                   .signature = revisions[BurstsField::automaticAIAnalysisSignature]};
    if (stored && matched_ == current && stored->sourceRootPath == rootPath && stored->modelVersion == modelVersion) {
        return false;
    }
    // Only photos of the list changed in place since then (marks): the keys
    // of those rows alone are compared, whatever the shoot's size.
    const bool scopeIsList =
        scope.entries() && scope.entries() == ImportItemsView(scanner.list()).entries();
    if (stored && matched_ && matched_->sessions == current.sessions && matched_->signature == current.signature &&
        !changedSinceMatch_.whole && scopeIsList && stored->sourceRootPath == rootPath &&
        stored->modelVersion == modelVersion && stored->sourceCacheKeys.size() == scope.size() &&
        std::ranges::all_of(changedSinceMatch_.rows, [&](int row) {
            return row >= 0 && static_cast<std::size_t>(row) < scope.size() &&
                   stored->sourceCacheKeys[static_cast<std::size_t>(row)] ==
                       scope[static_cast<std::size_t>(row)].cacheRevisionKey;
        })) {
        noteMatched(current);
        return false;
    }

    // The unchanged request: root path, version and count first; the keys
    // one by one only when all of those match.
    if (stored && stored->sourceRootPath == rootPath && stored->modelVersion == modelVersion &&
        stored->sourceCacheKeys.size() == scope.size()) {
        ++keyByKeyComparisons_;
        if (sameKeys(stored->sourceCacheKeys, scope)) {
            noteMatched(current);
            return false;
        }
    }

    // The keys are the list's entries, shared: no key is copied or hashed.
    ImportAutomaticAIAnalysisSignature signature{
        .sourceRootPath = rootPath, .modelVersion = modelVersion, .sourceCacheKeys = keysOf(scope, scanner.list())};
    // The scope's pending photos: read again only when something they were
    // read from changed (a pause forgets the signature, not what is pending).
    // A copy that holds the ids: the request may lead to another that reads them anew.
    const PendingOfScope found = pendingOfScope(scope, scopeIsList, modelVersion);
    const bool wholeList = found.wholeList;
    const auto& ids = found.ids;
    c_.bursts.setAutomaticAIAnalysisSignature(std::move(signature));
    noteMatched(MatchedRevisions{.items = current.items,
                                 .sessions = c_.bursts.revision(BurstsField::selectedReviewSessionIDs),
                                 .signature = c_.bursts.revision(BurstsField::automaticAIAnalysisSignature)});
    c_.bursts.setQueuedBurstAIAnalysis(std::nullopt);
    if (wholeList || !ids->empty()) {
        if (wholeList) {
            analyzeAllAIItems(false, source);
        } else {
            analyzeAIItems(*ids, false, source);
        }
        return true;
    }
    if (scanner.aiProgress().isActive) {
        scanner.cancelAIAnalysis("AI switched to the active sessions. Active session scores are already ready.", true);
    }
    return false;
}

AnalysisOrchestrator::PendingOfScope AnalysisOrchestrator::pendingOfScope(ImportItemsView scope, bool scopeIsList,
                                                                   const std::string& modelVersion) {
    auto& scanner = c_.scanner;
    auto& model = c_.model;
    const auto now = model.now();
    // Only a scope that is the scanner's list itself is kept: its photos
    // follow from the list's revision alone.
    const PendingOfScope::Inputs inputs{.items = scanner.itemsRevision(),
                                        .analyses = scanner.aiAnalysesRevision(),
                                        .size = scope.size(),
                                        .modelVersion = modelVersion};
    if (scopeIsList && pendingOfScope_ && pendingOfScope_->inputs == inputs &&
        (!pendingOfScope_->validUntil || now < *pendingOfScope_->validUntil)) {
        return *pendingOfScope_;
    }
    PendingOfScope result{.inputs = inputs};
    // The photos, not copies of their ids: a fresh scan has every photo pending.
    std::vector<const ImportMediaItem*> pending;
    const auto& analyses = scanner.aiAnalyses();
    // Without any analysis every photo is pending: a scope that is the whole
    // list needs neither a pass over its rows nor their ids.
    const bool wholeListUnanalysed = analyses.empty() && scope.size() == scanner.list().size();
    // The scope is the scanner's list itself: each row's analysis is read
    // from the workspace's table when it holds one, not looked up by id.
    const ImportAIAnalysisRows* rows = scopeIsList && !wholeListUnanalysed ? model.currentAnalysisOfRow() : nullptr;
    if (!wholeListUnanalysed) pending.reserve(scope.size());
    for (std::size_t row = 0; !wholeListUnanalysed && row < scope.size(); ++row) {
        const ImportMediaItem& item = scope[row];
        // Without any analysis every photo is pending: no lookup needed.
        const ImportAIAnalysis* analysis = nullptr;
        if (rows) {
            analysis = (*rows)[row].get();
        } else if (!analyses.empty()) {
            const auto found = analyses.find(item.id);
            if (found != analyses.end()) analysis = found->second.get();
        }
        if (!ImportScannerStatics::canReuseCurrentAIAnalysis(analysis, modelVersion, false, now)) {
            pending.push_back(&item);
        } else if (analysis->expiresAt && (analysis->status == ImportAIAnalysisStatus::degraded ||
                                           analysis->status == ImportAIAnalysisStatus::retryableFailure)) {
            // Reusable until it expires: the answer holds until then.
            if (!result.validUntil || *analysis->expiresAt < *result.validUntil) result.validUntil = analysis->expiresAt;
        }
    }
    // Every photo of the list (the scope is part of it) needs no list of
    // ids; otherwise the ids are taken while the scope is surely current.
    result.wholeList = wholeListUnanalysed || (!pending.empty() && pending.size() == scanner.list().size());
    auto ids = std::make_shared<std::vector<ImportPhotoID>>();
    if (!result.wholeList) {
        ids->reserve(pending.size());
        for (const auto* item : pending) ids->push_back(item->id);
    }
    result.ids = std::move(ids);
    // Another scope's answer is for this request only.
    if (scopeIsList) pendingOfScope_ = result;
    return result;
}

void AnalysisOrchestrator::noteItemsChange(const ScannerChange& change) {
    if (!change.fields.contains(ScannerField::items) || changedSinceMatch_.whole) return;
    // More rows than this compare no faster than the whole list: forgotten.
    constexpr std::size_t keptRows = 4096;
    if (change.wholeItems || change.itemRows.empty() ||
        changedSinceMatch_.rows.size() + change.itemRows.size() > keptRows) {
        changedSinceMatch_ = {.rows = {}, .whole = true};
        return;
    }
    changedSinceMatch_.rows.insert(changedSinceMatch_.rows.end(), change.itemRows.begin(), change.itemRows.end());
}

void AnalysisOrchestrator::noteMatched(const MatchedRevisions& revisions) {
    matched_ = revisions;
    changedSinceMatch_ = {};
}

void AnalysisOrchestrator::startDeferredOpenedBurstAIIfNeeded() {
    if (c_.scanner.isScanning()) return;
    if (!c_.bursts.state().openedBurstAwaitingScanCompletionAI) return;
    c_.bursts.setOpenedBurstAwaitingScanCompletionAI(std::nullopt);
    if (const auto opened = c_.model.openedBurst()) c_.prepareBurstAIForReview(*opened);
}

void AnalysisOrchestrator::startQueuedBurstAIAnalysisIfNeeded() {
    auto& scanner = c_.scanner;
    if (scanner.isScanning()) return;
    const auto queued = c_.bursts.state().queuedBurstAIAnalysis;
    if (!queued) return;
    c_.bursts.setQueuedBurstAIAnalysis(std::nullopt);
    auto& model = c_.model;
    const ImportBurstSummary* burst = nullptr;
    for (const auto& summary : model.allBurstSummaries()) {
        if (summary.id == queued->burstID) {
            burst = &summary;
            break;
        }
    }
    if (!burst) return;
    const auto pending = burst->pendingAnalysisItems(scanner.aiAnalyses(), model.currentModelVersion(), false, model.now());
    if (pending.empty()) {
        scanner.setStatus(burst->title() + " AI ready.");
        return;
    }
    const auto count = static_cast<std::int64_t>(pending.size());
    const std::string countText = std::to_string(count) + (count != queued->pendingCount ? " remaining " : " ") +
                                  (count == 1 ? "photo" : "photos");
    scanner.setStatus("Starting queued AI for " + burst->title() + ": " + countText + ".");
    std::vector<ImportPhotoID> ids;
    ids.reserve(pending.size());
    for (const auto& item : pending) ids.push_back(item.id);
    analyzeAIItems(ids, false, queuedSource);
}

}  // namespace kelvora
