/*
 * Builds the display strings of a Best Shots candidate from its burst title, rank, photo count,
 * scores and file name. A missing score reads as "pending" instead of a number. The accessible
 * title combines the file name, burst title and rank, then appends the full score help.
 */
#include "workspace/best_shots/best_shots_texts.h"

#include <cmath>

#include "base/unicode_text.h"

namespace kelvora {
namespace {

// Halves away from zero (std::llround's rule).
std::string rounded(double score) { return std::to_string(std::llround(score)); }

// The name comes from the photo's URL file name, not from its id path.
std::string fileName(const ImportBestShotCandidate& candidate) { return candidate.item.url.filename().string(); }

}  // namespace

std::string bestShotScoreHelp(const ImportBestShotCandidate& candidate) {
    // For example, a burst score of 72.5 reads "Burst score 73", and -72.5 reads "Burst score
    // -73".
    const std::string burst =
        candidate.burstScore ? "Burst score " + rounded(*candidate.burstScore) : std::string("Burst score pending");
    const std::string global =
        candidate.globalScore ? "global score " + rounded(*candidate.globalScore) : std::string("global score pending");
    return burst + "; " + global + ". Score sort uses the global score.";
}

std::string bestShotAccessibilityTitle(const ImportBestShotCandidate& candidate) {
    return fileName(candidate) + ", " + candidate.burstTitle + ", rank " + std::to_string(candidate.rankInBurst) + ", " +
           bestShotScoreHelp(candidate);
}

std::string bestShotRankBadgeHelp(const ImportBestShotCandidate& candidate) {
    return candidate.burstTitle + ", rank " + std::to_string(candidate.rankInBurst) + " of " +
           std::to_string(candidate.burstPhotoCount) + " in this Burst.";
}

std::string bestShotRankBadgeRank(const ImportBestShotCandidate& candidate) {
    return "#" + std::to_string(candidate.rankInBurst);
}

std::string bestShotCardIdentifier(const ImportBestShotCandidate& candidate) {
    // The identifier depends only on the URL's file name, passed through
    // `importAccessibilityIDComponent`.
    return "dovi.import.best-shot." + importAccessibilityIDComponent(fileName(candidate));
}

}  // namespace kelvora
