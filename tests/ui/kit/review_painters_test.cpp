// The stars, the score bar and the Best Shots score strip painted into
// images: which pixels are filled, in which colour, and the texts beside them.
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/review/import_best_shot_thumbnail_card.h"
#include "engine/review/import_burst_filmstrip_item.h"
#include "ui/kit/review_painters.h"
#include "ui/kit/style.h"

namespace kelvora {
namespace review_painters_test {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

QImage canvas(int width, int height, QColor background) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    return image;
}

bool isYellow(QColor c) { return c.red() > 200 && c.green() > 150 && c.blue() < 90; }
bool isNeutral(QColor c) { return std::abs(c.red() - c.blue()) < 12 && std::abs(c.green() - c.blue()) < 12; }

// The image's pixels inside `rect`.
QImage region(const QImage& image, QRect rect) { return image.copy(rect); }

QImage stars(std::int64_t value, double size = 22) {
    QImage image = canvas(200, 40, Qt::white);
    QPainter painter(&image);
    paintManualStars(painter, QPointF(0, 0), value, true, size);
    return image;
}

// Centre of star `i` (1-based) at `size` points.
QPoint starCentre(int i, double size = 22) {
    return QPoint(static_cast<int>(3 + (i - 1) * size + size / 2), static_cast<int>(1 + size / 2));
}

// The strip on a dark card whose text colour is white, or on a light card
// whose text colour is black.
QImage strip(std::optional<double> score, bool darkCard = true) {
    QImage image = canvas(120, 16, darkCard ? QColor(40, 40, 40) : QColor(235, 235, 235));
    QPalette palette;
    palette.setColor(QPalette::WindowText, darkCard ? Qt::white : Qt::black);
    QPainter painter(&image);
    paintBestShotScoreStrip(painter, QPointF(2, 2), score, palette);
    return image;
}
const QRect stripBar(2, 2, 72, 12);
const QRect stripTitle(2 + 78, 2, 28, 12);

TEST(ReviewPaintersTest, ManualStarsFillTheEarnedSlotsAndOutlineTheRest) {
    const QImage three = stars(3);
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        const QColor centre = three.pixelColor(starCentre(i));
        if (i <= 3) {
            EXPECT_TRUE(isYellow(centre)) << centre.name().toStdString();
        } else {
            // Hollow: the capsule's black at 0.55 over white shows through.
            EXPECT_TRUE(isNeutral(centre)) << centre.name().toStdString();
            EXPECT_NEAR(centre.red(), 115, 8);
        }
    }
    // The outline stars still have ink of their own.
    int outlinePixels = 0;
    const QRect fifth(starCentre(5) - QPoint(11, 11), QSize(22, 22));
    for (int y = fifth.top(); y <= fifth.bottom(); ++y)
        for (int x = fifth.left(); x <= fifth.right(); ++x)
            if (std::abs(three.pixelColor(x, y).red() - 115) > 20) ++outlinePixels;
    EXPECT_GT(outlinePixels, 10);

    const QImage seven = stars(7);
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(isYellow(seven.pixelColor(starCentre(i)))) << i;
    EXPECT_TRUE(isNeutral(stars(-2).pixelColor(starCentre(1))));
    EXPECT_EQ(manualStarsLabel(7), "7 manual stars");
    EXPECT_EQ(manualStarsLabel(-2), "-2 manual stars");

    EXPECT_EQ(manualStarsSize(3, true, 11), QSizeF(61, 13));
    EXPECT_EQ(manualStarsSize(3, false, 11), QSizeF(39, 13));
    EXPECT_TRUE(manualStarsSize(0, false, 11).isEmpty());
}

TEST(ReviewPaintersTest, ScoreBarFillsItsFractionInTheScoresHue) {
    struct Case {
        std::optional<double> score;
        int filledUpTo;  // last filled column of a 200 wide bar, -1 for none
        double hue;
    };
    const std::vector<Case> cases{
        {50, 100, 1.0 / 6}, {100, 200, 1.0 / 3}, {130, 200, 1.0 / 3}, {25, 50, 25.0 / 300},
        {0, -1, 0},         {-5, -1, 0},         {std::nullopt, -1, 0}, {nan, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.score ? std::to_string(*c.score) : "absent");
        QImage image = canvas(200, 10, Qt::white);
        {
            QPainter painter(&image);
            paintQualityScoreBar(painter, QRectF(0, 0, 200, 10), c.score);
        }
        if (c.filledUpTo > 0) {
            const QColor fill = image.pixelColor(c.filledUpTo - 10, 5);
            EXPECT_NEAR(fill.hsvHueF(), c.hue, 0.01);
            EXPECT_NEAR(fill.hsvSaturationF(), 0.82, 0.02);
            EXPECT_NEAR(fill.valueF(), 0.92, 0.02);
        }
        if (c.filledUpTo < 190) {
            // The track: black at 0.5 over white.
            const QColor track = image.pixelColor(std::max(c.filledUpTo + 10, 10), 5);
            EXPECT_TRUE(isNeutral(track)) << track.name().toStdString();
            EXPECT_NEAR(track.red(), 128, 6);
        }
    }
}

