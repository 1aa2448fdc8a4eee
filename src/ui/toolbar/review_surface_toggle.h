#pragma once
// The review surface toggle: a framed group holding two checkable, exclusive
// buttons "Photo Review" and "Best Shots" (220 px together). Its selection
// follows `isBestShotsSurface`; choosing a segment calls the toolbar actions'
// `showBestShotsSurface()` or `openPrimaryPhotoReviewFromGrid()` and never
// writes the surface field itself. Refreshes on every workspace change.
// Main thread only.

#include <QWidget>

class QButtonGroup;
class QToolButton;

namespace kelvora {

class ToolbarActions;

class ReviewSurfaceToggle final : public QWidget {
public:
    explicit ReviewSurfaceToggle(ToolbarActions& toolbar, QWidget* parent = nullptr);
    QToolButton* photoReviewButton() const { return photoReview_; }
    QToolButton* bestShotsButton() const { return bestShots_; }
    void refresh();

private:
    ToolbarActions& toolbar_;
    QWidget* picker_;
    QToolButton* photoReview_;
    QToolButton* bestShots_;
    QButtonGroup* group_;
};

}  // namespace kelvora
