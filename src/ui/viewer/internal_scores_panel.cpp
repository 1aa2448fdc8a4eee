/*
 * Builds the diagnostics panel that floats over the viewer's photo pane, and the keeper that
 * creates and removes it. InternalScoresOverlay::refresh decides from the session whether the
 * panel is shown. If it is, refresh creates a holder in its slot with the panel inside, feeds the
 * panel the pane size, the score sheet and the indicator mode, then fixes the panel at its size
 * hint. The panel rebuilds its scrolling body only when a text key of the sheet changes; its size
 * hint combines a width derived from the pane with the body's height at that width. Header buttons
 * reach the session through the keeper, and pane resizes caught by its event filter resize the
 * panel.
 */
#include "ui/viewer/internal_scores_panel.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/kit/icons.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"
#include "workspace/viewer/viewer_session.h"

namespace kelvora {

namespace internal_scores_panel {
namespace {

// Opacity runs from 0 to 1 and is passed as a float alpha.
QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity)); }

// Both WindowText and Text are set so the colour holds whichever role the widget paints its text
// with.
void setForeground(QWidget* widget, const QColor& colour) {
    QPalette look = widget->palette();
    look.setColor(QPalette::WindowText, colour);
    look.setColor(QPalette::Text, colour);
    widget->setPalette(look);
}

QString text(const std::string& s) { return QString::fromStdString(s); }

// The system fixed-width font at the caption2 pixel size, used for values, detection titles and
// confidences.
QFont monospaced() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(style::pixelSize(style::TextStyle::caption2));
    return font;
}

// A flat 26×26 button with a 15-pixel icon; the tip serves as both tooltip (through plainToolTip)
// and accessible name.
QToolButton* headerButton(const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFixedSize(26, 26);
    button->setIconSize(QSize(15, 15));
    button->setToolTip(plainToolTip(tip));
    button->setAccessibleName(tip);
    return button;
}

// Maps each indicator mode to the header button's icon name; the return after the switch covers a
// value outside the enum.
QString indicatorSymbol(ImportAIIndicatorMode mode) {
    switch (mode) {
        case ImportAIIndicatorMode::hidden: return QStringLiteral("eye");
        case ImportAIIndicatorMode::focusLabels: return QStringLiteral("viewfinder.circle");
        case ImportAIIndicatorMode::boxes: return QStringLiteral("eye.slash");
    }
    return QStringLiteral("eye");
}

// A label/value row: the label 128 wide, the value monospaced and selectable.
QWidget* scoreRow(const InternalScoreRow& row, QWidget* parent) {
    // The value wraps but is capped at two lines' height; the label keeps a fixed 128 width, so
    // values line up across rows.
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* label = new PlainLabel(text(row.label), line);
    label->setFont(style::font(style::TextStyle::caption2));
    label->setFixedWidth(128);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setForeground(label, white(style::secondaryOpacity));
    auto* value = new PlainLabel(text(row.value), line);
    value->setFont(monospaced());
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // At most two lines.
    value->setMaximumHeight(2 * QFontMetrics(value->font()).lineSpacing() + 2);
    // The two fonts' first baselines on one line.
    const int shift = QFontMetrics(value->font()).ascent() - QFontMetrics(label->font()).ascent();
    // Example: a value ascent of 11 and a label ascent of 10 give shift 1, so the label moves down
    // 1 and the value 0; a negative shift moves the value instead.
    label->setContentsMargins(0, std::max(shift, 0), 0, 0);
    value->setContentsMargins(0, std::max(-shift, 0), 0, 0);
    layout->addWidget(label, 0, Qt::AlignTop);
    layout->addWidget(value, 1, Qt::AlignTop);
    return line;
}

// The head line holds the title in semibold monospace, the kind, a stretch and the confidence
// flush right; the detection's score rows follow below.
QWidget* detectionBlock(const InternalDetectionRow& detection, QWidget* parent) {
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(3);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    auto* number = new PlainLabel(text(detection.title), block);
    QFont mono = monospaced();
    mono.setWeight(QFont::DemiBold);
    number->setFont(mono);
    setForeground(number, white(style::secondaryOpacity));
    auto* kind = new PlainLabel(text(detection.kind), block);
    kind->setFont(style::font(style::TextStyle::caption2, QFont::DemiBold));
    auto* confidence = new PlainLabel(text(detection.confidence), block);
    confidence->setFont(monospaced());
    setForeground(confidence, white(style::secondaryOpacity));
    head->addWidget(number);
    head->addWidget(kind);
    head->addStretch(1);
    head->addWidget(confidence);
    column->addLayout(head);
    for (const auto& row : detection.rows) column->addWidget(scoreRow(row, block));
    return block;
}

// The rows of a section on white at 0.06, rounded.
class RowsBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Fills the whole rectangle with a 6-radius rounded path; nothing is stroked.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, white(0.06));
    }
};

