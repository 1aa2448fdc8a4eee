// Every symbol of the table renders with ink at pixel ratios 1 and 2 in the
// colour asked for; an unknown name draws the placeholder and warns.
#include <QImage>

#include <gtest/gtest.h>

#include "ui/kit/icons.h"

namespace kelvora {
namespace icons_test {
namespace {

// Pixels with any ink, and whether every inked pixel has the colour's hue.
struct Ink {
    int pixels = 0;
    bool onlyColour = true;
};

Ink inkOf(const QPixmap& pixmap, const QColor& colour) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            if (c.alpha() < 16) continue;
            ++ink.pixels;
            // Faint edge pixels lose colour precision to premultiplying.
            if (c.alpha() >= 128 && (std::abs(c.red() - colour.red()) > 3 || std::abs(c.green() - colour.green()) > 3 ||
                std::abs(c.blue() - colour.blue()) > 3)) {
                ink.onlyColour = false;
            }
        }
    }
    return ink;
}

TEST(IconsTest, EverySymbolRendersAtPixelRatiosOneAndTwo) {
    const QColor colour(20, 120, 220);
    const QStringList names = iconSymbolNames();
    ASSERT_GT(names.size(), 100);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        for (qreal ratio : {1.0, 2.0}) {
            const QPixmap pixmap = iconPixmap(name, 16, ratio, colour);
            EXPECT_EQ(pixmap.width(), static_cast<int>(16 * ratio));
            EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
            const Ink ink = inkOf(pixmap, colour);
            EXPECT_GT(ink.pixels, static_cast<int>(4 * ratio * ratio)) << "the drawing has ink";
            EXPECT_LT(ink.pixels, static_cast<int>(16 * 16 * ratio * ratio)) << "and is not a filled square";
            EXPECT_TRUE(ink.onlyColour);
        }
    }
    // The QIcon follows the palette.
    EXPECT_FALSE(icon(QStringLiteral("star.fill")).pixmap(16, 16).isNull());
}

TEST(IconsTest, AnUnknownNameDrawsThePlaceholderAndWarnsOnce) {
    static QStringList warnings;
    warnings.clear();
    auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtWarningMsg && QString::fromLatin1(context.category) == QStringLiteral("kelvora.ui.icons")) {
            warnings.push_back(text);
        }
    });
    EXPECT_FALSE(hasIcon(QStringLiteral("no.such.symbol")));
    const QPixmap first = iconPixmap(QStringLiteral("no.such.symbol"), 20, 1.0, Qt::black);
    (void)iconPixmap(QStringLiteral("no.such.symbol"), 24, 2.0, Qt::black);
    (void)icon(QStringLiteral("no.such.symbol"));
    qInstallMessageHandler(previous);
    EXPECT_GT(inkOf(first, Qt::black).pixels, 20);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.front().contains(QStringLiteral("no.such.symbol")));
}

}  // namespace
}  // namespace icons_test
}  // namespace kelvora
