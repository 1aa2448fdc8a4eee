// Where the selection goes after a decision, and the scroll requests it makes.
#include <gtest/gtest.h>

#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/guidance/guidance_slice.h"
#include "workspace/position/selection_advance.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_selection_advance_test {
namespace {

using kelvora::test::photos;
using kelvora::test::utc;
using Origin = ImportPhotoSelectionOrigin;

// Four photos A to D, one second apart. shown is the list the advance reads as visible, and tests
// reassign it before each decision.
class SelectionAdvanceTest : public WorkspaceFixture {
protected:
    // A B C D.
    std::vector<ImportMediaItem> all = photos("p", 4, utc(2026, 3, 10), 1);
    std::vector<ImportMediaItem> shown;
    int visibleReads = 0;

    // Maps a letter to its photo, with 'A' as index 0. Only A to D are valid; the unknown-id case
    // builds its own path instead.
    ImportPhotoID id(char letter) const { return all[static_cast<std::size_t>(letter - 'A')].id; }
    std::vector<ImportMediaItem> list(const std::string& letters) const {
        std::vector<ImportMediaItem> items;
        for (char c : letters) items.push_back(all[static_cast<std::size_t>(c - 'A')]);
        return items;
    }
    // Returns a reference to shown rather than a copy, so a WorkspaceSelectionAdvance built once
    // sees each later reassignment.
    WorkspaceSelectionAdvance::VisibleItems visible() {
        return [this]() -> const std::vector<ImportMediaItem>& {
            ++visibleReads;
            return shown;
        };
    }
};

// Table of single decisions: previous is the order before the decision, current is the shown list
// after it.
TEST_F(SelectionAdvanceTest, AdvanceAndToggleTable) {
    scanner.setItems(all);
    auto controller = makeController();
    WorkspaceSelectionAdvance advance(controller->position(), visible());
    enum class Op { advance, keep, unkeep };
    struct Case {
        const char* what;
        Op op;
        std::string previous;
        std::optional<char> decided;  // none: nil id; 'X': unknown id
        std::string current;
        std::optional<char> expected;  // none: selection cleared or untouched
        // Set only for the empty-previous case, where the selection and multi-selection are left
        // exactly as they were.
        bool untouched = false;
    };
    // For example, in "B and C leave", C follows B in the previous order but is gone, so D is
    // chosen. In "last photo leaves", nothing follows D, so the nearest earlier shown photo, C, is
    // chosen.
    const std::vector<Case> cases{
        {"B rated, all stay", Op::advance, "ABCD", 'B', "ABCD", 'C'},
        {"B hidden by the filter", Op::advance, "ABCD", 'B', "ACD", 'C'},
        {"B and C leave", Op::advance, "ABCD", 'B', "AD", 'D'},
        {"last photo leaves", Op::advance, "ABCD", 'D', "ABC", 'C'},
        {"last photo stays", Op::advance, "ABCD", 'D', "ABCD", 'D'},
        {"nil id: as if the first was decided", Op::advance, "ABCD", std::nullopt, "ABCD", 'B'},
        {"unknown id: as if the first was decided", Op::advance, "ABCD", 'X', "ABCD", 'B'},
        {"empty previous order", Op::advance, "", 'B', "ABCD", 'A', true},
        {"empty current list", Op::advance, "ABCD", 'B', "", std::nullopt},
        {"keep advances", Op::keep, "ABCD", 'B', "ABCD", 'C'},
        {"un-keep of a shown photo stays", Op::unkeep, "ABCD", 'B', "ABCD", 'B'},
        {"un-keep of a photo that left advances", Op::unkeep, "ABCD", 'B', "ACD", 'C'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Start from A selected, with a stale multi-selection.
        scanner.setSelectedID(id('A'));
        WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(controller->culling(), {id('A'), id('C')});
        WorkspaceStateTestAccess::set<PositionField::photoSelectionAnchorID>(controller->culling(), id('C'));
        // Captured so the check after the switch proves that no case posts a photo scroll request.
        const auto revision = controller->position().state().photoScrollRequestRevision;
        shown = list(c.current);
        std::optional<ImportPhotoID> decided;
        // 'X' stands for an id that appears in neither list.
        if (c.decided) decided = *c.decided == 'X' ? ImportPhotoID("/src/unknown.jpg") : id(*c.decided);
        switch (c.op) {
            case Op::advance: advance.advanceSelection(decided, list(c.previous)); break;
            case Op::keep: advance.moveAfterToggle(decided, list(c.previous), true); break;
            case Op::unkeep: advance.moveAfterToggle(decided, list(c.previous), false); break;
        }
        if (c.untouched) {
            EXPECT_EQ(scanner.selectedID(), id('A'));
            EXPECT_EQ(controller->position().state().selectedPhotoIDs, (ImportPhotoIDSet{id('A'), id('C')}));
        } else if (!c.expected) {
            EXPECT_EQ(scanner.selectedID(), std::nullopt);
            EXPECT_TRUE(controller->position().state().selectedPhotoIDs.empty());
            EXPECT_EQ(controller->position().state().photoSelectionAnchorID, std::nullopt);
        } else {
            EXPECT_EQ(scanner.selectedID(), id(*c.expected));
            EXPECT_EQ(controller->position().state().selectedPhotoIDs, ImportPhotoIDSet{id(*c.expected)});
            EXPECT_EQ(controller->position().state().photoSelectionAnchorID, id(*c.expected));
            // linearNavigation: both centring flags false, no scroll request.
            EXPECT_FALSE(controller->position().state().shouldCenterGridSelectionOnChange);
            EXPECT_FALSE(controller->position().state().shouldCenterPrimaryPhotoRailSelectionOnChange);
        }
        EXPECT_EQ(controller->position().state().photoScrollRequestRevision, revision);
    }
    drainMainQueue();
}

// Batch toggles through the keyboard path, then through the advance directly, then in practice
// mode.
TEST_F(SelectionAdvanceTest, BatchToggleAndPractice) {
    scanner.setItems(all);
    auto controller = makeController();
    WorkspaceSelectionAdvance advance(controller->position(), visible());

    // Three toggled photos that stay (through the keep key's own path, over
    // the model's shown photos): all stay selected, last current, first anchor.
    shown = list("ABCD");
    controller->culling().keyboardActions().togglePicks({id('B'), id('C'), id('D')});
    // The three photos go to the scanner as one batched call, not one call per photo.
    EXPECT_EQ(scanner.togglePickItemsCalls, 1);
    EXPECT_TRUE(scanner.items()[1].isPicked);
    EXPECT_TRUE(controller->sessions().state().didReviewBurstInSession);
    EXPECT_EQ(controller->position().state().selectedPhotoIDs, (ImportPhotoIDSet{id('B'), id('C'), id('D')}));
    // The last toggled photo becomes current and the first becomes the anchor, with all three
    // still selected.
    EXPECT_EQ(scanner.selectedID(), id('D'));
    EXPECT_EQ(controller->position().state().photoSelectionAnchorID, id('B'));

    // Toggled photos that all leave: the photo after the last of them.
    shown = list("CD");
    // In the previous order ABCD the last of B and A is B. The photo after it, C, is still shown,
    // so C is chosen even though the ids are passed as B, A.
    advance.moveAfterBatchToggle({id('B'), id('A')}, list("ABCD"));
    EXPECT_EQ(scanner.selectedID(), id('C'));
    EXPECT_EQ(controller->position().state().selectedPhotoIDs, ImportPhotoIDSet{id('C')});

    // Practice: no real mark, no move; the first photo (nil for none) is the practice keeper.
    WorkspaceStateTestAccess::update<GuidanceField::quickstartState>(controller->guidance(), [](ImportQuickstartState& q) { q.isActive = true; });
    // Captured so the check after the two toggles proves that neither changed any photo's marks.
    const auto marksBefore = scanner.itemsRevision();
    auto& keys = controller->culling().keyboardActions();
    keys.togglePicks({id('A'), id('B')});
    // With no ids given, the current photo C becomes the practice keeper, so the set ends as {A,
    // C} and the selection stays on C.
    keys.togglePicks({});
    EXPECT_EQ(scanner.itemsRevision(), marksBefore);
    EXPECT_EQ(scanner.selectedID(), id('C'));
    // No photo given: the current photo is the practice keeper.
    EXPECT_EQ(controller->guidance().state().quickstartState.practiceKeeperIDs, (ImportPhotoIDSet{id('A'), id('C')}));
    drainMainQueue();
}

// How the origin of a selection change decides the centring flags and the grid scroll request.
TEST_F(SelectionAdvanceTest, ScrollRequestsByOrigin) {
    auto controller = makeController();
    const ImportPhotoID p = "/src/p.jpg";
    // A missing id changes nothing, whatever the origin.
    WorkspaceStateTestAccess::set<PositionField::shouldCenterGridSelectionOnChange>(controller->culling(), true);
    // With no photo id, neither origin touches the flag set just above or the revision.
    controller->position().requestPhotoSelectionScroll(std::nullopt, Origin::navigation);
    controller->position().requestPhotoSelectionScroll(std::nullopt, Origin::grid);
    EXPECT_TRUE(controller->position().state().shouldCenterGridSelectionOnChange);
    EXPECT_EQ(controller->position().state().photoScrollRequestRevision, 0);

    // A navigation request bumps the revision from 0 to 1, posts a grid request and sets both
    // centring flags.
    controller->position().requestPhotoSelectionScroll(p, Origin::navigation);
    const auto n = controller->position().state().photoScrollRequestRevision;
    EXPECT_EQ(n, 1);
    EXPECT_EQ(controller->position().gridPhotoScrollRequest().take(), (ImportPhotoScrollRequest{p, n}));
    controller->position().requestPhotoSelectionScroll(p, Origin::navigation);
    // The same photo asked for again still gets a new request, with the revision one higher.
    EXPECT_EQ(controller->position().gridPhotoScrollRequest().take(), (ImportPhotoScrollRequest{p, n + 1}));
    // Taken once: a second read finds nothing.
    EXPECT_EQ(controller->position().gridPhotoScrollRequest().take(), std::nullopt);
    EXPECT_TRUE(controller->position().state().shouldCenterGridSelectionOnChange);
    EXPECT_TRUE(controller->position().state().shouldCenterPrimaryPhotoRailSelectionOnChange);
    // Grid, best-shots and linear-navigation origins clear both flags and post no new grid
    // request.
    for (const auto origin : {Origin::grid, Origin::bestShots, Origin::linearNavigation}) {
        WorkspaceStateTestAccess::set<PositionField::shouldCenterGridSelectionOnChange>(controller->culling(), true);
        WorkspaceStateTestAccess::set<PositionField::shouldCenterPrimaryPhotoRailSelectionOnChange>(controller->culling(), true);
        controller->position().requestPhotoSelectionScroll(ImportPhotoID("/src/other.jpg"), origin);
        EXPECT_FALSE(controller->position().state().shouldCenterGridSelectionOnChange);
        EXPECT_FALSE(controller->position().state().shouldCenterPrimaryPhotoRailSelectionOnChange);
        // No new request for the grid.
        EXPECT_EQ(controller->position().gridPhotoScrollRequest().take(), std::nullopt);
        // value() still reports the last request after take() has consumed it.
        EXPECT_EQ(controller->position().gridPhotoScrollRequest().value(), (ImportPhotoScrollRequest{p, n + 1}));
    }
    drainMainQueue();
}

// The seam with the real filter chain: under `needsReview` a rated photo
// leaves the shown list on the read right after the rating.
TEST_F(SelectionAdvanceTest, RatedPhotoLeavesTheRealFilterChain) {
    // Uses the model's real filtered list instead of shown, so the rating itself is what removes
    // B.
    scanner.setItems(all);
    auto controller = makeController();
    WorkspaceStateTestAccess::set<BurstsField::filter>(controller->bursts(), ImportFilter::needsReview);
    const auto& model = controller->model();
    WorkspaceSelectionAdvance advance(controller->position(),
                                      [&]() -> const std::vector<ImportMediaItem>& { return model.filteredItems(); });
    // Read, decide, then advance with the list read first.
    const auto previous = model.filteredItems();
    scanner.setRating(2, id('B'));
    // Under needsReview the rated B is gone at once, leaving A C D.
    ASSERT_EQ(model.filteredItems().size(), 3u);
    advance.advanceSelection(id('B'), previous);
    EXPECT_EQ(scanner.selectedID(), id('C'));
    // The next decision starts from the list as it is now (A C D).
    const auto late = model.filteredItems();
    scanner.setRating(2, id('C'));
    // C is decided against the A C D list, and D is the next shown photo.
    advance.advanceSelection(id('C'), late);
    EXPECT_EQ(scanner.selectedID(), id('D'));
    drainMainQueue();
}

}  // namespace
}  // namespace workspace_selection_advance_test
}  // namespace kelvora::testing
