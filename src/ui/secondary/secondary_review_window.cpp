/*
 * The detached review window: a header with a four-segment mode picker, the source title, a
 * placement indicator and a close button, over a stack with one page per review mode. Each page is
 * itself a stack that holds that mode's empty state and its content, so switching modes and
 * switching between empty and filled are independent. Every model `changed` signal runs `refresh`,
 * which updates the header and picks the pages; the surfaces' own content refresh is then
 * requested through a `RefreshCoalescer`. Burst-inspector content comes from a caller-supplied
 * builder, and compare panes are rebuilt only when their count changes. Keys go to the model, and
 * a press anywhere activates the window.
 */
#include "ui/secondary/secondary_review_window.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/kit/icons.h"
#include "ui/kit/key_event_monitor.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/refresh_coalescer.h"
#include "ui/kit/style.h"
#include "ui/secondary/secondary_focus_sheet.h"
#include "ui/secondary/secondary_photo_views.h"
#include "workspace/eye_check_crop_source.h"
#include "workspace/scanner_view.h"
#include "workspace/secondary/secondary_review_window_model.h"
#include "workspace/selvane_settings_store.h"

namespace kelvora {

namespace {

// Each mode's position here is its page index, its picker button id and its `emptyStates_` slot,
// and `refreshSurface` casts `context.mode()` straight to a page index, so this order must match
// the enum's numeric order.
constexpr std::array<ImportSecondaryReviewMode, 4> modes{
    ImportSecondaryReviewMode::burstInspector, ImportSecondaryReviewMode::loupe, ImportSecondaryReviewMode::compare,
    ImportSecondaryReviewMode::focusSheet};

// Uses the view's explicit size, so the view need not be null-terminated.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// The icon symbol, heading and detail line of one mode's empty page.
struct EmptyTexts {
    const char* symbol;
    const char* title;
    const char* detail;
};

EmptyTexts emptyTexts(ImportSecondaryReviewMode mode) {
    switch (mode) {
        case ImportSecondaryReviewMode::burstInspector:
            return {"square.stack.3d.up", "No burst selected", "Select a burst in Import Cull to inspect its photos here."};
        case ImportSecondaryReviewMode::loupe:
            return {"photo.on.rectangle.angled", "No photo selected", "Open a source or select a photo in Import Cull."};
        case ImportSecondaryReviewMode::compare:
            return {"rectangle.split.2x1", "Nothing to compare", "Select two photos or open a ranked burst."};
        case ImportSecondaryReviewMode::focusSheet:
            return {"square.grid.3x3", "No focus set", "Open a burst or select photos after AI analysis."};
    }
    return {"", "", ""};
}

// Changes only the WindowText role, which a label's text and a plain frame's line are drawn with;
// the rest of the widget's palette is kept.
void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette look = widget->palette();
    look.setColor(QPalette::WindowText, colour);
    widget->setPalette(look);
}

}  // namespace

ImportSecondaryEmptyState::ImportSecondaryEmptyState(const QString& symbol, const QString& title,
                                                     const QString& detail, QWidget* parent)
    : QWidget(parent) {
    setObjectName("kelvora.secondary.empty-state");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    // Equal stretches above and below keep the icon, heading and detail centred vertically.
    column->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setObjectName("kelvora.secondary.empty-state.symbol");
    icon->setAlignment(Qt::AlignCenter);
    // Rendered at the screen's device pixel ratio, so the 34-point icon stays sharp on
    // high-density displays.
    icon->setPixmap(iconPixmap(symbol, 34, devicePixelRatioF(), style::secondary(palette())));
    auto* heading = new PlainLabel(title, this);
    heading->setObjectName("kelvora.secondary.empty-state.title");
    heading->setFont(style::font(style::TextStyle::headline));
    auto* line = new PlainLabel(detail, this);
    line->setObjectName("kelvora.secondary.empty-state.detail");
    line->setFont(style::font(style::TextStyle::callout));
    line->setWordWrap(true);
    setTextColour(line, style::secondary(palette()));
    for (QLabel* label : {static_cast<QLabel*>(heading), static_cast<QLabel*>(line)}) label->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addWidget(heading);
    column->addWidget(line);
    column->addStretch(1);
}

