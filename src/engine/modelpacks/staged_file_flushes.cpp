/*
 * Moves the flushing and closing of finished files onto one worker thread, fed through a bounded
 * queue. add blocks while maximumPending_ files are waiting. run pops one file at a time, flushes
 * and closes it outside the lock, and records only the first failure. finish waits until the queue
 * is empty and nothing is in flight. All state is shared under mutex_, and every change notifies
 * changed_, which both the waiting callers and the worker watch.
 */
#include "engine/modelpacks/staged_file_flushes.h"

#include <unistd.h>

#include <cerrno>

namespace kelvora {

StagedFileFlushes::StagedFileFlushes(Flush flush, std::size_t maximumPending)
    : flush_(flush ? std::move(flush) : Flush([](int fd) { return ::fdatasync(fd); })),
      maximumPending_(maximumPending > 0 ? maximumPending : 1),
      worker_([this](std::stop_token stop) { run(stop); }) {}

StagedFileFlushes::~StagedFileFlushes() {
    (void)finish();
    worker_.request_stop();
    changed_.notify_all();
}

void StagedFileFlushes::add(UniqueFd file, std::string shownPath) {
    std::unique_lock lock(mutex_);
    // Blocks the producer while the queue is full; the worker's notify after each pop wakes it.
    changed_.wait(lock, [&] { return queue_.size() < maximumPending_; });
    queue_.emplace_back(std::move(file), std::move(shownPath));
    changed_.notify_all();
}

std::expected<void, std::pair<std::string, int>> StagedFileFlushes::finish() {
    std::unique_lock lock(mutex_);
    // Both conditions are needed: a file popped from the queue still counts as in flight until its
    // close finishes. failure_ is never cleared, so later calls keep reporting the same first
    // failure.
    changed_.wait(lock, [&] { return queue_.empty() && inFlight_ == 0; });
    if (failure_) return std::unexpected(*failure_);
    return {};
}

void StagedFileFlushes::run(std::stop_token stop) {
    for (;;) {
        std::pair<UniqueFd, std::string> item;
        bool skip = false;
        {
            std::unique_lock lock(mutex_);
            // Returns false only when a stop is requested while the queue is empty, which ends the
            // thread.
            if (!changed_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
            item = std::move(queue_.front());
            queue_.pop_front();
            // Counted under the same lock as the pop, so finish cannot see an empty queue while
            // this file is still unflushed.
            ++inFlight_;
            // Once a failure is recorded, later files are only closed, not flushed.
            skip = failure_.has_value();
            changed_.notify_all();
        }
        int code = 0;
        if (!skip) {
            // A flush that reports failure but leaves errno at 0 is recorded as EIO.
            if (flush_(item.first.get()) != 0) code = errno != 0 ? errno : EIO;
            else if (::close(item.first.release()) != 0) code = errno != 0 ? errno : EIO;
        }
        // Closes a skipped file, or one whose flush failed; after a successful close the handle is
        // already released and this does nothing.
        item.first.reset();
        std::lock_guard lock(mutex_);
        // Only the first failing file and its errno are kept.
        if (code != 0 && !failure_) failure_.emplace(std::move(item.second), code);
        --inFlight_;
        changed_.notify_all();
    }
}

}  // namespace kelvora
