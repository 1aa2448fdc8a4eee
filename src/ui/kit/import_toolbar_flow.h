#pragma once
// ImportToolbarFlow: a height-for-width layout that breaks a sequence of
// controls into left-aligned rows (the toolbar's control rows, the
// background-tasks strip). Rows are never stretched; each item is centred
// vertically in its row and gets exactly its measured size.
//
// Sizes are measured (each control's size hint) when the item count
// changes, on every layout pass when `remeasuresEveryUpdate` is set, and
// whenever a control asks for a new layout (its size hint changed), so a
// widening label never overlaps its neighbour. Rows are cached per width
// snapped to half a point and dropped with every new measurement. Main
// thread only, like every layout.

#include <QLayout>
#include <QList>
#include <QSizeF>

#include <map>
#include <vector>

namespace kelvora {

class ImportToolbarFlow : public QLayout {
public:
    struct Item {
        int index = 0;
        QSizeF size;
        bool operator==(const Item&) const = default;
    };
    struct Row {
        std::vector<Item> items;
        double width = 0;
        double height = 0;
        bool operator==(const Row&) const = default;
    };

    ImportToolbarFlow(double spacing, double rowSpacing, bool remeasuresEveryUpdate, QWidget* parent = nullptr);
    ~ImportToolbarFlow() override;

    // The greedy single pass in item order: an item that does not fit after
    // another one starts a new row; the first item of a row is placed even
    // when it alone is wider. No sizes: no rows. Pure.
    static std::vector<Row> makeRows(double maxWidth, const std::vector<QSizeF>& sizes, double spacing);
    // The cache key of a width: not finite -> the largest finite double;
    // otherwise snapped to half points (halves away from zero), at least 1. Pure.
    static double widthKey(double width);
    // Width and height of rows: the widest row; row heights plus row spacing. Pure.
    static QSizeF sizeOfRows(const std::vector<Row>& rows, double rowSpacing);

    double flowSpacing() const { return spacing_; }
    double rowSpacing() const { return rowSpacing_; }
    bool remeasuresEveryUpdate() const { return remeasuresEveryUpdate_; }
    // The rows for a width (cached); for tests and the toolbar's arrangement.
    const std::vector<Row>& rows(double maxWidth) const;
    // How many times the sizes were measured (for tests).
    int measureCount() const { return measureCount_; }

    // QLayout
    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

private:
    void updateCache() const;
    void measure() const;

    double spacing_;
    double rowSpacing_;
    bool remeasuresEveryUpdate_;
    QList<QLayoutItem*> items_;
    mutable std::vector<QSizeF> subviewSizes_;
    mutable std::map<double, std::vector<Row>> rowsByWidth_;
    mutable bool measured_ = false;
    mutable int measureCount_ = 0;
};

}  // namespace kelvora
