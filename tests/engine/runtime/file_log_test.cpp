/*
 * Checks the file log. formatLogLine builds "timestamp | t+elapsed | message" lines with the
 * message escaped so it stays on one line. appendLogSynchronously writes one line to a named file
 * in a folder: it creates owner-only folders, moves a file that has reached the limit aside to
 * ".1", and refuses links, pipes and other unexpected entries. appendLog queues lines for a
 * background writer, and waitForPendingLogLines waits until the queue is drained. The fixture
 * points the runtime storage root at a fresh temporary folder and drives time through a
 * ManualClock and a LogTimeline, so timestamps and elapsed values are exact.
 */
#include "engine/runtime/file_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/write_all.h"
#include "engine/runtime/build_info.h"
#include "engine/runtime/runtime_storage.h"
#include "support/temp_dir.h"

namespace kelvora::BuildInfo {
namespace file_log_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Dereferences the parsed date without checking it, so callers pass only valid ISO 8601 strings.
Date at(const char* iso) { return *Date::fromIso8601(iso); }

// getline drops the empty piece after a final newline, so "a\nb\n" gives two lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// lstat reports the entry itself, not a link's target. The mask keeps the permission bits along
// with setuid, setgid and sticky, so an exact 0700 or 0600 check also catches stray special bits.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Each test gets its own storage root. The log defaults to root/Logs/kelvora.log, and a test may
// reassign dir and log before its first append.
class FileLogTest : public ::testing::Test {
protected:
    test::ScopedTempDir root;
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", root.path().string()};
    fs::path dir = root / "Logs";
    fs::path log = dir / "kelvora.log";
    ManualClock clock;
    LogTimeline timeline{clock};

    // Returns whether the line was written. The shared timeline makes elapsed times count from
    // this fixture's first line.
    bool append(std::string_view message, std::uint64_t limit = maximumLogBytes) {
        return appendLogSynchronously(message, dir, "kelvora.log", limit, RuntimeFileManager::defaultManager(),
                                      std::nullopt, {}, timeline);
    }
};

// Elapsed time is printed in milliseconds with three decimals. 12.3456 rounds to 12.346, a
// negative value is clamped to 0.000, and a timestamp without a fraction gets ".000".
TEST(FileLogFormatTest, LineIsTimeElapsedAndMessage) {
    EXPECT_EQ(formatLogLine(at("2025-03-04T05:06:07.089Z"), 0, "app launched"),
              "2025-03-04T05:06:07.089Z | t+0.000ms | app launched\n");
    EXPECT_EQ(formatLogLine(at("2025-03-04T05:06:08.589Z"), 1500, "model locator failed reason=missing"),
              "2025-03-04T05:06:08.589Z | t+1500.000ms | model locator failed reason=missing\n");
    EXPECT_EQ(formatLogLine(at("2025-03-04T05:06:07Z"), 12.3456, "x"), "2025-03-04T05:06:07.000Z | t+12.346ms | x\n");
    EXPECT_EQ(formatLogLine(at("2025-03-04T05:06:07Z"), -5, "x"), "2025-03-04T05:06:07.000Z | t+0.000ms | x\n");
}

TEST(FileLogFormatTest, OutsideTextCannotEndOrForgeALine) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"file=a.jpg\n2025-03-04T05:06:07.089Z | t+0.000ms | forged", "file=a.jpg\\n2025-03-04T05:06:07.089Z | t+0.000ms | forged"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"C:\\n", "C:\\\\n"},  // a literal backslash-n stays distinguishable from an escaped line break
        {"\x1b[31mred\x7f", "\\x1B[31mred\\x7F"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"bad \xff\xc3 utf8", "bad \\xFF\\xC3 utf8"},
        {"sep\u2028par\u2029nel\u0085", "sep\\u2028par\\u2029nel\\u0085"},
        {"Grünspecht 🐦 é", "Grünspecht 🐦 é"},
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // an encoded surrogate is not valid UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(escapedLogMessage(c.in), c.out);
        const std::string line = formatLogLine(at("2025-03-04T05:06:07Z"), 0, c.in);
        // Whatever the input, the formatted line has exactly one newline, and it is the last
        // character.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
        EXPECT_EQ(line.back(), '\n');
    }
}

