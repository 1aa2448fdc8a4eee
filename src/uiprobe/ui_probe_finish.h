#pragma once
// The UI probe report's file: written to a temporary file in the output
// folder (made first, with its parents) and renamed over the target, so a
// reader never sees half a report. Main thread.

#include <filesystem>
#include <optional>
#include <string>

#include "workspace/probe/probe_records.h"

namespace kelvora {

// Writes `summary` to `output`; nothing without one. The failure's
// description, none on success.
std::optional<std::string> writeUIScrollProbeSummary(const ImportUIScrollProbeSummary& summary,
                                                     const std::optional<std::filesystem::path>& output);

}  // namespace kelvora
