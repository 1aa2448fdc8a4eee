/*
 * Recycles large heap buffers. take() looks in a mutex-guarded list for a kept buffer that fits
 * and falls back to takeFresh(), which uses aligned_alloc and, for large sizes, a huge-page
 * madvise. give() and the lease() deleter both return memory through State::keep. keep() appends
 * the buffer, evicts the oldest buffers past the bounds and starts one idle-check chain on the
 * scheduler. Each check frees everything once the recycler has been quiet long enough, or
 * reschedules itself for the remaining time. Memory is allocated and freed outside the lock.
 */
#include "engine/imaging/large_buffer_recycler.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "base/scheduler.h"

namespace kelvora {

namespace {
// Both the alignment and the capacity unit of large buffers.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
constexpr std::size_t kSmallAlignment = 64;

// Correct only for power-of-two alignments; for example, roundUp(100, 64) gives 128.
std::size_t roundUp(std::size_t bytes, std::size_t alignment) { return (bytes + alignment - 1) & ~(alignment - 1); }
}  // namespace

struct LargeBufferRecycler::State {
    State(Limits l, Scheduler& s) : limits(l), scheduler(s) {}

    const Limits limits;
    Scheduler& scheduler;
    mutable std::mutex lock;
    std::vector<Buffer> kept;  // longest kept first; guarded by lock
    std::size_t keptBytes = 0;  // guarded by lock
    std::uint64_t lastUseNs = 0;  // guarded by lock
    bool idleCheckPending = false;  // guarded by lock
    ScheduledTask idleCheck;  // guarded by lock

    std::uint64_t now() const { return scheduler.clock().uptimeNanoseconds(); }

    // Keeps `buffer` within the bounds (freeing the longest-kept ones past
    // them), or frees it when it may not be kept.
    void keep(Buffer buffer) {
        if (!buffer.memory) return;
        // A buffer that breaks a bound on its own could never stay kept, so it is freed at once
        // without taking the lock.
        if (buffer.capacity < limits.minimumBytes || buffer.capacity > limits.maximumKeptBytes ||
            limits.maximumKeptBuffers == 0) {
            std::free(buffer.memory);
            return;
        }
        std::vector<Buffer> evicted;
        bool schedule = false;
        {
            std::lock_guard guard(lock);
            kept.push_back(buffer);
            keptBytes += buffer.capacity;
            std::size_t drop = 0;
            std::size_t bytes = keptBytes;
            // Counts how many of the oldest buffers to drop until both bounds hold. For example,
            // with a bound of 32 and 33 kept, drop becomes 1.
            while (kept.size() - drop > limits.maximumKeptBuffers || bytes > limits.maximumKeptBytes)
                bytes -= kept[drop++].capacity;
            if (drop > 0) {
                evicted.assign(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(drop));
                kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(drop));
                keptBytes = bytes;
            }
            // A release counts as use and pushes back the idle deadline.
            lastUseNs = now();
            // Starts at most one chain of checks; the flag is cleared only when checkIdle empties
            // the list.
            if (!idleCheckPending && !kept.empty()) schedule = idleCheckPending = true;
        }
        for (const Buffer& b : evicted) std::free(b.memory);
        // Called outside the guard because scheduleIdleCheck locks the same non-recursive mutex.
        if (schedule) scheduleIdleCheck(limits.idleRelease);
    }

    // Frees everything kept when nothing was asked for or released for the
    // idle time; otherwise looks again when that time will have passed.
    static void checkIdle(const std::weak_ptr<State>& weak) {
        // The task holds only a weak pointer, so it does nothing once the recycler's State is
        // gone.
        const auto state = weak.lock();
        if (!state) return;
        std::vector<Buffer> released;
        std::chrono::nanoseconds again{0};
        {
            std::lock_guard guard(state->lock);
            const std::uint64_t now = state->now();
            const auto idle = static_cast<std::uint64_t>(state->limits.idleRelease.count());
            // If the clock reads no later than the last use, the quiet time counts as 0 rather
            // than wrapping.
            const std::uint64_t quiet = now > state->lastUseNs ? now - state->lastUseNs : 0;
            if (state->kept.empty() || quiet >= idle) {
                released.assign(state->kept.begin(), state->kept.end());
                state->kept.clear();
                state->keptBytes = 0;
                state->idleCheckPending = false;
            } else {
                // For example, with a 5 s idle time and the last use 3 s ago, the next check runs
                // in 2 s.
                again = std::chrono::nanoseconds(idle - quiet);
            }
        }
        for (const Buffer& buffer : released) std::free(buffer.memory);
        if (again.count() > 0) state->scheduleIdleCheck(again);
    }

    void scheduleIdleCheck(std::chrono::nanoseconds delay) {
        // A weak copy of self keeps the scheduled task from extending State's lifetime.
        std::weak_ptr<State> weak = self;
        // The task is stored under the lock so the destructor can read it and cancel it.
        auto task = scheduler.scheduleAfter(delay, [weak] { checkIdle(weak); });
        std::lock_guard guard(lock);
        idleCheck = std::move(task);
    }

