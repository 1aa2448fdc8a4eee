/*
 * Writes the process's text log: each `appendLog` call posts a closure onto one never-destroyed
 * serial queue. That closure takes a reading from the shared timeline, escapes and formats the
 * line, checks the file name, opens the log folder through the secure directory and appends with
 * rotation. A failed append writes a fixed error line to standard error. At stop, a drain hook
 * posts a marker behind the queued lines and waits for it, up to a bound, so lines queued before
 * stop are written first.
 */
#include "engine/runtime/file_log.h"

#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "base/background_drains.h"
#include "base/serial_queue.h"
#include "base/write_all.h"
#include "engine/runtime/build_info.h"
#include "engine/runtime/runtime_storage.h"
#include "engine/runtime/secure_directory.h"
#include "engine/runtime/utf8_scan.h"

namespace kelvora::BuildInfo {

namespace fs = std::filesystem;

namespace {

SerialQueue& logQueue() {
    // Never destroyed; `stopBackgroundWork` lets it write what is queued first.
    static SerialQueue* queue = [] {
        auto* q = new SerialQueue("Kelvora.BuildInfo.Log");
        // The wait is capped at `bound`; when the queue is slower, stop goes on and later lines
        // are not waited for.
        drainAtStop([q](std::chrono::milliseconds bound) {
            // Lines run in order: once this marker runs, every earlier line is
            // written. A closed queue destroys it unrun, which ends the wait too.
            auto marker = std::make_shared<std::promise<void>>();
            auto reached = marker->get_future();
            q->post([marker] { marker->set_value(); });
            (void)reached.wait_for(bound);
        });
        return q;
    }();
    return *queue;
}

// Only the app name and a fixed phrase go to standard error; the lost message itself never does.
void reportFailure() {
    const std::string text = appName() + " log error: descriptor-anchored append failed\n";
    writeAll(STDERR_FILENO, text);
}

}  // namespace

LogTimeline::Reading LogTimeline::read() {
    const std::uint64_t now = clock_.uptimeNanoseconds();
    // The first caller's own reading becomes the start, so its line shows t+0.000ms. Another
    // thread may take `now` just before that start is stored. The comparison below then gives it 0
    // instead of a wrapped unsigned difference.
    std::call_once(startOnce_, [&] { startNs_.store(now); });
    const std::uint64_t start = startNs_.load();
    Reading reading;
    reading.elapsedMilliseconds = now > start ? static_cast<double>(now - start) / 1'000'000.0 : 0.0;
    reading.wallTime = clock_.now();
    return reading;
}

LogTimeline& processLogTimeline() {
    static LogTimeline* timeline = new LogTimeline(systemClock());
    return *timeline;
}

std::string escapedLogMessage(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    while (!message.empty()) {
        char32_t cp = 0;
        // A length of 0 marks bytes that are not valid UTF-8. Only the first byte is escaped, and
        // decoding resumes at the next byte, so a lone 0xFF byte becomes "\xFF" and what follows
        // is still read as text.
        const std::size_t len = utf8::decode(message, 0, cp);
        if (len == 0) {
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(message[0]));
            message.remove_prefix(1);
            continue;
        }
        if (cp == '\\') out += "\\\\";
        else if (cp == '\n') out += "\\n";
        else if (cp == '\r') out += "\\r";
        else if (cp == '\t') out += "\\t";
        else if (cp < 0x20 || cp == 0x7F) out += fmt::format("\\x{:02X}", static_cast<unsigned>(cp));
        else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029)
            out += fmt::format("\\u{:04X}", static_cast<unsigned>(cp));
        else out.append(message.substr(0, len));
        message.remove_prefix(len);
    }
    return out;
}

// A negative elapsed time is printed as 0.000.
std::string formatLogLine(Date wallTime, double elapsedMilliseconds, std::string_view message) {
    return fmt::format("{} | t+{:.3f}ms | {}\n", wallTime.iso8601WithFractionalSeconds(),
                       elapsedMilliseconds < 0 ? 0.0 : elapsedMilliseconds, escapedLogMessage(message));
}

bool appendLogSynchronously(std::string_view message, const fs::path& directory, std::string_view fileName,
                            std::uint64_t maximumBytes, const RuntimeFileManager& fileManager,
                            const std::optional<fs::path>& homeDirectory,
                            const std::function<void()>& afterValidationHook, LogTimeline& timeline) {
    const LogTimeline::Reading reading = timeline.read();
    const std::string line = formatLogLine(reading.wallTime, reading.elapsedMilliseconds, message);

    // The file name is a single component: no folders, no "." or "..".
    if (fileName.empty() || fileName == "." || fileName == ".." ||
        fileName.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return false;

    const auto opened =
        KelvoraRuntimeStorage::secureDirectory(directory, true, fileManager, homeDirectory, afterValidationHook);
    // A folder that cannot be opened or validated loses the line; `appendLog` reports it.
    if (!opened) return false;
    return opened->appendDataRotating(line, fileName, 0600, maximumBytes);
}

fs::path logDirectoryURL() {
    return logDirectoryURL(KelvoraRuntimeStorage::currentEnvironment(),
                           KelvoraRuntimeStorage::currentAccountHomeDirectory());
}

fs::path logDirectoryURL(ImportAIFeedbackEnvironment environment, const std::optional<fs::path>& accountHomeDirectory) {
    using namespace KelvoraRuntimeStorage;
    if (environment == ImportAIFeedbackEnvironment::prod) {
        // Without an absolute account home, the path lies below /dev/null, a device, so no folder
        // can exist there and every append fails.
        if (!accountHomeDirectory || !accountHomeDirectory->is_absolute())
            return fs::path("/dev/null/Kelvora-FailClosed") / "Logs";
        return productLogsDirectory(accountHomeDirectory->lexically_normal(), logDirectoryName());
    }
    return isolatedRuntimeRoot(environment) / "Logs";
}

void appendLog(std::string message) {
    logQueue().post([message = std::move(message)] {
        // The path is resolved inside the queued closure, on the queue's thread, so `appendLog`
        // returns before any file system access.
        if (!appendLogSynchronously(message, logDirectoryURL(), logFileName(), maximumLogBytes)) reportFailure();
    });
}

void waitForPendingLogLines() { logQueue().waitIdle(); }

}  // namespace kelvora::BuildInfo
