#pragma once
// FakeScannerView: a scanner for the workspace tests, with the real
// scanner's counter and notification rules. Every assignment of `items` or
// `aiAnalyses` raises its revision (equal or not) and notifies only when the
// value differs; every in-place field write raises `itemsRevision` once and
// notifies once with its row, so a mark writes as many fields as the real
// scanner's does: a rating writes rating and rejection (+2), a pick writes
// pick and rejection (+2), a clear writes three fields (+3). The selection
// notifies only on a real change; `index(for:)` refilling its position
// cache is no change. Each culling action counts the decision feedback the
// real scanner would record (one per photo it acts on), unless a
// `pauseDecisionFeedback` guard is held. Header-only; main thread.

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <optional>
#include <vector>
#include <utility>

#include "engine/core/import_ai_analysis.h"
#include "workspace/scanner_view.h"

namespace kelvora::testing {

class FakeScannerView final : public ScannerView {
public:
    // ------------------------------------------------------------ reads
    const Items& items() const override { return items_; }
    // Made on first read after a whole change; one-field writes patch it.
    const ImportItemList& list() const override {
        if (!list_) list_ = ImportItemList::fromItems(items_);
        return *list_;
    }
    std::int64_t itemsRevision() const override { return itemsRevision_; }
    const std::optional<Path>& selectedID() const override { return selectedID_; }
    bool isScanning() const override { return isScanning_; }
    const std::string& status() const override { return status_; }
    const ImportPreviewProgress& previewProgress() const override { return previewProgress_; }
    const ImportScanProgress& scanProgress() const override { return scanProgress_; }
    const ImportAIAnalysesByID& aiAnalyses() const override { return *aiAnalyses_; }
    // The snapshot itself, as the scanner hands it over: no copy per read.
    std::shared_ptr<const ImportAIAnalysesByID> sharedAIAnalyses() const override { return aiAnalyses_; }
    std::int64_t aiAnalysesRevision() const override { return aiAnalysesRevision_; }
    const ImportAIProgress& aiProgress() const override { return aiProgress_; }
    std::int64_t photosNotYetMatchedCount() const override { return photosNotYetMatchedCount_; }

    // Like the real scanner: a verified position cache (filled for a whole
    // list when it is set, as a scan publishes its index), else a search.
    std::optional<std::size_t> index(const std::optional<Path>& id) override {
        if (!id) return std::nullopt;
        if (auto cached = positions_.find(id->native());
            cached != positions_.end() && cached->second < items_.size() &&
            items_[cached->second].id.native() == id->native()) {
            return cached->second;
        }
        for (std::size_t position = 0; position < items_.size(); ++position) {
            if (items_[position].id == *id) {
                positions_[id->native()] = position;
                return position;
            }
        }
        return std::nullopt;
    }

    std::optional<ImportMediaItem> selectedItem(const Items& in) const override {
        if (!selectedID_) return in.empty() ? std::nullopt : std::optional<ImportMediaItem>(in.front());
        for (const auto& item : in) {
            if (item.id == *selectedID_) return item;
        }
        return std::nullopt;
    }

