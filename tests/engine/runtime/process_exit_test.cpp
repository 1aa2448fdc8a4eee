#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/process_runner.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace process_exit_test {
namespace {

// A short run that ends with a disk-cache clean-up, log lines and busy pool
// tasks in flight must exit cleanly every time: the workers stop before any
// static object is destroyed, and the log line queued just before main
// returns is written, not dropped. The race it guards against showed up only
// a few times in 200 runs, so the helper is run many times.
TEST(ProcessExitTest, ShortRunsWithBackgroundWorkInFlightExitCleanly) {
    test::ScopedTempDir root;
    ProcessRequest request;
    request.program = std::string(KELVORA_BINARY_DIR) + "/exit_shutdown_test_helper";
    request.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8",
                           "KELVORA_RUNTIME_STORAGE_ROOT=" + root.path().string()};
    request.standardOutput = ProcessOutput::discard();
    request.standardError = ProcessOutput::capture();
    request.limits.timeout = std::chrono::seconds(20);
    constexpr int runs = 100;
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
        auto result = ProcessRunner::run(request);
        ASSERT_TRUE(result) << result.error().description();
        if (result->succeeded()) continue;
        if (++failed == 1)
            ADD_FAILURE() << "run " << i << ": exit code " << result->exitCode << ", signal " << result->signal
                          << "\n" << result->standardError;
    }
    EXPECT_EQ(failed, 0) << "of " << runs << " runs";

    int ending = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
        if (!entry.is_regular_file() || entry.path().parent_path().filename() != "Logs") continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            if (line.ends_with("| exit helper ending")) ++ending;
    }
    EXPECT_EQ(ending, runs) << "every run's last log line is in the file";
}

// A log line queued by a static object's destructor, in a process whose
// workers still run when main returns: the log writer builds the log
// folder's path while the exit handlers destroy static objects, so nothing on
// that path may be one of them (under AddressSanitizer a destroyed table was
// read there; a release build aborted with bad_alloc in most runs).
TEST(ProcessExitTest, ALineLoggedFromAStaticDestructorIsWritten) {
    test::ScopedTempDir root;
    ProcessRequest request;
    request.program = std::string(KELVORA_BINARY_DIR) + "/exit_shutdown_test_helper";
    request.arguments = {"--log-from-a-static-destructor"};
    request.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8",
                           "KELVORA_RUNTIME_STORAGE_ROOT=" + root.path().string()};
    request.standardOutput = ProcessOutput::discard();
    request.standardError = ProcessOutput::capture();
    request.limits.timeout = std::chrono::seconds(20);
    constexpr int runs = 20;
    for (int i = 0; i < runs; ++i) {
        auto result = ProcessRunner::run(request);
        ASSERT_TRUE(result) << result.error().description();
        ASSERT_TRUE(result->succeeded()) << "run " << i << ": exit code " << result->exitCode << ", signal "
                                         << result->signal << "\n" << result->standardError;
    }
    int lines = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
        if (!entry.is_regular_file() || entry.path().parent_path().filename() != "Logs") continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            if (line.ends_with("| exit helper static destructor")) ++lines;
    }
    EXPECT_EQ(lines, runs);
}

}  // namespace
}  // namespace process_exit_test
}  // namespace kelvora
