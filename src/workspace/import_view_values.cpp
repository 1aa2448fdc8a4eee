/*
 * Converts stored integers to quickstart steps, picks when a photo selection's visual state is
 * published from where the selection came from, and holds the shared stop source and scheduled
 * start behind every copy of a task handle.
 */
#include "workspace/import_view_values.h"

#include <utility>

#include "base/scheduler.h"

namespace kelvora {

std::optional<ImportQuickstartStep> importQuickstartStep(int rawValue) {
    // Accepts 0 through the raw value of complete (7) and nothing else, so -1 or 8 from stored
    // data gives none instead of an enumerator with no case.
    if (rawValue < 0 || rawValue > static_cast<int>(ImportQuickstartStep::complete)) return std::nullopt;
    return static_cast<ImportQuickstartStep>(rawValue);
}

ImportSelectionVisualDelivery visualDelivery(ImportPhotoSelectionOrigin origin) {
    switch (origin) {
    case ImportPhotoSelectionOrigin::linearNavigation:
    case ImportPhotoSelectionOrigin::bestShots:
        // Only these two origins defer publishing to the next main-thread turn; grid and
        // navigation fall out of the switch to the immediate return below.
        return ImportSelectionVisualDelivery::nextMainTurn;
    case ImportPhotoSelectionOrigin::grid:
    case ImportPhotoSelectionOrigin::navigation:
        break;
    }
    return ImportSelectionVisualDelivery::immediate;
}

struct ImportViewTaskHandle::State {
    std::stop_source stop;
    ScheduledTask scheduled;
};

ImportViewTaskHandle::ImportViewTaskHandle() : state_(std::make_shared<State>()) {}

ImportViewTaskHandle::ImportViewTaskHandle(ScheduledTask scheduled) : state_(std::make_shared<State>()) {
    state_->scheduled = std::move(scheduled);
}

void ImportViewTaskHandle::cancel() const {
    // The stop is requested before the scheduled start is cancelled, so a run that has already
    // begun sees its token stopped even if the scheduler entry has fired.
    state_->stop.request_stop();
    auto scheduled = state_->scheduled;
    scheduled.cancel();
}

bool ImportViewTaskHandle::isCancelled() const { return state_->stop.stop_requested(); }

std::stop_token ImportViewTaskHandle::stopToken() const { return state_->stop.get_token(); }

}  // namespace kelvora
