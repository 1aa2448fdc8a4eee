/*
 * Draws the review status strip: a rounded bar holding a symbol and title, a row of status chips,
 * a middle-elided detail, a selection-count pill and the scanner's message. Every value comes from
 * the workspace model in refreshNow(); after construction it runs only when a flush touches one of
 * statusStripKeys or the settings change, and those calls pass through a RefreshCoalescer into
 * refresh(), which also times each pass. StatusChip and SelectionCountPill paint themselves and
 * report sizes built from the same padding constants, so a text change that alters width must call
 * updateGeometry before the layout sees it.
 */
#include "ui/toolbar/status_strip.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "base/clock.h"
#include "ui/kit/icons.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/refresh_coalescer.h"
#include "ui/kit/style.h"
#include "workspace/position/photo_selection.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/bursts/bursts_state.h"
#include "workspace/change_flush.h"
#include "workspace/change_mask.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/workspace_model.h"
#include "workspace/position/review_position.h"

namespace kelvora {

namespace {

// Sizes in pixels shared by the chip, the pill and the strip's symbol label.
constexpr int iconSize = 12;
constexpr int chipPaddingX = 7;
constexpr int chipPaddingY = 3;
constexpr int chipSpacing = 5;
// The detail keeps up to this much of its own width before it is cut.
constexpr int detailMinimumWidth = 240;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Text width rounded up to a whole pixel, so a size built from it is not a fraction short of the
// text.
int advance(const QFont& font, const QString& text) {
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

// What the strip shows: the scanner's state and progress, the root folder
// (settings), the opened burst and the photo within it (the lists it is
// counted in follow the scope and the burst filters), the surface and the
// selection.
WorkspaceChangeMask statusStripKeys() {
    // Besides the scanner and the whole position slice, only these bursts fields and settings keys
    // trigger a refresh; a new value shown in the strip needs its key added here, or the strip
    // keeps the old value.
    return WorkspaceChangeMask::scanner() | WorkspaceChangeMask::slice(WorkspaceSlice::position) |
           WorkspaceChangeMask{WorkspaceChangeKey::settings(), WorkspaceChangeKey::userDefaults(),
                               BurstsField::reviewSurfaceMode, BurstsField::burstPhotoFilter,
                               BurstsField::burstTypeFilters, BurstsField::selectedReviewSessionIDs,
                               BurstsField::dateFilterMode, BurstsField::selectedDateKey, BurstsField::rangeStart,
                               BurstsField::rangeEnd};
}

void setForeground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

}  // namespace

// ------------------------------------------------------------ chip

StatusChip::StatusChip(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusChip::setChip(const ImportReviewStatusChip& chip) {
    // Equal chips return early, so a refresh that changes nothing neither relayouts nor repaints.
    if (chip == chip_) return;
    // Only a new title or a value of different length asks the layout for a new size; e.g. a value
    // going from "12" to "13" only repaints.
    const bool resized = chip.title != chip_.title || chip.value.size() != chip_.value.size();
    chip_ = chip;
    setAccessibleName(qs(chip_.title + " " + chip_.value));
    if (resized) updateGeometry();
    update();
}

QSize StatusChip::sizeHint() const {
    const QFont caption = style::font(style::TextStyle::caption);
    const QFont bold = style::font(style::TextStyle::caption, QFont::Bold);
    // Example: a 40 px title and a 20 px value give 7 + 12 + 5 + 40 + 5 + 20 + 7 = 96 px wide.
    const int width = chipPaddingX + iconSize + chipSpacing + advance(caption, qs(chip_.title)) + chipSpacing +
                      advance(bold, qs(chip_.value)) + chipPaddingX;
    // The height is the taller of the two fonts plus 3 px above and below.
    const int height = std::max(QFontMetrics(caption).height(), QFontMetrics(bold).height()) + 2 * chipPaddingY;
    return {width, height};
}

void StatusChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting half a pixel keeps the antialiased edge inside the widget, and a radius of half
    // the height makes round ends.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(style::quaternary(palette(), 0.18));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);

    const QFont caption = style::font(style::TextStyle::caption);
    const QFont bold = style::font(style::TextStyle::caption, QFont::Bold);
    int x = chipPaddingX;
    const QColor secondary = style::secondary(palette());
    painter.drawPixmap(x, (height() - iconSize) / 2,
                       iconPixmap(qs(chip_.systemImage), iconSize, devicePixelRatioF(), secondary));
    x += iconSize + chipSpacing;
    painter.setFont(caption);
    painter.setPen(secondary);
    const QString title = qs(chip_.title);
    painter.drawText(QRect(x, 0, advance(caption, title) + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, title);
    // x advances by the same widths sizeHint adds up, so the value lands where the size was
    // planned for it.
    x += advance(caption, title) + chipSpacing;
    painter.setFont(bold);
    painter.setPen(palette().color(QPalette::WindowText));
    // The value box runs to the right edge, taking any width the layout gave beyond the hint.
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, qs(chip_.value));
}

// ------------------------------------------------------------ pill

SelectionCountPill::SelectionCountPill(QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromLatin1(ImportReviewStatus::pillIdentifier));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SelectionCountPill::setPill(const ImportSelectionCountPill& pill) {
    if (pill == pill_) return;
    // As with the chip, only a change in label length triggers updateGeometry; a new help text
    // changes only the tooltip.
    const bool resized = pill.label.size() != pill_.label.size();
    pill_ = pill;
    setAccessibleName(qs(pill_.label));
    setPlainToolTip(this, qs(pill_.help));
    if (resized) updateGeometry();
    update();
}

QSize SelectionCountPill::sizeHint() const {
    const QFont font = style::font(style::TextStyle::caption, QFont::DemiBold);
    // The same layout as a chip without the title: padding, icon, spacing, label, padding.
    const int width = chipPaddingX + iconSize + chipSpacing + advance(font, qs(pill_.label)) + chipPaddingX;
    return {width, QFontMetrics(font).height() + 2 * chipPaddingY};
}

void SelectionCountPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = style::accent(palette());
    QColor fill = accent;
    // The fill is the accent colour at 12% opacity; the icon and the text use the full accent.
    fill.setAlphaF(0.12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    painter.drawPixmap(chipPaddingX, (height() - iconSize) / 2,
                       iconPixmap(QString::fromLatin1(ImportReviewStatus::pillSymbol), iconSize, devicePixelRatioF(),
                                  accent));
    painter.setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
    painter.setPen(accent);
    const int x = chipPaddingX + iconSize + chipSpacing;
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, qs(pill_.label));
}

// ------------------------------------------------------------ strip

StatusStrip::StatusStrip(const WorkspaceModel& model, WorkspaceChangeFlush& flush, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QString::fromLatin1(ImportReviewStatus::stripIdentifier));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = row_ = new QHBoxLayout(this);
    row->setContentsMargins(9, 5, 9, 5);
    row->setSpacing(10);

