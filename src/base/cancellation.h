#pragma once
// Cancellation of the task the current thread is running.
//
// Work is cancelled through `std::stop_token`. Code that receives the token
// checks it directly; code deep below that never sees the token asks
// `currentTaskIsCancelled()`, which reads the token that the running task
// installed for its thread (thread pools and serial queues install the token
// given with each task; other callers use `TaskCancellationScope`).

#include <stop_token>

namespace kelvora {

// True when the calling thread runs a task whose stop token has been asked to
// stop; false when it is not cancelled or runs outside any task. Any thread; never blocks.
bool currentTaskIsCancelled();

// The token installed for the calling thread, or an empty token (never stops).
std::stop_token currentTaskStopToken();

// Installs `token` as the calling thread's task token for the scope's lifetime
// and restores the previous one afterwards, so scopes nest. Not movable; use on
// one thread only.
class TaskCancellationScope {
public:
    explicit TaskCancellationScope(std::stop_token token);
    ~TaskCancellationScope();
    TaskCancellationScope(const TaskCancellationScope&) = delete;
    TaskCancellationScope& operator=(const TaskCancellationScope&) = delete;

private:
    std::stop_token previous_;
};

}  // namespace kelvora
