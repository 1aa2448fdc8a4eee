// The guidance widgets offscreen: the first-use header's buttons and its
// two arrangements, the header and the quickstart card in the workspace's
// frame (Try Quickstart shows the card in its slot, the card follows the
// practice, Hide is kept for the next workspace on the same defaults), and
// the shortcut coach's toast over a stand-in host.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "support/ui_time_driver.h"
#include "ui/app/import_view_fixture.h"
#include "ui/kit/first_fit_container.h"
#include "ui/app/import_content_pages.h"
#include "ui/review/import_content_area.h"
#include "ui/review/import_first_use_header.h"
#include "ui/kit/opacity_fade.h"
#include "ui/review/import_quickstart_card.h"
#include "ui/review/shortcut_coach_toast.h"
#include "workspace/guidance/tour_logic.h"
#include "workspace/guidance/quickstart_practice.h"
#include "workspace/guidance/shortcut_coach.h"
#include "workspace/culling_action_recorder.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace guidance_widgets_test {
namespace {

using testing::ImportViewHarness;
using F = WorkspaceField;

// Drains the queue six times rather than once, because handling one event can post more, such as
// layout requests or deferred updates, that a single pass would leave queued.
void settle() {
    for (int i = 0; i < 6; ++i) QApplication::processEvents();
}

// Nine photos in three bursts: within a burst the shots are half a second apart and the bursts are
// ten minutes apart, so grouping by capture time gives three bursts of three.
std::vector<ImportMediaItem> threeBursts() {
    std::vector<ImportMediaItem> items;
    for (int b = 0; b < 3; ++b) {
        for (int i = 0; i < 3; ++i) {
            ImportMediaItem item;
            item.id = item.url = "/photos/b" + std::to_string(b) + "-" + std::to_string(i) + ".jpg";
            // For example, b1-2.jpg is captured 600 + 0.5 × 2 = 601 seconds after b0-0.jpg.
            item.captureDate = Date::fromUnixTime(1773144000.0 + 600.0 * b + 0.5 * i);
            items.push_back(item);
        }
    }
    return items;
}

TEST(ImportFirstUseHeaderTest, ButtonsCarryTheirTextsAndTheNarrowFormPutsTheNoticeAbove) {
    std::vector<std::string> calls;
    // Each callback appends its tag, so the order of the clicks below can be checked afterwards.
    ImportFirstUseHeader header({.startQuickstart = [&] { calls.push_back("quickstart"); },
                                 .startImportTour = [&] { calls.push_back("tour"); },
                                 .hide = [&] { calls.push_back("hide"); }});
    using B = ImportFirstUseHeader::Button;
    struct Case {
        B button;
        const char* name;
        const char* text;
        const char* help;
    };
    // For each button: the object name it is found by, its label and its tooltip.
    const std::vector<Case> cases = {
        {B::quickstart, "dovi.import.first-use-quickstart", "Try Quickstart", "Practice the two-rail Burst review loop."},
        {B::tour, "dovi.import.first-use-tour", "Tour", "Replay the quick Kelvora onboarding tour."},
        {B::hide, "dovi.import.first-use-hide", "Hide", "Hide this source safety note. Use Help to show the tour again."},
    };
    for (const auto& c : cases) {
        QPushButton* button = header.findChild<QPushButton*>(c.name);
        ASSERT_NE(button, nullptr) << c.name;
        // The button found by object name must be the same pointer the header's accessor returns.
        EXPECT_EQ(button, header.button(c.button));
        EXPECT_EQ(button->text(), c.text);
        EXPECT_EQ(button->toolTip(), c.help);
        // Only checks that an icon is set, not which one.
        EXPECT_FALSE(button->icon().isNull());
        // Clicked in table order, so `calls` must read quickstart, tour, hide.
        button->click();
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"quickstart", "tour", "hide"}));
    auto* notice = header.findChild<QWidget*>("dovi.import.source-readonly-strip");
    // The strip found by name must be the widget that `sourceNotice` returns.
    ASSERT_EQ(notice, header.sourceNotice());
    auto* text = notice->findChild<QLabel*>();
    ASSERT_NE(text, nullptr);

    struct Width {
        int width;
        int arrangement;
    };
    // At 900 wide the one-row arrangement 0 fits; at 260 the header falls back to arrangement 1,
    // with the notice stacked above the buttons. The height comes from `heightForWidth`, so each
    // arrangement gets the height it asks for.
    for (const Width w : {Width{900, 0}, Width{260, 1}}) {
        SCOPED_TRACE(w.width);
        header.resize(w.width, header.heightForWidth(w.width));
        header.show();
        settle();
        EXPECT_EQ(header.arrangements()->chosenArrangement(), w.arrangement);
        const QRect n = notice->geometry();
        const QRect a = header.guideActions()->geometry();
        if (w.arrangement == 0) {
            EXPECT_EQ(n.center().y(), a.center().y()) << "one row";
            EXPECT_LT(n.right(), a.left());
            // QRect's right edge is inclusive, so a flush trailing edge is the width minus one.
            EXPECT_EQ(a.right(), header.arrangements()->width() - 1) << "buttons at the trailing edge";
        } else {
            EXPECT_LE(n.bottom(), a.top()) << "the notice above the buttons";
            EXPECT_EQ(n.left(), a.left()) << "leading-aligned";
        }
        // The arrangements keep the same 14 by 7 inset in both widths.
        EXPECT_EQ(header.arrangements()->geometry().left(), 14);
        EXPECT_EQ(header.arrangements()->geometry().top(), 7);
    }
}

