#pragma once
// A piece of one caller's work started early on a side lane, so that it runs
// while the caller does something else, and taken when the caller needs it.
// Whoever claims it first computes it: take() computes it on the calling
// thread when the lane has not started it yet (a busy or closed lane never
// makes the caller wait for a task that is not running); otherwise it waits
// for the lane's run to finish. A task dropped before it started never runs;
// one dropped while running finishes on its own and its result is discarded.
//
// The work must own what it reads (it may outlive the caller's frame) and
// must not wait for other work of the same lane.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/thread_pool.h"

namespace kelvora {

// The lane of the per-photo side work (one thread per core, at least two):
// never one of the callers' own pools.
ThreadPool& sideWorkLane();

template <class T>
class ClaimedTask {
public:
    ClaimedTask(ThreadPool& lane, std::function<T()> work) : state_(std::make_shared<State>()) {
        state_->work = std::move(work);
        lane.post([state = state_] {
            if (!state->claimed.exchange(true)) state->finish(state->work());
        });
    }
    explicit ClaimedTask(std::function<T()> work) : ClaimedTask(sideWorkLane(), std::move(work)) {}
    ClaimedTask(const ClaimedTask&) = delete;
    ClaimedTask& operator=(const ClaimedTask&) = delete;
    ~ClaimedTask() { state_->claimed.store(true); }

    // The result; call once.
    T take() {
        if (!state_->claimed.exchange(true)) return state_->work();
        std::unique_lock lock(state_->lock);
        state_->finished.wait(lock, [&] { return state_->result.has_value(); });
        return std::move(*state_->result);
    }

private:
    struct State {
        std::function<T()> work;
        std::atomic<bool> claimed{false};
        std::mutex lock;
        std::condition_variable finished;
        std::optional<T> result;
        void finish(T value) {
            {
                std::lock_guard guard(lock);
                result.emplace(std::move(value));
            }
            finished.notify_all();
        }
    };
    std::shared_ptr<State> state_;
};

}  // namespace kelvora
