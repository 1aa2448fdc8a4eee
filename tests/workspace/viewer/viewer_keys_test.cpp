/*
 * Tests viewer key handling at two levels. Table tests feed rows to the key-mapping functions:
 * each row gives a key, modifiers, stored pick and focus shortcuts and a diagnostics flag, plus
 * the command it should map to. Session tests then send keys through handleViewerKey on a session
 * over five photos held by the scanner. They check ratings, picks, navigation, zoom commands,
 * indicator modes and closing. The workspace callbacks append strings to calls, so both the order
 * and the arguments of those calls can be checked.
 */
#include <gtest/gtest.h>

#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "workspace/viewer/viewer_keys.h"
#include "workspace/viewer/viewer_session_fixture.h"

namespace kelvora::testing {
namespace viewer_keys_test {
namespace {

using namespace viewer_session_fixture;
using A = ViewerKeyAction;

// The local names differ from the flag fields: ctrl sets .command, alt sets .option and meta sets
// .control.
constexpr ModifierFlags none{};
constexpr ModifierFlags shift{.shift = true};
constexpr ModifierFlags ctrl{.command = true};
constexpr ModifierFlags alt{.option = true};
constexpr ModifierFlags meta{.control = true};
constexpr ModifierFlags ctrlShift{.shift = true, .command = true};
constexpr ModifierFlags altShift{.shift = true, .option = true};

DoviKey ch(const char* text) { return DoviKey::character(text); }
// A consumed command whose value carries a direction, a rating or a focus-cycle direction
// depending on the action.
ViewerKeyCommand act(A action, int value = 0) { return {action, value, true}; }
// The default command, returned for any key the viewer does not handle.
const ViewerKeyCommand pass{};

// Per-row defaults are pick "p", focus "e" and no diagnostics, so most rows only name the key, the
// modifiers and the expected command.
struct Row {
    const char* name;
    std::optional<DoviKey> key;
    ModifierFlags modifiers;
    ViewerKeyCommand expected;
    // Stored pick and focus keys, and the diagnostics flag.
    std::string pick = "p";
    std::string focus = "e";
    bool diagnostics = false;
};

// The stored strings go through ImportKeyShortcuts::from as saved settings would, which is why a
// stored " P " still matches p.
ViewerKeyContext contextOf(const Row& row) {
    SelvaneSettings settings;
    settings.importShortcutPick = row.pick;
    settings.importShortcutFocus = row.focus;
    return {.shortcuts = ImportKeyShortcuts::from(settings), .canShowInternalDiagnostics = row.diagnostics};
}

// Edges worth keeping: left and right act only plain or with ctrl alone. Up and down act only
// plain. Shift on the focus key reverses the cycle. o wins over a focus key set to o, and the
// focus action wins when pick and focus are the same key. Digits 1 to 5 rate with or without ctrl,
// while 6 passes. After the pick key changes, the old key does nothing.
TEST(ViewerKeysTable, KeyDownRowsAndEdges) {
    const std::vector<Row> rows = {
        {"escape with shift", DoviKey::escape(), shift, act(A::close)},
        {"return", DoviKey::returnKey(), none, act(A::close)},
        {"tab", DoviKey::tab(), none, pass},
        {"left", DoviKey::left(), none, act(A::moveHorizontally, -1)},
        {"right", DoviKey::right(), none, act(A::moveHorizontally, 1)},
        {"ctrl+left", DoviKey::left(), ctrl, act(A::moveToAdjacentBurst, -1)},
        {"ctrl+right", DoviKey::right(), ctrl, act(A::moveToAdjacentBurst, 1)},
        {"ctrl+shift+right", DoviKey::right(), ctrlShift, pass},
        {"alt+right", DoviKey::right(), alt, pass},
        {"meta+left", DoviKey::left(), meta, pass},
        {"shift+left", DoviKey::left(), shift, pass},
        {"up", DoviKey::up(), none, act(A::move, -1)},
        {"down", DoviKey::down(), none, act(A::move, 1)},
        {"shift+up", DoviKey::up(), shift, pass},
        {"ctrl+down", DoviKey::down(), ctrl, pass},
        {"z with ctrl", ch("z"), ctrl, act(A::toggleZoom)},
        {"o", ch("o"), none, act(A::toggleAIIndicators)},
        {"focus key", ch("e"), none, act(A::cycleFocusZoom, 0)},
        {"shift+focus runs backwards", ch("e"), shift, act(A::cycleFocusZoom, 1)},
        {"ctrl+focus", ch("e"), ctrl, pass},
        {"alt+shift+focus", ch("e"), altShift, pass},
        {"focus key o is shadowed by o", ch("o"), none, act(A::toggleAIIndicators), "p", "o"},
        {"focus key equal to pick acts as focus", ch("p"), none, act(A::cycleFocusZoom, 0), "p", "p"},
        {"i without the flag", ch("i"), none, pass},
        {"i with the flag", ch("i"), none, act(A::toggleInternalScoreDetails), "p", "e", true},
        {"0", ch("0"), none, act(A::clearKeeperState)},
        {"ctrl+3", ch("3"), ctrl, act(A::setRatingAndMove, 3)},
        {"5", ch("5"), none, act(A::setRatingAndMove, 5)},
        {"6", ch("6"), none, pass},
        {"pick", ch("p"), none, act(A::markKeeperAndMove)},
        {"shift+pick", ch("p"), shift, pass},
        {"ctrl+pick", ch("p"), ctrl, pass},
        {"stored \" P \" acts as p", ch("p"), none, act(A::markKeeperAndMove), " P "},
        {"stored pick k", ch("k"), none, act(A::markKeeperAndMove), "k"},
        {"old pick p after k", ch("p"), none, pass, "k"},
        {"other character", ch("x"), none, pass},
        {"unmapped key", std::nullopt, none, pass},
    };
    for (const auto& row : rows)
        EXPECT_EQ(viewerKeyDown(row.key, row.modifiers, contextOf(row)), row.expected) << row.name;
}

// The focused fallback takes no modifiers and knows none of the configurable keys, so even the
// default pick and focus keys pass.
TEST(ViewerKeysTable, FocusedFallbackIgnoresModifiersAndConfigurableKeys) {
    const std::vector<Row> rows = {
        {"escape", DoviKey::escape(), none, act(A::close)},
        {"return", DoviKey::returnKey(), none, act(A::close)},
        {"tab", DoviKey::tab(), none, pass},
        {"right", DoviKey::right(), none, act(A::moveHorizontally, 1)},
        {"left", DoviKey::left(), none, act(A::moveHorizontally, -1)},
        {"down", DoviKey::down(), none, act(A::move, 1)},
        {"up", DoviKey::up(), none, act(A::move, -1)},
        {"z", ch("z"), none, act(A::toggleZoom)},
        {"o", ch("o"), none, act(A::toggleAIIndicators)},
        {"i without the flag", ch("i"), none, pass},
        {"i with the flag", ch("i"), none, act(A::toggleInternalScoreDetails), "p", "e", true},
        {"0", ch("0"), none, act(A::clearKeeperState)},
        {"2", ch("2"), none, act(A::setRatingAndMove, 2)},
        {"pick key unknown here", ch("p"), none, pass},
        {"focus key unknown here", ch("e"), none, pass},
    };
    for (const auto& row : rows) EXPECT_EQ(viewerFocusedKeyPress(row.key, contextOf(row)), row.expected) << row.name;
}

// The keys run against a session over five photos the scanner holds.
class ViewerKeysSession : public ViewerSessionFixture {
protected:
    // The five photos given to the scanner, all with the same preview name.
    std::vector<ImportMediaItem> photos;
    // Records the workspace callbacks in call order.
    std::vector<std::string> calls;

