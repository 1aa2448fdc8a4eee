/*
 * Hosts the workspace and lays out and paints the keyboard help over it while Tab is held. The key
 * monitor sends Tab presses and releases to handleTab, and setShortcutHelpVisible loads the
 * sections from the settings store, installs an application-wide wheel filter and animates the
 * overlay's appearance. ShortcutHelpOverlay keeps no cached layout: layout() is rebuilt from the
 * current size and sections on every paint and every scroll. It measures rows with rowMetrics,
 * stacks them into sections and splits the sections into balanced columns. The scroll offset is
 * the only scroll state and is kept between 0 and the tallest column minus the grid's room.
 */
#include "ui/app/content_view.h"

#include <algorithm>
#include <limits>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "base/work_pools.h"
#include "engine/core/dovi_key.h"
#include "engine/imaging/disk_preview_cache_manager.h"
#include "engine/imaging/image_memory_cache.h"
#include "ui/kit/key_event_monitor.h"
#include "ui/kit/style.h"
#include "ui/kit/ui_scheduler.h"
#include "workspace/selvane_settings_store.h"

namespace kelvora {

namespace {
// All measures are in pixels, and layout(), sectionHeight() and paintEvent() share them, so a
// change here moves the computed heights and the drawn rows together.
constexpr int cardPadding = 22;
constexpr int columnSpacing = 14;
constexpr int rowSpacing = 14;  // between sections stacked in a column
constexpr int minimumColumnWidth = 250;
constexpr int maximumColumnWidth = 390;
constexpr int maximumColumns = 4;
constexpr int headerSpacing = 16;
constexpr int titleSpacing = 10;
constexpr int itemSpacing = 8;
constexpr int chipGap = 10;
constexpr int gridBottomPadding = 2;

// The fonts are rebuilt on each call; measuring and painting use the same functions, so measured
// heights match what is drawn.
QFont headerFont() {
    QFont f = style::font(style::TextStyle::title3);
    f.setWeight(QFont::DemiBold);
    return f;
}

QFont captionFont() {
    QFont f = style::font(style::TextStyle::caption);
    f.setWeight(QFont::DemiBold);
    return f;
}

QFont chipFont() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(style::pixelSize(style::TextStyle::caption));
    f.setWeight(QFont::DemiBold);
    return f;
}

QFont actionFont() { return style::font(style::TextStyle::callout); }

// One help row's parts in a column of `columnWidth`: the chip's size and
// the action's box (at most two lines), and the row's height.
struct RowMetrics {
    QSize chip;
    QRect actionBox;  // relative to the row's top left
    int height = 0;
};

// The chip is at least 58 wide, else the shortcut's advance plus 16, and the font height plus 8
// tall. The action gets what the column leaves after the chip and the 10 gap, never below 1. For
// example, a 262 column with a 58 chip leaves 194 for the action. The row is the taller of the
// chip and the action box, and the box starts 4 below the row's top.
RowMetrics rowMetrics(const ShortcutHelpItem& item, int columnWidth) {
    RowMetrics row;
    const QFontMetrics chipMetrics(chipFont());
    row.chip = QSize(std::max(58, chipMetrics.horizontalAdvance(QString::fromStdString(item.shortcut)) + 16),
                     chipMetrics.height() + 8);
    const QFontMetrics actionMetrics(actionFont());
    const int actionWidth = std::max(1, columnWidth - row.chip.width() - chipGap);
    const QRect used = actionMetrics.boundingRect(QRect(0, 0, actionWidth, 10000), Qt::TextWordWrap | Qt::AlignLeft,
                                                  QString::fromStdString(item.action));
    // Text that would wrap to three or more lines is measured as two; paint clips to this box, so
    // the third line never shows.
    const int actionHeight = std::min(used.height(), 2 * actionMetrics.lineSpacing());
    row.actionBox = QRect(row.chip.width() + chipGap, 4, actionWidth, actionHeight);
    row.height = std::max(row.chip.height(), actionHeight + 4);
    return row;
}

}  // namespace

// For example, a 1000 x 500 area gives 860 x 452, and a 300 x 300 area gives 320 x 320, larger
// than the area itself.
QSize shortcutHelpCardSize(QSize area) {
    return {std::min(std::max(area.width() - 48, 320), 860), std::min(std::max(area.height() - 48, 320), 620)};
}

