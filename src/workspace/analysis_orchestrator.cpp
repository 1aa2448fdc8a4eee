#include "workspace/analysis_orchestrator.h"

#include <functional>
#include <string_view>

#include "base/scheduler.h"
#include "engine/analysis/import_scanner_statics.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_delayed_task.h"

namespace kelvora {
namespace {

using F = WorkspaceField;

constexpr std::string_view idleSource = "Idle automatic AI analysis";
constexpr std::string_view queuedSource = "Queued burst AI analysis";

// An order-sensitive hash of the keys, fed one key at a time.
constexpr std::uint64_t keysHashSeed = 1469598103934665603ULL;

std::uint64_t keysHashStep(std::uint64_t hash, std::string_view key) {
    return (hash ^ std::hash<std::string_view>{}(key)) * 1099511628211ULL;
}

std::uint64_t keysHash(ImportItemsView scope) {
    std::uint64_t hash = keysHashSeed;
    for (const auto& item : scope) hash = keysHashStep(hash, item.cacheRevisionKey);
    return hash;
}

std::uint64_t keysHash(const std::vector<std::string>& keys) {
    std::uint64_t hash = keysHashSeed;
    for (const auto& key : keys) hash = keysHashStep(hash, key);
    return hash;
}

}  // namespace

AnalysisOrchestrator::AnalysisOrchestrator(WorkspaceController& controller, Scheduler& scheduler)
    : controller_(controller), scheduler_(scheduler) {}

AnalysisOrchestrator::~AnalysisOrchestrator() = default;

void AnalysisOrchestrator::scanCurrentSource() {
    const auto& state = controller_.state();
    const auto rootPath = controller_.store().settings().rootPath;
    if (state.importSessionSelectionResult &&
        state.importSessionSelectionResult->sourceURL.native() == rootPath && hooks_.reviewAllImportSessions) {
        hooks_.reviewAllImportSessions();
        return;
    }
    controller_.set<F::queuedBurstAIAnalysis>(std::nullopt);
    controller_.set<F::automaticAIAnalysisSignature>(std::nullopt);
    controller_.set<F::viewedImportPhotoIDs>({});
    controller_.set<F::showPrimaryReviewCompletion>(false);
    if (hooks_.clearImportSessionSelection) {
        hooks_.clearImportSessionSelection(false);
    } else {
        controller_.set<F::importSessionSelectionResult>(nullptr);
    }
    controller_.scanner().scan(rootPath);
}

void AnalysisOrchestrator::analyzeAIItems(const std::vector<ImportPhotoID>& ids, bool force, std::string_view) {
    auto& scanner = controller_.scanner();
    if (scanner.isScanning()) {
        scanner.setStatus("AI analysis waits until the source scan finishes.");
        return;
    }
    scanner.analyzeAI(ids, force);
}

void AnalysisOrchestrator::analyzeAllAIItems(bool force, std::string_view) {
    auto& scanner = controller_.scanner();
    if (scanner.isScanning()) {
        scanner.setStatus("AI analysis waits until the source scan finishes.");
        return;
    }
    scanner.analyzeAllAI(force);
}

void AnalysisOrchestrator::cancelAutomaticAIAnalysisForContextChange(const std::string& status) {
    controller_.set<F::queuedBurstAIAnalysis>(std::nullopt);
    controller_.set<F::automaticAIAnalysisSignature>(std::nullopt);
    if (const auto& task = controller_.state().automaticAIResumeTask) task->cancel();
    controller_.set<F::automaticAIResumeTask>(std::nullopt);
    controller_.scanner().cancelAIAnalysis(status, true);
}

void AnalysisOrchestrator::notePhotoReviewInteractionForAI() {
    auto& scanner = controller_.scanner();
    if (scanner.isScanning() || scanner.list().empty()) return;
    if (const auto& task = controller_.state().automaticAIResumeTask) task->cancel();
    controller_.set<F::automaticAIResumeTask>(std::nullopt);
    const auto& probe = controller_.uiScrollProbeConfiguration();
    if (!probe || probe->autoAnalyze) {
        auto handle = scheduleWorkspaceTask(scheduler_, idleResumeDelay, alive_, [this](const ImportViewTaskHandle& h) {
            if (controller_.state().automaticAIResumeTask != h) return;
            controller_.set<F::automaticAIResumeTask>(std::nullopt);
            controller_.startAutomaticAIAnalysisIfNeeded(idleSource);
        });
        controller_.set<F::automaticAIResumeTask>(std::move(handle));
    }
    const auto& progress = scanner.aiProgress();
    if (!progress.isActive) return;
    if (progress.total < pausedRunMinimumTotal) return;
    controller_.set<F::automaticAIAnalysisSignature>(std::nullopt);
    scanner.cancelAIAnalysis(std::string(pauseStatus), false);
}

bool AnalysisOrchestrator::startAutomaticAIAnalysisIfNeeded(std::string_view source) {
    auto& scanner = controller_.scanner();
    if (scanner.isScanning()) return false;
    if (scanner.list().empty()) return false;
    auto& model = controller_.model();
    const ImportItemsView scope = model.sessionMatchedItems();
    if (scope.empty()) return false;
    const auto modelVersion = model.currentModelVersion();
    const auto& rootPath = controller_.store().settings().rootPath;

    // The scope's keys are those of the stored signature while neither the
    // scanner's items, the session filter nor the stored signature moved
    // since the last request found them equal: only the root path and the
    // version remain to compare.
    const auto& stored = controller_.state().automaticAIAnalysisSignature;
    const auto& revisions = controller_.revisions();
    const MatchedRevisions current{.items = scanner.itemsRevision(),
                                   .sessions = revisions[F::selectedReviewSessionIDs],
                                   .signature = revisions[F::automaticAIAnalysisSignature]};
    if (stored && matched_ == current && stored->sourceRootPath == rootPath && stored->modelVersion == modelVersion) {
        return false;
    }

    // The unchanged request: root path, version, count and hash first; the
    // keys one by one only when all of those match.
    if (stored && stored->sourceRootPath == rootPath && stored->modelVersion == modelVersion &&
        stored->sourceCacheKeys.size() == scope.size()) {
        if (hashedRevision_ != current.signature) {
            signatureHash_ = keysHash(stored->sourceCacheKeys.texts());
            hashedRevision_ = current.signature;
        }
        if (signatureHash_ == keysHash(scope)) {
            ++keyByKeyComparisons_;
            bool same = true;
            for (std::size_t i = 0; i < scope.size() && same; ++i) {
                same = scope[i].cacheRevisionKey == stored->sourceCacheKeys[i];
            }
            if (same) {
                matched_ = current;
                return false;
            }
        }
    }

    ImportAutomaticAIAnalysisSignature signature{.sourceRootPath = rootPath, .modelVersion = modelVersion, .sourceCacheKeys = {}};
    std::vector<std::string> keys;
    keys.reserve(scope.size());
    // The photos, not copies of their ids: a fresh scan has every photo pending.
    std::vector<const ImportMediaItem*> pending;
    const auto& analyses = scanner.aiAnalyses();
    const auto now = model.now();
    // The keys are hashed as they are copied: one pass over them.
    std::uint64_t hash = keysHashSeed;
    for (const auto& item : scope) {
        keys.push_back(item.cacheRevisionKey);
        hash = keysHashStep(hash, item.cacheRevisionKey);
        const auto found = analyses.find(item.id);
        const ImportAIAnalysis* analysis = found == analyses.end() ? nullptr : found->second.get();
        if (!ImportScannerStatics::canReuseCurrentAIAnalysis(analysis, modelVersion, false, now)) {
            pending.push_back(&item);
        }
    }
    // Every photo of the list (the scope is part of it) needs no list of
    // ids; otherwise the ids are taken while the scope is surely current.
    const bool wholeList = !pending.empty() && pending.size() == scanner.list().size();
    std::vector<ImportPhotoID> ids;
    if (!wholeList) {
        ids.reserve(pending.size());
        for (const auto* item : pending) ids.push_back(item->id);
    }
    signature.sourceCacheKeys = std::move(keys);
    controller_.set<F::automaticAIAnalysisSignature>(std::move(signature));
    signatureHash_ = hash;
    hashedRevision_ = controller_.revisions()[F::automaticAIAnalysisSignature];
    matched_ = MatchedRevisions{.items = current.items,
                                .sessions = controller_.revisions()[F::selectedReviewSessionIDs],
                                .signature = *hashedRevision_};
    controller_.set<F::queuedBurstAIAnalysis>(std::nullopt);
    if (!pending.empty()) {
        if (wholeList) {
            analyzeAllAIItems(false, source);
        } else {
            analyzeAIItems(ids, false, source);
        }
        return true;
    }
    if (scanner.aiProgress().isActive) {
        scanner.cancelAIAnalysis("AI switched to the active sessions. Active session scores are already ready.", true);
    }
    return false;
}

void AnalysisOrchestrator::startDeferredOpenedBurstAIIfNeeded() {
    if (controller_.scanner().isScanning()) return;
    if (!controller_.state().openedBurstAwaitingScanCompletionAI) return;
    controller_.set<F::openedBurstAwaitingScanCompletionAI>(std::nullopt);
    if (const auto opened = controller_.model().openedBurst()) controller_.prepareBurstAIForReview(*opened);
}

void AnalysisOrchestrator::startQueuedBurstAIAnalysisIfNeeded() {
    auto& scanner = controller_.scanner();
    if (scanner.isScanning()) return;
    const auto queued = controller_.state().queuedBurstAIAnalysis;
    if (!queued) return;
    controller_.set<F::queuedBurstAIAnalysis>(std::nullopt);
    auto& model = controller_.model();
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
