#pragma once
// The texts and switches of the photo intelligence panel under the main
// photo (shown while the photo has no analysis) and of the review
// completion screen: the keep toggle's look, whether "Compare top" may run,
// which of the action row's controls show, the explanation sentence, the
// average photos per burst and the completion screen's five statistics.
// Pure values; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/import_media_item.h"
#include "engine/core/import_review_color.h"

namespace kelvora {

struct ImportBurstSummary;

namespace photo_review_panel_texts {

inline constexpr const char* needsAITitle = "Needs AI";
inline constexpr const char* needsAISymbol = "clock";
inline constexpr const char* compareTopTitle = "Compare top";
inline constexpr const char* compareTopSymbol = "rectangle.split.3x1";
inline constexpr const char* compareTopHelp = "Compare the strongest ranked photos in this Burst.";
inline constexpr const char* aiScoringTitle = "AI scoring";
inline constexpr const char* aiScoringSymbol = "brain.head.profile";
inline constexpr const char* aiScoringHelp =
    "Kelvora automatically scores this Burst to enable QV rank, Top filters, and focus evidence.";
inline constexpr const char* practiceRejectTitle = "Reject Practice";
inline constexpr const char* practiceRejectSymbol = "eye.slash";
inline constexpr const char* practiceRejectHelp =
    "Mark a temporary practice reject. This does not persist or affect Copy Keepers.";
// The coach's action and detail when "Compare top" runs.
inline constexpr const char* compareTopCoachAction = "compare_top";
inline constexpr const char* compareTopCoachDetail = "to compare";
// How many photos "Compare top" opens.
inline constexpr std::int64_t compareTopLimit = 3;

// The keep toggle as the photo's marks make it.
struct KeepToggleLook {
    std::string title;
    std::string symbol;
    ImportReviewColor tint;
    std::string help;
    bool operator==(const KeepToggleLook&) const = default;
};
KeepToggleLook keepToggleLook(const ImportMediaItem& item);

// "Compare top" is enabled only with an opened burst whose score tools are
// on, and a shown burst with more than 2 analysed photos and at least 2
// photos among its first three ranked.
bool compareTopEnabled(bool hasOpenedBurst, bool scoreToolsEnabled, const ImportBurstSummary& shownBurst);

// The action row of one photo.
struct ActionRow {
    KeepToggleLook keep;
    bool compareTopEnabled = false;
    // Without an opened burst or with its score tools off.
    bool showsAIScoringNote = false;
    // While the quickstart runs.
    bool showsPracticeReject = false;
    // Keep toggle, compare top, and the two optional controls.
    int controlCount() const { return 2 + (showsAIScoringNote ? 1 : 0) + (showsPracticeReject ? 1 : 0); }
    bool operator==(const ActionRow&) const = default;
};
ActionRow actionRow(const ImportMediaItem& item, const ImportBurstSummary& shownBurst, bool hasOpenedBurst,
                    bool scoreToolsEnabled, bool quickstartActive);

// The explanation under a photo without analysis.
std::string primaryPhotoExplanation();

// The file line of the title block: "<file name> - <burst title>".
std::string primaryPhotoFileLine(const ImportMediaItem& item, const ImportBurstSummary& burst);

// `photoCount / burstCount` with one decimal, rounded, whatever the locale;
// "0.0" without bursts.
std::string primaryAveragePhotosPerBurstTitle(std::int64_t photoCount, std::int64_t burstCount);

// What the completion screen sums up.
struct CompletionInputs {
    std::int64_t viewedPhotoCount = 0;
    std::int64_t photoCount = 0;
    std::int64_t keeperCount = 0;
    // Stored review states that say reviewed (listed bursts or not).
    std::int64_t reviewedBurstCount = 0;
    // The bursts Photo Review lists.
    std::int64_t listedBurstCount = 0;
    std::int64_t aiReadyCount = 0;
};

struct CompletionStat {
    std::string title;
    std::string value;
    std::string detail;
    bool operator==(const CompletionStat&) const = default;
};
// "Photos viewed", "Photos marked", "Bursts reviewed", "Avg photos/Burst", "AI ready".
std::array<CompletionStat, 5> completionStats(const CompletionInputs& inputs);

}  // namespace photo_review_panel_texts
}  // namespace kelvora