SecondaryReviewWindow::SecondaryReviewWindow(SecondaryReviewWindowModel& model, SelvaneSettingsStore& store,
                                             ContentBuilder burstInspectorContent, std::function<void()> onClose,
                                             Sources sources, QWidget* parent)
    : QWidget(parent, Qt::Window),
      model_(model),
      store_(store),
      burstInspectorContent_(std::move(burstInspectorContent)),
      onClose_(std::move(onClose)),
      sources_(std::move(sources)) {
    // A caller-supplied crop source is used as is; the window builds and owns one only when none
    // is given.
    crops_ = sources_.crops;
    if (!crops_) {
        // A photo's row: the scanner's copy and analysis, else the copy the window holds.
        ownCrops_ = std::make_unique<EyeCheckCropSource>(
            [this](const std::filesystem::path& id) -> std::optional<EyeCheckCropSource::Row> {
                std::optional<ImportMediaItem> found;
                // The scanner's index is used only when it falls within its current item list.
                if (const auto index = model_.scanner().index(id); index && *index < model_.scanner().items().size())
                    found = model_.scanner().items()[*index];
                if (const auto selected = model_.selectedItem(); !found && selected && selected->id == id)
                    found = selected;
                // Focus items are searched before compare items and the first match wins; the
                // analysis always comes from the model, whichever copy was found.
                for (const auto& list : {model_.focusItems(), model_.compareItems()})
                    for (const auto& item : list)
                        if (!found && item.id == id) found = item;
                if (!found) return std::nullopt;
                return EyeCheckCropSource::Row{*found, model_.analysis(id)};
            });
        crops_ = ownCrops_.get();
    }
    // The focus sheet is given a reference to these card sources, which is why the surfaces must
    // be deleted before this member goes.
    cardSources_ = std::make_unique<SecondaryCardSources>(sources_.cardSourcePool, sources_.cardSourceLookup);
    setObjectName("kelvora.secondary.window");
    setWindowTitle("Detached Review");
    setMinimumSize(minimumWidth, minimumHeight);
    // Strong focus lets the window take keyboard focus from a click as well as from Tab.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(this);
    header->setObjectName("kelvora.secondary.header");
    buildHeader(header);
    column->addWidget(header);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    setTextColour(divider, style::quaternary(palette(), 0.18));
    column->addWidget(divider);

    // The pages are added in `modes` order, so page 0 is the burst inspector, 1 the loupe, 2
    // compare and 3 the focus sheet.
    surfaces_ = new QStackedWidget(this);
    surfaces_->setObjectName("kelvora.secondary.surface");
    for (std::size_t i = 0; i < modes.size(); ++i) {
        auto* page = new QStackedWidget(surfaces_);
        page->setObjectName(text("kelvora.secondary.surface." + std::string(toString(modes[i]))));
        page->setAutoFillBackground(true);
        QPalette look = page->palette();
        look.setColor(QPalette::Window, look.color(QPalette::Base));
        page->setPalette(look);
        const auto texts = emptyTexts(modes[i]);
        emptyStates_[i] = new ImportSecondaryEmptyState(texts.symbol, texts.title, texts.detail, page);
        page->addWidget(emptyStates_[i]);
        pages_[i] = page;
        surfaces_->addWidget(page);
    }
    column->addWidget(surfaces_, 1);

    loupe_ = new SecondaryLoupeSurface(model_, *crops_, sources_.panes, pages_[1]);
    pages_[1]->addWidget(loupe_);
    compare_ = new QWidget(pages_[2]);
    compare_->setObjectName("kelvora.secondary.compare");
    compare_->setAutoFillBackground(true);
    // A black compare area makes the 1-pixel spacing between panes show as thin black dividers.
    QPalette black = compare_->palette();
    black.setColor(QPalette::Window, Qt::black);
    compare_->setPalette(black);
    auto* paneRow = new QHBoxLayout(compare_);
    paneRow->setContentsMargins(0, 0, 0, 0);
    paneRow->setSpacing(1);
    pages_[2]->addWidget(compare_);
    sheet_ = new SecondaryFocusSheet(model_, *crops_, *cardSources_, sources_.thumbnails, {}, pages_[3]);
    pages_[3]->addWidget(sheet_);
    // Content refreshes are queued here instead of being run inside `refresh` itself.
    contents_ = new RefreshCoalescer(this, [this] { refreshSurfaceContents(); });

    // Each key event is handed to the model's `handleKey`, converted through `doviKey` and
    // `modifierFlags`.
    keys_ = new LocalKeyEventMonitor(this, true, false, [this](QKeyEvent& event) {
        return model_.handleKey(doviKey(event), modifierFlags(event));
    });
    // A press anywhere in the window makes it the active one, so keys follow the click.
    installEventFilter(this);
    // This reaches only the widgets built so far; compare panes made later get the filter in
    // `rebuildComparePanes`.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);

    connect(&model_, &SecondaryReviewWindowModel::changed, this, &SecondaryReviewWindow::refresh);
    // The first call sets the header and the pages from the model's state at construction.
    refresh();
}

