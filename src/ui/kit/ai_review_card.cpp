#include "ui/kit/ai_review_card.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

#include "ui/kit/drop_shadow.h"
#include "ui/kit/icons.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"

namespace kelvora {
namespace {

constexpr int padding = 10;
constexpr int badgeSize = 30;
constexpr int rowSpacing = 9;
constexpr int symbolSize = 13;
// The text column beside the badge, and the full inner width for the help.
constexpr int columnWidth = ImportAIReviewTopStrip::cardWidth - 2 * padding - badgeSize - rowSpacing;
constexpr int innerWidth = ImportAIReviewTopStrip::cardWidth - 2 * padding;

QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity)); }

struct Fitted {
    QString text;
    QFont font;
};

// The lines `text` takes at `width` in `font` (trailing spaces dropped).
QStringList wrapped(const QString& text, const QFont& font, double width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

// `text` in at most `maxLines` lines of `width`: at the font's size if it
// fits, else at the largest smaller pixel size down to `minimumScale` of it
// that fits, else at that smallest size with the last line cut with an
// ellipsis. The lines are joined by line breaks, so the label shows exactly
// these lines.
Fitted fitted(const QString& text, QFont font, double width, int maxLines, double minimumScale) {
    const int base = font.pixelSize();
    const int smallest = std::max(1, static_cast<int>(std::ceil(base * minimumScale - 1e-9)));
    QStringList lines;
    for (int size = base; size >= smallest; --size) {
        font.setPixelSize(size);
        lines = wrapped(text, font, width);
        if (lines.size() <= maxLines) return {lines.join(QLatin1Char('\n')), font};
    }
    QStringList kept = lines.mid(0, maxLines);
    // The last kept line takes the rest of the text and is cut to fit.
    QString rest = lines.mid(maxLines - 1).join(QLatin1Char(' '));
    kept.back() = QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
    return {kept.join(QLatin1Char('\n')), font};
}

// How far the badge's glow reaches past the badge.
constexpr double glowReach = 8;

QPixmap transparentPixmap(const QSizeF& size, qreal ratio) {
    QPixmap pixmap((size * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QLabel* textLabel(const QString& objectName, QWidget* parent) {
    auto* label = new PlainLabel({}, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

// The card's body: a translucent dark fill standing in for the blurred
// material, and an inner white border. Its shadow is cast from this shape.
void paintCardShape(QPainter& painter, const QRectF& rect) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(white(0.18), 1));
    painter.setBrush(style::srgb(0.09, 0.095, 0.11, 0.78));
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
}

DropShadowLook cardShadow() {
    return {QColor(0, 0, 0, static_cast<int>(255 * 0.24)), 16, QPointF(0, 8), paintCardShape};
}

void setForeground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

}  // namespace

ImportAIReviewTopStrip::ImportAIReviewTopStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dovi.import.ai-review-card"));
    setFixedWidth(cardWidth);
    setAttribute(Qt::WA_NoSystemBackground);
    // White is the card's foreground whatever the window's palette: the
    // secondary badge colour (a score not known yet) is derived from it.
    setForeground(this, Qt::white);
    // The labels draw with the window roles even over a host whose
    // background role is Base (whose text colour is the palette's Text).
    setBackgroundRole(QPalette::Window);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(8);
    column->setSizeConstraint(QLayout::SetMinAndMaxSize);

    auto* row = new QHBoxLayout;
    row->setSpacing(rowSpacing);
    row->setAlignment(Qt::AlignTop);
    badge_ = new QWidget(this);
    badge_->setObjectName(QStringLiteral("dovi.import.ai-review-card.badge"));
    badge_->setFixedSize(badgeSize, badgeSize);
    badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(badge_, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    headline_ = textLabel(QStringLiteral("dovi.import.ai-review-card.headline"), this);
    reason_ = textLabel(QStringLiteral("dovi.import.ai-review-card.reason"), this);
    headline_->setFixedWidth(columnWidth);
    reason_->setFixedWidth(columnWidth);
    setForeground(reason_, white(0.82));
    texts->addWidget(headline_);
    texts->addWidget(reason_);
    row->addLayout(texts, 1);
    column->addLayout(row);

    auto* divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("dovi.import.ai-review-card.divider"));
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, white(0.13));
    divider->setPalette(dividerPalette);
    column->addWidget(divider);

    help_ = textLabel(QStringLiteral("dovi.import.ai-review-card.help"), this);
    help_->setFixedWidth(innerWidth);
    setForeground(help_, white(0.76));
    column->addWidget(help_);

    shadow_ = DropShadow::cast(*this, cardShadow());
    setContent({});
}

ImportAIReviewTopStrip::~ImportAIReviewTopStrip() { delete shadow_; }

bool ImportAIReviewTopStrip::event(QEvent* event) {
    // A card made without a parent casts its shadow once it has one.
    if (event->type() == QEvent::ParentChange && !shadow_) shadow_ = DropShadow::cast(*this, cardShadow());
    return QWidget::event(event);
}

void ImportAIReviewTopStrip::setContent(const ImportAIReviewCardContent& content) {
    content_ = content;

    QFont headlineFont = style::font(style::TextStyle::caption);
    headlineFont.setWeight(QFont::ExtraBold);
    const Fitted headline = fitted(QString::fromStdString(content.headlineTitle), headlineFont, columnWidth, 2, 0.82);
    headline_->setFont(headline.font);
    headline_->setText(headline.text);
    setForeground(headline_, style::color(content.headlineColor, palette()));

    QFont reasonFont = style::font(style::TextStyle::caption2);
    reasonFont.setWeight(QFont::DemiBold);
    const Fitted reason = fitted(QString::fromStdString(content.reason), reasonFont, columnWidth, 2, 0.86);
    reason_->setFont(reason.font);
    reason_->setText(reason.text);

    QFont helpFont = style::font(style::TextStyle::caption2);
    helpFont.setWeight(QFont::Medium);
    const Fitted help = fitted(QString::fromStdString(content.help), helpFont, innerWidth, 3, 1.0);
    help_->setFont(help.font);
    help_->setText(help.text);

    setPlainToolTip(this, QString::fromStdString(content.help));
    setAccessibleName(QString::fromStdString(content.accessibilityTitle));
    adjustSize();
    update();
}

void ImportAIReviewTopStrip::paintEvent(QPaintEvent*) {
    // The body changes with the size only, the badge with its colour and
    // symbol only: each is drawn once into an image, then copied.
    const qreal ratio = devicePixelRatioF();
    const QRectF badge = QRectF(badge_->geometry());
    const QColor colour = style::color(content_.badgeColor, palette());
    const BodyKey bodyKey{size(), ratio};
    if (bodyKey != bodyKey_ || body_.isNull()) {
        bodyKey_ = bodyKey;
        body_ = transparentPixmap(QSizeF(size()), ratio);
        QPainter painter(&body_);
        paintCardShape(painter, QRectF(rect()));
    }
    // The badge's image reaches past the badge by its glow.
    const QRectF badgeArea = badge.translated(0, 3).adjusted(-glowReach, -glowReach, glowReach, glowReach).united(badge);
    const BadgeKey badgeKey{colour.rgba(), content_.symbolName, ratio};
    if (badgeKey != badgeKey_ || badgeImage_.isNull()) {
        badgeKey_ = badgeKey;
        badgeImage_ = transparentPixmap(badgeArea.size(), ratio);
        QPainter painter(&badgeImage_);
        painter.translate(-badgeArea.topLeft());
        paintBadge(painter, badge, colour);
    }
    QPainter painter(this);
    painter.drawPixmap(QPoint(0, 0), body_);
    painter.drawPixmap(badgeArea.topLeft(), badgeImage_);
}

void ImportAIReviewTopStrip::paintBadge(QPainter& painter, const QRectF& badge, const QColor& colour) const {
    painter.setRenderHint(QPainter::Antialiasing);
    // The coloured glow (drawn by hand: 0.34, radius 8, 3 down).
    painter.setPen(Qt::NoPen);
    QColor glow = colour;
    constexpr int glowSteps = 6;
    glow.setAlphaF(static_cast<float>(colour.alphaF() * (1 - std::pow(1 - 0.34, 1.0 / glowSteps))));
    painter.setBrush(glow);
    for (int i = 0; i < glowSteps; ++i) {
        const double grow = glowReach - i * (12.0 / (glowSteps - 1));
        const QRectF r = badge.translated(0, 3).adjusted(-grow, -grow, grow, grow);
        if (r.width() > 0 && r.height() > 0) painter.drawRoundedRect(r, std::max(0.0, 7 + grow), std::max(0.0, 7 + grow));
    }
    painter.setBrush(colour);
    painter.drawRoundedRect(badge, 7, 7);
    painter.setPen(QPen(white(0.28), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(badge.adjusted(0.5, 0.5, -0.5, -0.5), 6.5, 6.5);
    if (!content_.symbolName.empty()) {
        const QPixmap symbol = iconPixmap(QString::fromStdString(content_.symbolName), symbolSize,
                                          painter.device()->devicePixelRatioF(), Qt::white);
        const QSizeF size = symbol.deviceIndependentSize();
        painter.drawPixmap(QPointF(std::round(badge.center().x() - size.width() / 2),
                                   std::round(badge.center().y() - size.height() / 2)),
                           symbol);
    }
}

}  // namespace kelvora