TEST(ReviewPaintersTest, ScoreColoursAndLabels) {
    const QColor absent = qualityScoreColor(std::nullopt);
    EXPECT_EQ(absent.hsvSaturation(), 0);
    EXPECT_NEAR(absent.alphaF(), style::secondaryOpacity * 0.6, 0.01);
    EXPECT_EQ(qualityScoreColor(nan), absent);
    EXPECT_EQ(qualityScoreColor(-5), qualityScoreColor(0));
    EXPECT_EQ(qualityScoreColor(130), qualityScoreColor(100));
    EXPECT_NEAR(qualityScoreColor(50).hsvHueF(), 1.0 / 6, 0.001);
    EXPECT_DOUBLE_EQ(qualityScoreFillFraction(0.4), 0.004);

    EXPECT_EQ(qualityScoreBarLabel("Burst Score", 71.6), "Burst Score 72");
    EXPECT_EQ(qualityScoreBarLabel("Burst Score", -5), "Burst Score -5");
    EXPECT_EQ(qualityScoreBarLabel("Burst Score", std::nullopt), "No Burst Score");
    EXPECT_EQ(qualityScoreBarLabel("Burst Score", nan), "No Burst Score");
    EXPECT_EQ(bestShotScoreStripLabel(71.5), "Score 72");
    EXPECT_EQ(bestShotScoreStripLabel(std::nullopt), "No Score");
    EXPECT_EQ(bestShotScoreStripLabel(std::numeric_limits<double>::infinity()), "No Score");
    EXPECT_EQ(bestShotScoreStripTitle(0.4), "0");
    EXPECT_EQ(bestShotScoreStripTitle(-5), "-5");
    EXPECT_EQ(bestShotScoreStripTitle(-0.4), "0");
    EXPECT_EQ(bestShotScoreStripTitle(std::nullopt), "--");
}

TEST(ReviewPaintersTest, ScoreStripPrintsTheRoundedScoreBesideItsBar) {
    const QImage zero = strip(0), small = strip(0.4), minus = strip(-5), five = strip(5), absent = strip(std::nullopt);
    // 0.4 prints "0": the same text as 0, and a bar that looks empty.
    EXPECT_EQ(region(small, stripTitle), region(zero, stripTitle));
    // -5 prints its sign over an empty bar.
    EXPECT_NE(region(minus, stripTitle), region(five, stripTitle));
    EXPECT_EQ(region(minus, stripBar), region(zero, stripBar));
    EXPECT_NE(region(five, stripBar), region(zero, stripBar));
    // The absent score's "--" is drawn in the card's text colour, right-aligned.
    int white = 0;
    for (int y = stripTitle.top(); y <= stripTitle.bottom(); ++y)
        for (int x = stripTitle.left(); x <= stripTitle.right(); ++x)
            if (absent.pixelColor(x, y).lightness() > 200) ++white;
    EXPECT_GT(white, 4);
    // On a light card the text takes the card's dark text colour.
    const QImage light = strip(std::nullopt, false);
    int dark = 0;
    for (int y = stripTitle.top(); y <= stripTitle.bottom(); ++y)
        for (int x = stripTitle.left(); x <= stripTitle.right(); ++x)
            if (light.pixelColor(x, y).lightness() < 100) ++dark;
    EXPECT_GT(dark, 4);
    EXPECT_NE(region(absent, stripTitle), region(zero, stripTitle));
    EXPECT_EQ(region(absent, stripBar), region(zero, stripBar));
}

TEST(ReviewPaintersTest, CellsScoresReachThePainters) {
    // A Moment strip cell's shown score (a pick of 130 shows as 100) fills
    // the whole bar in green.
    ImportBurstFilmstripItem cell;
    cell.item.url = "/card/DSC_0001.NEF";
    ImportAIAnalysis analysis;
    analysis.status = ImportAIAnalysisStatus::complete;
    analysis.burstPickScore = 130;
    cell.aiAnalysis = analysis;
    QImage bar = canvas(200, 10, Qt::white);
    {
        QPainter painter(&bar);
        paintQualityScoreBar(painter, QRectF(0, 0, 200, 10), cell.shownScore());
    }
    EXPECT_NEAR(bar.pixelColor(190, 5).hsvHueF(), 1.0 / 3, 0.01);
    EXPECT_EQ(qualityScoreBarLabel("Burst Score", cell.shownScore()), "Burst Score 100");

    // A Best Shots card whose scores are not numbers shows the absent strip.
    ImportBestShotThumbnailCard card;
    analysis.burstPickScore = nan;
    card.aiAnalysis = analysis;
    EXPECT_EQ(bestShotScoreStripTitle(card.displayScore()), "--");
    EXPECT_EQ(region(strip(card.displayScore()), stripTitle), region(strip(std::nullopt), stripTitle));
}

}  // namespace
}  // namespace review_painters_test
}  // namespace kelvora
