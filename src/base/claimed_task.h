#pragma once
// A piece of one caller's work started early on a side lane, so that it runs
// while the caller does something else, and taken when the caller needs it.
// Whoever claims it first computes it: take() computes it on the calling
// thread when the lane has not started it yet (a busy or closed lane never
// makes the caller wait for a task that is not running); otherwise it waits
// for the lane's run to finish. A task dropped before it started never runs;
// one dropped while running finishes on its own and its result is discarded,
// or, made with WhenDropped::wait, is waited for. What the work throws is
// rethrown by take(), wherever it ran.
//
// The work must own what it reads (it may outlive the caller's frame) unless
// it is waited for when dropped, and must not wait for other work of the same
// lane.

#include <atomic>
#include <condition_variable>
#include <exception>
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
    // What dropping a task the lane is running does.
    enum class WhenDropped {
        finishAlone,  // it finishes there on its own (its work owns what it reads)
        wait,         // the drop waits for it (its work reads the caller's data)
    };

    ClaimedTask(ThreadPool& lane, std::function<T()> work, WhenDropped dropped = WhenDropped::finishAlone)
        : state_(std::make_shared<State>()), dropped_(dropped) {
        state_->work = std::move(work);
        lane.post([state = state_] {
            if (!state->claimed.exchange(true)) state->run();
        });
    }
    explicit ClaimedTask(std::function<T()> work) : ClaimedTask(sideWorkLane(), std::move(work)) {}
    ClaimedTask(const ClaimedTask&) = delete;
    ClaimedTask& operator=(const ClaimedTask&) = delete;
    ~ClaimedTask() {
        // Claimed before: by the lane (running or done) or by take() (done).
        if (state_->claimed.exchange(true) && dropped_ == WhenDropped::wait) state_->wait();
    }

    // The result, or what the work threw; call once.
    T take() {
        if (!state_->claimed.exchange(true)) state_->run();
        state_->wait();
        if (state_->error) std::rethrow_exception(state_->error);
        return std::move(*state_->result);
    }

private:
    struct State {
        std::function<T()> work;
        std::atomic<bool> claimed{false};
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        std::optional<T> result;
        std::exception_ptr error;

        void run() {
            std::optional<T> value;
            std::exception_ptr thrown;
            try {
                value.emplace(work());
            } catch (...) {
                thrown = std::current_exception();
            }
            {
                std::lock_guard guard(lock);
                result = std::move(value);
                error = thrown;
                done = true;
            }
            finished.notify_all();
        }
        void wait() {
            std::unique_lock guard(lock);
            finished.wait(guard, [&] { return done; });
        }
    };
    std::shared_ptr<State> state_;
    const WhenDropped dropped_;
};

}  // namespace kelvora
