/*
 * Threshold tests on a finished analysis: two on the bird/not-bird classification and one on
 * whether the scores make a reliable best pick.
 */
#include "engine/analysis/import_ai_analyzer.h"

namespace kelvora::ImportAIAnalyzer {

bool isLikelyBird(const std::optional<ImportAIBirdClassification>& c) {
    if (!c || c->label != "bird") return false;
    // Equal confidences count as bird, so a "bird" label with both confidences missing passes (0
    // <= 0).
    return c->notBirdConfidence.value_or(0) <= c->birdConfidence.value_or(0);
}

bool isLikelyNonBird(const std::optional<ImportAIBirdClassification>& c) {
    if (!c || c->label != "not_bird") return false;
    const double notBird = c->notBirdConfidence.value_or(0);
    const double bird = c->birdConfidence.value_or(0);
    // notBird 0.7 with bird 0.5 passes (gap 0.2); notBird 0.7 with bird 0.6 fails (gap 0.1).
    return notBird >= 0.6 && bird <= notBird && notBird - bird >= 0.15;
}

bool isReliableAIBest(const ImportAIScores& s) {
    // An absent value passes its floor; only present values are held to it, and the last term
    // requires eye confidence or eye sharpness.
    const auto atLeast = [](const std::optional<double>& v, double floor) { return !v || *v >= floor; };
    return s.technicalScore && *s.technicalScore >= 58 && s.headVisible && s.eyeVisible &&
           atLeast(s.eyeConfidence, 0.35) && atLeast(s.headConfidence, 0.45) && atLeast(s.subjectScaleScore, 38) &&
           atLeast(s.detailQualityScore, 34) && (s.eyeConfidence || s.eyeSharpness);
}

}  // namespace kelvora::ImportAIAnalyzer
