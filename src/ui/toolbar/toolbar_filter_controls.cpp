/*
 * Builds four toolbar controls: burst quality, burst photo filter, Best Shots limit and Best Shots
 * sort. The three menus sit on ToolbarMenuButton, a menu button whose QMenu is rebuilt from
 * workspace menu item lists. Each control connects its refresh to the workspace change flush and
 * runs it once at construction. Refresh reads the current burst settings from ToolbarActions,
 * relabels the button through change-checking helpers, and, for a menu, hands freshly computed
 * items to showItems. A triggered item arrives as its index in that list, dividers counted, and
 * the control maps it to an enum case before calling the matching setter.
 */
#include "ui/toolbar/toolbar_filter_controls.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMenu>

#include "ui/kit/icons.h"
#include "ui/kit/style.h"
#include "ui/kit/tour_target_registry.h"
#include "ui/toolbar/toolbar_button_labels.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/change_flush.h"
#include "workspace/toolbar/toolbar_actions.h"
#include "workspace/workspace_model.h"

namespace kelvora {

namespace {

// Both overloads read the bytes as UTF-8; the view form passes the explicit length, since a
// string_view need not end in a null.
QString qs(const std::string& text) { return QString::fromStdString(text); }
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// A menu button whose item triggers call a function (the quality and limit menus).
class CallbackMenuButton final : public ToolbarMenuButton {
public:
    // Lets a control supply its index-to-action mapping as a lambda instead of deriving its own
    // ToolbarMenuButton subclass.
    explicit CallbackMenuButton(std::function<void(std::size_t)> triggered, QWidget* parent = nullptr)
        : ToolbarMenuButton(parent), triggered_(std::move(triggered)) {}

protected:
    void itemTriggered(std::size_t index) override { triggered_(index); }

private:
    std::function<void(std::size_t)> triggered_;
};

// Sets the label only when it changed (refresh runs on every workspace change).
void label(QToolButton& button, const QString& title, const QString& symbol) {
    // The symbol name is kept in a dynamic property because a QIcon cannot be compared back to the
    // name it came from; a matching text and symbol skip the icon reload.
    if (button.text() == title && button.property("symbol").toString() == symbol) return;
    toolbarButtonLabel(button, title, symbol);
    button.setProperty("symbol", symbol);
}

void tooltip(QWidget& widget, const QString& text) {
    if (widget.toolTip() != text) widget.setToolTip(text);
}

}  // namespace

QToolButton* toolbarGroupCaption(QWidget* parent, const QString& title, const QString& systemImage) {
    auto* caption = new QToolButton(parent);
    caption->setIcon(icon(systemImage));
    caption->setText(title);
    caption->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Auto-raise drops the button frame; with no focus and mouse events passing through, the
    // caption acts as a static label.
    caption->setAutoRaise(true);
    caption->setFocusPolicy(Qt::NoFocus);
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = style::font(style::TextStyle::caption2);
    font.setWeight(QFont::DemiBold);
    caption->setFont(font);
    QPalette palette = caption->palette();
    palette.setColor(QPalette::ButtonText, style::secondary(palette));
    caption->setPalette(palette);
    caption->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return caption;
}

// ---------------------------------------------------------------- ToolbarMenuButton

ToolbarMenuButton::ToolbarMenuButton(QWidget* parent) : QToolButton(parent), menu_(new QMenu(this)) {
    setAutoRaise(false);
    // Instant popup opens the menu on any click, so the button itself carries no action of its
    // own.
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(14, 14));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Lets each item's help text, set in showItems, appear as a tooltip inside the menu.
    menu_->setToolTipsVisible(true);
    setMenu(menu_);
}

void ToolbarMenuButton::showItems(const std::vector<ImportToolbarMenuItem>& items) {
    // Comparing the whole list keeps the existing actions when a refresh yields equal items.
    if (items == shown_) return;
    shown_ = items;
    // The old actions go later: this may run while one of them is still emitting.
    for (QAction* action : menu_->actions()) {
        menu_->removeAction(action);
        action->deleteLater();
    }
    // actions_ is rebuilt in step with items, one entry per item, so itemAction(i) and the index
    // passed to itemTriggered both match items[i].
    actions_.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        if (item.isDivider) {
            // Dividers get a slot too; skipping them would shift every later index.
            actions_.push_back(menu_->addSeparator());
            continue;
        }
        QAction* action = menu_->addAction(qs(item.title));
        if (!item.systemImage.empty()) action->setIcon(kelvora::icon(qs(item.systemImage)));
        action->setIconVisibleInMenu(true);
        action->setToolTip(item.help.empty() ? qs(item.title) : qs(item.help));
        if (!item.identifier.empty()) action->setObjectName(qs(item.identifier));
        action->setEnabled(item.enabled);
        // The check mark is the item's image; the checked state tells tests and assistive tools.
        action->setCheckable(item.checked);
        action->setChecked(item.checked);
        // Captures the item's position, which the owning control maps back to an enum case.
        connect(action, &QAction::triggered, this, [this, i] { itemTriggered(i); });
        actions_.push_back(action);
    }
}

