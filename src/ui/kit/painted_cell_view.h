#pragma once
// PaintedCellView: a list or grid of painted photo cells. It tells its owner
// which rows are on screen when it is shown, resized or scrolled and when
// its rows change (never from `paint`), so the owner can ask for missing
// previews and full crops of those rows only; and it exposes its rows to
// widget dumps (identifier: the row's `IdentifierRole` text). Main thread only.

#include <QListView>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/kit/widget_dump.h"

namespace kelvora {

class PaintedCellView : public QListView, public ProbeItemSource {
public:
    using RowsInView = std::function<void(const std::vector<QModelIndex>&)>;

    // `identifierRole`: the role holding each row's probe identifier as text.
    explicit PaintedCellView(int identifierRole, QWidget* parent = nullptr);

    void setRowsInViewHandler(RowsInView handler) { rowsInView_ = std::move(handler); }
    void setModel(QAbstractItemModel* model) override;

    // The rows now (partly) on screen, in row order.
    std::vector<QModelIndex> rowsOnScreen() const;
    // Tells the handler about the rows now on screen.
    void reportRowsInView();

    QStringList identifiers() const override;
    QRect itemRect(const QString& identifier) const override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    // Runs after each layout of the rows.
    void updateGeometries() override;

private:
    int identifierRole_;
    RowsInView rowsInView_;
};

// Sets `view` up as a grid of fixed-size painted cards that wraps into rows
// and scrolls by pixel: no selection of its own, no frame, no horizontal bar.
void setUpWrappingCardGrid(QListView& view);

// Remembers which (row id, preview URL) pairs were already asked for, so a
// row that lacks its preview is asked for once as it comes into view, not on
// every scroll. Capped: past `maxRemembered` pairs the memory starts over.
class RowPreviewRequestMemory {
public:
    static constexpr std::size_t maxRemembered = 65536;
    // True the first time a pair is seen (and remembers it).
    bool firstAsk(const std::string& rowID, const std::string& previewURL);
    void forget() { asked_.clear(); }

private:
    std::set<std::pair<std::string, std::string>> asked_;
};

}  // namespace kelvora
