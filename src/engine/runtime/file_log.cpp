#include "engine/runtime/file_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/serial_queue.h"
#include "base/unique_fd.h"
#include "engine/runtime/build_info.h"
#include "engine/runtime/product_store_paths.h"
#include "engine/runtime/secure_directory.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora::BuildInfo {

namespace fs = std::filesystem;

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s` (shortest
// form, no surrogates, at most U+10FFFF) and its code point; 0 when malformed.
std::size_t decodeUtf8(std::string_view s, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t len = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool isRegularWithOneLink(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Holds an exclusive open-file-description lock on a whole file; such locks
// serialise threads of one process as well as processes.
class FileLock {
public:
    explicit FileLock(int fd) : fd_(fd) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        int rc;
        do rc = ::fcntl(fd_, F_OFD_SETLKW, &fl);
        while (rc != 0 && errno == EINTR);
        locked_ = rc == 0;
    }
    ~FileLock() {
        if (!locked_) return;
        struct flock fl {};
        fl.l_type = F_UNLCK;
        fl.l_whence = SEEK_SET;
        ::fcntl(fd_, F_OFD_SETLK, &fl);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return locked_; }

private:
    int fd_;
    bool locked_ = false;
};

// Opens `path` (absolute, already validated by the secure directory) again
// from "/" one component at a time without following links, for the
// descriptor-relative calls of the rotating append.
UniqueFd openDirectoryWithoutLinks(const fs::path& path) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd current(::open("/", flags));
    if (!current) return {};
    for (const auto& component : path.relative_path()) {
        if (component.empty()) continue;
        UniqueFd next(::openat(current.get(), component.c_str(), flags));
        if (!next) return {};
        current = std::move(next);
    }
    return current;
}

// The locked, rotating append. Every attempt opens the current file and locks
// it; when another writer moved that file aside while this one waited for the
// lock, the name no longer reaches the locked file and the attempt starts over.
bool appendRotating(int dirFd, const std::string& leaf, std::string_view line, std::uint64_t maximumBytes,
                    const RuntimeFileManager& fileManager, const std::optional<fs::path>& home) {
    using KelvoraRuntimeStorage::descriptorIsOutsideProductStores;
    auto outside = [&] { return descriptorIsOutsideProductStores(dirFd, fileManager, home); };
    const std::string rotated = leaf + ".1";
    // An attempt starts over only when another writer has just moved the
    // file aside, so every retry follows someone's progress; under many busy
    // writers one may be overtaken several times in a row (the lock is not
    // fair). Past a generous bound the file keeps changing under us, and the
    // line is given up rather than spin.
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (!outside()) return false;
        // O_NONBLOCK: a named pipe at the name fails at once instead of waiting
        // for a reader (regular files ignore the flag).
        UniqueFd file(
            ::openat(dirFd, leaf.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (!file) return false;
        FileLock lock(file.get());
        if (!lock.locked()) return false;
        struct stat held {}, named {};
        if (::fstat(file.get(), &held) != 0 || !S_ISREG(held.st_mode)) return false;
        // While this writer waited for the lock, its generation may have been
        // moved aside and then replaced by a newer rotated one: start over.
        if (held.st_nlink == 0) continue;
        if (!isRegularWithOneLink(held)) return false;
        if (::fstatat(dirFd, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // moved aside and not yet recreated
            return false;
        }
        if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) continue;

        if (static_cast<std::uint64_t>(held.st_size) >= maximumBytes) {
            struct stat old {};
            if (::fstatat(dirFd, rotated.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
                if (!isRegularWithOneLink(old)) return false;
            } else if (errno != ENOENT) {
                return false;
            }
            if (!outside()) return false;
            if (::renameat(dirFd, leaf.c_str(), dirFd, rotated.c_str()) != 0) return false;
            continue;  // the next attempt starts the new file
        }

        if (!outside()) return false;
        if (!writeAll(file.get(), line)) return false;
        if (::fstat(file.get(), &held) != 0 || !isRegularWithOneLink(held)) return false;
        return outside();
    }
    return false;
}

SerialQueue& logQueue() {
    // Never destroyed: lines still queued at exit are lost, as documented.
    static SerialQueue* queue = new SerialQueue("Kelvora.BuildInfo.Log");
    return *queue;
}

void reportFailure() {
    const std::string text = appName() + " log error: descriptor-anchored append failed\n";
    writeAll(STDERR_FILENO, text);
}

}  // namespace

LogTimeline::Reading LogTimeline::read() {
    const std::uint64_t now = clock_.uptimeNanoseconds();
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
        const std::size_t len = decodeUtf8(message, cp);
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
    if (!opened) return false;
    const UniqueFd dirFd = openDirectoryWithoutLinks(opened->url());
    if (!dirFd) return false;
    return appendRotating(dirFd.get(), std::string(fileName), line, maximumBytes, fileManager, homeDirectory);
}

fs::path logDirectoryURL() {
    return logDirectoryURL(KelvoraRuntimeStorage::currentEnvironment(),
                           KelvoraRuntimeStorage::currentAccountHomeDirectory());
}

fs::path logDirectoryURL(ImportAIFeedbackEnvironment environment, const std::optional<fs::path>& accountHomeDirectory) {
    using namespace KelvoraRuntimeStorage;
    if (environment == ImportAIFeedbackEnvironment::prod) {
        if (!accountHomeDirectory || !accountHomeDirectory->is_absolute())
            return fs::path("/dev/null/Kelvora-FailClosed") / "Logs";
        return productLogsDirectory(accountHomeDirectory->lexically_normal(), logDirectoryName());
    }
    return isolatedRuntimeRoot(environment) / "Logs";
}

void appendLog(std::string message) {
    logQueue().post([message = std::move(message)] {
        if (!appendLogSynchronously(message, logDirectoryURL(), logFileName(), maximumLogBytes)) reportFailure();
    });
}

void waitForPendingLogLines() { logQueue().waitIdle(); }

}  // namespace kelvora::BuildInfo
