/*
 * Lays out controls in wrapped, left-aligned rows. measure records each item's size hint, or zero
 * for a hidden item, in subviewSizes_. rows drops hidden items, wraps the rest with makeRows at a
 * snapped width, maps row positions back to item indices and caches the result for each snapped
 * width. sizeHint, minimumSize and heightForWidth all come from rows through sizeOfRows, and
 * setGeometry places items from a copy of those rows. invalidate runs on add, take and size-hint
 * changes and clears both caches, so the next query measures again.
 */
#include "ui/kit/import_toolbar_flow.h"

#include <QWidget>

#include <cmath>
#include <limits>

namespace kelvora {

ImportToolbarFlow::ImportToolbarFlow(double spacing, double rowSpacing, bool remeasuresEveryUpdate, QWidget* parent)
    : QLayout(parent), spacing_(spacing), rowSpacing_(rowSpacing), remeasuresEveryUpdate_(remeasuresEveryUpdate) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its item wrappers. takeAt(0) empties the list one by one until it returns null.
ImportToolbarFlow::~ImportToolbarFlow() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

std::vector<ImportToolbarFlow::Row> ImportToolbarFlow::makeRows(double maxWidth, const std::vector<QSizeF>& sizes,
                                                                double spacing) {
    std::vector<Row> rows;
    if (sizes.empty()) return rows;
    Row current;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const QSizeF& size = sizes[i];
        // Example: maxWidth 100, spacing 8, widths 40, 40, 30. 40+8+40=88 fits, but 88+8+30=126
        // does not, so the 30 starts a second row. The first item of a row is never tested.
        if (!current.items.empty() && current.width + spacing + size.width() > maxWidth) {
            rows.push_back(std::move(current));
            current = Row{};
        }
        // Spacing goes only between items, never before the first.
        if (!current.items.empty()) current.width += spacing;
        // index is the position in sizes; rows maps it back to the layout's item index.
        current.items.push_back(Item{static_cast<int>(i), size});
        current.width += size.width();
        current.height = std::max(current.height, size.height());
    }
    // The last row has at least one item here, because sizes is non-empty.
    rows.push_back(std::move(current));
    return rows;
}

double ImportToolbarFlow::widthKey(double width) {
    // The infinite width that sizeHint asks for maps to one finite key. All such queries share one
    // cache entry, and makeRows never wraps at that width.
    if (!std::isfinite(width)) return std::numeric_limits<double>::max();
    // std::round rounds halves away from zero.
    const double snapped = std::round(width * 2.0) / 2.0;
    return snapped <= 1.0 ? 1.0 : snapped;
}

QSizeF ImportToolbarFlow::sizeOfRows(const std::vector<Row>& rows, double rowSpacing) {
    double width = 0;
    double height = 0;
    // Row spacing is added only between rows: rows 20 and 30 tall with spacing 6 give height 56.
    // No rows give 0×0.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        width = std::max(width, rows[i].width);
        height += rows[i].height;
        if (i > 0) height += rowSpacing;
    }
    return {width, height};
}

void ImportToolbarFlow::measure() const {
    // The row cache is cleared too, since cached rows were built from the old sizes.
    subviewSizes_.clear();
    subviewSizes_.reserve(items_.size());
    for (QLayoutItem* item : items_) {
        // A hidden control takes no room.
        subviewSizes_.push_back(item->isEmpty() ? QSizeF(0, 0) : QSizeF(item->sizeHint()));
    }
    rowsByWidth_.clear();
    measured_ = true;
    ++measureCount_;
}

void ImportToolbarFlow::updateCache() const {
    // With remeasuresEveryUpdate set, every sizeHint, minimumSize, heightForWidth and setGeometry
    // call measures again.
    if (!remeasuresEveryUpdate_ && measured_ && subviewSizes_.size() == static_cast<std::size_t>(items_.size())) return;
    measure();
}

