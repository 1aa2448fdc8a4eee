#include "workspace/workspace_review_inputs.h"

#include <unordered_set>

#include "workspace/import_signatures.h"
#include "workspace/selvane_settings_store.h"

namespace kelvora {

namespace {

ImportMediaItem current(const ImportMediaItem& item, ScannerView& scanner) {
    if (const auto position = scanner.index(item.id)) return scanner.items()[*position];
    return item;
}

}  // namespace

namespace WorkspaceCurrentMarks {

ImportBurstSummary burst(const ImportBurstSummary& summary, ScannerView& scanner) {
    ImportBurstSummary result = summary;
    std::int64_t picked = 0;
    std::int64_t rejected = 0;
    for (auto& item : result.items) {
        item = current(item, scanner);
        if (item.isPicked) ++picked;
        if (item.isRejected) ++rejected;
    }
    for (auto& item : result.rankedItems) item = current(item, scanner);
    result.representativeItem = current(result.representativeItem, scanner);
    result.pickedCount = picked;
    result.rejectedCount = rejected;
    return result;
}

std::vector<ImportBurstSummary> bursts(const std::vector<ImportBurstSummary>& summaries, ScannerView& scanner) {
    std::vector<ImportBurstSummary> result;
    result.reserve(summaries.size());
    for (const auto& summary : summaries) result.push_back(burst(summary, scanner));
    return result;
}

void refresh(std::vector<ImportBurstSummary>& summaries, ScannerView& scanner) {
    const auto update = [&](ImportMediaItem& item) {
        if (const auto position = scanner.index(item.id)) {
            const auto& held = scanner.items()[*position];
            if (!(item == held)) item = held;
        }
    };
    for (auto& summary : summaries) {
        std::int64_t picked = 0;
        std::int64_t rejected = 0;
        for (auto& item : summary.items) {
            update(item);
            if (item.isPicked) ++picked;
            if (item.isRejected) ++rejected;
        }
        for (auto& item : summary.rankedItems) update(item);
        update(summary.representativeItem);
        summary.pickedCount = picked;
        summary.rejectedCount = rejected;
    }
}

}  // namespace WorkspaceCurrentMarks

ImportReviewExportMomentInfoByID makeReviewExportMomentInfo(
    const std::vector<ImportBurstSummary>& bursts, ScannerView& scanner,
    const std::function<const std::vector<ImportBurstStack>&(const ImportBurstSummary&)>& stacksFor) {
    ImportReviewExportMomentInfoByID result;
    for (const auto& burst : bursts) {
        if (burst.items.size() < 2) continue;
        for (const auto& stack : stacksFor(burst)) {
            if (stack.items.size() < 2) continue;
            // The moment's own copies may be older than the scanner's records.
            bool hasPickedInside = false;
            for (const auto& member : stack.items) {
                if (member.id == stack.representativeItem.id) continue;
                if (current(member, scanner).isKeeper()) {
                    hasPickedInside = true;
                    break;
                }
            }
            const std::string title = "Moment " + std::to_string(stack.index + 1);
            for (const auto& member : stack.items) {
                result[member.id] = ImportReviewExportMomentInfo{
                    .title = title,
                    .isRepresentative = member.id == stack.representativeItem.id,
                    .hasPickedInside = hasPickedInside,
                };
            }
        }
    }
    return result;
}

const std::vector<ImportBurstSummary>& WorkspaceReviewInputs::currentSourceReviewBurstSummaries() const {
    currentBurstsRefresh_.get(model_, {ScannerField::items, ScannerField::aiAnalyses}, [this] {
        // The grouping reads no marks: regroup only when the structure moved;
        // otherwise rewrite only the records that differ from the scanner's.
        const auto structure = model_.sourceItemSignatures().structure;
        if (!groupedStructure_ || *groupedStructure_ != structure || !model_.isMemoizationEnabled()) {
            current_ = WorkspaceCurrentMarks::bursts(model_.sourceReviewBurstSummaries(), model_.scanner());
            groupedStructure_ = structure;
        } else {
            WorkspaceCurrentMarks::refresh(current_, model_.scanner());
        }
        return true;
    });
    return current_;
}

const std::vector<ImportBurstStack>& WorkspaceReviewInputs::stacksFor(const ImportBurstSummary& burst) const {
    const auto& analyses = model_.scanner().aiAnalyses();
    const std::int64_t structure = ImportItemListSignature::makeBoth(burst.items, analyses).structure;
    auto& slot = stacksByBurst_[burst.id];
    if (slot.stacks.empty() || slot.structure != structure) {
        slot.stacks = ImportBurstStacker::stacks(burst.items, analyses);
        slot.structure = structure;
        ++stackComputeCount_;
    }
    return slot.stacks;
}

const ImportReviewExportMomentInfoByID& WorkspaceReviewInputs::reviewExportMomentInfoByItemID() const {
    return momentInfo_.get(model_, {ScannerField::items, ScannerField::aiAnalyses}, [this] {
        const auto& bursts = currentSourceReviewBurstSummaries();
        // Forget the moments of bursts the source no longer has.
        if (stacksByBurst_.size() > bursts.size()) {
            std::unordered_set<std::string> live;
            for (const auto& burst : bursts) live.insert(burst.id);
            std::erase_if(stacksByBurst_, [&](const auto& entry) { return !live.contains(entry.first); });
        }
        return makeReviewExportMomentInfo(bursts, model_.scanner(),
                                          [this](const ImportBurstSummary& burst) -> const std::vector<ImportBurstStack>& {
                                              return stacksFor(burst);
                                          });
    });
}

const ImportReviewExportSummary& WorkspaceReviewInputs::reviewExportSummary() const {
    return summary_.get(model_,
                        {ScannerField::items, ScannerField::aiAnalyses, ScannerField::photosNotYetMatchedCount,
                         WorkspaceField::burstReviewStates, WorkspaceMemoInput::settings(),
                         WorkspaceMemoInput::modelVersion()},
                        [this] {
                            const auto& settings = model_.store().settings();
                            auto summary = ImportReviewExportSummary::make(
                                currentSourceReviewBurstSummaries(), model_.scanner().aiAnalyses(),
                                model_.state().burstReviewStates, reviewExportMomentInfoByItemID(),
                                settings.importDestinationPath, settings.rootPath, model_.currentModelVersion());
                            summary.photosNotYetMatchedCount = model_.scanner().photosNotYetMatchedCount();
                            return summary;
                        });
}

}  // namespace kelvora
