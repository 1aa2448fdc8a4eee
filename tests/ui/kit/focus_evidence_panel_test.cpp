// The focus evidence panel: the crop rectangle without widgets, then the
// panel's sizes and what the preview draws, offscreen.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QImage>

#include "ui/kit/focus_evidence_panel.h"

namespace kelvora {
namespace focus_evidence_panel_test {
namespace {

// NaN for the inputs that must be refused.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Fills a box field by field, so values such as NaN or 1.5 are passed exactly as written.
ZuzazadeZidevBox rawBox(double x, double y, double w, double h) {
    ZuzazadeZidevBox box;
    box.x = x;
    box.y = y;
    box.width = w;
    box.height = h;
    return box;
}

ZuzazadeZidevPoint rawPoint(double x, double y) {
    ZuzazadeZidevPoint point;
    point.x = x;
    point.y = y;
    return point;
}

// A crop takes one bitmap pixel per display point, centred on the point (or on the box centre when
// there is none), then slid and clamped to fit inside the bitmap.
TEST(EvidenceCropRect, OnePixelPerPointSlidInsideTheBitmap) {
    struct Case {
        const char* name;
        QSize bitmap;
        QSizeF display;
        ZuzazadeZidevBox box;
        std::optional<ZuzazadeZidevPoint> point;
        QRect expected;
    };
    const ZuzazadeZidevBox head(0.4, 0.2, 0.2, 0.1);
    for (const Case& c : {
             // Compact: the centre (500, 400) minus half of 236 × 147 gives left 382 and top 326.
             // A size of 0.4 × 1.2 grows to 3 × 3, and 10.5 × 9.5 rounds to 11 × 10.
             Case{"compact, on the eye", {1000, 800}, {236, 147}, head, rawPoint(0.5, 0.5), {382, 326, 236, 147}},
             Case{"sidebar", {1000, 800}, {270, 168}, head, rawPoint(0.5, 0.5), {365, 316, 270, 168}},
             Case{"eye at x = 0 hugs the left edge", {1000, 800}, {236, 147}, head, rawPoint(0, 0.5), {0, 326, 236, 147}},
             Case{"eye at the bottom-right corner", {1000, 800}, {236, 147}, head, rawPoint(1, 1), {764, 653, 236, 147}},
             Case{"no point: the box's centre", {1000, 800}, {236, 147}, head, std::nullopt, {382, 126, 236, 147}},
             Case{"no point: the centre clamped", {1000, 800}, {236, 147}, rawBox(1.5, -2, 1, 1), std::nullopt,
                  {764, 0, 236, 147}},
             Case{"an image smaller than the frame", {100, 50}, {236, 147}, head, rawPoint(0.5, 0.5), {0, 0, 100, 50}},
             Case{"never below 3 x 3", {1000, 800}, {0.4, 1.2}, head, rawPoint(0.5, 0.5), {498, 398, 3, 3}},
             Case{"halves away from zero", {1000, 800}, {10.5, 9.5}, head, rawPoint(0, 0), {0, 0, 11, 10}},
         }) {
        SCOPED_TRACE(c.name);
        const auto rect = evidenceCropRect(c.bitmap, c.display, c.box, c.point);
        ASSERT_TRUE(rect);
        EXPECT_EQ(*rect, c.expected);
        // Every rect returned lies inside the bitmap.
        EXPECT_TRUE(QRect(QPoint(0, 0), c.bitmap).contains(*rect));
    }
}

// No rect when the display size is not finite, is zero or is too large (16385), when the bitmap is
// empty or null, or when the box or point holds NaN.
TEST(EvidenceCropRect, NoneForWhatCannotBeCut) {
    const ZuzazadeZidevBox head(0.4, 0.2, 0.2, 0.1);
    const auto centre = std::optional(rawPoint(0.5, 0.5));
    struct Case {
        const char* name;
        QSize bitmap;
        QSizeF display;
        ZuzazadeZidevBox box;
        std::optional<ZuzazadeZidevPoint> point;
    };
    for (const Case& c : {
             Case{"NaN size", {1000, 800}, {nan, 147}, head, centre},
             Case{"infinite size", {1000, 800}, {236, std::numeric_limits<double>::infinity()}, head, centre},
             Case{"zero size", {1000, 800}, {0, 147}, head, centre},
             Case{"huge size", {1000, 800}, {16385, 147}, head, centre},
             Case{"0 x 0 image", {0, 0}, {236, 147}, head, centre},
             Case{"null image", QSize(), {236, 147}, head, centre},
             Case{"NaN box", {1000, 800}, {236, 147}, rawBox(nan, 0.2, 0.1, 0.1), std::nullopt},
             Case{"NaN point", {1000, 800}, {236, 147}, head, rawPoint(nan, 0.5)},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(evidenceCropRect(c.bitmap, c.display, c.box, c.point));
    }
}

// Red and green give each pixel's x and y modulo 256, and blue alternates in a checkerboard, so a
// crop taken from the wrong place fails to compare equal.
QImage chart(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 2 ? 255 : 0));
    return image;
}

TEST(EvidenceCropPanel, SizesAndWhatThePreviewDraws) {
    using Kind = ImportAIFocusEvidenceContent::Kind;
    const QImage photo = chart(1000, 800);
    ImportAIFocusEvidencePanel panel;

    ImportAIFocusEvidenceContent content;
    content.kind = Kind::preview;
    content.box = ZuzazadeZidevBox(0.4, 0.2, 0.2, 0.1);
    content.focusPoint = ZuzazadeZidevPoint(0, 0.5);
    content.displayWidth = 236;
    content.displayHeight = 147;
    content.title = "Eye detail";
    panel.setContent(content, photo, false);
    // The frame adds 18 to the display size each way: 236 + 18 = 254 and 147 + 18 = 165.
    EXPECT_EQ(panel.size(), QSize(254, 165));
    EXPECT_TRUE(panel.preview()->isVisibleTo(&panel));
    EXPECT_FALSE(panel.placeholder()->isVisibleTo(&panel));
    EXPECT_EQ(panel.preview()->size(), QSize(236, 147));
    // Point (0, 0.5) puts the crop against the left edge, with top 326 as in the crop table.
    EXPECT_EQ(panel.preview()->cropImage(), photo.copy(0, 326, 236, 147)) << "the eye at x = 0 hugs the left edge";
    EXPECT_EQ(panel.preview()->accessibleName(), QStringLiteral("Eye detail crop from the full preview"));
    panel.setContent(content, photo, true);
    EXPECT_EQ(panel.size(), QSize(254, 165)) << "active changes only the colours";

    // A pre-cropped image is shown whole, whatever its size.
    content.sourceIsPreCropped = true;
    content.focusPoint.reset();
    const QImage crop = chart(90, 40);
    panel.setContent(content, crop, false);
    // The same cacheKey means the image is shown as given, not copied or cut.
    EXPECT_EQ(panel.preview()->cropImage().cacheKey(), crop.cacheKey());

    // A display size that cannot be cut: the black frame and badge, no crop.
    content.sourceIsPreCropped = false;
    content.displayWidth = nan;
    panel.setContent(content, photo, false);
    // A null crop image means nothing is drawn from the photo.
    EXPECT_TRUE(panel.preview()->cropImage().isNull());

    // Resets every field, so only the placeholder settings below apply.
    content = {};
    content.kind = Kind::placeholder;
    content.displayWidth = 270;
    content.displayHeight = 168;
    content.title = "Loading eye detail · 100%";
    panel.setContent(content, QImage(), false);
    // 270 + 18 by 168 + 18.
    EXPECT_EQ(panel.size(), QSize(288, 186));
    EXPECT_TRUE(panel.placeholder()->isVisibleTo(&panel));
    EXPECT_EQ(panel.placeholder()->title(), QString::fromUtf8("Loading eye detail · 100%"));

    // Default content shows neither child, even with a photo given.
    panel.setContent(ImportAIFocusEvidenceContent{}, photo, false);
    EXPECT_EQ(panel.size(), QSize(18, 18)) << "only the padded frame";
    EXPECT_FALSE(panel.preview()->isVisibleTo(&panel));
    EXPECT_FALSE(panel.placeholder()->isVisibleTo(&panel));
}

TEST(EvidenceCropPanel, PixelsStayCrispBlocks) {
    // A 4 x 3 pre-cropped image in a 40 x 30 frame: each pixel a 10 x 10 block.
    QImage tiny(4, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) tiny.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 255));
    ImportAIHeadEvidencePreview preview;
    preview.setContent(tiny, ZuzazadeZidevBox(0, 0, 1, 1), std::nullopt, QSizeF(40, 30), QString(), true);
    // grab renders the preview offscreen, in widget coordinates.
    const QImage drawn = preview.grab().toImage();
    for (const QPoint& p : {QPoint(12, 12), QPoint(19, 19), QPoint(21, 12), QPoint(28, 28)}) {
        // Each 10 × 10 block maps back to one source pixel, e.g. (21, 12) to (2, 1). Points 19 and
        // 21 sit just either side of the edge at 20, so smoothing between pixels would show.
        const QPoint pixel(p.x() / 10, p.y() / 10);
        EXPECT_EQ(drawn.pixel(p), tiny.pixel(pixel)) << p.x() << "," << p.y();
    }
}