    std::shared_ptr<const std::vector<ImportBurstSummary>> preparedReviewBurstSummaries(
        ImportItemsView forCurrentItems) const override {
        if (!prepared_) return nullptr;
        if (prepared_->analysisRevision != aiAnalysesRevision_) return nullptr;
        if (prepared_->itemCount != forCurrentItems.size()) return nullptr;
        std::optional<Path> first, last;
        if (!forCurrentItems.empty()) {
            first = forCurrentItems.front().id;
            last = forCurrentItems.back().id;
        }
        if (prepared_->firstItemID != first || prepared_->lastItemID != last) return nullptr;
        return prepared_->summaries;
    }
    bool preparesFinalListSummaries() const override { return isScanning() && preparesFinalListSummaries_; }
    // Whether the running scan's list is final and the scan prepares its summaries.
    void setPreparesFinalListSummaries(bool value) { preparesFinalListSummaries_ = value; }
    std::shared_ptr<const ImportBurstPhotoIndex> preparedReviewBurstPhotoIndex(
        ImportItemsView forCurrentItems) const override {
        if (!preparedReviewBurstSummaries(forCurrentItems)) return nullptr;
        return prepared_->photoIndex;
    }
    void keepSparePreparedReviewBurstSummaries() override { spareCopiesAsked_ = true; }
    std::shared_ptr<std::vector<ImportBurstSummary>> takeSparePreparedReviewBurstSummaries(
        const std::vector<ImportBurstSummary>* of) override {
        if (!prepared_ || !of || prepared_->summaries.get() != of) return nullptr;
        return std::exchange(prepared_->spare, nullptr);
    }
    // Whether stored summaries come with a spare copy once the workspace asks
    // for one (as a scan makes it); off, the view has none to give.
    void setMakesSpareCopies(bool value) { makesSpareCopies_ = value; }

    // ------------------------------------------------------------ writes
    void setSelectedID(std::optional<Path> id) override {
        if (id == selectedID_) return;
        selectedID_ = std::move(id);
        notify(ScannerField::selectedID);
    }

    // Records the request and starts a scan, as the real scanner does.
    void scan(const std::string& rootPath) override {
        scanRequests.push_back(rootPath);
        setIsScanning(true);
    }
    std::vector<std::string> scanRequests;

    // A scan of chosen files, recorded like the whole-source one.
    struct SelectedScan {
        std::string sourceRootPath;
        std::vector<Path> fileURLs;
        std::string selectionTitle;
    };
    void scan(const std::string& sourceRootPath, const std::vector<Path>& fileURLs,
              const std::string& selectionTitle) override {
        selectedScanRequests.push_back({sourceRootPath, fileURLs, selectionTitle});
        setIsScanning(true);
    }
    std::vector<SelectedScan> selectedScanRequests;

    // Analysis runs and previews: recorded; a run request makes the progress
    // active over its photos (a test ends it with `finishAIRun`), a
    // cancellation with an active run ends it and shows its text.
    struct AnalyzeRequest {
        std::vector<Path> ids;
        bool force = false;
    };
    struct CancelRequest {
        std::optional<std::string> statusMessage;
        bool recomputeRankings = false;
    };
    void analyzeAI(const std::vector<Path>& ids, bool force) override {
        analyzeRequests.push_back({ids, force});
        if (ids.empty()) return;
        ImportAIProgress progress;
        progress.isActive = true;
        progress.total = static_cast<std::int64_t>(ids.size());
        setAIProgress(progress);
    }
    void cancelAIAnalysis(const std::optional<std::string>& statusMessage, bool recomputeRankings) override {
        cancelRequests.push_back({statusMessage, recomputeRankings});
        if (!aiProgress_.isActive) return;
        if (statusMessage) setStatus(*statusMessage);
        finishAIRun();
    }
    void finishAIRun() {
        auto progress = aiProgress_;
        progress.isActive = false;
        setAIProgress(progress);
    }
    void requestPreview(const Path& id, ImportTaskPriority priority) override {
        previewRequests.emplace_back(id, priority);
        ++previewRequestCounts[{id.native(), priority}];
    }
    // The RAW preview status of each photo (notRequested when absent).
    ImportRawPreviewStatus rawPreviewStatus(const Path& id) override {
        const auto found = rawPreviewStatuses.find(id.native());
        return found == rawPreviewStatuses.end() ? ImportRawPreviewStatus::notRequested : found->second;
    }
    std::map<std::string, ImportRawPreviewStatus> rawPreviewStatuses;
    // Preview requests by photo path and priority.
    std::map<std::pair<std::string, ImportTaskPriority>, int> previewRequestCounts;
    std::vector<AnalyzeRequest> analyzeRequests;
    std::vector<CancelRequest> cancelRequests;
    std::vector<std::pair<Path, ImportTaskPriority>> previewRequests;

