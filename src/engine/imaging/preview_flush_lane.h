#pragma once
// PreviewFlushLane: puts preview files written by one-file preparations (the
// full-preview cache's single-file route, the RAW thumbnail cache) on stable
// storage on one process-wide thread. Each file's write-back starts when it is
// handed over, so the disk works on every waiting file while the lane flushes
// the oldest; flushes of several callers (prefetch threads, thumbnail lanes)
// follow one another, and one journal commit usually covers the files whose
// data has already reached the disk. A caller names its preview only after its
// own flush succeeded, so no crash leaves a named preview whose bytes never
// reached the disk.

#include <functional>

namespace kelvora::PreviewFlushLane {

// Starts the write-back of the file behind `fd` (a regular file the caller
// keeps open), queues it and waits for its own flush (fdatasync): true when it
// is on stable storage. Any thread; blocks only the caller.
bool flush(int fd);

// Replaces fdatasync (given the file's descriptor; false: not flushed); null
// restores it. For tests.
void setFlushForTesting(std::function<bool(int)> flush);

}  // namespace kelvora::PreviewFlushLane
