#pragma once
// The texts of a Best Shots card that the grid adds to the card itself: the
// rank badge ("Burst 4" and "#2") and its tooltip, the score help, the
// accessible title and the card's identifier. Scores are rounded to whole
// numbers, halves away from zero. Pure; any thread.

#include <string>

#include "engine/core/import_media_item.h"

namespace kelvora {

// "Burst score 73; global score pending. Score sort uses the global score."
std::string bestShotScoreHelp(const ImportBestShotCandidate& candidate);
// "DSC_0042.NEF, Burst 4, rank 2, " followed by the score help.
std::string bestShotAccessibilityTitle(const ImportBestShotCandidate& candidate);
// "Burst 4, rank 2 of 9 in this Burst."
std::string bestShotRankBadgeHelp(const ImportBestShotCandidate& candidate);
// "#2"
std::string bestShotRankBadgeRank(const ImportBestShotCandidate& candidate);
// "dovi.import.best-shot." followed by the file name's identifier component.
std::string bestShotCardIdentifier(const ImportBestShotCandidate& candidate);

}  // namespace kelvora
