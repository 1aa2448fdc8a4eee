#pragma once
// The auto-labeler's coherence pass: turns the stages' raw, overlapping boxes
// into the final list: duplicate and unreliable subjects out, heads that
// belong to no subject out, duplicate heads suppressed, one head per subject,
// one subject per chosen head, one eye per chosen head, each kind re-ranked.
// A subject or head region given by the caller is used but not repeated.

#include <optional>
#include <vector>

#include "engine/modelpacks/zuzazade_zidev_head_eye_candidates.h"

namespace kelvora {

class ZuzazadeZidevCoherence {
public:
    using Suggested = ZuzazadeZidevSuggestedBox;

    static std::vector<Suggested> coherentSuggestions(
        const std::vector<Suggested>& suggestions, const std::optional<ZuzazadeZidevBox>& existingSubjectBox,
        const std::optional<ZuzazadeZidevBox>& existingHeadBox,
        const std::optional<std::vector<ZuzazadeZidevHeadCandidate>>& headCandidates,
        const std::vector<ZuzazadeZidevHeadEyeCandidate>& eyeCandidates, const Image& image);

    // Walks the list in order (callers sort first).
    static std::vector<Suggested> nonMaxSuppressed(const std::vector<Suggested>& list, double overlapThreshold,
                                                   double containedThreshold, double centerDistanceFactor);
    static std::vector<Suggested> reliableSubjectSuggestions(const std::vector<Suggested>& subjects);
    static std::vector<Suggested> displaySubjectSuggestions(const std::vector<Suggested>& trusted,
                                                            const std::vector<Suggested>& fallback,
                                                            const std::vector<ZuzazadeZidevHeadCandidate>& heads);
    static std::optional<Suggested> bestSubjectSuggestion(const ZuzazadeZidevHeadCandidate& head,
                                                          const std::vector<Suggested>& candidates);
    // The value a subject has for a head (higher is better).
    static double subjectValue(const ZuzazadeZidevHeadCandidate& head, const Suggested& subject);
    static void appendUniqueSubject(const Suggested& subject, std::vector<Suggested>& list);
    // Per kind (subject, head, eye), by confidence (absent = 0), stable; ranks
    // 0, 1, 2, ... with no cap.
    static std::vector<Suggested> rerankedSuggestions(const std::vector<Suggested>& list);
};

}  // namespace kelvora
