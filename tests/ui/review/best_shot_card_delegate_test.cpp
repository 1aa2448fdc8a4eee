/*
 * Checks the Best Shots card delegate by painting cards into offscreen images and counting pixels
 * near a style colour inside the rectangles that the delegate's own static `layout` reports. Each
 * test builds a card with `card`, may add `topPick`'s analysis, asks `layout` for the badge, name,
 * marks and rating rects, and then paints through the fixture's `paint` and inspects those rects
 * with `countNear`. A small list model checks that an unchanged card raises no `dataChanged`, so
 * only changed cards repaint.
 */
#include "ui/review/best_shot_card_delegate.h"

#include <QAbstractListModel>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "ui/kit/painted_image_requests.h"
#include "ui/kit/style.h"

namespace kelvora {
namespace best_shot_card_delegate_test {
namespace {

// Builds a bare card whose url and id are the same path, so cards made from different names differ
// by id.
ImportBestShotThumbnailCard card(const std::string& name) {
    ImportBestShotThumbnailCard c;
    c.item.url = "/photos/" + name;
    c.item.id = c.item.url;
    return c;
}

// A complete analysis marked as the top candidate, suggested as a keeper and ranked first of a
// four-photo burst; the first test expects this to bring the highlight badge and border.
ImportAIAnalysis topPick() {
    ImportAIAnalysis a;
    a.status = ImportAIAnalysisStatus::complete;
    a.isTopCandidate = true;
    a.suggestion = ImportAISuggestionStatus::keeperCandidate;
    a.burstSize = 4;
    a.technicalRankInBurst = 1;
    a.burstPickScore = 81;
    return a;
}

// The grid's model in small: one card per row, `dataChanged` only for the
// rows whose card changed by the card's equality.
class CardModel : public QAbstractListModel {
public:
    // The index argument is ignored because the list is flat: one row per card.
    int rowCount(const QModelIndex& = {}) const override { return static_cast<int>(cards_.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        // Only CardRole answers; `at` throws on a row outside the vector instead of reading past
        // it, and other roles get an invalid QVariant.
        if (role == BestShotCardDelegate::CardRole) return QVariant::fromValue(cards_.at(index.row()));
        return {};
    }
    void setCards(std::vector<ImportBestShotThumbnailCard> cards) {
        // A change in length resets the whole model, because per-row `dataChanged` cannot express
        // inserted or removed rows.
        if (cards.size() != cards_.size()) {
            beginResetModel();
            cards_ = std::move(cards);
            endResetModel();
            return;
        }
        // At equal length each row is compared with the card's `operator==` and signalled on its
        // own, so two changed rows give two one-row signals rather than one spanning range.
        for (std::size_t row = 0; row < cards.size(); ++row) {
            if (cards[row] == cards_[row]) continue;
            cards_[row] = cards[row];
            emit dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)));
        }
    }

private:
    std::vector<ImportBestShotThumbnailCard> cards_;
};

class BestShotCellDelegateTest : public ::testing::Test {
protected:
    // The image is filled with the palette's window colour first, so pixels the delegate leaves
    // untouched read as background; `shown` receives the name string that `paintCard` returns.
    QImage paint(const ImportBestShotThumbnailCard& c, QString* shown = nullptr) {
        const QSize size(232, static_cast<int>(BestShotCardDelegate::cardHeight(232)));
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(palette_.color(QPalette::Window));
        QPainter p(&image);
        // The card rect starts at the origin, so rects from `layout` at (0,0) map straight onto
        // image pixels.
        const QString name = delegate_.paintCard(p, QRectF(QPointF(0, 0), size), c, palette_);
        if (shown) *shown = name;
        return image;
    }
    // Both bounds are inclusive, as QRect's bottom and right are; a pixel counts when red, green
    // and blue each lie within `tolerance` of `colour`, and alpha is ignored.
    static int countNear(const QImage& image, const QRect& area, const QColor& colour, int tolerance = 12) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                    std::abs(c.blue() - colour.blue()) <= tolerance)
                    ++count;
            }
        return count;
    }

    QPalette palette_ = QGuiApplication::palette();
    PaintedImageRequests images_;
    // The delegate takes `images_` in its constructor; this works because members are built in
    // declaration order and `images_` is declared first.
    BestShotCardDelegate delegate_{images_};
};

