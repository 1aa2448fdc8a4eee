// Controls clicked in the window as the application composes it, over a
// shoot on disk: every way to choose a source opens the folder chooser (the
// No Photos screen's button, the session screen's "Choose Another Source",
// the toolbar's), the tour's "Choose Destination" and "Copy Keepers" run
// the destination chooser and a real copy, whose result shows where the
// documents place it, the AI-gate tip is drawn at its notice and lets go
// once the burst is ready, the Best Shots empty state shows
// the toolbar's live AI label, the keyboard help carries its documented
// name, and Photo Review's surface, its two rails, the status strip and the
// Best Shots grid refresh only after a flush that fired a key they show.

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "ui/app/composed_window_fixture.h"
#include "ui/app/content_view.h"
#include "ui/export/copy_keepers_views.h"
#include "ui/export/import_bar.h"
#include "ui/export/review_export_screen.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/refresh_coalescer.h"
#include "ui/review/import_empty_state_view.h"
#include "ui/review/session_screens.h"
#include "ui/toolbar/ai_progress_status.h"
#include "ui/tour/import_tour_card.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/change_flush.h"
#include "workspace/copy/copy_keepers_run.h"
#include "workspace/culling/culling_state.h"
#include "workspace/guidance/empty_states.h"
#include "workspace/guidance/guidance_slice.h"
#include "workspace/guidance/guidance_state.h"
#include "workspace/guidance/tour_logic.h"
#include "workspace/copy/legacy_state.h"
#include "workspace/position/position_state.h"
#include "workspace/review_export/review_export.h"
#include "workspace/screen_router.h"
#include "workspace/toolbar/toolbar_actions.h"
#include "workspace/workspace_core.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_model.h"
#include "workspace/workspace_review_status.h"
#include "workspace/workspace_screens.h"

