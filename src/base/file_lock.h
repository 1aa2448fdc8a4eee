#pragma once
// Whole-file open-file-description locks (F_OFD_SETLK/F_OFD_SETLKW): they
// serialise threads as well as processes, unlike classic POSIX record locks.

#include <fcntl.h>

#include <cerrno>

namespace kelvora {

// Locks (F_WRLCK, F_RDLCK) or unlocks (F_UNLCK) the whole file behind `fd`,
// waiting when `wait`; retries EINTR. False with errno set on failure.
inline bool lockWholeFile(int fd, short type, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace kelvora
