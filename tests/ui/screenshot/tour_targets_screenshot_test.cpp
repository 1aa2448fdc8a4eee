// The onboarding tours in the window as the application composes it, over a
// shoot on disk, on the whole X screen (CTest runs these on 1280x800 and
// 1600x1000 screens too): every step of the empty-import, scanned-overview,
// two-rail coach-mark, AI-gate and copy-completed tours that the set-up state makes
// available spotlights a widget that is on screen, and each step's PNG is
// kept as tours/<tour>-<n>-<WxH>.png. A step counts as shown when the
// overlay drew it: its rectangles are the registered widgets' visible parts,
// inside the window, and the current step follows the "Next" button.

#include <QDir>

#include <algorithm>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "screenshot/screenshot_support.h"
#include "ui/app/composed_window_fixture.h"
#include "ui/kit/tour_target_registry.h"
#include "ui/tour/import_tour_card.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/copy/copy_keepers_run.h"
#include "workspace/guidance/guidance_slice.h"
#include "workspace/guidance/tour_logic.h"
#include "workspace/review_export/review_export.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_screens.h"

namespace kelvora {
namespace tour_targets_screenshot_test {
namespace {

using Kind = ImportOnboardingTourKind;

QString screenName() {
    const QSize size = QGuiApplication::primaryScreen()->geometry().size();
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

QString targetName(ImportOnboardingTourTarget target) {
    const std::string_view name = toString(target);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

class ScreenshotTourTargets : public ::testing::Test, public testing::ComposedWindow {
protected:
    void showWindow() {
        window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
        settle();
        pastFades();
    }

    // The whole screen as the X server shows it, as tours/<name>-<WxH>.png.
    void grabScreen(const QString& name) {
        pastFades();
        QTest::qWait(50);  // the server's own repaint of what was just mapped
        UiTimeDriver::drain();
        const QPixmap grabbed = QGuiApplication::primaryScreen()->grabWindow(0);
        const QString folder = QStringLiteral(KELVORA_SCREENSHOT_DIR "/tours");
        QDir().mkpath(folder);
        grabbed.save(folder + QLatin1Char('/') + name + QLatin1Char('-') + screenName() + QStringLiteral(".png"));
    }

    // Starts `kind` and walks its steps with the card's primary button: each
    // available step is drawn in turn, spotlighting visible widgets. The
    // steps in `hiddenByDesign` are available but their controls are not on
    // the screen in this state (the documents put them elsewhere): they must
    // be registered, not shown, and skipped.
    void walkTour(Kind kind, const char* name, std::vector<ImportOnboardingTourStepID> hiddenByDesign = {}) {
        TourLogic& logic = workspace().guidance().tourLogic();
        std::vector<ImportOnboardingTourStep> available = logic.importTourSteps(kind);
        for (ImportOnboardingTourStepID id : hiddenByDesign) {
            const auto step = std::ranges::find(available, id, &ImportOnboardingTourStep::id);
            ASSERT_NE(step, available.end()) << toString(id) << " is not even available";
            for (ImportOnboardingTourTarget target : step->targets) {
                const auto widgets = view().tourTargets().widgets(targetName(target));
                EXPECT_FALSE(widgets.empty()) << toString(target) << " is registered nowhere";
                for (QWidget* widget : widgets) EXPECT_FALSE(widget->isVisible()) << toString(target);
            }
            available.erase(step);
        }
        ASSERT_FALSE(available.empty()) << name << ": nothing available in this state";
        logic.closeImportTour(false);  // a tip the state may have offered by itself
        logic.startImportTour(kind, false);
        pastFades();
        ASSERT_TRUE(workspace().guidance().state().showImportTour);
        ASSERT_EQ(workspace().guidance().state().importTourKind, kind);
        tour().refresh();
        std::string missing;
        for (const auto& step : available) {
            const bool drawn = std::ranges::any_of(tour().entries(), [&](const ImportTourEntry& e) { return e.step.id == step.id; });
            if (!drawn) missing += std::string(toString(step.id)) + " ";
        }
        ASSERT_EQ(tour().entries().size(), available.size()) << name << ": steps whose targets are not on screen: " << missing;
        const QRect windowArea = tour().rect();
        for (std::size_t n = 0; n < available.size(); ++n) {
            SCOPED_TRACE(std::string(name) + " step " + std::to_string(n + 1));
            tour().refresh();
            const ImportTourEntry* entry = tour().currentEntry();
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->step.id, available[n].id);
            EXPECT_EQ(tour().visibleIndex(), static_cast<std::int64_t>(n));
            ASSERT_FALSE(entry->rects.empty());
            // Each spotlight is the visible part of a registered widget of the step.
            for (const QRectF& rect : entry->rects) {
                EXPECT_TRUE(QRectF(windowArea).contains(rect)) << rect.x() << "," << rect.y();
                bool matched = false;
                for (ImportOnboardingTourTarget target : entry->step.targets) {
                    const auto visible = view().tourTargets().rect(targetName(target), &tour());
                    matched = matched || (visible && QRectF(*visible) == rect);
                }
                EXPECT_TRUE(matched) << "a spotlight on no registered widget";
            }
            EXPECT_TRUE(tour().card()->isVisible());
            EXPECT_TRUE(windowArea.contains(tour().card()->geometry()));
            grabScreen(QStringLiteral("%1-%2").arg(QString::fromLatin1(name)).arg(n + 1));
            if (n + 1 < available.size()) {
                // "Next" moves on; a step whose button acts (Choose Source)
                // is left through the step index, as "Back" and "Next" do.
                if (entry->step.primaryAction == ImportOnboardingTourAction::next) {
                    EXPECT_EQ(tour().card()->primaryButton()->text(), QStringLiteral("Next"));
                    tour().card()->primaryButton()->click();
                } else {
                    logic.setImportTourStepIndex(tour().entries()[n + 1].offset);
                }
                settle();
            }
        }
        logic.closeImportTour(true);
        pastFades();
    }

    // A shoot without analysis, its first burst opened; no tour starts by itself.
    void openFirstBurstWithoutAnalysis() {
    auto items = testing::writeShoot(shootFolder(), testing::threeBursts(), test::utc(2026, 5, 1, 7, 30));
    launch(items, {}, [this](SelvaneSettings& s) {
        s.rootPath = shootFolder().string();
        s.importOnboardingTourSeen = s.importEmptyTourSeen = s.importOpenBurstAIGateTipSeen = true;
        s.importAIRunningTipSeen = s.importTwoRailCoachMarksSeen = s.importOpenBurstTourSeen = true;
    });
    showWindow();
    workspace().guidance().tourLogic().openFirstTourGroup();
    settle();
    pastFades();
    ASSERT_TRUE(workspace().bursts().position().state().openedBurstID);
    }

    void launchShoot(std::function<void(SelvaneSettings&)> prepare = {}) {
        auto items = testing::writeShoot(shootFolder(), testing::threeBursts(), test::utc(2026, 5, 1, 7, 30));
        launch(items, testing::analysedShoot(items), [this, prepare](SelvaneSettings& s) {
            s.rootPath = shootFolder().string();
            // The tours start here, not by themselves.
            s.importOnboardingTourSeen = s.importEmptyTourSeen = s.importScannedTourSeen = true;
            s.importAIRunningTipSeen = s.importTwoRailCoachMarksSeen = s.importOpenBurstTourSeen = true;
            s.importReviewExportTourSeen = s.importCopyCompletedTourSeen = true;
            if (prepare) prepare(s);
        });
        showWindow();
    }
};

TEST_F(ScreenshotTourTargets, TheEmptyImportTourSpotlightsTheSourceAndTheSafetyNote) {
    launch();
    showWindow();
    // The first launch offers it by itself; closed, it is walked on request.
    workspace().guidance().tourLogic().closeImportTour(false);
    walkTour(Kind::emptyImport, "empty-import");
}

TEST_F(ScreenshotTourTargets, TheScannedOverviewHasNoStepToShow) {
    launchShoot();
    TourLogic& logic = workspace().guidance().tourLogic();
    logic.closeImportTour(false);  // a tip the opened burst may have offered
    pastFades();
    EXPECT_TRUE(logic.importTourSteps(Kind::scannedOverview).empty());
    logic.startImportTour(Kind::scannedOverview, false);
    pastFades();
    EXPECT_FALSE(workspace().guidance().state().showImportTour) << "a tour without steps does not start";
    EXPECT_TRUE(tour().isHidden());
}

// An analysed burst: the rails, the compact sort and photo filter controls
// of the opened-burst toolbar row and the Review & Export button. The main
// photo's intelligence panel (ranking readout, keep and compare buttons) is
// shown only under a photo without analysis, so its three steps are skipped.
TEST_F(ScreenshotTourTargets, TheTwoRailCoachMarksOnAnAnalysedBurst) {
    launchShoot();
    workspace().guidance().tourLogic().openFirstTourGroup();
    settle();
    pastFades();
    ASSERT_TRUE(workspace().bursts().position().state().openedBurstID);
    using ID = ImportOnboardingTourStepID;
    walkTour(Kind::twoRailCoachMarks, "two-rail-analysed", {ID::mainCanvasIntelligence, ID::compareTop, ID::keeperRejectControls});
}

// A burst not analysed yet: the intelligence panel under the main photo
// carries the ranking readout and the keeper buttons; the score tools' steps
// (photo filters, compare top) are not available.
TEST_F(ScreenshotTourTargets, TheTwoRailCoachMarksOnABurstWithoutAnalysis) {
    openFirstBurstWithoutAnalysis();
    walkTour(Kind::twoRailCoachMarks, "two-rail-unanalysed");
}

// A burst still waiting for its analysis: the AI-gate tip spotlights the
// "Needs AI" notice under the main photo.
TEST_F(ScreenshotTourTargets, TheAIGateTipSpotlightsTheNeedsAINotice) {
    openFirstBurstWithoutAnalysis();
    walkTour(Kind::openBurstAIGateTip, "ai-gate");
}

TEST_F(ScreenshotTourTargets, TheCopyCompletedTourSpotlightsTheSummaryAndTheCopyRow) {
    const std::filesystem::path keepers = dir.path() / "keepers";
    launchShoot([&keepers](SelvaneSettings& s) { s.importDestinationPath = keepers.string(); });
    workspace().screens().reviewExport().showReviewExport();
    settle();
    workspace().screens().reviewExport().copyKeepers().importKeepers();
    workspace().screens().reviewExport().copyKeepers().joinCopyThreadForTesting();
    settle();
    ASSERT_TRUE(workspace().state().importSummary) << workspace().state().importStatus;
    walkTour(Kind::copyCompleted, "copy-completed");
}

}  // namespace
}  // namespace tour_targets_screenshot_test
}  // namespace kelvora
