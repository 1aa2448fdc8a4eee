/*
 * Checks how a burst filmstrip cell turns its photo flags, stack role, left-out mark, selection
 * and AI analysis into one review state, and how that state drives the icon, title, pill, colours,
 * border, shadow, score text, help text and layout metrics. Small builders make a complete
 * analysis with chosen pick and technical scores, a top-pick analysis, and a cell for one fixed
 * NEF path. Each test sets fields on copies of such cells and compares the derived values. The
 * tables fix the priority order among the states and the clamping, fallback and rounding of the
 * shown score.
 */
#include "engine/review/import_burst_filmstrip_item.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvora {
namespace import_burst_filmstrip_item_test {
namespace {

using Role = ImportBurstFilmstripStackRole;
using State = ImportBurstFilmstripReviewState;
using Kind = ImportReviewColor::Kind;

// NaN feeds the score table: a NaN pick falls through to the technical score, and a NaN technical
// score leaves no score at all.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const std::string kDot = " \xC2\xB7 ";  // blank, U+00B7, blank

// Only a complete analysis yields scores, so this builder sets that status; either score may be
// left absent.
ImportAIAnalysis complete(std::optional<double> pick, std::optional<double> technical) {
    ImportAIAnalysis a;
    a.status = ImportAIAnalysisStatus::complete;
    a.burstPickScore = pick;
    a.scores.technicalScore = technical;
    return a;
}

// A top candidate with pick 80 and technical 90; the state table uses it to show that keeper and
// cover outrank the top-pick state, and the keeper's score title then reads 80.
ImportAIAnalysis topPick() {
    auto a = complete(80, 90);
    a.isTopCandidate = true;
    a.suggestion = ImportAISuggestionStatus::strongCandidate;
    a.burstSize = 4;
    a.technicalRankInBurst = 1;
    return a;
}

// The id is set to the path so fileStem and the help text read "DSC_0042"; with no analysis the
// cell has no scores.
ImportBurstFilmstripItem cell(std::optional<ImportAIAnalysis> analysis = std::nullopt) {
    ImportBurstFilmstripItem c;
    c.item.url = "/card/DSC_0042.NEF";
    c.item.id = c.item.url;
    c.aiAnalysis = std::move(analysis);
    return c;
}

TEST(ImportBurstFilmstripItemTest, ReviewStateTable) {
    struct Case {
        const char* name;
        ImportBurstFilmstripItem cell;
        State state;
        const char* icon;
        const char* title;
        bool pill;
        ImportReviewColor fill;
        ImportReviewColor border;
    };
    // This cell is picked, a cover and a top pick at once, so it tests which state wins when three
    // rivals apply.
    auto keeperCoverTop = cell(topPick());
    keeperCoverTop.item.isPicked = true;
    keeperCoverTop.stackRole = Role::cover;
    // A rating of 2 with no pick is still expected to count as a keeper.
    auto rated = cell();
    rated.item.rating = 2;
    // A reject cancels the pick here: the table expects this cell to be unmarked.
    auto pickedRejected = cell();
    pickedRejected.item.isPicked = true;
    pickedRejected.item.isRejected = true;
    auto cover = cell(topPick());
    cover.stackRole = Role::cover;
    cover.isLeftOut = true;
    auto top = cell(topPick());
    top.isLeftOut = true;
    auto leftOut = cell();
    leftOut.isLeftOut = true;
    // A copy of the plain left-out cell; as a stack member it keeps the notPrioritized state and
    // pill but falls back to the plain card colours.
    auto leftOutMember = leftOut;
    leftOutMember.stackRole = Role::member;

    // Each expected colour is a kind plus an opacity; the coloured states share a fill opacity of
    // 0.075, while their border opacities differ per state (0.8, 0.86, 0.82, 0.72).
    const auto role = [](Kind kind, double opacity) { return ImportReviewColor::role(kind, opacity); };
    // The plain card colours shared by unmarked cells and left-out stack members.
    const auto plainFill = role(Kind::controlBackground, 0.92);
    const auto plainBorder = role(Kind::secondary, 0.22);
    const std::vector<Case> cases{
        {"keeper beats cover and top pick", keeperCoverTop, State::keeper, "checkmark", "Keeper", true,
         role(Kind::standardGreen, 0.075), role(Kind::standardGreen, 0.8)},
        {"rating 2 unpicked is a keeper", rated, State::keeper, "checkmark", "Keeper", true,
         role(Kind::standardGreen, 0.075), role(Kind::standardGreen, 0.8)},
        {"picked and rejected is not", pickedRejected, State::unmarked, "circle", "Unmarked", false, plainFill,
         plainBorder},
        {"cover beats top pick and left out", cover, State::momentBest, "checkmark.seal.fill", "Moment best", true,
         role(Kind::standardGreen, 0.075), role(Kind::standardGreen, 0.86)},
        {"top pick beats left out", top, State::bestFocus, "sparkles", "Best focus", true, role(Kind::cyan, 0.075),
         role(Kind::cyan, 0.82)},
        {"left out outside a stack", leftOut, State::notPrioritized, "tray", "Not prioritized", true,
         role(Kind::orange, 0.075), role(Kind::orange, 0.72)},
        {"left-out member keeps the plain card", leftOutMember, State::notPrioritized, "tray", "Not prioritized",
         true, plainFill, plainBorder},
        {"unmarked", cell(), State::unmarked, "circle", "Unmarked", false, plainFill, plainBorder},
    };
    // No case is selected, so every row expects border width 1 and a fully transparent shadow;
    // selection changes both.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.cell.reviewState(), c.state);
        EXPECT_EQ(c.cell.statusIcon(), c.icon);
        EXPECT_EQ(c.cell.statusTitle(), c.title);
        EXPECT_EQ(c.cell.shouldShowStatusPill(), c.pill);
        EXPECT_EQ(c.cell.cardFillColor(), c.fill);
        EXPECT_EQ(c.cell.borderColor(), c.border);
        EXPECT_EQ(c.cell.borderWidth(), 1);
        EXPECT_EQ(c.cell.shadowColor().opacity, 0);
        // The state's title is in the help text in every state, "Unmarked" included.
        EXPECT_NE(c.cell.helpTitle().find(kDot + c.title + kDot), std::string::npos) << c.cell.helpTitle();
    }
    // The status colour stays orange for a left-out member even though its card and border are
    // plain, and a top pick's is cyan.
    EXPECT_EQ(leftOutMember.statusColor(), ImportReviewColor::role(Kind::orange));
    EXPECT_EQ(top.statusColor(), ImportReviewColor::role(Kind::cyan));
    // The keeper that is also the cover still titles its score as the moment's best.
    EXPECT_EQ(keeperCoverTop.scoreTitle(), "Moment best 80");
}

// Selection changes only the look: the state stays keeper and the pill shows, but fill, border, a
// width of 2 and the shadow all come from the accent colour.
TEST(ImportBurstFilmstripItemTest, ASelectedCellIsAccentedWhateverItsState) {
    auto c = cell();
    c.item.isPicked = true;
    c.isSelected = true;
    EXPECT_EQ(c.reviewState(), State::keeper);
    EXPECT_TRUE(c.shouldShowStatusPill());
    EXPECT_EQ(c.cardFillColor(), ImportReviewColor::role(Kind::accent, 0.13));
    EXPECT_EQ(c.borderColor(), ImportReviewColor::role(Kind::accent, 1));
    EXPECT_EQ(c.borderWidth(), 2);
    EXPECT_EQ(c.shadowColor(), ImportReviewColor::role(Kind::accent, 0.26));
}

// The shown score is the pick clamped to 0..100, but a finite technical score replaces a pick that
// is non-finite or rounds to 0; e.g. -4 clamps to 0, so technical 55 is shown, while 0.3 alone
// stays 0.3 and titles "0".
TEST(ImportBurstFilmstripItemTest, ShownScoreTable) {
    struct Case {
        const char* name;
        std::optional<double> pick;
        std::optional<double> technical;
        std::optional<double> shown;
        const char* title;
    };
    // Titles round halves away from zero, so 71.5 reads 72 and 64.5 reads 65; a missing or
    // non-finite result reads "--".
    const std::vector<Case> cases{
        {"pick", 72.4, 88, 72.4, "Best score 72"},
        {"pick rounding to 0 gives the technical score", 0.3, 64, 64, "Best score 64"},
        {"pick rounding to 0 without a technical score", 0.3, std::nullopt, 0.3, "Best score 0"},
        {"above 100", 130, std::nullopt, 100, "Best score 100"},
        {"below 0", -4, std::nullopt, 0, "Best score 0"},
        {"below 0 with a technical score", -4, 55, 55, "Best score 55"},
        {"NaN pick with a technical score", nan, 40, 40, "Best score 40"},
        {"NaN technical score", std::nullopt, nan, std::nullopt, "Best score --"},
        {"infinite pick", std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt, "Best score --"},
        {"halves away from zero", 71.5, std::nullopt, 71.5, "Best score 72"},
        {"no scores", std::nullopt, std::nullopt, std::nullopt, "Best score --"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto item = cell(complete(c.pick, c.technical));
        EXPECT_EQ(item.shownScore(), c.shown);
        EXPECT_EQ(item.scoreTitle(), c.title);
    }
    // Only a complete analysis gives scores.
    auto processing = cell(complete(80, 90));
    // The status is changed after building, so the scores are present but must be hidden by the
    // processing status alone.
    processing.aiAnalysis->status = ImportAIAnalysisStatus::processing;
    EXPECT_EQ(processing.burstPickScore(), std::nullopt);
    EXPECT_EQ(processing.technicalScore(), std::nullopt);
    EXPECT_EQ(processing.shownScore(), std::nullopt);
    EXPECT_EQ(cell().shownScore(), std::nullopt);
}

// The rank comes from technicalRankInBurst even while the analysis is still processing, unlike the
// scores.
TEST(ImportBurstFilmstripItemTest, RankAndHelpText) {
    auto processing = cell(complete(80, 90));
    processing.aiAnalysis->status = ImportAIAnalysisStatus::processing;
    processing.aiAnalysis->technicalRankInBurst = 3;
    EXPECT_EQ(processing.rank(), 3);
    EXPECT_EQ(processing.scoreTitle(), "Best score --");
    // Outside a stack the help text is the stem, the state title, the score title plus " burst
    // score", and the rank, each joined by kDot.
    EXPECT_EQ(processing.helpTitle(), "DSC_0042" + kDot + "Unmarked" + kDot + "Best score -- burst score" + kDot + "Rank 3");
    EXPECT_EQ(ImportBurstFilmstripItem::rankTitle(3), "Rank 3");

    // Inside a stack, as cover or member, the cell reports no rank and the help text drops the
    // rank part.
    for (const Role role : {Role::cover, Role::member}) {
        SCOPED_TRACE(toString(role));
        auto inStack = processing;
        inStack.stackRole = role;
        EXPECT_EQ(inStack.rank(), std::nullopt);
        EXPECT_EQ(inStack.helpTitle().find("Rank"), std::string::npos);
    }
    // A cover titles its score "Moment best" instead of "Best score", and 64.5 rounds up to 65.
    auto cover = cell(complete(64.5, std::nullopt));
    cover.stackRole = Role::cover;
    EXPECT_EQ(cover.helpTitle(), "DSC_0042" + kDot + "Moment best" + kDot + "Moment best 65 burst score");
    EXPECT_EQ(cell().helpTitle(), "DSC_0042" + kDot + "Unmarked" + kDot + "Best score -- burst score");
}

TEST(ImportBurstFilmstripItemTest, LayoutsAndPlaceholder) {
    auto c = cell();
    // The whole metrics struct is compared; the leftStrip layout changes the second, fourth and
    // fifth values and keeps the first and third.
    EXPECT_EQ(c.metrics(), (ImportBurstFilmstripLayoutMetrics{206, 132, 192, 90, 320}));
    c.layout = ImportBurstFilmstripLayout::leftStrip;
    EXPECT_EQ(c.metrics(), (ImportBurstFilmstripLayoutMetrics{206, 178, 192, 128, 460}));
    EXPECT_EQ(c.thumbnailPlaceholderIcon(), "photo");
    // A failed preview swaps the photo placeholder for a warning icon.
    c.previewStatus = ImportRawPreviewStatus::failed;
    EXPECT_EQ(c.thumbnailPlaceholderIcon(), "exclamationmark.triangle");
    // Only the last extension is dropped, so a dotted name keeps its inner dot.
    c.item.url = "/card/archive.2026.JPG";
    EXPECT_EQ(c.fileStem(), "archive.2026");
}

}  // namespace
}  // namespace import_burst_filmstrip_item_test
}  // namespace kelvora
