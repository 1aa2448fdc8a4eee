#pragma once
// The texts, marks and colours of the detached review window's photo views
// (the photo badge, the inspector panel, the compare pane and the focus
// card), worked out without widgets so every surface shows one rule.
//
// Scores are written as whole numbers rounded halves away from zero; an
// absent score, and one that is not finite or does not fit a 64-bit integer,
// reads "--". Pure functions; any thread.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_media_item.h"
#include "engine/core/import_review_color.h"
#include "engine/core/shared_enumerations.h"
#include "workspace/secondary/import_secondary_review_context.h"

namespace kelvora {

// "--", or the value rounded to a whole number ("87", "-1").
std::string secondaryScoreText(std::optional<double> value);

// The photo's file name (last path component) and the folder that holds it.
std::string secondaryFileName(const ImportMediaItem& item);
std::string secondaryFolderText(const ImportMediaItem& item);

// One label of the badge's second line: a symbol, a text and its colour.
struct SecondaryBadgeLabel {
    enum class Kind { keeper, rating, quality, pickScore };
    Kind kind = Kind::keeper;
    std::string symbol;
    std::string text;
    ImportReviewColor color;
    friend bool operator==(const SecondaryBadgeLabel&, const SecondaryBadgeLabel&) = default;
};
// In order, each only when it applies: "Keeper" (picked), the rating (1 or
// more), then with an analysis its quality title and "Score NN%" when the
// pick score exists.
std::vector<SecondaryBadgeLabel> secondaryPhotoBadgeLabels(const ImportMediaItem& item,
                                                           const std::optional<ImportAIAnalysis>& analysis);

// Picked or rated 1 or more, and not rejected.
bool secondaryItemIsMarked(const ImportMediaItem& item);
// The focus card's outline: green at 0.8 when marked, else secondary at 0.18.
ImportReviewColor secondaryCardOutlineColor(const ImportMediaItem& item);
// "Clear" has something to clear: a keeper, a rating or a reject mark.
bool secondaryClearEnabled(const ImportMediaItem& item);

struct SecondaryButtonLook {
    std::string title;
    std::string symbol;
    friend bool operator==(const SecondaryButtonLook&, const SecondaryButtonLook&) = default;
};
// The panel's keep button: "Kept" with a filled check when picked, else "Pick".
SecondaryButtonLook secondaryKeepButton(const ImportMediaItem& item);
// The card's and pane's "Pick": the title stays, the check fills when picked.
SecondaryButtonLook secondaryCardPickButton(const ImportMediaItem& item);

// One of the panel's five rating stars (value 1...5).
struct SecondaryRatingStar {
    int value = 0;
    bool filled = false;
    std::string symbol;
    ImportReviewColor color;
    std::string help;  // "Set 1 star", "Set 3 stars"
};
std::array<SecondaryRatingStar, 5> secondaryRatingStars(std::int64_t rating);
std::string secondaryStarHelp(int value);

// "rank/size" when both exist and the burst has 2 or more photos.
std::optional<std::string> secondaryRankText(const std::optional<ImportAIAnalysis>& analysis);

struct SecondaryMetric {
    std::string title;
    std::string value;
    friend bool operator==(const SecondaryMetric&, const SecondaryMetric&) = default;
};
// The panel's score rows: "Quality", "Kelvora" (pick score), "Eye focus", "Head focus".
std::vector<SecondaryMetric> secondaryInspectorMetrics(const ImportAIAnalysis& analysis);
// The focus card's two compact values: "Eye" and "Head" ("--" without an analysis).
std::vector<SecondaryMetric> secondaryCardMetrics(const std::optional<ImportAIAnalysis>& analysis);

// What the focus crop box says without a crop: "AI pending" or "No crop".
std::string secondaryFocusCropPlaceholder(bool hasAnalysis);
// The tag over a shown crop: its focus kind and score ("Eye 92").
std::string secondaryCropTag(const std::string& kindName, const std::string& scoreTitle);

// The focus card's thumbnail file: the preview, else a RAW photo's already
// prepared full-size preview (`remembered`), else the photo itself.
std::filesystem::path secondaryCardThumbnailSource(const ImportMediaItem& item,
                                                   const std::optional<std::filesystem::path>& remembered);

// The burst inspector grid's crop for a focus mode: the whole photo
// (`off`), the head (`quick`) or the eye (`full`); none for `sheet`, which
// shows focus cards instead.
std::optional<ImportEyeCheckMode> secondaryBurstGridCropMode(ImportSecondaryBurstFocusMode mode);

}  // namespace kelvora
