#pragma once
// MomentStrip ("dovi.import.viewer.stack-strip"): the band of the viewer's
// Moment photos, on black at 86 %, in one of two forms:
// - vertical (placement left, 228 wide): a header of three rows ("Photos"
//   with its "rectangle.stack.fill" symbol and the hide button; the photo count and "Best <name>"; the placement
//   control), the photos in a column, then the EXIF section of the photo on
//   screen; the header's tooltip names the Moment and its file-name range;
// - horizontal (placement bottom, 184 high): a header in the first of two
//   forms that fits (one row: title, placement control, hide button; or two
//   rows: title and hide button, then the control), the photos in a row.
// The photos are one painted list (MomentStripCellDelegate) over a
// ViewerStripModel; a click makes a photo current; the current photo is
// kept scrolled into view (least scroll, no animation) when the list is
// first shown and whenever the current photo changes. Photos without a
// preview are asked for once as their rows come into view, never from paint.
//
// The placement control ("…stack-strip-placement") is two exclusive
// buttons, "Bottom" and "Left", 154 wide together; a choice goes to the
// session's placement setting (which saves it). The hide button
// ("…stack-strip.hide") hides the strip; MomentStripShowButton
// ("…stack-strip.show") brings it back. Main thread only.

#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>


class QButtonGroup;
class QLabel;
class QVBoxLayout;

namespace kelvora {

class ElidedLabel;
class MomentStripCellDelegate;
class PaintedCellView;
class PaintedImageRequests;
class PhotoExifSidebar;
class PlainLabel;
class RowPreviewRequestMemory;
class ViewerSession;
class ViewerStripModel;

class MomentStrip final : public QWidget {
    Q_OBJECT

public:
    static constexpr int placementControlWidth = 154;
    static constexpr int horizontalCellSpacing = 12;
    static constexpr int verticalCellSpacing = 10;

    explicit MomentStrip(QWidget* parent = nullptr);
    ~MomentStrip() override;

    // The session shown (none: empty).
    void setSession(ViewerSession* session);
    // Vertical for the left placement, horizontal for the bottom one.
    void setOrientation(Qt::Orientation orientation);
    Qt::Orientation orientation() const { return orientation_; }
    // Brings rows, header, EXIF section and scroll position up to date.
    void refresh();

    ViewerStripModel* model() const { return model_; }
    PaintedCellView* list() const { return list_; }
    // The header's first-fit form in use (horizontal only): 0 one row, 1 two rows; -1 vertical.
    int headerArrangement() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildHeader();
    void scrollToCurrent();
    void choosePlacement(int id);

    QPointer<ViewerSession> session_;
    Qt::Orientation orientation_ = Qt::Vertical;
    bool built_ = false;
    QVBoxLayout* column_;
    QWidget* header_ = nullptr;
    // "Photos" with the symbol "rectangle.stack.fill".
    QWidget* photos_;
    QLabel* photosSymbol_;
    PlainLabel* photosText_;
    PlainLabel* count_;
    ElidedLabel* best_;
    QWidget* placement_;
    QButtonGroup* placementGroup_;
    QToolButton* hide_;
    PaintedCellView* list_;
    ViewerStripModel* model_;
    PaintedImageRequests* images_;
    MomentStripCellDelegate* delegate_;
    std::unique_ptr<RowPreviewRequestMemory> asked_;
    PhotoExifSidebar* exif_;
    // The current photo the list was last scrolled to (none: scroll at the next refresh).
    std::optional<std::string> scrolledTo_;
};

// The round-cornered button over the photo that shows the hidden strip.
class MomentStripShowButton final : public QToolButton {
    Q_OBJECT

public:
    explicit MomentStripShowButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {42, 46}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kelvora
