/*
 * Builds the photo rail's score and tooltip from the scanner's analyses. completeAnalysis looks up
 * the item's analysis and accepts it only when it exists and is complete. railScore combines that
 * analysis with the photo's burst score through the badge display rule and drops non-finite
 * results. The help text joins the verdict's tone title with the burst rank and score. Both public
 * lookups give their pending form when no complete analysis exists.
 */
#include "workspace/review_cell_texts.h"

#include <cmath>
#include <string_view>

#include "base/number_format.h"
#include "engine/review/import_gallery_sorter_scores.h"
#include "engine/review/import_review_badges.h"
#include "workspace/workspace_model.h"

namespace kelvora {

namespace {

// A missing entry, a null pointer and any status other than complete all give nullptr.
const ImportAIAnalysis* completeAnalysis(const WorkspaceModel& model, const ImportMediaItem& item) {
    const auto& analyses = model.scanner().aiAnalyses();
    const auto found = analyses.find(item.id);
    if (found == analyses.end() || !found->second || found->second->status != ImportAIAnalysisStatus::complete)
        return nullptr;
    return found->second.get();
}

std::optional<double> railScore(const WorkspaceModel& model, const ImportMediaItem& item,
                                const ImportAIAnalysis& analysis) {
    // The burst score is computed from the whole analyses map. displayScore chooses between it and
    // the analysis, and a NaN or infinite result becomes no score.
    const auto burstScore = ImportGallerySorter::burstPhotoScore(item, model.scanner().aiAnalyses());
    const auto score = ImportReviewScoreColor::displayScore(analysis, burstScore);
    if (!score || !std::isfinite(*score)) return std::nullopt;
    return score;
}

// Each tone has its own title; a value outside the enum falls back to the manual-review title.
std::string_view toneTitle(ImportAIRecommendationTone tone) {
    switch (tone) {
        case ImportAIRecommendationTone::reliable: return "Reliable focus";
        case ImportAIRecommendationTone::candidate: return "Keeper candidate";
        case ImportAIRecommendationTone::compare: return "Compare focus";
        case ImportAIRecommendationTone::problem: return "Soft or unreliable focus";
        case ImportAIRecommendationTone::manual: return "Manual review";
        case ImportAIRecommendationTone::pending: return "Focus signal pending";
        case ImportAIRecommendationTone::notRecommended: return "Not recommended for focus";
    }
    return "Manual review";
}

}  // namespace

std::optional<double> primaryPhotoRailQualityScore(const WorkspaceModel& model, const ImportMediaItem& item) {
    const ImportAIAnalysis* analysis = completeAnalysis(model, item);
    if (!analysis) return std::nullopt;
    return railScore(model, item, *analysis);
}

std::string primaryPhotoRailQualityHelp(const WorkspaceModel& model, const ImportMediaItem& item) {
    const ImportAIAnalysis* analysis = completeAnalysis(model, item);
    if (!analysis) return "Focus signal pending.";
    return primaryPhotoRailQualityHelpText(ImportAIRecommendationText::photoVerdict(*analysis).tone,
                                           analysis->technicalRankInBurst, analysis->burstSize,
                                           railScore(model, item, *analysis));
}

std::string primaryPhotoRailQualityHelpText(ImportAIRecommendationTone tone, std::optional<std::int64_t> burstRank,
                                            std::optional<std::int64_t> burstSize, std::optional<double> score) {
    // With rank 3, size 9 and score 72.4 the result is "Reliable focus. Burst rank 3/9. Burst
    // score 72.". With size 1 and no score it is "Reliable focus. Burst score pending.".
    std::string help(toneTitle(tone));
    // A score that is not a finite number counts as absent.
    std::optional<std::string> shown;
    if (score && std::isfinite(*score)) shown = formatFixed(*score, 0);
    if (burstRank && burstSize && *burstSize >= 2) {
        help += ". Burst rank " + formatInteger(*burstRank) + "/" + formatInteger(*burstSize) + ".";
        // When a rank is shown and the score is missing, the score is left out rather than shown
        // as pending.
        if (shown) help += " Burst score " + *shown + ".";
        return help;
    }
    if (shown) return help + ". Burst score " + *shown + ".";
    return help + ". Burst score pending.";
}

}  // namespace kelvora
