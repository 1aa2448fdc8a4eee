// The Best Shots grid's workspace side: how many cards show and how the
// count grows (scrolling, the bottom row, keyboard moves), the viewport
// width's filter, the keyboard focus through the key table, and the texts
// the grid adds to a card.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "workspace/best_shots/best_shots.h"
#include "workspace/best_shots/best_shots_texts.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/position/immediate_selection_visual_state.h"
#include "workspace/workspace_burst_fixture.h"
#include "workspace/workspace_screens.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace best_shots_test {
namespace {

// 190-point thumbnails: 1000 points hold 4 columns, 4100 hold 20.
constexpr double fourColumns = 1000;
// At 1000 points the batch test expects an initial limit of 8 and batches of 72; at 4100 points it
// expects 20 and 120.
constexpr double twentyColumns = 4100;

// Each TEST_P below runs once for each value of the bool parameter that INSTANTIATE_TEST_SUITE_P
// supplies. It builds a fresh controller for every case, so state from one case never leaks into
// the next.
class BestShotsTest : public WorkspaceBurstFixture {
protected:
    // `count` one-photo bursts ten minutes apart, without analyses: one
    // candidate each, in capture order ("p-0", "p-1", ...).
    std::unique_ptr<WorkspaceController> grid(int count, double width) {
        photos = test::photos("p", count, test::utc(2026, 3, 10, 6, 0), 600);
        // The empty second argument loads no analyses, so ranking cannot merge photos and each
        // burst yields exactly one candidate.
        load({photos}, {});
        auto c = controller();
        // The controller writes its highlight into the fixture's own visual state, so
        // highlighted() reads this controller's state and not the shared one.
        c->position().setImmediateSelectionVisualState(&visual);
        // The surface is switched directly through the test access, because the focus and priming
        // code below only acts on the Best Shots surface.
        WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(c->bursts(), ImportReviewSurfaceMode::bestShots);
        // The width is set before any count is read, because the column count, and with it the
        // initial limit and batch size, comes from this width.
        c->screens().bestShots().updateGridViewportWidth(width);
        // This guards the other tests: if a candidate went missing, every later index and expected
        // name would be off by one.
        EXPECT_EQ(c->model().bestShotsCandidates().makeBestShotCandidates().size(), static_cast<std::size_t>(count));
        return c;
    }
    static std::int64_t shown(WorkspaceController& c) {
        // The limit is asked for against the full candidate count. The result is capped by that
        // count, so 5 candidates against a limit of 8 show 5.
        return c.model().bestShotsCandidates().bestShotsDisplayLimit(static_cast<std::int64_t>(c.model().bestShotsCandidates().makeBestShotCandidates().size()));
    }
    std::optional<std::string> focusedName(WorkspaceController& c) const {
        const auto& id = c.core().caches().bestShotsFocusState.selectedItemID();
        if (!id) return std::nullopt;
        // Only the stem is returned, so a focus on photo 9 reads as "p-9", without directory or
        // extension.
        return id->stem().string();
    }
    QSet<QString> highlighted() const { return visual.selectedIDs(ImportImmediateSelectionScope::photo); }
    // The expected set is built with the same identifier function the controller uses, so the two
    // sets compare equal.
    QSet<QString> highlightOf(int index) const { return {importPhotoIdentifier(photos[index].id)}; }