    // The symbol and the title form the title label.
    auto* titleGroup = new QWidget(this);
    titleGroup->setObjectName(QStringLiteral("dovi.import.status-title-group"));
    auto* titleRow = new QHBoxLayout(titleGroup);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(5);
    symbol_ = new QLabel(titleGroup);
    symbol_->setObjectName(QStringLiteral("dovi.import.status-symbol"));
    symbol_->setFixedSize(iconSize, iconSize);
    title_ = new ElidedLabel({}, Qt::ElideRight, titleGroup);
    title_->setObjectName(QStringLiteral("dovi.import.status-title"));
    title_->setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
    titleRow->addWidget(symbol_);
    titleRow->addWidget(title_);
    row->addWidget(titleGroup);

    // Names are given by chip position, so this list needs an entry for each of chips_.
    static constexpr const char* chipNames[] = {"dovi.import.status-chip-photo", "dovi.import.status-chip-burst",
                                                "dovi.import.status-chip-in-burst"};
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        chips_[i] = new StatusChip(this);
        chips_[i]->setObjectName(QString::fromLatin1(chipNames[i]));
        // Chips and the pill start hidden; refreshNow shows only those the model supplies.
        chips_[i]->hide();
        row->addWidget(chips_[i]);
    }

    // The detail takes all the width the others leave, cut in the middle.
    detail_ = new ElidedLabel({}, Qt::ElideMiddle, this);
    detail_->setObjectName(QStringLiteral("dovi.import.status-detail"));
    detail_->setFont(style::font(style::TextStyle::caption));
    detail_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    detail_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Stretch 1 gives the detail all the slack while the other widgets keep their size hints.
    row->addWidget(detail_, 1);

    pill_ = new SelectionCountPill(this);
    pill_->hide();
    row->addWidget(pill_);

    // The scanner's message: its own width up to 360, cut in the middle.
    scannerStatus_ = new ElidedLabel({}, Qt::ElideMiddle, this);
    scannerStatus_->setObjectName(QStringLiteral("dovi.import.status-scanner"));
    scannerStatus_->setFont(style::font(style::TextStyle::caption));
    scannerStatus_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    scannerStatus_->setMaximumWidth(scannerStatusMaximumWidth);
    scannerStatus_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    scannerStatus_->hide();
    row->addWidget(scannerStatus_);

    setForeground(detail_, style::secondary(palette()));
    setForeground(scannerStatus_, style::tertiary(palette()));

    // Model flushes limited to statusStripKeys and every settings change both reach refresh()
    // through the coalescer.
    refresher_ = new RefreshCoalescer(this, [this] { refresh(); });
    refresher_->watch(&flush, &WorkspaceChangeFlush::changed, statusStripKeys());
    refresher_->watch(&model_.store(), &SelvaneSettingsStore::settingsChanged);
    // The first fill runs directly, untimed, so the strip has content before any change arrives.
    refreshNow();
}