SecondaryReviewWindow::~SecondaryReviewWindow() {
    // The surfaces use the crop and thumbnail sources this window owns: they go first.
    delete surfaces_;
}

// Builds the header row: title, mode picker, stretch, source title, placement indicator and close
// button, left to right.
void SecondaryReviewWindow::buildHeader(QWidget* header) {
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);

    auto* titleIcon = new QLabel(header);
    titleIcon->setPixmap(iconPixmap("rectangle.split.2x1", 16, devicePixelRatioF(), palette().color(QPalette::WindowText)));
    auto* title = new PlainLabel("Detached", header);
    title->setObjectName("kelvora.secondary.title");
    title->setFont(style::font(style::TextStyle::headline));
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(5);
    titleRow->addWidget(titleIcon);
    titleRow->addWidget(title);
    row->addLayout(titleRow);

    // The mode picker: four exclusive segments, 196 in all.
    auto* picker = new QWidget(header);
    picker->setObjectName("kelvora.secondary.mode-picker");
    picker->setToolTip("Choose what the secondary window shows.");
    picker->setAccessibleName("Mode");
    picker->setFixedWidth(modePickerWidth);
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    modeGroup_ = new QButtonGroup(picker);
    modeGroup_->setExclusive(true);
    for (std::size_t i = 0; i < modes.size(); ++i) {
        auto* button = new QToolButton(picker);
        const auto mode = modes[i];
        button->setObjectName(text("kelvora.secondary.mode." + std::string(toString(mode))));
        button->setCheckable(true);
        button->setAutoRaise(false);
        button->setText(text(secondaryReviewModeTitle(mode)));
        button->setIcon(icon(text(secondaryReviewModeSymbol(mode))));
        button->setIconSize(QSize(14, 14));
        button->setToolTip(text(secondaryReviewModeTitle(mode)));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        // Integer division sets each segment's width, e.g. 196 / 4 = 49 for four modes.
        button->setFixedWidth(modePickerWidth / static_cast<int>(modes.size()));
        button->setFocusPolicy(Qt::NoFocus);
        // The group id is the mode's index, matching the page index.
        modeGroup_->addButton(button, static_cast<int>(i));
        modeButtons_[i] = button;
        segments->addWidget(button);
        // The click only asks for the mode; the checked segment and the page follow from the
        // model's context in `refresh`.
        connect(button, &QToolButton::clicked, this, [this, mode] { chooseMode(mode); });
    }
    row->addWidget(picker);
    row->addSpacing(12);
    row->addStretch(1);

    // Long source titles are shortened in the middle, keeping both ends visible.
    auto* source = new ElidedLabel({}, Qt::ElideMiddle, header);
    source->setObjectName("kelvora.secondary.source-title");
    QFont sourceFont = style::font(style::TextStyle::caption, QFont::DemiBold);
    source->setFont(sourceFont);
    setTextColour(source, style::secondary(palette()));
    sourceTitle_ = source;
    row->addWidget(source, 0);

    placement_ = new QWidget(header);
    placement_->setObjectName("kelvora.secondary.placement");
    auto* placementRow = new QHBoxLayout(placement_);
    placementRow->setContentsMargins(0, 0, 0, 0);
    placementRow->setSpacing(4);
    placementIcon_ = new QLabel(placement_);
    placementTitle_ = new PlainLabel({}, placement_);
    placementTitle_->setFont(style::font(style::TextStyle::caption));
    setTextColour(placementTitle_, style::tertiary(palette()));
    placementRow->addWidget(placementIcon_);
    placementRow->addWidget(placementTitle_);
    row->addWidget(placement_);

    auto* close = new QToolButton(header);
    close->setObjectName("kelvora.secondary.close");
    close->setAutoRaise(true);
    close->setIcon(icon("xmark"));
    close->setIconSize(QSize(12, 12));
    close->setToolTip("Close detached review");
    close->setAccessibleName("Close detached review");
    close->setFocusPolicy(Qt::NoFocus);
    // The button does not close the window itself; it only calls the owner's callback, when one is
    // set.
    connect(close, &QToolButton::clicked, this, [this] {
        if (onClose_) onClose_();
    });
    row->addWidget(close);
}