QAction* ToolbarMenuButton::itemAction(std::size_t index) const {
    // Out-of-range indices, including any before the first showItems, give null.
    return index < actions_.size() ? actions_[index] : nullptr;
}

// ---------------------------------------------------------------- burst quality

BurstTypeControl::BurstTypeControl(ToolbarActions& toolbar, QWidget* parent)
    : QWidget(parent), toolbar_(toolbar) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new style::FramedToolbarGroup(this);
    outer->addWidget(frame);
    // The same help text goes on the caption, the frame and the control, so hovering anywhere in
    // the group shows it.
    const QString help = qs(burstTypeControlHelp);
    auto* caption = toolbarGroupCaption(frame, QStringLiteral("Burst quality"), QStringLiteral("sparkles"));
    caption->setToolTip(help);
    frame->row()->addWidget(caption);
    frame->setToolTip(help);
    setToolTip(help);

    menu_ = new CallbackMenuButton([this](std::size_t index) {
        // "All Bursts", a divider, then the filters after `all` in declaration order.
        constexpr auto filters = EnumStrings<ImportBurstTypeFilter>::allCases;
        // Item 1 is the divider and does nothing. An index i from 2 up to allCases.size() picks
        // allCases[i - 1]: with four cases, items 2, 3 and 4 reach cases 1, 2 and 3, and any index
        // past them is ignored.
        if (index == 0) {
            toolbar_.toggleBurstTypeFilter(ImportBurstTypeFilter::all);
        } else if (index >= 2 && index < filters.size() + 1) {
            toolbar_.toggleBurstTypeFilter(filters[index - 1]);
        }
    });
    menu_->setParent(frame);
    menu_->setObjectName(QStringLiteral("dovi.import.burst-type"));
    frame->row()->addWidget(menu_);

    connect(&toolbar_.flush(), &WorkspaceChangeFlush::changed, this, &BurstTypeControl::refresh);
    refresh();
}

void BurstTypeControl::refresh() {
    const auto& filters = toolbar_.bursts().burstTypeFilters;
    const auto& scanner = toolbar_.scanner();
    // Whether counts are wanted is decided by showsBurstTypeCounts from the scan and analysis
    // state; the same flag also goes to the item builder.
    const bool counts = showsBurstTypeCounts(scanner.isScanning(), scanner.aiProgress().isActive);
    label(*menu_, qs(burstTypeFilterTitle(filters)), qs(burstTypeFilterSymbol(filters)));
    // The counts come from the model's cached overview metrics.
    static const std::map<ImportBurstTriageBucket, std::int64_t> none;
    // When counts are off, the builder gets the empty map created once at first use, so refresh
    // allocates none.
    menu_->showItems(burstTypeFilterMenuItems(filters, counts ? toolbar_.model().burstTypeCounts() : none, counts));
}

// ---------------------------------------------------------------- burst photo filter

BurstPhotoFilterCompactControl::BurstPhotoFilterCompactControl(ToolbarActions& toolbar,
                                                               TourTargetRegistry* registry, QWidget* parent)
    : ToolbarMenuButton(parent), toolbar_(toolbar) {
    setObjectName(QStringLiteral("dovi.import.burst-photo-filters"));
    connect(&toolbar_.flush(), &WorkspaceChangeFlush::changed, this, &BurstPhotoFilterCompactControl::refresh);
    refresh();
    // Registered after the first refresh, so the control already has its label and enabled state
    // when handed over.
    if (registry) registry->registerTarget(QStringLiteral("photoFilters"), this);
}

void BurstPhotoFilterCompactControl::refresh() {
    const auto& model = toolbar_.model();
    const auto& filter = toolbar_.bursts().burstPhotoFilter;
    bool ready = false;
    // The filter needs an opened burst whose score tools are enabled; with no burst open, or
    // openedBurst empty, the control stays disabled.
    if (toolbar_.model().isBurstOpen()) {
        const auto burst = model.openedBurst();
        ready = burst && model.scoreTools().burstScoreToolsEnabled(*burst);
    }
    label(*this, qs(burstPhotoFilterTitle(filter)), qs(burstPhotoFilterSymbol(filter)));
    setEnabled(ready);
    tooltip(*this, qs(burstPhotoFilterHelp(ready, filter)));
    // Items are refreshed even while disabled, so the menu is current the moment the button is
    // enabled.
    showItems(burstPhotoFilterMenuItems(filter));
}

void BurstPhotoFilterCompactControl::itemTriggered(std::size_t index) {
    constexpr auto filters = EnumStrings<ImportBurstPhotoFilter>::allCases;
    // Indices below allCases.size() each set one filter, index allCases.size() does nothing, and
    // allCases.size() + 1 clears. With three filters, items 0 to 2 set, 3 does nothing and 4
    // clears.
    if (index < filters.size()) {
        toolbar_.setBurstPhotoFilter(filters[index]);
    } else if (index == filters.size() + 1) {
        toolbar_.clearBurstPhotoFilter();
    }
}

