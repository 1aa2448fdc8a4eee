#pragma once
// The file log: one human-readable, append-only, owner-only text file per
// runtime environment, written from any thread through `appendLog`.
//
// Line form: "<UTC time, ISO 8601 with milliseconds>Z | t+<ms since the first
// line of the process, three decimals>ms | <message>\n". Control characters,
// invalid UTF-8 and backslashes in the message are escaped, so text from
// outside (file names, paths) can never end a line early or forge another.
//
// Each append opens the folder through the secure directory and appends with
// its rotating append: under an exclusive open-file-description lock on the log
// file, a file at 26,214,400 bytes or more is moved to "<name>.1" and the line
// starts a new file, so concurrent processes never lose a rotated generation.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/date.h"
#include "engine/core/shared_enumerations.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora::BuildInfo {

inline constexpr std::uint64_t maximumLogBytes = 26'214'400;

// Time stamps of log lines: wall time, and milliseconds since the first
// reading. The start is fixed by the first `read()`, just after that read took
// its own clock reading, so the first line shows t+0.000ms. Thread-safe.
class LogTimeline {
public:
    explicit LogTimeline(const Clock& clock) : clock_(clock) {}

    struct Reading {
        Date wallTime;
        double elapsedMilliseconds = 0;  // never negative
    };
    Reading read();

private:
    const Clock& clock_;
    std::once_flag startOnce_;
    std::atomic<std::uint64_t> startNs_{0};
};

// The process's own timeline over the system clock.
LogTimeline& processLogTimeline();

// The message with backslash, control characters (C0, DEL, C1, U+2028,
// U+2029) and invalid UTF-8 bytes escaped ("\\", "\n", "\r", "\t", "\xHH",
// "\uHHHH"). Pure.
std::string escapedLogMessage(std::string_view message);

// One whole line, "\n" included. Pure.
std::string formatLogLine(Date wallTime, double elapsedMilliseconds, std::string_view message);

// The log folder of this process, not created: in production <account
// home>/.local/state/<log folder name>/Logs; otherwise <isolated runtime
// root>/Logs. Evaluated afresh at every call. Any thread; reads the file system.
std::filesystem::path logDirectoryURL();
// The same for a given environment and account home (a production process
// without a usable account home gets a fail-closed folder below /dev/null).
std::filesystem::path logDirectoryURL(ImportAIFeedbackEnvironment environment,
                                      const std::optional<std::filesystem::path>& accountHomeDirectory);

// Appends one line to `directory`/`fileName`, rotating at `maximumBytes`.
// Synchronous; blocks on the file system and on the append lock. Any thread.
// Returns true when the line was written; false loses the line (nothing is
// reported here). `afterValidationHook` runs while the folder is opened (see
// the secure directory).
bool appendLogSynchronously(std::string_view message, const std::filesystem::path& directory,
                            std::string_view fileName, std::uint64_t maximumBytes,
                            const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
                            const std::optional<std::filesystem::path>& homeDirectory = std::nullopt,
                            const std::function<void()>& afterValidationHook = {},
                            LogTimeline& timeline = processLogTimeline());

// Queues one line for the process's log and returns at once; lines are written
// one at a time, in call order, on the serial queue "Kelvora.BuildInfo.Log".
// A line that cannot be written writes "<appName> log error:
// descriptor-anchored append failed\n" to standard error (never the message).
// Lines still queued when background work stops (at the end of `main`) are
// written first, within a bound of a few seconds. Any thread.
void appendLog(std::string message);

// Blocks until every line queued so far has been handled. For tests and an
// orderly shutdown; never call it from the main thread while it must stay responsive.
void waitForPendingLogLines();

}  // namespace kelvora::BuildInfo
