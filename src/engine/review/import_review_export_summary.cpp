/*
 * Builds the pre-export summary. make turns each burst summary into a group: the group takes a
 * review-state key, collects the keepers sorted by rating, keeper score and capture order, counts
 * photos lacking a current analysis and photos with reject conflicts, and gathers warning texts.
 * make then tests the destination against the source root. The summary's accessors derive counts
 * and titles from the groups and totalPhotos. exportBlocker checks conditions in a fixed priority
 * and returns the first failure as its message. makeGroup runs the same group building for a
 * single burst.
 */
#include "engine/review/import_review_export_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "base/blank_text.h"
#include "base/count_text.h"
#include "base/number_format.h"
#include "base/score_order.h"
#include "base/stable_merge_sort.h"
#include "engine/analysis/import_capture_order.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/review/import_burst_review_state_store.h"
#include "engine/review/import_service.h"

namespace kelvora {

namespace {

// The same text blocks export both when there are no groups and when no group has a keeper.
constexpr std::string_view kNoKeeperBlocker = "Select at least one keeper before export.";
constexpr std::string_view kDestinationInsideSource = "Choose a destination outside the source/card.";

const ImportAIAnalysis* analysisOf(const ImportMediaItem& item, const ImportAIAnalysesByID& analysesByID) {
    const auto found = analysesByID.find(item.id);
    // Returns null when the item's id has no entry, so every caller checks before use.
    return found == analysesByID.end() ? nullptr : found->second.get();
}

// The pick score, else the technical score; the analysis status is not consulted.
std::optional<double> keeperScore(const ImportAIAnalysis* analysis) {
    if (!analysis) return std::nullopt;
    // A pick score of any value, even 0, wins over the technical score here, unlike the cell's
    // shownScore.
    return analysis->burstPickScore ? analysis->burstPickScore : analysis->scores.technicalScore;
}

bool isRejectConflict(const ImportMediaItem& item) { return item.marks().hidesKeeperMarkUnderReject(); }

bool hasCurrentAnalysis(const ImportMediaItem& item, const ImportAIAnalysesByID& analysesByID,
                        const std::string& modelVersion) {
    // Current means the same model version, a complete status and no unsafe fallback; failing any
    // one of these counts the photo as missing AI.
    const ImportAIAnalysis* analysis = analysisOf(item, analysesByID);
    return analysis && analysis->modelVersion == modelVersion && analysis->status == ImportAIAnalysisStatus::complete &&
           !analysis->hasUnsafeFallback();
}

std::string groupTitle(const ImportBurstSummary& burst) {
    // Bursts of one photo or none are titled by their one-based index, so index 4 gives "Single
    // 5".
    return burst.items.size() > 1 ? burst.title() : "Single " + formatInteger(burst.index + 1);
}

// Keeper order: higher rating; higher keeper score when there are analyses
// (none sorts lowest); then capture order (dated first, earlier first, then
// file names with digit runs by value). Ties keep the burst's order.
std::vector<ImportMediaItem> sortedKeepers(const std::vector<ImportMediaItem>& keepers,
                                           const ImportAIAnalysesByID& analysesByID) {
    struct Key {
        std::int64_t rating;
        double score;
        ImportCaptureOrderKey capture;
    };
    // Without any analyses, every score is 0 and the score step never separates two keepers.
    const bool compareScores = !analysesByID.empty();
    std::vector<Key> keys;
    keys.reserve(keepers.size());
    for (const auto& item : keepers) {
        // Keys are built once per keeper, so the comparator does no analysis lookups.
        const double score = compareScores ? scoreSortValue(keeperScore(analysisOf(item, analysesByID))) : 0.0;
        keys.push_back(Key{item.rating, score, ImportCaptureOrderKey(item)});
    }
    std::vector<std::uint32_t> order(keepers.size());
    std::iota(order.begin(), order.end(), 0U);
    // The sort works on indices, so the items are copied only once, when the result is built
    // below; its stability keeps tied keepers in burst order.
    stableMergeSort(order, [&](std::uint32_t a, std::uint32_t b) {
        const Key& x = keys[a];
        const Key& y = keys[b];
        if (x.rating != y.rating) return x.rating > y.rating;
        if (x.score != y.score) return x.score > y.score;
        return captureOrderBefore(x.capture, y.capture);
    });
    std::vector<ImportMediaItem> sorted;
    sorted.reserve(keepers.size());
    for (const auto i : order) sorted.push_back(keepers[i]);
    return sorted;
}

// Counts of the burst's analyses in a partial, failed or skipped state,
// whatever their model version. These texts keep one form for every count.
std::vector<std::string> aiStateWarningReasons(const ImportBurstSummary& burst,
                                               const ImportAIAnalysesByID& analysesByID) {
    std::int64_t degraded = 0, failed = 0, skipped = 0;
    for (const auto& item : burst.items) {
        const ImportAIAnalysis* analysis = analysisOf(item, analysesByID);
        if (!analysis) continue;
        // Complete and other statuses are not counted here, and items without an analysis are
        // skipped; group counts those separately as missing AI.
        switch (analysis->status) {
            case ImportAIAnalysisStatus::degraded: ++degraded; break;
            case ImportAIAnalysisStatus::retryableFailure:
            case ImportAIAnalysisStatus::permanentFailure: ++failed; break;
            case ImportAIAnalysisStatus::skippedByPolicy: ++skipped; break;
            default: break;
        }
    }
    std::vector<std::string> reasons;
    // For example, two degraded analyses give "2 partial AI analysis".
    if (degraded > 0) reasons.push_back(formatInteger(degraded) + " partial AI analysis");
    if (failed > 0) reasons.push_back(formatInteger(failed) + " could not be analyzed");
    if (skipped > 0) reasons.push_back(formatInteger(skipped) + " not analyzed by policy");
    return reasons;
}

// What to check on the burst's top photo, from its complete analysis.
std::vector<std::string> aiWarningReasons(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID) {
    if (burst.rankedItems.empty()) return {};
    // Only the first ranked photo is checked; with an empty ranked list there are no reasons.
    const ImportAIAnalysis* analysis = analysisOf(burst.rankedItems.front(), analysesByID);
    if (!analysis || analysis->status != ImportAIAnalysisStatus::complete) return {};

    std::vector<std::string> reasons;
    // The analysis' own winner confidence takes precedence over the burst's top confidence, and a
    // value below 45 asks to compare.
    const auto confidence =
        analysis->burstWinnerConfidence ? analysis->burstWinnerConfidence : burst.topWinnerConfidence;
    if (confidence && *confidence < 45) reasons.emplace_back("Compare top");

    const auto& scores = analysis->scores;
    // The eye check fires when the eye is not marked visible, when both eye confidence and
    // sharpness are absent, or when the confidence is below 0.35.
    if (!scores.eyeVisible || (!scores.eyeConfidence && !scores.eyeSharpness) ||
        (scores.eyeConfidence && *scores.eyeConfidence < 0.35))
        reasons.emplace_back("Check eye");
    if (!scores.headVisible || (scores.headConfidence && *scores.headConfidence < 0.45))
        reasons.emplace_back("Check head");

    // Sorting gives a fixed alphabetical order whichever checks fired: "Check eye", "Check head",
    // "Compare top".
    std::sort(reasons.begin(), reasons.end());
    reasons.erase(std::unique(reasons.begin(), reasons.end()), reasons.end());
    return reasons;
}

ImportReviewExportGroup group(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID,
                              const ImportReviewStatesByKey& reviewStates,
                              const ImportReviewExportMomentInfoByID& momentInfoByItemID,
                              const std::string& sourceRootIdentity, const std::string& modelVersion) {
    ImportReviewExportGroup result;
    // The key comes from the burst's photos and the source root. When no stored state matches it,
    // the group keeps its default review state.
    result.id = ImportBurstReviewStateStore::key(burst.items, sourceRootIdentity);
    if (const auto found = reviewStates.find(result.id); found != reviewStates.end())
        result.reviewState = found->second;

    std::vector<ImportMediaItem> keepers;
    // One pass collects the keepers in burst order and counts missing analyses and reject
    // conflicts per photo.
    for (const auto& item : burst.items) {
        if (item.isKeeper()) keepers.push_back(item);
        if (!hasCurrentAnalysis(item, analysesByID, modelVersion)) ++result.missingAIPhotoCount;
        if (isRejectConflict(item)) ++result.rejectConflictCount;
    }
    keepers = sortedKeepers(keepers, analysesByID);

    auto& reasons = result.warningReasons;
    // Reasons are appended in a fixed order: review state, missing keepers, missing AI, AI states,
    // top-photo checks, conflicts.
    switch (result.reviewState) {
        case ImportBurstReviewState::notReviewed: reasons.emplace_back("Not reviewed"); break;
        case ImportBurstReviewState::inReview: reasons.emplace_back("Review started, not finished"); break;
        case ImportBurstReviewState::reviewed: break;
    }
    // A reviewed group with no keepers gets no "No keepers" warning.
    if (keepers.empty() && result.reviewState != ImportBurstReviewState::reviewed)
        reasons.emplace_back("No keepers selected");
    // For example, a count of 3 gives "3 missing AI".
    if (result.missingAIPhotoCount > 0) reasons.push_back(formatInteger(result.missingAIPhotoCount) + " missing AI");
    for (auto& reason : aiStateWarningReasons(burst, analysesByID)) reasons.push_back(std::move(reason));
    for (auto& reason : aiWarningReasons(burst, analysesByID)) reasons.push_back(std::move(reason));
    if (result.rejectConflictCount > 0) reasons.push_back(countText(result.rejectConflictCount, "hidden culling conflict"));

    const std::string title = groupTitle(burst);
    // Below 2 photos the group counts as a single, the same split groupTitle uses.
    const std::string kindTitle = burst.items.size() < 2 ? "Single" : "Burst";
    result.keepers.reserve(keepers.size());
    // Each keeper is moved into its card, since the keeper list is not used after this loop. The
    // rank is set only when an analysis exists.
    for (auto& item : keepers) {
        ImportReviewExportKeeperCard card;
        const ImportAIAnalysis* analysis = analysisOf(item, analysesByID);
        card.groupID = result.id;
        card.groupTitle = title;
        card.groupKindTitle = kindTitle;
        if (const auto found = momentInfoByItemID.find(item.id); found != momentInfoByItemID.end())
            card.momentInfo = found->second;
        card.aiScore = keeperScore(analysis);
        if (analysis) card.aiRank = analysis->technicalRankInBurst;
        card.hasRejectConflict = isRejectConflict(item);
        card.item = std::move(item);
        result.keepers.push_back(std::move(card));
    }
    // The burst is stored so that title() can rebuild the group title later.
    result.burst = burst;
    return result;
}

}  // namespace

std::string ImportReviewExportKeeperCard::ratingTitle() const {
    // For example, rating 0 gives "No rating", 1 gives "1 star" and 3 gives "3 stars".
    if (item.rating < 1) return "No rating";
    return formatInteger(item.rating) + (item.rating == 1 ? " star" : " stars");
}

std::string ImportReviewExportKeeperCard::aiTitle() const {
    // A missing or non-finite score gives "AI --". Otherwise the score is written with no
    // decimals, and a middle dot plus the rank follow when a rank exists.
    if (!aiScore || !std::isfinite(*aiScore)) return "AI --";
    std::string title = "AI " + formatFixed(*aiScore, 0);
    if (aiRank) title += " \u00b7 Rank " + formatInteger(*aiRank);
    return title;
}

std::string ImportReviewExportGroup::title() const { return groupTitle(burst); }

ImportReviewExportSummary ImportReviewExportSummary::make(const std::vector<ImportBurstSummary>& bursts,
                                                          const ImportAIAnalysesByID& analysesByID,
                                                          const ImportReviewStatesByKey& reviewStates,
                                                          const ImportReviewExportMomentInfoByID& momentInfoByItemID,
                                                          const std::string& destinationPath,
                                                          const std::string& sourceRootPath,
                                                          const std::string& modelVersion,
                                                          const std::optional<std::vector<std::filesystem::path>>&
                                                              removableVolumeRoots) {
    ImportReviewExportSummary summary;
    summary.groups.reserve(bursts.size());
    // Groups keep the order of the bursts. totalPhotos counts every photo, keepers or not.
    for (const auto& burst : bursts) {
        summary.groups.push_back(
            group(burst, analysesByID, reviewStates, momentInfoByItemID, sourceRootPath, modelVersion));
        summary.totalPhotos += static_cast<std::int64_t>(burst.items.size());
    }
    summary.destinationPath = destinationPath;
    summary.sourceRootPath = sourceRootPath;
    // A blank destination is the blocker's own case ("Choose an export
    // destination."); the guard would only call it undecided.
    if (!sourceRootPath.empty() && !isBlankText(destinationPath)) {
        // Roots passed in take precedence; the service is asked only when none are given.
        const auto roots = removableVolumeRoots ? *removableVolumeRoots : ImportService::removableVolumeRoots();
        // The inside-source text comes first. Only a destination outside the source gets the
        // service's refusal check.
        if (ImportService::isDestinationInsideSource(destinationPath, sourceRootPath)) {
            summary.destinationIssue = std::string(kDestinationInsideSource);
        } else if (auto refusal = ImportService::destinationRefusal(destinationPath, sourceRootPath, roots)) {
            // The same refusal, in the same words, as the copy would give.
            summary.destinationIssue = refusal->description();
        }
    }
    return summary;
}

ImportReviewExportGroup ImportReviewExportSummary::makeGroup(const ImportBurstSummary& burst,
                                                            const ImportAIAnalysesByID& analysesByID,
                                                            const ImportReviewStatesByKey& reviewStates,
                                                            const ImportReviewExportMomentInfoByID& momentInfoByItemID,
                                                            const std::string& sourceRootPath,
                                                            const std::string& modelVersion) {
    return group(burst, analysesByID, reviewStates, momentInfoByItemID, sourceRootPath, modelVersion);
}

std::int64_t ImportReviewExportSummary::unreviewedGroupCount() const {
    // Any state other than reviewed, including in review, counts as unreviewed.
    return std::count_if(groups.begin(), groups.end(),
                         [](const auto& g) { return g.reviewState != ImportBurstReviewState::reviewed; });
}

std::int64_t ImportReviewExportSummary::reviewedGroupCount() const {
    return static_cast<std::int64_t>(groups.size()) - unreviewedGroupCount();
}

std::int64_t ImportReviewExportSummary::groupsWithWarningsCount() const {
    return std::count_if(groups.begin(), groups.end(), [](const auto& g) { return !g.warningReasons.empty(); });
}

std::int64_t ImportReviewExportSummary::missingAIPhotoCount() const {
    std::int64_t sum = 0;
    for (const auto& g : groups) sum += g.missingAIPhotoCount;
    return sum;
}

std::int64_t ImportReviewExportSummary::aiCompletePhotoCount() const {
    // Held at 0 or above, so the count never goes negative.
    return std::max<std::int64_t>(0, totalPhotos - missingAIPhotoCount());
}

std::string ImportReviewExportSummary::aiCompletenessTitle() const {
    if (totalPhotos < 1) return "No photos";
    // For example, 10 photos with 3 missing give "7/10"; with nothing missing the title reads
    // "Complete".
    if (missingAIPhotoCount() > 0) return formatInteger(aiCompletePhotoCount()) + "/" + formatInteger(totalPhotos);
    return "Complete";
}

std::string ImportReviewExportSummary::destinationTitle() const {
    return isBlankText(destinationPath) ? "Not set" : destinationPath;
}

std::vector<std::string> ImportReviewExportSummary::warnings() const {
    std::vector<std::string> lines;
    // The lines keep a fixed order: unreviewed groups, groups with warnings, missing AI, then
    // unmatched photos.
    if (const auto n = unreviewedGroupCount(); n > 0) lines.push_back(countText(n, "group") + " not reviewed");
    if (const auto n = groupsWithWarningsCount(); n > 0)
        lines.push_back(countText(n, "group has", "groups have") + " warnings");
    if (const auto n = missingAIPhotoCount(); n > 0) lines.push_back(countText(n, "photo") + " missing current AI");
    if (auto text = notYetMatchedText()) lines.push_back(*text);
    return lines;
}

std::optional<std::string> ImportReviewExportSummary::notYetMatchedText() const {
    // A count of 0 or less yields no text.
    if (photosNotYetMatchedCount <= 0) return std::nullopt;
    return countText(photosNotYetMatchedCount, "photo") + " not yet matched to earlier marks.";
}

std::optional<std::string> ImportReviewExportSummary::exportBlocker() const {
    // Keepers may still change while earlier marks are being matched.
    if (auto text = notYetMatchedText()) return text;
    // No groups at all blocks export with the no-keeper text, before the conflict check runs.
    if (groups.empty()) return std::string(kNoKeeperBlocker);
    std::int64_t conflicts = 0;
    for (const auto& g : groups) conflicts += g.rejectConflictCount;
    // For example, two conflicts in total give "Resolve " plus the count text for 2 and " before
    // export.".
    if (conflicts > 0) return "Resolve " + countText(conflicts, "hidden culling conflict") + " before export.";
    if (std::none_of(groups.begin(), groups.end(), [](const auto& g) { return !g.keepers.empty(); }))
        return std::string(kNoKeeperBlocker);
    // Only after every keeper and conflict check passes is the destination looked at; a blank one
    // takes precedence over any recorded destination issue.
    if (isBlankText(destinationPath)) return "Choose an export destination.";
    // When the destination check found nothing, or was skipped, this is empty and nothing blocks
    // export.
    return destinationIssue;
}

}  // namespace kelvora
