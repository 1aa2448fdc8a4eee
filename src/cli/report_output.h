#pragma once
// What every command-line runner shares: the progress sink and the report
// output. Reports are pretty JSON with sorted keys and escaped slashes; with
// an output path the same bytes (no final line break) are written there
// first, through a temporary file in the same folder and a rename, creating
// parent folders; standard output gets the report and one line break unless
// `quiet` is set together with an output path.
//
// A report never replaces what it did not write: it is created at a free
// name (a rename that refuses to replace whatever appeared there meanwhile),
// or replaces a regular single-link file that is itself a report of the same
// mode (a JSON object with the same top-level keys). A folder, a named pipe,
// a device, a symbolic link, a file with other names or any other file (a
// photo) at the path is refused with a sentence that names the path.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kelvora::DoviSelvaneCommandLine {

// One progress line per message on standard error, each in a single write;
// nothing when `quiet`. Callable from any thread.
using ProgressSink = std::function<void(std::string_view)>;
ProgressSink makeProgressSink(bool quiet);

// Lines that say what a run found when it found nothing to work on, on
// standard error, each in a single write, also when quiet. Any thread.
void writeNotes(const std::vector<std::string>& notes);

// Before a mode's work: refuses an output path where no report may be written
// (anything but nothing or a regular file holding a JSON object), so a long
// run does not end in that refusal. None without an output path.
std::expected<void, std::string> checkReportOutput(const std::optional<std::filesystem::path>& outputURL);

// Encodes and writes a report. The error is the message a runner prints
// after "Error: " (an encoder failure, such as a non-finite number, or a file
// error); nothing reaches `out` then.
std::expected<void, std::string> writeReport(const nlohmann::json& report,
                                             const std::optional<std::filesystem::path>& outputURL, bool quiet,
                                             std::ostream& out);

}  // namespace kelvora::DoviSelvaneCommandLine