// A card of 860 has 816 inside, and (816 + 14) / 264 gives 3 columns; a card of 320 gives 1. There
// are never more than 4.
int shortcutHelpColumnCount(int cardWidth) {
    const int inner = cardWidth - 2 * cardPadding;
    return std::clamp((inner + columnSpacing) / (minimumColumnWidth + columnSpacing), 1, maximumColumns);
}

// Runs dynamic programming over prefixes of the heights, in time of order columns times sections
// squared. An empty column always gives an empty result.
std::vector<std::vector<std::size_t>> balancedShortcutHelpColumns(const std::vector<int>& heights, int columns,
                                                                  int gap) {
    const std::size_t n = heights.size();
    const std::size_t k = static_cast<std::size_t>(std::max(columns, 1));
    // best[i][c]: the least tallest run splitting the first i heights into c
    // runs; a few sections, so the plain table is enough.
    constexpr int unreachable = std::numeric_limits<int>::max();
    std::vector<std::vector<int>> best(n + 1, std::vector<int>(k + 1, unreachable));
    std::vector<std::vector<std::size_t>> cut(n + 1, std::vector<std::size_t>(k + 1, 0));
    best[0][0] = 0;
    for (std::size_t c = 1; c <= k; ++c) {
        // Zero runs are allowed to hold zero heights, so fewer runs than columns stay possible.
        best[0][c] = 0;
        for (std::size_t i = 1; i <= n; ++i) {
            // Starting at minus the gap means n heights in a run add n - 1 gaps.
            int run = -gap;
            // The last run holds heights j..i-1; later j first, so ties keep
            // more in the earlier runs.
            for (std::size_t j = i; j-- > 0;) {
                run += heights[j] + gap;
                // With no runs before this one, only j = 0 is reachable: the first run has to
                // start at the first height.
                if (best[j][c - 1] == unreachable) continue;
                const int tallest = std::max(best[j][c - 1], run);
                // Strict less keeps the first j found, the largest, so ties give the shortest last
                // run. For heights 100, 100, 100 in 2 columns with gap 14, j = 2 and j = 1 both
                // give 214; j = 2 wins, giving runs {0, 1} and {2}.
                if (tallest < best[i][c]) {
                    best[i][c] = tallest;
                    cut[i][c] = j;
                }
            }
        }
    }
    // Drops columns that do not lower the tallest run. A single height of 300 with 3 columns has
    // best 300 for 1, 2 and 3 runs, so used becomes 1.
    std::size_t used = k;
    while (used > 1 && best[n][used - 1] == best[n][used]) --used;  // no empty columns for nothing
    std::vector<std::vector<std::size_t>> runs(used);
    // Walks back from the end: cut[i][c] is where the last run begins, and the first run always
    // begins at 0.
    for (std::size_t i = n, c = used; c > 0; --c) {
        const std::size_t j = c == 1 ? 0 : cut[i][c];
        for (std::size_t x = j; x < i; ++x) runs[c - 1].push_back(x);
        i = j;
    }
    // Backtracking that reaches 0 while columns remain yields empty runs; they are removed. No
    // heights at all gives one empty run and then none.
    std::erase_if(runs, [](const auto& run) { return run.empty(); });
    return runs;
}

// WA_NoSystemBackground leaves the widget unfilled, so the translucent scrim painted over it shows
// the workspace beneath.
ShortcutHelpOverlay::ShortcutHelpOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName("dovi.shortcut-help.overlay");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void ShortcutHelpOverlay::setSections(std::vector<ShortcutHelpSection> sections) {
    sections_ = std::move(sections);
    // A scroll offset from the old sections could lie beyond the new sections' limit, so scrolling
    // restarts at the top.
    scrollOffset_ = 0;
    update();
}

// Counts the title line, its spacing, and each row followed by the item spacing, the last row
// included.
int ShortcutHelpOverlay::sectionHeight(const ShortcutHelpSection& section, int columnWidth) const {
    int height = QFontMetrics(captionFont()).height() + titleSpacing;
    for (const ShortcutHelpItem& item : section.items) height += rowMetrics(item, columnWidth).height + itemSpacing;
    return height;
}

