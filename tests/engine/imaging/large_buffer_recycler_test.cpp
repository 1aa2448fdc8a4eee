#include "engine/imaging/large_buffer_recycler.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/scheduler.h"

namespace kelvora {
namespace large_buffer_recycler_test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t MiB = std::size_t{1} << 20;

LargeBufferRecycler::Limits limits(std::size_t keptBytes, std::size_t keptBuffers = 32) {
    return {.minimumBytes = 2 * MiB, .maximumKeptBytes = keptBytes, .maximumKeptBuffers = keptBuffers,
            .idleRelease = 5s};
}

// Which buffer a request gets after buffers of the given sizes were released:
// the smallest kept one that holds it and is at most a third larger, else a
// fresh one.
TEST(LargeBufferRecycler, ARequestGetsTheSmallestKeptBufferThatFitsIt) {
    struct Case {
        const char* name;
        std::vector<std::size_t> released;  // sizes asked for, then given back in this order
        std::size_t request;
        int served;  // index into `released`, or -1 for a fresh buffer
    } cases[] = {
        {"the same size", {16 * MiB}, 16 * MiB, 0},
        {"a little smaller, in the same pages", {16 * MiB}, 15 * MiB + 1, 0},
        {"three quarters of it", {16 * MiB}, 12 * MiB, 0},
        {"under three quarters", {16 * MiB}, 10 * MiB, -1},
        {"larger than any kept", {16 * MiB, 8 * MiB}, 17 * MiB, -1},
        {"the smaller of two that fit", {20 * MiB, 16 * MiB, 24 * MiB}, 15 * MiB, 1},
        {"below the threshold", {2 * MiB}, 1 * MiB, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualScheduler scheduler;
        LargeBufferRecycler recycler(limits(512 * MiB), scheduler);
        std::vector<void*> addresses;
        std::vector<LargeBufferRecycler::Buffer> out;
        for (std::size_t bytes : c.released) {
            out.push_back(recycler.take(bytes));
            ASSERT_NE(out.back().memory, nullptr);
            EXPECT_GE(out.back().capacity, bytes);
            addresses.push_back(out.back().memory);
        }
        for (const auto& buffer : out) recycler.give(buffer);
        const auto got = recycler.take(c.request);
        ASSERT_NE(got.memory, nullptr);
        EXPECT_GE(got.capacity, c.request);
        if (c.served < 0) {
            for (void* address : addresses) EXPECT_NE(got.memory, address);
        } else {
            EXPECT_EQ(got.memory, addresses[static_cast<std::size_t>(c.served)]);
        }
        // Every byte of what it got is writable.
        std::memset(got.memory, 0x5a, got.capacity);
        recycler.give(got);
    }
}

// Past the byte cap or the buffer count the longest-kept buffers are freed;
// a buffer under the threshold or over the cap is never kept.
TEST(LargeBufferRecycler, KeepsWithinItsBoundsDroppingTheLongestKeptFirst) {
    struct Case {
        const char* name;
        LargeBufferRecycler::Limits limits;
        int released;                  // buffers of 4 MiB given back in order
        std::size_t keptBuffers;       // the last ones released
    } cases[] = {
        {"byte cap", limits(12 * MiB), 5, 3},
        {"buffer count", limits(512 * MiB, 2), 5, 2},
        {"room for all", limits(512 * MiB), 5, 5},
        {"nothing kept", limits(512 * MiB, 0), 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualScheduler scheduler;
        LargeBufferRecycler recycler(c.limits, scheduler);
        std::vector<LargeBufferRecycler::Buffer> out;
        for (int i = 0; i < c.released; ++i) out.push_back(recycler.take(4 * MiB));
        for (const auto& buffer : out) recycler.give(buffer);
        EXPECT_EQ(recycler.keptCount(), c.keptBuffers);
        EXPECT_EQ(recycler.keptBytes(), c.keptBuffers * 4 * MiB);
        std::set<void*> kept;
        for (std::size_t i = out.size() - c.keptBuffers; i < out.size(); ++i) kept.insert(out[i].memory);
        std::vector<LargeBufferRecycler::Buffer> again;
        for (std::size_t i = 0; i < c.keptBuffers; ++i) {
            again.push_back(recycler.take(4 * MiB));
            EXPECT_TRUE(kept.count(again.back().memory)) << "buffer " << i << " was not among the last released";
        }
        EXPECT_EQ(recycler.keptBytes(), 0u);
        for (const auto& buffer : again) recycler.give(buffer);
    }

    ManualScheduler scheduler;
    LargeBufferRecycler recycler(limits(12 * MiB), scheduler);
    recycler.give(recycler.take(1 * MiB));   // under the threshold
    recycler.give(recycler.take(14 * MiB));  // over the byte cap on its own
    EXPECT_EQ(recycler.keptCount(), 0u);
    EXPECT_EQ(recycler.keptBytes(), 0u);
}

// Everything kept is freed after the idle time without a request or a
// release; each request or release starts that time again.
TEST(LargeBufferRecycler, FreesWhatItKeepsWhenIdle) {
    ManualScheduler scheduler;
    LargeBufferRecycler recycler(limits(512 * MiB), scheduler);
    auto a = recycler.take(4 * MiB), b = recycler.take(4 * MiB);
    recycler.give(a);
    scheduler.advance(4s);
    EXPECT_EQ(recycler.keptCount(), 1u);
    recycler.give(b);  // activity: the idle time starts again
    scheduler.advance(4s);
    EXPECT_EQ(recycler.keptCount(), 2u);
    auto c = recycler.take(4 * MiB);  // a request counts too
    scheduler.advance(4s);
    EXPECT_EQ(recycler.keptCount(), 1u);
    scheduler.advance(1s);
    EXPECT_EQ(recycler.keptCount(), 0u);
    EXPECT_EQ(recycler.keptBytes(), 0u);

    // Released again later: kept, and freed again once idle.
    recycler.give(c);
    EXPECT_EQ(recycler.keptCount(), 1u);
    scheduler.advance(5s);
    EXPECT_EQ(recycler.keptCount(), 0u);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// A lease gives its buffer back only when its last copy is gone.
TEST(LargeBufferRecycler, ALeaseReturnsItsBufferWithItsLastCopy) {
    ManualScheduler scheduler;
    LargeBufferRecycler recycler(limits(512 * MiB), scheduler);
    auto lease = recycler.lease(6 * MiB);
    ASSERT_TRUE(lease);
    auto copy = lease;
    lease.reset();
    EXPECT_EQ(recycler.keptCount(), 0u);
    void* address = copy.get();
    copy.reset();
    EXPECT_EQ(recycler.keptCount(), 1u);
    EXPECT_EQ(recycler.lease(5 * MiB).get(), address);
}

// Threads taking, writing and giving back at once: no buffer is ever handed
// to two holders, and the bounds hold throughout.
TEST(LargeBufferRecycler, ConcurrentUseNeverHandsOutABufferTwice) {
    ManualScheduler scheduler;
    LargeBufferRecycler recycler(limits(24 * MiB, 4), scheduler);
    std::mutex lock;
    std::set<void*> held;
    bool twice = false, overBounds = false, overwritten = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::size_t bytes = (2 + static_cast<std::size_t>((t + i) % 5)) * MiB;
                auto buffer = recycler.take(bytes);
                if (!buffer.memory) continue;
                {
                    std::lock_guard guard(lock);
                    if (!held.insert(buffer.memory).second) twice = true;
                }
                auto* bytesOut = static_cast<std::uint8_t*>(buffer.memory);
                const auto mark = static_cast<std::uint8_t>(t * 31 + i);
                bytesOut[0] = mark;
                bytesOut[bytes - 1] = mark;
                std::this_thread::yield();
                if (bytesOut[0] != mark || bytesOut[bytes - 1] != mark) overwritten = true;
                {
                    std::lock_guard guard(lock);
                    held.erase(buffer.memory);
                }
                recycler.give(buffer);
                if (recycler.keptBytes() > 24 * MiB || recycler.keptCount() > 4) overBounds = true;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(twice);
    EXPECT_FALSE(overwritten);
    EXPECT_FALSE(overBounds);
    recycler.releaseAll();
    EXPECT_EQ(recycler.keptBytes(), 0u);
}

}  // namespace
}  // namespace large_buffer_recycler_test
}  // namespace kelvora