// Joins every text of the sheet into one string, with separator characters between sections, rows,
// labels and values, and detections. setContent compares this key with the last one to skip
// rebuilding an unchanged body.
std::string keyOf(const InternalScoreSheet& sheet) {
    std::string key = sheet.noAnalysisText.value_or("");
    for (const auto& section : sheet.sections) {
        key += '\x1e' + section.title;
        for (const auto& row : section.rows) key += '\x1f' + row.label + '\x1d' + row.value;
        for (const auto& d : section.detections) {
            key += '\x1c' + d.title + d.kind + d.confidence;
            for (const auto& row : d.rows) key += '\x1f' + row.label + '\x1d' + row.value;
        }
    }
    return key;
}

}  // namespace
}  // namespace internal_scores_panel

using namespace internal_scores_panel;

// White for three text roles so children inherit white text. Builds the header (margins 12, 10,
// 12, 8), a 1-pixel divider at white 0.14, and a scroll area that setContent fills later.
InternalScoresPanel::InternalScoresPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("dovi.import.viewer.internal-scores");
    QPalette look = palette();
    look.setColor(QPalette::WindowText, Qt::white);
    look.setColor(QPalette::Text, Qt::white);
    look.setColor(QPalette::ButtonText, Qt::white);
    setPalette(look);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 10, 12, 8);
    header->setSpacing(8);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(iconPixmap(QStringLiteral("waveform.path.ecg"), 13, devicePixelRatioF(), Qt::white));
    auto* title = new PlainLabel(QStringLiteral("Internal Scores"), this);
    title->setObjectName("dovi.import.viewer.internal-scores.title");
    title->setFont(style::font(style::TextStyle::caption, QFont::Bold));
    indicator_ = headerButton(QStringLiteral("Cycle focus labels and detection boxes"), this);
    indicator_->setObjectName("dovi.import.viewer.internal-scores.indicators");
    close_ = headerButton(QStringLiteral("Close internal scores (I)"), this);
    close_->setObjectName("dovi.import.viewer.internal-scores.close");
    close_->setIcon(QIcon(iconPixmap(QStringLiteral("xmark"), 15, devicePixelRatioF(), Qt::white)));
    header->addWidget(symbol);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(indicator_);
    header->addWidget(close_);
    column->addLayout(header);
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette line = divider->palette();
    line.setColor(QPalette::Window, white(0.14));
    divider->setPalette(line);
    column->addWidget(divider);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("dovi.import.viewer.internal-scores.scroll");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the vertical bar always present, the space it takes is constant, which lets sizeHint
    // subtract its width unconditionally.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A thin light bar on the dark panel.
    scroll_->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 9px; margin: 2px 2px 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,90); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    // Neither the scroll area nor its viewport paints a background, so the panel's own translucent
    // fill shows through.
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);
    // The buttons only re-emit as the panel's signals; the keeper turns them into session calls.
    connect(indicator_, &QToolButton::clicked, this, &InternalScoresPanel::toggleIndicatorsClicked);
    connect(close_, &QToolButton::clicked, this, &InternalScoresPanel::closeClicked);
}

// Width is the lesser of (pane width − 32, at least 300) and (34% of the pane width, clamped to
// 340..470); height is pane height − 84, at least 280. Example: 1000×800 gives min(968, 340) = 340
// by 716; 1600 wide gives 470; 300 wide gives min(300, 340) = 300.
QSize InternalScoresPanel::panelSize(QSize pane) {
    const double w = pane.width();
    const double width = std::min(std::max(w - 32, 300.0), std::min(std::max(w * 0.34, 340.0), 470.0));
    const int height = std::max(pane.height() - 84, 280);
    return {static_cast<int>(std::floor(width)), height};
}

void InternalScoresPanel::setContent(const InternalScoreSheet& sheet, ImportAIIndicatorMode mode) {
    // The icon is set on every call, before the key check, so a mode change shows even when the
    // sheet is unchanged.
    indicator_->setIcon(QIcon(iconPixmap(indicatorSymbol(mode), 15, devicePixelRatioF(), Qt::white)));
    std::string key = keyOf(sheet);
    // An unset body_ forces the first call to build, whatever the key.
    if (body_ && key == shownKey_) return;
    shownKey_ = std::move(key);
    // The body is built without a parent and handed to the scroll area at the end, replacing the
    // previous one in one step.
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* sections = new QVBoxLayout(body);
    sections->setContentsMargins(12, 12, 12, 12);
    sections->setSpacing(12);
    const auto addNote = [&](const std::string& note) {
        auto* label = new PlainLabel(text(note), body);
        label->setObjectName("dovi.import.viewer.internal-scores.no-analysis");
        label->setFont(style::font(style::TextStyle::caption));
        label->setWordWrap(true);
        setForeground(label, white(style::secondaryOpacity));
        sections->addWidget(label);
    };
    // Each section gets a bold title, then a rounded box holding its plain rows first and its
    // detections after.
    for (const auto& section : sheet.sections) {
        auto* block = new QWidget(body);
        auto* blockColumn = new QVBoxLayout(block);
        blockColumn->setContentsMargins(0, 0, 0, 0);
        blockColumn->setSpacing(6);
        auto* title = new PlainLabel(text(section.title), block);
        title->setFont(style::font(style::TextStyle::caption, QFont::Bold));
        setForeground(title, white(style::secondaryOpacity));
        blockColumn->addWidget(title);
        auto* rows = new RowsBox(block);
        auto* rowsColumn = new QVBoxLayout(rows);
        rowsColumn->setContentsMargins(8, 8, 8, 8);
        rowsColumn->setSpacing(4);
        for (const auto& row : section.rows) rowsColumn->addWidget(scoreRow(row, rows));
        for (const auto& detection : section.detections) rowsColumn->addWidget(detectionBlock(detection, rows));
        blockColumn->addWidget(rows);
        sections->addWidget(block);
    }
    // The no-analysis note follows all sections; the trailing stretch keeps content at the top
    // when the body is taller than it.
    if (sheet.noAnalysisText) addNote(*sheet.noAnalysisText);
    sections->addStretch(1);
    scroll_->setWidget(body);  // deletes the previous body
    body_ = body;
    // Tells layouts the size hint changed; the keeper also fixes the panel's size right after
    // setContent.
    updateGeometry();
}