    void setItems(Items items) override {
        ++itemsRevision_;
        if (items == items_) return;
        items_ = std::move(items);
        list_.reset();
        positions_.clear();
        for (std::size_t position = 0; position < items_.size(); ++position) {
            positions_.emplace(items_[position].id.native(), position);
        }
        ScannerChange change;
        change.fields.insert(ScannerField::items);
        change.wholeItems = true;
        notifyChange(change);
    }

    // One field write in place: +1 and one notice with the row.
    void modifyItem(std::size_t position, const std::function<void(ImportMediaItem&)>& write) {
        if (position >= items_.size()) return;
        write(items_[position]);
        if (list_) (void)list_->modify(position, write);
        ++itemsRevision_;
        ScannerChange change;
        change.fields.insert(ScannerField::items);
        change.itemRows.push_back(static_cast<int>(position));
        notifyChange(change);
    }

    void setAIAnalyses(ImportAIAnalysesByID analyses) {
        ++aiAnalysesRevision_;
        if (sameAnalyses(analyses, *aiAnalyses_)) return;
        aiAnalyses_ = std::make_shared<ImportAIAnalysesByID>(std::move(analyses));
        ScannerChange change;
        change.fields.insert(ScannerField::aiAnalyses);
        change.wholeAnalyses = true;
        notifyChange(change);
    }

    void setAIAnalysis(const Path& id, std::shared_ptr<const ImportAIAnalysis> analysis) {
        // Copy on write while a reader holds the snapshot, as the scanner does.
        if (aiAnalyses_.use_count() > 1) aiAnalyses_ = std::make_shared<ImportAIAnalysesByID>(*aiAnalyses_);
        if (analysis) {
            (*aiAnalyses_)[id] = std::move(analysis);
        } else {
            aiAnalyses_->erase(id);
        }
        ++aiAnalysesRevision_;
        ScannerChange change;
        change.fields.insert(ScannerField::aiAnalyses);
        if (const auto row = index(id)) change.analysisRows.push_back(static_cast<int>(*row));
        notifyChange(change);
    }

