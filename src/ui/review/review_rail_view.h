#pragma once
// ReviewRailView: what Photo Review's two painted rails share. A vertical
// list of painted rows (never a widget per row) with thin overlay scroll
// bars, plain-text tooltips, one action per single click (a press on a row;
// no double click, no context menu, and a click never scrolls), images
// through PaintedImageRequests with a 25 ms start delay that starts a decode
// only while a row on screen still shows the URL, and the eye-check crops of
// the rows on screen. Rows entering the viewport (after a layout, a scroll
// or a refresh; never from `paint`) ask for their missing previews once per
// key while they stay on screen. While shown the rails tell the warm-up so,
// with the screen's backing scale.
//
// Refreshes once per event-loop turn after a workspace flush that fired one
// of the keys the rail shows (`refreshOn`), and after its rows were reset,
// added or removed. Main thread only; the environment's objects must outlive
// the view.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>

#include "engine/core/shared_enumerations.h"
#include "ui/kit/painted_cell_view.h"

class QPainter;
class QPalette;
class QRectF;

namespace kelvora {

class EyeCheckCropSource;
class PaintedImageRequests;
class RefreshCoalescer;
class ReviewRailActions;
class ReviewRailModelBase;
class Scheduler;
class TourTargetRegistry;
class WorkspaceChangeFlush;
class WorkspaceChangeMask;

// A card's or cell's image before it has loaded: a quaternary fill with the
// "photo" symbol centred in the secondary colour.
void paintRailImagePlaceholder(QPainter& painter, const QRectF& rect, const QPalette& palette);
// A size in points rounded to whole pixels of the list's layout.
inline int railPoints(double value) { return static_cast<int>(value + (value < 0 ? -0.5 : 0.5)); }

struct ReviewRailEnvironment {
    ReviewRailActions& actions;
    WorkspaceChangeFlush& flush;
    // none: the view's own, with the rails' start delay.
    PaintedImageRequests* images = nullptr;
    // The start delay's clock (none: the window's).
    Scheduler* scheduler = nullptr;
};

class ReviewRailView : public PaintedCellView {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds imageStartDelay{25};

    ~ReviewRailView() override;

    // Idempotent: sizes, scroll rules, preview requests of the rows on screen, repaint.
    virtual void refresh() = 0;
    void requestRefresh();
    PaintedImageRequests& images() const { return *images_; }
    EyeCheckCropSource& crops() const { return *crops_; }
    ReviewRailModelBase& railModel() const { return *railModel_; }
    // Preview requests made since creation (for tests and benchmarks).
    std::uint64_t previewRequestCount() const { return previewRequests_; }
    // Rows painted since creation (for benchmarks).
    std::uint64_t paintedRowCount() const { return paintedRows_; }
    void registerTourTarget(TourTargetRegistry& registry, const QString& target);

protected:
    ReviewRailView(ReviewRailEnvironment environment, ReviewRailModelBase* model, QWidget* parent);

    // A single click on `row`.
    virtual void rowClicked(int row) = 0;
    // The key of `row`'s preview request (empty: nothing to ask) and the request.
    virtual std::string previewKey(int row) const = 0;
    virtual void requestPreview(int row) = 0;

    // Refreshes after flushes that fired one of `keys` (the subclass's constructor).
    void refreshOn(const WorkspaceChangeMask& keys);
    // Centres `row` without animation.
    void centre(int row);
    // Repaints the rows (none: not a row) that are on screen; the rest paint
    // when they scroll in.
    void repaintRows(std::initializer_list<std::optional<int>> rows);
    // Brings the eye-check crops in line with the mode and the cell size.
    void syncCrops(ImportEyeCheckMode mode, double cellWidth, double cellHeight);
    bool takeJustShown() { return std::exchange(justShown_, false); }

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

    ReviewRailEnvironment env_;
    mutable std::uint64_t paintedRows_ = 0;
    // Whether showing and hiding this list tells the warm-up (one rail does).
    bool reportsRailsShown_ = true;

private:
    void rowsInView(const std::vector<QModelIndex>& rows);

    ReviewRailModelBase* railModel_;
    std::unique_ptr<PaintedImageRequests> ownImages_;
    PaintedImageRequests* images_;
    std::unique_ptr<EyeCheckCropSource> crops_;
    RefreshCoalescer* coalescer_;
    // The preview key asked for each row id now on screen.
    std::map<std::string, std::string> asked_;
    std::uint64_t previewRequests_ = 0;
    bool justShown_ = false;
};

}  // namespace kelvora
