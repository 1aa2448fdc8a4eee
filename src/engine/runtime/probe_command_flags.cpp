/*
 * Holds the fixed set of probe switches, built once as a function-local static on first call. The
 * transparent std::less<> comparator lets callers look up a std::string_view argument without
 * building a string.
 */
#include "engine/runtime/probe_command_flags.h"

namespace kelvora::ImportAIFeedbackRuntime {

const std::set<std::string, std::less<>>& probeCommandFlags() {
    static const std::set<std::string, std::less<>> flags = {
        "--import-ai-probe",
        "--import-pipeline-probe",
        "--import-opened-burst-probe",
        "--import-qa-probe",
        "--import-ui-scroll-probe",
        "--zuzazade-zidev-phase1-runtime-drill",
        "--import-source-discovery",
        "--import-review-export-smoke",
    };
    return flags;
}

}  // namespace kelvora::ImportAIFeedbackRuntime