    std::vector<ImportMediaItem> photos;
    ImportImmediateSelectionVisualState visual;
};

TEST_P(BestShotsTest, BestShotsDisplayGrowsInBatchesOnlyAfterAScroll) {
    enum class Op { bottomRow, scroll };
    struct Step {
        Op op;
        double distance;
        std::int64_t shown;
    };
    struct Case {
        const char* name;
        int candidates;
        double width;
        std::int64_t initial;
        std::int64_t batch;
        std::vector<Step> steps;
    };
    // The 500-photo trace runs as follows. The bottom row alone keeps 8. A scroll of exactly 80
    // keeps 8. A scroll of 80.5 adds one batch, 8 + 72 = 80. After that each bottom-row step adds
    // 72, giving 152, 224 and so on to 440. The next step would give 512, which is capped at 500
    // and stays there.
    const std::vector<Case> cases{
        {"5 at 4 columns", 5, fourColumns, 8, 72, {{Op::bottomRow, 0, 5}, {Op::scroll, 500, 5}}},
        {"500 at 4 columns",
         500,
         fourColumns,
         8,
         72,
         {{Op::bottomRow, 0, 8},
          {Op::scroll, 80, 8},  // exactly 80 is not a scroll
          {Op::bottomRow, 0, 8},
          {Op::scroll, 80.5, 80},
          {Op::bottomRow, 0, 152},
          {Op::bottomRow, 0, 224},
          {Op::bottomRow, 0, 296},
          {Op::bottomRow, 0, 368},
          {Op::bottomRow, 0, 440},
          {Op::bottomRow, 0, 500},
          {Op::bottomRow, 0, 500}}},
        {"20 columns", 500, twentyColumns, 20, 120, {{Op::scroll, 81, 140}, {Op::bottomRow, 0, 260}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto c = grid(test.candidates, test.width);
        auto& bestShots = c->screens().bestShots();
        EXPECT_EQ(c->model().bestShotsCandidates().bestShotsInitialDisplayLimit(), test.initial);
        EXPECT_EQ(bestShots.bestShotsDisplayExpansionBatchSize(), test.batch);
        // Before any step the grid shows min(initial, candidates): 5 for the five-photo case, and
        // 8 or 20 for the larger ones.
        EXPECT_EQ(shown(*c), std::min<std::int64_t>(test.initial, test.candidates));
        for (std::size_t i = 0; i < test.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& step = test.steps[i];
            // A bottom-row step passes the candidate count and true, which requests an expansion.
            // A scroll step only reports the offset. The trace shows that the offset report can
            // itself add a batch.
            if (step.op == Op::bottomRow)
                bestShots.expandBestShotsDisplayIfNeeded(test.candidates, true);
            else
                bestShots.noteBestShotsScrollOffset(step.distance);
            EXPECT_EQ(shown(*c), step.shown);
        }
    }
}

TEST_P(BestShotsTest, BestShotsDisplayIgnoresTinyZeroAndInfiniteWidths) {
    auto c = grid(3, fourColumns);
    const auto width = [&] { return c->bursts().state().gridViewportWidth; };
    // These values are a change of 0.4 or 0.5, zero, a negative width, infinity and NaN. The trace
    // at 122 shows that only a change larger than half a point is kept.
    for (const double ignored : {fourColumns + 0.4, fourColumns - 0.5, 0.0, -20.0,
                                 std::numeric_limits<double>::infinity(), std::nan("")}) {
        SCOPED_TRACE(ignored);
        c->screens().bestShots().updateGridViewportWidth(ignored);
        // Each rejected value leaves the stored width at exactly 1000, so no partial update leaks
        // into the state.
        EXPECT_EQ(width(), fourColumns);
    }
    c->screens().bestShots().updateGridViewportWidth(fourColumns + 0.6);
    EXPECT_EQ(width(), fourColumns + 0.6);
}

TEST_P(BestShotsTest, BestShotsFocusMovesThroughTheKeyTable) {
    // The empty braces pass no modifiers, and the returned bool says whether the key was handled.
    const auto press = [](WorkspaceController& c, DoviKey key) { return c.culling().handleImportKey(key, {}); };
    struct Case {
        const char* name;
        std::optional<int> focus;  // none: no focus; -1: a photo that is not a candidate
        DoviKey key;
        std::string expected;
    };
    // Ten photos in 4 columns. Right at 9 stays at 9. Left with no focus starts from the last card
    // and gives 8. Right with no focus starts from the first and gives 1. Down from 2 gives 2 + 4
    // = 6. Up from 2 would give -2, which is clamped to 0.
    const std::vector<Case> cases{
        {"clamped at the end", 9, DoviKey::right(), "p-9"},
        {"left from nothing counts from the last", std::nullopt, DoviKey::left(), "p-8"},
        {"right from nothing counts from the first", std::nullopt, DoviKey::right(), "p-1"},
        {"a photo no longer listed counts as nothing", -1, DoviKey::left(), "p-8"},
        // 1000 points: 4 columns, so Down moves by four.
        {"down moves by the column count", 2, DoviKey::down(), "p-6"},
        {"up clamps at the first", 2, DoviKey::up(), "p-0"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto c = grid(10, fourColumns);
        auto& focus = c->core().caches().bestShotsFocusState;
        // This path is not among the candidates, so the controller must treat it like no focus at
        // all.
        if (test.focus == -1) focus.setSelectedItemID("/elsewhere/gone.NEF");
        else if (test.focus) focus.setSelectedItemID(photos[*test.focus].id);
        // Every case expects the key to be handled, including the cases that start with no focus.
        EXPECT_TRUE(press(*c, test.key));
        EXPECT_EQ(focusedName(*c), test.expected);
        // The highlight always holds exactly the focused photo, whatever case led to that focus.
        EXPECT_EQ(highlighted(), QSet<QString>{importPhotoIdentifier(*focus.selectedItemID())});
        EXPECT_EQ(c->scanner().selectedID(), std::nullopt);  // the scanner's selection is not the focus
        EXPECT_TRUE(c->position().state().importHasFocus);
    }
}

TEST_P(BestShotsTest, BestShotsFocusPastTheShownCardsGrowsTheGridAndScrolls) {
    auto c = grid(500, fourColumns);
    // The limit is forced to 80 so that index 78 is shown and a Down of four columns lands outside
    // the shown cards.
    WorkspaceStateTestAccess::set<BurstsField::bestShotsVisibleCandidateLimit>(c->bursts(), 80);
    std::vector<std::filesystem::path> scrolled;
    // The hook records each scroll request, so the test can check that exactly one request is made
    // and that it targets the new focus.
    c->core().caches().bestShotsFocusState.scrollToItem = [&](const std::filesystem::path& id) {
        scrolled.push_back(id);
    };
    c->core().caches().bestShotsFocusState.setSelectedItemID(photos[78].id);
    c->culling().handleImportKey(DoviKey::down(), {});
    EXPECT_EQ(focusedName(*c), "p-82");
    // The move to index 82 raises the limit to 119, which is less than a full 72-card batch beyond
    // 80.
    EXPECT_EQ(c->bursts().state().bestShotsVisibleCandidateLimit, 119);
    EXPECT_EQ(scrolled, std::vector<std::filesystem::path>{photos[82].id});
    // Within the shown cards the limit stays.
    c->culling().handleImportKey(DoviKey::left(), {});
    EXPECT_EQ(focusedName(*c), "p-81");
    // Index 81 already lies within the 119 shown cards, so moving left leaves the limit unchanged.
    EXPECT_EQ(c->bursts().state().bestShotsVisibleCandidateLimit, 119);
}

TEST_P(BestShotsTest, BestShotsFocusOfModifiedClicksPrimingAndScans) {
    auto c = grid(10, fourColumns);
    auto& bestShots = c->screens().bestShots();
    const auto& list = c->model().bestShotsCandidates().makeBestShotCandidates();

    // Priming: the first card, then a listed focus is kept.
    bestShots.primeBestShotsInitialFocus(list);
    EXPECT_EQ(focusedName(*c), "p-0");
    EXPECT_EQ(highlighted(), highlightOf(0));
    c->core().caches().bestShotsFocusState.setSelectedItemID(photos[4].id);
    // A focus that is still in the list survives a second priming.
    bestShots.primeBestShotsInitialFocus(list);
    EXPECT_EQ(focusedName(*c), "p-4");
    EXPECT_EQ(highlighted(), highlightOf(4));

    // A Ctrl-click moves the record (Return opens it) but not the highlight.
    bestShots.focusBestShotCandidate(list[6], ModifierFlags{.command = true});
    EXPECT_EQ(focusedName(*c), "p-6");
    EXPECT_EQ(c->core().caches().bestShotsFocusState.selectedBurstID(), list[6].burstID);
    EXPECT_EQ(highlighted(), highlightOf(4));
    EXPECT_EQ(bestShots.focusedBestShotCandidate()->item.id, photos[6].id);
    // A click with no modifiers moves both the record and the highlight.
    bestShots.focusBestShotCandidate(list[7], ModifierFlags{});
    EXPECT_EQ(highlighted(), highlightOf(7));

    // While a scan runs: no candidate, keys and Return do nothing.
    scanner.setIsScanning(true);
    EXPECT_FALSE(bestShots.focusedBestShotCandidate().has_value());
    c->culling().handleImportKey(DoviKey::right(), {});
    EXPECT_EQ(focusedName(*c), "p-7");
    c->culling().handleImportKey(DoviKey::returnKey(), {});
    // Return opens no burst while the scan runs.
    EXPECT_FALSE(c->position().state().openedBurstID.has_value());
    scanner.setIsScanning(false);

    // Off the Best Shots surface priming does nothing.
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(c->bursts(), ImportReviewSurfaceMode::photoReview);
    // The focus is cleared first, so a focus left by the earlier steps cannot satisfy the check at
    // 211.
    c->core().caches().bestShotsFocusState.setSelectedItemID(std::nullopt);
    bestShots.primeBestShotsInitialFocus(list);
    EXPECT_EQ(focusedName(*c), std::nullopt);
}

TEST(BestShotsTexts, ScoreHelpTitleBadgeAndIdentifier) {
    ImportBestShotCandidate candidate;
    candidate.item.url = "/card/DCIM/DSC_0042 (copy).NEF";
    candidate.item.id = candidate.item.url;
    candidate.burstTitle = "Burst 4";
    candidate.rankInBurst = 2;
    candidate.burstPhotoCount = 9;
    // No scores have been set yet, so both scores read as pending.
    EXPECT_EQ(bestShotScoreHelp(candidate), "Burst score pending; global score pending. Score sort uses the global score.");
    struct Case {
        double burst, global;
        std::string help;
    };
    for (const auto& test : std::vector<Case>{
             {72.5, 72.4, "Burst score 73; global score 72. Score sort uses the global score."},
             {0.5, 99.5, "Burst score 1; global score 100. Score sort uses the global score."}}) {
        candidate.burstScore = test.burst;
        candidate.globalScore = test.global;
        EXPECT_EQ(bestShotScoreHelp(candidate), test.help);
    }
    // The title uses the file name with its extension but without the directory, then the burst
    // and rank. It ends with the score help from the last loop case, 1 and 100.
    EXPECT_EQ(bestShotAccessibilityTitle(candidate),
              "DSC_0042 (copy).NEF, Burst 4, rank 2, Burst score 1; global score 100. Score sort uses the global score.");
    // Only the badge help uses burstPhotoCount, which gives the "of 9" part.
    EXPECT_EQ(bestShotRankBadgeHelp(candidate), "Burst 4, rank 2 of 9 in this Burst.");
    EXPECT_EQ(bestShotRankBadgeRank(candidate), "#2");
    // The file name is lowercased and each character that is not a letter or digit becomes its own
    // hyphen, with no merging: " (" gives "--" and ")." gives "--".
    EXPECT_EQ(bestShotCardIdentifier(candidate), "dovi.import.best-shot.dsc-0042--copy--nef");
}

// The bool parameter doubles every TEST_P of this suite, and the instantiation is named Memo.
INSTANTIATE_TEST_SUITE_P(Memo, BestShotsTest, ::testing::Bool());

}  // namespace
}  // namespace best_shots_test
}  // namespace kelvora::testing
