/*
 * Runs real child processes through ProcessRunner::run and checks how arguments, environment,
 * standard input, exit status, signals, output capture and its limits, time-outs, working
 * directory and inherited descriptors reach the result. The fixture writes small /bin/sh scripts
 * into a per-test temporary directory, and request() fills in program, arguments and generous
 * default limits. A run gives either a result, with exit data and captured output, or an error()
 * that carries a kind, an errno and a description. Tests that are about limits or timing override
 * the defaults on the request before calling run.
 */
#include "base/process_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace process_runner_test {
namespace {

using namespace std::chrono_literals;

class ProcessRunnerTest : public ::testing::Test {
protected:
    // A small /bin/sh stub program, executable.
    std::string script(const std::string& name, const std::string& body) {
        auto path = dir_ / name;
        // The shebang makes exec run the body with /bin/sh. The trailing newline ends the last
        // command. The file must be executable (0755) or the launch fails.
        test::writeFile(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path.string();
    }

    // The 20 s timeout is far longer than any test needs, so only tests that lower it on purpose
    // can time out. The 1 s grace is the pause between the termination request and the kill.
    static ProcessRequest request(std::string program, std::vector<std::string> args = {}) {
        ProcessRequest r;
        r.program = std::move(program);
        r.arguments = std::move(args);
        r.limits.timeout = 20s;
        r.limits.terminationGrace = 1s;
        return r;
    }

    // gtest builds a new fixture for each test, so script and file names such as "args" or "out"
    // never clash between tests.
    test::ScopedTempDir dir_;
};

TEST_F(ProcessRunnerTest, ArgumentsReachTheChildVerbatimWithoutAShell) {
    // Each argument is printed in brackets on its own line, so an empty argument shows as "[]" and
    // spaces or shell characters show exactly as passed.
    auto echo = script("args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
    auto r = ProcessRunner::run(request(echo, {"a b", "$HOME", "; rm -rf x", "*", "-", ""}));
    ASSERT_TRUE(r) << r.error().description();
    EXPECT_TRUE(r->succeeded());
    // "$HOME" is not expanded, "*" is not globbed, "; rm -rf x" stays one argument, and the
    // trailing empty string is kept as the sixth argument.
    EXPECT_EQ(r->standardOutput, "[a b]\n[$HOME]\n[; rm -rf x]\n[*]\n[-]\n[]\n");
}

TEST_F(ProcessRunnerTest, ChildSeesOnlyTheMinimalEnvironment) {
    // The variable is set in the test's own environment. Its absence below shows the child gets a
    // fresh environment, not a copy of the parent's.
    test::ScopedEnv secret("KELVORA_PROCESS_RUNNER_SECRET", "leak");
    auto r = ProcessRunner::run(request("/usr/bin/env"));
    ASSERT_TRUE(r);
    // Exactly two variables, in this order, with nothing else.
    EXPECT_EQ(r->standardOutput, "PATH=/usr/bin:/bin\nLC_ALL=C.UTF-8\n");
}

TEST_F(ProcessRunnerTest, StandardInputIsNullOrTheGivenDescriptor) {
    // With no standardInput set, cat reads end-of-file at once and prints nothing.
    auto r = ProcessRunner::run(request("/bin/cat"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->standardOutput, "");

    test::writeFile(dir_ / "in", "0123456789");
    UniqueFd in(::open((dir_ / "in").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(in);
    ::lseek(in.get(), 4, SEEK_SET);  // the child reads from the shared offset
    auto req = request("/bin/cat");
    // Only the raw descriptor is passed. `in` still owns it and closes it after the run.
    req.standardInput = in.get();
    r = ProcessRunner::run(req);
    ASSERT_TRUE(r);
    // The offset of 4 skips "0123", so the child's cat starts at "4".
    EXPECT_EQ(r->standardOutput, "456789");
}

TEST_F(ProcessRunnerTest, ExitStatusAndSignalAreResultsNotErrors) {
    // A non-zero exit is a normal result: run succeeds, and succeeded() reports false.
    auto r = ProcessRunner::run(request(script("exit3", "echo oops >&2; exit 3")));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->exited);
    EXPECT_EQ(r->exitCode, 3);
    EXPECT_FALSE(r->succeeded());

    // $$ is the shell's own PID, so the script dies of SIGSEGV. exited is false and signal holds
    // the number.
    r = ProcessRunner::run(request(script("abort", "kill -SEGV $$")));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->exited);
    EXPECT_EQ(r->signal, SIGSEGV);
}

TEST_F(ProcessRunnerTest, StandardErrorIsCapturedUpToItsLimit) {
    auto req = request(script("noisy", "printf 'abcdefghij' >&2; echo out"));
    // Standard error is captured only when asked for. The 4-byte limit truncates "abcdefghij" to
    // "abcd" and the run still succeeds.
    req.standardError = ProcessOutput::capture();
    req.limits.maxStandardErrorBytes = 4;
    auto r = ProcessRunner::run(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->standardError, "abcd");
    // Standard output is captured without being asked for.
    EXPECT_EQ(r->standardOutput, "out\n");
}

TEST_F(ProcessRunnerTest, CapturedStandardOutputIsWholeBeyondTheErrorLimit) {
    // Standard output is never cut silently: it is whole or the run fails.
    auto req = request("/usr/bin/head", {"-c", "200000", "/dev/zero"});
    // The 16-byte limit applies only to standard error. All 200000 bytes of output still come
    // through.
    req.limits.maxStandardErrorBytes = 16;
    auto r = ProcessRunner::run(req);
    ASSERT_TRUE(r) << r.error().description();
    EXPECT_TRUE(r->succeeded());
    EXPECT_EQ(r->standardOutputBytes, 200000u);
    EXPECT_EQ(r->standardOutput.size(), 200000u);
    // Every byte is a NUL, so this also shows capture does not stop at the first zero byte.
    EXPECT_TRUE(r->standardOutput.find_first_not_of('\0') == std::string::npos);
}

TEST_F(ProcessRunnerTest, OutputCopiedIntoADescriptorWhileTheChildRuns) {
    // More than a pipe buffer holds: the child would block if the pipe were
    // only read after it ended.
    UniqueFd out(::open((dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(out);
    auto req = request("/usr/bin/head", {"-c", "1000000", "/dev/zero"});
    // O_EXCL guarantees a fresh file, so file_size below counts only what this run wrote.
    req.standardOutput = ProcessOutput::toDescriptor(out.get());
    auto r = ProcessRunner::run(req);
    ASSERT_TRUE(r) << r.error().description();
    EXPECT_TRUE(r->succeeded());
    EXPECT_EQ(r->standardOutputBytes, 1000000u);
    EXPECT_EQ(std::filesystem::file_size(dir_ / "out"), 1000000u);
}

TEST_F(ProcessRunnerTest, OversizedOutputStopsTheChild) {
    auto req = request("/usr/bin/yes");
    // yes never ends on its own. Passing 1 MiB of output ends the run with outputLimitExceeded
    // rather than a truncated result.
    req.limits.maxStandardOutputBytes = 1 << 20;
    auto r = ProcessRunner::run(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ProcessRunnerError::Kind::outputLimitExceeded);
}

TEST_F(ProcessRunnerTest, TimeOutSendsTermThenKill) {
    // needsKill is true only when the child ignores the termination signal, so the kill after the
    // grace period is what ends it.
    struct Case {
        const char* name;
        const char* body;
        bool needsKill;
    };
    // "polite" execs sleep, which dies on TERM. "stubborn" sets TERM to be ignored and loops
    // forever.
    for (const Case& c : {Case{"polite", "echo started; exec sleep 30", false},
                          Case{"stubborn", "trap '' TERM; echo started; while :; do sleep 1; done", true}}) {
        SCOPED_TRACE(c.name);
        auto req = request(script(c.name, c.body));
        // Long enough for the shell to set its trap on a loaded machine.
        req.limits.timeout = 1000ms;
        // 300 ms is the gap between the TERM and the KILL.
        req.limits.terminationGrace = 300ms;
        auto r = ProcessRunner::run(req);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ProcessRunnerError::Kind::timedOut);
        // killed tells whether the run had to escalate to KILL.
        EXPECT_EQ(r.error().killed, c.needsKill);
    }
}

TEST_F(ProcessRunnerTest, HelperHoldingThePipeDoesNotKeepTheRunWaiting) {
    // The background sleep inherits standard output; the run must end with
    // the child itself, not with the pipe's last writer.
    auto r = ProcessRunner::run(request(script("bg", "sleep 30 & echo started; exit 0")));
    ASSERT_TRUE(r) << r.error().description();
    EXPECT_TRUE(r->succeeded());
    // The background sleep writes nothing, so only the script's own "started" line appears.
    EXPECT_EQ(r->standardOutput, "started\n");
}

TEST_F(ProcessRunnerTest, WorkingDirectoryAndNoLeakedDescriptors) {
    std::filesystem::create_directory(dir_ / "work");
    UniqueFd work(::open((dir_ / "work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Deliberately inheritable: the runner must still keep it from the child.
    UniqueFd leaky(::open((dir_ / "work").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(work && leaky);
    // The script prints its working directory and then its open descriptor numbers on one line,
    // separated by spaces.
    auto req = request(script("where", "pwd; ls /proc/self/fd | tr '\\n' ' '"));
    // The working directory is given as an open directory descriptor, not as a path.
    req.workingDirectory = work.get();
    auto r = ProcessRunner::run(req);
    ASSERT_TRUE(r);
    // ls's own listing of /proc/self/fd is descriptor 3.
    EXPECT_EQ(r->standardOutput, (dir_ / "work").string() + "\n0 1 2 3 ");
}

TEST_F(ProcessRunnerTest, BadRequestsAndMissingProgramsAreErrors) {
    // A relative program path is rejected before any launch with invalidRequest, and no PATH
    // search is made.
    auto r = ProcessRunner::run(request("bin/true"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ProcessRunnerError::Kind::invalidRequest);

    // An absolute path that does not exist fails at launch with ENOENT, and the description names
    // the path.
    r = ProcessRunner::run(request((dir_ / "missing").string()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ProcessRunnerError::Kind::launchFailed);
    EXPECT_EQ(r.error().errorNumber, ENOENT);
    EXPECT_NE(r.error().description().find("missing"), std::string::npos);
}

}  // namespace
}  // namespace process_runner_test
}  // namespace kelvora