TEST(GuidanceFrame, TryQuickstartShowsTheCardInItsSlotAndTheCardFollowsThePractice) {
    ImportViewHarness h;
    h.installFakeControls();
    h.scanner.setItems(threeBursts());
    // Best Shots with no burst opened: the header shows (Photo Review would
    // open its first burst at once, which hides it).
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(h.controller->bursts(), ImportReviewSurfaceMode::bestShots);
    auto* area = new ImportContentArea(importContentWorkspace(*h.controller));
    h.view->setContentArea(area);
    auto* card = new ImportQuickstartCard(h.controller->guidance());
    // With animation off, the card shows and hides at once, so no time has to be advanced.
    card->setAnimated(false);
    h.view->setOverlay(ImportView::Overlay::quickstart, card);
    h.window.resize(1300, 820);
    h.window.show();
    settle();

    auto* header = area->findChild<ImportFirstUseHeader*>("dovi.import.first-use-header");
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->isVisible());
    // Hidden until a quickstart starts.
    EXPECT_FALSE(card->isVisible());
    // "Tour" asks for the tour that suits the screen, not as an automatic start.
    kelvora::testing::CullingActionRecorder recorder;
    recorder.attachGuidance(h.controller->culling());
    header->button(ImportFirstUseHeader::Button::tour)->click();
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"startImportTour(none,false)"});
    // After the recorded tour click, the culling actions are connected to the real guidance
    // object, so the quickstart click below acts on the workspace.
    h.controller->culling().connectActions(static_cast<GuidanceActions&>(h.controller->guidance()));

    QTest::mouseClick(header->button(ImportFirstUseHeader::Button::quickstart), Qt::LeftButton);
    settle();
    ASSERT_TRUE(h.controller->guidance().state().quickstartState.isActive);
    // Starting the practice switches the surface from Best Shots to Photo Review.
    EXPECT_EQ(h.controller->bursts().state().reviewSurfaceMode, ImportReviewSurfaceMode::photoReview);
    ASSERT_TRUE(h.view->isOverlayShown(ImportView::Overlay::quickstart));
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(h.view->findChild<QWidget*>("dovi.import.quickstart-overlay"), card);
    EXPECT_NE(card->findChild<QWidget*>("dovi.import.quickstart-card"), nullptr);
    // Bottom trailing corner, 18 in.
    EXPECT_EQ(card->geometry().right(), h.view->width() - 1 - ImportView::quickstartInset);
    EXPECT_EQ(card->geometry().bottom(), h.view->height() - 1 - ImportView::quickstartInset);
    EXPECT_FALSE(header->isVisible()) << "the practice opened a burst";
    EXPECT_EQ(card->stepTitle()->text(), "Move to the next photo");
    EXPECT_EQ(card->statValue(0)->text(), "1");
    // Next stays disabled, and its tooltip says why, until the step's action has been done.
    EXPECT_FALSE(card->primaryButton()->isEnabled());
    EXPECT_EQ(card->primaryButton()->text(), "Next");
    EXPECT_EQ(card->primaryButton()->toolTip(), "Try the requested action first.");
    EXPECT_FALSE(card->showShortcutsButton()->isVisible());

    // The step's key enables Next; Next shows the following step.
    EXPECT_TRUE(h.controller->culling().handleImportKey(DoviKey::right(), {}));
    settle();
    EXPECT_TRUE(card->primaryButton()->isEnabled());
    EXPECT_EQ(card->primaryButton()->toolTip(), "Continue Quickstart.");
    card->primaryButton()->click();
    settle();
    EXPECT_EQ(card->stepTitle()->text(), "Move to the next Burst");
    EXPECT_EQ(card->stepInstruction()->text(), "Press Down or Up to change Bursts.");
    // The p key is handled during the burst step, and the card's second statistic then reads 1.
    EXPECT_TRUE(h.controller->culling().handleImportKey(DoviKey::character("p"), {}));
    settle();
    EXPECT_EQ(card->statValue(1)->text(), "1");

    // At the last step: "Show shortcuts" and "Start real review".
    WorkspaceStateTestAccess::update<GuidanceField::quickstartState>(h.controller->guidance(), [](ImportQuickstartState& q) { q.step = ImportQuickstartStep::complete; });
    settle();
    EXPECT_TRUE(card->showShortcutsButton()->isVisible());
    EXPECT_EQ(card->primaryButton()->text(), "Start real review");
    EXPECT_EQ(card->stepTitle()->text(), "Quickstart complete");

    // The close button skips.
    card->closeButton()->click();
    settle();
    EXPECT_FALSE(h.controller->guidance().state().quickstartState.isActive);
    EXPECT_FALSE(card->isVisible());
    // Closing is remembered in the user defaults, not only in the workspace state.
    EXPECT_TRUE(h.controller->core().userDefaults().importQuickstartDismissed());
}

