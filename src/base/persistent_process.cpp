/*
 * Starts a helper with fork and execve, connecting a socket pair to its standard input and a pipe
 * to its standard output. send and receive then use non-blocking descriptors and wait on them with
 * poll until the caller's deadline. All allocation and string work happens before fork; the child
 * resets its signals, leads its own group and keeps only three descriptors. stop closes both
 * descriptors, escalates from SIGTERM to SIGKILL on the process group, then reaps the child and
 * sets pid_ to -1 so later calls fail at once.
 */
#include "base/persistent_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace kelvora {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Rounds up, so a deadline less than a millisecond away still waits 1 ms rather than 0. The cap
// keeps the count within poll's int timeout.
int millisecondsUntil(SteadyClock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 1'000'000));
}

// True when the child is reaped here or was already reaped elsewhere (ECHILD). An interrupted wait
// is retried.
bool reaped(pid_t pid, bool block) {
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (r < 0 && errno == EINTR) continue;
        return r == pid || (r < 0 && errno == ECHILD);
    }
}

}  // namespace

std::unique_ptr<PersistentProcess> PersistentProcess::start(const std::string& program,
                                                            const std::vector<std::string>& arguments,
                                                            const std::vector<std::string>& environment,
                                                            std::chrono::milliseconds terminationGrace) {
    // Only absolute paths are accepted, because execve does no PATH search.
    if (program.empty() || program.front() != '/') return nullptr;
    int in[2];   // socket: writes to a child that is gone fail with EPIPE, never SIGPIPE
    int out[2];  // pipe
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return nullptr;
    UniqueFd inParent(in[0]), inChild(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
    UniqueFd outParent(out[0]), outChild(out[1]);
    UniqueFd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!devNull) return nullptr;

    // Everything the child needs is prepared before fork: between fork and
    // exec only async-signal-safe calls run.
    std::vector<std::string> argvStrings;
    argvStrings.push_back(program);
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    for (auto& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = environment;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // Recorded before fork so the child can compare it with getppid.
    const pid_t parent = ::getpid();

    sigset_t all, previous;
    // All signals are blocked across fork, so no handler of this process runs in the child before
    // the child resets them. The parent restores its own mask right after fork.
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child: dies with the thread that started it, leads its own
        // process group, default signal handling, the three descriptors only.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the death signal has already been missed,
        // so the child exits instead of running orphaned.
        if (::getppid() != parent) ::_exit(127);
        ::setpgid(0, 0);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        // Handlers are reset while every signal is still blocked, and only then is the mask
        // cleared.
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &standard, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::dup2(inChild.get(), STDIN_FILENO) < 0 || ::dup2(outChild.get(), STDOUT_FILENO) < 0 ||
            ::dup2(devNull.get(), STDERR_FILENO) < 0)
            ::_exit(127);
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return nullptr;
    ::setpgid(pid, pid);  // also from here, so the group exists before any signal is sent

    std::unique_ptr<PersistentProcess> process(new PersistentProcess());
    process->pid_ = pid;
    process->input_ = std::move(inParent);
    process->output_ = std::move(outParent);
    process->grace_ = terminationGrace;
    ::fcntl(process->input_.get(), F_SETFL, ::fcntl(process->input_.get(), F_GETFL) | O_NONBLOCK);
    ::fcntl(process->output_.get(), F_SETFL, ::fcntl(process->output_.get(), F_GETFL) | O_NONBLOCK);
    return process;
}

PersistentProcess::~PersistentProcess() { stop(); }

bool PersistentProcess::send(std::string_view bytes, SteadyClock::time_point deadline) {
    if (pid_ < 0 || !input_) return false;
    while (!bytes.empty()) {
        const ssize_t n = ::send(input_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The socket buffer is full, so the code waits for room until the deadline and retries the
        // send. An interrupted poll simply loops.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{input_.get(), POLLOUT, 0};
            const int timeout = millisecondsUntil(deadline);
            if (timeout == 0) return false;
            if (::poll(&p, 1, timeout) < 0 && errno != EINTR) return false;
            continue;
        }
        return false;
    }
    return true;
}

PersistentProcess::Answer PersistentProcess::receive(std::string_view terminator, std::string& out,
                                                     std::size_t maxBytes, SteadyClock::time_point deadline) {
    if (pid_ < 0 || !output_) return Answer::failed;
    char buffer[16384];
    for (;;) {
        // The terminator is checked before each read, so an answer already complete on entry
        // returns without reading.
        if (out.size() >= terminator.size() && std::string_view(out).ends_with(terminator)) return Answer::complete;
        const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            // The limit is checked after appending, so `out` can exceed maxBytes by up to one
            // 16384-byte buffer.
            if (out.size() > maxBytes) return Answer::tooLong;
            continue;
        }
        // End of file means the child closed its standard output or exited.
        if (n == 0) return Answer::ended;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Answer::failed;
        const int timeout = millisecondsUntil(deadline);
        if (timeout == 0) return Answer::timedOut;
        pollfd p{output_.get(), POLLIN, 0};
        if (::poll(&p, 1, timeout) < 0 && errno != EINTR) return Answer::failed;
    }
}

void PersistentProcess::stop() {
    if (pid_ < 0) return;
    // Closing our ends first gives the child end of file on its input and a chance to exit on its
    // own during the grace.
    input_.reset();
    output_.reset();
    // The child is not reaped before its group is killed: until then its pid,
    // and so the group's id, cannot be handed to another process.
    auto ended = [&] {
        siginfo_t info{};
        // WNOWAIT observes the exit without reaping, which keeps the pid reserved. A failing
        // waitid also counts as ended.
        const int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        return rc != 0 || info.si_pid == pid_;
    };
    if (!ended()) {
        // The negative pid addresses the whole group. If that fails, the child alone is signalled.
        if (::kill(-pid_, SIGTERM) != 0) ::kill(pid_, SIGTERM);
        const auto until = SteadyClock::now() + grace_;
        while (!ended() && SteadyClock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // SIGKILL is sent even after an exit within the grace, so other members of the group are ended
    // before the blocking wait.
    if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
    reaped(pid_, true);
    pid_ = -1;
}

}  // namespace kelvora
