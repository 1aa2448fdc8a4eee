/*
 * Picks, at each layout pass, the first arrangement whose size hint width fits the container and
 * lets only that arrangement place the shared widgets. FirstFitContainer owns an inner Layout that
 * keeps the arrangement layouts outside Qt's item list and answers size queries from them. On
 * setGeometry it calls back into the container's apply, which shows the chosen arrangement's
 * widgets and hides the rest. The widgets the container hid are tracked in hiddenByContainer_, a
 * set that every ProxyItem reads by pointer so a hidden widget still measures as if shown. Each
 * arrangement's widget set is captured when the arrangement is added, so entries put into its
 * layouts afterwards are not shown or hidden by apply.
 */
#include "ui/kit/first_fit_container.h"

#include <QPointer>

namespace kelvora {

namespace {

// A widget entry that measures its widget even while the container hides it
// (it is hidden only because another arrangement is showing).
class ProxyItem : public QWidgetItem {
public:
    // Keeps the container's set by pointer, so it sees each later insert and erase that apply
    // makes.
    ProxyItem(QWidget* widget, const std::set<QWidget*>* hiddenByContainer)
        : QWidgetItem(widget), hiddenByContainer_(hiddenByContainer) {}
    bool isEmpty() const override {
        QWidget* w = widget();
        if (!w) return true;
        // A widget the container hid counts as present, so the arrangements not chosen keep
        // measuring it. A widget hidden by other code still counts as empty through QWidgetItem.
        if (w->isHidden() && hiddenByContainer_->contains(w)) return false;
        return QWidgetItem::isEmpty();
    }
    QSize sizeHint() const override {
        QWidget* w = widget();
        if (w && w->isHidden() && hiddenByContainer_->contains(w)) {
            // Rebuilds the hint a shown widget would give: the size hint grown to the minimum size
            // hint, capped by the maximum size, then raised to the minimum size, so an explicit
            // minimum wins over the maximum.
            return w->sizeHint().expandedTo(w->minimumSizeHint()).boundedTo(w->maximumSize()).expandedTo(w->minimumSize());
        }
        return QWidgetItem::sizeHint();
    }
    QSize minimumSize() const override {
        QWidget* w = widget();
        if (w && w->isHidden() && hiddenByContainer_->contains(w)) return w->minimumSizeHint().expandedTo(w->minimumSize());
        return QWidgetItem::minimumSize();
    }

private:
    const std::set<QWidget*>* hiddenByContainer_;
};

// Walks nested layouts depth first and gathers each widget entry; spacers and other non-widget
// items are skipped.
void collectWidgets(QLayout* layout, std::set<QWidget*>& out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget()) out.insert(w);
        else if (QLayout* child = item->layout()) collectWidgets(child, out);
    }
}

// Invalidates a layout and every layout nested in it (a layout's own
// invalidate() leaves its nested layouts as they are).
void invalidateTree(QLayout* layout) {
    // Nested layouts are invalidated first, then the layout itself.
    for (int i = 0; i < layout->count(); ++i)
        if (QLayout* child = layout->itemAt(i)->layout()) invalidateTree(child);
    layout->invalidate();
}

}  // namespace

// Holds the arrangements itself and reports no items, so Qt never places their widgets through
// this layout; size queries and placing are forwarded to the arrangements instead.
class FirstFitContainer::Layout : public QLayout {
public:
    // Installs itself as the owner's layout, with zero margins so the chosen arrangement gets the
    // whole rectangle.
    explicit Layout(FirstFitContainer* owner) : QLayout(owner), owner_(owner) { setContentsMargins(0, 0, 0, 0); }
    ~Layout() override {
        for (QLayout* a : arrangements_) delete a;
    }

    void addArrangement(QLayout* arrangement) {
        arrangements_.push_back(arrangement);
        // Invalidated so the next pass measures again with the new arrangement included.
        invalidate();
    }
    int arrangementCount() const { return static_cast<int>(arrangements_.size()); }

    // Returns the index of the first arrangement whose size hint width is at most `width`, else
    // the last index. With hints of 600 and 380, width 640 gives 0, width 500 gives 1 and width
    // 300 also gives 1. With no arrangements it returns -1, so callers check for emptiness first.
    int choose(int width) const {
        for (int i = 0; i < arrangementCount(); ++i) {
            if (arrangements_[static_cast<std::size_t>(i)]->sizeHint().width() <= width) return i;
        }
        return arrangementCount() - 1;
    }