namespace kelvora {
namespace composed_window_controls_test {
namespace {

namespace fs = std::filesystem;
using testing::ComposedWindow;
using Kind = ImportOnboardingTourKind;

class ComposedWindowControls : public ::testing::Test, public ComposedWindow {
protected:
    void showWindow() {
        window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
        settle();
    }
    // Presses the tour card's primary button and settles.
    void pressTourPrimary() {
        tour().refresh();
        ASSERT_NE(tour().card(), nullptr);
        ASSERT_TRUE(tour().card()->isVisible());
        tour().card()->primaryButton()->click();
        settle();
    }
};

// The three source buttons reach the folder chooser through the folder
// access the window installs: a dismissed chooser changes nothing, a chosen
// folder starts the session discovery, whose screen offers another source.
TEST_F(ComposedWindowControls, EveryChooseSourceButtonOpensTheFolderChooser) {
    // Two sessions three hours apart on disk, for the discovery.
    std::vector<testing::ShootShot> twoSessions;
    for (int i = 0; i < 4; ++i) twoSessions.push_back({0.5 * i});
    for (int i = 0; i < 3; ++i) twoSessions.push_back({3 * 3600.0 + 0.5 * i});
    writeShoot(shootFolder(), twoSessions, test::utc(2026, 5, 1, 7, 30));
    launch();
    showWindow();
    ASSERT_EQ(content().screen(), WorkspaceScreen::noPhotos);

    // The No Photos screen's button, dismissed: nothing changes.
    QPushButton* emptyChoose = shownButton(*content().emptyState(), QStringLiteral("Choose Source"));
    ASSERT_NE(emptyChoose, nullptr);
    emptyChoose->click();
    settle();
    EXPECT_EQ(chooser.calls, 1);
    EXPECT_EQ(chooser.lastAcceptLabel, "Choose Source");
    EXPECT_TRUE(workspace().store().settings().rootPath.empty());
    EXPECT_EQ(content().screen(), WorkspaceScreen::noPhotos);

    // Chosen: the folder becomes the source and its sessions are listed.
    chooser.answer = shootFolder().string();
    emptyChoose->click();
    settle();
    EXPECT_EQ(chooser.calls, 2);
    EXPECT_EQ(workspace().store().settings().rootPath, shootFolder().string());
    ASSERT_EQ(content().screen(), WorkspaceScreen::sessionSelection);
    ASSERT_TRUE(workspace().sessions().state().importSessionSelectionResult);
    EXPECT_EQ(workspace().sessions().state().importSessionSelectionResult->sessions.size(), 2u);

    // "Choose Another Source" on the session screen: the chooser again, and
    // a dismissed chooser keeps the listed sessions.
    chooser.answer.reset();
    auto* another = named<QPushButton>("session-selection.choose-source");
    ASSERT_NE(another, nullptr);
    ASSERT_TRUE(another->isVisible());
    another->click();
    settle();
    EXPECT_EQ(chooser.calls, 3);
    EXPECT_EQ(content().screen(), WorkspaceScreen::sessionSelection);

    // The toolbar's button does the same.
    auto* toolbarChoose = named<QToolButton>("dovi.import.choose-source");
    ASSERT_NE(toolbarChoose, nullptr);
    toolbarChoose->click();
    settle();
    EXPECT_EQ(chooser.calls, 4);
}

// On the Review & Export screen the tour's "Choose Destination" runs the
// destination chooser and moves on; its "Copy Keepers" closes the tour and
// starts a real copy of the picked photos, whose summary and row the
// copy-completed tour then spotlights.
TEST_F(ComposedWindowControls, TheToursDestinationAndCopyKeepersActOnTheCopy) {
    const fs::path keepers = dir.path() / "keepers";
    auto items = writeShoot(shootFolder(), testing::threeBursts(), test::utc(2026, 5, 1, 7, 30));
    launch(items, testing::analysedShoot(items), [this](SelvaneSettings& s) {
        s.rootPath = shootFolder().string();
        s.importDestinationPath = (dir.path() / "elsewhere").string();
    });
    showWindow();
    workspace().screens().reviewExport().showReviewExport();
    settle();
    ASSERT_EQ(content().screen(), WorkspaceScreen::reviewExport);

    workspace().guidance().tourLogic().startImportTour(Kind::reviewExport, false);
    pastFades();
    ASSERT_NE(tour().currentEntry(), nullptr);
    EXPECT_EQ(tour().currentEntry()->step.id, ImportOnboardingTourStepID::chooseDestination);
    EXPECT_EQ(tour().card()->primaryButton()->text(), QStringLiteral("Choose Destination"));
    chooser.answer = keepers.string();
    pressTourPrimary();
    EXPECT_EQ(chooser.calls, 1);
    EXPECT_EQ(chooser.lastAcceptLabel, "Destination");
    EXPECT_EQ(workspace().store().settings().importDestinationPath, keepers.string());
    ASSERT_TRUE(workspace().guidance().state().showImportTour) << "the tour goes on";
    ASSERT_NE(tour().currentEntry(), nullptr);
    EXPECT_EQ(tour().currentEntry()->step.id, ImportOnboardingTourStepID::copyKeepers);

    EXPECT_EQ(tour().card()->primaryButton()->text(), QStringLiteral("Copy Keepers"));
    pressTourPrimary();
    EXPECT_FALSE(workspace().guidance().state().showImportTour);
    EXPECT_TRUE(workspace().store().settings().importReviewExportTourSeen);
    EXPECT_TRUE(workspace().state().isImporting) << workspace().state().importStatus;
    workspace().screens().reviewExport().copyKeepers().joinCopyThreadForTesting();
    settle();
    EXPECT_FALSE(workspace().state().isImporting);
    ASSERT_TRUE(workspace().state().importSummary) << workspace().state().importStatus;
    EXPECT_EQ(workspace().state().importSummary->verifiedOriginals, 2);
    EXPECT_TRUE(fs::exists(keepers / "IMG_1000.JPG"));
    EXPECT_TRUE(fs::exists(keepers / "IMG_1004.JPG"));

    // The copy-completed tour: both of its steps on screen.
    workspace().guidance().tourLogic().startImportTour(Kind::copyCompleted, false);
    pastFades();
    ASSERT_EQ(tour().entries().size(), 2u);
    EXPECT_EQ(tour().entries()[0].step.id, ImportOnboardingTourStepID::copyVerification);
    EXPECT_EQ(tour().entries()[1].step.id, ImportOnboardingTourStepID::destinationAfterCopy);
    workspace().guidance().tourLogic().closeImportTour(true);
    pastFades();

    // The result where the documents place it: on the screen, the summary
    // row and the status line of the copy block; after it, the import bar's
    // line under the status strip's row, inside the bar; nowhere else.
    const QString result = QStringLiteral("Copy verified: 2 originals, 2 sidecars.");
    auto* screen = content().findChild<ReviewExportScreen*>();
    ASSERT_NE(screen, nullptr);
    CopySummaryView* summary = screen->copySummary();
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(summary->isVisible());
    EXPECT_EQ(summary->titleText(), result);
    auto* screenStatus = named<QLabel>("dovi.import.review-export-status");
    ASSERT_NE(screenStatus, nullptr);
    EXPECT_TRUE(screenStatus->isVisible());
    EXPECT_EQ(screenStatus->text(), result);
    EXPECT_GE(screenStatus->mapTo(&window(), QPoint()).y(), summary->mapTo(&window(), QPoint()).y() + summary->height())
        << "the status line comes last in the copy block";

    workspace().screens().reviewExport().closeReviewExport();
    settle();
    ASSERT_NE(content().screen(), WorkspaceScreen::reviewExport);
    auto* bar = named<ImportBar>("dovi.import.import-bar");
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->statusLine()->isVisible());
    EXPECT_EQ(bar->statusLine()->text(), result);
    EXPECT_TRUE(bar->rect().contains(bar->statusLine()->geometry())) << "inside the bar";
    auto* strip = named<QWidget>("dovi.import.status");
    ASSERT_NE(strip, nullptr);
    EXPECT_GT(bar->statusLine()->mapTo(bar, QPoint()).y(), strip->mapTo(bar, QPoint()).y() + strip->height() - 1)
        << "under the strip's row";
    EXPECT_EQ(bar->statusLine()->mapTo(bar, QPoint()).x(), strip->mapTo(bar, QPoint()).x()) << "leading-aligned";
    int shown = 0;
    for (auto* label : window().findChildren<QLabel*>())
        if (label->isVisible() && label->text() == result) ++shown;
    EXPECT_EQ(shown, 1) << "the import bar's line alone shows it in Photo Review";
}

// Opening a burst while its analysis runs offers the AI-gate tip, drawn at
// the "Needs AI" notice under the main photo; a rescan that regroups the
// bursts does not drop it. When the burst's analysis lands the tip has
// nothing left to show: it closes unseen (postponed for the run), and the
// shortcut coach, quiet while a tour shows, speaks again.
TEST_F(ComposedWindowControls, TheAIGateTipIsDrawnAtTheNoticeAndLetsGoWhenTheBurstIsReady) {
    auto items = writeShoot(shootFolder(), testing::threeBursts(), test::utc(2026, 5, 1, 7, 30));
    launch(items, {}, [this](SelvaneSettings& s) {
        s.rootPath = shootFolder().string();
        // The tours that would start before the tip or right after it.
        s.importOnboardingTourSeen = s.importEmptyTourSeen = s.importAIRunningTipSeen = true;
        s.importTwoRailCoachMarksSeen = s.importOpenBurstTourSeen = s.importFocusTipSeen = true;
    });
    showActive(1280, 800);
    const GuidanceState& guidance = workspace().guidance().state();
    if (!scanner->aiProgress().isActive) {
        std::vector<decltype(items.front().id)> ids;
        for (const auto& item : items) ids.push_back(item.id);
        scanner->analyzeAI(ids, false);
        settle();
    }
    ASSERT_TRUE(scanner->aiProgress().isActive);
    if (!workspace().model().openedBurst()) {
        const auto summaries = workspace().model().primaryReviewBurstSummaries();
        ASSERT_FALSE(summaries.empty());
        workspace().bursts().opening().openBurst(summaries.front().id, false, false);
    }
    pastFades();

    ASSERT_TRUE(guidance.showImportTour);
    EXPECT_EQ(guidance.importTourKind, Kind::openBurstAIGateTip);
    const auto drawnAtTheNotice = [&] {
        tour().refresh();
        const ImportTourEntry* entry = tour().currentEntry();
        if (!entry || entry->step.id != ImportOnboardingTourStepID::aiGate || entry->rects.empty()) return false;
        auto* notice = named<QWidget>("dovi.import.primary-photo-title-block");
        if (!notice || !notice->isVisible()) return false;
        const QPoint centre = tour().mapFromGlobal(notice->mapToGlobal(notice->rect().center()));
        return entry->rects.front().contains(centre) && tour().card() && tour().card()->isVisible();
    };
    EXPECT_TRUE(drawnAtTheNotice()) << "the tip's card spotlights the Needs AI notice";

    // A rescan without the opened burst's photos: the bursts are grouped
    // again and another burst, still waiting for AI, is opened.
    std::vector<ImportMediaItem> rescanned(items.begin() + 4, items.end());
    scanner->setItems(rescanned);
    settle();
    pastFades();
    EXPECT_TRUE(guidance.showImportTour) << "the tip outlives the regrouping";
    EXPECT_EQ(guidance.importTourKind, Kind::openBurstAIGateTip);

    // The analysis lands: the burst is ready and the tip closes by itself.
    ImportAIAnalysesByID current = testing::analysedShoot(rescanned);
    for (auto& [id, analysis] : current) {
        auto made = std::make_shared<ImportAIAnalysis>(*analysis);
        made->modelVersion = workspace().model().currentModelVersion();
        analysis = made;
    }
    scanner->setAIAnalyses(current);
    scanner->finishAIRun();
    settle();
    pastFades();
    EXPECT_FALSE(guidance.showImportTour);
    EXPECT_FALSE(workspace().store().settings().importOpenBurstAIGateTipSeen) << "closed, not marked seen";
    EXPECT_TRUE(guidance.importTourDeferredKinds.contains(Kind::openBurstAIGateTip));
    tour().refresh();
    EXPECT_EQ(tour().currentEntry(), nullptr);

    // The coach teaches the rail focus key after a click on its button.
    QToolButton* subject = nullptr;
    for (auto* button : window().findChildren<QToolButton*>(QStringLiteral("dovi.import.photo-review-subject")))
        if (button->isVisible()) subject = button;
    ASSERT_NE(subject, nullptr);
    subject->click();
    settle();
    ASSERT_TRUE(guidance.shortcutCoachToast);
    EXPECT_EQ(guidance.shortcutCoachToast->action, "rail_focus");
}

// The Best Shots empty state during an analysis run shows the toolbar's
// live AI label, redrawn once a second. Every burst gives Best Shots at least
// one candidate, so the router shows this state only when the lists differ;
// here the application's own empty-state page is handed the description the
// workspace makes for Best Shots during the run.
TEST_F(ComposedWindowControls, TheBestShotsEmptyStateShowsTheLiveAILabel) {
    auto items = writeShoot(shootFolder(), testing::threeBursts(), test::utc(2026, 5, 1, 7, 30));
    launch(items, {}, [this](SelvaneSettings& s) { s.rootPath = shootFolder().string(); });
    showWindow();
    scanner->setAIProgress({.total = 12, .processed = 3, .isActive = true, .startedAt = {}, .updatedAt = {}});
    workspace().toolbarActions().showBestShotsSurface();
    // The burst Photo Review opened goes once the switch has settled (2.5 s).
    time.advance(std::chrono::milliseconds(2600));
    settle();
    ASSERT_TRUE(workspace().model().isBestShotsSurface());
    const ImportEmptyStateDescription description = ImportEmptyStates::bestShotsEmpty(workspace().model());
    ASSERT_EQ(description.actions.size(), 1u);
    ASSERT_EQ(description.actions.front().kind, ImportEmptyStateItem::Kind::aiProgress);

    ImportEmptyStateView& empty = *content().emptyState();
    empty.setDescription(description);
    content().stack()->setCurrentWidget(&empty);
    UiTimeDriver::drain();
    auto* label = dynamic_cast<AIProgressStatusLabel*>(empty.findChild<QWidget*>(QStringLiteral("dovi.import.ai-progress")));
    ASSERT_NE(label, nullptr) << "the live label, not a fixed caption";
    EXPECT_TRUE(label->isVisible());
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("AI 3/12"))) << label->text().toStdString();
    EXPECT_TRUE(label->isTimerActive()) << "redrawn once a second while shown";
    for (auto* caption : empty.findChildren<QLabel*>()) EXPECT_NE(caption->text(), QStringLiteral("AI analysis running"));
    // Off screen (another page), its timer stops.
    content().stack()->setCurrentIndex(content().stack()->indexOf(&empty) == 0 ? 1 : 0);
    UiTimeDriver::drain();
    EXPECT_FALSE(label->isTimerActive());
}

