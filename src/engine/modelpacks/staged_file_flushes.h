#pragma once
// Flushes the files of a staged model generation on a worker thread while the
// next ones are copied and hashed, instead of one flush after each copy.
// `finish()` returns once every handed-over file is on stable storage (or the
// first failure), so whatever names the files — the generation manifest, then
// the pointer — is written only after they are durable. At most
// `maximumPending` files wait open at a time; `add` waits for room, so a large
// artifact tree never holds more descriptors than that.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/unique_fd.h"

namespace kelvora {

class StagedFileFlushes {
public:
    // Flushes one open file to stable storage; 0 or -1 with errno, as fdatasync.
    using Flush = std::function<int(int fd)>;
    static constexpr std::size_t defaultMaximumPending = 32;

    explicit StagedFileFlushes(Flush flush = {}, std::size_t maximumPending = defaultMaximumPending);
    // Waits for the flushes already handed over; their result is dropped.
    ~StagedFileFlushes();
    StagedFileFlushes(const StagedFileFlushes&) = delete;
    StagedFileFlushes& operator=(const StagedFileFlushes&) = delete;

    // Hands over a fully written file; `shownPath` names it in a failure.
    // After a failure the file is closed without a flush.
    void add(UniqueFd file, std::string shownPath);
    // Waits until every handed-over file is flushed and closed. The failure:
    // the first file that could not be flushed or closed, with its errno.
    std::expected<void, std::pair<std::string, int>> finish();

private:
    void run(std::stop_token stop);

    Flush flush_;
    std::size_t maximumPending_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::pair<UniqueFd, std::string>> queue_;
    std::size_t inFlight_ = 0;
    std::optional<std::pair<std::string, int>> failure_;
    std::jthread worker_;  // last: starts once the rest exists
};

}  // namespace kelvora
