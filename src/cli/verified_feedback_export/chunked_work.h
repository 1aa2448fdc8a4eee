#pragma once
// Splits the export's per-row work (payload checks and decoding, line
// encoding) into a few contiguous chunks run side by side, so a large
// feedback log is not processed on one core. The call returns when every
// chunk is done; chunk 0 runs on the calling thread. Work functions must be
// safe to run concurrently on different chunks and must not throw.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kelvora::ImportAIVerifiedFeedbackV2Exporter {

// Fewer rows than this are handled on the calling thread alone.
inline constexpr std::size_t kRowsPerParallelChunk = 4096;
inline constexpr std::size_t kMaximumParallelChunks = 4;

inline std::size_t parallelChunkCount(std::size_t count) {
    const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(count / kRowsPerParallelChunk, 1, std::min(cores, kMaximumParallelChunks));
}

// Calls work(chunk, begin, end) for `chunks` contiguous ranges covering [0, count).
template <class Work> void runChunks(std::size_t count, std::size_t chunks, Work&& work) {
    auto range = [&](std::size_t chunk) {
        return std::pair<std::size_t, std::size_t>{count * chunk / chunks, count * (chunk + 1) / chunks};
    };
    std::vector<std::jthread> threads;
    threads.reserve(chunks > 0 ? chunks - 1 : 0);
    for (std::size_t chunk = 1; chunk < chunks; ++chunk) {
        const auto [begin, end] = range(chunk);
        threads.emplace_back([&work, chunk, begin, end] { work(chunk, begin, end); });
    }
    if (chunks > 0) {
        const auto [begin, end] = range(0);
        work(std::size_t{0}, begin, end);
    }
}

// One step run beside the calling thread (a whole-file hash while rows are
// verified); `get()` waits for its result. The destructor waits too, so a
// step never outlives what it reads. `work` must not throw.
template <class T> class Lane {
public:
    template <class Work>
    explicit Lane(Work&& work) : thread_([this, work = std::forward<Work>(work)]() mutable { result_.emplace(work()); }) {}
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    T& get() {
        if (thread_.joinable()) thread_.join();
        return *result_;
    }

private:
    std::optional<T> result_;
    std::jthread thread_;  // last: starts once result_ exists
};

}  // namespace kelvora::ImportAIVerifiedFeedbackV2Exporter