TEST_F(FileLogTest, FirstLineStartsTheElapsedTimeAndLaterLinesCountFromIt) {
    clock.setWallTime(at("2025-03-04T05:06:07.089Z"));
    ASSERT_TRUE(append("first"));
    clock.advance(1500ms);
    ASSERT_TRUE(append("second"));
    EXPECT_EQ(test::readFile(log),
              "2025-03-04T05:06:07.089Z | t+0.000ms | first\n"
              "2025-03-04T05:06:08.589Z | t+1500.000ms | second\n");
}

TEST_F(FileLogTest, CreatesOwnerOnlyFolderChainAndFile) {
    dir = root / "a" / "b" / "Logs";
    log = dir / "kelvora.log";
    // A zero umask removes nothing from the requested modes, so any mode wider than 0700 or 0600
    // would show in the checks below.
    const mode_t old = ::umask(0);  // the modes must not depend on a permissive umask
    const bool ok = append("hello");
    ::umask(old);
    ASSERT_TRUE(ok);
    for (const fs::path& folder : {root / "a", root / "a" / "b", dir}) EXPECT_EQ(modeOf(folder), 0700u) << folder;
    EXPECT_EQ(modeOf(log), 0600u);
}

// The size is checked before writing. 99 bytes is below the limit of 100, so the line is appended
// and the file grows past 100. The next append finds at least 100 bytes and renames the file to
// ".1", replacing the older generation, before it writes to a fresh file.
TEST_F(FileLogTest, RotatesToDotOneAtTheLimit) {
    fs::create_directories(dir);
    test::writeFile(log, std::string(99, 'x'));
    test::writeFile(dir / "kelvora.log.1", "older generation\n");

    ASSERT_TRUE(append("below", 100));  // 99 bytes: still written here, growing past the limit
    const std::string grown = test::readFile(log);
    EXPECT_GT(grown.size(), 100u);
    EXPECT_TRUE(grown.ends_with("| below\n"));
    EXPECT_EQ(test::readFile(dir / "kelvora.log.1"), "older generation\n");

    ASSERT_TRUE(append("after", 100));  // at or over the limit: moved aside first
    EXPECT_EQ(test::readFile(dir / "kelvora.log.1"), grown);
    const auto lines = linesOf(test::readFile(log));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("| after"));
}

// A write call that is interrupted by a signal every other time and writes
// at most 7 bytes otherwise, as a slow or signalled target may.
ssize_t interruptedShortWrite(int fd, const void* buffer, std::size_t count) {
    static thread_local int calls = 0;
    if (++calls % 2 == 1) {
        errno = EINTR;
        return -1;
    }
    return ::write(fd, buffer, std::min<std::size_t>(count, 7));
}

TEST_F(FileLogTest, AnInterruptedOrShortWriteStillAppendsTheWholeLine) {
    clock.setWallTime(at("2025-03-04T05:06:07.089Z"));
    {
        // The replacement write call is active only inside this block.
        ScopedWriteCallForTesting interrupted(&interruptedShortWrite);
        ASSERT_TRUE(append("written through interruptions"));
        // The first line is longer than 10 bytes, so this append must rotate before it writes.
        ASSERT_TRUE(append("and again", 10));  // rotates first, then writes the same way
    }
    EXPECT_EQ(test::readFile(dir / "kelvora.log.1"),
              "2025-03-04T05:06:07.089Z | t+0.000ms | written through interruptions\n");
    EXPECT_EQ(test::readFile(log), "2025-03-04T05:06:07.089Z | t+0.000ms | and again\n");
}