// Example: a 1600 x 900 area tries 860 x 620, then 1552 x 620 (the widest full grid is 1646), then
// 1576 x 876. It stops at the first that does not scroll and otherwise keeps the last.
ShortcutHelpLayout ShortcutHelpOverlay::layout() const {
    const QSize area = size();
    const int headerHeight = QFontMetrics(headerFont()).height();
    // The card the sections are first tried in, then wider (up to the room
    // of four full columns), then also taller, each keeping its margin.
    const QSize partCard = shortcutHelpCardSize(area);
    const int widest = maximumColumns * maximumColumnWidth + (maximumColumns - 1) * columnSpacing + 2 * cardPadding;
    const QSize wider(std::max(partCard.width(), std::min(area.width() - 48, widest)), partCard.height());
    const QSize taller(std::max(wider.width(), std::min(area.width() - 24, widest)),
                       std::max(partCard.height(), area.height() - 24));
    ShortcutHelpLayout chosen;
    for (const QSize card : {partCard, wider, taller}) {
        ShortcutHelpLayout layout;
        layout.card = QRect(QPoint((area.width() - card.width()) / 2, (area.height() - card.height()) / 2), card);
        const QRect inner = layout.card.adjusted(cardPadding, cardPadding, -cardPadding, -cardPadding);
        const int columns = shortcutHelpColumnCount(card.width());
        // Capped at the maximum column width; max(columns, 1) guards the division. For example, an
        // 860 card with 3 columns gives (816 - 28) / 3 = 262.
        layout.columnWidth =
            std::min(maximumColumnWidth, (inner.width() - columnSpacing * (columns - 1)) / std::max(columns, 1));
        std::vector<int> heights;
        for (const auto& section : sections_) heights.push_back(sectionHeight(section, layout.columnWidth));
        layout.columns = balancedShortcutHelpColumns(heights, columns, rowSpacing);
        for (const auto& column : layout.columns) {
            // Starting at minus the spacing counts only the gaps between sections. The bottom
            // padding is added to each column before taking the tallest.
            int height = -rowSpacing;
            for (std::size_t index : column) height += heights[index] + rowSpacing;
            layout.contentHeight = std::max(layout.contentHeight, height + gridBottomPadding);
        }
        layout.gridTop = inner.top() + headerHeight + headerSpacing;
        // QRect::bottom() is top + height - 1, so the + 1 gives the inner rectangle's full height
        // below the header.
        layout.gridHeight = inner.bottom() + 1 - layout.gridTop;
        chosen = std::move(layout);
        if (!chosen.scrolls()) break;
    }
    return chosen;
}

void ShortcutHelpOverlay::scrollBy(int pixels) {
    // The layout is recomputed, so the limit follows the current size and sections. Without
    // scrolling the limit is 0 and the offset stays 0.
    const ShortcutHelpLayout grid = layout();
    const int limit = std::max(0, grid.contentHeight - grid.gridHeight);
    const int offset = std::clamp(scrollOffset_ + pixels, 0, limit);
    // An unchanged offset skips the repaint, which makes scrollBy(0) cheap on every resize.
    if (offset == scrollOffset_) return;
    scrollOffset_ = offset;
    update();
}

void ShortcutHelpOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scrollBy(0);  // a larger area may need less scrolling
}

void ShortcutHelpOverlay::setAppearance(double appearance) {
    // Values outside 0 to 1 from the animation are clamped.
    appearance_ = std::clamp(appearance, 0.0, 1.0);
    update();
}

