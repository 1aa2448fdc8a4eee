#include "engine/imaging/exiftool_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "base/process_runner.h"
#include "base/unique_fd.h"

namespace kelvora::ExifToolRunner {

namespace {

std::mutex& settingsLock() {
    static std::mutex lock;
    return lock;
}

ExifToolSettings& settingsStorage() {
    static ExifToolSettings stored;
    return stored;
}

bool runSingle(const std::vector<std::string>& arguments, int standardInput, int outputFd) {
    const ExifToolSettings s = settings();
    ProcessRequest request;
    request.program = s.executable;
    request.arguments = arguments;
    request.environment = environment();
    request.standardInput = standardInput;
    request.standardOutput = ProcessOutput::toDescriptor(outputFd);
    request.standardError = ProcessOutput::discard();
    request.limits.timeout = s.singleFileTimeLimit;
    request.limits.terminationGrace = s.terminationGrace;
    request.limits.maxStandardOutputBytes = s.maxOutputBytes;
    auto result = ProcessRunner::run(request);
    return result && result->succeeded() && result->standardOutputBytes > 0;
}

}  // namespace

ExifToolSettings settings() {
    std::lock_guard guard(settingsLock());
    return settingsStorage();
}

void setSettings(const ExifToolSettings& settings) {
    std::lock_guard guard(settingsLock());
    settingsStorage() = settings;
}

ScopedSettings::ScopedSettings(const ExifToolSettings& s) : previous_(settings()) { setSettings(s); }
ScopedSettings::~ScopedSettings() { setSettings(previous_); }

std::int64_t batchTimeLimitSeconds(std::size_t fileCount) {
    return std::max<std::int64_t>(20, static_cast<std::int64_t>(fileCount / 3));
}

std::vector<std::string> environment() {
    auto env = ProcessRunner::minimalEnvironment();
    env.emplace_back("EXIFTOOL_HOME=/dev/null");
    return env;
}

bool extractToDescriptor(const std::vector<std::string>& arguments, int outputFd) {
    if (outputFd < 0) return false;
    return runSingle(arguments, -1, outputFd);
}

bool extractFromDescriptor(const std::vector<std::string>& arguments, int sourceFd, int outputFd) {
    if (sourceFd < 0 || outputFd < 0) return false;
    if (::lseek(sourceFd, 0, SEEK_SET) != 0) return false;
    UniqueFd input(::fcntl(sourceFd, F_DUPFD_CLOEXEC, 0));
    if (!input || ::lseek(input.get(), 0, SEEK_SET) != 0) return false;
    return runSingle(arguments, input.get(), outputFd);
}

bool runInDirectory(const std::vector<std::string>& arguments, int workingDirectoryFd, std::size_t fileCount) {
    if (workingDirectoryFd < 0) return false;
    const ExifToolSettings s = settings();
    ProcessRequest request;
    request.program = s.executable;
    request.arguments = arguments;
    request.environment = environment();
    request.workingDirectory = workingDirectoryFd;
    request.standardOutput = ProcessOutput::discard();
    request.standardError = ProcessOutput::discard();
    request.limits.timeout = s.batchSecond * batchTimeLimitSeconds(fileCount);
    request.limits.terminationGrace = s.terminationGrace;
    auto result = ProcessRunner::run(request);
    return result && result->succeeded();
}

}  // namespace kelvora::ExifToolRunner