void SecondaryReviewWindow::chooseMode(ImportSecondaryReviewMode mode) {
    // The page switch is done by `refreshSurface`, which reads the mode back from the context.
    model_.context().setMode(mode);
    // Only these two are kept by the settings.
    if (mode == ImportSecondaryReviewMode::burstInspector || mode == ImportSecondaryReviewMode::focusSheet) {
        store_.update(
            [mode](SelvaneSettings& settings) { settings.importSecondaryReviewMode = mode; });
    }
}

void SecondaryReviewWindow::refresh() {
    refreshHeader();
    refreshSurface();
}

void SecondaryReviewWindow::refreshHeader() {
    const auto& context = model_.context();
    const auto index = static_cast<std::size_t>(context.mode());
    // The range check skips a mode with no button, and checking only when unchecked avoids
    // redundant updates; in the exclusive group checking one segment unchecks the others.
    if (index < modeButtons_.size() && !modeButtons_[index]->isChecked()) modeButtons_[index]->setChecked(true);
    sourceTitle_->setFullText(QString::fromStdString(context.sourceTitle()));
    // An empty placement title hides the whole indicator; otherwise the icon shows "display.2"
    // when a second display is present.
    const bool placed = !context.placementTitle().empty();
    placement_->setVisible(placed);
    if (placed) {
        placementTitle_->setText(QString::fromStdString(context.placementTitle()));
        placementIcon_->setPixmap(iconPixmap(context.hasSecondDisplay() ? "display.2" : "display", 13,
                                             devicePixelRatioF(), style::tertiary(palette())));
    }
}

