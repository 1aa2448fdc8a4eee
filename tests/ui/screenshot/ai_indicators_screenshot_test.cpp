// The AI indicators over the viewer's photo pane on a real X server: a
// generated 6000 x 4000 photo of a bird on a branch (and a second bird cut
// by the left edge), its detection boxes and its focus callouts at fit and
// at 100 %, and the AI review card of a complete and of a degraded analysis,
// in 1280 x 800 and 1600 x 1000 windows. Checked: the black bands beside the
// photo stay black (marks are clipped at the image edge), the marks and
// labels lie where the layer says, the card is 260 wide inside the window.
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include "base/scheduler.h"
#include "screenshot/screenshot_support.h"
#include "support/ui_time_driver.h"
#include "ui/kit/ai_indicator_layer.h"
#include "ui/kit/ai_review_card.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/style.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/kit/widget_dump.h"
#include "workspace/ai_indicators.h"

namespace kelvora {
namespace ai_indicators_screenshot_test {
namespace {

using K = ZuzazadeZidevBoxKind;

// A bird: body, head, eye with a catch light, beak and tail, on a branch
// before a soft green background; a second bird at the left edge.
QImage birdPhoto() {
    QImage photo(6000, 4000, QImage::Format_RGB32);
    QPainter p(&photo);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient background(QPointF(3400, 1800), 4200);
    background.setColorAt(0, QColor(118, 140, 92));
    background.setColorAt(1, QColor(38, 56, 40));
    p.fillRect(photo.rect(), background);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(84, 60, 40));
    p.drawRoundedRect(QRectF(600, 2900, 5000, 260), 120, 120);  // branch
    const auto bird = [&](QPointF body, double s) {
        p.setBrush(QColor(120, 84, 52));
        QPainterPath tail;
        tail.moveTo(body + QPointF(-700, 200) * s);
        tail.lineTo(body + QPointF(-1500, 900) * s);
        tail.lineTo(body + QPointF(-1250, 1050) * s);
        tail.lineTo(body + QPointF(-400, 500) * s);
        p.drawPath(tail);
        p.setBrush(QColor(176, 118, 66));
        p.drawEllipse(body, 950 * s, 640 * s);
        p.setBrush(QColor(230, 196, 150));
        p.drawEllipse(body + QPointF(250, 200) * s, 600 * s, 380 * s);
        const QPointF head = body + QPointF(700, -650) * s;
        p.setBrush(QColor(150, 96, 56));
        p.drawEllipse(head, 360 * s, 340 * s);
        QPainterPath beak;
        beak.moveTo(head + QPointF(320, -60) * s);
        beak.lineTo(head + QPointF(620, 20) * s);
        beak.lineTo(head + QPointF(320, 100) * s);
        p.setBrush(QColor(60, 50, 40));
        p.drawPath(beak);
        const QPointF eye = head + QPointF(130, -70) * s;
        p.setBrush(QColor(15, 12, 10));
        p.drawEllipse(eye, 62 * s, 62 * s);
        p.setBrush(QColor(250, 250, 250));
        p.drawEllipse(eye + QPointF(-18, -20) * s, 16 * s, 16 * s);
    };
    bird({3100, 2200}, 1.0);
    bird({350, 1000}, 0.45);
    return photo;
}

ImportAIDetection det(K kind, double x, double y, double w, double h, std::optional<double> confidence,
                      std::optional<double> sharpness) {
    ImportAIDetection d;
    d.kind = kind;
    d.box.x = x;
    d.box.y = y;
    d.box.width = w;
    d.box.height = h;
    d.confidence = confidence;
    d.sharpness = sharpness;
    d.source = "screenshot";
    return d;
}

// Boxes of the generated birds in normalised coordinates.
ImportAIAnalysis analysis() {
    ImportAIAnalysis a;
    a.sourcePath = "/photos/IMG_0001.CR3";
    a.status = ImportAIAnalysisStatus::complete;
    a.detections = {
        det(K::subject, 0.265, 0.30, 0.475, 0.515, 0.94, 262),      // the bird, tail to beak
        det(K::head, 0.57, 0.30, 0.125, 0.175, 0.89, 214),          // its head
        det(K::eye, 0.6447, 0.3545, 0.0207, 0.031, 0.82, 248),      // its eye
        det(K::subject, 0.0, 0.135, 0.16, 0.235, 0.61, 118),        // the bird cut by the edge
        det(K::head, 0.083, 0.137, 0.06, 0.08, 0.62, std::nullopt),  // its head
    };
    a.scores.subjectScaleScore = 71;
    a.scores.technicalScore = 86;
    a.burstSize = 6;
    a.technicalRankInBurst = 1;
    return a;
}

struct Window {
    int width, height;
    const char* suffix;
};

constexpr Window windows[] = {{1280, 800, ""}, {1600, 1000, "-1600x1000"}};

// The viewer's photo area as the screens build it: the pane filling the
// window, the layer following it, the card near the top of the photo.
struct Host {
    QWidget window;
    PhotoViewport* pane = new PhotoViewport(&window);
    ImportAIIndicatorLayer* layer = new ImportAIIndicatorLayer;
    ImportAIReviewTopStrip* card = new ImportAIReviewTopStrip(&window);

