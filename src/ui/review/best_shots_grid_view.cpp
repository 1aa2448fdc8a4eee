/*
 * Implements the Best Shots grid as a wrapping QListView whose private Delegate paints each card,
 * then the rank badge over its top left, then the click highlight. A RefreshCoalescer watches
 * workspace flushes for the keys of bestShotsKeys and calls refresh, which syncs the rows from the
 * workspace's candidates, refreshes the cards on screen, restarts the warm-up task and takes
 * pending scroll requests. layoutCells derives the cell width from the viewport width and the
 * workspace's column count. rowsInserted and doItemsLayout together recognise a plain append at
 * the end, so only the viewport area from the first new card down is repainted. showEvent installs
 * the focus state's scrollToItem callback, and hideEvent and the destructor clear it.
 */
#include "ui/review/best_shots_grid_view.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "ui/kit/cell_painting.h"
#include "ui/kit/immediate_click_highlight.h"
#include "ui/kit/key_event_monitor.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/refresh_coalescer.h"
#include "ui/kit/style.h"
#include "ui/review/best_shot_card_delegate.h"
#include "ui/review/immediate_click_highlight_binding.h"
#include "workspace/best_shots/best_shots.h"
#include "workspace/best_shots/best_shots_grid_model.h"
#include "workspace/bursts/bursts_state.h"
#include "workspace/change_flush.h"
#include "workspace/change_mask.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/culling/culling_state.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/bursts/review_rail_warmup.h"
#include "workspace/workspace_model.h"
#include "workspace/position/position_state.h"
#include "workspace/position/review_position.h"

