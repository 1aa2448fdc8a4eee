/*
 * Builds two review controls: an Actions menu button shown only while a burst is open, and a
 * framed cluster holding the analysis progress label and a Compare menu, shown only when no burst
 * is open. refresh runs at construction and on every workspace flush and settings change,
 * rebuilding the menu items each time. It stores the burst the Actions menu was built for and
 * whether that menu starts with the top-compare block, so trigger can turn a chosen index back
 * into a toolbar action. Both menus send their choices to trigger, which tells them apart by a
 * flag.
 */
#include "ui/toolbar/review_action_controls.h"

#include <chrono>

#include <QHBoxLayout>
#include <QToolButton>

#include "base/clock.h"
#include "ui/kit/icons.h"
#include "ui/kit/style.h"
#include "ui/toolbar/ai_progress_status.h"
#include "ui/toolbar/toolbar_button_labels.h"
#include "ui/toolbar/toolbar_filter_controls.h"
#include "workspace/culling/compare_marks.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/position/photo_selection.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/change_flush.h"
#include "workspace/toolbar/toolbar_actions.h"
#include "workspace/workspace_model.h"
#include "workspace/toolbar/toolbar_menus.h"
#include "workspace/position/review_position.h"

namespace kelvora {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Sends the chosen item index to a callback, so both menus share trigger with a different flag.
class ForwardingMenuButton final : public ToolbarMenuButton {
public:
    ForwardingMenuButton(std::function<void(std::size_t)> triggered, QWidget* parent)
        : ToolbarMenuButton(parent), triggered_(std::move(triggered)) {}

protected:
    void itemTriggered(std::size_t index) override { triggered_(index); }

private:
    std::function<void(std::size_t)> triggered_;
};

// The pair items' positions after the optional top-N block (open, divider, A, B).
enum PairItem : std::size_t { openPair = 0, slotA = 2, slotB = 3 };
// Subtracted from an Actions-menu index so the pair items line up with the Compare menu's
// positions.
constexpr std::size_t topItemCount = 3;  // top 2, top 3, divider

}  // namespace

ReviewActionControls::ReviewActionControls(ToolbarActions& toolbar, const Clock* clock, QWidget* parent)
    : QWidget(parent), toolbar_(toolbar), clock_(clock ? clock : &systemClock()) {
    setObjectName(QStringLiteral("dovi.import.review-actions"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    actions_ = new ForwardingMenuButton([this](std::size_t index) { trigger(true, index); }, this);
    actions_->setObjectName(QStringLiteral("dovi.import.opened-burst-actions"));
    toolbarIconButtonLabel(*actions_, QStringLiteral("Actions"), QStringLiteral("ellipsis.circle"));
    actions_->setToolTip(qs(openedBurstActionsHelp));
    row->addWidget(actions_);

    auto* frame = new style::FramedToolbarGroup(this);
    cluster_ = frame;
    cluster_->setObjectName(QStringLiteral("dovi.import.review-action-cluster"));
    row->addWidget(cluster_);

    aiLabel_ = new AIProgressStatusLabel(toolbar_, frame);
    frame->row()->addWidget(aiLabel_);

    compare_ = new ForwardingMenuButton([this](std::size_t index) { trigger(false, index); }, frame);
    compare_->setObjectName(QStringLiteral("dovi.import.compare-menu"));
    // The toolkit's default menu style: no border.
    compare_->setAutoRaise(true);
    toolbarButtonLabel(*compare_, QStringLiteral("Compare"), QStringLiteral("rectangle.split.2x1"));
    frame->row()->addWidget(compare_);

    connect(&toolbar_.flush(), &WorkspaceChangeFlush::changed, this, &ReviewActionControls::refresh);
    connect(&toolbar_.store(), &SelvaneSettingsStore::settingsChanged, this, &ReviewActionControls::refresh);
    refresh();
}

bool ReviewActionControls::isProgressTimerActive() const { return aiLabel_->isTimerActive(); }

bool ReviewActionControls::hasContent() const {
    // An open burst always counts as content; otherwise the overview rule decides from analysis
    // activity and whether any photos exist.
    if (toolbar_.model().isBurstOpen()) return true;
    const auto& scanner = toolbar_.scanner();
    return showsOverviewReviewActionControls(scanner.aiProgress().isActive, !scanner.list().empty());
}

void ReviewActionControls::refresh() {
    const auto& model = toolbar_.model();
    const auto& settings = toolbar_.store().settings();
    const auto& scanner = toolbar_.scanner();
    const bool burstOpen = toolbar_.model().isBurstOpen();
    const auto& culling = toolbar_.culling();
    const bool canOpenPair = culling.compare().canOpenComparePair();
    const bool hasSelected = culling.position().photos().selectedItemIDForCompare().has_value();

    actions_->setVisible(burstOpen);
    if (burstOpen) {
        ImportOpenedBurstActionsInputs inputs;
        // Kept so a later trigger acts on the burst this menu was built for.
        menuBurst_ = model.openedBurst();
        if (menuBurst_) {
            inputs.hasBurst = true;
            inputs.scoreToolsEnabled = model.scoreTools().burstScoreToolsEnabled(*menuBurst_);
            inputs.topCompareCount = menuBurst_->topCompareItems().size();
            inputs.analyzedCount = menuBurst_->analyzedCount;
            inputs.rankedCount = menuBurst_->rankedItems.size();
        }
        inputs.canOpenComparePair = canOpenPair;
        inputs.hasSelectedItemForCompare = hasSelected;
        // True only with a burst, when the item list begins with the top-2, top-3 and divider
        // block.
        menuHasTopItems_ = inputs.hasBurst;
        actions_->showItems(openedBurstActionItems(inputs, settings));
    } else {
        menuBurst_.reset();
    }

    const bool aiActive = scanner.aiProgress().isActive;
    const bool hasPhotos = !scanner.list().empty();
    cluster_->setVisible(!burstOpen && showsOverviewReviewActionControls(aiActive, hasPhotos));
    compare_->setVisible(hasPhotos);
    aiLabel_->setActive(!burstOpen && aiActive);
    // The Compare menu is rebuilt only when it can show; the tooltip is set only when its text
    // changes.
    if (hasPhotos && !burstOpen) {
        const QString help = qs(compareMenuHelp(culling.compare().compareStatusText()));
        if (compare_->toolTip() != help) compare_->setToolTip(help);
        compare_->showItems(compareMenuItems(canOpenPair, hasSelected, settings));
    }
}

void ReviewActionControls::trigger(bool actionsMenu, std::size_t index) {
    if (actionsMenu && menuHasTopItems_) {
        // With the top block, index 0 compares the top 2 and index 1 the top 3; nothing happens if
        // no burst was stored.
        if (index == 0 || index == 1) {
            if (const auto burst = menuBurst_) toolbar_.compareTopOfBurst(*burst, index == 0 ? 2 : 3);
            return;
        }
        // For example Actions index 5 becomes 2 and marks the left slot, matching Compare index 2.
        index -= topItemCount;
    }
    switch (index) {
        case openPair: toolbar_.openComparePairFromMenu(); break;
        case slotA: toolbar_.markSelectedForCompare(GalleryCompareSlot::left); break;
        case slotB: toolbar_.markSelectedForCompare(GalleryCompareSlot::right); break;
        default: break;
    }
}

}  // namespace kelvora
