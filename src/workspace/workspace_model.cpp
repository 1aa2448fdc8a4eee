#include "workspace/workspace_model.h"

#include <cassert>
#include <utility>

#include "workspace/selvane_settings_store.h"

namespace kelvora {

WorkspaceModel::WorkspaceModel(const WorkspaceState& state, const WorkspaceRevisions& revisions, ScannerView& scanner,
                               SelvaneSettingsStore& store, ImportViewCaches& caches, ModelVersionProvider modelVersion)
    : state_(state),
      revisions_(revisions),
      scanner_(scanner),
      store_(store),
      caches_(caches),
      modelVersion_(std::move(modelVersion)) {}

void WorkspaceModel::setExecutor(Executor* executor) {
    executor_ = executor;
    if (!executor) {
        tracker_.setRelease(nullptr);
        return;
    }
    // The last hold of a replaced list's photos: freeing thousands of them
    // is never this thread's work.
    tracker_.setRelease([executor](std::shared_ptr<const void> held) {
        executor->post([held = std::move(held)]() mutable { held.reset(); });
    });
}

WorkspaceMemoKey WorkspaceModel::memoKey(std::initializer_list<WorkspaceMemoInput> inputs) const {
    WorkspaceMemoKey key;
    for (const auto& input : inputs) {
        std::uint64_t value = 0;
        switch (input.kind) {
        case WorkspaceMemoInput::Kind::field: value = revisions_.fields[input.index]; break;
        case WorkspaceMemoInput::Kind::scanner: value = scanner_.revision(static_cast<ScannerField>(input.index)); break;
        case WorkspaceMemoInput::Kind::settings: value = revisions_.settings; break;
        case WorkspaceMemoInput::Kind::userDefaults: value = revisions_.userDefaults; break;
        case WorkspaceMemoInput::Kind::bestShotsFocus: value = caches_.bestShotsFocusState.revision(); break;
        case WorkspaceMemoInput::Kind::modelVersion:
            key.modelVersion = currentModelVersion();
            continue;
        }
        assert(key.count < WorkspaceMemoKey::maximumInputs);
        if (key.count < WorkspaceMemoKey::maximumInputs) key.revisions[key.count++] = value;
    }
    return key;
}

void WorkspaceModel::noteScannerChange(const ScannerChange& change) {
    tracker_.noteChange(change);
    journal_.noteChange(change);
    if (change.fields.contains(ScannerField::items) && (change.wholeItems || change.itemRows.empty()))
        analysisOfRow_.clear();
    if (!change.fields.contains(ScannerField::aiAnalyses)) return;
    const auto& items = scanner_.list();
    const auto& analyses = scanner_.aiAnalyses();
    const auto analysisAt = [&](std::size_t row) {
        const auto found = analyses.find(items[row].id);
        return found == analyses.end() ? std::shared_ptr<const ImportAIAnalysis>() : found->second;
    };
    const auto takeAll = [&] {
        analysisOfRow_.resize(items.size());
        for (std::size_t row = 0; row < items.size(); ++row) analysisOfRow_[row] = analysisAt(row);
    };
    if (!change.wholeAnalyses) {
        analysisJournal_.noteChange(change);
        // Taken at the first commit over these photos, so the run's later
        // whole replacements can be told apart row by row.
        if (analysisOfRow_.size() != items.size()) return takeAll();
        for (const int row : change.analysisRows)
            if (row >= 0 && static_cast<std::size_t>(row) < items.size())
                analysisOfRow_[static_cast<std::size_t>(row)] = analysisAt(static_cast<std::size_t>(row));
        return;
    }
    // A whole replacement keeps the objects of the analyses it leaves
    // alone: the rows whose object changed are what it wrote.
    if (analysisOfRow_.size() == items.size() && !items.empty()) {
        ScannerChange rows;
        rows.fields.insert(ScannerField::aiAnalyses);
        for (std::size_t row = 0; row < items.size(); ++row) {
            auto now = analysisAt(row);
            if (now == analysisOfRow_[row]) continue;
            analysisOfRow_[row] = std::move(now);
            rows.analysisRows.push_back(static_cast<int>(row));
        }
        if (!rows.analysisRows.empty()) analysisJournal_.noteChange(rows);
        return;
    }
    analysisJournal_.noteChange(change);
    takeAll();
}

std::string WorkspaceModel::currentModelVersion() const { return modelVersion_ ? modelVersion_() : std::string(); }

const ImportItemListSignatures& WorkspaceModel::sourceItemSignatures() const {
    return sourceSignatures_.get(*this, {ScannerField::items, ScannerField::aiAnalyses}, [this] {
        if (!memoizationEnabled_) tracker_.invalidate();
        return tracker_.signatures(scanner_.list(), scanner_.aiAnalyses());
    });
}

ImportPhotoSortOrder WorkspaceModel::activePhotoSortOrder() const {
    const auto& settings = store_.settings();
    return isBurstOpen() ? settings.importBurstPhotoSortOrder : settings.importPhotoSortOrder;
}

bool WorkspaceModel::activeSortReversed() const {
    const auto& settings = store_.settings();
    return isBurstOpen() ? settings.importBurstPhotoSortReversed : settings.importPhotoSortReversed;
}

std::string_view WorkspaceModel::sortDirectionTitle(ImportPhotoSortOrder order, bool reversed) {
    switch (order) {
    case ImportPhotoSortOrder::captureDate: return reversed ? "Newest" : "Oldest";
    case ImportPhotoSortOrder::filename: return reversed ? "Z-A" : "A-Z";
    case ImportPhotoSortOrder::rating: return reversed ? "Low stars" : "High stars";
    case ImportPhotoSortOrder::aiScore: return reversed ? "Low QV" : "High QV";
    }
    return {};
}

std::string_view WorkspaceModel::sortDescription(ImportPhotoSortOrder order, bool reversed) {
    switch (order) {
    case ImportPhotoSortOrder::captureDate: return reversed ? "newest photos first" : "oldest photos first";
    case ImportPhotoSortOrder::filename: return reversed ? "filename Z to A" : "filename A to Z";
    case ImportPhotoSortOrder::rating: return reversed ? "lowest star rating first" : "highest star rating first";
    case ImportPhotoSortOrder::aiScore:
        return reversed ? "lowest Kelvora score first" : "highest Kelvora score first";
    }
    return {};
}

std::string WorkspaceModel::activeSortDirectionTitle() const {
    return std::string(sortDirectionTitle(activePhotoSortOrder(), activeSortReversed()));
}

std::string WorkspaceModel::activeSortReverseHelp() const {
    const auto order = activePhotoSortOrder();
    const bool reversed = activeSortReversed();
    std::string text = "Current order: ";
    text += sortDescription(order, reversed);
    text += ". Click to switch to ";
    text += sortDescription(order, !reversed);
    text += ".";
    return text;
}

bool WorkspaceModel::isBestShotsSurface() const {
    return state_.galleryMode == ImportGalleryMode::bursts &&
           state_.reviewSurfaceMode == ImportReviewSurfaceMode::bestShots &&
           (!state_.openedBurstID || state_.isDeferringBestShotsOpenedBurstTeardown);
}

bool WorkspaceModel::isBestShotsWorkspaceActive() const {
    if (isBestShotsSurface()) return true;
    return state_.galleryMode == ImportGalleryMode::bursts && state_.openedBurstID.has_value() &&
           state_.returnSurfaceModeAfterOpenedBurst == ImportReviewSurfaceMode::bestShots;
}

}  // namespace kelvora
