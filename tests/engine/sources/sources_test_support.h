#pragma once
// Small helpers of the source tests: files with chosen times and modes, and
// running outside tools.

#include <sys/stat.h>
#include <fcntl.h>
#include <sys/time.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/process_runner.h"
#include "support/temp_dir.h"

namespace kelvora::test {

// Writes `bytes` at `path` (folders created) with the modification time set
// to `unixSeconds` when given.
inline void makeFile(const std::filesystem::path& path, const std::string& bytes = "x",
                     std::optional<double> unixSeconds = std::nullopt) {
    std::filesystem::create_directories(path.parent_path());
    writeFile(path, bytes);
    if (unixSeconds) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(*unixSeconds);
        times[0].tv_nsec = times[1].tv_nsec =
            static_cast<long>((*unixSeconds - static_cast<double>(static_cast<time_t>(*unixSeconds))) * 1e9);
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
}

// Runs an absolute program; the result, or none when it could not run.
inline std::optional<ProcessResult> runTool(const std::string& program, const std::vector<std::string>& arguments) {
    if (!std::filesystem::exists(program)) return std::nullopt;
    ProcessRequest request;
    request.program = program;
    request.arguments = arguments;
    request.standardError = ProcessOutput::capture();
    auto result = ProcessRunner::run(request);
    if (!result) return std::nullopt;
    return *result;
}

}  // namespace kelvora::test