// The keyboard help over the window carries the documented identifier.
TEST_F(ComposedWindowControls, TheKeyboardHelpIsNamedAsDocumented) {
    launch();
    showWindow();
    auto* content = window().findChild<ContentView*>();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(window().findChild<QWidget*>(QStringLiteral("dovi.shortcut-help.overlay")), content->overlay());
}

// Each widget below refreshes after a flush that fired a key it shows, and
// stays still after one that fired only keys it does not show.
class ComposedWindowRefreshKeys : public ::testing::Test, public ComposedWindow {
protected:
    void showWindow() {
        window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
        pastFades();
    }

    // The refreshes the widget's own coalescer ran.
    static int refreshes(QWidget* widget) {
        auto* coalescer = widget->findChild<RefreshCoalescer*>(QString(), Qt::FindDirectChildrenOnly);
        return coalescer ? coalescer->refreshCount() : -1;
    }

    // Fires `key` alone through the workspace's flush and lets the widgets run.
    void fire(WorkspaceChangeKey key) {
        workspace().core().flush().noteMutation(key);
        settle();
    }

    struct Case {
        const char* widget;
        QWidget* view;
        WorkspaceChangeKey unrelated;
        WorkspaceChangeKey related;
    };

    void check(const Case& c) {
        SCOPED_TRACE(c.widget);
        ASSERT_NE(c.view, nullptr);
        ASSERT_TRUE(c.view->isVisible());
        const int before = refreshes(c.view);
        ASSERT_GE(before, 0) << "the widget keeps no coalescer";
        fire(c.unrelated);
        EXPECT_EQ(refreshes(c.view), before) << c.unrelated.name() << " refreshed it";
        fire(c.related);
        EXPECT_GT(refreshes(c.view), before) << c.related.name() << " did not refresh it";
    }
};

