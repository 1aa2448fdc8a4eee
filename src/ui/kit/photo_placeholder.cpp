/*
 * Shows a centred symbol over a caption, both in dim white, and switches between a loading state
 * and a no-image state. The symbol pixmap is re-rendered only when the symbol name changes, while
 * the caption text is set on every call.
 */
#include "ui/kit/photo_placeholder.h"

#include <QColor>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/kit/icons.h"
#include "ui/kit/style.h"

namespace kelvora {

namespace {

// White at 72% opacity: 0.72 × 255 = 183.6, rounded to 184.
QColor dimWhite() { return QColor(255, 255, 255, qRound(255 * 0.72)); }

}  // namespace

PhotoPlaceholder::PhotoPlaceholder(QWidget* parent) : QWidget(parent) {
    // Mouse events pass through to the pane underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    symbolLabel_ = new QLabel(this);
    symbolLabel_->setAlignment(Qt::AlignCenter);
    text_ = new QLabel(this);
    text_->setAlignment(Qt::AlignCenter);
    text_->setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
    QPalette palette = text_->palette();
    palette.setColor(QPalette::WindowText, dimWhite());
    text_->setPalette(palette);
    // A surface whose background role is Base would make a label draw with
    // the Text role (black in a light palette) on the black pane.
    text_->setForegroundRole(QPalette::WindowText);
    stack->addWidget(symbolLabel_);
    stack->addWidget(text_);
    // symbolName_ starts empty, so this first call always renders the pixmap.
    setLoading(true);
}

void PhotoPlaceholder::setLoading(bool loading) {
    const QString symbol = loading ? QStringLiteral("photo") : QStringLiteral("photo.on.rectangle");
    if (symbol != symbolName_) {
        symbolName_ = symbol;
        // The pixmap is rendered at the current device pixel ratio.
        symbolLabel_->setPixmap(iconPixmap(symbol, symbolPoints, devicePixelRatioF(), dimWhite()));
    }
    text_->setText(loading ? QStringLiteral("Loading preview") : QStringLiteral("Preview pending"));
}

}  // namespace kelvora