// The card fades in as it shows and out as it goes: while it fades out it
// keeps what it shows and lets every click through; shown again meanwhile,
// it fades back in from where it was.
TEST(GuidanceFrame, TheQuickstartCardFadesInAndOut) {
    ImportViewHarness h;
    h.installFakeControls();
    h.scanner.setItems(threeBursts());
    auto* card = new ImportQuickstartCard(h.controller->guidance());
    h.view->setOverlay(ImportView::Overlay::quickstart, card);
    h.window.resize(1300, 820);
    h.window.show();
    settle();
    // Drives the harness scheduler, so `advance` moves the fade's clock deterministically.
    UiTimeDriver time(h.scheduler);
    QuickstartPractice& practice = h.controller->guidance().quickstartPractice();

    practice.startQuickstart();
    settle();
    ASSERT_TRUE(card->isVisible());
    // Right after showing, the card is still mostly transparent.
    EXPECT_LT(card->fade().opacity(), 0.5) << "it starts from clear";
    // 300 ms is long enough for the fade-in to finish at full opacity.
    time.advance(std::chrono::milliseconds(300));
    EXPECT_DOUBLE_EQ(card->fade().opacity(), 1.0);
    EXPECT_FALSE(card->testAttribute(Qt::WA_TransparentForMouseEvents));

    practice.stopQuickstart(true);
    settle();
    EXPECT_TRUE(card->isVisible()) << "still on screen while it fades out";
    EXPECT_TRUE(card->fade().isFadingOut());
    // While fading out, the card lets mouse events through to what lies beneath it.
    EXPECT_TRUE(card->testAttribute(Qt::WA_TransparentForMouseEvents));
    // 110 ms into the fade-out, so the opacity must sit strictly between 0 and 1.
    time.advance(std::chrono::milliseconds(110));
    const double halfway = card->fade().opacity();
    EXPECT_GT(halfway, 0.0);
    EXPECT_LT(halfway, 1.0);

    practice.startQuickstart();
    settle();
    EXPECT_FALSE(card->fade().isFadingOut());
    EXPECT_FALSE(card->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The fade reverses from the current opacity, within 0.01, instead of starting over from
    // clear.
    EXPECT_NEAR(card->fade().opacity(), halfway, 0.01) << "back in from where it was";
    time.advance(std::chrono::milliseconds(300));
    EXPECT_DOUBLE_EQ(card->fade().opacity(), 1.0);

    practice.stopQuickstart(true);
    settle();
    time.advance(std::chrono::milliseconds(300));
    // After a full fade-out the card is hidden and the attribute is restored for the next showing.
    EXPECT_TRUE(card->isHidden());
    EXPECT_FALSE(card->testAttribute(Qt::WA_TransparentForMouseEvents)) << "its own setting back for the next showing";
}

TEST(GuidanceFrame, TheHeadersTourButtonStartsTheWorkspacesTour) {
    ImportViewHarness h;
    h.installFakeControls();
    h.scanner.setItems(threeBursts());
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(h.controller->bursts(), ImportReviewSurfaceMode::bestShots);
    auto* area = new ImportContentArea(importContentWorkspace(*h.controller));
    h.view->setContentArea(area);
    h.window.resize(1300, 820);
    h.window.show();
    settle();
    // Cleared first, so the check after the click shows that the button itself set it.
    WorkspaceStateTestAccess::set<GuidanceField::showImportTour>(h.controller->guidance(), false);
    settle();

    auto* header = area->findChild<ImportFirstUseHeader*>("dovi.import.first-use-header");
    ASSERT_NE(header, nullptr);
    header->button(ImportFirstUseHeader::Button::tour)->click();
    settle();
    EXPECT_TRUE(h.controller->guidance().state().showImportTour) << "the real tour logic answers the button";
}

TEST(GuidanceFrame, HideRemovesTheHeaderAndANewWorkspaceOnTheSameDefaultsKeepsItHidden) {
    ImportViewHarness h;
    auto* area = new ImportContentArea(importContentWorkspace(*h.controller));
    h.view->setContentArea(area);
    h.window.resize(1100, 700);
    h.window.show();
    settle();
    // The first launch starts the empty-import tour, which keeps the header
    // on screen while it runs: closed here.
    h.controller->guidance().tourLogic().closeImportTour(true);
    settle();
    ImportFirstUseHeader* header = area->findChild<ImportFirstUseHeader*>();
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(header->isVisible());
    TourTargetRegistry targets;
    // Registering tour targets maps "safetyStrip" to the header's notice.
    area->registerTourTargets(targets);
    EXPECT_EQ(targets.widget("safetyStrip"), header->sourceNotice());

    QTest::mouseClick(header->button(ImportFirstUseHeader::Button::hide), Qt::LeftButton);
    settle();
    // Hiding writes the flag into the settings store.
    EXPECT_TRUE(h.store.settings().importFirstUseGuideHidden);
    EXPECT_FALSE(header->isVisible());

    // A later launch: a new store and workspace over the same defaults.
    SelvaneSettingsStore store(h.defaults);
    WorkspaceController::Options options;
    options.scheduler = &h.scheduler;
    // Reuses the same scanner, so the new workspace lists the same photos.
    WorkspaceController controller(store, h.scanner, nullptr, std::nullopt, options);
    ImportContentArea next(importContentWorkspace(controller));
    next.resize(1100, 700);
    next.show();
    settle();
    auto* again = next.findChild<ImportFirstUseHeader*>();
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->isVisible());
    // The empty-import tour brings it back, also with a burst opened.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller.bursts(), std::string("b"));
    WorkspaceStateTestAccess::set<GuidanceField::showImportTour>(controller.guidance(), true);
    controller.flush();
    // Flushed and then refreshed, so the area reads the new state before visibility is checked.
    next.refresh();
    EXPECT_TRUE(again->isVisible());
}

