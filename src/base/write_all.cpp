/*
 * Loops write calls until a whole buffer is out, through a per-thread call that test scopes swap
 * in and restore.
 */
#include "base/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace kelvora {

namespace {
thread_local WriteCall currentWriteCall = nullptr;  // null: the system call
}

bool writeAll(int fd, std::string_view data) {
    const WriteCall call = currentWriteCall ? currentWriteCall : &::write;
    while (!data.empty()) {
        const ssize_t n = call(fd, data.data(), data.size());
        // A call interrupted by a signal reported an error and wrote nothing, so it is retried
        // with the same remaining data.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;  // nothing written and no error: do not spin
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool writeAll(int fd, std::span<const std::uint8_t> data) {
    return writeAll(fd, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// Saves the thread's current call so the destructor puts it back, which is what lets scopes nest.
ScopedWriteCallForTesting::ScopedWriteCallForTesting(WriteCall call) : previous_(currentWriteCall) {
    currentWriteCall = call;
}

ScopedWriteCallForTesting::~ScopedWriteCallForTesting() { currentWriteCall = previous_; }

}  // namespace kelvora
