#pragma once
// PreviewFlushLane: puts preview files written by the preview caches (the
// full-preview cache's single-file and batch routes, the RAW thumbnail cache)
// on stable storage on a few process-wide threads. Each file's write-back
// starts when it is handed over, so the disk works on every waiting file
// while the lane flushes; several flushes run at once, so one journal commit
// usually covers several files instead of each file waiting for a commit of
// its own. A caller names its preview only after its own flush succeeded, so
// no crash leaves a named preview whose bytes never reached the disk.

#include <functional>
#include <memory>

#include "base/unique_fd.h"

namespace kelvora::PreviewFlushLane {

// Flushes at most this many files at once.
inline constexpr int flushThreads = 4;

struct Request;

// A flush handed over without waiting for it (see submit).
class Pending {
public:
    Pending() = default;
    // Waits for the flush: true when the file is on stable storage. False
    // for an empty Pending. Any thread; call once.
    bool wait();

private:
    friend Pending submit(UniqueFd fd);
    std::shared_ptr<Request> request_;
};

// Takes the descriptor of a written regular file, starts its write-back and
// queues its flush (fdatasync); the descriptor is closed once the flush ended.
// Returns at once, or after a brief wait while the disk's queue is full
// (which paces a caller copying file after file). A caller preparing several
// previews copies the next one while the earlier ones are flushed, and names
// each after its own wait() returned true.
Pending submit(UniqueFd fd);

// Starts the write-back of the file behind `fd` (a regular file the caller
// keeps open), queues it and waits for its own flush: true when it is on
// stable storage. Any thread; blocks only the caller.
bool flush(int fd);

// Replaces fdatasync (given the file's descriptor; false: not flushed); null
// restores it. For tests.
void setFlushForTesting(std::function<bool(int)> flush);

}  // namespace kelvora::PreviewFlushLane