void SecondaryReviewWindow::refreshSurface() {
    const auto& context = model_.context();
    const auto mode = context.mode();
    // The mode value is used directly as the page index (see the order of `modes`).
    surfaces_->setCurrentIndex(static_cast<int>(mode));

    // The burst inspector: its content while a burst with photos is inspected.
    const bool hasBurst = context.inspectedBurstSnapshot() && !model_.burstReviewDisplayItems().empty();
    auto* burstPage = pages_[0];
    // The content is built once, and only when a builder was given; if the builder returns null
    // nothing is added and it is tried again on the next refresh.
    if (hasBurst && !burstContent_ && burstInspectorContent_) {
        burstContent_ = burstInspectorContent_(*this, burstPage);
        if (burstContent_) burstPage->addWidget(burstContent_);
    }
    const bool showsBurst = hasBurst && burstContent_;
    burstPage->setCurrentWidget(showsBurst ? burstContent_ : static_cast<QWidget*>(emptyStates_[0]));
    // `burstInspectorShown` fires only on the step from hidden to visible: switching from loupe to
    // burst inspector with content calls it once, later refreshes do not, and leaving the mode
    // resets the flag so the next return calls it again.
    const bool burstVisible = showsBurst && mode == ImportSecondaryReviewMode::burstInspector;
    if (burstVisible && !burstContentShown_) {
        burstContentShown_ = true;
        model_.burstInspectorShown();
    }
    burstContentShown_ = burstVisible;

    // The other three: their content while they have photos, else the empty state.
    const bool hasSelection = model_.selectedItem().has_value();
    // The loupe shows whenever the model has a selected item, else its empty state.
    pages_[1]->setCurrentWidget(hasSelection ? static_cast<QWidget*>(loupe_) : emptyStates_[1]);
    const std::size_t compareCount = model_.compareItems().size();
    // Compare needs at least two photos; with one, the empty state shows and the existing panes
    // are left as they are.
    const bool compares = compareCount > 1;
    // The pane count is capped at the model's `comparePaneCount`, however many photos are in the
    // compare list.
    if (compares) rebuildComparePanes(std::min(compareCount, SecondaryReviewWindowModel::comparePaneCount));
    pages_[2]->setCurrentWidget(compares ? compare_ : static_cast<QWidget*>(emptyStates_[2]));
    const bool hasFocus = !model_.focusItems().empty();
    pages_[3]->setCurrentWidget(hasFocus ? static_cast<QWidget*>(sheet_) : emptyStates_[3]);
    // Every refresh requests a content refresh, even when only the header changed.
    contents_->request();
}

void SecondaryReviewWindow::rebuildComparePanes(std::size_t count) {
    // An unchanged count keeps the existing panes; they pick up new photos in
    // `refreshSurfaceContents`.
    if (panes_.size() == count) return;
    // Deleting a pane also deletes its viewport and overlay, which are its children.
    for (ImportSecondaryComparePane* pane : panes_) delete pane;
    panes_.clear();
    // Each pane is built with its position, which it uses to find its photo through the model.
    for (std::size_t i = 0; i < count; ++i) {
        auto* pane = new ImportSecondaryComparePane(model_, i, sources_.panes, compare_);
        compare_->layout()->addWidget(pane);
        panes_.push_back(pane);
        // A press anywhere in the window makes it the active one.
        pane->installEventFilter(this);
        // The pane's children get the same filter, so a press on its viewport or buttons also
        // activates the window.
        for (QWidget* child : pane->findChildren<QWidget*>()) child->installEventFilter(this);
    }
}

// Only the current mode's surface is refreshed; the loupe and the sheet only while visible, the
// compare panes every time, and nothing is done here for the burst inspector.
void SecondaryReviewWindow::refreshSurfaceContents() {
    switch (model_.context().mode()) {
        case ImportSecondaryReviewMode::loupe:
            if (loupe_->isVisible()) loupe_->refresh();
            break;
        case ImportSecondaryReviewMode::compare:
            for (ImportSecondaryComparePane* pane : panes_) pane->refresh();
            break;
        case ImportSecondaryReviewMode::focusSheet:
            if (sheet_->isVisible()) sheet_->refresh();
            break;
        case ImportSecondaryReviewMode::burstInspector: break;
    }
}

bool SecondaryReviewWindow::eventFilter(QObject* watched, QEvent* event) {
    // The window is activated only when it is not already active, and the base result is returned
    // so the press still reaches the watched widget.
    if (event->type() == QEvent::MouseButtonPress && !isActiveWindow()) activateWindow();
    return QWidget::eventFilter(watched, event);
}

void SecondaryReviewWindow::closeEvent(QCloseEvent* event) {
    // The close is always accepted; the `closing` signal lets the owner react.
    event->accept();
    emit closing();
}

void SecondaryReviewWindow::moveEvent(QMoveEvent* event) {
    // Moves while hidden, including those before the first show, are not reported.
    QWidget::moveEvent(event);
    if (isVisible()) emit frameChanged();
}

void SecondaryReviewWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // As with moves, only a visible window reports its changed frame.
    if (isVisible()) emit frameChanged();
}

}  // namespace kelvora