// Each case plants one hazard at the log's path, the rotated name or the folder. The append must
// then return false, and the verify step shows that nothing outside was written or moved.
TEST_F(FileLogTest, RefusesLinksMultiplyLinkedFilesAndBlockedNames) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> verify;
    };
    const fs::path elsewhere = root / "elsewhere.txt";
    const std::vector<Case> cases = {
        {"log file is a symbolic link",
         [&] {
             test::writeFile(elsewhere, "target\n");
             fs::create_directories(dir);
             fs::create_symlink(elsewhere, log);
         },
         [&] { EXPECT_EQ(test::readFile(elsewhere), "target\n"); }},
        {"log file has a second hard link",
         [&] {
             fs::create_directories(dir);
             test::writeFile(log, "linked\n");
             fs::create_hard_link(log, elsewhere);
         },
         [&] { EXPECT_EQ(test::readFile(elsewhere), "linked\n"); }},
        {"log file is a named pipe (opening it would wait for a reader)",
         [&] {
             fs::create_directories(dir);
             ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
         },
         [&] { EXPECT_TRUE(fs::is_fifo(log)); }},
        {"rotated name is a directory",
         [&] {
             // A 200-byte file is over the limit of 100, so the append needs to rotate. A
             // directory at ".1" blocks that, and the current file must stay as it was.
             fs::create_directories(dir / "kelvora.log.1");
             test::writeFile(log, std::string(200, 'x'));
         },
         [&] {
             EXPECT_EQ(test::readFile(log), std::string(200, 'x'));
             EXPECT_TRUE(fs::is_directory(dir / "kelvora.log.1"));
         }},
        {"rotated name is a symbolic link",
         [&] {
             test::writeFile(elsewhere, "target\n");
             fs::create_directories(dir);
             fs::create_symlink(elsewhere, dir / "kelvora.log.1");
             test::writeFile(log, std::string(200, 'x'));
         },
         [&] {
             EXPECT_EQ(test::readFile(elsewhere), "target\n");
             EXPECT_EQ(test::readFile(log), std::string(200, 'x'));
         }},
        {"a regular file stands where the folder should be",
         [&] { test::writeFile(dir, "not a folder\n"); },
         [&] { EXPECT_EQ(test::readFile(dir), "not a folder\n"); }},
        {"the folder is reached through a symbolic link",
         [&] {
             fs::create_directories(root / "real");
             fs::create_directory_symlink(root / "real", dir);
         },
         [&] { EXPECT_TRUE(fs::is_empty(root / "real")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share dir and elsewhere, so each case starts with both removed.
        fs::remove_all(dir);
        fs::remove(elsewhere);
        c.arrange();
        EXPECT_FALSE(append("must not land", 100));
        c.verify();
    }
}

// 8 writers add 640 lines of roughly 100 bytes each, which forces several rotations past the
// 4096-byte limit. Every line is checked whole: a timestamp start, the writer field and the
// 40-byte tail. Any torn or interleaved line fails one of these checks.
TEST_F(FileLogTest, ConcurrentWritersWriteWholeLinesAndNeverLoseARotatedGeneration) {
    // Threads stand in for processes: each append holds its own open file
    // description and lock, as separate processes do.
    constexpr int threads = 8, perThread = 80;
    constexpr std::uint64_t limit = 4096;
    std::vector<std::jthread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                if (!append("writer=" + std::to_string(t) + " line=" + std::to_string(i) + " " + std::string(40, 'p'),
                            limit))
                    failures.fetch_add(1);
        });
    // Destroying the jthreads joins them, so every append has finished before the files are read.
    writers.clear();
    EXPECT_EQ(failures.load(), 0);

    const std::string current = test::readFile(log), rotated = test::readFile(dir / "kelvora.log.1");
    // A generation is moved aside only once it reached the limit, even when
    // several writers saw it over the limit at the same moment.
    EXPECT_GE(rotated.size(), limit);
    // The current generation may run past the limit only by lines written after its size was last
    // checked, which the 200-byte margin bounds.
    EXPECT_LT(current.size(), limit + 200);
    for (const std::string* text : {&current, &rotated}) {
        ASSERT_TRUE(text->ends_with('\n'));
        for (const auto& line : linesOf(*text)) {
            ASSERT_TRUE(line.starts_with("20")) << line;
            ASSERT_NE(line.find("ms | writer="), std::string::npos) << line;
            ASSERT_TRUE(line.ends_with(std::string(40, 'p'))) << line;
        }
    }
}