    void SetUp() override {
        for (int i = 0; i < 5; ++i) photos.push_back(photo("p" + std::to_string(i) + ".jpg", "p.jpg"));
        scanner.setItems(photos);
    }
    // The moment and burst callbacks return an empty result, which the tests expect to leave the
    // photo unchanged with no toast. appear is followed by settle so the first photo has loaded
    // before any key is sent.
    std::unique_ptr<ViewerSession> openAt(std::size_t index, bool moments = false) {
        auto in = inputs(photos[index], photos);
        in.usesMomentNavigation = moments;
        in.onKeeperMarked = [this](const Path& id) { calls.push_back("marked " + id.filename().string()); };
        in.onKeeperCleared = [this](const Path& id) { calls.push_back("cleared " + id.filename().string()); };
        in.onMoveToAdjacentMoment = [this](const Path& id, int direction) {
            calls.push_back("moment " + id.filename().string() + " " + std::to_string(direction));
            return std::optional<ImportViewerMomentNavigationResult>{};
        };
        in.onMoveToAdjacentBurst = [this](int direction) {
            calls.push_back("burst " + std::to_string(direction));
            return std::optional<ImportViewerMomentNavigationResult>{};
        };
        auto session = std::make_unique<ViewerSession>(scanner, context, std::move(in), environment());
        session->appear();
        settle();
        return session;
    }
    // Reads the scanner's copy, which key actions change, not the local photos vector.
    const ImportMediaItem& held(std::size_t index) { return scanner.items()[index]; }
    std::string shown(const ViewerSession& session) { return session.currentItem().id.filename().string(); }
};

TEST_F(ViewerKeysSession, PickMarksAndMovesUnlessAlreadyAKeeper) {
    scanner.setRating(2, photos[1].id);
    auto session = openAt(1);
    // A keeper (rated) stays: pressing again never skips the next photo.
    EXPECT_TRUE(session->handleViewerKey(ch("p"), none));
    EXPECT_TRUE(held(1).isPicked);
    EXPECT_EQ(shown(*session), "p1.jpg");

    // A rejected photo becomes a keeper and the viewer moves on.
    scanner.modifyItem(2, [](ImportMediaItem& item) { item.isRejected = true; });
    session->move(1);
    EXPECT_TRUE(session->handleViewerKey(ch("p"), none));
    EXPECT_TRUE(held(2).isPicked);
    EXPECT_FALSE(held(2).isRejected);
    EXPECT_EQ(shown(*session), "p3.jpg");
    // An undecided one too.
    EXPECT_TRUE(session->handleViewerKey(ch("p"), none));
    EXPECT_TRUE(held(3).isPicked);
    EXPECT_EQ(shown(*session), "p4.jpg");
    // The marked callback also fires for p1, which was already a keeper and did not move.
    EXPECT_EQ(calls, (std::vector<std::string>{"marked p1.jpg", "marked p2.jpg", "marked p3.jpg"}));
    EXPECT_FALSE(session->handleViewerKey(ch("p"), shift)) << "the pick key with a modifier passes";
    EXPECT_FALSE(held(4).isPicked);
    session->disappear();
}

// Rating a photo moves to the next one; on the last photo the rating is applied but the view
// stays. Ctrl+0 clears both the rating and the pick without moving.
TEST_F(ViewerKeysSession, RatingOnTheLastPhotoStaysAndZeroClearsInPlace) {
    auto session = openAt(3);
    EXPECT_TRUE(session->handleViewerKey(ch("4"), none));
    EXPECT_EQ(held(3).rating, 4);
    EXPECT_EQ(shown(*session), "p4.jpg");
    EXPECT_TRUE(session->handleViewerKey(ch("3"), none));
    EXPECT_EQ(held(4).rating, 3);
    EXPECT_EQ(shown(*session), "p4.jpg") << "no wrap-around";

    scanner.modifyItem(4, [](ImportMediaItem& item) { item.isPicked = true; });
    EXPECT_TRUE(session->handleViewerKey(ch("0"), ctrl));
    EXPECT_EQ(held(4).rating, 0);
    EXPECT_FALSE(held(4).isPicked);
    EXPECT_EQ(shown(*session), "p4.jpg");
    // Setting a rating reports the photo through the keeper-marked callback.
    EXPECT_EQ(calls, (std::vector<std::string>{"marked p3.jpg", "marked p4.jpg", "cleared p4.jpg"}));
    session->disappear();
}

// Steps past either end are still consumed. Without moment navigation, Right is a plain photo
// step, so 0 → 1 → 2.
TEST_F(ViewerKeysSession, PhotoStepsStopAtTheEndsAndStillConsume) {
    auto session = openAt(0);
    EXPECT_TRUE(session->handleViewerKey(DoviKey::up(), none));
    EXPECT_EQ(shown(*session), "p0.jpg");
    EXPECT_TRUE(session->handleViewerKey(DoviKey::right(), none)) << "no Moments: a photo step";
    EXPECT_TRUE(session->handleViewerKey(DoviKey::down(), none));
    EXPECT_EQ(shown(*session), "p2.jpg");
    EXPECT_EQ(session->currentIndex(), 2u);
    EXPECT_FALSE(session->handleViewerKey(DoviKey::up(), shift));
    // Ctrl+Right without an opened burst: consumed, the workspace not asked.
    EXPECT_TRUE(session->handleViewerKey(DoviKey::right(), ctrl));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(shown(*session), "p2.jpg");
    EXPECT_FALSE(session->navigationToast());
    session->disappear();
}

// With moment navigation, Right asks the workspace with the current id and +1, and Ctrl+Left asks
// for burst −1. An empty answer keeps p2 shown.
TEST_F(ViewerKeysSession, MomentStepsAskTheWorkspaceAndANoneChangesNothing) {
    auto session = openAt(2, true);
    EXPECT_TRUE(session->handleViewerKey(DoviKey::right(), none));
    EXPECT_TRUE(session->handleViewerKey(DoviKey::left(), ctrl));
    EXPECT_EQ(calls, (std::vector<std::string>{"moment p2.jpg 1", "burst -1"}));
    EXPECT_EQ(shown(*session), "p2.jpg");
    EXPECT_FALSE(session->navigationToast());
    // Up and Down still step photos.
    EXPECT_TRUE(session->handleViewerKey(DoviKey::down(), none));
    EXPECT_EQ(shown(*session), "p3.jpg");
    session->disappear();
}

// z ends the focus mode and posts a ToggleZoom command to the context. zoomBy posts a SetPreset
// command with a new id, stays at 200 % as the top, and from fit goes to the next preset. o cycles
// hidden, focusLabels, boxes and back to hidden. Without the diagnostics flag, i is not consumed.
TEST_F(ViewerKeysSession, ZoomIndicatorsAndTheFocusMode) {
    auto session = openAt(0);
    session->focusMode().isEnabled = true;
    EXPECT_TRUE(session->handleViewerKey(ch("z"), none));
    EXPECT_FALSE(session->focusMode().isEnabled) << "z ends the focus mode";
    ASSERT_TRUE(context.command());
    EXPECT_TRUE(std::holds_alternative<PhotoViewportCommand::ToggleZoom>(context.command()->action));
    const Uuid first = context.command()->id;

    zoom(PhotoZoomPreset::twoHundred);
    session->focusMode().isEnabled = true;
    session->zoomBy(1);
    EXPECT_FALSE(session->focusMode().isEnabled);
    ASSERT_TRUE(context.command());
    EXPECT_NE(context.command()->id, first) << "a fresh command";
    EXPECT_EQ(std::get<PhotoViewportCommand::SetPreset>(context.command()->action).preset, PhotoZoomPreset::twoHundred)
        << "clamped at 200 %";
    zoom(PhotoZoomPreset::fit);
    session->zoomBy(1);
    EXPECT_EQ(std::get<PhotoViewportCommand::SetPreset>(context.command()->action).preset,
              PhotoZoomPresets::next(PhotoZoomPreset::fit, 1));

    EXPECT_EQ(session->aiIndicatorMode(), ImportAIIndicatorMode::hidden);
    for (auto expected : {ImportAIIndicatorMode::focusLabels, ImportAIIndicatorMode::boxes, ImportAIIndicatorMode::hidden}) {
        EXPECT_TRUE(session->handleViewerKey(ch("o"), none));
        EXPECT_EQ(session->aiIndicatorMode(), expected);
    }
    EXPECT_FALSE(session->handleViewerKey(ch("i"), none));
    EXPECT_FALSE(session->showInternalScoreDetails());
    session->disappear();
}

// Escape after moving from p1 to p2 selects p2 in the scanner and calls close exactly once.
TEST_F(ViewerKeysSession, EscapeSelectsThePhotoOnScreenAndCloses) {
    auto session = openAt(1);
    session->move(1);
    EXPECT_TRUE(session->handleViewerKey(DoviKey::escape(), none));
    EXPECT_EQ(scanner.selectedID(), photos[2].id);
    EXPECT_EQ(closeCalls, 1);
    session->disappear();
}

}  // namespace
}  // namespace viewer_keys_test
}  // namespace kelvora::testing
