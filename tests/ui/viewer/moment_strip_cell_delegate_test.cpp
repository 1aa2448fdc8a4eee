/*
 * Tests the Moment strip's cell delegate offscreen by painting single cells into images and
 * reading back pixels, layout rectangles, the painted name and the decode queue. The fixture
 * paints one cell at the size its layout asks for, over the palette's window colour, and can
 * return the name the delegate drew. Preview decodes go through PaintedImageRequests into an
 * ImageMemoryCache whose decoder returns a 600 x 400 image. They queue on a manual pool, so a
 * decode stays pending until a test calls runAll. The last test checks that itemsLackingPreview
 * uses a RowPreviewRequestMemory to ask for each row only once.
 */
#include "ui/viewer/moment_strip_cell_delegate.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QStandardItemModel>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "base/executor.h"
#include "engine/imaging/image_memory_cache.h"
#include "ui/kit/painted_cell_view.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"

namespace kelvora {
namespace moment_strip_cell_delegate_test {
namespace {

// A cell for a photo under /photos, with its id equal to its path and no preview URL yet.
ImportBurstFilmstripItem cell(const std::string& name, ImportBurstFilmstripLayout layout) {
    ImportBurstFilmstripItem c;
    c.item.url = "/photos/" + name;
    c.item.id = c.item.url;
    c.layout = layout;
    return c;
}

// Decodes nothing until the test runs the pool; every decode is a grey 600 x 400 image.
class MomentStripCellDelegateTest : public ::testing::Test {
protected:
    // images_ takes the addresses of cache_ and pool_, and delegate_ takes images_. Members
    // initialise in declaration order, so pool_ and cache_ must stay declared before images_, and
    // images_ before delegate_.
    MomentStripCellDelegateTest()
        : cache_(ImageMemoryCache::Dependencies{
              .physicalMemoryBytes = 8 * ImageMemoryCache::gigabyte,
              .thumbnailDecoder = [](const std::filesystem::path&, int) { return Image::allocate(600, 400, Image::Format::rgba8); }}),
          images_(&cache_, &pool_), delegate_(images_) {}

    // Paints one cell at the size its layout asks for, filling first with the palette's window
    // colour so anything else is the delegate's ink.
    QImage paint(const ImportBurstFilmstripItem& item, QString* shown = nullptr) {
        const QSize size = MomentStripCellDelegate::cellSize(item.layout);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(palette_.color(QPalette::Window));
        QPainter p(&image);
        const QString name = delegate_.paintCell(p, QRectF(QPointF(0, 0), size), item, palette_);
        if (shown) *shown = name;
        return image;
    }