// With no rotation, 4 writers of 100 lines must leave 400 lines holding 400 distinct messages. The
// message is the text after the last "| ".
TEST_F(FileLogTest, ConcurrentWritersWithoutRotationKeepEveryLine) {
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) append(fmt::format("w{}-{}", t, i));
        });
    writers.clear();
    const auto lines = linesOf(test::readFile(log));
    EXPECT_EQ(lines.size(), 400u);
    std::set<std::string> messages;
    for (const auto& line : lines) messages.insert(line.substr(line.rfind("| ") + 2));
    EXPECT_EQ(messages.size(), 400u);
}

// With no arguments, logDirectoryURL resolves under the test environment's isolated root. Queued
// lines must reach the file in the order appendLog was called.
TEST_F(FileLogTest, AppendLogWritesBelowTheIsolatedRootInCallOrder) {
    const fs::path logDir = logDirectoryURL();
    EXPECT_EQ(logDir, KelvoraRuntimeStorage::isolatedRuntimeRoot(ImportAIFeedbackEnvironment::test) / "Logs");
    EXPECT_TRUE(logDir.string().starts_with(root.path().string())) << logDir;
    for (int i = 0; i < 50; ++i) appendLog("queued line=" + std::to_string(i));
    waitForPendingLogLines();
    const auto lines = linesOf(test::readFile(logDir / logFileName()));
    ASSERT_EQ(lines.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(lines[i].ends_with("| queued line=" + std::to_string(i))) << lines[i];
}

// A regular file where the log folder should be makes the write fail. Standard error then gets the
// app name and a fixed text, without the message itself.
TEST_F(FileLogTest, AFailedLineWritesTheFixedErrorTextToStandardError) {
    const fs::path logDir = logDirectoryURL();
    fs::create_directories(logDir.parent_path());
    test::writeFile(logDir, "a file where the log folder should be\n");
    ::testing::internal::CaptureStderr();
    appendLog("secret message text");
    waitForPendingLogLines();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, appName() + " log error: descriptor-anchored append failed\n");
}

TEST(FileLogDirectoryTest, ProductionUsesTheAccountHomeOtherwiseTheIsolatedRoot) {
    test::ScopedTempDir root;
    test::ScopedEnv storageRoot("KELVORA_RUNTIME_STORAGE_ROOT", root.path().string());
    // Production puts logs under the given home's .local/state, and the "./" and trailing slash
    // are dropped. With no home, the path starts under /dev/null/, a location that cannot hold a
    // folder. Every other environment uses its isolated root whatever home is given.
    EXPECT_EQ(logDirectoryURL(ImportAIFeedbackEnvironment::prod, fs::path("/home/ann/./")),
              fs::path("/home/ann/.local/state") / logDirectoryName() / "Logs");
    EXPECT_TRUE(logDirectoryURL(ImportAIFeedbackEnvironment::prod, std::nullopt).string().starts_with("/dev/null/"));
    for (auto env : {ImportAIFeedbackEnvironment::dev, ImportAIFeedbackEnvironment::test,
                     ImportAIFeedbackEnvironment::probe, ImportAIFeedbackEnvironment::legacy}) {
        SCOPED_TRACE(toString(env));
        EXPECT_EQ(logDirectoryURL(env, fs::path("/home/ann")),
                  KelvoraRuntimeStorage::isolatedRuntimeRoot(env) / "Logs");
    }
}

}  // namespace
}  // namespace file_log_test
}  // namespace kelvora::BuildInfo
