// A selection change over a grid of 200 painted cards (the Best Shots grid's
// shape): the immediate selection visual state moves from one card to the
// next and the click highlight repaints the cards whose look changed.
// Reported: the time of one change (publish to both cards repainted) and
// cards_painted_per_change (2 expected, not 200), counted in the delegate.
#include <QCoreApplication>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include <benchmark/benchmark.h>

#include "base/scheduler.h"
#include "ui/kit/immediate_click_highlight.h"
#include "ui/review/immediate_click_highlight_binding.h"
#include "workspace/position/immediate_selection_visual_state.h"

namespace kelvora {
namespace {

class CountingCardDelegate final : public QStyledItemDelegate {
public:
    ImmediateClickHighlight* highlight = nullptr;
    mutable std::int64_t paints = 0;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        ++paints;
        painter->fillRect(option.rect, Qt::white);
        painter->drawText(option.rect, Qt::AlignCenter, QString::number(index.row()));
        if (highlight) highlight->paint(*painter, option.rect, index);
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {64, 64}; }
};

void BM_ClickHighlightSelectionChangeOf200Cards(benchmark::State& state) {
    constexpr int cards = 200;
    ManualScheduler scheduler;
    ImportImmediateSelectionVisualState visual;
    QStandardItemModel model;
    for (int i = 0; i < cards; ++i) {
        auto* item = new QStandardItem;
        item->setData(QStringLiteral("file:///shoot/p-%1.jpg").arg(i), Qt::UserRole);
        model.appendRow(item);
    }
    QListView view;
    CountingCardDelegate delegate;
    view.setModel(&model);
    view.setItemDelegate(&delegate);
    view.setViewMode(QListView::IconMode);
    view.setMovement(QListView::Static);
    view.setUniformItemSizes(true);
    view.setGridSize({64, 64});
    view.resize(20 * 64 + 4, 10 * 64 + 4);
    delegate.highlight = makeImmediateClickHighlight(
        view, ImportImmediateSelectionScope::photo,
        {.drawsImmediateSelection = true, .publishesImmediateSelection = false, .selectionFillAlpha = 0.14}, &visual,
        &scheduler);
    view.show();
    QCoreApplication::processEvents();
    delegate.paints = 0;
    std::int64_t changes = 0;
    int row = 0;
    for (auto _ : state) {
        row = (row + 1) % cards;
        visual.publishIDs({model.item(row)->data(Qt::UserRole).toString()}, ImportImmediateSelectionScope::photo);
        ++changes;
    }
    // Anything left for later turns is counted too.
    QCoreApplication::processEvents();
    state.counters["cards_painted_per_change"] =
        changes ? static_cast<double>(delegate.paints) / static_cast<double>(changes) : 0.0;
}
BENCHMARK(BM_ClickHighlightSelectionChangeOf200Cards)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvora
