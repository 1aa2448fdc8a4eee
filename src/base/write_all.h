#pragma once
// Writing a whole buffer to a descriptor. Every part of the system that must
// put all of its bytes out (log lines, atomic file replaces, piped child output,
// extracted previews) goes through `writeAll`, so an interrupted or short
// write is never mistaken for a failure.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvora {

// Writes every byte of `data` with repeated write calls, continuing after a
// short write and retrying a call interrupted by a signal (EINTR). Returns
// false at the first other error (errno tells which; a non-blocking
// descriptor that would block fails with EAGAIN) or when a call writes
// nothing. Empty data succeeds without a call. Blocks as the descriptor does;
// any thread.
bool writeAll(int fd, std::string_view data);
bool writeAll(int fd, std::span<const std::uint8_t> data);

// For tests: the write call `writeAll` uses on the calling thread while the
// scope lives, so a test can inject interruptions and short writes into code
// that writes through `writeAll` (for example a log append on a regular file,
// which the kernel never interrupts). Scopes nest and restore.
using WriteCall = ssize_t (*)(int fd, const void* buffer, std::size_t count);
class ScopedWriteCallForTesting {
public:
    explicit ScopedWriteCallForTesting(WriteCall call);
    ~ScopedWriteCallForTesting();
    ScopedWriteCallForTesting(const ScopedWriteCallForTesting&) = delete;
    ScopedWriteCallForTesting& operator=(const ScopedWriteCallForTesting&) = delete;

private:
    WriteCall previous_;
};

}  // namespace kelvora
