// The rail focus tools offscreen, found by objectName: the buttons follow
// the rails' mode, a click toggles it, the full form is the tour's
// "focusControl", and in the import view only the form of the current row
// is shown.
#include <QLabel>
#include <QToolButton>

#include <gtest/gtest.h>

#include "support/ui_time_driver.h"
#include "ui/app/import_view_fixture.h"
#include "ui/kit/style.h"
#include "ui/kit/tour_target_registry.h"
#include "ui/toolbar/focus_tool_controls.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace focus_tool_controls_test {
namespace {

using Mode = ImportEyeCheckMode;

// One row of the buttons table: the rail mode a button selects, the objectName both forms give
// that button, and the title the full form prints beside its icon.
struct Button {
    Mode mode;
    const char* name;
    const char* title;
};
// The three buttons each form carries, in the order subject, quick, full. Mode::off has no button,
// so expectShows(Mode::off) expects every button unchecked and in the form's own text colour.
constexpr Button buttons[] = {{Mode::subject, "dovi.import.photo-review-subject", "Subject"},
                              {Mode::quick, "dovi.import.photo-review-head", "Head"},
                              {Mode::full, "dovi.import.photo-review-eye", "Eye"}};

// Returns the first QToolButton under root with this objectName. A miss fails the test through
// EXPECT_NE but still returns null, so callers that go on to dereference must ASSERT first, as
// expectShows does.
QToolButton* named(QWidget& root, const char* name) {
    auto* found = root.findChild<QToolButton*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The visible widget named `name` inside `root`, or null.
QToolButton* shown(QWidget& root, const char* name) {
    // Needed in the import view, where both forms live in one window and findChild alone could
    // return the hidden one. The first match in findChildren order that would be visible once root
    // is shown wins.
    for (auto* w : root.findChildren<QToolButton*>(QString::fromLatin1(name)))
        if (w->isVisibleTo(&root)) return w;
    // Null when every match is hidden, for example when the current toolbar row holds neither
    // form.
    return nullptr;
}

// Both forms share one controller and one tour registry, so a click on either form shows up in the
// other, and the registry sees both registrations.
class FocusToolControlsTest : public WorkspaceFixture {
protected:
    // Members are built in declaration order: c and registry must come before full and compact,
    // which take c->culling() and &registry in their initialisers.
    std::unique_ptr<WorkspaceController> c = makeController();
    TourTargetRegistry registry;
    // full is constructed before compact, which is the order FormsTextsAndTheTourTarget expects
    // the registry to list them under "focusControl".
    FocusToolControls full{c->culling(), c->core().flush(), store, FocusToolControls::Form::full, &registry};
    FocusToolControls compact{c->culling(), c->core().flush(), store, FocusToolControls::Form::compact, &registry};

    // Writes eyeCheckMode straight into the culling state, not through a click. The drain then
    // runs the refreshes the forms posted, so the checks that follow see the new mode.
    void setMode(Mode mode) {
        WorkspaceStateTestAccess::set<CullingField::eyeCheckMode>(c->culling(), mode);
        drainMainQueue();
    }
    // Each form's buttons: checked and in their colour exactly for `mode`.
    void expectShows(Mode mode) {
        // The check runs over both forms because they follow the same state. An inactive button
        // must keep its form's ButtonText colour; only the active one takes activeColor of its
        // mode.
        for (auto* form : {&full, &compact}) {
            for (const Button& b : buttons) {
                SCOPED_TRACE(std::string(b.name) + (form == &full ? " full" : " compact"));
                QToolButton* button = named(*form, b.name);
                // A missing button ends only this call of expectShows, not the whole test.
                ASSERT_NE(button, nullptr);
                const bool active = b.mode == mode;
                EXPECT_EQ(button->isChecked(), active);
                const QColor text = button->palette().color(QPalette::ButtonText);
                if (active) {
                    EXPECT_EQ(text, FocusToolControls::activeColor(b.mode));
                } else {
                    EXPECT_EQ(text, form->palette().color(QPalette::ButtonText));
                }
            }
        }
    }
};

TEST_F(FocusToolControlsTest, ButtonsFollowTheRailModeAndAClickTogglesIt) {
    // Before any change the mode is off, so no button is checked in either form.
    expectShows(Mode::off);
    for (const Button& b : buttons) {
        setMode(b.mode);
        expectShows(b.mode);
    }
    setMode(Mode::off);

    // Head from off; Head again: back to full photos, from either form.
    named(full, "dovi.import.photo-review-head")->click();
    EXPECT_EQ(c->culling().state().eyeCheckMode, Mode::quick);
    drainMainQueue();
    expectShows(Mode::quick);
    // A second Head click, this time on the compact form, toggles quick back to off, which shows
    // that a click compares against the shared mode, not against its own form.
    named(compact, "dovi.import.photo-review-head")->click();
    EXPECT_EQ(c->culling().state().eyeCheckMode, Mode::off);
    // Checked before any drain: the checkable button's own toggle must already be undone when the
    // click returns.
    EXPECT_FALSE(named(compact, "dovi.import.photo-review-head")->isChecked()) << "no check left by the click";
    drainMainQueue();
    expectShows(Mode::off);
    // Eye while Subject: Eye, the cycle running backward.
    setMode(Mode::subject);
    // From subject, the Eye click jumps straight to full and records the cycle direction as
    // backward alongside the mode.
    named(compact, "dovi.import.photo-review-eye")->click();
    EXPECT_EQ(c->culling().state().eyeCheckMode, Mode::full);
    EXPECT_EQ(c->culling().state().eyeCheckCycleDirection, ImportFocusCycleDirection::backward);
}

TEST_F(FocusToolControlsTest, FormsTextsAndTheTourTarget) {
    // Both forms register under the same key, in construction order.
    EXPECT_EQ(registry.widgets(QStringLiteral("focusControl")), (std::vector<QWidget*>{&full, &compact}))
        << "both forms; the one on screen stands for the target";
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.name);
        QToolButton* titled = named(full, b.name);
        QToolButton* iconOnly = named(compact, b.name);
        ASSERT_TRUE(titled && iconOnly);
        // The full form prints the title beside the icon. The compact form is icon-only and
        // carries the title as its accessible name instead. Both forms share a tooltip.
        EXPECT_EQ(titled->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        EXPECT_EQ(iconOnly->toolButtonStyle(), Qt::ToolButtonIconOnly);
        EXPECT_EQ(titled->text(), b.title);
        EXPECT_EQ(iconOnly->accessibleName(), b.title);
        EXPECT_TRUE(titled->isCheckable());
        EXPECT_EQ(titled->toolTip(), iconOnly->toolTip());
    }
    EXPECT_EQ(named(full, "dovi.import.photo-review-head")->toolTip(),
              "Show head crops in the Photo Review rails. Press again for full photos.");
    // The full form also has a fixed 18 by 20 marker whose tooltip and accessible name are both
    // "Rails".
    EXPECT_EQ(full.marker()->toolTip(), "Rails");
    EXPECT_EQ(full.marker()->accessibleName(), "Rails");
    EXPECT_EQ(full.marker()->size(), QSize(18, 20));

    auto* group = full.findChild<QWidget*>(QStringLiteral("dovi.import.photo-review-focus-controls"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->toolTip(), "Rail thumbnails: Normal, Subject, Head, Eye. Shortcut: E. Main photo controls sit "
                                "on the photo; shortcut: Shift+E.");
    // The tooltip follows the stored shortcut at once, without a drain. The value is upper-cased
    // but not trimmed, so " k k " appears as " K K " both after "Shortcut: " and after "Shift+".
    store.update([](SelvaneSettings& s) { s.importShortcutFocus = " k k "; });
    EXPECT_EQ(group->toolTip(), "Rail thumbnails: Normal, Subject, Head, Eye. Shortcut:  K K . Main photo controls "
                                "sit on the photo; shortcut: Shift+ K K .");
}

TEST(FocusToolControlsInTheToolbar, EachRowShowsOneFormWhoseButtonsActOnTheRails) {
    ImportViewHarness h;
    h.window.resize(1600, 620);
    h.window.show();
    UiTimeDriver::drain();
    // Called before any photos are set, so the first settle starts from an empty scan.
    h.controller->disappear();
    h.scanner.setItems(test::photos("a", 4, test::utc(2026, 3, 10, 12, 0), 0.5));
    // The order is controller flush, then view refresh, then timers, so the view always reads
    // state that has already been flushed.
    const auto settle = [&] {
        h.controller->flush();
        h.view->refresh();
        UiTimeDriver::drain();
    };
    settle();
    // With no burst open, the toolbar shows its overview row.
    ASSERT_EQ(h.view->toolbar()->currentRow()->kind(), ImportToolbarRowKind::overview);
    QToolButton* head = shown(h.window, "dovi.import.photo-review-head");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->toolButtonStyle(), Qt::ToolButtonTextBesideIcon) << "the overview row holds the full form";
    // The tour target widget is the one that contains the visible button, so the tour points at
    // whichever form is on screen.
    EXPECT_TRUE(h.view->tourTargets().widget(QStringLiteral("focusControl"))->isAncestorOf(head));
    head->click();
    EXPECT_EQ(h.controller->culling().state().eyeCheckMode, Mode::quick);

    // Opening a burst by writing its ID switches the current row to openedBurst.
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(h.controller->bursts(), std::string("burst-x"));
    settle();
    ASSERT_EQ(h.view->toolbar()->currentRow()->kind(), ImportToolbarRowKind::openedBurst);
    // Both forms stay in the window (two buttons with this name). Only their visibility changes,
    // which is why shown is used instead of named.
    EXPECT_EQ(h.window.findChildren<QToolButton*>(QStringLiteral("dovi.import.photo-review-head")).size(), 2);
    head = shown(h.window, "dovi.import.photo-review-head");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->toolButtonStyle(), Qt::ToolButtonIconOnly) << "the opened-burst row holds the compact form";
    EXPECT_TRUE(h.view->tourTargets().widget(QStringLiteral("focusControl"))->isAncestorOf(head))
        << "the tour points at the compact form while it is the one shown";
    // A rect relative to the window resolves, because the target is visible.
    EXPECT_TRUE(h.view->tourTargets().rect(QStringLiteral("focusControl"), &h.window).has_value());
    // The quick mode set by the earlier click on the full form carries over, so the compact Head
    // button starts checked.
    EXPECT_TRUE(head->isChecked());
    head->click();
    EXPECT_EQ(h.controller->culling().state().eyeCheckMode, Mode::off);
}

}  // namespace
}  // namespace focus_tool_controls_test
}  // namespace kelvora::testing
