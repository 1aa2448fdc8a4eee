/*
 * A menu button whose four actions call optional callbacks from `ImportHelpMenuActions` and then
 * `finish`, which re-reads the coach-marks flag and hands the keyboard focus back to the
 * workspace. The toggle's check state is pulled from `coachMarksDisabled` at construction,
 * whenever the menu is about to show, and after every action, so a flag changed elsewhere appears
 * the next time the menu opens.
 */
#include "ui/toolbar/import_help_menu.h"

#include <QMenu>

#include "ui/kit/icons.h"
#include "ui/kit/style.h"

namespace kelvora {

ImportHelpMenu::ImportHelpMenu(Form form, ImportHelpMenuActions actions, QWidget* parent)
    : QToolButton(parent), form_(form), actions_(std::move(actions)), menu_(new QMenu(this)) {
    setObjectName(QString::fromLatin1(importHelpTourObjectName));
    setToolTip(QString::fromLatin1(importHelpMenuHelpText));
    setAccessibleName(QStringLiteral("Help"));
    setText(QStringLiteral("Help"));
    setIcon(kelvora::icon(QStringLiteral("questionmark.circle")));
    setIconSize(QSize(14, 14));
    // Bordered, small, one line at its natural width.
    setAutoRaise(false);
    setFont(style::font(style::TextStyle::callout));
    setToolButtonStyle(form == Form::titled ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A press opens the menu at once; the button has no click action of its own.
    setPopupMode(QToolButton::InstantPopup);
    setMenu(menu_);

    replayQuickstart_ = menu_->addAction(kelvora::icon(QStringLiteral("play.circle")), QStringLiteral("Replay Quickstart"));
    showCoachMarks_ =
        menu_->addAction(kelvora::icon(QStringLiteral("rectangle.and.hand.point.up.left")), QStringLiteral("Show Coach Marks"));
    automaticCoachMarks_ = menu_->addAction(QStringLiteral("Automatic Coach Marks"));
    automaticCoachMarks_->setCheckable(true);
    menu_->addSeparator();
    tour_ = menu_->addAction(kelvora::icon(QStringLiteral("questionmark.circle")), QStringLiteral("Tour"));
    // Synced before any signal is connected, so the toggle starts out matching the flag.
    syncToggle();

    connect(menu_, &QMenu::aboutToShow, this, [this] { syncToggle(); });
    connect(replayQuickstart_, &QAction::triggered, this, [this] {
        if (actions_.startQuickstart) actions_.startQuickstart();
        finish();
    });
    connect(showCoachMarks_, &QAction::triggered, this, [this] {
        if (actions_.setCoachMarksDisabled) actions_.setCoachMarksDisabled(false);
        // The flag is cleared before the tour starts, and `false` marks the start as not
        // automatic.
        if (actions_.startImportTour) actions_.startImportTour(ImportOnboardingTourKind::twoRailCoachMarks, false);
        finish();
    });
    // `triggered` carries the toggle's new checked state: checking it stores `disabled = false`,
    // unchecking stores `true`.
    connect(automaticCoachMarks_, &QAction::triggered, this, [this](bool on) {
        if (actions_.setCoachMarksDisabled) actions_.setCoachMarksDisabled(!on);
        finish();
    });
    connect(tour_, &QAction::triggered, this, [this] {
        // No kind is given, so the callback picks the tour itself.
        if (actions_.startImportTour) actions_.startImportTour(std::nullopt, false);
        finish();
    });
}

void ImportHelpMenu::syncToggle() {
    // A missing getter counts as not disabled, so the toggle then shows checked.
    const bool disabled = actions_.coachMarksDisabled && actions_.coachMarksDisabled();
    automaticCoachMarks_->setChecked(!disabled);
}

void ImportHelpMenu::finish() {
    syncToggle();
    // `syncToggle` runs first, so the toggle already matches whatever the action stored.
    if (actions_.focusWorkspace) actions_.focusWorkspace();
}

}  // namespace kelvora