void ShortcutHelpOverlay::paintEvent(QPaintEvent*) {
    const ShortcutHelpLayout grid = layout();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Entering and leaving, everything fades and the card scales from 0.98
    // about the centre.
    painter.setOpacity(appearance_);
    painter.fillRect(rect(), QColor(0, 0, 0, 71));  // black at 0.28

    const QRect card = grid.card;
    // Scale runs from 0.98 at appearance 0 to 1 at 1; at 0.5 it is 0.99. Translating to the centre
    // and back keeps the card's centre fixed while it scales.
    const double scale = 0.98 + 0.02 * appearance_;
    const QPointF centre = QRectF(card).center();
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
    QPainterPath outline;
    // The half-pixel inset puts the one-pixel outline on pixel centres, so it stays sharp.
    outline.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    QColor material = palette().color(QPalette::Window);
    material.setAlphaF(0.94);
    painter.fillPath(outline, material);
    painter.setPen(QPen(QColor(255, 255, 255, 41), 1));  // white at 0.16
    painter.drawPath(outline);

    const QColor primary = palette().color(QPalette::WindowText);
    const QColor secondary = style::secondary(palette());
    const QRect inner = card.adjusted(cardPadding, cardPadding, -cardPadding, -cardPadding);
    // Clipping to the inner rectangle keeps scrolled rows from spilling into the card's padding.
    painter.setClipRect(inner);

    // Header; a grid that scrolls says so beside the closing hint.
    painter.setFont(headerFont());
    painter.setPen(primary);
    const int headerHeight = painter.fontMetrics().height();
    painter.drawText(QRect(inner.left(), inner.top(), inner.width(), headerHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Keyboard Shortcuts"));
    painter.setFont(captionFont());
    painter.setPen(secondary);
    painter.drawText(QRect(inner.left(), inner.top(), inner.width(), headerHeight), Qt::AlignRight | Qt::AlignVCenter,
                     grid.scrolls() ? QStringLiteral("Scroll for more · Release Tab to close")
                                    : QStringLiteral("Release Tab to close"));

    // Sections down each column; only rows wholly inside the visible grid
    // are drawn, so a scrolled grid never shows half a line.
    paintedRows_.clear();
    const int visibleTop = grid.gridTop;
    const int visibleBottom = grid.gridTop + grid.gridHeight;
    const auto wholeInside = [&](int top, int height) { return top >= visibleTop && top + height <= visibleBottom; };
    const QFont caption = captionFont();
    const QFont chip = chipFont();
    const QFont action = actionFont();
    for (std::size_t c = 0; c < grid.columns.size(); ++c) {
        const int left = inner.left() + static_cast<int>(c) * (grid.columnWidth + columnSpacing);
        // Scrolling moves every row up by the offset, so scrolled-off rows get tops above the
        // visible band and fail wholeInside.
        int y = grid.gridTop - scrollOffset_;
        for (std::size_t index : grid.columns[c]) {
            const ShortcutHelpSection& section = sections_[index];
            painter.setFont(caption);
            painter.setPen(secondary);
            const int titleHeight = painter.fontMetrics().height();
            // A title that is cut is skipped, but y still advances below, so the rows after it
            // keep their places.
            if (wholeInside(y, titleHeight)) {
                const QRect title(left, y, grid.columnWidth, titleHeight);
                painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                                 QString::fromStdString(section.title).toUpper());
                paintedRows_.push_back(title);
            }
            y += titleHeight + titleSpacing;
            for (const ShortcutHelpItem& item : section.items) {
                const RowMetrics row = rowMetrics(item, grid.columnWidth);
                if (wholeInside(y, row.height)) {
                    QPainterPath chipPath;
                    chipPath.addRoundedRect(QRectF(left, y, row.chip.width(), row.chip.height()), 6, 6);
                    QColor chipFill = primary;
                    chipFill.setAlphaF(0.08);
                    painter.fillPath(chipPath, chipFill);
                    painter.setFont(chip);
                    painter.setPen(primary);
                    painter.drawText(QRect(QPoint(left, y), row.chip), Qt::AlignCenter,
                                     QString::fromStdString(item.shortcut));
                    painter.setFont(action);
                    // At most two lines: the box holds two, whole.
                    const QRect box = row.actionBox.translated(left, y);
                    painter.save();
                    painter.setClipRect(box, Qt::IntersectClip);
                    painter.drawText(box, Qt::TextWordWrap | Qt::AlignLeft, QString::fromStdString(item.action));
                    painter.restore();
                    // Each painted row is recorded across the full column width, not just the chip
                    // and the text.
                    paintedRows_.push_back(QRect(left, y, grid.columnWidth, row.height));
                }
                y += row.height + itemSpacing;
            }
            // Swaps the item spacing after the section's last row for the spacing between
            // sections.
            y += rowSpacing - itemSpacing;
        }
    }

    // The indicator: the visible share of the grid, at its scrolled place.
    scrollIndicatorShown_ = grid.scrolls() && grid.gridHeight > 0;
    // The indicator sits 8 in from the card's right edge, inside the padding the clip excludes, so
    // clipping is turned off first.
    if (scrollIndicatorShown_) {
        painter.setClipping(false);
        const double visible = grid.gridHeight;
        // Example: a 400 grid with 800 of content gives a 200 thumb that travels 200; at offset
        // 200 of a 400 limit, its top is 100 below gridTop. The thumb is never shorter than 24.
        const double thumb = std::max(24.0, visible * visible / grid.contentHeight);
        const double travel = visible - thumb;
        const double limit = std::max(1, grid.contentHeight - grid.gridHeight);
        QPainterPath indicator;
        indicator.addRoundedRect(QRectF(card.right() - 8, grid.gridTop + travel * scrollOffset_ / limit, 3, thumb),
                                 1.5, 1.5);
        QColor fill = secondary;
        fill.setAlphaF(0.6);
        painter.fillPath(indicator, fill);
    }
}

ContentView::ContentView(SelvaneSettingsStore& store, QWidget* parent)
    : QWidget(parent),
      store_(store),
      workspaceSlot_(new QWidget(this)),
      overlay_(new ShortcutHelpOverlay(this)),
      transition_(uiScheduler()) {
    setObjectName("kelvora.contentView");
    workspaceSlot_->setObjectName("kelvora.workspaceSlot");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspaceSlot_);
    overlay_->hide();
    // The first handler runs on Tab presses and shows the help; the second runs on releases and
    // hides it. A true return consumes the event.
    monitor_ = new LocalKeyEventMonitor(
        this, true, true, [this](QKeyEvent& event) { return handleTab(event, true); },
        [this](QKeyEvent& event) { return handleTab(event, false); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) setShortcutHelpVisible(false);
    });
    // A change of the configured keys shows at once in an open overlay.
    connect(&store_, &SelvaneSettingsStore::settingsChanged, this, [this] {
        if (isShortcutHelpVisible()) overlay_->setSections(ShortcutHelpContent::sections(store_.settings()));
    });
}

