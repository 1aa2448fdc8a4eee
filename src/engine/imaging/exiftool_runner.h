#pragma once
// Runs exiftool, the outside metadata tool, through the base ProcessRunner:
// one file at a time with its output copied into a descriptor, or a batch run
// inside a working folder. Knows nothing about caches; the full-preview cache
// builds its extraction steps on these calls.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvora {

struct ExifToolSettings {
    // Absolute path of the program; also argv[0].
    std::string executable = "/usr/bin/exiftool";
    std::chrono::milliseconds singleFileTimeLimit{45'000};
    // After SIGTERM, how long a stopped run may take before SIGKILL.
    std::chrono::milliseconds terminationGrace{2'000};
    // One second of the batch limit max(20, n / 3) seconds; tests shrink it.
    std::chrono::milliseconds batchSecond{1'000};
    // A single-file run writing more than this is stopped and fails.
    std::uint64_t maxOutputBytes = 512ull << 20;
};

namespace ExifToolRunner {

// The settings every run uses, read under a lock at the start of each run.
ExifToolSettings settings();
void setSettings(const ExifToolSettings& settings);

// Installs settings for one scope and puts the previous ones back (tests).
class ScopedSettings {
public:
    explicit ScopedSettings(const ExifToolSettings& settings);
    ~ScopedSettings();
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

private:
    ExifToolSettings previous_;
};

// max(20, fileCount / 3) whole seconds (integer division).
std::int64_t batchTimeLimitSeconds(std::size_t fileCount);

// The environment exiftool runs with: the minimal one, plus EXIFTOOL_HOME
// pointing where no configuration file can exist, so that no
// ".ExifTool_config" (Perl code) is loaded from a home or current folder.
std::vector<std::string> environment();

// Runs exiftool with `arguments`, standard input from /dev/null, standard
// output copied into `outputFd` (not owned), standard error discarded. True
// when it exited with status 0 within the single-file limit and wrote at
// least one byte. Blocks; any thread.
bool extractToDescriptor(const std::vector<std::string>& arguments, int outputFd);

// The same, with the whole of `sourceFd` (repositioned to offset 0 and
// duplicated) as exiftool's standard input; the arguments end in "-".
bool extractFromDescriptor(const std::vector<std::string>& arguments, int sourceFd, int outputFd);

// Runs exiftool in the folder `workingDirectoryFd` (not owned) with standard
// input, output and error on /dev/null. True when it exited with status 0
// within max(20, fileCount / 3) batch seconds; at the limit it gets SIGTERM,
// then SIGKILL after the grace, and is reaped before this returns.
bool runInDirectory(const std::vector<std::string>& arguments, int workingDirectoryFd, std::size_t fileCount);

}  // namespace ExifToolRunner

}  // namespace kelvora
