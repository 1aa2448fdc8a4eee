/*
 * Drives a ViewerSession directly through the shared fixture, opening it with `open`, moving it
 * with `setInputs` and ending it with `disappear`. The tests check which copy of a photo the
 * session reports and how new inputs change the photo or only its position. They also check that
 * each presentation starts from default view state and that zooms made by the focus mode keep it
 * on. The last test checks that closing hands the photo on screen to the input's `onClose`.
 */
#include <gtest/gtest.h>

#include "workspace/viewer/viewer_session_fixture.h"

namespace kelvora::testing {
namespace viewer_session_test {
namespace {

using namespace viewer_session_fixture;

using ViewerSessionTest = ViewerSessionFixture;

// All three copies share the id of a.jpg and differ only by rating, so the reported rating shows
// which source won.
TEST_F(ViewerSessionTest, CurrentItemIsTheScannersCopyThenTheViewersOwnThenTheInput) {
    struct Case {
        const char* name;
        bool scannerHolds;
        bool itemsHold;
        std::int64_t expectedRating;
    };
    // The scanner's copy has rating 4, the viewer's list copy 2, the input 1.
    const Case cases[] = {
        {"scanner copy", true, true, 4},
        {"own copy in items", false, true, 2},
        {"the input item", false, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto held = photo("a.jpg");
        held.rating = 4;
        auto own = photo("a.jpg");
        own.rating = 2;
        auto input = photo("a.jpg");
        input.rating = 1;
        // z.jpg comes first in the scanner, so a match on a.jpg must be found by id rather than by
        // position.
        scanner.setItems(c.scannerHolds ? FakeScannerView::Items{photo("z.jpg"), held} : FakeScannerView::Items{});
        std::vector<ImportMediaItem> items{photo("x.jpg")};
        if (c.itemsHold) items.push_back(own);
        auto session = open(input, items);
        EXPECT_EQ(session->currentItem().rating, c.expectedRating);
        // x.jpg fills index 0, so the list copy sits at index 1; without it there is no position.
        EXPECT_EQ(session->currentIndex(), c.itemsHold ? std::optional<std::size_t>(1) : std::nullopt);
        if (c.scannerHolds) {
            // A rating set in the scanner shows at once.
            scanner.setRating(5, held.id);
            EXPECT_EQ(session->currentItem().rating, 5);
        }
        // Each case ends its session before the next one opens on the same shared context.
        session->disappear();
    }
}

TEST_F(ViewerSessionTest, InputChangesMoveThePhotoOrOnlyItsPosition) {
    const auto a = photo("a.jpg"), b = photo("b.jpg"), c = photo("c.jpg");
    auto session = open(a, {a, b, c});
    ASSERT_EQ(session->currentID(), a.id);
    ASSERT_EQ(session->currentIndex(), 0u);
    // Opening on the first photo asks the scanner for no thumbnail.
    EXPECT_TRUE(scanner.previewRequests.empty());

    // A new item: shown, its position found, its thumbnail asked for once.
    moveTo(*session, c);
    EXPECT_EQ(session->currentID(), c.id);
    EXPECT_EQ(session->currentIndex(), 2u);
    ASSERT_EQ(scanner.previewRequests.size(), 1u);
    EXPECT_EQ(scanner.previewRequests[0].first, c.id);
    EXPECT_EQ(scanner.previewRequests[0].second, ImportTaskPriority::userInitiated);
    // Kept to show that a reorder alone starts no new preview load.
    const auto token = session->pipeline().previewLoadToken();

    // The same item in a reordered list: only the position follows.
    auto in = session->inputs();
    in.items = {c, a, b};
    session->setInputs(in);
    EXPECT_EQ(session->currentID(), c.id);
    EXPECT_EQ(session->currentIndex(), 0u);
    EXPECT_EQ(session->pipeline().previewLoadToken(), token) << "nothing reloads";
    EXPECT_EQ(scanner.previewRequests.size(), 1u);

    // A list without the photo keeps it on screen with no position.
    in.items = {a, b};
    session->setInputs(in);
    EXPECT_EQ(session->currentItem().id, c.id);
    EXPECT_EQ(session->currentIndex(), std::nullopt);

    // A photo not in the list opens with no position.
    session->disappear();
    auto other = open(photo("lost.jpg"), {a, b});
    EXPECT_EQ(other->currentItem().id, photo("lost.jpg").id);
    EXPECT_EQ(other->currentIndex(), std::nullopt);
}

TEST_F(ViewerSessionTest, EachPresentationStartsWithIndicatorsHiddenStripShownAndFocusOff) {
    const auto a = photo("a.jpg"), b = photo("b.jpg");
    auto first = open(a, {a, b});
    first->setAIIndicatorMode(ImportAIIndicatorMode::boxes);
    first->setShowStackStrip(false);
    // One focus cycle turns the focus mode on, so the later zoom has something to end.
    first->focusMode().advanceFocusCycle(a.id, false);
    ASSERT_TRUE(first->focusMode().isEnabled);
    // Zoomed and moved: the focus mode ended by the zoom, the session's photo changed.
    zoom(PhotoZoomPreset::hundred);
    EXPECT_FALSE(first->focusMode().isEnabled) << "a zoom not made by the focus mode ends it";
    first->disappear();
    // Disappearing puts the shared sidebar transform back to fit, so the next session starts
    // unzoomed.
    EXPECT_EQ(context.transform().preset, PhotoZoomPreset::fit) << "the sidebar context is reset";

    auto second = open(b, {a, b});
    EXPECT_EQ(second->aiIndicatorMode(), ImportAIIndicatorMode::hidden);
    EXPECT_TRUE(second->showStackStrip());
    EXPECT_EQ(second->focusMode(), ImportViewerFocusModeState{});
    EXPECT_TRUE(second->viewerHasFocus());
    EXPECT_EQ(second->currentID(), b.id);
}

// Each suppress flag lets the focus mode survive one zoom of its kind and is then cleared. The 50
// % zoom, made with no flag set, ends the mode.
TEST_F(ViewerSessionTest, AZoomMadeByTheFocusModeKeepsItOn) {
    const auto a = photo("a.jpg");
    auto session = open(a, {a});
    session->focusMode().advanceFocusCycle(a.id, false);
    session->setSuppressNextNonFitFocusExit(true);
    zoom(PhotoZoomPreset::hundred);
    EXPECT_TRUE(session->focusMode().isEnabled);
    EXPECT_FALSE(session->suppressNextNonFitFocusExit());
    session->setSuppressNextFitFocusExit(true);
    zoom(PhotoZoomPreset::fit);
    EXPECT_TRUE(session->focusMode().isEnabled);
    zoom(PhotoZoomPreset::fifty);
    EXPECT_FALSE(session->focusMode().isEnabled);
}

// After the move to b, `onClose` is swapped for one that records its argument, and the test
// expects a single call carrying b.
TEST_F(ViewerSessionTest, CloseSelectsThePhotoOnScreenThenAsksTheWorkspace) {
    const auto a = photo("a.jpg"), b = photo("b.jpg");
    scanner.setItems({a, b});
    auto session = open(a, {a, b});
    moveTo(*session, b);
    std::optional<Path> selectedAtClose;
    auto in = session->inputs();
    in.onClose = [&](const Path& current) {
        selectedAtClose = current;
        ++closeCalls;
    };
    session->setInputs(in);
    session->closeViewer();
    EXPECT_EQ(closeCalls, 1);
    EXPECT_EQ(selectedAtClose, b.id);
}

}  // namespace
}  // namespace viewer_session_test
}  // namespace kelvora::testing