    QPalette palette_ = QGuiApplication::palette();
    ManualExecutor pool_;
    ImageMemoryCache cache_;
    PaintedImageRequests images_;
    MomentStripCellDelegate delegate_;
};

// Compares only red, green and blue, each within the tolerance; alpha is ignored.
bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST_F(MomentStripCellDelegateTest, ASelectedCellHasAnOpaqueAccentBorderTwoPixelsWide) {
    auto item = cell("IMG_0001.JPG", ImportBurstFilmstripLayout::bottomStrip);
    item.item.rating = 2;  // a keeper: green border when not selected
    const QColor accent = style::accent(palette_);
    for (bool selected : {true, false}) {
        SCOPED_TRACE(selected);
        item.isSelected = selected;
        const QImage image = paint(item);
        // The middle of the top and left edges, outside the thumbnail.
        for (QPoint edge : {QPoint(103, 0), QPoint(0, 66)}) {
            // Steps inward from the edge: down from the top edge, right from the left edge. 103
            // and 66 are the middles of a 206 x 132 bottom-strip cell.
            const QPoint step = edge.y() == 0 ? QPoint(0, 1) : QPoint(1, 0);
            EXPECT_EQ(near(image.pixelColor(edge), accent), selected);
            EXPECT_EQ(near(image.pixelColor(edge + step), accent), selected);
            // Pixels 0 and 1 match the accent only when selected, and pixel 2 never does, so the
            // border is exactly two pixels. The unselected keeper's green border must not read as
            // the accent.
            EXPECT_FALSE(near(image.pixelColor(edge + 2 * step), accent));
        }
    }
}

// Per layout: a bottom-strip cell is 206 x 132 with a 192 x 90 thumbnail decoded at 320, and a
// left-strip cell is 206 x 178 with a 192 x 128 thumbnail decoded at 460.
TEST_F(MomentStripCellDelegateTest, LayoutsDecodeAtTheirOwnSizeAndAFailedPreviewShowsTheWarning) {
    const struct {
        ImportBurstFilmstripLayout layout;
        QSize cell;
        QSizeF thumbnail;
        int decode;
    } layouts[] = {{ImportBurstFilmstripLayout::bottomStrip, {206, 132}, {192, 90}, 320},
                   {ImportBurstFilmstripLayout::leftStrip, {206, 178}, {192, 128}, 460}};
    for (const auto& l : layouts) {
        SCOPED_TRACE(static_cast<int>(l.layout));
        auto item = cell("IMG_0002.JPG", l.layout);
        EXPECT_EQ(MomentStripCellDelegate::cellSize(l.layout), l.cell);
        // The rectangle is 200 px tall, larger than either cell, yet the thumbnail size still
        // follows the layout. The 7 px inset on both sides gives 206 - 14 = 192.
        const auto layout = MomentStripCellDelegate::layout(QRectF(0, 0, 206, 200), item);
        EXPECT_EQ(layout.thumbnail, QRectF(QPointF(7, 7), l.thumbnail));
        // The name row must end within the 7 px bottom margin, allowing half a pixel for rounding.
        EXPECT_LE(layout.nameRow.bottom(), l.cell.height() - 7 + 0.5);

        // No URL: the placeholder, a warning for a failed preview; no decode.
        const QRect centre = layout.thumbnail.toRect().adjusted(80, 30, -80, -30);
        item.previewStatus = ImportRawPreviewStatus::loading;
        const QImage photo = paint(item);
        item.previewStatus = ImportRawPreviewStatus::failed;
        const QImage warning = paint(item);
        EXPECT_NE(photo.copy(centre), warning.copy(centre));
        // Without a preview URL nothing is queued, whatever the preview status.
        EXPECT_EQ(pool_.pendingCount(), 0u);

        // With a URL: one decode at the layout's size, the image once it landed.
        item.item.previewURL = "/previews/IMG_0002-" + std::to_string(l.decode) + ".jpg";
        paint(item);
        EXPECT_TRUE(images_.isLoading(*item.item.previewURL, l.decode));
        // Painting again while the decode is pending queues nothing more: the count stays at one.
        paint(item);
        EXPECT_EQ(pool_.pendingCount(), 1u);
        pool_.runAll();
        EXPECT_TRUE(cache_.image(*item.item.previewURL, l.decode));
    }
}

TEST_F(MomentStripCellDelegateTest, NamesAndToolTipsShowMarkupLiterally) {
    // Markup and an entity in a file name ("/" cannot be part of one here).
    auto item = cell("<b>x<br>&amp;&.jpg", ImportBurstFilmstripLayout::bottomStrip);
    QString shown;
    const QImage image = paint(item, &shown);
    // The extension is dropped, and the entity and tags come back exactly as written.
    EXPECT_EQ(shown, "<b>x<br>&amp;&");
    QTextDocument tip;
    tip.setHtml(MomentStripCellDelegate::toolTip(item));
    // Parsing the tooltip as HTML gives back the literal name, so its markup was escaped. The
    // missing score shows as "--".
    EXPECT_EQ(tip.toPlainText(), QString::fromUtf8("<b>x<br>&amp;& · Unmarked · Best score -- burst score"));

    // The painted name is as wide as the literal text: find its rightmost ink.
    QFont font = style::font(style::TextStyle::caption);
    font.setWeight(QFont::DemiBold);
    const auto layout = MomentStripCellDelegate::layout(QRectF(0, 0, 206, 132), item);
    const QRect band = layout.name.toRect();
    // The background is sampled at the band's far right, where the short name leaves no ink.
    const QColor background = image.pixelColor(band.right(), band.center().y());
    int rightmost = -1;
    for (int x = band.left(); x <= band.right(); ++x)
        for (int y = band.top(); y <= band.bottom(); ++y)
            if (!near(image.pixelColor(x, y), background, 40)) rightmost = x;
    const double advance = QFontMetricsF(font).horizontalAdvance(shown);
    // The ink spans the literal text's advance within 3 px; text rendered as HTML would be laid
    // out differently.
    EXPECT_NEAR(rightmost - band.left() + 1, advance, 3);

    // A long name is elided in the middle to the room the stars leave.
    item.item.url = "/photos/" + std::string(80, 'A') + "_tail.JPG";
    paint(item, &shown);
    // An ellipsis (U+2026) and the kept tail show the elision is in the middle, and the extension
    // is still dropped.
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_TRUE(shown.endsWith("_tail"));
    EXPECT_LE(QFontMetricsF(font).horizontalAdvance(shown), layout.name.width());
}

TEST_F(MomentStripCellDelegateTest, RowsLackingAPreviewAreAskedForOncePerRowAndURL) {
    QStandardItemModel model;
    for (int i = 0; i < 3; ++i) {
        auto item = cell("P" + std::to_string(i) + ".JPG", ImportBurstFilmstripLayout::bottomStrip);
        // Only row 1 has a preview URL, so rows 0 and 2 lack one.
        if (i == 1) item.item.previewURL = "/previews/P1.jpg";
        auto* row = new QStandardItem;
        // The delegate reads each row's item from ItemRole.
        row->setData(QVariant::fromValue(item), MomentStripCellDelegate::ItemRole);
        model.appendRow(row);
    }
    std::vector<QModelIndex> rows;
    for (int i = 0; i < 3; ++i) rows.push_back(model.index(i, 0));
    RowPreviewRequestMemory asked;
    // The first call returns rows 0 and 2 in row order and records them in asked; the second call,
    // with the same memory, returns nothing.
    const auto first = MomentStripCellDelegate::itemsLackingPreview(rows, asked);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].url, "/photos/P0.JPG");
    EXPECT_EQ(first[1].url, "/photos/P2.JPG");
    EXPECT_TRUE(MomentStripCellDelegate::itemsLackingPreview(rows, asked).empty());
}

}  // namespace
}  // namespace moment_strip_cell_delegate_test
}  // namespace kelvora
