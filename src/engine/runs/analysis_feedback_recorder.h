#pragma once
// Records every culling decision as one feedback event: prepared at once on
// the main thread from the scanner's state (marks after the decision, the AI
// prediction before it, session stamps, sequence number), then settled off
// the main thread inside the feedback write coordinator's serial chain,
// where the photo's identity is proved (or the event is quarantined under a
// placeholder photo id), the marks are re-keyed to the stable photo id and
// the event is stored. A proved identity is written back to the photo on the
// main thread unless the photo was re-keyed meanwhile.
//
// Threads: `recordAIFeedback` on the main thread only; it never blocks. The
// recorder may be destroyed while writes are queued: their write-backs then
// do nothing (the events are still stored).

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/core/import_ai_feedback_event.h"
#include "engine/runs/analysis_run_host.h"
#include "engine/runs/analysis_run_types.h"

namespace kelvora {

class AnalysisFeedbackRecorder {
public:
    // `host` and `services` must outlive the recorder; the pack provider of
    // `services` names the model pack of events whose analysis names none.
    AnalysisFeedbackRecorder(AnalysisRunHost& host, AnalysisRunCollaborators collaborators,
                             const AnalysisRunServices& services);
    ~AnalysisFeedbackRecorder();
    AnalysisFeedbackRecorder(const AnalysisFeedbackRecorder&) = delete;
    AnalysisFeedbackRecorder& operator=(const AnalysisFeedbackRecorder&) = delete;

    // Prepares the event of the decision on the photo at `index` (nothing
    // for an index out of range) and queues its write.
    void recordAIFeedback(std::int64_t index, ImportAIUserDecision decision,
                          std::optional<ImportAIDecisionOrigin> origin = std::nullopt,
                          std::optional<ImportPhotoIdentity> preResolvedIdentity = std::nullopt,
                          std::optional<ImportPhotoIdentityStatus> preResolvedIdentityStatus = std::nullopt,
                          bool identityResolutionWasAttempted = false);

    static constexpr std::string_view rankerVersion = "import-ai-ranker-v1";

private:
    struct Alive {
        AnalysisRunHost* host;
    };

    AnalysisRunHost& host_;
    AnalysisRunCollaborators collaborators_;
    const AnalysisRunServices& services_;
    std::shared_ptr<Alive> alive_;
};

}  // namespace kelvora