void InternalScoresPanel::setPaneSize(QSize pane) {
    // An unchanged pane size is ignored; the size only feeds panelSize through sizeHint.
    if (pane_ == pane) return;
    pane_ = pane;
    updateGeometry();
}

QSize InternalScoresPanel::sizeHint() const {
    const QSize limit = panelSize(pane_);
    // The fixed header part: 10 top margin, 26 for the buttons, 8 bottom margin and 1 for the
    // divider, 45 in all.
    int height = 10 + 26 + 8 + 1;
    if (body_) {
        // The body's height at the panel's width, within the maximum.
        const int bodyWidth = limit.width() - scroll_->verticalScrollBar()->sizeHint().width();
        const int bodyHeight =
            body_->layout()->hasHeightForWidth() ? body_->layout()->totalHeightForWidth(bodyWidth) : body_->sizeHint().height();
        height += bodyHeight;
    }
    // Capped at panelSize's height, so a longer body scrolls inside the panel.
    return {limit.width(), std::min(height, limit.height())};
}

void InternalScoresPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the 1-pixel outline lands on whole pixels; the fill is black at
    // 0.76, the outline white at 0.16, radius 8.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 8, 8);
    painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.76f));
    painter.setPen(QPen(white(0.16), 1));
    painter.drawPath(shape);
}

InternalScoresOverlay::InternalScoresOverlay(QWidget& slot, QWidget& pane)
    : QObject(&slot), slot_(slot), pane_(pane) {
    pane_.installEventFilter(this);
}

void InternalScoresOverlay::refresh(ViewerSession* session) {
    session_ = session;
    // Shown only with a session whose inputs allow internal diagnostics and whose details flag is
    // set. Otherwise the holder is deleted, taking the panel (its child) with it, and both
    // pointers are cleared.
    const bool shown = session && session->inputs().canShowInternalDiagnostics && session->showInternalScoreDetails();
    if (!shown) {
        if (holder_) {
            delete holder_;
            holder_ = nullptr;
            panel_ = nullptr;
        }
        return;
    }
    if (!holder_) {
        // The holder keeps the panel 16 in from the pane's edges.
        holder_ = new QWidget(&slot_);
        holder_->setObjectName("dovi.import.viewer.internal-scores-holder");
        auto* margins = new QVBoxLayout(holder_);
        margins->setContentsMargins(InternalScoresPanel::inset, InternalScoresPanel::inset, InternalScoresPanel::inset,
                                    InternalScoresPanel::inset);
        panel_ = new InternalScoresPanel(holder_);
        margins->addWidget(panel_);
        // The holder joins the slot's layout, so the slot must already have one.
        slot_.layout()->addWidget(holder_);
        connect(panel_, &InternalScoresPanel::toggleIndicatorsClicked, this, [this] {
            if (session_) session_->toggleAIIndicators();
        });
        connect(panel_, &InternalScoresPanel::closeClicked, this, [this] {
            // The click uses the session from the latest refresh, and toggles details only while
            // diagnostics are still allowed.
            if (session_ && session_->inputs().canShowInternalDiagnostics) session_->toggleInternalScoreDetails();
        });
        holder_->show();
    }
    // The sheet is rebuilt from the current item and analysis on every refresh; the panel's key
    // check keeps an unchanged sheet from rebuilding widgets.
    const ImportMediaItem item = session->currentItem();
    const auto analysis = session->currentAIAnalysis();
    panel_->setPaneSize(pane_.size());
    panel_->setContent(internal_score_rows::sheet(item, analysis.get()), session->aiIndicatorMode());
    // Fixing the size stops the holder's layout from stretching the panel; the filter below
    // repeats these two steps when the pane resizes.
    panel_->setFixedSize(panel_->sizeHint());
}

bool InternalScoresOverlay::eventFilter(QObject* watched, QEvent* event) {
    // Only the pane's resizes, and only while a panel exists, update the size; every event is
    // passed on unfiltered.
    if (watched == &pane_ && event->type() == QEvent::Resize && panel_) {
        panel_->setPaneSize(pane_.size());
        panel_->setFixedSize(panel_->sizeHint());
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace kelvora