TEST_F(ComposedWindowRefreshKeys, EachWidgetRefreshesOnlyOnTheKeysItShows) {
    auto items = writeShoot(shootFolder(), testing::threeBursts(), test::utc(2026, 5, 1, 7, 30));
    launch(items, testing::analysedShoot(items), [this](SelvaneSettings& s) { s.rootPath = shootFolder().string(); });
    showWindow();
    workspace().bursts().opening().openBurst(workspace().model().primaryReviewBurstSummaries().at(0).id, false, false);
    pastFades();
    pastFades();

    auto* photoRail = named("dovi.import.primary-photo-rail");
    ASSERT_NE(photoRail, nullptr);
    const std::vector<Case> photoReview{
        {"Photo Review", named("dovi.import.primary-photo-review"), BurstsField::reviewExportSearchText,
         CullingField::primaryAIIndicatorMode},
        {"burst rail", named("dovi.import.primary-burst-rail"), CullingField::primaryAIIndicatorMode,
         CullingField::eyeCheckMode},
        {"photo rail", photoRail, CullingField::primaryAIIndicatorMode,
         PositionField::shouldCenterPrimaryPhotoRailSelectionOnChange},
        {"photo rail column", photoRail->parentWidget(), GuidanceField::importTourStepIndex,
         CullingField::eyeSheetMode},
        {"status strip", named(ImportReviewStatus::stripIdentifier), CullingField::primaryAIIndicatorMode,
         BurstsField::burstPhotoFilter},
    };
    for (const auto& c : photoReview) check(c);

    workspace().toolbarActions().showBestShotsSurface();
    // The burst Photo Review opened goes once the switch has settled (2.5 s).
    time.advance(std::chrono::milliseconds(2600));
    pastFades();
    ASSERT_TRUE(workspace().model().isBestShotsSurface());
    check({"Best Shots", named("dovi.import.best-shots"), CullingField::primaryAIIndicatorMode,
           BurstsField::bestShotsSortOrder});
}

}  // namespace
}  // namespace composed_window_controls_test
}  // namespace kelvora
