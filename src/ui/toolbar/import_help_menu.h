#pragma once
// The toolbar's "Help" menu in its two forms: titled ("Help" beside the
// "questionmark.circle" symbol, for the overview, Best Shots and scanning
// rows) and compact (the symbol alone, for the opened-burst row). Both are
// the same bordered menu button, objectName "dovi.import.help-tour", with
// the help text below and these items, in order: "Replay Quickstart",
// "Show Coach Marks", the "Automatic Coach Marks" toggle, a divider, "Tour".
//
// "Show Coach Marks" first re-enables the automatic coach marks, then starts
// the two-rail coach marks, not automatically. The toggle shows on while the
// coach marks are not disabled and stores the inverse of its new state.
// Every item ends by giving the workspace the keyboard focus. Main thread only.

#include <functional>
#include <optional>

#include <QToolButton>

#include "workspace/onboarding_tour.h"

class QAction;
class QMenu;

namespace kelvora {

inline constexpr const char* importHelpTourObjectName = "dovi.import.help-tour";
inline constexpr const char* importHelpMenuHelpText =
    "Replay Quickstart, show visual coach marks, or replay the Kelvora tour.";

struct ImportHelpMenuActions {
    // The quickstart's and the tours' entry points; empty ones do nothing.
    std::function<void()> startQuickstart;
    // A kind (none: the tour that suits the screen) and whether the start is automatic.
    std::function<void(std::optional<ImportOnboardingTourKind>, bool)> startImportTour;
    // The "dovi.import.coachMarks.disabled" flag.
    std::function<bool()> coachMarksDisabled;
    std::function<void(bool)> setCoachMarksDisabled;
    // importHasFocus = true.
    std::function<void()> focusWorkspace;
};

class ImportHelpMenu final : public QToolButton {
    Q_OBJECT

public:
    enum class Form { titled, compact };

    ImportHelpMenu(Form form, ImportHelpMenuActions actions, QWidget* parent = nullptr);

    Form form() const { return form_; }
    QMenu* helpMenu() const { return menu_; }
    QAction* replayQuickstartAction() const { return replayQuickstart_; }
    QAction* showCoachMarksAction() const { return showCoachMarks_; }
    QAction* automaticCoachMarksAction() const { return automaticCoachMarks_; }
    QAction* tourAction() const { return tour_; }
    // Reads the coach-marks flag into the toggle (also done as the menu opens).
    void syncToggle();

private:
    void finish();

    Form form_;
    ImportHelpMenuActions actions_;
    QMenu* menu_;
    QAction* replayQuickstart_;
    QAction* showCoachMarks_;
    QAction* automaticCoachMarks_;
    QAction* tour_;
};

}  // namespace kelvora
