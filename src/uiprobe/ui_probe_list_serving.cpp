/*
 * Serves the probe's pending scroll request. Each controller change queues one serve for the next
 * event-loop turn. The serve searches the named lists under the root for a visible one that can
 * centre the request's photo. It then reports the scroll to the probe, with the uptime read just
 * before scrolling. The last served request is remembered, so repeated flushes scroll it only
 * once.
 */
#include "uiprobe/ui_probe_list_serving.h"

#include <utility>

#include <QAbstractItemView>
#include <QWidget>

#include "base/scheduler.h"
#include "ui/kit/probe_scroll_list.h"
#include "workspace/probe/ui_scroll_probe.h"
#include "workspace/workspace_controller.h"

namespace kelvora {

UiProbeListServing::UiProbeListServing(WorkspaceController& controller, Scheduler& scheduler,
                                       std::function<QWidget*()> root, QObject* parent)
    : QObject(parent), controller_(controller), scheduler_(scheduler), root_(std::move(root)) {
    // `posted_` folds several changes in one turn into a single queued serve. It is cleared before
    // serving, so a change made during the serve can queue the next one.
    connect(&controller_, &WorkspaceController::changed, this, [this] {
        if (!controller_.probe().state().uiScrollProbe.uiScrollProbePendingRequest || posted_) return;
        posted_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                posted_ = false;
                serve();
            },
            Qt::QueuedConnection);
    });
}

void UiProbeListServing::serve() {
    const auto& pending = controller_.probe().state().uiScrollProbe.uiScrollProbePendingRequest;
    // A request equal to the last one served is skipped, as is a missing root.
    if (!pending || pending == served_) return;
    QWidget* root = root_ ? root_() : nullptr;
    if (!root) return;
    for (const auto& serving : servingLists) {
        // A left-out request goes only to lists that serve the left-out scope.
        if (pending->scope == ImportUIScrollProbeScope::leftOut && !serving.servesLeftOut) continue;
        const auto name = QString::fromLatin1(serving.objectName.data(), static_cast<qsizetype>(serving.objectName.size()));
        for (auto* view : root->findChildren<QAbstractItemView*>(name)) {
            auto* list = dynamic_cast<ProbeScrollList*>(view);
            if (!list || !view->isVisible()) continue;
            // The start is read before scrolling, so the recorded duration includes the scroll
            // itself.
            const std::uint64_t started = scheduler_.clock().uptimeNanoseconds();
            // A list that cannot show the photo is passed over, and the search goes on.
            if (!list->scrollPhotoToCenter(pending->itemID)) continue;
            const auto request = *pending;
            served_ = request;
            controller_.probe().scrollRequestShown(request, request.scope, started);
            return;
        }
    }
}

}  // namespace kelvora