    std::weak_ptr<State> self;
};

LargeBufferRecycler::LargeBufferRecycler(Limits limits, Scheduler& scheduler)
    : state_(std::make_shared<State>(limits, scheduler)) {
    state_->self = state_;
    // The extra slot lets keep() push one buffer past the bound before evicting, without
    // reallocating.
    state_->kept.reserve(limits.maximumKeptBuffers + 1);
}

LargeBufferRecycler::LargeBufferRecycler() : LargeBufferRecycler(Limits{}, systemScheduler()) {}

LargeBufferRecycler::~LargeBufferRecycler() {
    ScheduledTask pending;
    {
        std::lock_guard guard(state_->lock);
        // Copied under the lock because scheduleIdleCheck may assign it from the scheduler's
        // thread.
        pending = state_->idleCheck;
    }
    pending.cancel();
    releaseAll();
}

LargeBufferRecycler& LargeBufferRecycler::shared() {
    static auto* recycler = new LargeBufferRecycler();
    return *recycler;
}

const LargeBufferRecycler::Limits& LargeBufferRecycler::limits() const { return state_->limits; }

LargeBufferRecycler::Buffer LargeBufferRecycler::takeFresh(std::size_t bytes) {
    if (bytes == 0) return {};
    if (bytes < state_->limits.minimumBytes) {
        // aligned_alloc needs a size that is a multiple of the alignment, hence the rounding.
        const std::size_t capacity = roundUp(bytes, kSmallAlignment);
        return {std::aligned_alloc(kSmallAlignment, capacity), capacity};
    }
    // Whole 2 MiB pages on transparent huge pages where offered: a 24-megapixel
    // image otherwise takes ~18,000 page faults on first write.
    const std::size_t capacity = roundUp(bytes, kHugePageBytes);
    void* memory = std::aligned_alloc(kHugePageBytes, capacity);
    if (!memory) return {};
    ::madvise(memory, capacity, MADV_HUGEPAGE);
    return {memory, capacity};
}

LargeBufferRecycler::Buffer LargeBufferRecycler::take(std::size_t bytes) {
    // Small requests skip the list, since keep() never holds small buffers.
    if (bytes >= state_->limits.minimumBytes) {
        const std::size_t needed = roundUp(bytes, kHugePageBytes);
        std::lock_guard guard(state_->lock);
        // Asking counts as use even when the request is served fresh.
        state_->lastUseNs = state_->now();
        auto best = state_->kept.end();
        for (auto it = state_->kept.begin(); it != state_->kept.end(); ++it) {
            // Accepts a buffer at most 4/3 of the need. For a 6 MiB need, 6 or 8 MiB fits (8/4*3 =
            // 6), but 10 MiB does not (7.5 > 6).
            if (it->capacity >= needed && it->capacity / 4 * 3 <= needed &&
                (best == state_->kept.end() || it->capacity < best->capacity))
                best = it;
        }
        if (best != state_->kept.end()) {
            const Buffer buffer = *best;
            state_->keptBytes -= buffer.capacity;
            state_->kept.erase(best);
            return buffer;
        }
    }
    // Also reached when no kept buffer fits.
    return takeFresh(bytes);
}

void LargeBufferRecycler::give(Buffer buffer) { state_->keep(buffer); }

std::shared_ptr<std::uint8_t> LargeBufferRecycler::lease(std::size_t bytes) {
    const Buffer buffer = take(bytes);
    if (!buffer.memory) return nullptr;
    std::weak_ptr<State> weak = state_;
    try {
        // The deleter carries the whole Buffer, including its capacity. It frees the memory
        // directly when the recycler is gone.
        return std::shared_ptr<std::uint8_t>(static_cast<std::uint8_t*>(buffer.memory), [weak, buffer](std::uint8_t*) {
            if (auto state = weak.lock()) {
                state->keep(buffer);
            } else {
                std::free(buffer.memory);
            }
        });
    } catch (const std::bad_alloc&) {
        std::free(buffer.memory);
        return nullptr;
    }
}

void LargeBufferRecycler::releaseAll() {
    std::vector<Buffer> released;
    {
        std::lock_guard guard(state_->lock);
        // The list is moved out under the lock so freeing happens unlocked.
        released.assign(state_->kept.begin(), state_->kept.end());
        state_->kept.clear();
        state_->keptBytes = 0;
    }
    for (const Buffer& buffer : released) std::free(buffer.memory);
}

std::size_t LargeBufferRecycler::keptBytes() const {
    std::lock_guard guard(state_->lock);
    return state_->keptBytes;
}

std::size_t LargeBufferRecycler::keptCount() const {
    std::lock_guard guard(state_->lock);
    return state_->kept.size();
}

}  // namespace kelvora
