/*
 * Runs exiftool as a child process in three ways: a single run whose standard output goes into a
 * caller's descriptor, a batch run inside a working folder, and a per-thread persistent process
 * driven by numbered requests. Every run copies the shared settings once at its start, so
 * `setSettings` affects only runs started afterwards. The persistent worker is thread-local, so
 * threads never share a process or a request counter.
 */
#include "engine/imaging/exiftool_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/persistent_process.h"
#include "base/process_runner.h"
#include "base/unique_fd.h"

namespace kelvora::ExifToolRunner {

namespace {

// Function-local statics are initialised once on first use, even when threads race, so
// `settings()` called before any `setSettings` returns the defaults.
std::mutex& settingsLock() {
    static std::mutex lock;
    return lock;
}

ExifToolSettings& settingsStorage() {
    static ExifToolSettings stored;
    return stored;
}

// Both extract calls go through here, and success needs at least one output byte, so a run that
// exits 0 but prints nothing fails.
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

// The calling thread's persistent exiftool.
struct ThreadWorker {
    std::unique_ptr<PersistentProcess> process;
    std::string executable;
    // Counts requests over the thread's lifetime and is not reset when the process is replaced, so
    // request numbers keep growing across processes.
    std::uint64_t requests = 0;
};

ThreadWorker& threadWorker() {
    thread_local ThreadWorker worker;
    return worker;
}

// An argument the argument stream carries unchanged: one line, no white
// space at its ends (exiftool trims it), not a comment.
bool expressible(std::string_view argument) {
    if (argument.empty() || argument.front() == '#') return false;
    if (argument.find_first_of("\n\r") != std::string_view::npos || argument.find('\0') != std::string_view::npos)
        return false;
    // Only these four characters count as edge white space, so " -JpgFromRaw" is refused while an
    // inner space, as in "/a b/c", is allowed.
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    return !space(argument.front()) && !space(argument.back());
}

}  // namespace

bool stayOpenEnabled() {
    const ExifToolSettings s = settings();
    switch (s.stayOpen) {
        case ExifToolSettings::StayOpen::on: return true;
        case ExifToolSettings::StayOpen::off: return false;
        // With `automatic`, only the exact default path turns the worker on; any other path, even
        // one that names the same program, runs one process per tag.
        case ExifToolSettings::StayOpen::automatic: return s.executable == ExifToolSettings{}.executable;
    }
    return false;
}

bool extractTagsWithWorker(const std::string& source, const std::vector<std::string>& tags,
                           const std::string& outputPrefix) {
    if (source.empty() || source.front() != '/' || outputPrefix.empty() || outputPrefix.front() != '/' ||
        tags.empty())
        return false;
    for (const auto* argument : {&source, &outputPrefix})
        if (!expressible(*argument)) return false;
    for (const auto& tag : tags)
        if (!expressible(tag) || tag.size() < 2 || tag.front() != '-') return false;

    const ExifToolSettings s = settings();
    auto& worker = threadWorker();
    // A worker started for another executable is dropped first, so a settings change takes effect
    // on this thread's next request.
    if (worker.process && worker.executable != s.executable) worker.process.reset();
    if (!worker.process) {
        worker.process = PersistentProcess::start(s.executable, {"-stay_open", "True", "-@", "-"}, environment(),
                                                  s.terminationGrace);
        worker.executable = s.executable;
        if (!worker.process) return false;
    }
    // Each request carries its own number, so an answer is never taken for
    // another's; a file's bytes never reach this stream (they go to files).
    const std::uint64_t number = ++worker.requests;
    // For request 3 with tags -JpgFromRaw and -PreviewImage, the lines are -b, -W!, the prefix
    // followed by .%t, both tags, the source and -execute3, and the answer must end with {ready3}.
    std::string request = "-b\n-W!\n" + outputPrefix + ".%t\n";
    for (const auto& tag : tags) request += tag + "\n";
    request += source + "\n";
    request += fmt::format("-execute{}\n", number);
    const std::string terminator = fmt::format("{{ready{}}}\n", number);

    const auto deadline = std::chrono::steady_clock::now() + s.singleFileTimeLimit;
    std::string answer;
    // The answer text is not inspected; only reaching the terminator within 1 MiB and before the
    // one deadline counts as success.
    if (worker.process->send(request, deadline) &&
        worker.process->receive(terminator, answer, 1u << 20, deadline) == PersistentProcess::Answer::complete)
        return true;
    worker.process.reset();  // stopped now; the next request starts a new one
    return false;
}

void stopThreadWorker() { threadWorker().process.reset(); }

int threadWorkerProcessId() {
    auto& worker = threadWorker();
    return worker.process ? worker.process->pid() : -1;
}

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
    // For example, 90 files give 30 s, while 30 files give 10 s, which is raised to the floor of
    // 20 s.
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
    // The duplicate is close-on-exec and shares its file offset with `sourceFd`, so the second
    // seek rewinds both, and the child's reading also moves the caller's offset.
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
    // With the default one-second unit, 300 files allow 100 × 1000 ms, which is 100 s.
    request.limits.timeout = s.batchSecond * batchTimeLimitSeconds(fileCount);
    request.limits.terminationGrace = s.terminationGrace;
    auto result = ProcessRunner::run(request);
    return result && result->succeeded();
}

}  // namespace kelvora::ExifToolRunner
