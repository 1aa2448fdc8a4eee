#include "cli/report_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/uuid.h"

namespace kelvora::DoviSelvaneCommandLine {

namespace {

bool writeWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string systemMessage(const std::filesystem::path& path, int error) {
    return "Could not write " + path.string() + ": " + std::strerror(error);
}

// A report this large is not ours: it is never read back to be compared.
constexpr std::uint64_t kMaximumReplacedReportBytes = 256ull << 20;

std::string refusal(const std::filesystem::path& path, std::string_view what) {
    return "Refusing to write the report to " + path.string() + ": " + std::string(what) +
           ". Reports are written to a new file or over an earlier report of the same mode.";
}

// The top-level keys of the JSON object in the regular file open at `fd`; none
// when it is larger than the cap or not a JSON object.
std::optional<std::set<std::string>> reportKeys(int fd, const struct stat& st) {
    if (static_cast<std::uint64_t>(st.st_size) > kMaximumReplacedReportBytes) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kMaximumReplacedReportBytes) return std::nullopt;
    }
    auto parsed = json::parse(bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    std::set<std::string> keys;
    for (const auto& [key, value] : parsed->items()) keys.insert(key);
    return keys;
}

// What stands at `path`: nothing (false), or an earlier report that may be
// replaced (true: a regular file with one link holding a JSON object, with
// the same top-level keys as `report` when one is given). Anything else is
// refused with the sentence to print.
std::expected<bool, std::string> examineOutput(const std::filesystem::path& path, const nlohmann::json* report) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return false;
        return std::unexpected(systemMessage(path, errno));
    }
    if (S_ISDIR(st.st_mode)) return std::unexpected(refusal(path, "it is a folder"));
    if (S_ISLNK(st.st_mode)) return std::unexpected(refusal(path, "it is a symbolic link"));
    if (S_ISFIFO(st.st_mode)) return std::unexpected(refusal(path, "it is a named pipe"));
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return std::unexpected(refusal(path, "it is a device"));
    if (!S_ISREG(st.st_mode)) return std::unexpected(refusal(path, "it is not a regular file"));
    if (st.st_nlink != 1) return std::unexpected(refusal(path, "the file has other names"));
    // O_NONBLOCK and O_NOFOLLOW: whatever was swapped in since is refused, never waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(systemMessage(path, errno));
    struct stat opened {};
    std::optional<std::set<std::string>> keys;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_ino == st.st_ino &&
        opened.st_dev == st.st_dev)
        keys = reportKeys(fd, opened);
    ::close(fd);
    if (!keys) return std::unexpected(refusal(path, "the file there is not a report"));
    if (report) {
        std::set<std::string> expected;
        for (const auto& [key, value] : report->items()) expected.insert(key);
        // A JSON file of the user's own looks the same as a report of another
        // mode from here: only what is certain is said.
        if (*keys != expected)
            return std::unexpected(refusal(path, "the file there is not an earlier report of this mode"));
    }
    return true;
}

// Temporary file in the same folder, then a rename: onto a free name without
// replacing whatever appeared there meanwhile, or over an earlier report.
std::expected<void, std::string> writeReportFile(const std::filesystem::path& path, std::string_view bytes,
                                                 const nlohmann::json& report) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(systemMessage(path, ec.value()));
    auto replacing = examineOutput(path, &report);
    if (!replacing) return std::unexpected(replacing.error());
    const auto temporary = path.parent_path() / ("." + path.filename().string() + "." + Uuid::random().lowercased() + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return std::unexpected(systemMessage(path, errno));
    const bool written = writeWhole(fd, bytes) && ::fsync(fd) == 0;
    const int writeError = errno;
    ::close(fd);
    const bool placed = written && (*replacing ? ::rename(temporary.c_str(), path.c_str())
                                               : ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(),
                                                             RENAME_NOREPLACE)) == 0;
    if (!placed) {
        const int error = written ? errno : writeError;
        ::unlink(temporary.c_str());
        if (error == EEXIST) return std::unexpected(refusal(path, "a file appeared there while the report was written"));
        return std::unexpected(systemMessage(path, error));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> checkReportOutput(const std::optional<std::filesystem::path>& outputURL) {
    if (!outputURL) return {};
    auto examined = examineOutput(*outputURL, nullptr);
    if (!examined) return std::unexpected(examined.error());
    return {};
}

ProgressSink makeProgressSink(bool quiet) {
    if (quiet) return [](std::string_view) {};
    return [](std::string_view message) {
        std::string line(message);
        line += '\n';
        (void)writeWhole(STDERR_FILENO, line);
    };
}

void writeNotes(const std::vector<std::string>& notes) {
    for (const auto& note : notes) (void)writeWhole(STDERR_FILENO, note + "\n");
}

std::expected<void, std::string> writeReport(const nlohmann::json& report,
                                             const std::optional<std::filesystem::path>& outputURL, bool quiet,
                                             std::ostream& out) {
    auto encoded = json::write(report, {.pretty = true, .escapeSlashes = true});
    if (!encoded) return std::unexpected(encoded.error().description());
    if (outputURL) {
        if (auto written = writeReportFile(*outputURL, *encoded, report); !written) return written;
    }
    if (!(quiet && outputURL)) out << *encoded << '\n';
    return {};
}

}  // namespace kelvora::DoviSelvaneCommandLine