// ---------------------------------------------------------------- Best Shots limit

BestShotsLimitControl::BestShotsLimitControl(ToolbarActions& toolbar, QWidget* parent)
    : QWidget(parent), toolbar_(toolbar) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new style::FramedToolbarGroup(this);
    outer->addWidget(frame);
    const QString help = qs(bestShotsLimitControlHelp);
    auto* caption = toolbarGroupCaption(frame, QStringLiteral("Best"), QStringLiteral("sparkles"));
    caption->setToolTip(help);
    frame->row()->addWidget(caption);
    frame->setToolTip(help);
    setToolTip(help);

    menu_ = new CallbackMenuButton([this](std::size_t index) {
        constexpr auto limits = EnumStrings<ImportBestShotsLimit>::allCases;
        // Items map one-to-one onto ImportBestShotsLimit cases; any extra index does nothing.
        if (index < limits.size()) toolbar_.setBestShotsLimit(limits[index]);
    });
    menu_->setParent(frame);
    menu_->setObjectName(QStringLiteral("dovi.import.best-shots-limit"));
    frame->row()->addWidget(menu_);

    connect(&toolbar_.flush(), &WorkspaceChangeFlush::changed, this, &BestShotsLimitControl::refresh);
    refresh();
}

void BestShotsLimitControl::refresh() {
    const ImportBestShotsLimit limit = toolbar_.bursts().bestShotsLimit;
    // The title follows the limit while the symbol stays fixed, so label() reloads only when the
    // title changes.
    label(*menu_, qs(bestShotsLimitTitle(limit)), QStringLiteral("sparkles"));
    // The button's tooltip describes the current limit, unlike the group-wide help set on the
    // caption and frame.
    tooltip(*menu_, qs(bestShotsLimitHelp(limit)));
    menu_->showItems(bestShotsLimitMenuItems(limit));
}

// ---------------------------------------------------------------- Best Shots sort

BestShotsSortControl::BestShotsSortControl(ToolbarActions& toolbar, QWidget* parent)
    : QWidget(parent), toolbar_(toolbar) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new style::FramedToolbarGroup(this);
    outer->addWidget(frame);
    const QString help = qs(bestShotsSortControlHelp);
    auto* caption = toolbarGroupCaption(frame, QStringLiteral("Sort"), QStringLiteral("arrow.up.arrow.down"));
    caption->setToolTip(help);
    frame->row()->addWidget(caption);
    frame->setToolTip(help);
    setToolTip(help);

    picker_ = new QWidget(frame);
    picker_->setObjectName(QStringLiteral("dovi.import.best-shots-sort"));
    picker_->setAccessibleName(QStringLiteral("Best Shots Sort"));
    picker_->setFixedWidth(238);
    auto* segments = new QHBoxLayout(picker_);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    group_ = new QButtonGroup(this);
    // Exclusive grouping unchecks the other segment whenever one is checked, whether by a click or
    // by refresh.
    group_->setExclusive(true);
    auto makeSegment = [&](ImportBestShotsSortOrder order) {
        auto* button = new QToolButton(picker_);
        button->setText(qs(bestShotsSortTitle(order)));
        button->setAccessibleName(button->text());
        button->setCheckable(true);
        // Both segments expand, sharing the picker's fixed 238 pixels.
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segments->addWidget(button);
        group_->addButton(button);
        // `clicked` comes from the photographer only, never from refresh().
        connect(button, &QToolButton::clicked, this, [this, order] {
            toolbar_.setBestShotsSortOrder(order);
            // Refreshing at once re-checks the segment of whatever order the toolbar now holds,
            // without waiting for the change flush.
            refresh();
        });
        return button;
    };
    burstAndScore_ = makeSegment(ImportBestShotsSortOrder::burstAndScore);
    score_ = makeSegment(ImportBestShotsSortOrder::score);
    frame->row()->addWidget(picker_);

    connect(&toolbar_.flush(), &WorkspaceChangeFlush::changed, this, &BestShotsSortControl::refresh);
    refresh();
}

QToolButton* BestShotsSortControl::segment(ImportBestShotsSortOrder order) const {
    // Any order other than burstAndScore maps to the score segment.
    return order == ImportBestShotsSortOrder::burstAndScore ? burstAndScore_ : score_;
}

void BestShotsSortControl::refresh() {
    const ImportBestShotsSortOrder order = toolbar_.bursts().bestShotsSortOrder;
    // setChecked emits no clicked signal, so this never calls setBestShotsSortOrder again.
    segment(order)->setChecked(true);
    tooltip(*picker_, qs(bestShotsSortHelp(order)));
}

}  // namespace kelvora