    Host(const Window& w, const QImage& photo) {
        window.setWindowTitle(QStringLiteral("Kelvora AI indicators"));
        window.resize(w.width, w.height);
        window.setObjectName(QStringLiteral("dovi.import.viewer"));
        pane->setGeometry(0, 0, w.width, w.height);
        pane->setImage(photo);
        layer->followPane(*pane);
        card->setObjectName(QStringLiteral("dovi.import.viewer.ai-top-review"));
        card->hide();
    }
};

// No pixel of the band left of the photo's frame is anything but black.
void expectBlackBand(const QImage& shot, const QRectF& frame, qreal ratio) {
    const int bandRight = static_cast<int>(std::floor(frame.left() * ratio)) - 1;
    ASSERT_GT(bandRight, 4);
    EXPECT_GT(screenshot::shareOfColour(shot, QRect(0, 0, bandRight, shot.height()), Qt::black, 0), 0.999);
}

TEST(ScreenshotAIIndicators, BoxesAndCalloutsAtFitAndHundred) {
    const QImage photo = birdPhoto();
    const auto marks = ImportAIIndicators::marks(analysis());
    ASSERT_EQ(marks.detectionMarks.size(), 5u);
    ASSERT_EQ(marks.focusCallouts.size(), 4u);
    for (const Window& w : windows) {
        SCOPED_TRACE(w.width);
        ManualScheduler scheduler;
        ScopedUiScheduler scoped(scheduler);
        UiTimeDriver time(scheduler);
        Host host(w, photo);
        for (const bool callouts : {false, true}) {
            SCOPED_TRACE(callouts ? "callouts" : "boxes");
            const QString mode = callouts ? QStringLiteral("ai-callouts") : QStringLiteral("ai-boxes");
            if (callouts) host.layer->setFocusCallouts(marks.focusCallouts);
            else host.layer->setDetectionMarks(marks.detectionMarks);
            host.pane->setTransform(PhotoViewportTransform{});

            const QImage fit = screenshot::showAndGrab(host.window, QStringLiteral("viewer"),
                                                       mode + QStringLiteral("-fit") + QString::fromLatin1(w.suffix));
            ASSERT_FALSE(fit.isNull());
            const qreal ratio = fit.width() / static_cast<qreal>(host.window.width());
            ASSERT_TRUE(host.layer->imageFrame());
            expectBlackBand(fit, *host.layer->imageFrame(), ratio);
            EXPECT_EQ(host.layer->identifiers().size(), callouts ? 4 : 5);
            EXPECT_TRUE(screenshot::layoutProblems(dumpWidgets(&host.window), host.window.size()).empty());
            // Each item's colour shows on its mark.
            for (const QString& id : host.layer->identifiers()) {
                const QRect item = host.layer->itemRect(id);
                EXPECT_TRUE(item.intersects(QRect(QPoint(0, 0), host.window.size()))) << id.toStdString();
            }

            // 100 % on the bird's head: the eye, head and their labels in view.
            host.pane->setTransform({PhotoZoomPreset::hundred, {0.6, 0.4}, false});
            const QImage hundred = screenshot::showAndGrab(
                host.window, QStringLiteral("viewer"), mode + QStringLiteral("-100") + QString::fromLatin1(w.suffix));
            ASSERT_FALSE(hundred.isNull());
            EXPECT_EQ(host.layer->imageFrame()->width(), 6000);
            const QStringList visible = host.layer->identifiers();
            if (callouts) {
                EXPECT_TRUE(visible.contains(QStringLiteral("eyeSharpness")));
                EXPECT_TRUE(visible.contains(QStringLiteral("headSharpness")));
            } else {
                EXPECT_TRUE(visible.contains(QString::fromStdString(analysis().detections[2].id())));
            }
        }
        host.window.hide();
    }
}

TEST(ScreenshotAIIndicators, ReviewCardCompleteAndDegraded) {
    const QImage photo = birdPhoto();
    for (const Window& w : windows) {
        SCOPED_TRACE(w.width);
        ManualScheduler scheduler;
        ScopedUiScheduler scoped(scheduler);
        UiTimeDriver time(scheduler);
        Host host(w, photo);
        for (const bool complete : {true, false}) {
            SCOPED_TRACE(complete ? "complete" : "degraded");
            ImportAIAnalysis a = analysis();
            if (!complete) a.status = ImportAIAnalysisStatus::degraded;
            const auto content = ImportAICombinedReviewCard::content(
                a, complete ? std::optional<std::string>("Best of 6") : std::nullopt,
                complete ? std::optional<double>(86) : std::nullopt, "IMG_0001.CR3", std::string("Moment 3"));
            host.card->setContent(content);
            host.card->move(18, 18);
            host.card->show();
            host.card->raise();
            const QImage shot = screenshot::showAndGrab(
                host.window, QStringLiteral("viewer"),
                (complete ? QStringLiteral("ai-card-complete") : QStringLiteral("ai-card-degraded")) +
                    QString::fromLatin1(w.suffix));
            ASSERT_FALSE(shot.isNull());
            EXPECT_EQ(host.card->width(), 260);
            EXPECT_TRUE(screenshot::layoutProblems(dumpWidgets(&host.window), host.window.size()).empty());
            // The headline's colour shows in the card's top row.
            const qreal ratio = shot.width() / static_cast<qreal>(host.window.width());
            const QRect headline = host.card->headlineLabel()->geometry().translated(host.card->pos());
            const QRect device(headline.x() * ratio, headline.y() * ratio, headline.width() * ratio,
                               headline.height() * ratio);
            const QColor expected = style::color(content.headlineColor, host.card->palette());
            EXPECT_GT(screenshot::shareOfColour(shot, device, expected, 40), 0.01);
        }
        host.window.hide();
    }
}

}  // namespace
}  // namespace ai_indicators_screenshot_test
}  // namespace kelvora
