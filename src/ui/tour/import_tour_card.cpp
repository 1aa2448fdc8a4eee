/*
 * Builds and paints the onboarding tour card. The constructor lays out a fixed-width column of
 * labels, a callout row, a layout-item row of dots and buttons whose clicks call the matching
 * `Actions` callbacks. `setContent` fills texts and visibilities from a `Content`, then relayouts
 * so `cardHeight` and `paintEvent` see the new shape. `paintEvent` draws the rounded fill, the
 * callout plate, the outline and finally the dots, which have no widget of their own.
 */
#include "ui/tour/import_tour_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/kit/icons.h"
#include "ui/kit/style.h"

namespace kelvora {

namespace {

// The same margin on all four sides of the column.
constexpr int padding = 16;
// Radius of the card's outline; the overlay's shadow layers start from the same radius of 12.
constexpr double cornerRadius = 12;

// Auto-default is off so only `primary_`, made default later, holds the default role.
QPushButton* smallButton(const QString& title, const QString& tooltip, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setToolTip(tooltip);
    button->setAutoDefault(false);
    button->setFont(style::font(style::TextStyle::caption));
    return button;
}

QFont semibold(style::TextStyle textStyle) {
    QFont font = style::font(textStyle);
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace

// sRGB (0, 0.478, 1.0) with `opacity` as alpha.
QColor importTourBlue(double opacity) { return style::srgb(0.0, 0.478, 1.0, opacity); }

// The arrow points from the card towards the spotlight: a card above it points down, one beside it
// on the leading edge points right; a centred card gets the four-way symbol.
QString importTourCalloutArrowSymbol(ImportOnboardingTourCardEdge edge) {
    using Edge = ImportOnboardingTourCardEdge;
    switch (edge) {
        case Edge::center: return QStringLiteral("arrow.up.and.down.and.arrow.left.and.right");
        case Edge::above: return QStringLiteral("arrow.down");
        case Edge::below: return QStringLiteral("arrow.up");
        case Edge::leading: return QStringLiteral("arrow.right");
        case Edge::trailing: return QStringLiteral("arrow.left");
    }
    // Reached only for a value outside the enum's cases.
    return QStringLiteral("arrow.up");
}

ImportTourCard::ImportTourCard(Actions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("dovi.import.onboarding-card"));
    // `cardHeight` asks the column's height at this same width, so the two must agree.
    setFixedWidth(cardWidth);
    // Leaves the corners outside the rounded frame unpainted; `paintEvent` fills only the rounded
    // shape.
    setAttribute(Qt::WA_TranslucentBackground);
    // Its shadow is painted by the overlay beneath it; the overlay fades the card
    // with an opacity effect (a widget carries one effect).

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->setSpacing(12);

    // Header: symbol, "Step N of M" above the title, close button.
    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(10);
    symbol_ = new QLabel(this);
    symbol_->setFixedWidth(24);
    symbol_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    headerRow->addWidget(symbol_, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    header_ = new QLabel(this);
    header_->setTextFormat(Qt::PlainText);
    header_->setFont(semibold(style::TextStyle::caption2));
    // Also used for the callout text, so both lines share the secondary colour.
    QPalette secondary = header_->palette();
    secondary.setColor(QPalette::WindowText, style::secondary(palette()));
    header_->setPalette(secondary);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(semibold(style::TextStyle::headline));
    title_->setWordWrap(true);
    titles->addWidget(header_);
    titles->addWidget(title_);
    headerRow->addLayout(titles, 1);
    headerRow->addSpacing(10);
    close_ = new QToolButton(this);
    close_->setAutoRaise(true);
    close_->setIcon(icon(QStringLiteral("xmark")));
    close_->setToolTip(QStringLiteral("Close the tour."));
    close_->setAccessibleName(QStringLiteral("Close tour"));
    connect(close_, &QToolButton::clicked, this, [this] {
        if (actions_.close) actions_.close();
    });
    headerRow->addWidget(close_, 0, Qt::AlignTop);
    stack->addLayout(headerRow);

    dots_ = new ImportTourProgressDots;
    stack->addItem(dots_);  // the column owns it

    body_ = new QLabel(this);
    body_->setTextFormat(Qt::PlainText);
    body_->setWordWrap(true);
    body_->setFont(style::font(style::TextStyle::callout));
    stack->addWidget(body_);

    // The callout: an arrow towards the spotlight and the line, on a light blue plate.
    callout_ = new QWidget(this);
    // The light blue plate is drawn by the card's `paintEvent` at `callout_`'s geometry, not by
    // the row itself.
    callout_->setAutoFillBackground(false);
    auto* calloutRow = new QHBoxLayout(callout_);
    calloutRow->setContentsMargins(10, 10, 10, 10);
    calloutRow->setSpacing(8);
    calloutArrow_ = new QLabel(callout_);
    calloutArrow_->setFixedWidth(18);
    calloutArrow_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    calloutText_ = new QLabel(callout_);
    calloutText_->setTextFormat(Qt::PlainText);
    calloutText_->setWordWrap(true);
    calloutText_->setFont(semibold(style::TextStyle::caption));
    calloutText_->setPalette(secondary);
    calloutRow->addWidget(calloutArrow_, 0, Qt::AlignTop);
    calloutRow->addWidget(calloutText_, 1);
    stack->addWidget(callout_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    later_ = smallButton(QStringLiteral("Later"), QStringLiteral("Close this tour for now."), this);
    connect(later_, &QPushButton::clicked, this, [this] {
        if (actions_.close) actions_.close();
    });
    // Text and tooltip come from `setContent`; the click reads `content_.visibleIndex` at click
    // time, so it skips on the first step and goes back on later ones.
    skipOrBack_ = smallButton(QString(), QString(), this);
    connect(skipOrBack_, &QPushButton::clicked, this, [this] {
        const auto& action = content_.visibleIndex == 0 ? actions_.skip : actions_.back;
        if (action) action();
    });
    // Shown only from the second step on, where `skipOrBack_` has become "Back".
    skip_ = smallButton(QStringLiteral("Skip"), QStringLiteral("Close this tour and stop showing it automatically."),
                        this);
    connect(skip_, &QPushButton::clicked, this, [this] {
        if (actions_.skip) actions_.skip();
    });
    primary_ = smallButton(QString(), QString(), this);
    primary_->setObjectName(QStringLiteral("dovi.import.onboarding-action"));
    primary_->setDefault(true);
    QPalette prominent = primary_->palette();
    prominent.setColor(QPalette::Button, importTourBlue());
    prominent.setColor(QPalette::ButtonText, Qt::white);
    primary_->setPalette(prominent);
    connect(primary_, &QPushButton::clicked, this, [this] {
        if (actions_.primary) actions_.primary();
    });
    buttons->addWidget(later_);
    buttons->addWidget(skipOrBack_);
    buttons->addWidget(skip_);
    // The stretch pushes the primary button to the right edge; the spacing keeps at least 8 before
    // it when space is tight.
    buttons->addStretch(1);
    buttons->addSpacing(8);
    buttons->addWidget(primary_);
    stack->addLayout(buttons);
}

void ImportTourCard::setContent(const Content& content) {
    // `hasContent_` makes the first call apply even when `content` equals the default `Content`
    // held at construction.
    if (hasContent_ && content == content_) return;
    hasContent_ = true;
    content_ = content;
    const ImportOnboardingTourStep& step = content.step;
    // Example: visibleIndex 1, visibleCount 3 gives "Step 2 of 3", visible dots, "Back" and "Skip"
    // shown and "Later" hidden; a count of 1 gives "Tip" with no dots, no skip or back.
    const bool several = content.visibleCount >= 2;

    symbol_->setPixmap(iconPixmap(QString::fromStdString(step.systemImage), 20, devicePixelRatioF(), importTourBlue()));
    header_->setText(several ? QStringLiteral("Step %1 of %2").arg(content.visibleIndex + 1).arg(content.visibleCount)
                             : QStringLiteral("Tip"));
    title_->setText(QString::fromStdString(step.title));
    dots_->setDots(content.visibleCount, content.visibleIndex);
    dots_->setVisible(several);
    body_->setText(QString::fromStdString(step.body));
    callout_->setVisible(step.callout.has_value());
    if (step.callout) {
        calloutArrow_->setPixmap(
            iconPixmap(importTourCalloutArrowSymbol(step.cardEdge), 14, devicePixelRatioF(), importTourBlue()));
        calloutText_->setText(QString::fromStdString(*step.callout));
    }

    // "Later" appears only on the first step of an automatically started tour with several steps.
    later_->setVisible(several && content.startedAutomatically && content.visibleIndex == 0);
    skipOrBack_->setVisible(several);
    if (content.visibleIndex == 0) {
        skipOrBack_->setText(QStringLiteral("Skip"));
        skipOrBack_->setToolTip(QStringLiteral("Close this tour and stop showing it automatically."));
    } else {
        skipOrBack_->setText(QStringLiteral("Back"));
        skipOrBack_->setToolTip(QStringLiteral("Go back to the previous available step."));
    }
    skip_->setVisible(several && content.visibleIndex > 0);
    primary_->setText(content.primaryTitle);
    primary_->setEnabled(!content.primaryDisabled);
    layout()->invalidate();  // the dots are no widget: their change reaches the column here
    // Applies the new geometry at once, so the dots' rectangle that `paintEvent` reads is current
    // before the next paint.
    layout()->activate();
    update();
}

int ImportTourCard::cardHeight() const {
    QLayout* stack = layout();
    // The word-wrapped labels make the column height-for-width; the height is asked at
    // `cardWidth`, not at the current width.
    if (stack->hasHeightForWidth()) return stack->totalHeightForWidth(cardWidth);
    return stack->totalSizeHint().height();
}

void ImportTourCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-point inset puts the 1-point outline on pixel centres inside the widget, so it is
    // not clipped at the edges.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, cornerRadius, cornerRadius);
    painter.fillPath(shape, palette().color(QPalette::Window));
    // `callout_` is a direct child, so its geometry is already in card coordinates.
    if (callout_->isVisible()) {
        QPainterPath plate;
        plate.addRoundedRect(QRectF(callout_->geometry()), 8, 8);
        painter.fillPath(plate, importTourBlue(0.1));
    }
    painter.setPen(QPen(importTourBlue(0.35), 1));
    painter.drawPath(shape);
    // Painted last so the dots sit over the card's fill.
    dots_->paint(painter, palette());
}

ImportTourProgressDots::ImportTourProgressDots() : QLayoutItem(Qt::AlignLeft | Qt::AlignVCenter) {}

// Changes no layout by itself; `setContent` invalidates the column afterwards.
void ImportTourProgressDots::setDots(std::int64_t count, std::int64_t current) {
    count_ = count;
    current_ = current;
}

QSize ImportTourProgressDots::sizeHint() const {
    // Three dots give 3 × 6 + 2 × 5 = 28 by 6; a hidden item or a count of zero or less gives an
    // empty size.
    const int n = visible_ ? static_cast<int>(std::max<std::int64_t>(count_, 0)) : 0;
    return n == 0 ? QSize(0, 0) : QSize(n * 6 + (n - 1) * 5, 6);
}

void ImportTourProgressDots::paint(QPainter& painter, const QPalette& palette) const {
    if (!visible_) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF origin = geometry_.topLeft();
    // Each dot is 11 to the right of the previous one, 6 of diameter plus 5 of gap as in
    // `sizeHint`; a `current_` outside 0 to count−1 leaves every dot grey.
    for (std::int64_t i = 0; i < count_; ++i) {
        painter.setBrush(i == current_ ? importTourBlue() : style::tertiary(palette));
        painter.drawEllipse(QRectF(origin.x() + static_cast<double>(i) * 11, origin.y(), 6, 6));
    }
    painter.restore();
}

}  // namespace kelvora
