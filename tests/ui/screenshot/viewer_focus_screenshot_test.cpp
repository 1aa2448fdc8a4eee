// The viewer's focus mode on a real X server, over a real bird photo with a
// complete analysis (a subject, its head and its eye): the review card top
// left and the eye crop bottom left, after one press of E (the whole bird)
// and after two (the eye at 100 %), in 1280 x 800 and 1600 x 1000 windows.
// Skipped when the setup cache lacks the bird photos.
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
#include "ui/kit/ai_review_card.h"
#include "ui/kit/focus_evidence_panel.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/kit/widget_dump.h"
#include "ui/viewer/import_viewer.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"

namespace kelvora {
namespace viewer_focus_screenshot_test {
namespace {

using namespace std::chrono_literals;

// Builds one detection with the source fixed to "model" and a fixed model version; only kind, box,
// confidence and sharpness come from the caller, so the three detections below differ in those
// alone.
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

// The test is skipped, not failed, whenever writeBirdShoot returns nothing: no cache folder, no
// giraffe.jpg, no owl cut-out, or a JPEG that could not be saved.
TEST(ScreenshotViewerFocus, SubjectAndEyeWithCardAndPanel) {
    test::ScopedTempDir temp;
    const auto shots = screenshot::writeBirdShoot(temp.path(), {"owl"});
    if (shots.empty()) GTEST_SKIP() << "the bird photos are not in the setup cache (tools/fetch-bird-photos)";
    // A copy of the shot's analysis is made so the suggestion, sharpness scores and detections are
    // set on a fresh object while the shared one in `shots` stays as written.
    auto analysis = std::make_shared<ImportAIAnalysis>(*shots.front().analysis);
    analysis->suggestion = ImportAISuggestionStatus::keeperCandidate;
    analysis->scores.subjectSharpness = 182.4;
    analysis->scores.headSharpness = 236.5;
    analysis->scores.eyeSharpness = 311.2;
    // Each detection's sharpness repeats the matching score set just above: subject 182.4, head
    // 236.5, eye 311.2.
    analysis->detections = {
        // Where the owl of the generated photo is: its body, its head and its right eye.
        detection(ZuzazadeZidevBoxKind::subject, {0.23, 0.15, 0.46, 0.78}, 0.88, 182.4),
        detection(ZuzazadeZidevBoxKind::head, {0.235, 0.155, 0.19, 0.18}, 0.81, 236.5),
        detection(ZuzazadeZidevBoxKind::eye, {0.345, 0.225, 0.025, 0.03}, 0.64, 311.2),
    };

    // Every window size builds its own scheduler, executors, scanner, cache, session and viewer,
    // so no state from the 1280 x 800 pass reaches the 1600 x 1000 one.
    for (const auto& [width, height] : {std::pair{1280, 800}, std::pair{1600, 1000}}) {
        SCOPED_TRACE(width);
        ManualScheduler scheduler;
        ScopedUiScheduler scoped(scheduler);
        UiTimeDriver time(scheduler);
        ManualExecutor pool, exifLane;
        testing::FakeScannerView scanner;
        // readExif returns an empty optional for every path, so no EXIF summary is ever available
        // to the sidebar.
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
        inputs.burstTitle = "Tawny owl, 4 photos";
        ViewerImagePipeline::Environment env = test_support::inertViewerEnvironment(cache, scheduler, pool);
        ViewerSession session(scanner, context, inputs, env);

        ImportViewer viewer;
        viewer.setWindowTitle(QStringLiteral("Kelvora viewer"));
        viewer.resize(width, height);
        viewer.setSession(&session);
        viewer.show();
        session.appear();
        // Ten rounds of 60 ms of fake time, each running all queued jobs on `pool`, draining UI
        // time, sleeping 20 ms of real time and processing Qt events; then one advance past the
        // viewport's animation duration plus 40 ms, so a running zoom ends before refresh.
        auto settle = [&] {
            for (int round = 0; round < 10; ++round) {
                time.advance(60ms);
                pool.runAll();
                UiTimeDriver::drain();
                QThread::msleep(20);
                QApplication::processEvents();
            }
            time.advance(PhotoViewport::animationDuration + 40ms);
            UiTimeDriver::drain();
            viewer.refresh();
        };
        settle();
        ASSERT_TRUE(viewer.viewport()->hasImage());

        struct Stage {
            const char* name;
            ImportViewerFocusStage stage;
        };
        // The order matters: the session keeps its focus state between iterations, so the first
        // press of E reaches the subject stage and the second, building on it, the detail stage.
        for (const Stage& stage : {Stage{"subject", ImportViewerFocusStage::subject},
                                   Stage{"eye", ImportViewerFocusStage::detail}}) {
            SCOPED_TRACE(stage.name);
            ASSERT_TRUE(session.handleViewerKey(DoviKey::character("e"), ModifierFlags{}));
            // Settling twice gives 1200 ms of fake time in rounds plus two animation tails before
            // the focus state and widgets are read.
            settle();
            settle();
            EXPECT_TRUE(session.focusMode().isFocused(item.id));
            EXPECT_EQ(session.focusMode().stage, stage.stage);
            auto* card = viewer.findChild<ImportAIReviewTopStrip*>("dovi.import.viewer.ai-top-review");
            auto* panel = viewer.findChild<ImportAIFocusEvidencePanel*>("dovi.import.viewer.ai-compact-panel");
            ASSERT_TRUE(card && card->isVisible());
            ASSERT_TRUE(panel && panel->isVisible());
            ASSERT_TRUE(panel->preview()->isVisible()) << "the crop, not the placeholder";
            // The panel is expected active only at the detail stage: false for "subject", true for
            // "eye".
            EXPECT_EQ(panel->isActive(), stage.stage == ImportViewerFocusStage::detail);
            // Both rectangles are mapped into the viewer's coordinates so the containment check
            // compares them in one frame.
            const QRect paneRect(viewer.viewport()->mapTo(&viewer, QPoint(0, 0)), viewer.viewport()->size());
            const QRect panelRect(panel->mapTo(&viewer, QPoint(0, 0)), panel->size());
            EXPECT_TRUE(paneRect.contains(panelRect)) << "the panel lies inside the pane";
            const QImage image = screenshot::showAndGrab(
                viewer, QStringLiteral("viewer"),
                QStringLiteral("focus-%1-%2x%3").arg(QLatin1String(stage.name)).arg(width).arg(height));
            ASSERT_FALSE(image.isNull());
            const auto problems = screenshot::layoutProblems(dumpWidgets(&viewer), viewer.size());
            EXPECT_TRUE(problems.empty()) << (problems.empty() ? std::string() : problems.front());
        }
        // The viewer is detached from the session before the loop body ends; since it was declared
        // after the session, it is also destroyed first.
        session.disappear();
        viewer.setSession(nullptr);
        viewer.hide();
    }
}

}  // namespace
}  // namespace viewer_focus_screenshot_test
}  // namespace kelvora