    void addItem(QLayoutItem*) override {}
    QLayoutItem* itemAt(int) const override { return nullptr; }
    QLayoutItem* takeAt(int) override { return nullptr; }
    int count() const override { return 0; }

    QSize sizeHint() const override {
        // The ideal size is the first arrangement's.
        return arrangements_.empty() ? QSize() : arrangements_.front()->sizeHint();
    }
    // With minimum widths of 500 and 200 and a last minimum height of 60, the result is 200 by 60.
    QSize minimumSize() const override {
        // As narrow as the narrowest arrangement; as tall as the last one needs.
        if (arrangements_.empty()) return {};
        int width = arrangements_.front()->minimumSize().width();
        for (QLayout* a : arrangements_) width = std::min(width, a->minimumSize().width());
        return QSize(width, arrangements_.back()->minimumSize().height());
    }
    bool hasHeightForWidth() const override { return true; }
    // Answers for the arrangement this width would choose, so the container's height follows the
    // form it will take: that arrangement's height for width when it has one, else its size hint
    // height.
    int heightForWidth(int width) const override {
        if (arrangements_.empty()) return 0;
        QLayout* a = arrangements_[static_cast<std::size_t>(choose(width))];
        return a->hasHeightForWidth() ? a->totalHeightForWidth(width) : a->sizeHint().height();
    }
    void invalidate() override {
        // The arrangements are not items of this layout, so the base invalidate never reaches
        // them; without this, choose would read stale cached hints.
        for (QLayout* a : arrangements_) a->invalidate();
        QLayout::invalidate();
    }

    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        if (arrangements_.empty()) return;
        const int chosen = choose(rect.width());
        // Compared before apply, because apply updates chosen_.
        const bool switched = chosen != owner_->chosenArrangement();
        // The choice is applied before placing, so the widgets being shown are visible when the
        // arrangement places them.
        owner_->apply(chosen);
        QLayout* arrangement = arrangements_[static_cast<std::size_t>(chosen)];
        // An arrangement coming back may still hold the rectangle it last
        // placed; a layout skips placing for an unchanged rectangle, which
        // would leave the widgets where the other arrangement put them.
        if (switched) invalidateTree(arrangement);
        arrangement->setGeometry(rect);
    }

private:
    FirstFitContainer* owner_;
    std::vector<QLayout*> arrangements_;
};

FirstFitContainer::FirstFitContainer(QWidget* parent) : QWidget(parent), layout_(new Layout(this)) {}

QLayoutItem* FirstFitContainer::item(QWidget* widget) {
    // Reparents only when needed; the widget must be a child of this container to be placed and
    // shown or hidden here.
    if (widget->parentWidget() != this) widget->setParent(this);
    return new ProxyItem(widget, &hiddenByContainer_);
}

void FirstFitContainer::addArrangement(QLayout* arrangement) {
    std::set<QWidget*> widgets;
    collectWidgets(arrangement, widgets);
    // The index in widgetsByArrangement_ matches the arrangement's index in the layout, because
    // both are appended together.
    widgetsByArrangement_.push_back(std::move(widgets));
    layout_->addArrangement(arrangement);
}

int FirstFitContainer::arrangementCount() const { return layout_->arrangementCount(); }

int FirstFitContainer::arrangementFor(int width) const { return layout_->choose(width); }

// Returns at once for an unchanged choice. Otherwise each widget of every arrangement is shown if
// the chosen one holds it and the container hid it, or hidden and recorded if the chosen one lacks
// it and it is visible. A widget hidden by other code stays hidden and unrecorded.
void FirstFitContainer::apply(int chosen) {
    if (chosen == chosen_) return;
    chosen_ = chosen;
    const auto& shown = widgetsByArrangement_[static_cast<std::size_t>(chosen)];
    for (const auto& widgets : widgetsByArrangement_) {
        for (QWidget* w : widgets) {
            if (shown.contains(w)) {
                // erase returns 1 only for a widget this container hid, so a widget hidden
                // elsewhere is never shown here.
                if (hiddenByContainer_.erase(w)) w->show();
            } else if (!w->isHidden()) {
                hiddenByContainer_.insert(w);
                w->hide();
            }
        }
    }
}

}  // namespace kelvora