void ContentView::setWorkspace(QWidget* workspace) {
    // The slot's layout is created on the first call; later calls add to the same layout.
    auto* layout = workspaceSlot_->layout() ? workspaceSlot_->layout() : new QVBoxLayout(workspaceSlot_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);
    // The newly added workspace would otherwise stack above the overlay.
    overlay_->raise();
}

bool ContentView::isShortcutHelpVisible() const { return shortcutHelpShown_ && overlay_->isVisible(); }

void ContentView::setShortcutHelpVisible(bool visible) {
    // Repeated presses with the same state return here, so auto-repeats do not restart the fade.
    if (visible == shortcutHelpShown_) return;
    shortcutHelpShown_ = visible;
    if (visible) {
        // Filtering the whole application lets wheel events over any child widget reach
        // eventFilter; the filter is removed again on hide.
        qApp->installEventFilter(this);
        overlay_->setSections(ShortcutHelpContent::sections(store_.settings()));
        overlay_->setGeometry(rect());
        overlay_->raise();
        overlay_->show();
        // Starting from the current appearance lets a reversal mid-fade continue from where it is
        // instead of jumping.
        transition_.start(overlay_->appearance(), 1, overlayTransition,
                          [this](double value) { overlay_->setAppearance(value); });
    } else {
        qApp->removeEventFilter(this);
        // The overlay stays on screen while it fades out; a new Tab press
        // during the fade takes it back from where it is.
        transition_.start(overlay_->appearance(), 0, overlayTransition,
                          [this](double value) { overlay_->setAppearance(value); },
                          ScheduledAnimation::Easing::easeInOut, [this] {
                              // The help may have been shown again during the fade; hiding it then
                              // would drop the reopened overlay.
                              if (!shortcutHelpShown_) overlay_->hide();
                          });
    }
}

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel || !shortcutHelpShown_) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Wheel events in other windows, or on objects that are not widgets, pass untouched.
    if (!widget || widget->window() != window()) return false;
    const auto* wheel = static_cast<QWheelEvent*>(event);
    // Pixels where the device gives them, else 48 per notch of 15 degrees.
    const int delta = wheel->pixelDelta().isNull() ? wheel->angleDelta().y() * 48 / 120 : wheel->pixelDelta().y();
    overlay_->scrollBy(-delta);
    // The event is consumed so the workspace underneath does not scroll as well.
    return true;
}

bool ContentView::handleTab(QKeyEvent& event, bool show) {
    const auto key = doviKey(event);
    // Keys other than Tab return false, so the event goes on to its normal target.
    if (!key || *key != DoviKey::tab()) return false;
    // Backtab is Shift+Tab; any modifier lets the event pass.
    if (event.key() == Qt::Key_Backtab || doviKeyModifiers(event) != Qt::NoModifier) return false;
    setShortcutHelpVisible(show);
    return true;
}

void ContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Keeps the overlay covering the whole view, including while it fades out.
    overlay_->setGeometry(rect());
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Both limits are idempotent; the disk policy reads the free space, so
    // neither runs on the main thread.
    utilityPool().post([] {
        ImageMemoryCache::shared().applyAutomaticLimit();
        ImageMemoryCache::fullSizeImages().applyAutomaticLimit();
        DiskPreviewCacheManager::shared().configure(DiskPreviewCacheManager::automaticPolicy());
    });
}

}  // namespace kelvora
