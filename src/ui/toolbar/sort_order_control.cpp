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
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_source_controls.h"

namespace kelvora {

namespace {

constexpr std::array<ImportPhotoSortOrder, 4> sortOrders{ImportPhotoSortOrder::captureDate, ImportPhotoSortOrder::filename,
                                                         ImportPhotoSortOrder::rating, ImportPhotoSortOrder::aiScore};

int orderIndex(ImportPhotoSortOrder order) {
    for (std::size_t i = 0; i < sortOrders.size(); ++i)
        if (sortOrders[i] == order) return int(i);
    return 0;
}


}  // namespace

SortOrderControl::SortOrderControl(WorkspaceController& controller, TourTargetRegistry* registry, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new style::FramedToolbarGroup(this);
    frame->setToolTip(QStringLiteral("Sort"));
    outer->addWidget(frame);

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
        auto* item = new QStandardItem(QString::fromStdString(sortOrderTitle(order)));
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
        if (index < 0 || index >= int(sortOrders.size())) return;
        controller_.setActivePhotoSortOrder(sortOrders[std::size_t(index)]);
    });
    connect(direction_, &QToolButton::clicked, this,
            [this] { controller_.setActiveSortReversed(!controller_.model().activeSortReversed()); });
    connect(&controller_, &WorkspaceController::changed, this, &SortOrderControl::refresh);
    connect(&controller_.store(), &SelvaneSettingsStore::settingsChanged, this, &SortOrderControl::refresh);
    refresh();
    if (registry) registry->registerTarget(QStringLiteral("photoSortControl"), this);
}

void SortOrderControl::refresh() {
    const auto& model = controller_.model();
    const auto order = model.activePhotoSortOrder();
    const bool reversed = model.activeSortReversed();
    orders_->item(orderIndex(ImportPhotoSortOrder::aiScore))->setEnabled(model.scoreSortAvailableInCurrentContext());
    picker_->setCurrentIndex(orderIndex(order));
    picker_->setToolTip(QString::fromStdString(sortPickerHelp(model.isBurstOpen())));
    const QString title = QString::fromStdString(model.activeSortDirectionTitle());
    direction_->setText(title);
    direction_->setIcon(icon(QString::fromStdString(sortDirectionSymbol(order, reversed))));
    direction_->setEnabled(sortDirectionEnabled(model));
    direction_->setToolTip(QString::fromStdString(model.activeSortReverseHelp()));
    direction_->setAccessibleName(QStringLiteral("Sort direction: ") + title);
}

SortMenuCompactControl::SortMenuCompactControl(WorkspaceController& controller, TourTargetRegistry* registry,
                                               QWidget* parent)
    : QToolButton(parent), controller_(controller) {
    setObjectName(QStringLiteral("dovi.import.sort-menu"));
    setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(this);
    menu->addSection(QStringLiteral("Sort by"));
    group_ = new QActionGroup(this);
    group_->setExclusive(true);
    for (const auto order : sortOrders) {
        QAction* action = menu->addAction(QString::fromStdString(sortOrderTitle(order)));
        action->setCheckable(true);
        group_->addAction(action);
        orderActions_.push_back(action);
        connect(action, &QAction::triggered, this, [this, order] { controller_.setActivePhotoSortOrder(order); });
    }
    menu->addSeparator();
    direction_ = menu->addAction(QString());
    connect(direction_, &QAction::triggered, this,
            [this] { controller_.setActiveSortReversed(!controller_.model().activeSortReversed()); });
    menu->setToolTipsVisible(true);
    setMenu(menu);
    connect(&controller_, &WorkspaceController::changed, this, &SortMenuCompactControl::refresh);
    connect(&controller_.store(), &SelvaneSettingsStore::settingsChanged, this, &SortMenuCompactControl::refresh);
    refresh();
    if (registry) registry->registerTarget(QStringLiteral("photoSortControl"), this);
}

void SortMenuCompactControl::refresh() {
    const auto& model = controller_.model();
    const auto order = model.activePhotoSortOrder();
    const QString symbol = QString::fromStdString(sortDirectionSymbol(order, model.activeSortReversed()));
    toolbarIconButtonLabel(*this, QStringLiteral("Sort"), symbol);
    orderActions_[orderIndex(ImportPhotoSortOrder::aiScore)]->setEnabled(model.scoreSortAvailableInCurrentContext());
    orderActions_[orderIndex(order)]->setChecked(true);
    direction_->setText(QString::fromStdString(model.activeSortDirectionTitle()));
    direction_->setIcon(kelvora::icon(symbol));
    direction_->setEnabled(sortDirectionEnabled(model));
    direction_->setToolTip(QString::fromStdString(model.activeSortReverseHelp()));
    setToolTip(QString::fromStdString(sortMenuCompactHelp(model)));
}

}  // namespace kelvora
