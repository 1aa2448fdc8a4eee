#pragma once
// The root view of the main window: the workspace slot (the import
// workspace fills it) with the keyboard help laid over it while Tab is held.
//
// ShortcutHelpOverlay is painted: a black scrim at 0.28 over the whole area
// and a card (the window colour, slightly translucent, rounded, outlined)
// holding the header and the help sections in as many columns of at least
// 250 as fit, 14 apart, each at most 390. It never takes a mouse event, so a
// click reaches the widget below.
//
// The Tab handler shows the overlay on a plain Tab press (auto-repeats keep
// it) and hides it on the release; Shift, Ctrl, Alt or Meta with Tab pass
// untouched; Tab in an edited text field goes to the field. The overlay
// hides when the application stops being active. It enters and leaves with a
// short fade while the card scales from 0.98; when the sections are taller
// than the card a scroll indicator shows at its edge. Main thread only.

#include <chrono>
#include <vector>

#include <QSize>
#include <QWidget>

#include "ui/app/shortcut_help_content.h"
#include "ui/kit/scheduled_animation.h"

class QKeyEvent;

namespace kelvora {

class LocalKeyEventMonitor;
class SelvaneSettingsStore;

// The card for an overlay area: each side the area less 48, at least 320,
// at most 860 x 620.
QSize shortcutHelpCardSize(QSize area);
// Columns for a card of `cardWidth` (padding 22 on each side).
int shortcutHelpColumnCount(int cardWidth);

class ShortcutHelpOverlay final : public QWidget {
    Q_OBJECT

public:
    explicit ShortcutHelpOverlay(QWidget* parent = nullptr);
    void setSections(std::vector<ShortcutHelpSection> sections);
    const std::vector<ShortcutHelpSection>& sections() const { return sections_; }
    QRect cardRect() const;
    // 0 (gone) to 1 (fully shown): the opacity and the card's scale from 0.98.
    void setAppearance(double appearance);
    double appearance() const { return appearance_; }
    // Whether the last paint found the sections taller than the card and
    // drew the scroll indicator.
    bool scrollIndicatorShown() const { return scrollIndicatorShown_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<ShortcutHelpSection> sections_;
    double appearance_ = 0;
    bool scrollIndicatorShown_ = false;
};

class ContentView final : public QWidget {
    Q_OBJECT

public:
    explicit ContentView(SelvaneSettingsStore& store, QWidget* parent = nullptr);

    // The workspace goes here (empty until the import workspace exists).
    QWidget* workspaceSlot() const { return workspaceSlot_; }
    // Puts `workspace` into the slot, filling it; the slot owns it.
    void setWorkspace(QWidget* workspace);
    ShortcutHelpOverlay* overlay() const { return overlay_; }
    bool isShortcutHelpVisible() const;
    void setShortcutHelpVisible(bool visible);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool handleTab(QKeyEvent& event, bool show);

    static constexpr std::chrono::milliseconds overlayTransition{160};

    SelvaneSettingsStore& store_;
    QWidget* workspaceSlot_;
    ShortcutHelpOverlay* overlay_;
    LocalKeyEventMonitor* monitor_;
    bool shortcutHelpShown_ = false;
    ScheduledAnimation transition_;
};

}  // namespace kelvora
