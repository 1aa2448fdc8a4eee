/*
 * Turns each error case into its English sentence. Most cases put a fixed phrase before the
 * payload, the two cases without a payload give a fixed sentence, and payloadCodingFailed returns
 * the coder's text unchanged.
 */
#include "engine/analysis/import_ai_analysis_database_error.h"

namespace kelvora {

std::string ImportAIAnalysisDatabaseError::description() const {
    switch (kind) {
        case Case::openFailed:
        // A newer schema reads like any failed opening; only the payload tells the two apart.
        case Case::newerSchema: return "Could not open AI cache: " + payload;
        case Case::queryFailed: return "AI SQLite failed: " + payload;
        case Case::requiredSourceUnavailable: return "Required feedback source does not exist: " + payload;
        case Case::unsupportedFeedbackSource:
            return "Required feedback source has no supported feedback tables: " + payload;
        case Case::unsafePathCollision: return "Unsafe feedback path collision: " + payload;
        case Case::invalidFeedbackContract: return "AI feedback event is missing Phase 1 provenance fields.";
        case Case::unverifiedAnalysisIdentity:
            return "AI analysis cache writes require a verified current identity and exact asset SHA.";
        case Case::payloadCodingFailed: return payload;
        case Case::feedbackEventConflict:
            return "AI feedback event " + payload + " is already stored with other contents";
        case Case::calledOnMainThread: return "The main thread may not open the AI database: " + payload;
    }
    // Reached only for a kind outside the enumerators, as through a cast; the bare payload is
    // returned then.
    return payload;
}

}  // namespace kelvora
