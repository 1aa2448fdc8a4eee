/*
 * Implements a QListView that reports its on-screen rows to a handler set by its owner and answers
 * probe queries from those same rows. The show, resize, scroll and layout overrides each report
 * after the base class has updated. Model resets, inserts and removes schedule a queued report.
 * rowsOnScreen is the one walk they all share. The file also holds the card-grid setup helper and
 * the capped memory of preview requests.
 */
#include "ui/kit/painted_cell_view.h"

#include <QScrollBar>

namespace kelvora {

PaintedCellView::PaintedCellView(int identifierRole, QWidget* parent)
    : QListView(parent), identifierRole_(identifierRole) {
    // With uniform item sizes, the view takes one item's size for all rows instead of asking about
    // each one.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

void setUpWrappingCardGrid(QListView& view) {
    view.setViewMode(QListView::IconMode);
    view.setFlow(QListView::LeftToRight);
    view.setWrapping(true);
    view.setResizeMode(QListView::Adjust);
    view.setMovement(QListView::Static);
    view.setUniformItemSizes(true);
    view.setSelectionMode(QAbstractItemView::NoSelection);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view.setFrameShape(QFrame::NoFrame);
}

void PaintedCellView::setModel(QAbstractItemModel* model) {
    QListView::setModel(model);
    // A null model only clears the view; there are no signals to connect.
    if (!model) return;
    // After the layout took the new rows in.
    const auto report = [this] { QMetaObject::invokeMethod(this, [this] { reportRowsInView(); }, Qt::QueuedConnection); };
    connect(model, &QAbstractItemModel::modelReset, this, report);
    connect(model, &QAbstractItemModel::rowsInserted, this, report);
    connect(model, &QAbstractItemModel::rowsRemoved, this, report);
}

std::vector<QModelIndex> PaintedCellView::rowsOnScreen() const {
    std::vector<QModelIndex> rows;
    if (!model()) return rows;
    const QRect visible = viewport()->rect();
    const QModelIndex first = indexAt(visible.topLeft());
    // The walk starts at the row under the viewport's top-left corner, or at row 0 when no item
    // lies there, and goes forward in row order.
    for (int row = first.isValid() ? first.row() : 0; row < model()->rowCount(); ++row) {
        const QModelIndex index = model()->index(row, 0);
        const QRect rect = visualRect(index);
        if (!rect.intersects(visible)) {
            // Rows are laid out in order: past the bottom or the right edge nothing later shows.
            if (rect.top() > visible.bottom() || (flow() == LeftToRight && !isWrapping() && rect.left() > visible.right()))
                break;
            // Rows above or to the left of the viewport are skipped; in a wrapping grid only
            // passing the bottom ends the walk, because later cards wrap onto lines below.
            continue;
        }
        rows.push_back(index);
    }
    return rows;
}

void PaintedCellView::reportRowsInView() {
    // Nothing is reported while the view is hidden; showEvent reports once it appears.
    if (!rowsInView_ || !isVisible()) return;
    rowsInView_(rowsOnScreen());
}

QStringList PaintedCellView::identifiers() const {
    QStringList ids;
    for (const auto& index : rowsOnScreen()) ids << index.data(identifierRole_).toString();
    return ids;
}

QRect PaintedCellView::itemRect(const QString& identifier) const {
    // Only rows on screen are searched, so an identifier scrolled out of view gives an empty rect.
    // A match is clipped to the viewport and moved into the view's own coordinates.
    for (const auto& index : rowsOnScreen())
        if (index.data(identifierRole_).toString() == identifier)
            return visualRect(index).intersected(viewport()->rect()).translated(viewport()->pos());
    return {};
}

void PaintedCellView::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    reportRowsInView();
}

void PaintedCellView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    reportRowsInView();
}

void PaintedCellView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    reportRowsInView();
}

void PaintedCellView::updateGeometries() {
    QListView::updateGeometries();
    reportRowsInView();
}

bool RowPreviewRequestMemory::firstAsk(const std::string& rowID, const std::string& previewURL) {
    // At the cap the whole set is cleared, so pairs asked for before may each be asked for once
    // more.
    if (asked_.size() >= maxRemembered) asked_.clear();
    // emplace reports false in second for a pair already present, which makes every later ask for
    // it return false.
    return asked_.emplace(rowID, previewURL).second;
}

}  // namespace kelvora
