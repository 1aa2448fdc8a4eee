#pragma once
// A delayed main-thread task of the workspace: the wait runs on a Scheduler;
// when it ends the action hops to the main thread and runs only while the
// task's handle is not cancelled and its owner is still alive. Cancelling
// the handle also drops the scheduler entry, so an action whose wait already
// ended but that has not reached the main thread yet still does nothing.
//
// Main thread only (the scheduler's part only posts).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/main_thread.h"
#include "base/scheduler.h"
#include "workspace/import_view_values.h"

namespace kelvora {

// `Owner` is any type; `alive` dies with it. `action` gets the handle, so it
// can compare it with the one its owner keeps.
template <class Owner, class Action>
ImportViewTaskHandle scheduleWorkspaceTask(Scheduler& scheduler, std::chrono::nanoseconds delay,
                                           const std::shared_ptr<Owner>& alive, Action action) {
    auto slot = std::make_shared<std::optional<ImportViewTaskHandle>>();
    auto scheduled = scheduler.scheduleAfter(
        delay, [slot, weak = std::weak_ptr<Owner>(alive), action = std::move(action)]() mutable {
            postToMainThread([slot, weak, action = std::move(action)]() mutable {
                // Taking the handle out of the slot also breaks the slot's
                // cycle through the scheduler entry.
                std::optional<ImportViewTaskHandle> handle;
                handle.swap(*slot);
                if (!weak.lock() || !handle || handle->isCancelled()) return;
                action(*handle);
            });
        });
    ImportViewTaskHandle handle(std::move(scheduled));
    *slot = handle;
    return handle;
}

}  // namespace kelvora
