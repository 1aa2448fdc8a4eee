#pragma once
// The worker of one photo of an analysis run: checks the file is still the
// scanned one, proves the photo's identity, reuses a valid cached analysis
// (from the run's snapshot, then the store), or analyses the photo and saves
// the result with its cache identity and retry times.
//
// Blocking (identity resolution, the store, the analyser); runs on a worker
// thread, never the main one. Never fails: problems become results with a
// failure record. Cancellation is checked before the work, after the
// identity and before the analyser; a cancelled worker gives none. Once the
// analyser has started the worker runs to its end.

#include <optional>
#include <stop_token>

#include "engine/runs/analysis_run_types.h"

namespace kelvora {

std::optional<AIAnalysisTaskResult> runAnalysisWorker(const AnalysisRunContext& context, const ImportMediaItem& photo,
                                                      std::stop_token stop);

// The texts of the workers' identity failure records.
inline constexpr std::string_view kWorkerSourceChangedMessage =
    "Source changed during AI analysis; rescan before retrying.";
inline constexpr std::string_view kWorkerAmbiguousMessage =
    "Photo identity became ambiguous during AI analysis; quarantine before retrying.";

}  // namespace kelvora