// The placeholder's frame is black in every appearance: under a light
// window palette (black text) its spinner and title still show.
TEST(EvidenceCropPanel, ThePlaceholderReadsOnItsBlackFrameUnderALightPalette) {
    // A light palette, near-white window with black text, which the black placeholder frame must
    // not follow.
    QWidget window;
    QPalette light = window.palette();
    light.setColor(QPalette::Window, QColor(236, 236, 236));
    light.setColor(QPalette::WindowText, Qt::black);
    window.setPalette(light);
    ImportAIFocusEvidencePanel panel(&window);
    ImportAIFocusEvidenceContent content;
    content.kind = ImportAIFocusEvidenceContent::Kind::placeholder;
    content.displayWidth = 236;
    content.displayHeight = 147;
    content.title = "Loading eye detail · 100%";
    panel.setContent(content, QImage(), false);
    window.resize(300, 200);
    window.show();
    // Converted to RGB32, so qGray reads plain opaque pixels.
    const QImage drawn = panel.placeholder()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Counts pixels brighter than gray 90; more than 40 means the light spinner and title were
    // drawn.
    int bright = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (qGray(drawn.pixel(x, y)) > 90) ++bright;
    EXPECT_GT(bright, 40) << "the spinner and the title are drawn light on black";
}

}  // namespace
}  // namespace focus_evidence_panel_test
}  // namespace kelvora
