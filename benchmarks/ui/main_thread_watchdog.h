#pragma once
// A debugging aid for the window's benchmarks: while it lives, a watcher
// thread notices when the main thread has not come back to its event loop
// for longer than a threshold, and takes the main thread's stack (SIGPROF
// to the main thread, backtrace() in the handler) every 100 ms of such a
// gap, a few times per gap. At the end the gaps over the threshold and
// their stacks go to standard error ("exe(+offset)" frames, for addr2line).
//
// Made on the main thread, with a Qt event loop running there; one at a
// time per process. Off unless the benchmark creates it (it does when
// KELVORA_MAIN_WATCHDOG_MS is set).

#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <execinfo.h>
#include <pthread.h>

#include "base/clock.h"

namespace kelvora::ui_bench {

class MainThreadWatchdog {
public:
    explicit MainThreadWatchdog(double thresholdMs) : thresholdNs_(static_cast<std::uint64_t>(thresholdMs * 1e6)) {
        void* prime[4];
        ::backtrace(prime, 4);  // loads the unwinder before any signal needs it
        instance() = this;
        struct sigaction action {};
        action.sa_handler = &MainThreadWatchdog::onSignal;
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGPROF, &action, &previous_);
        mainThread_ = ::pthread_self();
        lastBeatNs_ = systemClock().uptimeNanoseconds();
        QObject::connect(&beat_, &QTimer::timeout, [this] { lastBeatNs_ = systemClock().uptimeNanoseconds(); });
        beat_.start(5);
        watcher_ = std::thread([this] { watch(); });
    }
    MainThreadWatchdog(const MainThreadWatchdog&) = delete;
    MainThreadWatchdog& operator=(const MainThreadWatchdog&) = delete;

    ~MainThreadWatchdog() {
        stop_ = true;
        watcher_.join();
        beat_.stop();
        ::sigaction(SIGPROF, &previous_, nullptr);
        instance() = nullptr;
        report();
    }

private:
    struct Gap {
        std::uint64_t startNs = 0;
        std::uint64_t lengthNs = 0;
        std::vector<std::vector<std::string>> stacks;
    };

    static MainThreadWatchdog*& instance() {
        static MainThreadWatchdog* current = nullptr;
        return current;
    }

    static void onSignal(int) {
        MainThreadWatchdog* self = instance();
        if (!self) return;
        self->depth_ = ::backtrace(self->frames_, maxFrames);
        self->taken_.store(true, std::memory_order_release);
    }

    void watch() {
        std::uint64_t gapStart = 0, lastSample = 0;
        Gap current;
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const std::uint64_t now = systemClock().uptimeNanoseconds();
            const std::uint64_t beat = lastBeatNs_;
            const bool inGap = now > beat && now - beat > thresholdNs_;
            if (inGap) {
                if (gapStart != beat) {  // a new gap
                    finish(current);
                    current = Gap{beat, 0, {}};
                    gapStart = beat;
                    lastSample = 0;
                }
                current.lengthNs = now - beat;
                if (current.stacks.size() < 12 && now - lastSample > 100'000'000) {
                    lastSample = now;
                    taken_ = false;
                    ::pthread_kill(mainThread_, SIGPROF);
                    for (int i = 0; i < 100 && !taken_.load(std::memory_order_acquire); ++i)
                        std::this_thread::sleep_for(std::chrono::microseconds(500));
                    if (taken_) {
                        char** names = ::backtrace_symbols(frames_, depth_);
                        std::vector<std::string> stack;
                        for (int f = 0; names && f < depth_; ++f) stack.emplace_back(names[f]);
                        std::free(names);
                        current.stacks.push_back(std::move(stack));
                    }
                }
            } else if (current.startNs) {
                current.lengthNs = beat > current.startNs ? beat - current.startNs : current.lengthNs;
                finish(current);
                current = Gap{};
                gapStart = 0;
            }
        }
        finish(current);
    }

    void finish(Gap& gap) {
        if (!gap.startNs) return;
        std::lock_guard lock(mutex_);
        gaps_.push_back(std::move(gap));
    }

    void report() {
        std::lock_guard lock(mutex_);
        std::fprintf(stderr, "watchdog: %zu gaps over %.0f ms\n", gaps_.size(), static_cast<double>(thresholdNs_) / 1e6);
        for (const Gap& gap : gaps_) {
            std::fprintf(stderr, "gap at %.3f s: %.0f ms, %zu stacks\n", static_cast<double>(gap.startNs) / 1e9,
                         static_cast<double>(gap.lengthNs) / 1e6, gap.stacks.size());
            for (std::size_t s = 0; s < gap.stacks.size(); ++s) {
                std::fprintf(stderr, " stack %zu\n", s);
                for (const std::string& frame : gap.stacks[s]) std::fprintf(stderr, "  %s\n", frame.c_str());
            }
        }
    }

    static constexpr int maxFrames = 64;
    const std::uint64_t thresholdNs_;
    pthread_t mainThread_{};
    struct sigaction previous_ {};
    QTimer beat_;
    std::atomic<std::uint64_t> lastBeatNs_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> taken_{false};
    void* frames_[maxFrames] = {};
    int depth_ = 0;
    std::thread watcher_;
    std::mutex mutex_;
    std::vector<Gap> gaps_;
};

}  // namespace kelvora::ui_bench
