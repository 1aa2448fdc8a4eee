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
    // True while an install forwards held tasks: posts made meanwhile join
    // the held queue behind them instead of overtaking them.
    bool forwarding = false;
};

HookState& state() {
    // Never destroyed: workers may post during static destruction.
    static HookState* s = new HookState();
    return *s;
}

void install(MainThreadPoster poster, std::thread::id mainThread) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.poster = std::move(poster);
    s.mainThread = mainThread;
    // Another install is already forwarding; it hands the rest to this poster.
    if (s.forwarding) return;
    s.forwarding = true;
    // The poster is called outside the lock so it may post again. Tasks
    // posted while a batch is forwarded are held, and go out in the next
    // batch, so the order of posting is kept.
    while (s.poster && !s.held.empty()) {
        std::deque<Task> batch;
        batch.swap(s.held);
        MainThreadPoster target = s.poster;
        lock.unlock();
        for (auto& task : batch) target(std::move(task));
        lock.lock();
    }
    s.forwarding = false;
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
        if (!s.poster || s.forwarding) {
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
