#pragma once
// The worker of one photo of an analysis run: the per-photo analysis step
// with the scanner's guards (the file is still the scanned one, a lost
// binding is a failure) and the run's snapshot looked at before the store;
// a fresh result is saved with its cache identity and retry times.
//
// Blocking (identity resolution, the store, the analyser); runs on a worker
// thread, never the main one. Never fails: problems become results with a
// failure record. Cancellation is checked before the work, after the
// identity and before the analyser; a cancelled worker gives none. Once the
// analyser has started the worker runs to its end.

#include <optional>
#include <stop_token>

#include "engine/runs/analysis_run_types.h"
#include "engine/runs/photo_analysis_step.h"

namespace kelvora {

std::optional<AIAnalysisTaskResult> runAnalysisWorker(const AnalysisRunContext& context, const ImportMediaItem& photo,
                                                      std::stop_token stop);

}  // namespace kelvora
