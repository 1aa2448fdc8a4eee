#pragma once
// The cell of one photo in the full-screen viewer's Moment strip, as a plain
// value with everything the cell shows derived from its fields: the review
// state with its pill, the shown score and rank, the score and help texts,
// the card's fill and border, and the sizes of each strip layout. The
// widget paints from these and maps the colour roles onto its palette; the
// cell's one action (asking for a missing preview) is the view's.
//
// Scores that are not finite count as absent. Pure; any thread, though the
// viewer builds and reads cells on the main thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/enum_strings.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_media_item.h"
#include "engine/review/import_review_badges.h"

namespace kelvora {

// The photo's role in its moment stack: none outside a stack, the moment's
// cover (its best) or another member.
enum class ImportBurstFilmstripStackRole { none, cover, member };

template <> struct EnumStrings<ImportBurstFilmstripStackRole> {
    using E = ImportBurstFilmstripStackRole;
    static constexpr std::string_view typeName = "ImportBurstFilmstripStackRole";
    static constexpr std::array<EnumCase<E>, 3> cases{{{E::none, "none"}, {E::cover, "cover"}, {E::member, "member"}}};
    static constexpr auto allCases = enumCaseValues(cases);
};

// The strip the cell sits in: along the bottom of the viewer or its left side.
enum class ImportBurstFilmstripLayout { bottomStrip, leftStrip };

template <> struct EnumStrings<ImportBurstFilmstripLayout> {
    using E = ImportBurstFilmstripLayout;
    static constexpr std::string_view typeName = "ImportBurstFilmstripLayout";
    static constexpr std::array<EnumCase<E>, 2> cases{{{E::bottomStrip, "bottomStrip"}, {E::leftStrip, "leftStrip"}}};
    static constexpr auto allCases = enumCaseValues(cases);
};

// The sizes a layout selects: the cell and its thumbnail in points, and the
// pixel size the thumbnail is decoded at.
struct ImportBurstFilmstripLayoutMetrics {
    double cellWidth = 0;
    double cellHeight = 0;
    double thumbnailWidth = 0;
    double thumbnailHeight = 0;
    int thumbnailDecodePixelSize = 0;

    friend bool operator==(const ImportBurstFilmstripLayoutMetrics&, const ImportBurstFilmstripLayoutMetrics&) = default;
};

// bottomStrip: cell 206 x 132, thumbnail 192 x 90, decoded at 320 pixels;
// leftStrip: cell 206 x 178, thumbnail 192 x 128, decoded at 460 pixels.
ImportBurstFilmstripLayoutMetrics layoutMetrics(ImportBurstFilmstripLayout layout);

// The review state a cell shows; the first that holds, in this order.
enum class ImportBurstFilmstripReviewState { keeper, momentBest, bestFocus, notPrioritized, unmarked };

template <> struct EnumStrings<ImportBurstFilmstripReviewState> {
    using E = ImportBurstFilmstripReviewState;
    static constexpr std::string_view typeName = "ImportBurstFilmstripReviewState";
    static constexpr std::array<EnumCase<E>, 5> cases{{
        {E::keeper, "keeper"},
        {E::momentBest, "momentBest"},
        {E::bestFocus, "bestFocus"},
        {E::notPrioritized, "notPrioritized"},
        {E::unmarked, "unmarked"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

struct ImportBurstFilmstripItem {
    ImportMediaItem item;
    bool isSelected = false;  // the photo the viewer shows
    bool isLeftOut = false;   // set aside from the moment's picks
    ImportBurstFilmstripStackRole stackRole = ImportBurstFilmstripStackRole::none;
    ImportBurstFilmstripLayout layout = ImportBurstFilmstripLayout::bottomStrip;
    std::optional<ImportAIAnalysis> aiAnalysis;
    ImportRawPreviewStatus previewStatus = ImportRawPreviewStatus::notRequested;
    bool showsAdvancedReject = false;  // the viewer passes false; the cell is specified for false

    // Picked or rated 1 or more, and not rejected.
    bool isKeeper() const;
    // The analysis is the AI's top suggestion of its burst.
    bool isTopAIPick() const;

    // The complete analysis' pick and technical scores clamped to 0…100;
    // none for an analysis in any other state.
    std::optional<double> burstPickScore() const;
    std::optional<double> technicalScore() const;
    // The pick score when it rounds above 0, else the technical score, else
    // the pick score (absent or rounding to 0).
    std::optional<double> shownScore() const;
    // The analysis' rank in its burst, whatever its status; none in a stack.
    std::optional<std::int64_t> rank() const;

    ImportBurstFilmstripReviewState reviewState() const;
    // Every state but `unmarked` shows its pill.
    bool shouldShowStatusPill() const;
    // "checkmark", "checkmark.seal.fill", "sparkles", "tray", "circle".
    std::string_view statusIcon() const;
    // "Keeper", "Moment best", "Best focus", "Not prioritized", "Unmarked".
    std::string_view statusTitle() const;
    // The pill's colour (green, cyan or orange; the pill draws it at 0.92);
    // the secondary colour for `unmarked`, which has no pill.
    ImportReviewColor statusColor() const;

    // Selected: the accent at 0.13; else the state's colour at 0.075, or the
    // control background at 0.92 where the state has none.
    ImportReviewColor cardFillColor() const;
    // Selected: the opaque accent; else the state's border colour.
    ImportReviewColor borderColor() const;
    // 2 points when selected, else 1.
    double borderWidth() const;
    // Selected: the accent at 0.26; else clear (opacity 0).
    ImportReviewColor shadowColor() const;

    // The file name without its extension.
    std::string fileStem() const;
    // "Moment best " for the cover, else "Best score ", then the shown score
    // rounded, or "--" without one.
    std::string scoreTitle() const;
    // File stem, state title, score title with " burst score", and "Rank N"
    // when there is a rank, joined by " · ".
    std::string helpTitle() const;
    // "exclamationmark.triangle" for a failed preview, else "photo".
    std::string_view thumbnailPlaceholderIcon() const;
    ImportBurstFilmstripLayoutMetrics metrics() const { return layoutMetrics(layout); }

    // The rank pill's text: "Rank 3".
    static std::string rankTitle(std::int64_t rank);
};

}  // namespace kelvora
