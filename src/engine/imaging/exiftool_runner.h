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
    // Whether previews are asked of one long-running exiftool per thread
    // ("-stay_open True -@ -"), reused across files and tags, instead of one
    // run per tag. `automatic`: only for the system's exiftool at its usual
    // path (a stand-in program need not speak that protocol).
    enum class StayOpen { automatic, on, off };
    StayOpen stayOpen = StayOpen::automatic;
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

// Whether the current settings use a persistent exiftool per thread.
bool stayOpenEnabled();

// Asks the calling thread's persistent exiftool (started on first use, and
// again after a failure or a change of program) to write the value of each
// tag in `tags` ("-JpgFromRaw", ...) of the file at `source` (an absolute
// path, possibly a descriptor alias) as raw bytes into its own file
// `outputPrefix` "." tag name (without the dash); `outputPrefix` is absolute.
// True when exiftool answered within the single-file limit (files exist for
// the tags the source has). False when the request cannot be expressed (a
// path holding a line break or edge white space) or the worker failed: it
// did not answer in time, ended, or answered out of protocol; a failed
// worker is stopped (SIGTERM, grace, SIGKILL) and replaced on the next call,
// and the caller runs the request the one-run-per-tag way instead. Blocks;
// each thread uses its own worker.
bool extractTagsWithWorker(const std::string& source, const std::vector<std::string>& tags,
                           const std::string& outputPrefix);

// Stops the calling thread's worker, if any (tests; threads stop theirs when they end).
void stopThreadWorker();
// The process id of the calling thread's worker; -1 when none runs (tests).
int threadWorkerProcessId();

}  // namespace ExifToolRunner

}  // namespace kelvora
