#include "base/write_all.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace kelvora {
namespace write_all_test {
namespace {

std::atomic<int> signalsHandled{0};
void countSignal(int) { signalsHandled.fetch_add(1); }

// The system call a thread is blocked in (first field of its syscall file),
// or -1 while it runs.
long blockedSystemCall(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(in >> number)) return -1;
    return number;
}

// A handler installed without SA_RESTART makes a write blocked on a full pipe
// fail with EINTR. The whole buffer must still arrive, in order.
TEST(WriteAllTest, ASignalDuringABlockedWriteDoesNotLoseTheBuffer) {
    signalsHandled = 0;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    struct sigaction action {}, previous {};
    action.sa_handler = &countSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    // Fill the pipe, so the next write blocks before writing anything.
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    std::size_t prefilled = 0;
    for (char chunk[4096] = {}; ::write(fds[1], chunk, sizeof chunk) > 0;) prefilled += sizeof chunk;
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, 0), 0);

    std::string payload;
    for (int i = 0; i < 20000; ++i) payload += std::to_string(i) + ",";
    std::atomic<pid_t> tid{0};
    std::atomic<bool> finished{false};
    bool written = false;
    std::thread writer([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        written = writeAll(fds[1], payload);
        finished = true;
    });
    while (tid.load() == 0) std::this_thread::yield();

    // Interrupt the blocked write three times.
    for (int interruption = 1; interruption <= 3 && !finished; ++interruption) {
        while (!finished && blockedSystemCall(tid) != SYS_write) std::this_thread::yield();
        if (finished) break;
        ::pthread_kill(writer.native_handle(), SIGUSR1);
        while (signalsHandled.load() < interruption) std::this_thread::yield();
    }
    // Drain the pipe until everything the writer had to write has come out.
    std::string received;
    char buffer[65536];
    while (received.size() < prefilled + payload.size() && !(finished && !written)) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    writer.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    ::close(fds[0]);
    ::close(fds[1]);

    EXPECT_EQ(signalsHandled.load(), 3);
    EXPECT_TRUE(written);
    ASSERT_EQ(received.size(), prefilled + payload.size());
    EXPECT_EQ(received.substr(prefilled), payload);
}

TEST(WriteAllTest, ErrorsAndEmptyData) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    EXPECT_TRUE(writeAll(fds[1], std::string_view{}));  // no call at all
    ::close(fds[0]);
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    errno = 0;
    EXPECT_FALSE(writeAll(fds[1], std::string_view("x")));  // no reader left
    EXPECT_EQ(errno, EPIPE);
    ::sigaction(SIGPIPE, &previous, nullptr);
    ::close(fds[1]);
    EXPECT_FALSE(writeAll(-1, std::string_view("x")));
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace write_all_test
}  // namespace kelvora
