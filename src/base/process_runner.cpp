/*
 * Runs a request in four steps: check the request, turn its outputs, input, folder and signal
 * settings into posix_spawn file actions and attributes, spawn, then watch the child. While the
 * child runs, one poll loop reads both pipes and the child's pid descriptor. The lambdas
 * `beginStop` and `captureLimit` share the loop's `failure`, `terminating`, `deadline` and
 * `killed` state. After the child is reaped, what is left in the pipes is read without waiting,
 * and the first recorded failure wins over any exit status.
 */
#include "base/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "base/write_all.h"

namespace kelvora {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one file-actions object; it is destroyed only when init succeeded. Copying is deleted
// because the object lives in place and must be destroyed exactly once.
class SpawnFileActions {
public:
    SpawnFileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnFileActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
    ~SpawnAttributes() {
        if (ok_) ::posix_spawnattr_destroy(&attr_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_{};
    bool ok_ = false;
};

// NUL-terminated copies of the strings and a null-ended pointer array over them.
class CStringVector {
public:
    // The pointers point into `items_` after it has been moved in. `items_` is never changed
    // afterwards, because any resize would leave `get()` dangling.
    explicit CStringVector(std::vector<std::string> items) : items_(std::move(items)) {
        for (auto& s : items_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    char* const* get() { return pointers_.data(); }

private:
    std::vector<std::string> items_;
    std::vector<char*> pointers_;
};

// `bytes` counts every byte read, whatever the mode. It drives the standard output limit and
// `standardOutputBytes`. `captured` points into the caller's result.
struct Stream {
    UniqueFd pipe;  // our read end; invalid once closed or unused
    ProcessOutput output;
    std::string* captured = nullptr;
    std::uint64_t bytes = 0;
};

enum class DrainOutcome { more, endOfFile, wouldBlock, readFailed, writeFailed };

// Reads what is available from one pipe and routes it.
DrainOutcome drainOnce(Stream& s, std::size_t captureLimit) {
    // 64 KiB per read. In the loop, one readiness event leads to one read, and the next poll picks
    // up the rest.
    std::array<char, 64 * 1024> buffer;
    ssize_t n = ::read(s.pipe.get(), buffer.data(), buffer.size());
    if (n < 0) {
        // An interrupted read counts as progress, so every caller simply tries again.
        if (errno == EINTR) return DrainOutcome::more;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return DrainOutcome::wouldBlock;
        return DrainOutcome::readFailed;
    }
    if (n == 0) return DrainOutcome::endOfFile;
    s.bytes += static_cast<std::uint64_t>(n);
    switch (s.output.mode) {
        case ProcessOutput::Mode::discard: break;
        case ProcessOutput::Mode::capture:
            // Capture is clamped to the limit. Example: limit 65536, 65000 already held, 1000 read
            // gives 536 appended. After that, bytes are still counted but dropped.
            if (s.captured && s.captured->size() < captureLimit)
                s.captured->append(buffer.data(),
                                   std::min<std::size_t>(static_cast<std::size_t>(n),
                                                         captureLimit - s.captured->size()));
            break;
        case ProcessOutput::Mode::descriptor:
            // A failed copy is told apart from a failed read so the loop can switch the stream to
            // discard and keep draining.
            if (!writeAll(s.output.descriptor, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
                return DrainOutcome::writeFailed;
            break;
    }
    return DrainOutcome::more;
}

// When the build has no such syscall, -1 is returned, and the loop falls back to polling the exit
// every 20 ms.
int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Signals the child's process group (it leads one of its own), so helpers it
// started go too; falls back to the child alone.
void signalChild(pid_t pid, int sig) {
    // The group id equals the child's pid because of `setpgroup(0)` in `run`.
    if (::kill(-pid, sig) != 0) ::kill(pid, sig);
}

// Retries only on EINTR. On any other error -1 is returned, which `run` turns into ioFailed with
// ECHILD.
int waitBlocking(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

std::string ProcessRunnerError::description() const {
    switch (kind) {
        case Kind::invalidRequest:
            return fmt::format("The program request is invalid: {}", program.empty() ? "(no program)" : program);
        case Kind::launchFailed:
            return fmt::format("The program could not be started: {} ({})", program, std::strerror(errorNumber));
        case Kind::ioFailed:
            return fmt::format("The output of the program could not be transferred: {} ({})", program,
                               std::strerror(errorNumber));
        case Kind::timedOut:
            return fmt::format("The program did not finish in time and was stopped: {}", program);
        case Kind::outputLimitExceeded:
            return fmt::format("The program wrote more output than allowed and was stopped: {}", program);
    }
    return "The program failed.";
}

std::vector<std::string> ProcessRunner::minimalEnvironment() {
    return {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
}

std::expected<ProcessResult, ProcessRunnerError> ProcessRunner::run(const ProcessRequest& request) {
    auto fail = [&](ProcessRunnerError::Kind kind, int err = 0) {
        return std::unexpected(ProcessRunnerError{kind, request.program, err, false});
    };
    // posix_spawn (not posix_spawnp) never searches PATH, so a path that is not absolute is
    // refused before anything is created.
    if (request.program.empty() || request.program.front() != '/') return fail(ProcessRunnerError::Kind::invalidRequest);
    for (const auto* out : {&request.standardOutput, &request.standardError})
        if (out->mode == ProcessOutput::Mode::descriptor && out->descriptor < 0)
            return fail(ProcessRunnerError::Kind::invalidRequest);

    ProcessResult result;
    // Index 0 is standard output and 1 is standard error. `captureLimit`, `owners` and the
    // output-limit checks all rely on this order.
    Stream streams[2];
    streams[0].output = request.standardOutput;
    streams[0].captured = &result.standardOutput;
    streams[1].output = request.standardError;
    streams[1].captured = &result.standardError;

    SpawnFileActions actions;
    SpawnAttributes attributes;
    // Either init failing is reported as ENOMEM, without its own return code.
    if (!actions.ok() || !attributes.ok()) return fail(ProcessRunnerError::Kind::launchFailed, ENOMEM);

    // Write ends of the pipes, closed in the parent right after the spawn.
    UniqueFd childEnds[2];
    for (int i = 0; i < 2; ++i) {
        const int target = i == 0 ? STDOUT_FILENO : STDERR_FILENO;
        // A discarded stream gets /dev/null in the child and no pipe, so its `pipe` stays invalid
        // and it is never polled or drained.
        if (streams[i].output.mode == ProcessOutput::Mode::discard) {
            if (int rc = ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_WRONLY, 0); rc != 0)
                return fail(ProcessRunnerError::Kind::launchFailed, rc);
            continue;
        }
        int fds[2];
        // Both ends are close-on-exec. The child's dup2 copy onto 1 or 2 loses that flag, so only
        // the copy survives exec, and a spawn from another thread cannot inherit these ends.
        if (::pipe2(fds, O_CLOEXEC) != 0) return fail(ProcessRunnerError::Kind::launchFailed, errno);
        streams[i].pipe.reset(fds[0]);
        childEnds[i].reset(fds[1]);
        ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        if (int rc = ::posix_spawn_file_actions_adddup2(actions.get(), fds[1], target); rc != 0)
            return fail(ProcessRunnerError::Kind::launchFailed, rc);
    }
    if (request.workingDirectory >= 0) {
        if (int rc = ::posix_spawn_file_actions_addfchdir_np(actions.get(), request.workingDirectory); rc != 0)
            return fail(ProcessRunnerError::Kind::launchFailed, rc);
    }
    // With -1, standard input comes from /dev/null. Otherwise the caller's descriptor is
    // duplicated onto 0 and keeps its shared offset.
    int inputRc = request.standardInput >= 0
                      ? ::posix_spawn_file_actions_adddup2(actions.get(), request.standardInput, STDIN_FILENO)
                      : ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (inputRc != 0) return fail(ProcessRunnerError::Kind::launchFailed, inputRc);
    // Nothing else of this process (other threads' files, sockets) reaches the child.
    if (int rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); rc != 0)
        return fail(ProcessRunnerError::Kind::launchFailed, rc);

    // The child starts with no blocked signals and every handler at its default, so a mask or
    // ignored signal inherited from this process cannot make it deaf to SIGTERM. `setpgroup(0)`
    // makes it lead a new group, which `signalChild` targets.
    sigset_t emptySet, allSignals;
    sigemptyset(&emptySet);
    sigfillset(&allSignals);
    ::posix_spawnattr_setsigmask(attributes.get(), &emptySet);
    ::posix_spawnattr_setsigdefault(attributes.get(), &allSignals);
    ::posix_spawnattr_setpgroup(attributes.get(), 0);
    ::posix_spawnattr_setflags(attributes.get(),
                               POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> argv;
    argv.reserve(request.arguments.size() + 1);
    argv.push_back(request.program);
    argv.insert(argv.end(), request.arguments.begin(), request.arguments.end());
    CStringVector argvC(std::move(argv));
    CStringVector envC(request.environment ? *request.environment : minimalEnvironment());

    pid_t pid = -1;
    int spawnRc = ::posix_spawn(&pid, request.program.c_str(), actions.get(), attributes.get(), argvC.get(),
                                envC.get());
    // The parent's write ends are closed right away, whether or not the spawn worked. Otherwise
    // the read ends would never reach end-of-file.
    childEnds[0].reset();
    childEnds[1].reset();
    if (spawnRc != 0) return fail(ProcessRunnerError::Kind::launchFailed, spawnRc);

    UniqueFd pidfd(pidfdOpen(pid));
    // Without a pid descriptor (very old kernels) the exit is polled instead.
    constexpr auto fallbackPoll = std::chrono::milliseconds(20);

    std::optional<ProcessRunnerError::Kind> failure;
    int failureErrno = 0;
    bool killed = false;
    bool terminating = false;
    // This starts as the run's time limit. `beginStop` later replaces it with the end of the grace
    // period.
    auto deadline = Clock::now() + request.limits.timeout;
    std::optional<int> status;
    // Captured standard output is whole (its limit stops the child); captured
    // standard error is cut at its own limit.
    auto captureLimit = [&](int stream) -> std::size_t {
        if (stream == 1) return request.limits.maxStandardErrorBytes;
        return static_cast<std::size_t>(
            std::min<std::uint64_t>(request.limits.maxStandardOutputBytes, std::numeric_limits<std::size_t>::max()));
    };

    // The first failure is kept, and SIGTERM is sent only once. Example: timeout 45 s, output over
    // the limit at 10 s: SIGTERM at 10 s, the new deadline is 12 s, and SIGKILL follows at 12 s if
    // the child is still there.
    auto beginStop = [&](ProcessRunnerError::Kind why, int err) {
        if (!failure) {
            failure = why;
            failureErrno = err;
        }
        if (!terminating) {
            terminating = true;
            signalChild(pid, SIGTERM);
            deadline = Clock::now() + request.limits.terminationGrace;
        }
    };

    while (!status) {
        auto now = Clock::now();
        // The first expiry starts a stop for timedOut. An expiry during the grace period kills the
        // group and reaps the child without waiting any longer.
        if (now >= deadline) {
            if (!terminating) {
                beginStop(ProcessRunnerError::Kind::timedOut, 0);
                continue;
            }
            signalChild(pid, SIGKILL);
            killed = true;
            status = waitBlocking(pid);
            break;
        }
        // Rounded up, so a remainder of 0.3 ms polls for 1 ms instead of 0 ms, which would spin.
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (!pidfd) remaining = std::min(remaining, std::chrono::milliseconds(fallbackPoll));

        // The set is rebuilt on every pass because pipes drop out at end-of-file or on a read
        // error.
        std::array<pollfd, 3> fds{};
        std::array<int, 3> owners{};  // 0, 1: stream index; 2: the child
        nfds_t count = 0;
        for (int i = 0; i < 2; ++i) {
            if (!streams[i].pipe) continue;
            fds[count] = {streams[i].pipe.get(), POLLIN, 0};
            owners[count++] = i;
        }
        if (pidfd) {
            fds[count] = {pidfd.get(), POLLIN, 0};
            owners[count++] = 2;
        }
        // EINTR leaves `ready` negative, so the pass does nothing and the deadline is checked
        // again.
        int ready = ::poll(fds.data(), count, static_cast<int>(remaining.count()));
        if (ready < 0 && errno != EINTR) {
            beginStop(ProcessRunnerError::Kind::ioFailed, errno);
            continue;
        }

        // Without a pid descriptor, every pass asks waitid whether the child has ended.
        bool childReady = !pidfd;
        // Any event, including POLLHUP, leads to a read, so a closed pipe is seen as end-of-file.
        for (nfds_t k = 0; k < count && ready > 0; ++k) {
            if (fds[k].revents == 0) continue;
            if (owners[k] == 2) {
                childReady = true;
                continue;
            }
            Stream& s = streams[owners[k]];
            switch (drainOnce(s, captureLimit(owners[k]))) {
                case DrainOutcome::more:
                case DrainOutcome::wouldBlock: break;
                case DrainOutcome::endOfFile: s.pipe.reset(); break;
                case DrainOutcome::readFailed:
                    s.pipe.reset();
                    beginStop(ProcessRunnerError::Kind::ioFailed, errno);
                    break;
                case DrainOutcome::writeFailed:
                    // Keep reading (and dropping) so the child is never blocked
                    // on a full pipe while it is being stopped.
                    s.output = ProcessOutput::discard();
                    beginStop(ProcessRunnerError::Kind::ioFailed, errno);
                    break;
            }
            // Only standard output has a stopping limit. The stream is switched to discard so the
            // child is not blocked while it is being stopped.
            if (owners[k] == 0 && s.bytes > request.limits.maxStandardOutputBytes) {
                s.output = ProcessOutput::discard();
                beginStop(ProcessRunnerError::Kind::outputLimitExceeded, 0);
            }
        }
        if (childReady) {
            // Look without reaping: while the child is a zombie its pid and
            // process group cannot be reused, so helpers it left running can
            // still be stopped safely before it is reaped.
            siginfo_t info{};
            int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if (rc == 0 && info.si_pid == pid) {
                ::kill(-pid, SIGKILL);
                status = waitBlocking(pid);
            } else if (rc != 0 && errno != EINTR) {
                // Cannot happen for our own unreaped child; stop rather than spin.
                signalChild(pid, SIGKILL);
                killed = true;
                status = waitBlocking(pid);
                if (!failure) failure = ProcessRunnerError::Kind::ioFailed;
            }
        }
    }

    // Everything the child wrote before it ended is already in the pipes;
    // helpers it left behind may still hold them open, so read without waiting.
    for (auto& s : streams) {
        while (s.pipe && !failure) {
            DrainOutcome o = drainOnce(s, captureLimit(&s == &streams[0] ? 0 : 1));
            if (o == DrainOutcome::more) {
                // Bytes read after the exit still count toward the limit. Going over it turns a
                // finished run into outputLimitExceeded.
                if (&s == &streams[0] && s.bytes > request.limits.maxStandardOutputBytes)
                    failure = ProcessRunnerError::Kind::outputLimitExceeded;
                continue;
            }
            if (o == DrainOutcome::readFailed || o == DrainOutcome::writeFailed) {
                failure = ProcessRunnerError::Kind::ioFailed;
                failureErrno = errno;
            }
            break;
        }
        s.pipe.reset();
    }

    // A recorded failure wins over any exit status, even a clean exit.
    if (failure) return std::unexpected(ProcessRunnerError{*failure, request.program, failureErrno, killed});
    // The child could not be reaped, which is reported as ioFailed with ECHILD.
    if (!status || *status < 0) return fail(ProcessRunnerError::Kind::ioFailed, ECHILD);
    // A status that is neither an exit nor a signal leaves `exited` false and `signal` 0.
    if (WIFEXITED(*status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(*status);
    } else if (WIFSIGNALED(*status)) {
        result.signal = WTERMSIG(*status);
    }
    // This is 0 when standard output was discarded, because no pipe was read.
    result.standardOutputBytes = streams[0].bytes;
    return result;
}

}  // namespace kelvora
