// The onboarding tour overlay offscreen, in the import view's tour slot over
// fake toolbar controls: the spotlight's hole and the dimming around it,
// click-through without a visible step, the card's texts and buttons for one
// and for two visible steps, re-synchronisation of the step index, the
// overlay following a target that hides, the fade in and out, and the
// progress dots kept from assistive technologies.
#include "ui/tour/import_tour_overlay.h"

#include <QAccessible>
#include <QGraphicsEffect>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "support/ui_time_driver.h"
#include "ui/app/import_view_fixture.h"
#include "ui/toolbar/import_help_menu.h"
#include "ui/tour/import_tour_card.h"
#include "workspace/guidance/tour_logic.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace import_tour_overlay_test {
namespace {

using testing::ImportViewHarness;
using F = WorkspaceField;
using Kind = ImportOnboardingTourKind;

class ImportTourOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        h.installFakeControls();
        // A content area holding the read-only strip, the second step's target.
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        strip = new QLabel(QStringLiteral("Kelvora treats the source as read-only."));
        column->addWidget(strip, 0, Qt::AlignLeft | Qt::AlignTop);
        column->addStretch(1);
        h.view->setContentArea(content);
        overlay = new ImportTourOverlay(h.controller->guidance(), h.view->tourTargets());
        h.view->setOverlay(ImportView::Overlay::tour, overlay);
        h.window.resize(1600, 900);
    }
    void showWindow() {
        h.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.window));
        settle();
    }
    // The turn's refreshes, then time past any fade.
    void settle() {
        settleNow();
        UiTimeDriver(h.scheduler).advance(ImportTourOverlay::fadeDuration + std::chrono::milliseconds(32));
    }
    // The turn's refreshes only: time stands still.
    void settleNow() {
        h.controller->flush();
        UiTimeDriver::drain();
    }
    void registerStrip() { h.view->tourTargets().registerTarget(QStringLiteral("safetyStrip"), strip); }
    QRect sourceRect() const {
        QWidget* source = h.view->toolbar()->sourceControls();
        return QRect(source->mapTo(&h.window, QPoint(0, 0)), source->size());
    }
    const GuidanceState& state() const { return h.controller->guidance().state(); }

    ImportViewHarness h;
    QLabel* strip = nullptr;
    ImportTourOverlay* overlay = nullptr;
};

TEST_F(ImportTourOverlayTest, FirstLaunchSpotlightsTheSourceControlsAndDimsTheRest) {
    showWindow();
    ASSERT_TRUE(state().showImportTour) << "fresh defaults and no source start the empty-import tour";
    ASSERT_TRUE(overlay->isVisible());
    ASSERT_EQ(overlay->entries().size(), 1u) << "the strip is not registered: one visible step";
    const ImportTourEntry* entry = overlay->currentEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->step.id, ImportOnboardingTourStepID::chooseSource);
    EXPECT_EQ(entry->rects.front().toRect(), sourceRect());

    // A single visible step: "Tip", no dots, no Later/Skip/Back, "Done" for chooseSource.
    ImportTourCard* card = overlay->card();
    ASSERT_TRUE(card->isVisible());
    EXPECT_EQ(card->headerLabel()->text(), QStringLiteral("Tip"));
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("Choose your card or folder"));
    EXPECT_FALSE(card->dots()->isVisible());
    EXPECT_FALSE(card->laterButton()->isVisible());
    EXPECT_FALSE(card->skipOrBackButton()->isVisible());
    EXPECT_FALSE(card->skipButton()->isVisible());
    EXPECT_EQ(card->primaryButton()->text(), QStringLiteral("Done"));
    EXPECT_EQ(card->primaryButton()->objectName(), QStringLiteral("dovi.import.onboarding-action"));
    EXPECT_EQ(card->closeButton()->accessibleName(), QStringLiteral("Close tour"));

    // The card: 430 wide, centred at the computed position below the spotlight.
    const QPointF centre = ImportTourGeometry::cardPosition(ImportOnboardingTourCardEdge::below,
                                                            entry->rects.front(), QSizeF(overlay->size()));
    EXPECT_EQ(card->width(), 430);
    EXPECT_NEAR(card->geometry().center().x(), centre.x(), 1.0);
    EXPECT_NEAR(card->geometry().center().y(), centre.y(), 1.0);
    ASSERT_TRUE(overlay->pointerEnd().has_value());
    EXPECT_TRUE(entry->rects.front().adjusted(-0.5, -0.5, 0.5, 0.5).contains(*overlay->pointerEnd()));

    // Pixels: the hole shows the control as it is; outside it the window is dimmed.
    const QImage with = h.window.grab().toImage();
    const QPoint inside = sourceRect().center();
    const QPoint outside(40, h.window.height() - 40);
    WorkspaceStateTestAccess::set<GuidanceField::showImportTour>(h.controller->guidance(), false);
    settle();
    const QImage without = h.window.grab().toImage();
    const auto lightness = [](const QImage& image, QPoint p) { return QColor(image.pixel(p)).lightness(); };
    EXPECT_NEAR(lightness(with, inside), lightness(without, inside), 2) << "inside the hole: undimmed";
    EXPECT_GT(lightness(without, outside), 100) << "the window background is light";
    EXPECT_LT(lightness(with, outside), lightness(without, outside) * 0.5) << "outside: dimmed by 0.58";
}