void StatusStrip::refresh() {
    // Measures one pass with the system clock's uptime and keeps the result in
    // lastRefreshNanoseconds_.
    const std::uint64_t started = systemClock().uptimeNanoseconds();
    refreshNow();
    lastRefreshNanoseconds_ = systemClock().uptimeNanoseconds() - started;
}

void StatusStrip::refreshNow() {
    const WorkspaceModel& model = model_;
    const ImportStatusStrip strip = model.statusStrip();

    const QString symbol = qs(strip.systemImage);
    // The symbol name is kept as a property so the pixmap is rebuilt only when the name changes;
    // updateSymbol reads it back, also after palette changes.
    if (symbol_->property("symbol").toString() != symbol) {
        symbol_->setProperty("symbol", symbol);
        title_->setProperty("symbol", symbol);
        updateSymbol();
    }
    title_->setFullText(qs(strip.title));
    detail_->setFullText(qs(strip.detail));
    // Short of room, the message gives way before the counts do.
    detail_->setMinimumWidth(std::min(detail_->sizeHint().width(), detailMinimumWidth));
    setPlainToolTip(this, qs(strip.help));

    const auto chips = ImportReviewStatus::primaryReviewStatusChips(model);
    // Chip slots beyond the model's list are hidden; a hidden chip keeps its last data until it is
    // shown again.
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        const bool shown = i < chips.size();
        if (shown) chips_[i]->setChip(chips[i]);
        chips_[i]->setVisible(shown);
    }

    // The pill exists only when the model returns one for the active selection count; otherwise it
    // is hidden.
    const auto pill = ImportReviewStatus::selectionCountPill(model.position().photos().activePhotoSelectionCount());
    if (pill) pill_->setPill(*pill);
    pill_->setVisible(pill.has_value());

    // The message is copied only while it is shown; a hidden label keeps its old text.
    if (strip.shouldShowScannerStatus) scannerStatus_->setFullText(qs(model.scanner().status()));
    scannerStatus_->setVisible(strip.shouldShowScannerStatus);
}

void StatusStrip::updateSymbol() {
    const QString symbol = symbol_->property("symbol").toString();
    // An empty symbol name leaves the previous pixmap in place.
    if (symbol.isEmpty()) return;
    // The icon is tinted with the current text colour, which is why a palette change redraws it.
    symbol_->setPixmap(iconPixmap(symbol, iconSize, devicePixelRatioF(), palette().color(QPalette::WindowText)));
}

void StatusStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(style::quaternary(palette(), 0.18));
    // The strip's own background: the same faint fill as the chips, with 7 px corners.
    painter.drawRoundedRect(QRectF(rect()), 7, 7);
}

void StatusStrip::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The foreground colours are derived from the palette, so they are recomputed on
    // PaletteChange, e.g. when the system switches between light and dark.
    if (event->type() == QEvent::PaletteChange) {
        setForeground(detail_, style::secondary(palette()));
        setForeground(scannerStatus_, style::tertiary(palette()));
        updateSymbol();
    }
}

}  // namespace kelvora