TEST(ShortcutCoachToast, SitsCentredAboveTheHostsBottomWithinItsWidthAndTakesNoClicks) {
    ImportViewHarness h;
    QWidget host;  // stands in for Photo Review's main photo area
    // Parented to the host, so its geometry below is measured in the host's coordinates.
    auto* toast = new ShortcutCoachToastView(h.controller->guidance(), &host);
    toast->setAnimated(false);
    host.show();
    EXPECT_FALSE(toast->isVisible());
    // Transparent for mouse events even before it first shows.
    EXPECT_TRUE(toast->testAttribute(Qt::WA_TransparentForMouseEvents));

    struct Case {
        int width;
        int maximum;
        int arrangement;
    };
    // Each case gives a host width, the toast's widest allowed width and the expected arrangement.
    // At 200 wide the toast takes arrangement 1 at exactly 220, which is wider than the host; at
    // 500 and 1000 it stays at or under 456 and 620.
    for (const Case c : {Case{200, 220, 1}, Case{500, 456, 0}, Case{1000, 620, 0}}) {
        SCOPED_TRACE(c.width);
        host.resize(c.width, 400);
        h.scheduler.advance(std::chrono::seconds(31));
        h.controller->guidance().shortcutCoach().showShortcutCoach("rail_focus", "E", "to cycle rail views");
        h.controller->flush();
        settle();
        ASSERT_TRUE(toast->isVisible());
        EXPECT_EQ(toast->arrangement(), c.arrangement);
        EXPECT_LE(toast->width(), c.maximum);
        if (c.arrangement == 1) {
            EXPECT_EQ(toast->width(), c.maximum);
        }
        // The bottom is 18 pixels above the host's inclusive bottom edge.
        EXPECT_EQ(toast->geometry().bottom(), host.height() - 1 - 18);
        // A tolerance of one pixel absorbs the rounding of centres on odd widths.
        EXPECT_LE(std::abs(toast->geometry().center().x() - host.rect().center().x()), 1);
        EXPECT_EQ(toast->keyCap()->text(), "E");
        EXPECT_TRUE(toast->detail()->text().endsWith("to cycle rail views"));
        EXPECT_NEAR(toast->currentOpacity(), ShortcutCoachToastView::toastOpacity, 1e-9);
        // The key of its action hides it at once.
        h.controller->guidance().shortcutCoach().noteShortcutUsed("rail_focus");
        h.controller->flush();
        settle();
        // Hidden again before the next case, so each case starts from a hidden toast.
        EXPECT_FALSE(toast->isVisible());
    }
}

}  // namespace
}  // namespace guidance_widgets_test
}  // namespace kelvora
