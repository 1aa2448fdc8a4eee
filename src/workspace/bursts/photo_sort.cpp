/*
 * Computes the sort controls' texts and writes the active pair of sort settings. Reads go through
 * the workspace model's active order and direction. Writes pick the opened burst's pair or the
 * overview's by checking isBurstOpen at call time, inside one store update. The constructor relays
 * both the workspace flush and the store's settings change as `changed`.
 */
#include "workspace/bursts/photo_sort.h"

#include "engine/review/import_gallery_sorter_orders.h"
#include "workspace/change_flush.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_model.h"

namespace kelvora {

std::string sortDirectionSymbol(ImportPhotoSortOrder order, bool reversed) {
    const bool ascendingByNature = order == ImportPhotoSortOrder::captureDate || order == ImportPhotoSortOrder::filename;
    // For example, capture date not reversed gives arrow.up, score not reversed gives arrow.down,
    // and score reversed gives arrow.up.
    return ascendingByNature != reversed ? "arrow.up" : "arrow.down";
}

std::string sortPickerHelp(bool burstOpen) {
    return burstOpen ? "Sort photos inside this burst by Kelvora score, star rating, capture time, or filename."
                     : "Sort individual photos by capture time, filename, star rating, or Kelvora score.";
}

std::string sortOrderTitle(ImportPhotoSortOrder order) { return std::string(displayTitle(order)); }

std::string sortMenuCompactHelp(const WorkspaceModel& model) {
    return "Sort photos. Current: " + std::string(displayTitle(model.activePhotoSortOrder())) + ", " +
           model.activeSortDirectionTitle() + ".";
}

bool sortDirectionEnabled(const WorkspaceModel& model) {
    // Every order but score is always switchable; score is switchable only where the model says a
    // score applies.
    return model.activePhotoSortOrder() != ImportPhotoSortOrder::aiScore || model.scoreSortAvailableInCurrentContext();
}

PhotoSort::PhotoSort(const WorkspaceModel& model, SelvaneSettingsStore& store, WorkspaceChangeFlush& flush,
                     QObject* parent)
    : QObject(parent), model_(model), store_(store) {
    // Both connections relay to `changed`, so a control refreshes on a workspace flush as well as
    // on a settings change.
    connect(&flush, &WorkspaceChangeFlush::changed, this, &PhotoSort::changed);
    connect(&store, &SelvaneSettingsStore::settingsChanged, this, &PhotoSort::changed);
}

ImportPhotoSortOrder PhotoSort::order() const { return model_.activePhotoSortOrder(); }
bool PhotoSort::reversed() const { return model_.activeSortReversed(); }
bool PhotoSort::isBurstOpen() const { return model_.isBurstOpen(); }
bool PhotoSort::scoreSortAvailable() const { return model_.scoreSortAvailableInCurrentContext(); }
bool PhotoSort::directionEnabled() const { return sortDirectionEnabled(model_); }
std::string PhotoSort::directionTitle() const { return model_.activeSortDirectionTitle(); }
std::string PhotoSort::reverseHelp() const { return model_.activeSortReverseHelp(); }
std::string PhotoSort::directionSymbol() const { return sortDirectionSymbol(order(), reversed()); }
std::string PhotoSort::pickerHelp() const { return sortPickerHelp(isBurstOpen()); }
std::string PhotoSort::compactHelp() const { return sortMenuCompactHelp(model_); }
std::string PhotoSort::orderTitle(ImportPhotoSortOrder order) { return sortOrderTitle(order); }

void PhotoSort::setOrder(ImportPhotoSortOrder order) {
    // The burst state is read before the update, so the closure writes the pair that was active
    // when the control was used.
    const bool burstOpen = model_.isBurstOpen();
    store_.update([&](SelvaneSettings& settings) {
        (burstOpen ? settings.importBurstPhotoSortOrder : settings.importPhotoSortOrder) = order;
    });
}

void PhotoSort::setReversed(bool reversed) {
    const bool burstOpen = model_.isBurstOpen();
    // As in setOrder, only the direction of the active pair is written; the other pair keeps its
    // value.
    store_.update([&](SelvaneSettings& settings) {
        (burstOpen ? settings.importBurstPhotoSortReversed : settings.importPhotoSortReversed) = reversed;
    });
}

}  // namespace kelvora
