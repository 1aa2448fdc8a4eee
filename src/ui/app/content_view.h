#pragma once
// The root view of the main window: the workspace slot (the import
// workspace fills it) with the keyboard help laid over it while Tab is held.
//
// ShortcutHelpOverlay is painted: a black scrim at 0.28 over the whole area
// and a card (the window colour, slightly translucent, rounded, outlined)
// holding the header and the help sections in columns of 250 to 390, 14
// apart, read down each column and then across, balanced so the tallest
// column is as short as it can be. The card keeps 24 from each edge and is
// at most 860 x 620 while the sections fit it; where they do not, it grows
// wider (more columns) and then taller, to 12 from the edges. Sections that
// still do not fit scroll: the wheel, anywhere in the window while the help
// shows, moves them, a scroll indicator shows at the card's edge, and only
// whole rows are drawn, so no line is ever cut. It never takes a click, so a
// click reaches the widget below.
//
// The Tab handler shows the overlay on a plain Tab press (auto-repeats keep
// it) and hides it on the release; Shift, Ctrl, Alt or Meta with Tab pass
// untouched; Tab in an edited text field goes to the field. The overlay
// hides when the application stops being active. It enters and leaves with a
// short fade while the card scales from 0.98. Main thread only.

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

// Where the overlay puts its sections in an area.
struct ShortcutHelpLayout {
    QRect card;
    int columnWidth = 0;
    // The sections of each column (indices, in order), columns left to right.
    std::vector<std::vector<std::size_t>> columns;
    int gridTop = 0;        // where the sections start, in the overlay
    int gridHeight = 0;     // the card's room for them
    int contentHeight = 0;  // the tallest column
    bool scrolls() const { return contentHeight > gridHeight; }
};

// The order-keeping split of `heights` into at most `columns` runs, read
// down each run, whose tallest run (its heights plus `gap` between them) is
// the least; ties keep more in the earlier runs.
std::vector<std::vector<std::size_t>> balancedShortcutHelpColumns(const std::vector<int>& heights, int columns,
                                                                  int gap);

class ShortcutHelpOverlay final : public QWidget {
    Q_OBJECT

public:
    explicit ShortcutHelpOverlay(QWidget* parent = nullptr);
    void setSections(std::vector<ShortcutHelpSection> sections);
    const std::vector<ShortcutHelpSection>& sections() const { return sections_; }
    QRect cardRect() const { return layout().card; }
    // The layout for the overlay's current size and sections.
    ShortcutHelpLayout layout() const;
    // 0 (gone) to 1 (fully shown): the opacity and the card's scale from 0.98.
    void setAppearance(double appearance);
    double appearance() const { return appearance_; }
    // Whether the last paint found the sections taller than the card and
    // drew the scroll indicator.
    bool scrollIndicatorShown() const { return scrollIndicatorShown_; }
    // How far the sections are scrolled up (0 without scrolling); a scroll
    // stays within the sections.
    int scrollOffset() const { return scrollOffset_; }
    void scrollBy(int pixels);
    // The rows the last paint drew, in overlay coordinates (titles and items).
    const std::vector<QRect>& paintedRows() const { return paintedRows_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // A section's height in a column of `columnWidth`.
    int sectionHeight(const ShortcutHelpSection& section, int columnWidth) const;

    std::vector<ShortcutHelpSection> sections_;
    double appearance_ = 0;
    bool scrollIndicatorShown_ = false;
    int scrollOffset_ = 0;
    std::vector<QRect> paintedRows_;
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
    // While the help shows, the wheel anywhere in this window scrolls it.
    bool eventFilter(QObject* watched, QEvent* event) override;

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
