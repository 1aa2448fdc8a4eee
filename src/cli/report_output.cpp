#include "cli/report_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// Temporary file in the same folder, then a rename over the destination.
std::expected<void, std::string> writeFileReplacing(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(systemMessage(path, ec.value()));
    const auto temporary = path.parent_path() / ("." + path.filename().string() + "." + Uuid::random().lowercased() + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return std::unexpected(systemMessage(path, errno));
    const bool written = writeWhole(fd, bytes) && ::fsync(fd) == 0;
    const int writeError = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = written ? errno : writeError;
        ::unlink(temporary.c_str());
        return std::unexpected(systemMessage(path, error));
    }
    return {};
}

}  // namespace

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
        if (auto written = writeFileReplacing(*outputURL, *encoded); !written) return written;
    }
    if (!(quiet && outputURL)) out << *encoded << '\n';
    return {};
}

}  // namespace kelvora::DoviSelvaneCommandLine
