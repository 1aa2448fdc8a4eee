#pragma once
// ViewerOverlays: the furniture laid over the full-screen viewer's photo
// pane, as eight slot widgets that are children of the pane, created in this
// order so that a later slot lies above an earlier one:
//   1 centre          the empty state ("dovi.import.viewer.empty-state")
//   2 the whole pane  the AI indicator layer; never takes the mouse
//   3 top leading     the AI review strip (14 from the top, 16 from the sides)
//   4 top trailing    the keeper/rating badge ("dovi.import.viewer.state-badge"), 14 in
//   5 bottom leading  "Preparing preview" ("dovi.import.viewer.preview-status"), 14 in
//   6 top             the navigation toast column (14 from the top, 18 from each side)
//   7 bottom trailing the internal-scores panel
//   8 bottom leading  the compact focus panel, `compactPanelWidth` wide, 16 in
// Slots 3 and 8 are filled by ViewerAIPanelsOverlay, slot 7 by the
// internal-scores overlay, slot 2 by the viewer's AI indicator layer. Whatever is put into a
// slot's layout is placed there. Each slot is sized to its content (slot 2:
// the pane; slot 8: its fixed width), so an empty slot covers nothing.
//
// `refresh` reads the session and changes only what differs. Main thread only.

#include <QObject>
#include <QPointer>

#include <array>
#include <optional>
#include <string>

class QLabel;
class QWidget;

namespace kelvora {

class ViewerSession;
struct ImportViewerNavigationToast;

namespace viewer_overlays_detail {
class EmptyStateView;
class StateBadgeView;
class PreviewStatusView;
class ToastColumn;
}  // namespace viewer_overlays_detail

class ViewerOverlays final : public QObject {
    Q_OBJECT

public:
    static constexpr int cornerInset = 14;
    static constexpr int reviewStripSideInset = 16;
    static constexpr int toastSideInset = 18;
    static constexpr int compactPanelInset = 16;
    static constexpr int slotCount = 8;

    // Creates the slots as children of `pane`, above its existing children.
    explicit ViewerOverlays(QWidget& pane);
    ~ViewerOverlays() override;

    // The compact focus panel's width for a pane: 0.32 of it, within 288...340.
    static int compactPanelWidth(int paneWidth);

    // Brings the overlays up to date with the session (none: all empty).
    void refresh(const ViewerSession* session);
    // Places the slots on the pane as it is now.
    void layoutSlots();

    // The slot at `order` (1...8).
    QWidget* slot(int order) const { return slots_.at(static_cast<std::size_t>(order - 1)); }
    QWidget* emptyState() const;
    QWidget* stateBadge() const;
    QWidget* fullPreviewStatus() const;
    QWidget* navigationToast() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& pane_;
    std::array<QWidget*, slotCount> slots_{};
    viewer_overlays_detail::EmptyStateView* emptyState_;
    viewer_overlays_detail::StateBadgeView* badge_;
    viewer_overlays_detail::PreviewStatusView* previewStatus_;
    viewer_overlays_detail::ToastColumn* toasts_;
};

}  // namespace kelvora
