/*
 * Tests the main photo's focus: the key cycle through subject, eye and back to the full photo with
 * its status lines, targets that fall back or fail, the zoom preset chosen per target kind and
 * size, transforms centred on a target, commands dropped when nothing would change, and the
 * overlay toggle with its coach. Each test drives PrimaryPhotoFocus from the fixture, runs queued
 * work with settle, and calls pane() to apply the pending command, so the next step starts from
 * what the pane would show. A last test reaches the same focus through a whole workspace
 * controller's keyboard actions.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "workspace/culling/culling_slice.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/photo_review/primary_photo_fixture.h"
#include "workspace/workspace_fixture.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace primary_photo_focus_test {
namespace {

using namespace primary_photo_fixture;
using K = ImportPrimaryPhotoFocusKind;
using D = ImportFocusCycleDirection;
using P = PhotoZoomPreset;
using BoxKind = ZuzazadeZidevBoxKind;

// Adds a bird photo whose analysis, header size and pane layout are set up before any focusing.
class PrimaryPhotoFocusTest : public PrimaryPhotoFixture {
public:
    // A target built straight from a box, with no pair index, for transform tests that skip
    // detection.
    static ImportPrimaryPhotoFocusTarget spot(BoxKind kind, double x, double y, double w, double h) {
        return {kind, test_support::detectionBox(x, y, w, h), std::nullopt};
    }
    // A JPEG with a subject, head and eye in one pair, shown with a layout.
    ImportMediaItem bird = photo("bird.jpg");
    void showBird(std::vector<ImportAIDetection> detections = {subjectAt(0.3, 0.3, 0.3, 0.3),
                                                               headAt(0.5, 0.32, 0.08, 0.08),
                                                               eyeAt(0.53, 0.34, 0.02, 0.02)}) {
        scanner.setAIAnalysis(bird.id, analysis(std::move(detections)));
        // The header entry lets loading report a 6000 x 4000 full-size pixel size for the
        // transforms.
        headerSizes[bird.url] = {6000, 4000};
        show(bird);
        // The fixture's default layout, a 1000 x 800 pane over that image, is published before
        // settling, so the focus has a snapshot to work from.
        loading.handlePrimaryPhotoSnapshot(layout(), bird);
        settle();
    }
};

// From off, the cycle runs subject, then eye, then back to subject with the direction flipped,
// then off, then subject again. Each step also takes keyboard focus and leaves a command for the
// pane.
TEST_F(PrimaryPhotoFocusTest, TheCycleRunsSubjectEyeSubjectOffSubjectWithItsStatusLines) {
    showBird();
    struct Step {
        std::optional<K> kind;
        D direction;
        const char* status;
    };
    const Step steps[] = {
        {K::subject, D::forward, "Main photo focused on subject."},
        {K::eye, D::forward, "Main photo focused on eye."},
        {K::subject, D::backward, "Main photo focused on subject."},
        {std::nullopt, D::forward, "Main photo returned to the full photo."},
        {K::subject, D::forward, "Main photo focused on subject."},
    };
    for (const auto& step : steps) {
        focus.cyclePrimaryPhotoFocusMode();
        settle();
        EXPECT_EQ(s().primaryPhotoFocusKind, step.kind) << step.status;
        EXPECT_EQ(s().primaryPhotoFocusCycleDirection, step.direction) << step.status;
        EXPECT_EQ(scanner.status(), step.status);
        EXPECT_TRUE(hasKeyboardFocus);
        ASSERT_TRUE(s().primaryPhotoCommand) << "every step zooms or returns to fit";
        // Applying each command before the next step makes the cycle start from the transform the
        // pane shows.
        pane();
    }
    EXPECT_TRUE(coachCalls.empty()) << "the key cycle shows no coach";
}

TEST_F(PrimaryPhotoFocusTest, TargetsFallBackAndMissingOnesLeaveTheModeOn) {
    // Eye without any eye: the subject answers, the kind stays eye.
    showBird({subjectAt(0.3, 0.3, 0.3, 0.3)});
    // Asking for eye when only a subject exists focuses the subject but keeps eye as the mode, so
    // a later photo that has an eye gets it.
    focus.setPrimaryPhotoFocusMode(K::eye, false, std::nullopt);
    EXPECT_EQ(scanner.status(), "Main photo focused on subject.");
    EXPECT_EQ(s().primaryPhotoFocusKind, K::eye);
    const auto target = focus.primaryPhotoFocusTarget(K::eye, bird);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->kind, BoxKind::subject);
    EXPECT_EQ(target->pairIndex, std::nullopt);

    // A pair's eye wins over the best single detection, with its pair index.
    scanner.setAIAnalysis(bird.id, analysis({subjectAt(0.3, 0.3, 0.3, 0.3), headAt(0.5, 0.32, 0.08, 0.08),
                                             eyeAt(0.53, 0.34, 0.02, 0.02)}));
    const auto eye = focus.primaryPhotoFocusTarget(K::eye, bird);
    ASSERT_TRUE(eye);
    EXPECT_EQ(eye->kind, BoxKind::eye);
    EXPECT_EQ(eye->pairIndex, 0);
    // The featured pair is the one the eye came from, index 0 here.
    EXPECT_EQ(focus.primaryPhotoFeaturedFocusPair(bird)->first, 0);

    // Degraded, incomplete or non-finite: no target; the mode stays on and says so.
    const double nan = std::nan("");
    struct Case {
        std::shared_ptr<const ImportAIAnalysis> analysis;
        K kind;
        const char* status;
    };
    const Case cases[] = {
        {analysis({subjectAt(0.3, 0.3, 0.3, 0.3)}, ImportAIAnalysisStatus::degraded), K::subject,
         "No subject focus target for this photo. Subject focus stays on for the next photo."},
        {analysis({subjectAt(0.3, 0.3, 0.3, 0.3)}, ImportAIAnalysisStatus::processing), K::eye,
         "No eye focus target for this photo. Eye focus stays on for the next photo."},
        {analysis({subjectAt(nan, 0.3, 0.3, 0.3)}), K::subject,
         "No subject focus target for this photo. Subject focus stays on for the next photo."},
    };
    for (const auto& c : cases) {
        scanner.setAIAnalysis(bird.id, c.analysis);
        // Clearing the command first means the check below sees only what this call sent.
        WorkspaceStateTestAccess::set<Field::primaryPhotoCommand>(state, std::nullopt);
        focus.setPrimaryPhotoFocusMode(c.kind, false, std::nullopt);
        EXPECT_EQ(scanner.status(), c.status);
        EXPECT_EQ(s().primaryPhotoFocusKind, c.kind);
        EXPECT_EQ(s().primaryPhotoFocusPairIndex, std::nullopt);
        EXPECT_FALSE(s().primaryPhotoCommand) << c.status;
    }
}

TEST_F(PrimaryPhotoFocusTest, PresetsFollowTheTargetKindAndSize) {
    // The image and pane of the fixture's default layout, where the whole image fits at
    // min(1000/6000, 800/4000), about 0.167.
    const PhotoViewportSize image{6000, 4000}, pane{1000, 800};
    auto preset = [&](BoxKind kind, ZuzazadeZidevBox box) {
        return PrimaryPhotoFocus::primaryPhotoFocusPreset({kind, box, std::nullopt}, image, pane);
    };
    // An eye is always 100 %, however small or large.
    EXPECT_EQ(preset(BoxKind::eye, test_support::detectionBox(0.5, 0.5, 0.001, 0.001)), P::hundred);
    EXPECT_EQ(preset(BoxKind::eye, test_support::detectionBox(0.1, 0.1, 0.8, 0.8)), P::hundred);
    // A head never goes above 75 %, even a tiny one.
    EXPECT_EQ(preset(BoxKind::head, test_support::detectionBox(0.5, 0.5, 0.005, 0.005)), P::seventyFive);
    EXPECT_LE(scale(preset(BoxKind::head, test_support::detectionBox(0.4, 0.4, 0.1, 0.1))), 0.75);
    // A subject needing under 25 % ungrown is shown at fit.
    EXPECT_EQ(preset(BoxKind::subject, test_support::detectionBox(0.05, 0.05, 0.9, 0.9)), P::fit);
    // Otherwise the nearest preset the grown box needs, at most the scale the bare box fits at.
    EXPECT_EQ(preset(BoxKind::subject, test_support::detectionBox(0.3, 0.3, 0.3, 0.3)), P::fifty);
    EXPECT_EQ(preset(BoxKind::subject, test_support::detectionBox(0.4, 0.4, 0.1, 0.1)), P::hundred);
}

TEST_F(PrimaryPhotoFocusTest, TransformsCentreAnchorAndKeepSubjectsInside) {
    showBird();
    // Focus on: the full-size pixel size is read, and the transforms use it.
    focus.cyclePrimaryPhotoFocusMode();
    settle();
    // The size matches the header entry set in showBird.
    ASSERT_EQ(loading.fullSizePixelSize(bird), (PhotoViewportSize{6000, 4000}));
    // A huge subject: fit, centred as at scale 1 (inside the image).
    const auto huge = spot(BoxKind::subject, 0.0, 0.0, 0.95, 0.9);
    const auto fitted = focus.primaryPhotoFocusTransform(huge, bird);
    EXPECT_EQ(fitted.preset, P::fit);
    // 0.475 and 0.45 are the box's own centre: (0 + 0.95) / 2 and (0 + 0.9) / 2.
    EXPECT_DOUBLE_EQ(fitted.center.x, 0.475);
    EXPECT_DOUBLE_EQ(fitted.center.y, 0.45);
    EXPECT_FALSE(fitted.allowsEmptyMargins);

    // A head sits at 43 % of the pane's height: y moves up by 0.07 of the pane over the scaled height.
    const auto head = spot(BoxKind::head, 0.5, 0.5, 0.04, 0.04);
    const auto headView = focus.primaryPhotoFocusTransform(head, bird);
    const double sh = 4000 * scale(headView.preset);
    // Worked: 800 x 0.43 = 344, which is 56 above the pane's middle at 400, so centre.y = 0.52 +
    // 56 / sh. That lies below the head's centre at 0.52 and puts the head above the pane's
    // middle.
    EXPECT_DOUBLE_EQ(headView.center.y, 0.52 - (800 * 0.43 - 400) / sh);
    // x stays on the head's centre, 0.5 + 0.04 / 2.
    EXPECT_DOUBLE_EQ(headView.center.x, 0.52);
    EXPECT_TRUE(headView.allowsEmptyMargins);

    // A scaled image narrower than the pane: the subject's x is exactly the middle.
    loading.handlePrimaryPhotoSnapshot(layout({6000, 4000}, {4000, 200}), bird);
    const auto edge = spot(BoxKind::subject, 0.9, 0.4, 0.05, 0.05);
    const auto narrow = focus.primaryPhotoFocusTransform(edge, bird);
    ASSERT_LT(6000 * scale(narrow.preset), 4000);
    EXPECT_EQ(narrow.center.x, 0.5);

    // Without a snapshot: eye at 100 %, others at fit, on the box centre.
    WorkspaceStateTestAccess::set<Field::primaryPhotoSnapshot>(state, std::nullopt);
    const auto eye = spot(BoxKind::eye, 0.2, 0.2, 0.02, 0.02);
    const auto eyeView = focus.primaryPhotoFocusTransform(eye, bird);
    EXPECT_EQ(eyeView.preset, P::hundred);
    // 0.21 = 0.2 + 0.02 / 2, the eye box's centre on both axes.
    EXPECT_DOUBLE_EQ(eyeView.center.x, 0.21);
    EXPECT_DOUBLE_EQ(eyeView.center.y, 0.21);
    EXPECT_TRUE(eyeView.allowsEmptyMargins);
}

// Covers command ids, dropping a command that would not change the view, the zoom toggle breaking
// out of the cycle, and the indicator mode's three-way cycle.
TEST_F(PrimaryPhotoFocusTest, AnEqualTransformSendsNothingAndZoomRestartsTheCycle) {
    showBird();
    focus.cyclePrimaryPhotoFocusMode();
    settle();
    ASSERT_TRUE(commandedTransform());
    const Uuid first = s().primaryPhotoCommand->id;
    pane();
    focus.reapplyPrimaryPhotoFocusIfNeeded(bird);
    EXPECT_FALSE(s().primaryPhotoCommand) << "the pane already shows the focus transform";
    focus.cyclePrimaryPhotoFocusMode();  // eye
    ASSERT_TRUE(s().primaryPhotoCommand);
    EXPECT_NE(s().primaryPhotoCommand->id, first) << "a fresh id for every command";
    pane();
    focus.cyclePrimaryPhotoFocusMode();  // subject, running backward
    pane();

    // The zoom toggle clears the focus kind and sends a ToggleZoom; the pane then swaps its focus
    // preset for fit, or fit for 100 % at the centre.
    focus.togglePrimaryPhotoZoom();
    EXPECT_EQ(s().primaryPhotoFocusKind, std::nullopt);
    EXPECT_EQ(s().primaryPhotoFocusCycleDirection, D::backward) << "kept from the cycle";
    ASSERT_TRUE(s().primaryPhotoCommand);
    EXPECT_TRUE(std::holds_alternative<PhotoViewportCommand::ToggleZoom>(s().primaryPhotoCommand->action));
    pane();
    // With no kind set, the cycle starts over at subject running forward, whatever direction the
    // earlier cycle left.
    focus.cyclePrimaryPhotoFocusMode();
    EXPECT_EQ(s().primaryPhotoFocusKind, K::subject);
    EXPECT_EQ(s().primaryPhotoFocusCycleDirection, D::forward);

    // Each indicator toggle moves hidden to focus labels, labels to boxes, and boxes back to
    // hidden.
    for (auto [from, to] : {std::pair{ImportAIIndicatorMode::hidden, ImportAIIndicatorMode::focusLabels},
                            {ImportAIIndicatorMode::focusLabels, ImportAIIndicatorMode::boxes},
                            {ImportAIIndicatorMode::boxes, ImportAIIndicatorMode::hidden}}) {
        WorkspaceStateTestAccess::set<Field::primaryAIIndicatorMode>(state, from);
        focus.togglePrimaryAIIndicators();
        EXPECT_EQ(s().primaryAIIndicatorMode, to);
    }
}

// Turning on eye from the overlay sets it with a backward direction. The same toggle again turns
// it off with the full-photo status. Across both calls exactly two coach lines appear, the eye's
// carrying the Shift+E title.
TEST_F(PrimaryPhotoFocusTest, TheOverlayToggleTurnsTheActiveKindOffWithItsCoach) {
    showBird();
    focus.togglePrimaryPhotoFocusMode(K::eye, true, std::nullopt);
    EXPECT_EQ(s().primaryPhotoFocusKind, K::eye);
    EXPECT_EQ(s().primaryPhotoFocusCycleDirection, D::backward);
    focus.togglePrimaryPhotoFocusMode(K::eye, true, std::string("main_photo_eye"));
    EXPECT_EQ(s().primaryPhotoFocusKind, std::nullopt);
    EXPECT_EQ(scanner.status(), "Main photo returned to the full photo.");
    ASSERT_EQ(coachCalls.size(), 2u);
    EXPECT_EQ(coachCalls[0], "showShortcutCoach(main_photo_eye,Shift+E,to focus the main photo)");
    EXPECT_TRUE(coachCalls[1].starts_with("showShortcutCoach(main_photo_full,"));

    // Without a current photo the focus refuses: it sets no kind and adds no coach line.
    current.reset();
    focus.setPrimaryPhotoFocusMode(K::subject, true, std::nullopt);
    EXPECT_EQ(scanner.status(), "Select a photo before focusing the main view.");
    EXPECT_EQ(s().primaryPhotoFocusKind, std::nullopt);
    EXPECT_EQ(coachCalls.size(), 2u);
}

// The seam: the focus shortcut reaches the workspace's main photo through the key actions.
class PrimaryPhotoFocusSeamTest : public WorkspaceFixture {};

// A bare controller with no burst opened, so there is no current photo; even so, the import
// position takes focus when the shortcut is refused.
TEST_F(PrimaryPhotoFocusSeamTest, TheFocusShortcutWithoutAnOpenedBurstAsksForAPhoto) {
    auto controller = makeController();
    controller->culling().keyboardActions().cyclePrimaryPhotoFocusFromShortcut();
    // The main photo's focus itself answered: an unconnected stand-in would leave the status alone.
    EXPECT_EQ(scanner.status(), "Select a photo before focusing the main view.");
    EXPECT_TRUE(controller->position().state().importHasFocus);
    // The indicator toggle reaches the culling state too and moves it to focus labels.
    controller->culling().keyboardActions().togglePrimaryAIIndicators();
    EXPECT_EQ(controller->culling().state().primaryAIIndicatorMode, ImportAIIndicatorMode::focusLabels);
}

}  // namespace
}  // namespace primary_photo_focus_test
}  // namespace kelvora::testing
