#include "ui/kit/drop_shadow.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace kelvora {

DropShadowImage renderDropShadow(const QSize& size, qreal ratio, const DropShadowLook& look) {
    if (size.isEmpty() || ratio <= 0 || !look.paintShape) return {};
    // Everything in device pixels: the scene is rendered 1:1 into the image.
    const QSize shapePixels(static_cast<int>(std::ceil(size.width() * ratio)),
                            static_cast<int>(std::ceil(size.height() * ratio)));
    QImage shape(shapePixels, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.scale(ratio, ratio);
        look.paintShape(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    const int radius = static_cast<int>(std::ceil(look.blurRadius * ratio));
    const QPoint offset(static_cast<int>(std::lround(look.offset.x() * ratio)),
                        static_cast<int>(std::lround(look.offset.y() * ratio)));

    // The effect draws the shadow and then the shape over it. The shadow is
    // cast far below the shape here so that the two never touch and the
    // shadow can be cut out alone. The filter blurs at half size on a 2 x 2
    // grid that starts at the padded image's corner: the distance keeps the
    // shape on the grid's rows as they fall around the card.
    const int pad = radius + std::abs(offset.x()) + 2;
    const int topInset = std::max(0, radius - offset.y());
    int apart = shapePixels.height() + 2 * radius + std::abs(offset.y()) + 4;
    if ((apart - topInset) % 2 != 0) ++apart;
    const QSize canvas(shapePixels.width() + 2 * pad, pad + shapePixels.height() + apart + std::abs(offset.y()) + pad);

    QGraphicsScene scene;
    scene.setSceneRect(0, 0, canvas.width(), canvas.height());
    auto* item = scene.addPixmap(QPixmap::fromImage(shape));
    item->setPos(pad, pad);
    auto* effect = new QGraphicsDropShadowEffect;
    effect->setColor(look.colour);
    effect->setBlurRadius(radius);
    effect->setOffset(offset.x(), offset.y() + apart);
    item->setGraphicsEffect(effect);

    QImage rendered(canvas, QImage::Format_ARGB32_Premultiplied);
    rendered.fill(Qt::transparent);
    {
        QPainter painter(&rendered);
        const QRectF all(QPointF(0, 0), QSizeF(canvas));
        scene.render(&painter, all, all);
    }
    // The shadow's own rectangle: the shape moved by the offset, grown by the radius.
    const QRect cut(pad + offset.x() - radius, pad + apart + offset.y() - radius, shapePixels.width() + 2 * radius,
                    shapePixels.height() + 2 * radius);
    DropShadowImage result;
    result.image = rendered.copy(cut);
    result.image.setDevicePixelRatio(ratio);
    result.origin = QPoint(static_cast<int>(std::floor((offset.x() - radius) / ratio)),
                           static_cast<int>(std::floor((offset.y() - radius) / ratio)));
    return result;
}

DropShadow* DropShadow::cast(QWidget& card, DropShadowLook look) {
    if (!card.parentWidget()) return nullptr;
    return new DropShadow(card, std::move(look));
}

DropShadow::DropShadow(QWidget& card, DropShadowLook look)
    : QWidget(card.parentWidget()), card_(&card), look_(std::move(look)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    card.installEventFilter(this);
    connect(&card, &QObject::destroyed, this, [this] { deleteLater(); });
    if (card.testAttribute(Qt::WA_WState_ExplicitShowHide)) setVisible(!card.isHidden());
    follow();
}

DropShadow::~DropShadow() {
    if (card_) card_->removeEventFilter(this);
}

void DropShadow::follow() {
    if (!card_) return;
    const QSize size = card_->size();
    const qreal ratio = devicePixelRatioF();
    if (size != shadowSize_ || ratio != shadowRatio_) {
        shadowSize_ = size;
        shadowRatio_ = ratio;
        shadow_ = renderDropShadow(size, ratio, look_);
        ++renders_;
        update();
    }
    const QSize extent = shadow_.image.isNull() ? QSize() : shadow_.image.deviceIndependentSize().toSize();
    setGeometry(QRect(card_->pos() + shadow_.origin, extent));
    stackUnder(card_);
}

bool DropShadow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != card_) return false;
    switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ZOrderChange:
            follow();
            break;
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            setVisible(!card_->isHidden());
            follow();
            break;
        case QEvent::ParentChange:
            setParent(card_->parentWidget());
            if (card_->parentWidget()) {
                setVisible(!card_->isHidden());
                follow();
            }
            break;
        default:
            break;
    }
    return false;
}

void DropShadow::paintEvent(QPaintEvent*) {
    if (shadow_.image.isNull()) return;
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), shadow_.image);
}

}  // namespace kelvora
