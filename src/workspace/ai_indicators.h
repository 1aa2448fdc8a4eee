#pragma once
// The AI indicators of one photo as the viewer and Photo Review show them
// over their photo pane: the detections the box layer draws with their
// labels and colours, the up to four focus callouts, and the AI review
// card's texts and colours. The results are the plain records of
// engine/core/import_ai_indicators.h, which the screens hand to the kit's
// indicator layer and review card; where they are drawn inside the
// displayed image is engine/core/import_ai_indicator_geometry.h's.
//
// A stored box that is not finite or has a negative size is left out
// everywhere here (before pairing too): such a record comes from a damaged
// store and is never drawn.
//
// Pure functions over value records (the cache aside); any thread. The
// pairing behind them is quadratic in the detections (capped by
// `maxPairedDetections`), so a view that redraws per frame keeps its marks
// in an ImportAIIndicatorMarksCache and only re-maps them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/analysis/import_ai_part_pair.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_ai_indicators.h"
#include "engine/core/import_review_color.h"

namespace kelvora {

// The detections the box layer draws, in drawing order: every reliable
// detection in stored order, then each review pair's subject, head and eye,
// each id once (the first stays), ordered by sortedForOverlay. `pairs` are
// the analysis's review pairs (the overload without them computes them).
std::vector<ImportAIDetection> overlayDetections(const ImportAIAnalysis& analysis,
                                                 const std::vector<ImportAIPartPair>& pairs);
std::vector<ImportAIDetection> overlayDetections(const ImportAIAnalysis& analysis);

// The callouts in drawing order (eye, head, subject, subject scale), each
// kind at most once, from the first review pair's parts and, for a part it
// lacks, the analysis's best detection of that kind.
std::vector<ImportAIFocusCallout> focusCallouts(const ImportAIAnalysis& analysis,
                                                const std::vector<ImportAIPartPair>& pairs);
std::vector<ImportAIFocusCallout> focusCallouts(const ImportAIAnalysis& analysis);

namespace ImportAIIndicators {

// False for a box with a value that is not finite or a negative size.
bool hasDrawableBox(const ImportAIDetection& detection);

// "Subject 87%", "Head auto", "Eye 42%"; "Head est." for a head estimated
// around an eye.
std::string labelTitle(const ImportAIDetection& detection);
// Subject cyan, head orange, eye green.
ImportReviewColor kindColor(ZuzazadeZidevBoxKind kind);
ImportAIDetectionMark detectionMark(const ImportAIDetection& detection);

// Eye green (dot 8), head orange (9), subject cyan (9), subject scale mint (7).
ImportReviewColor calloutColor(ImportAIFocusCalloutKind kind);
double calloutDotSize(ImportAIFocusCalloutKind kind);
// "Eye sharpness ", "Head sharpness ", "Subject sharpness ", "Subject scale ".
std::string_view calloutTitlePrefix(ImportAIFocusCalloutKind kind);

// Both layers' contents for one analysis.
struct Marks {
    std::vector<ImportAIDetectionMark> detectionMarks;
    std::vector<ImportAIFocusCallout> focusCallouts;
    bool operator==(const Marks&) const = default;
};

// Nothing unless the analysis's status is exactly `complete`; otherwise the
// marks of overlayDetections and focusCallouts, from one pairing.
Marks marks(const ImportAIAnalysis& analysis);

}  // namespace ImportAIIndicators

// The marks of the photo a pane shows, kept for one (photo, analyses
// revision): a pan or zoom publishes a snapshot per frame and only re-maps
// them. The owner passes the scanner's analyses revision, which changes
// whenever any analysis does. Main thread (one owner).
class ImportAIIndicatorMarksCache {
public:
    struct Key {
        std::string photoID;
        std::int64_t analysesRevision = 0;
        bool operator==(const Key&) const = default;
    };

    // The marks of `analysis` (none: empty) for `key`, built when the key
    // differs from the last one asked for, else the stored ones.
    const ImportAIIndicators::Marks& marks(const Key& key, const ImportAIAnalysis* analysis);
    // How many times the marks were built (each build pairs once).
    std::size_t builds() const { return builds_; }

private:
    std::optional<Key> key_;
    ImportAIIndicators::Marks marks_;
    std::size_t builds_ = 0;
};

namespace ImportAICombinedReviewCard {

// Warm yellow (1.0, 0.84, 0.42) for a complete analysis, white at 0.92 for
// any other status.
ImportReviewColor headlineColor(const ImportAIAnalysis& analysis);
// "H. R. F, C." with a context title that is present and not empty, else
// "H. R. F.".
std::string accessibilityTitle(std::string_view headlineTitle, std::string_view reason, std::string_view filename,
                               const std::optional<std::string>& contextTitle);
// The card of `analysis`: the combined summary's headline, reason and help,
// the status symbol, the headline colour and the review badge colour for
// `displayScore`.
ImportAIReviewCardContent content(const ImportAIAnalysis& analysis, const std::optional<std::string>& rankTitle,
                                  std::optional<double> displayScore, std::string_view filename,
                                  const std::optional<std::string>& contextTitle);

}  // namespace ImportAICombinedReviewCard

}  // namespace kelvora
