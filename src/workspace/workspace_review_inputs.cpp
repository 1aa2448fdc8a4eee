/*
 * Builds and caches what the Review & Export audit reads: a moment entry for each photo in a burst
 * of two or more photos, and the audit summary. reviewExportSummary first calls
 * reviewExportMomentInfoByItemID, whose memo runs refreshMoments. refreshMoments either re-adds
 * entries only for the bursts holding rows the model's row journal lists since its stored point,
 * or rebuilds all entries and the photo-to-burst index. The patched burst indices are left in
 * touchedBursts_, so the summary remakes only those groups; a full rebuild resets the set to none,
 * which forces a full summary. Moment stacks are cached per burst id and regrouped only when that
 * burst's structure signature changes.
 */
#include "workspace/workspace_review_inputs.h"

#include <set>
#include <unordered_set>

#include "workspace/import_signatures.h"
#include "workspace/review_export/review_export_model.h"
#include "workspace/selvane_settings_store.h"

namespace kelvora {

namespace {

// If the scanner indexes the item's id, this returns the scanner's record; otherwise it returns
// the given copy with its stored marks.
ImportMediaItem current(const ImportMediaItem& item, ScannerView& scanner) {
    if (const auto position = scanner.index(item.id)) return scanner.list()[*position];
    return item;
}

}  // namespace


void addReviewExportMomentInfo(ImportReviewExportMomentInfoByID& result, const ImportBurstSummary& burst,
                               ScannerView& scanner, const std::vector<ImportBurstStack>& stacks) {
    // A burst of fewer than two photos adds nothing. The patch path in refreshMoments calls here
    // without checking the size, so it depends on this guard.
    if (burst.items.size() < 2) return;
    // The moment's own copies may be older than the scanner's records.
    addReviewExportMomentEntries(result, stacks,
                                 [&](const ImportMediaItem& member) { return current(member, scanner).isKeeper(); });
}

ImportReviewExportMomentInfoByID makeReviewExportMomentInfo(
    const std::vector<ImportBurstSummary>& bursts, ScannerView& scanner,
    const std::function<const std::vector<ImportBurstStack>&(const ImportBurstSummary&)>& stacksFor) {
    // Filled burst by burst from empty. stacksFor is called only for bursts of two or more photos,
    // so single-photo bursts never cause a grouping.
    ImportReviewExportMomentInfoByID result;
    for (const auto& burst : bursts)
        if (burst.items.size() >= 2) addReviewExportMomentInfo(result, burst, scanner, stacksFor(burst));
    return result;
}

const std::vector<ImportBurstSummary>& WorkspaceReviewInputs::currentSourceReviewBurstSummaries() const {
    // The model's source list already carries the scanner's current records
    // (patched row by row after a mark).
    return model_.sourceReviewBurstSummaries();
}

const std::vector<ImportBurstStack>& WorkspaceReviewInputs::stacksFor(const ImportBurstSummary& burst) const {
    const auto& analyses = model_.scanner().aiAnalyses();
    // Only the structure half of the signature is kept. It is taken over the burst's items and the
    // scanner's current AI analyses.
    const std::int64_t structure = ImportItemListSignature::makeBoth(ImportItemsView(burst.items), analyses).structure;
    // For a burst id seen for the first time, operator[] inserts a default slot with structure 0
    // and no stacks.
    auto& slot = stacksByBurst_[burst.id];
    // An empty stored vector counts as "not yet grouped", so a new slot is always computed. A slot
    // is also regrouped whenever its signature no longer matches.
    if (slot.stacks.empty() || slot.structure != structure) {
        slot.stacks = ImportBurstStacker::stacksOfShared(burst.items, analyses);
        slot.structure = structure;
        ++stackComputeCount_;
    }
    // The reference points into stacksByBurst_. It stays valid until this burst's slot is
    // recomputed or erased by the pruning in refreshMoments.
    return slot.stacks;
}

void WorkspaceReviewInputs::refreshMoments() const {
    const auto& bursts = currentSourceReviewBurstSummaries();
    auto& scanner = model_.scanner();
    const auto& journal = model_.rowJournal();
    const std::int64_t structure = model_.sourceItemSignatures().structure;
    const auto analysesRevision = scanner.aiAnalysesRevision();
    // A mark-only change: the moments stay (they read no marks); only the
    // entries of the bursts holding the rows written since are made again.
    if (model_.isMemoizationEnabled() && momentsBuilt_ && momentsStructure_ == structure &&
        momentsAnalysesRevision_ == analysesRevision && momentsBurstCount_ == bursts.size()) {
        // If rowsSince yields no value, the patch path is skipped and everything is rebuilt below.
        if (const auto rows = journal.rowsSince(momentsPoint_)) {
            const auto& items = scanner.list();
            // A std::set so that a burst is redone once even when several of its rows changed, and
            // in ascending index order.
            std::set<std::size_t> touched;
            for (const int row : *rows) {
                // Row numbers index scanner.list() directly, so rows outside it are skipped.
                if (row < 0 || static_cast<std::size_t>(row) >= items.size()) continue;
                // burstOfPhoto_ comes from the last full build. A photo it doesn't hold marks no
                // burst.
                if (const auto found = burstOfPhoto_.find(items[static_cast<std::size_t>(row)].id.native());
                    found != burstOfPhoto_.end())
                    touched.insert(found->second);
            }
            for (const auto index : touched) {
                if (index >= bursts.size()) continue;
                // Re-adds this burst's entries into the kept momentInfo_ with current marks. The
                // stacks come from stacksFor's cache unless this burst's signature moved.
                addReviewExportMomentInfo(momentInfo_, bursts[index], scanner, stacksFor(bursts[index]));
                // Recorded only while the set exists. After a full rebuild it is none until the
                // summary runs, and the summary then remakes every group anyway.
                if (touchedBursts_) touchedBursts_->insert(index);
            }
            // Moving the point forward means the next call sees only rows written after this one.
            momentsPoint_ = journal.now();
            return;
        }
    }
    // Forget the moments of bursts the source no longer has.
    if (stacksByBurst_.size() > bursts.size()) {
        std::unordered_set<std::string> live;
        for (const auto& burst : bursts) live.insert(burst.id);
        std::erase_if(stacksByBurst_, [&](const auto& entry) { return !live.contains(entry.first); });
    }
    momentInfo_ = makeReviewExportMomentInfo(
        bursts, scanner,
        [this](const ImportBurstSummary& burst) -> const std::vector<ImportBurstStack>& { return stacksFor(burst); });
    // emplace keeps the first burst index when a photo id appears in several bursts.
    burstOfPhoto_.clear();
    burstOfPhoto_.reserve(scanner.list().size());
    for (std::size_t index = 0; index < bursts.size(); ++index)
        for (const auto& item : bursts[index].items) burstOfPhoto_.emplace(item.id.native(), index);
    momentsBuilt_ = true;
    momentsStructure_ = structure;
    momentsAnalysesRevision_ = analysesRevision;
    momentsBurstCount_ = bursts.size();
    momentsPoint_ = journal.now();
    // None tells reviewExportSummary that every burst changed.
    touchedBursts_.reset();
}

const ImportReviewExportMomentInfoByID& WorkspaceReviewInputs::reviewExportMomentInfoByItemID() const {
    // The memo reruns refreshMoments when the scanner's items, AI analyses or scanning flag
    // change. Its value is just true; the real result lives in momentInfo_.
    momentInfoRefresh_.get(model_, {ScannerField::items, ScannerField::aiAnalyses, ScannerField::isScanning}, [this] {
        refreshMoments();
        return true;
    });
    return momentInfo_;
}

const ImportReviewExportSummary& WorkspaceReviewInputs::reviewExportSummary() const {
    summaryRefresh_.get(
        model_,
        {ScannerField::items, ScannerField::aiAnalyses, ScannerField::isScanning, ScannerField::photosNotYetMatchedCount,
         BurstsField::burstReviewStates, WorkspaceMemoInput::settings(), WorkspaceMemoInput::modelVersion()},
        [this] {
            // Called first so that refreshMoments has run and touchedBursts_ is current before the
            // full-or-partial choice below.
            const auto& momentInfo = reviewExportMomentInfoByItemID();
            const auto& bursts = currentSourceReviewBurstSummaries();
            const auto& settings = model_.store().settings();
            // This key leaves out the scanner's items. A mark-only change therefore keeps it equal
            // to summaryInputs_ and allows the partial path.
            const auto inputs = model_.memoKey({ScannerField::aiAnalyses, ScannerField::photosNotYetMatchedCount,
                                                BurstsField::burstReviewStates, WorkspaceMemoInput::settings(),
                                                WorkspaceMemoInput::modelVersion()});
            const auto modelVersion = model_.currentModelVersion();
            // For example, if a mark changed one photo of burst 3 only, touchedBursts_ is {3}, the
            // key matches and the group count matches, so only groups[3] is made again.
            // photosNotYetMatchedCount is part of the key, so on this path it is unchanged and is
            // kept.
            if (model_.isMemoizationEnabled() && touchedBursts_ && summaryInputs_ == inputs &&
                summary_.groups.size() == bursts.size()) {
                // Only the groups of the bursts a mark touched are made again.
                for (const auto index : *touchedBursts_)
                    summary_.groups[index] = ImportReviewExportSummary::makeGroup(
                        bursts[index], model_.scanner().aiAnalyses(), model_.bursts().state().burstReviewStates, momentInfo,
                        settings.rootPath, modelVersion);
            } else {
                summary_ = ImportReviewExportSummary::make(bursts, model_.scanner().aiAnalyses(),
                                                           model_.bursts().state().burstReviewStates, momentInfo,
                                                           settings.importDestinationPath, settings.rootPath,
                                                           modelVersion);
                summary_.photosNotYetMatchedCount = model_.scanner().photosNotYetMatchedCount();
            }
            // An empty set, so the next mark-only refresh records into it. An empty set makes the
            // partial path remake no groups.
            touchedBursts_.emplace();
            summaryInputs_ = inputs;
            return true;
        });
    return summary_;
}

}  // namespace kelvora