const std::vector<ImportToolbarFlow::Row>& ImportToolbarFlow::rows(double maxWidth) const {
    // Measures here as well, since rows is public and can be called before any layout pass.
    if (!measured_ || subviewSizes_.size() != static_cast<std::size_t>(items_.size())) measure();
    // The snapped key, not the raw width, is passed to makeRows, so every width sharing a key gets
    // the same rows.
    const double key = widthKey(maxWidth);
    auto found = rowsByWidth_.find(key);
    if (found != rowsByWidth_.end()) return found->second;
    // Hidden controls take no place in a row.
    std::vector<QSizeF> shown;
    std::vector<int> indices;
    for (std::size_t i = 0; i < subviewSizes_.size(); ++i) {
        // Hidden items are dropped entirely, so no spacing is reserved for them either.
        if (items_[static_cast<int>(i)]->isEmpty()) continue;
        shown.push_back(subviewSizes_[i]);
        indices.push_back(static_cast<int>(i));
    }
    std::vector<Row> rows = makeRows(key, shown, spacing_);
    for (auto& row : rows) {
        // makeRows numbered the shown items from 0. Example: with item 1 hidden, shown positions 0
        // and 1 become items 0 and 2.
        for (auto& item : row.items) item.index = indices[static_cast<std::size_t>(item.index)];
    }
    // The returned reference is valid only until the next invalidate or measure clears the map.
    return rowsByWidth_.emplace(key, std::move(rows)).first->second;
}

void ImportToolbarFlow::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

QLayoutItem* ImportToolbarFlow::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* ImportToolbarFlow::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

QSize ImportToolbarFlow::sizeHint() const {
    updateCache();
    // An infinite width puts every shown item in one row, so the hint is one line as tall as the
    // tallest item.
    const QSizeF size = sizeOfRows(rows(std::numeric_limits<double>::infinity()), rowSpacing_);
    const QMargins m = contentsMargins();
    return QSize(static_cast<int>(std::ceil(size.width())) + m.left() + m.right(),
                 static_cast<int>(std::ceil(size.height())) + m.top() + m.bottom());
}

QSize ImportToolbarFlow::minimumSize() const {
    // Narrow enough to wrap every control onto its own row.
    updateCache();
    double width = 0;
    // The widest control sets the width so no control is clipped. The height is what
    // heightForWidth gives at that width, margins included.
    for (std::size_t i = 0; i < subviewSizes_.size(); ++i) width = std::max(width, subviewSizes_[i].width());
    const QMargins m = contentsMargins();
    return QSize(static_cast<int>(std::ceil(width)) + m.left() + m.right(), heightForWidth(static_cast<int>(std::ceil(width)) + m.left() + m.right()));
}

int ImportToolbarFlow::heightForWidth(int width) const {
    updateCache();
    const QMargins m = contentsMargins();
    // Margins come off before wrapping and are added back to the height.
    const QSizeF size = sizeOfRows(rows(width - m.left() - m.right()), rowSpacing_);
    return static_cast<int>(std::ceil(size.height())) + m.top() + m.bottom();
}

void ImportToolbarFlow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    updateCache();
    const QRect area = rect.marginsRemoved(contentsMargins());
    // A copy: placing a control can make it ask for a new layout, which
    // empties the row cache while the rows are still being walked.
    const std::vector<Row> laidOut = rows(area.width());
    double y = area.y();
    // Centred in a taller slot when asked, as a row's shorter group is
    // beside its taller one; otherwise the rows start at the top.
    if (alignment() & Qt::AlignVCenter)
        y += std::max(0.0, (area.height() - sizeOfRows(laidOut, rowSpacing_).height()) / 2.0);
    for (const Row& row : laidOut) {
        double x = area.x();
        for (const Item& item : row.items) {
            // Example: a 20-tall item in a 30-tall row starts 5 below the row's top.
            const QPointF topLeft(x, y + (row.height - item.size.height()) / 2.0);
            // Position and size are rounded to whole pixels. The running x keeps the fractional
            // widths and spacing, so rounding errors do not build up along a row.
            items_.at(item.index)->setGeometry(QRect(QPoint(static_cast<int>(std::lround(topLeft.x())),
                                                            static_cast<int>(std::lround(topLeft.y()))),
                                                     item.size.toSize()));
            x += item.size.width() + spacing_;
        }
        y += row.height + rowSpacing_;
    }
}

void ImportToolbarFlow::invalidate() {
    // Qt calls this when an item is added or removed and when a control asks
    // for a new layout (its size hint changed): measure again then.
    measured_ = false;
    rowsByWidth_.clear();
    QLayout::invalidate();
}

}  // namespace kelvora
