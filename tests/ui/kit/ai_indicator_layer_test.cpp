// The AI indicator layer over a photo pane (offscreen, 1000 x 600, a
// 4000 x 3000 photo: fit scale 0.2) fed with the workspace's marks: where
// the eye ring lands on the photo at fit and at 100 % panned, what the mode
// switch replaces, clipping at the image edge, and clicks passing through
// to the pane. And the review card's width, lines and tooltip.
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "base/scheduler.h"
#include "engine/core/import_ai_indicator_geometry.h"
#include "support/ui_time_driver.h"
#include "ui/kit/ai_indicator_layer.h"
#include "ui/kit/ai_review_card.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/kit/widget_dump.h"
#include "workspace/ai_indicators.h"
#include "support/ai_detection_fixtures.h"

namespace kelvora {
namespace ai_indicator_layer_test {
namespace {

using K = ZuzazadeZidevBoxKind;

using test_support::detectionBox;

ImportAIDetection det(K kind, ZuzazadeZidevBox b, double confidence, std::optional<double> sharpness = {}) {
    return test_support::detection(kind, b, confidence, sharpness, "test", "");
}

// The eye's centre on the photo, where the test photo has a red dot.
constexpr double eyeX = 0.62, eyeY = 0.41;

ImportAIAnalysis bird() {
    ImportAIAnalysis a;
    a.status = ImportAIAnalysisStatus::complete;
    a.detections = {det(K::subject, detectionBox(0.45, 0.3, 0.3, 0.4), 0.9, 300),
                    det(K::head, detectionBox(0.58, 0.36, 0.08, 0.09), 0.85, 200),
                    det(K::eye, detectionBox(eyeX - 0.01, eyeY - 0.01, 0.02, 0.02), 0.8, 240),
                    // A subject reaching past the left edge of the photo.
                    det(K::subject, detectionBox(0.0, 0.05, 0.2, 0.2), 0.7)};
    a.scores.subjectScaleScore = 64;
    return a;
}

const QImage& photo() {
    static const QImage image = [] {
        QImage i(4000, 3000, QImage::Format_RGB32);
        i.fill(QColor(50, 50, 50));
        QPainter p(&i);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(220, 30, 30));
        p.drawEllipse(QPointF(4000 * eyeX, 3000 * eyeY), 15, 15);
        return i;
    }();
    return image;
}

bool strongGreen(QRgb c) { return qGreen(c) > 150 && qRed(c) < 120 && qBlue(c) < 150; }
bool red(QRgb c) { return qRed(c) > 150 && qGreen(c) < 110 && qBlue(c) < 110; }

// The centre of the red dot in a grab, searched near `near`.
QPointF redDot(const QImage& grab, QPointF near) {
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = std::max(0, int(near.y()) - 40); y < std::min(grab.height(), int(near.y()) + 40); ++y)
        for (int x = std::max(0, int(near.x()) - 40); x < std::min(grab.width(), int(near.x()) + 40); ++x)
            if (red(grab.pixel(x, y))) sx += x + 0.5, sy += y + 0.5, ++n;
    return n ? QPointF(sx / n, sy / n) : QPointF(-1, -1);
}

// True when the grab shows the 26-point ring's green stroke 13 points from
// `centre` left, right, up and down, and no green stroke at 7 or 19.
void expectRingAround(const QImage& grab, QPointF centre) {
    const auto greenWithin = [&](QPointF direction, double from, double to) {
        for (double d = from; d <= to; d += 0.5) {
            const QPoint p = (centre + direction * d).toPoint();
            if (grab.rect().contains(p) && strongGreen(grab.pixel(p))) return true;
        }
        return false;
    };
    for (const QPointF direction : {QPointF(1, 0), QPointF(-1, 0), QPointF(0, 1), QPointF(0, -1)}) {
        SCOPED_TRACE(::testing::Message() << direction.x() << "," << direction.y());
        EXPECT_TRUE(greenWithin(direction, 12, 14)) << "the ring's stroke";
        EXPECT_FALSE(greenWithin(direction, 6.5, 7.5)) << "inside the ring";
        EXPECT_FALSE(greenWithin(direction, 18.5, 19.5)) << "outside the ring";
    }
}

class AIIndicatorLayerTest : public ::testing::Test {
protected:
    ManualScheduler scheduler;
    ScopedUiScheduler scopedScheduler{scheduler};
    UiTimeDriver time{scheduler};
    std::unique_ptr<PhotoViewport> pane;
    ImportAIIndicatorLayer* layer = nullptr;
    ImportAIIndicators::Marks marks = ImportAIIndicators::marks(bird());

