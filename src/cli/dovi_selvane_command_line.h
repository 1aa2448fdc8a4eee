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
// taken by every mode, removed from the arguments before the mode parses
// them, and by the window (see `finishWindowedProcess`).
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

// Ends the windowed application's process after its event loop returned
// `status`: log lines written and workers stopped as by `exitProcess`, and
// after a clean quit (status 0) its own isolated storage root removed unless
// `keepStorage` ("--keep-storage").
[[noreturn]] void finishWindowedProcess(int status, bool keepStorage);

// Removes this process's own isolated storage root when it runs as a probe or
// as a copy outside the installed location (the dev environment); nothing
// else: not a production or test process's storage, not another process's
// root, not the base it lies in. True when something was removed. Call only
// when nothing writes there any more.
bool removeOwnIsolatedStorageRoot();

}  // namespace kelvora::DoviSelvaneCommandLine