    // The culling actions, writing the fields the real scanner writes.
    void setRating(std::int64_t rating, const std::optional<Path>& id) override {
        const auto position = index(id);
        if (!position) return;
        modifyItem(*position, [&](ImportMediaItem& item) { item.rating = rating; });
        modifyItem(*position, [](ImportMediaItem& item) { item.isRejected = false; });
        noteFeedback();
    }
    void pick(const std::optional<Path>& id) override {
        const auto position = index(id);
        if (!position) return;
        modifyItem(*position, [](ImportMediaItem& item) { item.isPicked = true; });
        modifyItem(*position, [](ImportMediaItem& item) { item.isRejected = false; });
        noteFeedback();
    }
    bool togglePick(const std::optional<Path>& id) override {
        const auto position = index(id);
        if (!position) return false;
        const bool picked = !items_[*position].isPicked;
        modifyItem(*position, [&](ImportMediaItem& item) { item.isPicked = picked; });
        modifyItem(*position, [](ImportMediaItem& item) { item.isRejected = false; });
        noteFeedback();
        return picked;
    }
    // Like the real scanner: each distinct held id flips its pick; then one status line.
    std::int64_t togglePickItems(const std::vector<Path>& ids) override {
        std::int64_t changed = 0;
        std::set<Path> seen;
        for (const auto& id : ids) {
            if (!seen.insert(id).second) continue;
            const auto position = index(id);
            if (!position) continue;
            const bool picked = !items_[*position].isPicked;
            modifyItem(*position, [&](ImportMediaItem& item) {
                item.isPicked = picked;
                item.isRejected = false;
            });
            noteFeedback();
            ++changed;
        }
        ++togglePickItemsCalls;
        setStatus(changed == 0 ? "No selected photos to pick." : "Toggled " + std::to_string(changed) + ".");
        return changed;
    }
    int togglePickItemsCalls = 0;
    // Like the real scanner: held photos not yet Keep become Keep; one status line.
    std::int64_t pickItems(const std::vector<Path>& ids, const std::string& statusLabel,
                           std::optional<ImportAIDecisionOrigin> decisionOrigin) override {
        pickItemsCalls.push_back({ids, statusLabel, decisionOrigin});
        std::int64_t changed = 0;
        for (const auto& id : ids) {
            const auto position = index(id);
            if (!position) continue;
            if (items_[*position].isPicked && !items_[*position].isRejected) continue;
            modifyItem(*position, [](ImportMediaItem& item) {
                item.isPicked = true;
                item.isRejected = false;
            });
            noteFeedback();
            ++changed;
        }
        setStatus(changed == 0 ? statusLabel + " were already keepers."
                               : "Kept " + std::to_string(changed) + " " + statusLabel + ".");
        return changed;
    }
    struct PickItemsCall {
        std::vector<Path> ids;
        std::string statusLabel;
        std::optional<ImportAIDecisionOrigin> decisionOrigin;
    };
    std::vector<PickItemsCall> pickItemsCalls;
    // Like the real scanner: held keepers lose their keep mark; one status line.
    std::int64_t unpickItems(const std::vector<Path>& ids, const std::string& statusLabel,
                             std::optional<ImportAIDecisionOrigin> decisionOrigin) override {
        unpickItemsCalls.push_back({ids, statusLabel, decisionOrigin});
        std::int64_t changed = 0;
        for (const auto& id : ids) {
            const auto position = index(id);
            if (!position || !items_[*position].isPicked) continue;
            modifyItem(*position, [](ImportMediaItem& item) { item.isPicked = false; });
            noteFeedback();
            ++changed;
        }
        setStatus("Cleared " + std::to_string(changed) + " " + statusLabel + ".");
        return changed;
    }
    std::vector<PickItemsCall> unpickItemsCalls;

    void clear(const std::optional<Path>& id) override {
        const auto position = index(id);
        if (!position) return;
        modifyItem(*position, [](ImportMediaItem& item) { item.rating = 0; });
        modifyItem(*position, [](ImportMediaItem& item) { item.isPicked = false; });
        modifyItem(*position, [](ImportMediaItem& item) { item.isRejected = false; });
        noteFeedback();
    }

    // Like the real scanner: differing photos take the snapshot's marks
    // (three field writes), one feedback each; one status line.
    std::int64_t restoreCullingState(const ImportCullingStateSnapshots& snapshots,
                                     const std::string& statusLabel) override {
        std::int64_t changed = 0;
        for (const auto& [id, marks] : snapshots) {
            const auto position = index(id);
            if (!position) continue;
            const CullingMarks target{std::clamp<std::int64_t>(marks.rating, 0, 5), marks.isPicked, marks.isRejected};
            if (items_[*position].marks() == target) continue;
            modifyItem(*position, [&](ImportMediaItem& item) { item.rating = target.rating; });
            modifyItem(*position, [&](ImportMediaItem& item) { item.isPicked = target.isPicked; });
            modifyItem(*position, [&](ImportMediaItem& item) { item.isRejected = target.isRejected; });
            noteFeedback();
            ++changed;
        }
        setStatus(changed == 0 ? "No " + statusLabel + " needed restore."
                               : "Restored " + std::to_string(changed) + " " + statusLabel + ".");
        return changed;
    }

    DecisionFeedbackPause pauseDecisionFeedback() override {
        ++feedbackPauseDepth_;
        return DecisionFeedbackPause([this] { --feedbackPauseDepth_; });
    }
    bool isDecisionFeedbackPaused() const { return feedbackPauseDepth_ > 0; }
    // Feedback the real scanner would have recorded, and the marks made
    // while a pause was held (recorded by none).
    int recordedFeedback = 0;
    int pausedMarks = 0;

