#pragma once
// UiProbeListServing: brings the probe's pending scroll request into view
// in the list that shows its photo. After each workspace flush (one turn
// later, so the lists have refreshed) and whenever the driver asks, it
// looks for a shown list by name: the photo rail of an opened burst serves
// both scopes, the Best Shots grid the main grid's. The list scrolls the
// photo to its centre (ProbeScrollList) and the probe slice hears of it
// with the scroll's start. A request is served once.
//
// Main thread only; the controller and the scheduler outlive it.

#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include <QObject>

#include "workspace/probe/probe_records.h"

class QWidget;

namespace kelvora {

class Scheduler;
class WorkspaceController;

class UiProbeListServing final : public QObject {
    Q_OBJECT

public:
    struct ServingList {
        std::string_view objectName;
        bool servesLeftOut = false;
    };
    static constexpr std::array<ServingList, 2> servingLists{
        ServingList{"dovi.import.primary-photo-rail", true},
        ServingList{"dovi.import.best-shots", false},
    };

    // `root` gives the widget the lists are found under; null while there is none.
    UiProbeListServing(WorkspaceController& controller, Scheduler& scheduler, std::function<QWidget*()> root,
                       QObject* parent = nullptr);

    // Serves the pending request now when a shown list holds its photo.
    void serve();

private:
    WorkspaceController& controller_;
    Scheduler& scheduler_;
    std::function<QWidget*()> root_;
    std::optional<ImportUIScrollProbeScrollRequest> served_;
    bool posted_ = false;
};

}  // namespace kelvora