    void SetUp() override {
        pane = std::make_unique<PhotoViewport>();
        pane->resize(1000, 600);
        pane->setImage(photo());
        layer = new ImportAIIndicatorLayer;
        layer->followPane(*pane);
        pane->show();
        UiTimeDriver::drain();
    }
};

TEST_F(AIIndicatorLayerTest, TheEyeRingSitsOnThePhotosDotAtFitAndAtHundredPanned) {
    layer->setDetectionMarks(marks.detectionMarks);
    EXPECT_EQ(layer->geometry(), pane->rect()) << "the layer covers the pane";

    // At fit: the 800 x 600 frame with 100-point bands.
    QImage fit = pane->grab().toImage();
    const QPointF dotAtFit = redDot(fit, {100 + 800 * eyeX, 600 * eyeY});
    EXPECT_NEAR(dotAtFit.x(), 100 + 800 * eyeX, 1.5);
    EXPECT_NEAR(dotAtFit.y(), 600 * eyeY, 1.5);
    expectRingAround(fit, dotAtFit);

    // At 25 % (a 1000 x 750 frame, drawn once and moved by a pan), panned
    // down and then up: the ring follows the dot.
    for (const double centreY : {0.62, 0.41}) {
        SCOPED_TRACE(centreY);
        pane->setTransform({PhotoZoomPreset::twentyFive, {0.5, centreY}, false});
        UiTimeDriver::drain();
        const QRectF frame = *layer->imageFrame();
        ASSERT_EQ(frame.width(), 1000);
        const QImage quarter = pane->grab().toImage();
        const QPointF expected(frame.x() + 1000 * eyeX, frame.y() + 750 * eyeY);
        const QPointF dot = redDot(quarter, expected);
        EXPECT_NEAR(dot.x(), expected.x(), 1.5);
        EXPECT_NEAR(dot.y(), expected.y(), 1.5);
        // The dot is under 4 pixels across here: the ring is checked around
        // the point it marks.
        expectRingAround(quarter, expected);
    }

    // At 100 %, panned so the eye lies off the middle: the frame moved and
    // grew, and the ring is still on the dot.
    pane->setTransform({PhotoZoomPreset::hundred, {0.6, 0.42}, false});
    UiTimeDriver::drain();
    ASSERT_EQ(layer->imageFrame()->width(), 4000);
    const QImage hundred = pane->grab().toImage();
    const QPointF expected(500 + (eyeX - 0.6) * 4000, 300 + (eyeY - 0.42) * 3000);
    const QPointF dotAtHundred = redDot(hundred, expected);
    EXPECT_NEAR(dotAtHundred.x(), expected.x(), 1.5);
    EXPECT_NEAR(dotAtHundred.y(), expected.y(), 1.5);
    expectRingAround(hundred, dotAtHundred);
    // The probe item of the eye is its ring, on the same spot.
    const ImportAIDetection eye = bird().detections[2];
    const QRect ring = layer->itemRect(QString::fromStdString(eye.id()));
    EXPECT_NEAR(ring.center().x() + 0.5, expected.x(), 1.0);
    EXPECT_NEAR(ring.center().y() + 0.5, expected.y(), 1.0);
    EXPECT_EQ(ring.width(), 26);
}

TEST_F(AIIndicatorLayerTest, MarksAreClippedAtTheImageEdge) {
    layer->setDetectionMarks(marks.detectionMarks);
    const QImage fit = pane->grab().toImage();
    // The subject at the photo's left edge strokes and labels nothing in
    // the black band beside the photo.
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(fit.pixel(x, y), qRgb(0, 0, 0)) << x << "," << y;
    EXPECT_NE(fit.pixel(100, 100), qRgb(0, 0, 0)) << "its stroke runs just inside the edge";
}

TEST_F(AIIndicatorLayerTest, ABoxStoredFarOutsideThePhotoIsCutAtTheImageEdge) {
    // Finite, so the workspace keeps it; a trillion photo widths across.
    ImportAIDetectionMark huge;
    huge.id = "huge";
    huge.kind = K::subject;
    huge.box = detectionBox(-1e12, 0.2, 2e12, 0.3);
    huge.labelTitle = "Subject 90%";
    huge.color = ImportReviewColor::role(ImportReviewColor::Kind::cyan);
    layer->setDetectionMarks({huge});
    const QImage fit = pane->grab().toImage();
    for (int y = 0; y < 600; y += 7)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(fit.pixel(x, y), qRgb(0, 0, 0)) << x << "," << y;
    // Its top edge runs across the photo at 0.2 x 600.
    bool stroke = false;
    for (int y = 117; y <= 123; ++y) stroke = stroke || qBlue(fit.pixel(500, y)) > 150;
    EXPECT_TRUE(stroke);
    const QRect item = layer->itemRect(QStringLiteral("huge"));
    EXPECT_FALSE(item.isEmpty());
    EXPECT_TRUE(pane->rect().adjusted(-100, -100, 100, 100).contains(item));
}

TEST_F(AIIndicatorLayerTest, TheModeSwitchReplacesTheLayerAndHiddenRemovesBoth) {
    const auto ids = [&] { return layer->identifiers(); };
    QStringList detectionIDs;
    for (const auto& m : marks.detectionMarks) detectionIDs.push_back(QString::fromStdString(m.id));

    layer->setDetectionMarks(marks.detectionMarks);
    EXPECT_TRUE(layer->isVisible());
    EXPECT_EQ(ids(), detectionIDs);
    // The dump shows the marks as the layer's items.
    const auto dump = dumpWidgets(pane.get());
    bool listed = false;
    for (const auto& entry : dump)
        if (entry["objectName"] == "dovi.import.ai-indicators")
            listed = entry["items"].size() == static_cast<std::size_t>(detectionIDs.size());
    EXPECT_TRUE(listed) << dump.dump(2);

    layer->setFocusCallouts(marks.focusCallouts);
    EXPECT_EQ(ids(), (QStringList{"eyeSharpness", "headSharpness", "subjectSharpness", "subjectScale"}));
    EXPECT_TRUE(layer->detectionMarks().empty());

    layer->clear();
    EXPECT_FALSE(layer->isVisible());
    EXPECT_TRUE(ids().isEmpty());
    // Without a snapshot nothing is drawn or listed.
    layer->setDetectionMarks(marks.detectionMarks);
    pane->setImage({});
    UiTimeDriver::drain();
    EXPECT_FALSE(layer->imageFrame());
    EXPECT_TRUE(ids().isEmpty());
}

TEST_F(AIIndicatorLayerTest, AClickThroughTheLayerReachesThePane) {
    layer->setDetectionMarks(marks.detectionMarks);
    int activations = 0;
    QObject::connect(pane.get(), &PhotoViewport::activated, [&] { ++activations; });
    const QPoint onTheEye(int(100 + 800 * eyeX), int(600 * eyeY));
    EXPECT_EQ(pane->childAt(onTheEye), nullptr) << "the layer is not hit";
    QTest::mouseClick(pane->windowHandle(), Qt::LeftButton, {}, onTheEye);
    UiTimeDriver::drain();
    EXPECT_EQ(activations, 1);
}

TEST_F(AIIndicatorLayerTest, CalloutLabelsStayInsideTheImage) {
    layer->setFocusCallouts(marks.focusCallouts);
    const QRectF frame = *layer->imageFrame();
    const QImage fit = pane->grab().toImage();
    // Each label's colour shows around its clamped centre.
    for (const auto& callout : marks.focusCallouts) {
        SCOPED_TRACE(callout.title);
        const auto anchor = ImportAIIndicatorGeometry::calloutAnchorPoint(callout, {frame.width(), frame.height()});
        const auto q = ImportAIIndicatorGeometry::clampedLabelCenter(callout.kind, anchor, {frame.width(), frame.height()});
        const QRectF label(frame.x() + q.x - 76, frame.y() + q.y - 12.5, 152, 25);
        EXPECT_TRUE(frame.contains(label));
        const QColor background = fit.pixelColor(QPointF(label.left() + 3, label.center().y()).toPoint());
        const QColor expected = style::color(callout.color, pane->palette());
        EXPECT_NEAR(background.hueF(), expected.hueF(), 0.06);
    }
}

TEST(AIReviewCard, AlwaysTwoHundredSixtyWideWithTheHelpAsTooltip) {
    const std::string longText(600, 'w');
    const struct {
        const char* what;
        ImportAIReviewCardContent content;
    } cases[] = {
        {"short", {"brain.head.profile", "Best · Keep · Focus 88", ImportReviewColor::rgb(1, 0.84, 0.42),
                   "Sharp eye.", "Use the keys to decide.", ImportReviewColor::hsb(0.3, 0.86, 0.9), "spoken"}},
        {"long", {"clock", "Rank 1 of 12 · Compare with the others before you keep · Focus 42 " + longText,
                  ImportReviewColor::rgb(1, 1, 1).withOpacity(0.92), "Reason " + longText, "Help " + longText,
                  ImportReviewColor::role(ImportReviewColor::Kind::secondary), "spoken long"}},
    };
    int shortHeight = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImportAIReviewTopStrip card;
        card.setObjectName(QStringLiteral("dovi.import.viewer.ai-top-review"));
        card.setContent(c.content);
        card.show();
        UiTimeDriver::drain();
        EXPECT_EQ(card.width(), 260);
        EXPECT_EQ(card.toolTip(), plainToolTip(QString::fromStdString(c.content.help)));
        EXPECT_EQ(card.accessibleName(), QString::fromStdString(c.content.accessibilityTitle));
        if (c.content.badgeColor.kind == ImportReviewColor::Kind::secondary) {
            // A badge without a score takes the card's white foreground at
            // the secondary opacity: grey on the dark card, never the
            // window's own (dark) text colour.
            const QImage grab = card.grab().toImage();
            const auto* badge = card.findChild<QWidget*>(QStringLiteral("dovi.import.ai-review-card.badge"));
            ASSERT_NE(badge, nullptr);
            const QPoint inBadge = badge->geometry().topLeft() + QPoint(5, 5);
            EXPECT_GT(qGray(grab.pixel(inBadge * grab.devicePixelRatio())), 90);
        }
        EXPECT_LE(card.headlineLabel()->text().count(QLatin1Char('\n')), 1);
        EXPECT_LE(card.reasonLabel()->text().count(QLatin1Char('\n')), 1);
        EXPECT_LE(card.helpLabel()->text().count(QLatin1Char('\n')), 2);
        for (QLabel* label : {card.headlineLabel(), card.reasonLabel(), card.helpLabel()}) {
            EXPECT_LE(label->geometry().right(), card.width() - 10) << label->objectName().toStdString();
            EXPECT_LE(label->sizeHint().width(), label->width()) << label->objectName().toStdString();
        }
        if (c.content.help.size() < 100) {
            EXPECT_EQ(card.helpLabel()->text(), QString::fromStdString(c.content.help));
            shortHeight = card.height();
        } else {
            EXPECT_GT(card.height(), shortHeight) << "only the height grows";
            EXPECT_LT(card.headlineLabel()->font().pixelSize(), 11) << "the headline shrank before it was cut";
            EXPECT_TRUE(card.helpLabel()->text().endsWith(QChar(0x2026)));
        }
    }
}

}  // namespace
}  // namespace ai_indicator_layer_test
}  // namespace kelvora
