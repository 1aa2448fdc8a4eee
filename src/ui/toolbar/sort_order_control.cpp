/*
 * Two views over one PhotoSort: a framed combo box with a direction button, and a compact tool
 * button whose menu holds the same orders and a direction action. Both write only through the
 * sort's setters and redraw only in refresh(), which runs on every PhotoSort::changed, so a change
 * made in either view shows in the other. Row and action positions come from sortOrders, and
 * orderIndex maps an order back to its position.
 */
#include "ui/toolbar/sort_order_control.h"

#include <array>

#include <QActionGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QStandardItemModel>

#include "ui/kit/icons.h"
#include "ui/kit/style.h"
#include "ui/kit/tour_target_registry.h"
#include "ui/toolbar/toolbar_button_labels.h"
#include "workspace/bursts/photo_sort.h"

namespace kelvora {

namespace {

// The order of the combo rows and of the menu actions; picker indexes and orderActions_ indexes
// are positions in this array, so reordering it reorders both views.
constexpr std::array<ImportPhotoSortOrder, 4> sortOrders{ImportPhotoSortOrder::captureDate, ImportPhotoSortOrder::filename,
                                                         ImportPhotoSortOrder::rating, ImportPhotoSortOrder::aiScore};

// A linear lookup of an order's position; an order not in the array maps to 0, the capture-date
// entry.
int orderIndex(ImportPhotoSortOrder order) {
    for (std::size_t i = 0; i < sortOrders.size(); ++i)
        if (sortOrders[i] == order) return int(i);
    return 0;
}


}  // namespace

SortOrderControl::SortOrderControl(PhotoSort& sort, TourTargetRegistry* registry, QWidget* parent)
    : QWidget(parent), sort_(sort) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new style::FramedToolbarGroup(this);
    frame->setToolTip(QStringLiteral("Sort"));
    outer->addWidget(frame);

    // A flat tool button that takes no focus and ignores the mouse, used only as an icon-and-text
    // label in front of the picker.
    auto* label = new QToolButton(frame);
    label->setIcon(icon(QStringLiteral("arrow.up.arrow.down")));
    label->setText(QStringLiteral("Sort"));
    label->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    label->setAutoRaise(true);
    label->setFocusPolicy(Qt::NoFocus);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = style::font(style::TextStyle::caption2);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setToolTip(QStringLiteral("Sort"));
    frame->row()->addWidget(label);

    picker_ = new QComboBox(frame);
    picker_->setObjectName(QStringLiteral("dovi.import.sort"));
    picker_->setAccessibleName(QStringLiteral("Sort"));
    picker_->setFixedWidth(132);
    orders_ = new QStandardItemModel(picker_);
    for (const auto order : sortOrders) {
        auto* item = new QStandardItem(QString::fromStdString(PhotoSort::orderTitle(order)));
        // Each row also stores its position under Qt::UserRole, the same number as its row index.
        item->setData(orderIndex(order), Qt::UserRole);
        orders_->appendRow(item);
    }
    picker_->setModel(orders_);
    frame->row()->addWidget(picker_);

    direction_ = new QToolButton(frame);
    direction_->setObjectName(QStringLiteral("dovi.import.sort-reverse"));
    direction_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    direction_->setMinimumWidth(88);
    frame->row()->addWidget(direction_);

    // `activated` comes from the photographer only, never from refresh().
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        // An out-of-range index is ignored rather than read past the array's four entries.
        if (index < 0 || index >= int(sortOrders.size())) return;
        sort_.setOrder(sortOrders[std::size_t(index)]);
    });
    // Flips the current direction; whether the button can be pressed at all is set in refresh from
    // directionEnabled().
    connect(direction_, &QToolButton::clicked, this,
            [this] { sort_.setReversed(!sort_.reversed()); });
    connect(&sort_, &PhotoSort::changed, this, &SortOrderControl::refresh);
    refresh();
    // Both sort controls register under the same target name "photoSortControl".
    if (registry) registry->registerTarget(QStringLiteral("photoSortControl"), this);
}

void SortOrderControl::refresh() {
    const auto order = sort_.order();
    // The score order is disabled while no score sort is available, yet setCurrentIndex below
    // still selects it when it is the current order.
    orders_->item(orderIndex(ImportPhotoSortOrder::aiScore))->setEnabled(sort_.scoreSortAvailable());
    // setCurrentIndex does not emit activated, so refreshing cannot write the order back to the
    // sort.
    picker_->setCurrentIndex(orderIndex(order));
    picker_->setToolTip(QString::fromStdString(sort_.pickerHelp()));
    const QString title = QString::fromStdString(sort_.directionTitle());
    direction_->setText(title);
    direction_->setIcon(icon(QString::fromStdString(sort_.directionSymbol())));
    direction_->setEnabled(sort_.directionEnabled());
    direction_->setToolTip(QString::fromStdString(sort_.reverseHelp()));
    direction_->setAccessibleName(QStringLiteral("Sort direction: ") + title);
}

SortMenuCompactControl::SortMenuCompactControl(PhotoSort& sort, TourTargetRegistry* registry, QWidget* parent)
    : QToolButton(parent), sort_(sort) {
    setObjectName(QStringLiteral("dovi.import.sort-menu"));
    setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(this);
    menu->addSection(QStringLiteral("Sort by"));
    group_ = new QActionGroup(this);
    group_->setExclusive(true);
    // Each action's lambda captures its own order by value, so triggering it sets that order with
    // no index lookup.
    for (const auto order : sortOrders) {
        QAction* action = menu->addAction(QString::fromStdString(PhotoSort::orderTitle(order)));
        action->setCheckable(true);
        group_->addAction(action);
        orderActions_.push_back(action);
        connect(action, &QAction::triggered, this, [this, order] { sort_.setOrder(order); });
    }
    menu->addSeparator();
    // Created without text; refresh fills in its title, icon, enabled state and tooltip.
    direction_ = menu->addAction(QString());
    connect(direction_, &QAction::triggered, this,
            [this] { sort_.setReversed(!sort_.reversed()); });
    // Lets the direction action's tooltip show inside the menu.
    menu->setToolTipsVisible(true);
    setMenu(menu);
    connect(&sort_, &PhotoSort::changed, this, &SortMenuCompactControl::refresh);
    refresh();
    if (registry) registry->registerTarget(QStringLiteral("photoSortControl"), this);
}

void SortMenuCompactControl::refresh() {
    const auto order = sort_.order();
    const QString symbol = QString::fromStdString(sort_.directionSymbol());
    toolbarIconButtonLabel(*this, QStringLiteral("Sort"), symbol);
    orderActions_[orderIndex(ImportPhotoSortOrder::aiScore)]->setEnabled(sort_.scoreSortAvailable());
    // Checking one action in the exclusive group unchecks the one checked before.
    orderActions_[orderIndex(order)]->setChecked(true);
    direction_->setText(QString::fromStdString(sort_.directionTitle()));
    direction_->setIcon(kelvora::icon(symbol));
    direction_->setEnabled(sort_.directionEnabled());
    direction_->setToolTip(QString::fromStdString(sort_.reverseHelp()));
    setToolTip(QString::fromStdString(sort_.compactHelp()));
}

}  // namespace kelvora
