/*
 * Drives AppBrandIcon over an AppBrandImages source: the committed branding folder, a missing or
 * unreadable folder or file, and a non-square image. One images object serves many icons and
 * counts its file lookups in loadCount, which lets the tests show that each asset is looked for at
 * most once. It falls back to a drawn symbol tile when there is no image, fits a wide image into
 * the square undistorted, and stays hidden from accessibility. Pixels are read from a plain render
 * into a transparent image, so any alpha above zero is paint from the widget itself.
 */
#include "ui/kit/app_brand_icon.h"
#include "ui/app/app_resources.h"

#include <filesystem>
#include <string>

#include <QAccessible>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kelvora {
namespace app_brand_icon_test {
namespace {

namespace fs = std::filesystem;
using Asset = AppBrandIcon::Asset;

// Built from the source-tree macro, so the test reads the branding assets in place rather than
// from a copy.
const fs::path committedBranding = fs::path(KELVORA_SOURCE_DIR) / "resources" / "branding";

// What the widget itself paints, on a transparent background.
QImage rendered(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // Filled transparent so that any untouched pixel reads alpha 0.
    image.fill(Qt::transparent);
    // Empty render flags leave out the window background and the children, so the image holds only
    // what the icon paints itself.
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

TEST(AppBrandIconTest, CommittedMarksLoadOnceEach) {
    AppBrandImages images(committedBranding);
    for (const Asset asset : {Asset::dockArtwork, Asset::tarselEye, Asset::logoMark}) {
        SCOPED_TRACE(AppBrandIcon::resourceName(asset));
        // Two icons at 64 and 32 points share one images object; the load count of 3 after the
        // loop (one per asset) shows that the second icon reused the first one's image.
        AppBrandIcon first(asset, 64, images);
        AppBrandIcon second(asset, 32, images);
        const QImage a = rendered(first);
        const QImage b = rendered(second);
        EXPECT_FALSE(images.image(asset).isNull());
        EXPECT_EQ(images.image(asset).width(), images.image(asset).height());
        EXPECT_EQ(a.size(), QSize(64, 64));
        EXPECT_EQ(b.size(), QSize(32, 32));
        // (32, 32) is the centre of the 64-point render.
        EXPECT_GT(qAlpha(a.pixel(32, 32)), 200);  // every mark is opaque in its middle
    }
    EXPECT_EQ(images.loadCount(), 3);
    // The process-wide images come from the resources folder beside the build tree.
    installAppResources();
    EXPECT_FALSE(AppBrandImages::shared().image(Asset::logoMark).isNull());
}

TEST(AppBrandIconTest, WithoutTheBrandingFolderEachAssetDrawsTheSymbolAtItsSize) {
    test::ScopedTempDir temp;
    // The branding subfolder is never created inside the temp dir, so every lookup misses.
    AppBrandImages images(temp.path() / "branding");
    for (const Asset asset : {Asset::dockArtwork, Asset::tarselEye, Asset::logoMark}) {
        SCOPED_TRACE(AppBrandIcon::resourceName(asset));
        AppBrandIcon icon(asset, 40, images);
        const QImage image = rendered(icon);
        EXPECT_EQ(image.size(), QSize(40, 40));
        EXPECT_TRUE(images.image(asset).isNull());
        // The symbol's tile: filled at its edge, clear at the square's corner.
        const QColor ink = icon.palette().color(QPalette::WindowText);
        // On the 40-point square, (6, 20) sits on the tile near its left edge at mid-height, and
        // (0, 0) is the corner that must stay clear.
        const QColor tile = QColor::fromRgba(image.pixel(6, 20));
        EXPECT_EQ(tile.alpha(), 255);
        EXPECT_EQ(tile.rgb(), ink.rgb());
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        // A second render after the miss; the load count of 3 below shows that it looked for
        // nothing again.
        rendered(icon);
    }
    // Each missing file was looked for once.
    EXPECT_EQ(images.loadCount(), 3);
    // With no folder at all, no lookup is attempted, so the count stays 0 and the icon still draws
    // at its 24-point size.
    AppBrandImages none(std::nullopt);
    AppBrandIcon icon(Asset::logoMark, 24, none);
    EXPECT_EQ(rendered(icon).size(), QSize(24, 24));
    EXPECT_EQ(none.loadCount(), 0);
}

TEST(AppBrandIconTest, AWideImageFitsUndistorted) {
    test::ScopedTempDir temp;
    const fs::path folder = temp.path() / "branding";
    fs::create_directories(folder);
    // A 200 by 100 image fitted into the 100-point square becomes 100 by 50, centred, filling y
    // from 25 to 75. The rows at 20 and 24 stay clear, the rows at 26, 50 and 73 are red, the rows
    // at 76 and 80 are clear, and x values of 1 and 98 show the full width.
    QImage wide(200, 100, QImage::Format_ARGB32);
    wide.fill(QColor(200, 0, 0));
    ASSERT_TRUE(wide.save(QString::fromStdString((folder / "kelvora-logo-mark-v1.png").string()), "PNG"));
    // An unreadable file counts as missing.
    test::writeFile(folder / "kelvora-eye-mark-v1.png", "not a png");

    AppBrandImages images(folder);
    AppBrandIcon icon(Asset::logoMark, 100, images);
    const QImage image = rendered(icon);
    // 2:1 in a square: full width, half height, centred.
    for (const int y : {20, 24}) EXPECT_EQ(qAlpha(image.pixel(50, y)), 0) << y;
    for (const int y : {26, 50, 73}) EXPECT_EQ(QColor(image.pixel(50, y)), QColor(200, 0, 0)) << y;
    for (const int y : {76, 80}) EXPECT_EQ(qAlpha(image.pixel(50, y)), 0) << y;
    EXPECT_EQ(QColor(image.pixel(1, 50)), QColor(200, 0, 0));
    EXPECT_EQ(QColor(image.pixel(98, 50)), QColor(200, 0, 0));

    // The unreadable eye-mark file loads as a null image, just as a missing one does.
    EXPECT_TRUE(images.image(Asset::tarselEye).isNull());
}

TEST(AppBrandIconTest, HiddenFromAssistiveTechnologies) {
    AppBrandImages images(committedBranding);
    AppBrandIcon icon(Asset::tarselEye, 32, images);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&icon);
    ASSERT_NE(accessible, nullptr);
    // Marked invisible with an empty name, so assistive tools skip the icon; with NoFocus it is
    // also never tabbed to.
    EXPECT_TRUE(accessible->state().invisible);
    EXPECT_TRUE(accessible->text(QAccessible::Name).isEmpty());
    EXPECT_EQ(icon.focusPolicy(), Qt::NoFocus);
    // The size passed to the constructor stays the widget's size.
    EXPECT_EQ(icon.size(), QSize(32, 32));
}

}  // namespace
}  // namespace app_brand_icon_test
}  // namespace kelvora
