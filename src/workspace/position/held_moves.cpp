#include "workspace/position/held_moves.h"

#include <algorithm>

#include "base/scheduler.h"
#include "workspace/workspace_delayed_task.h"

namespace kelvora {

HeldMoves::HeldMoves(Scheduler& scheduler) : scheduler_(scheduler) {}

HeldMoves::~HeldMoves() {
    if (wait_) wait_->cancel();
}

HeldMoves::Move::Move(HeldMoves& owner) : owner_(owner) {
    // A move made inside another (an opening that moves again) is part of it.
    if (owner_.deferring_) {
        outer_ = false;
        return;
    }
    owner_.lastMoveAt_ = owner_.scheduler_.clock().uptimeNanoseconds();
    owner_.deferring_ = true;
}

HeldMoves::Move::~Move() {
    if (!outer_) return;
    owner_.deferring_ = false;
    if (!owner_.kept_.empty() && !owner_.wait_) owner_.scheduleSettle(pause);
}

void HeldMoves::runWhenSettled(Work kind, std::function<void()> work) {
    if (!work) return;
    const auto same = std::ranges::find(kept_, kind, &std::pair<Work, std::function<void()>>::first);
    if (deferring_) {
        if (same != kept_.end()) {
            same->second = std::move(work);
        } else {
            kept_.emplace_back(kind, std::move(work));
        }
        return;
    }
    // Work of this kind run now makes the kept one stale.
    if (same != kept_.end()) kept_.erase(same);
    work();
}

void HeldMoves::settleNow() {
    if (wait_) wait_->cancel();
    wait_.reset();
    auto kept = std::move(kept_);
    kept_.clear();
    for (auto& [kind, work] : kept) work();
}

void HeldMoves::scheduleSettle(std::chrono::nanoseconds delay) {
    wait_ = scheduleWorkspaceTask(scheduler_, delay, alive_, [this](const ImportViewTaskHandle& handle) {
        if (wait_ != handle) return;
        wait_.reset();
        settleIfPaused();
    });
}

void HeldMoves::settleIfPaused() {
    if (kept_.empty()) return;
    // Each move starts the pause again: the wait ends only after the last one.
    const auto now = scheduler_.clock().uptimeNanoseconds();
    const auto since = lastMoveAt_ ? now - *lastMoveAt_ : static_cast<std::uint64_t>(pause.count());
    if (since < static_cast<std::uint64_t>(pause.count())) {
        scheduleSettle(std::chrono::nanoseconds(static_cast<std::uint64_t>(pause.count()) - since));
        return;
    }
    settleNow();
}

}  // namespace kelvora
