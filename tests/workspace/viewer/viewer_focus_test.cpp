/*
 * Checks the viewer's focus key and the focus mode it drives. The key zooms the pane onto an
 * analysed photo's subject, then onto a head or eye pair at the detail stage, then back to the
 * whole photo. The tests also cover how focus mode follows navigation, analysis completion and
 * image decoding, and how a manual zoom ends it. Tests build photos with analyses, open a session
 * and press the key through `press`, which plays the pane's part by applying each command the
 * session sends until none is left. The geometry test calls `ViewerFocus::focusTransform`
 * directly, and every table case or scenario gets a fresh `World`.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <variant>

#include <gtest/gtest.h>

#include "engine/analysis/import_ai_part_pair.h"
#include "support/ai_detection_fixtures.h"
#include "workspace/viewer/viewer_session_fixture.h"

namespace kelvora::testing {
namespace viewer_focus_test {
namespace {

using namespace viewer_session_fixture;
using std::chrono::milliseconds;
using test_support::detection;
using test_support::detectionBox;
using K = ZuzazadeZidevBoxKind;
using Stage = ImportViewerFocusStage;
using Preset = PhotoZoomPreset;

using Detections = std::vector<ImportAIDetection>;

std::shared_ptr<const ImportAIAnalysis> analysis(Detections detections,
                                                 ImportAIAnalysisStatus status = ImportAIAnalysisStatus::complete) {
    auto a = std::make_shared<ImportAIAnalysis>();
    a->status = status;
    a->detections = std::move(detections);
    return a;
}

// A bird whose head and eye make review pair 0.
Detections bird(double x = 0.2) {
    // Centres for x = 0.2: subject at (0.4, 0.4), head at (0.35, 0.3), eye at (0.34, 0.29). For
    // bird(0.3) the subject centre is (0.5, 0.4) and the eye centre is (0.44, 0.29); for bird(0.1)
    // the subject centre is (0.3, 0.4). The tests expect exactly these centres.
    return {detection(K::subject, detectionBox(x, 0.2, 0.4, 0.4), 0.9),
            detection(K::head, detectionBox(x + 0.1, 0.25, 0.1, 0.1), 0.9, 0.8),
            detection(K::eye, detectionBox(x + 0.13, 0.28, 0.02, 0.02), 0.9, 0.8)};
}

// The fixture decodes every image at 48 x 32 px; the headers say the same.
// The bird's subject grown by 0.14 is 32.6 x 21.8 px, which fits a 16 x 12
// pane at 0.49: 50 %.
constexpr Preset birdSubjectPreset = Preset::fifty;
// `shoot` records this size as every photo's header, so header and decoded image agree unless a
// test overrides the headers.
constexpr ViewerPixelSize decodedSize{48, 32};

class ViewerFocusTest : public ViewerSessionFixture {
public:
    ViewerFocusTest() {
        // The pane snapshot is set before any photo opens, so the first focus zoom already has the
        // pane's size to fit into.
        context.setSnapshot(PhotoViewportSnapshot{.viewportSize = {16, 12}, .imageSize = {48, 32}});
    }

    // Photos with the given analyses.
    std::vector<ImportMediaItem> shoot(const std::vector<std::shared_ptr<const ImportAIAnalysis>>& analyses) {
        std::vector<ImportMediaItem> items;
        for (std::size_t i = 0; i < analyses.size(); ++i) {
            items.push_back(photo("p" + std::to_string(i) + ".jpg"));
            headers[items.back().url] = decodedSize;
            // A null analysis leaves the photo with no analysis at all, which is different from an
            // analysis with no detections.
            if (analyses[i]) scanner.setAIAnalysis(items.back().id, analyses[i]);
        }
        return items;
    }

    std::unique_ptr<ViewerSession> openReady(const std::vector<ImportMediaItem>& items) {
        auto session = open(items.front(), items);
        // 40 ms lets the photo's images decode before the first key press.
        advance(milliseconds(40));
        return session;
    }

    // The focus transform the pane was asked for; none for another command.
    std::optional<PhotoViewportTransform> sentTransform() const {
        // Only a SetTransform command yields a transform; a preset command such as fit yields
        // none.
        if (!context.command()) return std::nullopt;
        const auto* set = std::get_if<PhotoViewportCommand::SetTransform>(&context.command()->action);
        return set ? std::optional(set->transform) : std::nullopt;
    }
    bool sentFit() const {
        if (!context.command()) return false;
        const auto* set = std::get_if<PhotoViewportCommand::SetPreset>(&context.command()->action);
        return set && set->preset == Preset::fit;
    }
    // Presses the focus key and lets the pane apply its zoom and the images
    // decode (a decoded full-size image recomputes the zoom).
    void press(ViewerSession& session, bool reverse = false) {
        session.cycleFocusZoom(reverse);
        ASSERT_TRUE(context.command().has_value()) << "every focus key press sends a zoom";
        // Captured before the loop applies anything. firstSent keeps the press's own first
        // transform, while later rounds overwrite lastSent only when a round sends a new
        // transform.
        lastSentFit = sentFit();
        lastSent = sentTransform();
        firstSent = lastSent;
        // Each round applies the pending pane command and settles. A decode finishing in that
        // settle can send another transform, so the loop repeats until no command is pending, with
        // a cap of five rounds.
        for (int round = 0; round < 5 && context.command(); ++round) {
            if (auto sent = sentTransform()) lastSent = sent;
            applyPaneCommand();
            settle();
        }
    }

    std::optional<PhotoViewportTransform> firstSent;
    std::optional<PhotoViewportTransform> lastSent;
    bool lastSentFit = false;
};

// One fresh viewer world per case of a table.
class World final : public ViewerFocusTest {
    void TestBody() override {}
};

// The tolerance of 1e-9 absorbs floating-point error from the box arithmetic, for example 0.2 +
// 0.13 + 0.01.
void expectCentre(const PhotoViewportPoint& point, double x, double y) {
    EXPECT_NEAR(point.x, x, 1e-9);
    EXPECT_NEAR(point.y, y, 1e-9);
}

TEST_F(ViewerFocusTest, KeyStepsThroughSubjectDetailAndWholePhotoBothWays) {
    struct Step {
        std::optional<Stage> stage;  // none: the cycle ends at fit
        Preset preset;
        double x, y;
        std::int64_t targetIndex;
    };
    // Subject step: the subject preset at the subject box centre, with no pair remembered (-1).
    // Detail step: 100 % at pair 0's eye centre. Off step: fit, whose centre is not checked.
    const Step subject{Stage::subject, birdSubjectPreset, 0.4, 0.4, -1};
    const Step detail{Stage::detail, Preset::hundred, 0.34, 0.29, 0};
    const Step off{std::nullopt, Preset::fit, 0.5, 0.5, -1};
    struct Case {
        const char* name;
        bool reverse;
        std::vector<Step> steps;
    };
    // Backward order reaches detail first, then subject; both directions end at fit.
    for (const Case& c : {Case{"forward", false, {subject, detail, off}}, Case{"backward", true, {detail, subject, off}}}) {
        SCOPED_TRACE(c.name);
        World t;
        const auto items = t.shoot({analysis(bird())});
        auto session = t.openReady(items);
        const auto& context = t.context;
        for (const Step& step : c.steps) {
            t.press(*session, c.reverse);
            const auto& lastSent = t.lastSent;
            const bool lastSentFit = t.lastSentFit;
            const auto& mode = session->focusMode();
            EXPECT_EQ(mode.stage, step.stage);
            EXPECT_EQ(context.transform().preset, step.preset);
            // The cycle's last press sends fit and resets focus mode to its default state.
            if (!step.stage) {
                EXPECT_TRUE(lastSentFit);
                EXPECT_EQ(mode, ImportViewerFocusModeState{}) << "the cycle's end turns focus mode off";
                continue;
            }
            ASSERT_TRUE(lastSent);
            // Every focus transform allows empty margins, so a target near an edge can still be
            // centred.
            EXPECT_TRUE(lastSent->allowsEmptyMargins);
            expectCentre(lastSent->center, step.x, step.y);
            EXPECT_TRUE(mode.isFocused(items[0].id)) << "its own zoom did not end focus mode";
            EXPECT_EQ(mode.targetIndex, step.targetIndex);
        }
        // After a full cycle, both suppress flags are clear. Each pane change caused by focus mode
        // set one flag, which was consumed when that change was applied.
        EXPECT_FALSE(session->suppressNextFitFocusExit());
        EXPECT_FALSE(session->suppressNextNonFitFocusExit()) << "each flag absorbed its one change";
    }
}

TEST_F(ViewerFocusTest, TargetFallsBackToTheOtherKindOfBoxOrToTheWholePhoto) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Expected {
        bool zooms;
        Preset preset = Preset::hundred;
        double x = 0, y = 0;
        std::int64_t targetIndex = -1;
    };
    struct Case {
        const char* name;
        Detections detections;
        ImportAIAnalysisStatus status;
        bool detail;  // the first press is backward: detail
        Expected want;
    };
    // Expected centres come from the chosen box: head (0.1, 0.1, 0.1, 0.1) centres at 0.15; head
    // at 0.5 centres at 0.55; eye (0.7, 0.3, 0.02, 0.02) centres at (0.71, 0.31). A NaN
    // coordinate, a processing analysis or no detections give no target.
    const Case cases[] = {
        {"pair 0 has a head without eye, pair 1 an eye: the head of pair 0",
         {detection(K::head, detectionBox(0.1, 0.1, 0.1, 0.1), 0.9, 300),
          detection(K::head, detectionBox(0.6, 0.6, 0.1, 0.1), 0.9, 20),
          detection(K::eye, detectionBox(0.63, 0.63, 0.02, 0.02), 0.9, 20)},
         ImportAIAnalysisStatus::complete, true, {true, Preset::hundred, 0.15, 0.15, 0}},
        {"a head in no pair (unreliable): used, no pair remembered",
         {detection(K::head, detectionBox(0.5, 0.5, 0.1, 0.1), 0.3)},
         ImportAIAnalysisStatus::complete, true, {true, Preset::hundred, 0.55, 0.55, -1}},
        {"detail with only a subject: the subject zoom",
         {detection(K::subject, detectionBox(0.2, 0.2, 0.4, 0.4), 0.9)},
         ImportAIAnalysisStatus::complete, true, {true, birdSubjectPreset, 0.4, 0.4, -1}},
        {"subject with only an eye: the eye at 100 %",
         {detection(K::eye, detectionBox(0.7, 0.3, 0.02, 0.02), 0.9)},
         ImportAIAnalysisStatus::complete, false, {true, Preset::hundred, 0.71, 0.31, -1}},
        {"a stored box with NaN: no target",
         {detection(K::subject, detectionBox(nan, 0.2, 0.4, 0.4), 0.9)},
         ImportAIAnalysisStatus::complete, false, {false}},
        {"analysis still processing: no target", bird(), ImportAIAnalysisStatus::processing, false, {false}},
        {"no detections: no target", {}, ImportAIAnalysisStatus::complete, true, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World t;
        const auto items = t.shoot({analysis(c.detections, c.status)});
        // The one case that expects pair 0 first checks that the fixture really yields two pairs
        // with no eye in pair 0, so the head fallback is actually exercised.
        if (c.want.targetIndex == 0) {
            const auto pairs = reviewPairs(*t.scanner.aiAnalyses().at(items[0].id));
            ASSERT_EQ(pairs.size(), 2u);
            ASSERT_FALSE(pairs[0].eye) << "the fixture's pair 0 has no eye";
        }
        auto session = t.openReady(items);
        // The first press goes backward for detail cases and forward for subject cases.
        t.press(*session, c.detail);
        const auto& lastSent = t.lastSent;
        const bool lastSentFit = t.lastSentFit;
        const auto& mode = session->focusMode();
        const Stage stage = c.detail ? Stage::detail : Stage::subject;
        EXPECT_TRUE(mode.isEnabled);
        EXPECT_EQ(mode.stage, stage) << "the stage is kept with or without a target";
        // Without a target the session sends fit. Focus mode stays enabled at the chosen stage,
        // but holds no item, no pending item and no pair.
        if (!c.want.zooms) {
            EXPECT_TRUE(lastSentFit);
            EXPECT_FALSE(mode.sessionItemID);
            EXPECT_FALSE(mode.pendingItemID);
            EXPECT_EQ(mode.targetIndex, -1);
            continue;
        }
        ASSERT_TRUE(lastSent);
        EXPECT_EQ(lastSent->preset, c.want.preset);
        expectCentre(lastSent->center, c.want.x, c.want.y);
        EXPECT_EQ(mode.targetIndex, c.want.targetIndex);
        EXPECT_TRUE(mode.isFocused(items[0].id));
    }
}

TEST(ViewerFocusGeometry, ZoomStepAndCentreOfATarget) {
    using Size = PhotoViewportSize;
    struct Case {
        const char* name;
        K kind;
        ZuzazadeZidevBox box;
        Size image;
        std::optional<Size> viewport;  // none: no pane snapshot yet
        Preset preset;
        double x, y;
    };
    // In the fourth case, 0.3 of 4000 px is 1200 px plus 420 px on each side, giving 2040 px, and
    // 0.2 of 3000 px is 600 px plus 315 px on each side, giving 1230 px. 1000 / 2040 ≈ 0.49 and
    // 800 / 1230 ≈ 0.65; the smaller fit, 0.49, gives 50 %. In the clamped case the centre is 0.98
    // + 0.04 = 1.02 in x, clamped to 1.0, and 0.4 + 0.05 = 0.45 in y.
    const Case cases[] = {
        // Margin raised to 0.025: 70 x 60 px in 50 x 50 points fits at 0.71.
        {"margin 0.025", K::subject, detectionBox(0.49, 0.495, 0.02, 0.01), {1000, 1000}, Size{50, 50},
         Preset::seventyFive, 0.5, 0.5},
        // Margin 0.105: 510 px in 250 points fits at 0.49 (0.09 would give 65 %).
        {"margin 0.105", K::subject, detectionBox(0.35, 0.35, 0.3, 0.3), {1000, 1000}, Size{250, 250}, Preset::fifty,
         0.5, 0.5},
        // Margin capped at 0.18: 0.56 of 1000 px in 360 points fits at 0.64 (uncapped: 50 %).
        {"margin 0.18", K::subject, detectionBox(0.05, 0.3, 0.9, 0.2), {1000, 1000}, Size{1000, 360},
         Preset::sixtyFive, 0.5, 0.4},
        {"grown 2040 x 1230 px in 1000 x 800: 50 %", K::subject, detectionBox(0.35, 0.35, 0.3, 0.2), {4000, 3000},
         Size{1000, 800}, Preset::fifty, 0.5, 0.45},
        {"grown 510 x 307 px in 1000 x 800: never above 100 %", K::subject, detectionBox(0.35, 0.35, 0.3, 0.2),
         {1000, 750}, Size{1000, 800}, Preset::hundred, 0.5, 0.45},
        {"an eye: 100 % whatever the sizes", K::eye, detectionBox(0.2, 0.2, 0.02, 0.02), {100, 100}, Size{4000, 4000},
         Preset::hundred, 0.21, 0.21},
        {"centre x 1.02 is clamped to the edge", K::head, detectionBox(0.98, 0.4, 0.08, 0.1), {1000, 1000},
         Size{500, 500}, Preset::hundred, 1.0, 0.45},
        {"no snapshot: 100 % at the box centre", K::subject, detectionBox(0.1, 0.1, 0.8, 0.8), {1000, 1000},
         std::nullopt, Preset::hundred, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<PhotoViewportSnapshot> snapshot;
        // A snapshot is built only when a viewport is given. The case's image size is used both as
        // the snapshot's image size and as the full image size.
        if (c.viewport) snapshot = PhotoViewportSnapshot{.viewportSize = *c.viewport, .imageSize = c.image};
        const auto transform = ViewerFocus::focusTransform(FocusTarget{c.kind, c.box, 0}, snapshot, c.image);
        EXPECT_EQ(transform.preset, c.preset);
        expectCentre(transform.center, c.x, c.y);
        EXPECT_TRUE(transform.allowsEmptyMargins);
    }
}

// ------------------------------------------------------------ focus mode follows navigation

struct Scenario {
    const char* name;
    std::function<void(ViewerFocusTest&)> run;
};

void processingPhotoIsFocusedOnceCompleteAndDecoded(ViewerFocusTest& t) {
    const auto processing = analysis({}, ImportAIAnalysisStatus::processing);
    const auto items = t.shoot({analysis(bird()), processing, processing});
    auto session = t.openReady(items);
    t.press(*session);
    session->move(1);
    t.settle();
    // While p1's analysis is processing, no zoom is sent. Focus mode holds p1 as pending and keeps
    // the previous step's preset.
    EXPECT_FALSE(t.context.command()) << "no focus zoom while the analysis is processing";
    EXPECT_EQ(session->focusMode().pendingItemID, items[1].id);
    EXPECT_EQ(t.context.transform().preset, birdSubjectPreset) << "the zoom step stays meanwhile";
    t.scanner.setAIAnalysis(items[1].id, analysis(bird(0.3)));
    // Completing p1's analysis and refreshing focuses it without a key press, on bird(0.3)'s
    // subject centre (0.5, 0.4).
    session->refresh();
    auto sent = t.sentTransform();
    ASSERT_TRUE(sent) << "focused when the analysis completes, without a key press";
    expectCentre(sent->center, 0.5, 0.4);
    EXPECT_TRUE(session->focusMode().isFocused(items[1].id));
    t.applyPaneCommand();

    // Complete before the full-size image is decoded: still waiting.
    session->move(1);
    // p2 completes before its full-size image decodes, so refresh sends nothing. The settle that
    // follows decodes the image and sends the zoom to bird(0.1)'s centre (0.3, 0.4).
    t.scanner.setAIAnalysis(items[2].id, analysis(bird(0.1)));
    session->refresh();
    EXPECT_FALSE(t.sentTransform()) << "the image is not ready yet";
    t.settle();
    sent = t.sentTransform();
    ASSERT_TRUE(sent);
    expectCentre(sent->center, 0.3, 0.4);
    EXPECT_TRUE(session->focusMode().isFocused(items[2].id));
}

void photoWithoutDetectionsIsShownWholeAndTheNextIsFocused(ViewerFocusTest& t) {
    const auto items = t.shoot({analysis(bird()), analysis({}), analysis(bird(0.3))});
    auto session = t.openReady(items);
    t.press(*session);
    session->move(1);
    t.settle();
    // p1 has no detections, so fit is sent and the fit-exit flag is set. Applying that fit then
    // leaves focus mode on and consumes the flag.
    EXPECT_TRUE(t.sentFit());
    EXPECT_TRUE(session->suppressNextFitFocusExit());
    t.applyPaneCommand();
    t.settle();
    EXPECT_TRUE(session->focusMode().isEnabled) << "the change to fit was focus mode's own";
    EXPECT_FALSE(session->suppressNextFitFocusExit());
    session->move(1);
    t.advance(milliseconds(40));
    // p2 is focused again at the subject stage, on bird(0.3)'s subject centre (0.5, 0.4).
    const auto sent = t.sentTransform();
    ASSERT_TRUE(sent);
    expectCentre(sent->center, 0.5, 0.4);
    EXPECT_EQ(session->focusMode().stage, Stage::subject);
}

void eyeToEyeAtTheSameStepSetsNoFlag(ViewerFocusTest& t) {
    const auto items = t.shoot({analysis(bird()), analysis(bird(0.3))});
    auto session = t.openReady(items);
    // A backward press goes to detail, which is 100 % on an eye.
    t.press(*session, true);
    ASSERT_EQ(t.context.transform().preset, Preset::hundred);
    session->move(1);
    t.settle();
    const auto sent = t.sentTransform();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->preset, Preset::hundred);
    expectCentre(sent->center, 0.44, 0.29);
    // Moving from an eye at 100 % to the next eye at 100 % changes no zoom step, so the non-fit
    // exit flag stays clear and pair 0 stays remembered.
    EXPECT_FALSE(session->suppressNextNonFitFocusExit()) << "no zoom step change to absorb";
    EXPECT_EQ(session->focusMode().targetIndex, 0);
}

void fullImageSizeIsUsedWithoutReadingTheHeader(ViewerFocusTest& t) {
    // Headers that say 4000 x 3000: the subject first fits at 25 %; the
    // decoded full-size image (48 x 32) then recomputes it to 50 %.
    const auto items = t.shoot({analysis(bird()), analysis(bird(0.3))});
    // Overrides the fixture's matching headers, so the header and the decoded image disagree.
    for (const auto& item : items) t.headers[item.url] = {4000, 3000};
    auto session = t.openReady(items);
    t.press(*session);
    // One header read happens while the full-size image is still decoding. The first zoom, at 25
    // %, comes from the 4000 x 3000 header; once the 48 x 32 image decodes, the zoom is recomputed
    // to 50 %.
    EXPECT_EQ(t.headerReads.size(), 1u) << "one read while the full-size image decodes";
    ASSERT_TRUE(t.firstSent && t.lastSent);
    EXPECT_EQ(t.firstSent->preset, Preset::twentyFive);
    EXPECT_EQ(t.lastSent->preset, birdSubjectPreset) << "the decoded image recomputes the applied focus";
    EXPECT_TRUE(session->focusMode().isFocused(items[0].id));
    t.headerReads.clear();
    session->move(1);
    t.settle();
    const auto sent = t.sentTransform();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->preset, birdSubjectPreset);
    // p1's full-size image is decoded before its focus zoom is computed, so its header is never
    // read.
    EXPECT_TRUE(t.headerReads.empty()) << "the next photo's full-size image was decoded first";
}

TEST_F(ViewerFocusTest, FocusModeFollowsNavigation) {
    const Scenario scenarios[] = {
        {"processing, then complete and decoded", processingPhotoIsFocusedOnceCompleteAndDecoded},
        {"no detections: whole photo, next focused", photoWithoutDetectionsIsShownWholeAndTheNextIsFocused},
        {"100 % eye to 100 % eye", eyeToEyeAtTheSameStepSetsNoFlag},
        {"full-size image before the header", fullImageSizeIsUsedWithoutReadingTheHeader},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        World t;
        s.run(t);
    }
}

TEST_F(ViewerFocusTest, ManualZoomEndsFocusMode) {
    struct Case {
        const char* name;
        std::function<void(ViewerFocusTest&, ViewerSession&)> zoom;
    };
    const Case cases[] = {
        {"zoom toggle", [](ViewerFocusTest&, ViewerSession& s) { s.toggleZoom(); }},
        {"wheel zoom", [](ViewerFocusTest&, ViewerSession& s) { s.zoomBy(-1); }},
        {"a zoom made in the pane", [](ViewerFocusTest& t, ViewerSession&) {
             // Setting the transform on the context stands for a zoom the user made in the pane.
             // No suppress flag was set for it, so it ends focus mode.
             t.context.setTransform(PhotoViewportTransform{.preset = Preset::twoHundred});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World t;
        const auto items = t.shoot({analysis(bird()), analysis(bird(0.3))});
        auto session = t.openReady(items);
        // Enters the detail stage first, so a manual zoom has a focus zoom to override.
        t.press(*session, true);
        c.zoom(t, *session);
        t.applyPaneCommand();
        t.settle();
        // Every kind of manual zoom resets focus mode to its default state.
        EXPECT_EQ(session->focusMode(), ImportViewerFocusModeState{});
        const Preset manual = t.context.transform().preset;
        session->move(1);
        t.advance(milliseconds(40));
        // Once focus mode has ended, moving on sends no focus zoom, and the manual preset carries
        // over to the next photo.
        EXPECT_FALSE(t.context.command()) << "the next photo is not focused";
        EXPECT_EQ(t.context.transform().preset, manual);
    }
}

}  // namespace
}  // namespace viewer_focus_test
}  // namespace kelvora::testing
