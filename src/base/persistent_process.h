#pragma once
// A long-running helper program that answers requests: started once with an
// absolute path and an argument list (never a shell), a minimal environment,
// its own process group, standard input a socket we write requests to,
// standard output a pipe we read answers from, standard error discarded.
// The child gets SIGKILL when the thread that started it ends (and so when
// this process dies), so no helper outlives its owner.
//
// One owner thread at a time: a request is written and its answer read by
// the same caller. Every wait has a deadline; at a deadline, at the end of
// the answer stream or on any I/O error the caller stops the process and
// starts a new one. Stopping sends SIGTERM to the group, waits the grace,
// then SIGKILL, and reaps the child; the destructor stops it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "base/unique_fd.h"

namespace kelvora {

class PersistentProcess {
public:
    // Null when the program cannot be started (not absolute, missing, no
    // pipes). `environment` is the child's whole environment.
    static std::unique_ptr<PersistentProcess> start(const std::string& program,
                                                    const std::vector<std::string>& arguments,
                                                    const std::vector<std::string>& environment,
                                                    std::chrono::milliseconds terminationGrace);
    ~PersistentProcess();
    PersistentProcess(const PersistentProcess&) = delete;
    PersistentProcess& operator=(const PersistentProcess&) = delete;

    // Writes all of `bytes` to the child's standard input by the deadline.
    // False when the child has gone, the time ran out or the write failed.
    bool send(std::string_view bytes, std::chrono::steady_clock::time_point deadline);

    enum class Answer { complete, timedOut, ended, tooLong, failed };
    // Reads standard output into `out` until it ends with `terminator`
    // (which stays in `out`), the deadline passes, the output ends, or more
    // than `maxBytes` arrived.
    Answer receive(std::string_view terminator, std::string& out, std::size_t maxBytes,
                   std::chrono::steady_clock::time_point deadline);

    // Stops and reaps the child now (idempotent).
    void stop();
    pid_t pid() const { return pid_; }

private:
    PersistentProcess() = default;
    pid_t pid_ = -1;
    UniqueFd input_;   // our end of the child's standard input (a socket)
    UniqueFd output_;  // read end of the child's standard output
    std::chrono::milliseconds grace_{2000};
};

}  // namespace kelvora
