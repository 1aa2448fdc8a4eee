#pragma once
// Runs one outside program to completion: posix_spawn of an absolute path with
// an argument list (never a shell), a minimal environment, standard input from
// /dev/null or a caller's descriptor, output pipes read while the child runs,
// and a time limit enforced by SIGTERM and, after a grace period, SIGKILL to
// the child's own process group. Only the child's own pid is ever waited on.
//
// Time limits are measured on the steady clock against the real process; they
// are plain fields of the request so tests can make them short.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace kelvora {

struct ProcessLimits {
    // From the spawn until the child must have ended.
    std::chrono::milliseconds timeout{45'000};
    // After SIGTERM, how long the child may take before SIGKILL.
    std::chrono::milliseconds terminationGrace{2'000};
    // Standard output beyond this many bytes stops the child (an error).
    std::uint64_t maxStandardOutputBytes = 256ull << 20;
    // Captured standard error beyond this many bytes is dropped silently.
    std::size_t maxStandardErrorBytes = 64u << 10;
};

// Where one of the child's output streams goes.
struct ProcessOutput {
    enum class Mode { discard, capture, descriptor };
    Mode mode = Mode::discard;
    int descriptor = -1;  // for `descriptor`: bytes are written here; not owned

    static ProcessOutput discard() { return {Mode::discard, -1}; }
    static ProcessOutput capture() { return {Mode::capture, -1}; }
    // The runner copies the pipe into `fd` as it arrives (counted against the
    // output limit). `fd` stays the caller's.
    static ProcessOutput toDescriptor(int fd) { return {Mode::descriptor, fd}; }
};

struct ProcessRequest {
    std::string program;                 // absolute path; also argv[0]
    std::vector<std::string> arguments;  // argv[1...]
    // Whole environment of the child; absent means `minimalEnvironment()`.
    std::optional<std::vector<std::string>> environment;
    // -1: /dev/null. Otherwise a descriptor that becomes the child's standard
    // input (shared file offset; the caller positions it). Not owned.
    int standardInput = -1;
    // -1: the parent's current folder. Otherwise a folder descriptor the child
    // starts in. Not owned.
    int workingDirectory = -1;
    ProcessOutput standardOutput = ProcessOutput::capture();
    ProcessOutput standardError = ProcessOutput::discard();
    ProcessLimits limits;
};

struct ProcessResult {
    bool exited = false;   // normal exit (then `exitCode`), else killed by `signal`
    int exitCode = -1;
    int signal = 0;
    std::string standardOutput;  // only with ProcessOutput::capture()
    std::string standardError;   // only with ProcessOutput::capture(), truncated to the limit
    std::uint64_t standardOutputBytes = 0;  // bytes read from standard output

    bool succeeded() const { return exited && exitCode == 0; }
};

struct ProcessRunnerError {
    enum class Kind {
        invalidRequest,       // relative program path, empty program, bad output descriptor
        launchFailed,         // pipe or posix_spawn failed (errorNumber)
        ioFailed,             // reading a pipe or writing the output descriptor failed
        timedOut,             // the time limit ran out; the child was stopped
        outputLimitExceeded,  // standard output passed its limit; the child was stopped
    };
    Kind kind = Kind::launchFailed;
    std::string program;
    int errorNumber = 0;
    // For timedOut / outputLimitExceeded / ioFailed: SIGKILL was needed.
    bool killed = false;

    std::string description() const;
};

class ProcessRunner {
public:
    // Runs the request and returns when the child has ended and been reaped
    // (or could not be started). Blocks the calling thread; any thread may
    // call it, concurrently. Every failure, including a time-out, is an error;
    // a non-zero exit is a result (see `succeeded()`). No descriptor of this
    // process other than the three standard ones reaches the child.
    static std::expected<ProcessResult, ProcessRunnerError> run(const ProcessRequest& request);

    // "PATH=/usr/bin:/bin" and "LC_ALL=C.UTF-8": enough for system tools, and
    // nothing of the user's own environment (no HOME, no tool configuration).
    static std::vector<std::string> minimalEnvironment();
};

}  // namespace kelvora
