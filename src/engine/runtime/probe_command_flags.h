#pragma once
// The command-line switches that mark a diagnostic probe run. The runtime
// environment rule reads them, so they live with the runtime rather than with
// the analysis code that also names them.

#include <set>
#include <string>

namespace kelvora::ImportAIFeedbackRuntime {

// The eight probe switches, compared with whole arguments, case-sensitively.
// Created once on first use; any thread.
const std::set<std::string, std::less<>>& probeCommandFlags();

}  // namespace kelvora::ImportAIFeedbackRuntime
