#pragma once
// The command-line dispatcher. The process entry hands it the arguments
// before anything else exists: with no mode switch it returns and the
// application starts; with exactly one it runs that mode headless and ends
// the process with the mode's status (0 success or help, 1 a failed run,
// 2 a usage error); with two or more it prints the general usage (status 2).

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::DoviSelvaneCommandLine {

// Keeps a probe's private storage root (caches, AI database, log) at exit;
// taken by every mode, removed from the arguments before the mode parses them.
inline constexpr std::string_view keepStorageOption = "--keep-storage";

// The eight mode switches, in the order a single mode is identified.
const std::vector<std::string_view>& operationalCommandModes();

// Everything the dispatcher decides and writes, without ending the process:
// none when the arguments (program path first) name no mode, else the exit
// status. Help and reports go to `out`, errors and usage after errors to `err`.
std::optional<int> dispatch(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// Returns when no mode is named; otherwise runs it and ends the process.
void runIfRequested(int argc, char** argv);

// Waits for queued log lines, stops the background work (`stopBackgroundWork`),
// flushes both streams and ends the process without running static destructors.
[[noreturn]] void exitProcess(int status);

// Removes this process's own isolated storage root when it runs as a probe
// (nothing else: not another process's root, not the base it lies in). True
// when something was removed. Call only when nothing writes there any more.
bool removeOwnProbeStorageRoot();

}  // namespace kelvora::DoviSelvaneCommandLine