namespace kelvora {
namespace {

// The rank badge: symbol, burst title and rank 5 apart, padded 7 by 4, 8 in
// from the card's top left, on black at 0.7 in a 6-point rounded rectangle.
constexpr double badgeInset = 8;
constexpr double badgePadX = 7;
constexpr double badgePadY = 4;
constexpr double badgeGap = 5;
constexpr double badgeRadius = 6;

// What refresh reads: the candidates (the scope, the analyses, the burst
// filters, the limit and the order), how many are shown (the grid's width,
// the thumbnail size setting), the cards (marks, previews, compare slots),
// the warm-up's eye work and the scroll requests.
WorkspaceChangeMask bestShotsKeys() {
    // The scanner's keys joined with the fields below; a flush firing none of them leaves the grid
    // untouched.
    return WorkspaceChangeMask::scanner() |
           WorkspaceChangeMask{WorkspaceChangeKey::settings(),
                               WorkspaceChangeKey::userDefaults(),
                               BurstsField::selectedReviewSessionIDs,
                               BurstsField::dateFilterMode,
                               BurstsField::selectedDateKey,
                               BurstsField::rangeStart,
                               BurstsField::rangeEnd,
                               BurstsField::burstTypeFilters,
                               BurstsField::reviewSurfaceMode,
                               BurstsField::bestShotsLimit,
                               BurstsField::bestShotsSortOrder,
                               BurstsField::bestShotsVisibleCandidateLimit,
                               BurstsField::gridViewportWidth,
                               CullingField::compareSelection,
                               CullingField::compareLeftID,
                               CullingField::compareRightID,
                               CullingField::eyeCheckMode,
                               CullingField::eyeSheetMode,
                               PositionField::openedBurstID,
                               PositionField::photoScrollRequestRevision,
                               PositionField::shouldCenterGridSelectionOnChange};
}

// One font serves both measuring and drawing, so the badge frame matches the text painted in it.
QFont badgeFont() { return style::font(style::TextStyle::caption2, QFont::Bold); }
// Line height plus the vertical padding twice, rounded up: a 13.2 line height gives ceil(13.2 + 8)
// = 22.
double badgeHeight() { return std::ceil(QFontMetricsF(badgeFont()).height() + 2 * badgePadY); }

// All rectangles are in the coordinates of the card rect given to badgeParts, so painting
// (option.rect) and hit-testing (visualRect) share one computation.
struct BadgeParts {
    QRectF frame;
    QRectF symbol;
    QString title;  // elided to fit the card
    QRectF titleRect;
    QString rank;
    QRectF rankRect;
};

// Lays out symbol, title and rank left to right; only the title shrinks. Example: card 232 wide,
// line height 13, rank 20 wide gives fixed = 14 + 13 + 5 + 5 + 20 = 57 and room = 232 - 16 - 57 =
// 159 for the elided title.
BadgeParts badgeParts(const QRectF& card, const QString& title, const QString& rank) {
    const QFontMetricsF metrics(badgeFont());
    const double symbol = metrics.height();
    // Rounded up so the rank's rectangle never cuts its last glyph.
    const double rankWidth = std::ceil(metrics.horizontalAdvance(rank));
    const double fixed = 2 * badgePadX + symbol + badgeGap + badgeGap + rankWidth;
    // Clamped at 0 for narrow cards; the frame is then still at least `fixed` wide.
    const double room = std::max(0.0, card.width() - 2 * badgeInset - fixed);
    BadgeParts parts;
    parts.title = metrics.elidedText(title, Qt::ElideRight, room);
    parts.rank = rank;
    // Measured after elision, so the frame hugs the title actually shown.
    const double titleWidth = std::ceil(metrics.horizontalAdvance(parts.title));
    const double height = badgeHeight();
    parts.frame = QRectF(card.left() + badgeInset, card.top() + badgeInset, fixed + titleWidth, height);
    double x = parts.frame.left() + badgePadX;
    const double y = parts.frame.top() + badgePadY;
    // The symbol occupies a square of the font's line height.
    parts.symbol = QRectF(x, y, symbol, metrics.height());
    x += symbol + badgeGap;
    parts.titleRect = QRectF(x, y, titleWidth, metrics.height());
    x += titleWidth + badgeGap;
    parts.rankRect = QRectF(x, y, rankWidth, metrics.height());
    return parts;
}

// The model row of each index, in the given order, as refreshCards takes them.
std::vector<int> rowNumbers(const std::vector<QModelIndex>& rows) {
    std::vector<int> numbers;
    numbers.reserve(rows.size());
    for (const auto& index : rows) numbers.push_back(index.row());
    return numbers;
}

}  // namespace

// The card, then the rank badge over its top left, then the focus highlight.
class BestShotsGridView::Delegate : public BestShotCardDelegate {
public:
    // Parented to the view through QObject, and keeps the view to count paints and reach its
    // highlight.
    Delegate(PaintedImageRequests& images, BestShotsGridView& view)
        : BestShotCardDelegate(images, &view), view_(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // paintedCards_ is mutable so this const paint can count.
        ++view_.paintedCards_;
        BestShotCardDelegate::paint(painter, option, index);
        // Measured from option.rect, as rankBadgeRect measures from visualRect, so the tooltip
        // area matches the painted badge.
        const auto parts = badgeParts(QRectF(option.rect), index.data(BestShotsGridModel::BadgeTitleRole).toString(),
                                      index.data(BestShotsGridModel::BadgeRankRole).toString());
        // save and restore keep this brush, pen and font from reaching the highlight and later
        // cells.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor::fromRgbF(0, 0, 0, 0.7f));
        painter->drawRoundedRect(parts.frame, badgeRadius, badgeRadius);
        paintSymbol(*painter, parts.symbol, QStringLiteral("rectangle.stack.fill"), parts.symbol.height() * 0.85,
                    Qt::white);
        painter->setFont(badgeFont());
        painter->setPen(Qt::white);
        const auto flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
        painter->drawText(parts.titleRect, flags, parts.title);
        painter->drawText(parts.rankRect, flags, parts.rank);
        painter->restore();
        // Painted last so it lies over card and badge; checked because highlight_ stays null until
        // the constructor creates it after installing the delegate.
        if (view_.highlight_) view_.highlight_->paint(*painter, option.rect, index);
    }

private:
    BestShotsGridView& view_;
};

// The warm-up task runs on the environment's scheduler, or on systemScheduler when none is given.
BestShotsGridView::BestShotsGridView(Environment environment, QWidget* parent)
    : PaintedCellView(BestShotsGridModel::IdentifierRole, parent),
      env_(environment),
      model_(new BestShotsGridModel(environment.model, this)),
      highlight_(nullptr),
      coalescer_(nullptr),
      warmup_(environment.scheduler ? *environment.scheduler : systemScheduler()) {
    setObjectName(QStringLiteral("dovi.import.best-shots"));
    // List mode flowing left to right with wrapping lays the cards out as a grid; Adjust re-lays
    // on resize, Static keeps items from being moved, SinglePass lays all items out at once.
    setViewMode(QListView::ListMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setLayoutMode(QListView::SinglePass);
    // Half the spacing on each side of every cell gives 12 between neighbours and 6 at the edges.
    setSpacing(spacing / 2);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always there: a scroll bar that comes and goes would change the width
    // and with it the column count.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalScrollBar()->setSingleStep(24);
    setFocusPolicy(Qt::NoFocus);

    // Without shared image requests the view owns its own in ownImages_; the delegate keeps a
    // reference to whichever is used.
    PaintedImageRequests* images = env_.images;
    if (!images) {
        ownImages_ = std::make_unique<PaintedImageRequests>();
        images = ownImages_.get();
    }
    delegate_ = new Delegate(*images, *this);
    // The card's own top-left badges (compare letter, "Best focus") sit
    // under the rank badge instead of behind it.
    delegate_->setTopLeftReserve(badgeHeight() + 2);
    setItemDelegate(delegate_);
    setModel(model_);
    images->repaintRowsShowing(this, BestShotsGridModel::PreviewURLRole);

    // The highlight draws the immediate selection itself at fill 0.14 without publishing it, and
    // finds rows by HighlightIDRole.
    ImmediateClickHighlight::Options options;
    options.drawsImmediateSelection = true;
    options.publishesImmediateSelection = false;
    options.selectionFillAlpha = 0.14;
    options.identifierRole = BestShotsGridModel::HighlightIDRole;
    highlight_ = makeImmediateClickHighlight(*this, ImportImmediateSelectionScope::photo, options,
                                             &env_.culling.position().immediateSelectionVisualState(), env_.scheduler);
    // A row with no candidate (null from candidate) is ignored; the modifiers travel with the
    // focus request.
    highlight_->setOnMouseDown([this](const QModelIndex& index, const QMouseEvent& event) {
        if (const auto* candidate = model_->candidate(index.row()))
            env_.bestShots.focusBestShotCandidate(*candidate, modifierFlags(event.modifiers()));
    });
    highlight_->setOnDoubleClick([this](const QModelIndex& index) {
        // A copy: opening the burst changes the list the row points into.
        if (const auto* candidate = model_->candidate(index.row())) {
            const auto chosen = *candidate;
            env_.culling.keyboardActions().openBestShotCandidate(chosen);
        }
    });

    // rowsInView receives the rows on screen as they come into view.
    setRowsInViewHandler([this](const std::vector<QModelIndex>& rows) { rowsInView(rows); });
    coalescer_ = new RefreshCoalescer(this, [this] { refresh(); });
    // Without a flush nothing is watched and refresh runs only when the owner calls it.
    if (env_.flush) coalescer_->watch(env_.flush, &WorkspaceChangeFlush::changed, bestShotsKeys());
}

// Clears the callback capturing this, so the workspace cannot call into a destroyed view.
BestShotsGridView::~BestShotsGridView() {
    auto& focus = env_.bestShots.focusState();
    focus.scrollToItem = nullptr;
}

int BestShotsGridView::columnCount() const {
    // Before the first layout cellWidth_ is 0, which counts as one column.
    if (cellWidth_ <= 0) return 1;
    // Example: viewport 750, cell 232 gives 750 / 244 = 3 columns, never fewer than 1.
    return std::max(1, viewport()->width() / (cellWidth_ + spacing));
}

void BestShotsGridView::layoutCells() {
    const int width = viewport()->width();
    // Published first, so the workspace's columnCount below uses the current width.
    env_.bestShots.updateGridViewportWidth(width);
    // The columns of the viewport's width, widened to fill it: each cell
    // has half the spacing on either side. The list wraps a row that ends
    // exactly at the edge, so the row keeps 2 px to spare.
    const auto columns = static_cast<int>(std::max<std::int64_t>(1, env_.bestShots.columnCount()));
    // Example: width 750, 3 columns gives (750 - 2 - 36) / 3 = 237; three cells of 237 + 12 take
    // 747 of the 748 available.
    const int cell = std::max(1, (width - 2 - columns * spacing) / columns);
    // An unchanged width keeps the current layout and skips the relayout.
    if (cell == cellWidth_) return;
    cellWidth_ = cell;
    // A new width moves every card, so a pending append must not take the partial repaint path.
    appendedFrom_ = fullLayout;
    delegate_->setCardWidth(cell);
    scheduleDelayedItemsLayout();
}

void BestShotsGridView::syncRows() {
    // While scanning the grid shows an empty list.
    const auto candidates = env_.model.scanner().isScanning() ? std::make_shared<const BestShotsGridModel::Candidates>()
                                                              : env_.model.bestShotsCandidates().sharedBestShotCandidates();
    const auto shown = env_.model.bestShotsCandidates().bestShotsDisplayLimit(static_cast<std::int64_t>(candidates->size()));
    // A negative display limit clamps to 0 shown cards.
    model_->setCandidates(candidates, static_cast<std::size_t>(std::max<std::int64_t>(0, shown)));
}

void BestShotsGridView::refresh() {
    // Rows first so the cards refreshed belong to the current candidates; scroll requests last so
    // their rows exist.
    syncRows();
    model_->refreshCards(rowNumbers(rowsOnScreen()));
    if (isVisible()) startWarmup();
    takeScrollRequests();
}

void BestShotsGridView::takeScrollRequests() {
    if (!isVisible()) return;
    // take consumes the pending request, so each one scrolls at most once.
    if (const auto request = env_.culling.position().gridPhotoScrollRequest().take()) scrollToPhoto(request->id, EnsureVisible);
    const auto& selected = env_.model.scanner().selectedID();
    // Only a selection differing from the last seen one can scroll, and only while centring is
    // requested.
    if (selected == seenSelectedID_) return;
    seenSelectedID_ = selected;
    if (!selected || !env_.culling.position().state().shouldCenterGridSelectionOnChange) return;
    // Turned off after use, so later selection changes do not scroll until it is requested again.
    env_.culling.position().setCentersGridSelection(false);
    scrollToPhoto(*selected, EnsureVisible);
}

bool BestShotsGridView::scrollToPhoto(const std::filesystem::path& id, ScrollHint hint) {
    const auto row = model_->row(id);
    if (!row) return false;
    // Runs any pending delayed layout so scrollTo uses current cell positions.
    executeDelayedItemsLayout();
    scrollTo(model_->index(*row), hint);
    return true;
}

void BestShotsGridView::startWarmup() {
    // With no shown cards or an empty list the running warm-up is cancelled and none starts.
    const auto candidates = model_->shownCount() > 0 ? env_.model.bestShotsCandidates().sharedBestShotCandidates() : nullptr;
    if (!candidates || candidates->empty()) {
        warmup_.cancel();
        return;
    }
    // The warm-up reads at most the preheat limit (8...16) of the shown cards.
    const auto count = std::min<std::size_t>(model_->shownCount(), 16);
    auto slice = std::make_shared<const BestShotsGridModel::Candidates>(
        candidates->begin(), candidates->begin() + static_cast<std::ptrdiff_t>(count));
    BestShots& bestShots = env_.bestShots;
    std::vector<KeyedTask::Step> steps{
        {std::chrono::milliseconds(0), [&bestShots, candidates] { bestShots.primeBestShotsInitialFocus(*candidates); }}};
    std::string key;
    // With a warm-up the task key is its ID for the slice; without one it is the slice's photo
    // IDs, each followed by a newline.
    if (env_.warmup) {
        ReviewRailWarmup& warmup = *env_.warmup;
        key = warmup.bestShotsPreviewWarmupTaskID(*slice);
        steps.push_back({previewWarmupDelay, [&warmup, slice] {
                             warmup.warmUpBestShotPreviews(*slice, warmup.geometry().bestShotsThumbnailPreheatLimit(),
                                                           "best_shots");
                         }});
        steps.push_back({transitionWarmupDelay, [&warmup] { warmup.warmUpLikelyBestShotTransitionPreviews(); }});
    } else {
        for (const auto& candidate : *slice) key += candidate.item.id.native() + "\n";
    }
    warmup_.start(std::move(key), std::move(steps));
}

void BestShotsGridView::rowsInView(const std::vector<QModelIndex>& rows) {
    // An empty batch asks for nothing and cannot reach the bottom row.
    if (rows.empty()) return;
    // Cards coming into view without a preview ask for one, once each.
    if (env_.warmup) {
        // askedPreviews_ remembers what was already asked, so scrolling back does not ask again
        // for the same URL.
        const auto lacking = BestShotCardDelegate::itemsLackingPreview(rows, askedPreviews_);
        if (!lacking.empty()) env_.warmup->requestRailRawPreviews(lacking, ImportTaskPriority::userInitiated);
    }
    // The bottom row: the last shown card on screen while more are listed.
    const auto shown = static_cast<int>(model_->shownCount());
    // Example: 24 of 60 shown and row 23 on screen asks to grow; with all 60 shown nothing is
    // asked.
    if (rows.back().row() != shown - 1 || model_->shownCount() >= model_->candidates().size()) return;
    // Cards that all fit without scrolling (a tall window) could never be
    // scrolled past: then the bottom row grows the grid without a scroll.
    const bool canScroll = verticalScrollBar()->maximum() > 0;
    env_.bestShots.expandBestShotsDisplayIfNeeded(static_cast<std::int64_t>(model_->candidates().size()), canScroll);
}

QRect BestShotsGridView::rankBadgeRect(const QModelIndex& index) const {
    // An invalid index has no badge: an empty rect.
    if (!index.isValid()) return {};
    const auto parts = badgeParts(QRectF(visualRect(index)), index.data(BestShotsGridModel::BadgeTitleRole).toString(),
                                  index.data(BestShotsGridModel::BadgeRankRole).toString());
    // toAlignedRect rounds outward, so the integer rect covers the whole painted frame.
    return parts.frame.toAlignedRect();
}

void BestShotsGridView::showEvent(QShowEvent* event) {
    // Sets the cell width before the base show triggers the first layout.
    layoutCells();
    PaintedCellView::showEvent(event);
    auto& focus = env_.bestShots.focusState();
    focus.scrollToItem = [this](const std::filesystem::path& id) {
        // The move may have just grown the grid: take the new rows first.
        syncRows();
        scrollToPhoto(id, PositionAtCenter);
    };
    refresh();
    // Recorded after refresh, so the next refresh reacts only to a selection made after showing.
    seenSelectedID_ = env_.model.scanner().selectedID();
    // The workspace's focused card wins over the scanner's selection.
    const auto target = focus.selectedItemID() ? focus.selectedItemID() : seenSelectedID_;
    if (target) scrollToPhoto(*target, EnsureVisible);
}

void BestShotsGridView::hideEvent(QHideEvent* event) {
    PaintedCellView::hideEvent(event);
    // Cleared while hidden; showEvent reinstalls the callback and restarts the warm-up through
    // refresh.
    env_.bestShots.focusState().scrollToItem = nullptr;
    warmup_.cancel();
}

void BestShotsGridView::resizeEvent(QResizeEvent* event) {
    PaintedCellView::resizeEvent(event);
    // After the base handler, so layoutCells reads the new viewport width.
    layoutCells();
}

void BestShotsGridView::scrollContentsBy(int dx, int dy) {
    PaintedCellView::scrollContentsBy(dx, dy);
    // Reports the vertical scroll position to the workspace on every scroll.
    env_.bestShots.noteBestShotsScrollOffset(verticalScrollBar()->value());
}

void BestShotsGridView::rowsInserted(const QModelIndex& parent, int start, int end) {
    // An append at the end moves no card already laid out; anything else
    // (or a second change before the layout) lays out and repaints as usual.
    const int before = model_->rowCount() - (end - start + 1);
    if (!parent.isValid() && start == before && appendedFrom_ == noAppend && before > 0) {
        appendedFrom_ = start;
        // Remembered so doItemsLayout can tell whether a resize happened since the append.
        appendedViewport_ = viewport()->size();
        appendedCellWidth_ = cellWidth_;
    } else {
        appendedFrom_ = fullLayout;
    }
    PaintedCellView::rowsInserted(parent, start, end);
}

void BestShotsGridView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    // A removal shifts later cards, so the next layout must be full.
    appendedFrom_ = fullLayout;
    PaintedCellView::rowsAboutToBeRemoved(parent, start, end);
}

void BestShotsGridView::reset() {
    appendedFrom_ = fullLayout;
    PaintedCellView::reset();
}

void BestShotsGridView::doItemsLayout() {
    // The mark is consumed here; every path leaves noAppend for the next change.
    const int first = appendedFrom_;
    appendedFrom_ = noAppend;
    // first >= 0 excludes both noAppend and fullLayout; the viewport and cell width must match
    // those recorded at the append.
    const bool append = first >= 0 && first < model_->rowCount() && appendedViewport_ == viewport()->size() &&
                        appendedCellWidth_ == cellWidth_;
    if (!append) {
        PaintedCellView::doItemsLayout();
        return;
    }
    // Appended rows leave every earlier card where it was: the layout's
    // repaint of the whole viewport is held back and only the area from
    // the first new card down is repainted (nothing when it lies below).
    const int scrolled = verticalScrollBar()->value();
    QWidget* port = viewport();
    // The earlier state is restored rather than forced on, in case updates were already off.
    const bool wasDisabled = port->testAttribute(Qt::WA_UpdatesDisabled);
    port->setAttribute(Qt::WA_UpdatesDisabled, true);
    PaintedCellView::doItemsLayout();
    port->setAttribute(Qt::WA_UpdatesDisabled, wasDisabled);
    // If the layout moved the scroll position every visible card moved, so the whole viewport is
    // repainted.
    if (verticalScrollBar()->value() != scrolled) {
        port->update();
        return;
    }
    const QRect firstNew = visualRect(model_->index(first));
    // From the first new card's top to the viewport's bottom, clipped to the viewport; a first new
    // card below the viewport leaves it empty.
    const QRect dirty = QRect(0, firstNew.top(), port->width(), port->height()).intersected(port->rect());
    if (!dirty.isEmpty()) port->update(dirty);
}

bool BestShotsGridView::viewportEvent(QEvent* event) {
    // Tooltips are handled entirely here and never reach the base view: the badge's help over a
    // rank badge, otherwise any tooltip is hidden.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid() && rankBadgeRect(index).contains(help->pos())) {
            // Passing the badge rect makes Qt hide the tooltip once the pointer leaves the badge.
            QToolTip::showText(help->globalPos(),
                               plainToolTip(index.data(BestShotsGridModel::BadgeHelpRole).toString()), viewport(),
                               rankBadgeRect(index));
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return PaintedCellView::viewportEvent(event);
}

}  // namespace kelvora