TEST_F(ImportTourOverlayTest, ClicksReachOnlyTheCardWhileAStepShowsAndPassWithoutOne) {
    showWindow();
    const QPoint inHole = sourceRect().center();
    QWidget* hit = h.window.childAt(inHole);
    EXPECT_EQ(hit, overlay) << "the spotlighted control is shown, not operable";
    const QPoint onCard = overlay->card()->mapTo(&h.window, overlay->card()->primaryButton()->geometry().center());
    EXPECT_EQ(h.window.childAt(onCard), overlay->card()->primaryButton());

    // The source controls leave the screen: no entry, nothing drawn, clicks pass.
    h.view->toolbar()->sourceControls()->hide();
    settle();
    EXPECT_TRUE(state().showImportTour) << "the tour stays on and comes back with its target";
    EXPECT_EQ(overlay->currentEntry(), nullptr);
    EXPECT_FALSE(overlay->card()->isVisible());
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QPoint toolbarPoint = h.fake(ImportToolbarControl::reviewSurfaceToggle)->mapTo(&h.window, QPoint(5, 5));
    EXPECT_EQ(h.window.childAt(toolbarPoint), h.fake(ImportToolbarControl::reviewSurfaceToggle));

    h.view->toolbar()->sourceControls()->show();
    settle();
    EXPECT_NE(overlay->currentEntry(), nullptr);
    EXPECT_FALSE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(ImportTourOverlayTest, TwoVisibleStepsShowProgressLaterSkipAndBack) {
    registerStrip();
    showWindow();
    ASSERT_EQ(overlay->entries().size(), 2u);
    ImportTourCard* card = overlay->card();
    EXPECT_EQ(card->headerLabel()->text(), QStringLiteral("Step 1 of 2"));
    EXPECT_TRUE(card->dots()->isVisible());
    EXPECT_EQ(card->dots()->count(), 2);
    EXPECT_TRUE(card->laterButton()->isVisible()) << "automatic, first step";
    EXPECT_EQ(card->skipOrBackButton()->text(), QStringLiteral("Skip"));
    EXPECT_FALSE(card->skipButton()->isVisible());
    EXPECT_EQ(card->primaryButton()->text(), QStringLiteral("Choose Source"));

    // To the second step: "Back" and "Skip", the primary reads "Done".
    h.controller->guidance().tourLogic().setImportTourStepIndex(1);
    settle();
    EXPECT_EQ(card->headerLabel()->text(), QStringLiteral("Step 2 of 2"));
    EXPECT_EQ(card->dots()->current(), 1);
    EXPECT_FALSE(card->laterButton()->isVisible());
    EXPECT_EQ(card->skipOrBackButton()->text(), QStringLiteral("Back"));
    EXPECT_TRUE(card->skipButton()->isVisible());
    EXPECT_EQ(card->primaryButton()->text(), QStringLiteral("Done"));
    EXPECT_EQ(overlay->currentEntry()->rects.front().toRect(),
              QRect(strip->mapTo(&h.window, QPoint(0, 0)) - overlay->mapTo(&h.window, QPoint(0, 0)), strip->size()));

    QTest::mouseClick(card->skipOrBackButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(state().importTourStepIndex, 0) << "Back to the previous visible offset";

    // "Later" postpones the automatic tour without marking it seen.
    QTest::mouseClick(card->laterButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(state().showImportTour);
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(state().importTourDeferredKinds, std::set<Kind>{Kind::emptyImport});
    EXPECT_FALSE(h.store.settings().importEmptyTourSeen);

    // A manual start, then "Skip" marks it seen.
    h.controller->guidance().tourLogic().startImportTour(std::nullopt, false);
    settle();
    ASSERT_TRUE(card->isVisible());
    EXPECT_FALSE(card->laterButton()->isVisible()) << "no Later on a manual tour";
    QTest::mouseClick(card->skipOrBackButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(state().showImportTour);
    EXPECT_TRUE(h.store.settings().importEmptyTourSeen);
    EXPECT_TRUE(h.store.settings().importOnboardingTourSeen);
}

TEST_F(ImportTourOverlayTest, TheIndexFollowsTheStepThatIsShown) {
    registerStrip();
    strip->hide();
    showWindow();
    ASSERT_EQ(overlay->entries().size(), 1u);
    // Coming on screen with an index past the visible steps: the last one
    // shows and the index is brought in line with it.
    WorkspaceStateTestAccess::set<GuidanceField::showImportTour>(h.controller->guidance(), false);
    settle();
    WorkspaceStateTestAccess::set<GuidanceField::importTourStepIndex>(h.controller->guidance(), 1);
    WorkspaceStateTestAccess::set<GuidanceField::showImportTour>(h.controller->guidance(), true);
    settle();
    ASSERT_NE(overlay->currentEntry(), nullptr);
    EXPECT_EQ(overlay->currentEntry()->offset, 0);
    EXPECT_EQ(state().importTourStepIndex, 0);
    EXPECT_EQ(state().importTourScrollRequest, ImportOnboardingTourTarget::sourceControls);

    // The strip comes on screen: the step count follows the layout.
    strip->show();
    settle();
    EXPECT_EQ(overlay->entries().size(), 2u);
    EXPECT_EQ(overlay->card()->headerLabel()->text(), QStringLiteral("Step 1 of 2"));

    // The close button closes without marking seen.
    QTest::mouseClick(overlay->card()->closeButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(state().showImportTour);
    EXPECT_FALSE(h.store.settings().importEmptyTourSeen);
}

TEST_F(ImportTourOverlayTest, TheOverlayFadesInAndOutWithTheTour) {
    using std::chrono::milliseconds;
    UiTimeDriver time(h.scheduler);
    const auto half = ImportTourOverlay::fadeDuration / 2;
    h.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.window));
    settleNow();
    ASSERT_TRUE(state().showImportTour);
    ASSERT_TRUE(overlay->isVisible());
    EXPECT_LT(overlay->opacity(), 0.05) << "it starts clear";
    EXPECT_NE(overlay->currentEntry(), nullptr) << "drawn from the first frame, only faded";
    time.advance(half);
    EXPECT_GT(overlay->opacity(), 0.2);
    EXPECT_LT(overlay->opacity(), 0.8);
    time.advance(half + milliseconds(32));
    EXPECT_DOUBLE_EQ(overlay->opacity(), 1.0);
    EXPECT_FALSE(overlay->card()->graphicsEffect()->isEnabled()) << "steady: the card paints without the effect";

    // Closing: the last drawing stays while it fades, and clicks go through.
    QTest::mouseClick(overlay->card()->closeButton(), Qt::LeftButton);
    settleNow();
    ASSERT_FALSE(state().showImportTour);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_TRUE(overlay->isFadingOut());
    EXPECT_TRUE(overlay->card()->isVisible());
    EXPECT_NE(overlay->currentEntry(), nullptr);
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QPoint toolbarPoint = h.fake(ImportToolbarControl::reviewSurfaceToggle)->mapTo(&h.window, QPoint(5, 5));
    EXPECT_EQ(h.window.childAt(toolbarPoint), h.fake(ImportToolbarControl::reviewSurfaceToggle));
    // A button of the fading card belongs to the closed tour: nothing happens.
    overlay->card()->skipOrBackButton()->click();
    settleNow();
    EXPECT_FALSE(h.store.settings().importEmptyTourSeen);
    time.advance(half);
    EXPECT_GT(overlay->opacity(), 0.2);
    EXPECT_LT(overlay->opacity(), 0.8);

    // Started again half way out: back in from where it is.
    const double midway = overlay->opacity();
    h.controller->guidance().tourLogic().startImportTour(std::nullopt, false);
    settleNow();
    EXPECT_FALSE(overlay->isFadingOut());
    EXPECT_FALSE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_NEAR(overlay->opacity(), midway, 0.05);
    time.advance(ImportTourOverlay::fadeDuration + milliseconds(32));
    EXPECT_DOUBLE_EQ(overlay->opacity(), 1.0);

    // Closed to the end: hidden, drawing nothing.
    h.controller->guidance().tourLogic().closeImportTour(false);
    settleNow();
    time.advance(ImportTourOverlay::fadeDuration + milliseconds(32));
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_FALSE(overlay->isFadingOut());
    EXPECT_EQ(overlay->currentEntry(), nullptr);
    EXPECT_DOUBLE_EQ(overlay->opacity(), 0.0);
}

TEST_F(ImportTourOverlayTest, TheProgressDotsAreHiddenFromAssistiveTechnologies) {
    registerStrip();
    showWindow();
    ImportTourCard* card = overlay->card();
    ASSERT_TRUE(card->dots()->isVisible());
    const QRect dots(card->mapToGlobal(card->dots()->geometry().topLeft()), card->dots()->geometry().size());
    ASSERT_EQ(dots.size(), QSize(2 * 6 + 5, 6)) << "two dots 5 apart, laid out in the card's column";
    // Every accessible element of the card: none is the dots, none lies on them.
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(card);
    ASSERT_NE(root, nullptr);
    std::vector<QAccessibleInterface*> pending{root};
    int elements = 0;
    bool sawBody = false;
    while (!pending.empty()) {
        QAccessibleInterface* element = pending.back();
        pending.pop_back();
        for (int i = 0; i < element->childCount(); ++i)
            if (QAccessibleInterface* child = element->child(i)) pending.push_back(child);
        if (element == root) continue;
        ++elements;
        const QString name = element->text(QAccessible::Name);
        sawBody = sawBody || name == card->bodyLabel()->text();
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(element->rect().intersects(dots));
        EXPECT_FALSE(name.contains(QStringLiteral("dot"), Qt::CaseInsensitive));
    }
    EXPECT_GT(elements, 5) << "the card's texts and buttons are there";
    EXPECT_TRUE(sawBody);
    // The header says the same for everyone.
    EXPECT_EQ(card->headerLabel()->text(), QStringLiteral("Step 1 of 2"));
}

TEST_F(ImportTourOverlayTest, TheHelpMenuTourEntryStartsTheTourWithoutADependency) {
    h.store.update([](SelvaneSettings& s) { s.importEmptyTourSeen = true; });
    showWindow();
    ASSERT_FALSE(state().showImportTour) << "seen: nothing starts by itself";
    h.view->helpMenu()->tourAction()->trigger();
    settle();
    EXPECT_TRUE(state().showImportTour);
    EXPECT_EQ(state().importTourKind, Kind::emptyImport);
    EXPECT_NE(overlay->currentEntry(), nullptr);
}

}  // namespace
}  // namespace import_tour_overlay_test
}  // namespace kelvora