    void setIsScanning(bool value) { assign(isScanning_, value, ScannerField::isScanning); }
    void setStatus(std::string value) override { assign(status_, std::move(value), ScannerField::status); }
    void setPreviewProgress(ImportPreviewProgress value) {
        assign(previewProgress_, std::move(value), ScannerField::previewProgress);
    }
    void setScanProgress(ImportScanProgress value) { assign(scanProgress_, std::move(value), ScannerField::scanProgress); }
    void setAIProgress(ImportAIProgress value) { assign(aiProgress_, std::move(value), ScannerField::aiProgress); }
    void setPhotosNotYetMatchedCount(std::int64_t value) {
        assign(photosNotYetMatchedCount_, value, ScannerField::photosNotYetMatchedCount);
    }

    // The scan's prepared summaries, for the current list and analysis
    // revision, indexed as a scan indexes them (unless `indexed` is false).
    void storePreparedReviewBurstSummaries(std::vector<ImportBurstSummary> summaries, const Items& forItems,
                                           bool indexed = true) {
        Prepared prepared;
        prepared.itemCount = forItems.size();
        if (!forItems.empty()) {
            prepared.firstItemID = forItems.front().id;
            prepared.lastItemID = forItems.back().id;
        }
        prepared.analysisRevision = aiAnalysesRevision_;
        if (indexed) prepared.photoIndex = std::make_shared<const ImportBurstPhotoIndex>(summaries);
        if (makesSpareCopies_ && spareCopiesAsked_) prepared.spare = std::make_shared<std::vector<ImportBurstSummary>>(summaries);
        prepared.summaries = std::make_shared<const std::vector<ImportBurstSummary>>(std::move(summaries));
        prepared_ = std::move(prepared);
    }

private:
    struct Prepared {
        std::size_t itemCount = 0;
        std::optional<Path> firstItemID;
        std::optional<Path> lastItemID;
        std::int64_t analysisRevision = 0;
        std::shared_ptr<const std::vector<ImportBurstSummary>> summaries;
        std::shared_ptr<const ImportBurstPhotoIndex> photoIndex;
        std::shared_ptr<std::vector<ImportBurstSummary>> spare;
    };

    static bool sameAnalyses(const ImportAIAnalysesByID& a, const ImportAIAnalysesByID& b) {
        if (a.size() != b.size()) return false;
        for (const auto& [id, analysis] : a) {
            const auto other = b.find(id);
            if (other == b.end()) return false;
            if (analysis == other->second) continue;
            if (!analysis || !other->second || !(*analysis == *other->second)) return false;
        }
        return true;
    }

    template <class T> void assign(T& slot, T value, ScannerField field) {
        if (slot == value) return;
        slot = std::move(value);
        notify(field);
    }

    void noteFeedback() {
        if (feedbackPauseDepth_ > 0) {
            ++pausedMarks;
        } else {
            ++recordedFeedback;
        }
    }

    void notify(ScannerField field) {
        ScannerChange change;
        change.fields.insert(field);
        notifyChange(change);
    }

    Items items_;
    mutable std::optional<ImportItemList> list_;
    std::int64_t itemsRevision_ = 0;
    std::optional<Path> selectedID_;
    bool isScanning_ = false;
    bool preparesFinalListSummaries_ = false;
    std::string status_ = "Ready";
    ImportPreviewProgress previewProgress_;
    ImportScanProgress scanProgress_;
    std::shared_ptr<ImportAIAnalysesByID> aiAnalyses_ = std::make_shared<ImportAIAnalysesByID>();
    std::int64_t aiAnalysesRevision_ = 0;
    ImportAIProgress aiProgress_;
    std::int64_t photosNotYetMatchedCount_ = 0;
    std::unordered_map<std::string, std::size_t> positions_;
    std::optional<Prepared> prepared_;
    bool spareCopiesAsked_ = false;
    bool makesSpareCopies_ = false;
    int feedbackPauseDepth_ = 0;
};

}  // namespace kelvora::testing