TEST_F(BestShotCellDelegateTest, TheBestFocusBadgeCoversTheCompareLetter) {
    auto c = card("IMG_0001.JPG");
    c.compareSlot = GalleryCompareSlot::left;
    auto layout = BestShotCardDelegate::layout(QRectF(0, 0, 232, 200), c);
    const QRect letter = layout.compareBadge.toRect();
    ASSERT_FALSE(letter.isEmpty());
    // Without an analysis there is no best-focus badge, so the disc is left visible.
    EXPECT_TRUE(layout.bestFocusBadge.isEmpty());

    // Slot A alone: the cyan disc with the black letter.
    QImage image = paint(c);
    EXPECT_GT(countNear(image, letter, style::colors::cyan()), 100);
    // The looser tolerance of 40 admits the letter's antialiased edge pixels.
    EXPECT_GT(countNear(image, letter, Qt::black, 40), 5);

    // A top pick in slot A: the highlight badge hides the disc entirely.
    c.aiAnalysis = topPick();
    layout = BestShotCardDelegate::layout(QRectF(0, 0, 232, 200), c);
    // The best-focus badge's rect encloses the compare badge, which is why painting it leaves no
    // cyan under the letter.
    EXPECT_TRUE(layout.bestFocusBadge.contains(layout.compareBadge));
    image = paint(c);
    EXPECT_EQ(countNear(image, letter, style::colors::cyan(), 8), 0);
    EXPECT_GT(countNear(image, letter, style::colors::highlight()), 150);
    // The top pick's border: the highlight 2.2 wide at the card's edge.
    EXPECT_GT(countNear(image, QRect(100, 0, 30, 2), style::colors::highlight()), 50);
}

TEST_F(BestShotCellDelegateTest, MarksNameAndPlaceholder) {
    // The name holds tag- and entity-like text, so the checks show that it is drawn literally:
    // rendered markup would lose `<b>` and turn `&amp;` into `&`.
    auto c = card("<b>x<br>&amp;&.jpg");
    c.item.isPicked = true;
    // Picked and rejected together, so both marks are drawn.
    c.item.isRejected = true;
    c.previewStatus = ImportRawPreviewStatus::failed;
    QString shown;
    const QImage image = paint(c, &shown);
    const auto layout = BestShotCardDelegate::layout(QRectF(0, 0, 232, 200), c);
    // The literal name, elided in the middle to the room the rating row leaves.
    QFont font = style::font(style::TextStyle::caption);
    // The expectation rebuilds the caption font at DemiBold and elides to `layout.name`'s width,
    // so it passes only if `paintCard` uses that same font and width.
    font.setWeight(QFont::DemiBold);
    EXPECT_EQ(shown, QFontMetricsF(font).elidedText("<b>x<br>&amp;&.jpg", Qt::ElideMiddle, layout.name.width()));
    EXPECT_TRUE(shown.startsWith("<b>x<"));
    EXPECT_TRUE(shown.endsWith("&.jpg"));
    // Both marks at the top right: green, then red.
    const QRect marks = layout.marks.toRect();
    // Splits the marks into halves. For example, with left 200 and width 20, `center().x()` is
    // (200+219)/2 = 209, so keep spans 200 to 209 and reject spans 210 to 219.
    const QRect keep(marks.left(), marks.top(), marks.width() / 2, marks.height());
    const QRect reject(marks.center().x() + 1, marks.top(), marks.width() / 2, marks.height());
    EXPECT_GT(countNear(image, keep, style::colors::green(), 20), 20);
    EXPECT_GT(countNear(image, reject, style::colors::red(), 20), 20);
    // The rating row ends with the red cross.
    const QRect rating = layout.rating.toRect();
    // `adjusted` keeps only the rating row's last 12 pixel columns, where the cross sits.
    EXPECT_GT(countNear(image, rating.adjusted(rating.width() - 12, 0, 0, 0), style::colors::red(), 20), 5);
}

TEST_F(BestShotCellDelegateTest, TheModelRepaintsOnlyCardsThatChanged) {
    CardModel model;
    auto a = card("A.JPG");
    auto b = card("B.JPG");
    a.aiAnalysis = topPick();
    // The first call goes from zero to two cards, so it resets the model; that reset happens
    // before the spy exists.
    model.setCards({a, b});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Only the analysis' message and detections: the same card, nothing to redraw.
    a.aiAnalysis->errorMessage = "slow disk";
    a.aiAnalysis->detections.emplace_back();
    model.setCards({a, b});
    EXPECT_EQ(changed.count(), 0);

    b.item.rating = 3;
    model.setCards({a, b});
    ASSERT_EQ(changed.count(), 1);
    // The signal's first argument is the top-left index, row 1, which is `b`.
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 1);
}

}  // namespace
}  // namespace best_shot_card_delegate_test
}  // namespace kelvora
