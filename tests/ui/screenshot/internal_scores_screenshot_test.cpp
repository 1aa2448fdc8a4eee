// The viewer's internal-scores panel on a real X server, over a real bird
// photo with a full analysis (three detections), in 1280 x 800 and
// 1600 x 1000 windows. Skipped when the setup cache lacks the bird photos.
#include <QApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "engine/imaging/image_memory_cache.h"
#include "screenshot/screenshot_support.h"
#include "screenshot/viewer_bird_shoot.h"
#include "support/temp_dir.h"
#include "support/ui_time_driver.h"
#include "support/viewer_environment.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/kit/widget_dump.h"
#include "ui/viewer/import_viewer.h"
#include "ui/viewer/internal_scores_panel.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"

namespace kelvora {
namespace internal_scores_screenshot_test {
namespace {

using namespace std::chrono_literals;

// Builds one bird photo's full analysis with hand-set scores, burst figures and three detections
// whose confidence and sharpness equal the subject, head and eye scores. For each of two window
// sizes it then wires a viewer session over a fake scanner, opens the internal-scores panel with
// the "i" key and grabs a screenshot. Time runs on a manual scheduler and decodes on manual
// executors, so the test advances the clock, runs queued work and pumps Qt events in rounds before
// checking that an image shows and the panel is visible.
ImportAIDetection detection(ZuzazadeZidevBoxKind kind, ZuzazadeZidevBox box, double confidence, double sharpness) {
    ImportAIDetection d;
    d.kind = kind;
    d.box = box;
    d.confidence = confidence;
    d.sharpness = sharpness;
    d.source = "model";
    d.modelVersion = "kelvora-parts-3";
    return d;
}

TEST(ScreenshotInternalScores, PanelOverABirdPhoto) {
    test::ScopedTempDir temp;
    const auto shots = screenshot::writeBirdShoot(temp.path(), {"owl"});
    if (shots.empty()) GTEST_SKIP() << "the bird photos are not in the setup cache (tools/fetch-bird-photos)";
    // The analysis is copy-constructed from the shot's own, so the fields overwritten below leave
    // the shot's analysis untouched.
    auto analysis = std::make_shared<ImportAIAnalysis>(*shots.front().analysis);
    analysis->suggestion = ImportAISuggestionStatus::keeperCandidate;
    analysis->analyzedImagePath = (temp.path() / "analysis" / "IMG_4100-1024.jpg").string();
    // Sharpness and confidence values repeat those of the matching detections below, for example
    // 311.25 at 0.64 for the eye, so the panel's figures agree with the boxes.
    auto& s = analysis->scores;
    s.subjectSharpness = 182.4375;
    s.headSharpness = 236.5;
    s.eyeSharpness = 311.25;
    s.subjectQualityScore = 81.3;
    s.subjectAreaRatio = 0.2316;
    s.headAreaRatio = 0.0123;
    s.subjectScaleScore = 74.0;
    s.detailQualityScore = 69.8;
    s.subjectConfidence = 0.876;
    s.headConfidence = 0.81;
    s.eyeConfidence = 0.64;
    s.legacyTechnicalScore = 79.1;
    s.poseScore = 66.0;
    s.cropSafetyScore = 92.5;
    s.headVisible = true;
    s.eyeVisible = true;
    s.facingDirection = ImportAIFacingDirection::left;
    s.spaceInFrontRatio = 0.42;
    analysis->burstRelativeScore = 100;
    analysis->burstWinnerConfidence = 71.5;
    analysis->burstWinnerMargin = 8.25;
    analysis->isTopCandidate = true;
    analysis->detections = {
        detection(ZuzazadeZidevBoxKind::subject, {0.27, 0.18, 0.33, 0.62}, 0.876, 182.4375),
        detection(ZuzazadeZidevBoxKind::head, {0.30, 0.18, 0.13, 0.16}, 0.81, 236.5),
        detection(ZuzazadeZidevBoxKind::eye, {0.34, 0.22, 0.025, 0.03}, 0.64, 311.25),
    };

    // Each size gets a fresh scheduler, executors, scanner, context, cache and session, so nothing
    // from the first pass carries into the second.
    for (const auto& [width, height] : {std::pair{1280, 800}, std::pair{1600, 1000}}) {
        SCOPED_TRACE(width);
        ManualScheduler scheduler;
        ScopedUiScheduler scoped(scheduler);
        UiTimeDriver time(scheduler);
        ManualExecutor pool, exifLane;
        testing::FakeScannerView scanner;
        // EXIF reads return an empty optional, so the sidebar context has no summary to show.
        ImportViewerSidebarContext context(ImportViewerSidebarContext::Options{
            .exifLane = &exifLane,
            .readExif = [](const std::string&) { return std::optional<PhotoExifSummary>{}; },
            .scheduler = &scheduler});
        ImageMemoryCache cache(ImageMemoryCache::Dependencies{});
        const ImportMediaItem item = shots.front().item;
        scanner.setItems({item});
        scanner.setAIAnalysis(item.id, analysis);
        ViewerInputs inputs;
        inputs.item = item;
        inputs.items = {item};
        inputs.canShowInternalDiagnostics = true;
        // The pipeline decodes on the manual pool, whose queued work runs only when pool.runAll()
        // is called in the loop below.
        ViewerImagePipeline::Environment env = test_support::inertViewerEnvironment(cache, scheduler, pool);
        ViewerSession session(scanner, context, inputs, env);

        ImportViewer viewer;
        viewer.setWindowTitle(QStringLiteral("Kelvora viewer"));
        viewer.resize(width, height);
        viewer.setSession(&session);
        viewer.show();
        session.appear();
        // The "i" key with no modifiers must be handled, or the panel lookup below has nothing to
        // find.
        ASSERT_TRUE(session.handleViewerKey(DoviKey::character("i"), ModifierFlags{}));
        // Ten rounds of 60 ms of scheduler time, queued decodes, drained UI timers, a 20 ms real
        // sleep and Qt events, about 600 ms of scheduled time in all, let decodes finish and their
        // results reach the widgets.
        for (int round = 0; round < 10; ++round) {
            time.advance(60ms);
            pool.runAll();
            UiTimeDriver::drain();
            QThread::msleep(20);
            QApplication::processEvents();
        }
        // One more step past the viewport's animation with a 40 ms margin, so the grab shows the
        // settled frame rather than a mid-animation one.
        time.advance(PhotoViewport::animationDuration + 40ms);
        viewer.refresh();
        ASSERT_TRUE(viewer.viewport()->hasImage());
        auto* panel = viewer.findChild<InternalScoresPanel*>("dovi.import.viewer.internal-scores");
        ASSERT_TRUE(panel && panel->isVisible());
        const QImage image = screenshot::showAndGrab(viewer, QStringLiteral("viewer"),
                                                     QStringLiteral("internal-scores-%1").arg(width));
        ASSERT_FALSE(image.isNull());
        // Only the first layout problem is printed, to keep the failure message short.
        const auto problems = screenshot::layoutProblems(dumpWidgets(&viewer), viewer.size());
        EXPECT_TRUE(problems.empty()) << (problems.empty() ? std::string() : problems.front());
        // The session disappears and is detached before the viewer hides, so the viewer no longer
        // refers to it when the pass's locals are destroyed.
        session.disappear();
        viewer.setSession(nullptr);
        viewer.hide();
    }
}

}  // namespace
}  // namespace internal_scores_screenshot_test
}  // namespace kelvora
