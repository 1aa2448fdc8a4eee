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
// hides when the application stops being active. Main thread only.

#include <vector>

#include <QSize>
#include <QWidget>

#include "ui/app/shortcut_help_content.h"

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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<ShortcutHelpSection> sections_;
};

class ContentView final : public QWidget {
    Q_OBJECT

public:
    explicit ContentView(SelvaneSettingsStore& store, QWidget* parent = nullptr);

    // The workspace goes here (empty until the import workspace exists).
    QWidget* workspaceSlot() const { return workspaceSlot_; }
    ShortcutHelpOverlay* overlay() const { return overlay_; }
    bool isShortcutHelpVisible() const;
    void setShortcutHelpVisible(bool visible);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool handleTab(QKeyEvent& event, bool show);

    SelvaneSettingsStore& store_;
    QWidget* workspaceSlot_;
    ShortcutHelpOverlay* overlay_;
    LocalKeyEventMonitor* monitor_;
};

}  // namespace kelvora
