#include "base/main_thread.h"

#include <deque>
#include <mutex>
#include <thread>

namespace kelvora {

namespace {

struct HookState {
    std::mutex mutex;
    MainThreadPoster poster;
    std::thread::id mainThread;
    std::deque<Task> held;
};

HookState& state() {
    // Never destroyed: workers may post during static destruction.
    static HookState* s = new HookState();
    return *s;
}

void install(MainThreadPoster poster, std::thread::id mainThread) {
    auto& s = state();
    std::deque<Task> held;
    MainThreadPoster target;
    {
        std::lock_guard lock(s.mutex);
        s.poster = std::move(poster);
        s.mainThread = mainThread;
        if (s.poster) {
            held.swap(s.held);
            target = s.poster;
        }
    }
    // The poster queues; it is called outside the lock so it may post again.
    for (auto& task : held) target(std::move(task));
}

class MainThreadExecutor final : public Executor {
public:
    void post(Task task) override { postToMainThread(std::move(task)); }
};

}  // namespace

void installMainThreadHook(MainThreadPoster poster) {
    install(std::move(poster), std::this_thread::get_id());
}

void postToMainThread(Task task) {
    auto& s = state();
    MainThreadPoster target;
    {
        std::lock_guard lock(s.mutex);
        if (!s.poster) {
            s.held.push_back(std::move(task));
            return;
        }
        target = s.poster;
    }
    target(std::move(task));
}

bool isMainThread() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.poster && s.mainThread == std::this_thread::get_id();
}

Executor& mainThreadExecutor() {
    static MainThreadExecutor* executor = new MainThreadExecutor();
    return *executor;
}

ScopedMainThreadHook::ScopedMainThreadHook(MainThreadPoster poster) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        savedPoster_ = s.poster;
        savedMainThread_ = s.mainThread;
    }
    install(std::move(poster), std::this_thread::get_id());
}

ScopedMainThreadHook::ScopedMainThreadHook(ManualExecutor& executor)
    : ScopedMainThreadHook([&executor](Task task) { executor.post(std::move(task)); }) {}

ScopedMainThreadHook::~ScopedMainThreadHook() {
    install(std::move(savedPoster_), savedMainThread_);
}

}  // namespace kelvora
