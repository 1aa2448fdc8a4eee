// DropShadow and raiseInOrder: the cached shadow matches a drop shadow
// effect of the same look, follows its card and is blurred once per size;
// widgets are restacked only when out of order.
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "ui/kit/ai_review_card.h"
#include "ui/kit/drop_shadow.h"
#include "ui/kit/stacking.h"

namespace kelvora {
namespace drop_shadow_test {
namespace {

// The shared look: black at alpha 61, blur radius 16, offset 8 points down, over a rounded
// rectangle of radius 9 in a dark, half-transparent brush. Both hosts and the cached shadow use
// it.
DropShadowLook look() {
    return {QColor(0, 0, 0, 61), 16, QPointF(0, 8), [](QPainter& painter, const QRectF& rect) {
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(Qt::NoPen);
                painter.setBrush(QColor(20, 24, 28, 200));
                painter.drawRoundedRect(rect, 9, 9);
            }};
}

// A card painting only the look's shape, over a white host.
struct ShapeCard final : QWidget {
    using QWidget::QWidget;
    // Paints only the look's shape, so the two hosts differ only in how their shadow is made.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        look().paintShape(painter, QRectF(rect()));
    }
};

// Renders the card's parent over white into a premultiplied image. The card must have a parent.
QImage hostWith(QWidget& card, const QSize& hostSize) {
    QImage image(hostSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    card.parentWidget()->render(&image);
    return image;
}

TEST(DropShadow, MatchesADropShadowEffectAndFollowsItsCard) {
    const QSize hostSize(400, 300);
    // Two hosts of one size: one shadowed by Qt's effect, one by the cached DropShadow.
    QWidget effectHost, cachedHost;
    for (QWidget* host : {&effectHost, &cachedHost}) {
        host->resize(hostSize);
        host->setAttribute(Qt::WA_NoSystemBackground);
    }
    auto* effectCard = new ShapeCard(&effectHost);
    auto* effect = new QGraphicsDropShadowEffect(effectCard);
    effect->setColor(look().colour);
    effect->setBlurRadius(look().blurRadius);
    effect->setOffset(look().offset);
    effectCard->setGraphicsEffect(effect);
    auto* cachedCard = new ShapeCard(&cachedHost);
    // cast attaches a cached shadow to the card and returns it; the rest of the test needs it to
    // be non-null.
    DropShadow* shadow = DropShadow::cast(*cachedCard, look());
    ASSERT_NE(shadow, nullptr);
    // Geometry is set after the shadow exists, so the shadow must follow a setGeometry.
    for (QWidget* card : {static_cast<QWidget*>(effectCard), static_cast<QWidget*>(cachedCard)})
        card->setGeometry(70, 60, 260, 130);

    const QImage withEffect = hostWith(*effectCard, hostSize);
    const QImage cached = hostWith(*cachedCard, hostSize);
    // Largest per-channel difference over every pixel; alpha is ignored since both images lie over
    // opaque white.
    int worst = 0;
    for (int y = 0; y < hostSize.height(); ++y)
        for (int x = 0; x < hostSize.width(); ++x) {
            const QRgb a = withEffect.pixel(x, y), b = cached.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
        }
    EXPECT_LE(worst, 2) << "the cached shadow looks as the effect's";
    // The shadow shows below the card (offset 8 down), not only under it.
    EXPECT_LT(qRed(cached.pixel(200, 60 + 130 + 6)), 250);

    // It follows the card's place, stacking and visibility; a move blurs nothing again.
    cachedHost.show();
    // Render count before the move; moving must reuse the blurred image.
    const int renders = shadow->renders();
    cachedCard->move(20, 30);
    // The shadow's corner is the card's, moved down by the offset and out by the blur radius: (20
    // − 16, 30 + 8 − 16) = (4, 22).
    EXPECT_EQ(shadow->geometry().topLeft(), QPoint(20 - 16, 30 + 8 - 16));
    EXPECT_EQ(shadow->renders(), renders);
    cachedCard->resize(260, 150);
    // A new size needs a new blur: exactly one more render.
    EXPECT_EQ(shadow->renders(), renders + 1);
    auto* other = new QWidget(&cachedHost);
    other->show();
    // Raising the card over a newer sibling must carry the shadow along, right below the card in
    // the child list.
    cachedCard->raise();
    const auto& children = cachedHost.children();
    EXPECT_EQ(children.indexOf(shadow) + 1, children.indexOf(cachedCard)) << "just under its card";
    // Hiding and showing the card hides and shows its shadow.
    cachedCard->hide();
    EXPECT_TRUE(shadow->isHidden());
    cachedCard->show();
    EXPECT_FALSE(shadow->isHidden());
    // The QPointer turns null once the shadow is destroyed, so its deletion can be checked without
    // a dangling pointer.
    QPointer<DropShadow> gone(shadow);
    delete cachedCard;
    // Deleted later, from the event loop.
    QEventLoop loop;
    // A zero-delay timer quits the loop after the pending events have run, the deferred deletion
    // among them.
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(gone.isNull());
}

TEST(DropShadow, TheReviewCardCastsItOnceItHasAParent) {
    ImportAIReviewTopStrip loose;
    // A strip with no parent has no place for a shadow, so none exists yet.
    EXPECT_EQ(loose.shadow(), nullptr);
    QWidget host;
    loose.setParent(&host);
    ASSERT_NE(loose.shadow(), nullptr);
    // The shadow becomes a sibling of the strip, a child of the host.
    EXPECT_EQ(loose.shadow()->parentWidget(), &host);
    EXPECT_TRUE(loose.shadow()->objectName().isEmpty()) << "widget dumps do not list it";
    EXPECT_TRUE(loose.shadow()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // loose is declared before host and so outlives it; detaching it keeps host from deleting a
    // stack object.
    loose.setParent(nullptr);
}

TEST(RaiseInOrder, RestacksOnlyWhenOutOfOrder) {
    struct Case {
        const char* name;
        std::vector<int> before;  // indexes of a, b, c after `raise`, bottom to top
        bool hideMiddle;
        bool restacks;
    };
    const Case cases[] = {
        {"in order", {0, 1, 2}, false, false},
        {"swapped", {1, 0, 2}, false, true},
        {"a hidden sibling between them", {0, 1, 2}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        QWidget* below = new QWidget(&parent);
        QWidget* widgets[3] = {new QWidget(&parent), new QWidget(&parent), new QWidget(&parent)};
        QWidget* hiddenSibling = new QWidget(&parent);
        hiddenSibling->hide();
        // Raising in the listed order leaves the three bottom to top as listed, all above `below`,
        // which is never raised.
        for (int i : c.before) widgets[i]->raise();
        // Puts the hidden sibling between widgets[1] and widgets[2]; a hidden widget in between
        // does not count as out of order.
        if (c.hideMiddle) hiddenSibling->stackUnder(widgets[2]);
        const QObjectList before = parent.children();
        // The null entry is skipped.
        raiseInOrder({widgets[0], widgets[1], nullptr, widgets[2]});
        // A changed child list shows that a restack took place.
        EXPECT_EQ(parent.children() != before, c.restacks);
        const QObjectList& after = parent.children();
        EXPECT_LT(after.indexOf(below), after.indexOf(widgets[0]));
        EXPECT_LT(after.indexOf(widgets[0]), after.indexOf(widgets[1]));
        EXPECT_LT(after.indexOf(widgets[1]), after.indexOf(widgets[2]));
    }
}

}  // namespace
}  // namespace drop_shadow_test
}  // namespace kelvora
