#pragma once
// LargeBufferRecycler: keeps released large byte buffers for the next request
// they can hold, so a run of photos writes into pages already faulted in
// instead of the kernel clearing tens of megabytes afresh for each photo.
//
// Rules:
// - Buffers of at least `minimumBytes` are placed on transparent huge pages
//   where the kernel offers them and have a capacity in whole 2 MiB pages;
//   smaller ones are plain allocations, never kept.
// - A request is served by the smallest kept buffer that holds it and is not
//   more than a third larger than it (a small request never pins a large
//   buffer); otherwise by a fresh buffer.
// - At most `maximumKeptBuffers` buffers and `maximumKeptBytes` bytes are
//   kept; a release past either bound frees the longest-kept buffers first.
// - Everything kept is freed once no buffer was asked for or released for
//   `idleRelease`, so the process's memory falls back after a run.
//
// A taken buffer's bytes are unspecified (they may be an earlier owner's):
// only for a writer that overwrites what it reads. Thread-safe; the lock is
// held only for the list operations, never while memory is allocated or freed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kelvora {

class Scheduler;

class LargeBufferRecycler {
public:
    struct Limits {
        std::size_t minimumBytes = std::size_t{2} << 20;
        std::size_t maximumKeptBytes = std::size_t{512} << 20;
        std::size_t maximumKeptBuffers = 32;
        std::chrono::nanoseconds idleRelease = std::chrono::seconds(5);
    };

    // Memory and the bytes it holds (at least those asked for).
    struct Buffer {
        void* memory = nullptr;
        std::size_t capacity = 0;
    };

    // Idle release is timed by `scheduler`, which must outlive the recycler.
    explicit LargeBufferRecycler(Limits limits, Scheduler& scheduler);
    LargeBufferRecycler();  // default limits, the system scheduler
    ~LargeBufferRecycler();  // frees what is kept; buffers still out must not be given back afterwards
    LargeBufferRecycler(const LargeBufferRecycler&) = delete;
    LargeBufferRecycler& operator=(const LargeBufferRecycler&) = delete;

    // The process-wide recycler (never destroyed: buffers may come back at exit).
    static LargeBufferRecycler& shared();

    // A buffer of at least `bytes` (64-byte aligned; 2 MiB aligned when large),
    // kept or fresh; memory null when none can be had or `bytes` is 0.
    Buffer take(std::size_t bytes);
    // A fresh buffer as take() makes one, never a kept one: for a writer that
    // may leave pages untouched (they then cost no memory).
    Buffer takeFresh(std::size_t bytes);
    // Hands a buffer from take() back: kept within the bounds, else freed.
    void give(Buffer buffer);
    // take() as a shared handle that gives the buffer back when its last copy
    // is gone; null when none can be had.
    std::shared_ptr<std::uint8_t> lease(std::size_t bytes);

    // Frees every kept buffer now.
    void releaseAll();
    std::size_t keptBytes() const;
    std::size_t keptCount() const;
    const Limits& limits() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kelvora
