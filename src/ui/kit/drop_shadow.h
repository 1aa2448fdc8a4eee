#pragma once
// DropShadow: the soft shadow a floating card casts on what lies behind it.
// A graphics effect on the card would render the card and its children
// again and blur them at every paint of anything the card overlaps; this
// draws the same shadow from an image blurred once per card size instead.
//
// The shadow is a sibling widget stacked just under the card. It follows the
// card: its place and size, shown or hidden, and its stacking when the card
// is raised or lowered; it dies with the card. It takes no mouse input and
// has no object name, so widget dumps and probes do not list it. The blur is
// Qt's drop shadow filter run once over the card's shape (what the card's own
// painting of its background covers), so it matches a drop shadow effect of
// the same colour, radius and offset. Main thread only.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>

class QPainter;

namespace kelvora {

struct DropShadowLook {
    // As QGraphicsDropShadowEffect's colour, blur radius and offset (points).
    QColor colour;
    double blurRadius = 0;
    QPointF offset;
    // Paints the card's background shape into `rect` (the card's whole rect).
    std::function<void(QPainter& painter, const QRectF& rect)> paintShape;
};

// The shadow of a card of `size` points at `ratio` device pixels per point,
// and where its top-left corner lies relative to the card's, in points.
struct DropShadowImage {
    QImage image;
    QPoint origin;
};
DropShadowImage renderDropShadow(const QSize& size, qreal ratio, const DropShadowLook& look);

class DropShadow final : public QWidget {
public:
    // Made as a child of the card's parent; none for a card without one.
    static DropShadow* cast(QWidget& card, DropShadowLook look);
    ~DropShadow() override;

    // Shadow images blurred since creation (for tests).
    int renders() const { return renders_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    DropShadow(QWidget& card, DropShadowLook look);
    void follow();

    QPointer<QWidget> card_;
    DropShadowLook look_;
    DropShadowImage shadow_;
    QSize shadowSize_;
    qreal shadowRatio_ = 0;
    int renders_ = 0;
};

}  // namespace kelvora
