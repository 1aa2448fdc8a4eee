/*
 * Draws and times the click highlight of QListView cards. An event filter on the viewport catches
 * left presses, marks the card as flashing under a fresh generation number, repaints it at once,
 * publishes the selection and runs the caller's callbacks. The delegate asks paint or
 * showsHighlight for each card, and the answer combines the flashing map with the SelectionState
 * record. A scheduled callback ends each flash through endFlash only while the object is alive and
 * the generation is still that identifier's latest. selectionStateChanged compares the new set
 * with seenSelected_ and repaints only the cards whose look changed.
 */
#include "ui/kit/immediate_click_highlight.h"

#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "base/main_thread.h"
#include "ui/kit/ui_scheduler.h"

namespace kelvora {

namespace {

// Above this many changed cards one coalesced update is cheaper than a
// synchronous repaint of each.
constexpr qsizetype maximumSynchronousRepaints = 8;

}  // namespace

// Parenting to the view ties this object's lifetime to the view. alive_ is a shared cell holding
// this, and scheduled callbacks reach it only through weak pointers.
ImmediateClickHighlight::ImmediateClickHighlight(QListView& view, Options options, SelectionState state,
                                                 Scheduler* scheduler)
    : QObject(&view),
      view_(&view),
      options_(std::move(options)),
      state_(std::move(state)),
      scheduler_(scheduler ? *scheduler : uiScheduler()),
      alive_(std::make_shared<ImmediateClickHighlight*>(this)) {
    // Without this seed, the first change notification would count every already-selected
    // identifier as changed and repaint it.
    if (state_.selectedIDs) seenSelected_ = state_.selectedIDs();
    view.viewport()->installEventFilter(this);
}

// Nulling the cell before alive_ is released means a pending flash-end callback that still gets
// hold of the cell finds no owner and does nothing.
ImmediateClickHighlight::~ImmediateClickHighlight() { *alive_ = nullptr; }

void ImmediateClickHighlight::setDrawsImmediateSelection(bool draws) {
    if (options_.drawsImmediateSelection == draws) return;
    options_.drawsImmediateSelection = draws;
    // Turning drawing off drops every flash, so switching it back on shows no stale ones. The
    // endFlash calls still scheduled then find no entry and return.
    if (!draws) flashing_.clear();
    if (view_) view_->viewport()->update();
}

void ImmediateClickHighlight::setSelectionFillAlpha(double alpha) {
    if (options_.selectionFillAlpha == alpha) return;
    options_.selectionFillAlpha = alpha;
    if (view_) view_->viewport()->update();
}

// Yields an empty string when the index is invalid or holds nothing in identifierRole. isSelected
// treats an empty identifier as never selected, and handlePress never publishes it.
QString ImmediateClickHighlight::identifier(const QModelIndex& index) const {
    return index.data(options_.identifierRole).toString();
}

bool ImmediateClickHighlight::isSelected(const QString& identifier) const {
    // An unset isSelected callback counts as nothing selected.
    return !identifier.isEmpty() && state_.isSelected && state_.isSelected(identifier);
}

bool ImmediateClickHighlight::showsHighlight(const QModelIndex& index) const {
    if (!options_.drawsImmediateSelection || !index.isValid()) return false;
    const auto id = identifier(index);
    // Example: an unselected card clicked while drawing is on shows only for the flash duration,
    // then clears.
    return isSelected(id) || flashing_.contains(id);
}

void ImmediateClickHighlight::paint(QPainter& painter, const QRect& itemRect, const QModelIndex& index) const {
    if (!showsHighlight(index) || !view_) return;
    paintHighlight(painter, itemRect, view_->palette().color(QPalette::Highlight), options_.selectionFillAlpha);
}

void ImmediateClickHighlight::paintHighlight(QPainter& painter, const QRect& itemRect, const QColor& accent,
                                             double fillAlpha) {
    // Example: a 100×60 item rect gives a 97×57 outer rect offset by 1.5. An item rect 3 px or
    // less on a side leaves nothing to paint.
    const QRectF outer = QRectF(itemRect).adjusted(inset, inset, -inset, -inset);
    if (outer.width() <= 0 || outer.height() <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.addRoundedRect(outer, cornerRadius, cornerRadius);
    QColor fill = accent;
    fill.setAlphaF(static_cast<float>(fillAlpha));
    painter.fillPath(shape, fill);
    // The border lies inside the shape, like a layer's border.
    QColor border = accent;
    border.setAlphaF(static_cast<float>(borderAlpha));
    // The pen is centred on its path, so the stroke rect shrinks by half the width (1.5) and the
    // radius does too (8 becomes 6.5). The clip keeps antialiased stroke edges inside the fill.
    const double half = borderWidth / 2;
    painter.setClipPath(shape);
    painter.setPen(QPen(border, borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(outer.adjusted(half, half, -half, -half), cornerRadius - half, cornerRadius - half);
    painter.restore();
}

bool ImmediateClickHighlight::eventFilter(QObject* watched, QEvent* event) {
    // Events of other objects, and any event after the view is gone, pass through untouched.
    if (!view_ || watched != view_->viewport()) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress: return handlePress(static_cast<QMouseEvent&>(*event), false);
        case QEvent::MouseButtonDblClick: return handlePress(static_cast<QMouseEvent&>(*event), true);
        default: return false;
    }
}

bool ImmediateClickHighlight::handlePress(QMouseEvent& event, bool isDoubleClick) {
    // Right, middle and Meta clicks (the context-menu clicks) are left to the view.
    if (event.button() != Qt::LeftButton || event.modifiers().testFlag(Qt::MetaModifier)) return false;
    // A press beside every card gives an invalid index and is left to the view.
    const QModelIndex index = view_->indexAt(event.position().toPoint());
    if (!index.isValid()) return false;
    const QString id = identifier(index);

    if (options_.drawsImmediateSelection) {
        // Each click gets a new generation. A repeated click on the same card overwrites the
        // stored generation, so the earlier click's scheduled end finds a mismatch and leaves the
        // newer flash running.
        const auto generation = ++flashGeneration_;
        flashing_.insert(id, generation);
        // repaint rather than update, so the card is painted before publish and the callbacks
        // below run.
        view_->viewport()->repaint(view_->visualRect(index));
        // The callback holds only a weak pointer, the identifier and the generation. It goes
        // through postToMainThread and calls endFlash only if the owner cell still exists and is
        // non-null.
        scheduler_.scheduleAfter(flashDuration, [alive = std::weak_ptr(alive_), id, generation] {
            postToMainThread([alive, id, generation] {
                const auto owner = alive.lock();
                if (owner && *owner) (*owner)->endFlash(id, generation);
            });
        });
    }

    constexpr auto modifierKeys = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (options_.publishesImmediateSelection && !(event.modifiers() & modifierKeys) && !id.isEmpty() &&
        state_.publish)
        state_.publish(id);

    if (onMouseDown_) onMouseDown_(index, event);

    // Queued so the callback runs after this press has been handled. The persistent index follows
    // row moves, so the callback gets the card's current position.
    if (isDoubleClick && onDoubleClick_) {
        QMetaObject::invokeMethod(
            this, [callback = onDoubleClick_, target = QPersistentModelIndex(index)] { callback(target); },
            Qt::QueuedConnection);
    }
    // Accepting and returning true stops the press at the filter, so the view's own press handling
    // never runs for a left press on a card.
    event.accept();
    return true;
}

void ImmediateClickHighlight::endFlash(const QString& identifier, std::uint64_t generation) {
    const auto found = flashing_.find(identifier);
    // A missing entry, or a different generation, means this end belongs to an earlier click or
    // the flash was already cleared.
    if (found == flashing_.end() || found.value() != generation) return;
    // The flash ends even on a selected card (its look then stays through
    // the selection), so a later deselection is not left highlighted.
    flashing_.erase(found);
    // A selected card keeps the same look after its flash, so it needs no repaint.
    if (!isSelected(identifier)) repaintIdentifiers({identifier});
}

void ImmediateClickHighlight::selectionStateChanged(const QString& scope, const QSet<QString>& selectedIDs) {
    if (scope != options_.scope) return;
    QSet<QString> changed;
    // Example: seen {a, b} and new {b, c} give changed {a, c}. b keeps its look and is not
    // repainted.
    for (const auto& id : selectedIDs)
        if (!seenSelected_.contains(id)) changed.insert(id);
    for (const auto& id : std::as_const(seenSelected_))
        if (!selectedIDs.contains(id)) changed.insert(id);
    // Stored even while drawing is off, so the next comparison starts from this set.
    seenSelected_ = selectedIDs;
    // A card that became selected leaves its flash behind.
    for (const auto& id : std::as_const(changed))
        if (selectedIDs.contains(id)) flashing_.remove(id);
    if (options_.drawsImmediateSelection && !changed.isEmpty()) repaintIdentifiers(changed);
}

void ImmediateClickHighlight::repaintIdentifiers(const QSet<QString>& identifiers) {
    // Nothing is repainted without a model or while the view is hidden.
    if (!view_ || !view_->model() || !view_->isVisible()) return;
    auto* model = view_->model();
    QWidget* viewport = view_->viewport();
    const QRect visible = viewport->rect();
    QList<QRect> rects;
    // Scans only the rows under the root index, in the view's model column, reading each
    // identifier. The cost grows with the row count, not with the size of the set.
    const int rows = model->rowCount(view_->rootIndex());
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model->index(row, view_->modelColumn(), view_->rootIndex());
        if (!identifiers.contains(identifier(index))) continue;
        const QRect rect = view_->visualRect(index);
        // Cards scrolled out of sight are skipped.
        if (rect.intersects(visible)) rects.append(rect);
    }
    // Example: 9 visible changed cards exceed the limit of 8 and are queued as updates that Qt
    // merges into one paint. 8 or fewer are each repainted synchronously.
    if (rects.size() > maximumSynchronousRepaints) {
        for (const auto& rect : std::as_const(rects)) viewport->update(rect);
        return;
    }
    for (const auto& rect : std::as_const(rects)) viewport->repaint(rect);
}

}  // namespace kelvora
