/*
 * Checks the pure text and badge helpers of the viewer with case tables, passing plain values in
 * and comparing the returned strings or structs. The helpers cover the shortcut line, the header
 * title, the burst rank title, the rating badge, the empty-state text and the full-preview status
 * flag. No session or fixture is involved, so each case stands alone.
 */
#include <gtest/gtest.h>

#include "engine/core/import_ai_analysis.h"
#include "workspace/viewer/viewer_texts.h"

namespace kelvora::testing {
namespace viewer_texts_test {
namespace {

using namespace viewer_texts;

TEST(ViewerTextsTest, ShortcutLineWithAndWithoutABurstAndThePickKeyAsStored) {
    struct Case {
        const char* name;
        bool moments;
        bool diagnostics;
        const char* pick;
        const char* expected;
    };
    const Case cases[] = {
        {"burst open", true, false, "p",
         "Esc gallery | ↑/↓ photos | ←/→ moments | Ctrl+←/→ bursts | O labels/boxes | Z zoom | 1-5 rating | P keeper"},
        {"no burst", false, false, "p", "Esc gallery | ←/→ prev/next | O labels/boxes | Z zoom | 1-5 rating | P keeper"},
        {"diagnostics", false, true, "k",
         "Esc gallery | ←/→ prev/next | O labels/boxes | I scores | Z zoom | 1-5 rating | K keeper"},
        {"upper P between spaces", false, false, " P \n",
         "Esc gallery | ←/→ prev/next | O labels/boxes | Z zoom | 1-5 rating | P keeper"},
        {"not an allowed key: as stored, upper-cased", false, false, " xy",
         "Esc gallery | ←/→ prev/next | O labels/boxes | Z zoom | 1-5 rating |  XY keeper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shortcuts(c.moments, c.diagnostics, c.pick), c.expected);
    }
}

// An empty burst title counts as absent. The file name is the last path component and is kept
// literally, with no escaping of markup.
TEST(ViewerTextsTest, HeaderTitleDropsAnEmptyOrAbsentBurstTitleAndKeepsTheFileNameLiteral) {
    EXPECT_EQ(headerTitle(std::string("Heron, 12 photos"), "/shoot/a.jpg"),
              (HeaderTitle{std::string("Heron, 12 photos"), "a.jpg"}));
    EXPECT_EQ(headerTitle(std::string(), "/shoot/a.jpg"), (HeaderTitle{std::nullopt, "a.jpg"}));
    // A Linux file name cannot hold "/", so the markup is an opening tag and an entity.
    EXPECT_EQ(headerTitle(std::nullopt, "/shoot/<b>x&amp;.jpg"), (HeaderTitle{std::nullopt, "<b>x&amp;.jpg"}));
}

// A title needs both rank and size and a burst of at least two: {1, 2} gives "Burst rank 1/2"
// while {1, 1} gives none.
TEST(ViewerTextsTest, PhotoRankTitleNeedsRankAndABurstOfTwoOrMore) {
    struct Case {
        std::optional<std::int64_t> rank;
        std::optional<std::int64_t> size;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {2, 12, "Burst rank 2/12"}, {1, 1, std::nullopt}, {std::nullopt, 12, std::nullopt},
        {3, std::nullopt, std::nullopt}, {1, 2, "Burst rank 1/2"},
    };
    for (const auto& c : cases) {
        ImportAIAnalysis analysis;
        analysis.technicalRankInBurst = c.rank;
        analysis.burstSize = c.size;
        EXPECT_EQ(photoRankTitle(analysis), c.expected);
    }
}

// Opacity is 0 only for a photo neither picked nor rated. The first rating entries of filledStars
// are true, so a rating of 3 gives three trues and two falses.
TEST(ViewerTextsTest, StateBadgeShowsKeeperAndStarsAndHidesForUnmarkedPhotos) {
    // Rejected and unrated: the reject mark is not shown, so nothing is.
    const auto none = stateBadge(false, 0);
    EXPECT_EQ(none.opacity, 0.0);
    EXPECT_FALSE(none.showsKeeper);
    EXPECT_FALSE(none.showsStars);

    const auto picked3 = stateBadge(true, 3);
    EXPECT_EQ(picked3.opacity, 1.0);
    EXPECT_TRUE(picked3.showsKeeper);
    EXPECT_TRUE(picked3.showsStars);
    EXPECT_EQ(picked3.filledStars, (std::array<bool, 5>{true, true, true, false, false}));

    const auto rated5 = stateBadge(false, 5);
    EXPECT_EQ(rated5.opacity, 1.0);
    EXPECT_FALSE(rated5.showsKeeper);
    EXPECT_EQ(rated5.filledStars, (std::array<bool, 5>{true, true, true, true, true}));
    // A pick alone, with rating 0, still shows the badge fully.
    EXPECT_EQ(stateBadge(true, 0).opacity, 1.0);
}

// A retained zoom image suppresses any text, and a failure reads "Could not load preview".
// Otherwise a load reads "Loading preview..." with a preview URL and "Generating RAW preview..."
// without one. The full loader counts only when zoomed, and an idle photo without a preview URL
// still reads "Generating RAW preview...".
TEST(ViewerTextsTest, EmptyStateTextTable) {
    struct Case {
        const char* name;
        EmptyStateInputs in;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"zoomed with a retained image",
         {.zoomed = true, .hasRetainedZoomImage = true, .isLoadingFullPreview = true, .hasPreviewURL = false},
         std::nullopt},
        {"fit, preview loading, preview JPEG", {.previewLoaderLoading = true, .hasPreviewURL = true},
         "Loading preview..."},
        {"fit, preview loading, no preview JPEG", {.previewLoaderLoading = true}, "Generating RAW preview..."},
        {"zoomed, full preview preparing", {.zoomed = true, .isLoadingFullPreview = true, .hasPreviewURL = true},
         "Loading preview..."},
        {"fit ignores the full loader", {.fullLoaderLoading = true, .hasPreviewURL = true}, std::nullopt},
        {"preview decode failed", {.previewLoaderFailed = true, .hasPreviewURL = true}, "Could not load preview"},
        {"zoomed, full decode failed", {.zoomed = true, .fullLoaderFailed = true, .hasPreviewURL = true},
         "Could not load preview"},
        {"fit ignores a full decode failure", {.fullLoaderFailed = true, .hasPreviewURL = true}, std::nullopt},
        {"no preview JPEG, idle", {}, "Generating RAW preview..."},
        {"idle with a preview JPEG", {.hasPreviewURL = true}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(emptyStateText(c.in), c.expected);
    }
}

// The status shows only when the first two arguments are true and the last two false. The first
// being false (fit) hides it, as does either of the last two being set.
TEST(ViewerTextsTest, PreviewStatusNeverAtFit) {
    EXPECT_FALSE(shouldShowFullPreviewStatus(false, true, false, false));
    EXPECT_TRUE(shouldShowFullPreviewStatus(true, true, false, false));
    EXPECT_FALSE(shouldShowFullPreviewStatus(true, false, false, false));
    EXPECT_FALSE(shouldShowFullPreviewStatus(true, true, true, false));
    EXPECT_FALSE(shouldShowFullPreviewStatus(true, true, false, true));
}

}  // namespace
}  // namespace viewer_texts_test
}  // namespace kelvora::testing
