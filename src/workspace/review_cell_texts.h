#pragma once
// The quality score and the tooltip of a cell of the Photo Review photo
// rail, from the scanner's analysis of the cell's photo. Main thread only
// (they read the scanner through the workspace model).
//
// Also the one door through which the screens' painted cells reach the
// cell values they draw: the Moment strip cell, the Best Shots card and the
// eye-check thumbnail's quick crop and request identity.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/analysis/import_ai_recommendation_text.h"
#include "engine/core/import_media_item.h"
#include "engine/review/import_best_shot_thumbnail_card.h"
#include "engine/review/import_burst_filmstrip_item.h"
#include "engine/review/import_eye_check_thumbnail.h"

namespace kelvora {

class WorkspaceModel;

// The badge score of the photo's complete analysis, with the photo's burst
// score preferred (0…100); none without a complete analysis, or when the
// score is not a finite number.
std::optional<double> primaryPhotoRailQualityScore(const WorkspaceModel& model, const ImportMediaItem& item);

// "Reliable focus. Burst rank 3/9. Burst score 72.": the verdict's title,
// the burst rank in bursts of 2 or more, and the rounded score or "Burst
// score pending"; "Focus signal pending." without a complete analysis.
std::string primaryPhotoRailQualityHelp(const WorkspaceModel& model, const ImportMediaItem& item);

// The tooltip of a complete analysis from its parts: the tone's title
// ("Reliable focus", ...), ". Burst rank r/n" when both are known and n is 2
// or more, then ". Burst score s." with the score rounded (halves away from
// zero), or "." after the rank, or ". Burst score pending." without either.
std::string primaryPhotoRailQualityHelpText(ImportAIRecommendationTone tone, std::optional<std::int64_t> burstRank,
                                            std::optional<std::int64_t> burstSize, std::optional<double> score);

}  // namespace kelvora
