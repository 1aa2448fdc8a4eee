// Two compare panes side by side on a real X server, each a photo area over
// its focus report: the left photo analysed with its head crop, the right
// one not analysed yet ("No AI"); and the focus evidence panels of the
// viewer and Photo Review (an eye crop, active; a pre-cropped crop; the
// loading placeholder; an empty frame). 1280 x 800 and 1600 x 1000.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTest>
#include <QVBoxLayout>

#include "engine/analysis/import_ai_part_pair.h"
#include "engine/imaging/image_memory_cache.h"
#include "screenshot/screenshot_support.h"
#include "ui/kit/cached_image_loader_object.h"
#include "ui/kit/focus_evidence_panel.h"
#include "ui/kit/photo_viewport.h"
#include "ui/panes/cached_photo_viewport.h"
#include "ui/viewport/compare_focus_evidence.h"
#include "workspace/ai_focus_evidence.h"

namespace kelvora {
namespace compare_evidence_screenshot_test {
namespace {

using Path = std::filesystem::path;
using K = ZuzazadeZidevBoxKind;

// Size of the generated photo; birdPhoto draws at this size and det divides by it to normalise
// boxes.
constexpr int photoWidth = 3000;
constexpr int photoHeight = 2000;

// A perched bird against a soft sky: body, head with fine feather lines,
// the eye with its highlight, and a branch, so crops show real detail.
QImage birdPhoto(double shift) {
    // The shift moves the body, head, beak and eye sideways, while the sky and branch stay where
    // they are.
    QImage photo(photoWidth, photoHeight, QImage::Format_RGB32);
    QPainter p(&photo);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, photoHeight);
    sky.setColorAt(0, QColor(96, 140, 178));
    sky.setColorAt(1, QColor(188, 196, 170));
    p.fillRect(photo.rect(), sky);
    p.setPen(QPen(QColor(78, 58, 40), 60, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(200, 1500), QPointF(2800, 1380));
    const QPointF body(1500 + shift, 1100);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(122, 86, 52));
    p.drawEllipse(body, 420, 300);
    p.setBrush(QColor(226, 206, 170));
    p.drawEllipse(body + QPointF(-80, 90), 260, 170);
    const QPointF head(1500 + shift + 330, 700);
    p.setBrush(QColor(104, 72, 44));
    p.drawEllipse(head, 190, 170);
    p.setPen(QPen(QColor(60, 40, 24), 3));
    // Twenty-five feather lines, 14 apart from −170 to 170; the top ends drop by |i| / 3 toward
    // the sides (from −150 at the centre to about −93 at the edge), and the bottom ends close in
    // to 0.8 of their width.
    for (int i = -170; i <= 170; i += 14) p.drawLine(head + QPointF(i, -150 + std::abs(i) / 3.0), head + QPointF(i * 0.8, 140));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(236, 180, 40));
    QPainterPath beak;
    beak.moveTo(head + QPointF(170, -20));
    beak.lineTo(head + QPointF(300, 10));
    beak.lineTo(head + QPointF(170, 40));
    p.drawPath(beak);
    const QPointF eye = head + QPointF(70, -30);
    p.setBrush(QColor(240, 232, 210));
    p.drawEllipse(eye, 34, 34);
    p.setBrush(QColor(12, 10, 8));
    p.drawEllipse(eye, 24, 24);
    p.setBrush(Qt::white);
    p.drawEllipse(eye + QPointF(-8, -8), 6, 6);
    return photo;
}

// Turns a pixel rect into a normalised box; the subject rect (1000, 500, 1150, 920) becomes about
// (0.333, 0.25, 0.383, 0.46).
ImportAIDetection det(K kind, QRectF pixels, double confidence, double sharpness) {
    ImportAIDetection d;
    d.kind = kind;
    d.box = {pixels.x() / photoWidth, pixels.y() / photoHeight, pixels.width() / photoWidth,
             pixels.height() / photoHeight};
    d.confidence = confidence;
    d.sharpness = sharpness;
    d.source = "model";
    return d;
}

// Works out the head and eye centres the same way birdPhoto does, so for the same shift the boxes
// sit on the drawn bird. The head box is 400 x 360 around the head, and the eye box is 68 square,
// the outer eye ring's diameter.
ImportAIAnalysis analysisOf(double shift) {
    const QPointF head(1500 + shift + 330, 700);
    const QPointF eye = head + QPointF(70, -30);
    ImportAIAnalysis a;
    a.status = ImportAIAnalysisStatus::complete;
    a.modelVersion = "screens";
    a.detections = {det(K::subject, QRectF(1000 + shift, 500, 1150, 920), 0.96, 380),
                    det(K::head, QRectF(head - QPointF(200, 180), QSizeF(400, 360)), 0.91, 520),
                    det(K::eye, QRectF(eye - QPointF(34, 34), QSizeF(68, 68)), 0.88, 810)};
    return a;
}

QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(28, 28, 30));
    palette.setColor(QPalette::WindowText, QColor(236, 236, 236));
    palette.setColor(QPalette::Text, QColor(236, 236, 236));
    palette.setColor(QPalette::Base, QColor(20, 20, 22));
    return palette;
}

struct Size {
    int width, height;
    const char* suffix;
};
constexpr Size sizes[] = {{1280, 800, "1280"}, {1600, 1000, "1600"}};

TEST(ScreenshotCompareEvidence, TwoPanesOneAnalysedWithItsCropOneWithoutAI) {
    // The second photo is the same bird moved 260 pixels left.
    const QImage photos[] = {birdPhoto(0), birdPhoto(-260)};
    const Image fulls[] = {screenshot::imageOf(photos[0]), screenshot::imageOf(photos[1])};
    // The decoder serves the generated photos by name, scaled to the size asked.
    ImageMemoryCache cache(ImageMemoryCache::Dependencies{
        .thumbnailDecoder = [&](const Path& url, int size) -> std::optional<Image> {
            // A stem of "b" picks the second photo and any other stem the first; a request of 3000
            // or more gets the full photo, and a smaller one is scaled to fit a square of that
            // size, keeping the aspect ratio.
            const QImage& photo = photos[url.stem() == "b" ? 1 : 0];
            if (size >= photoWidth) return screenshot::imageOf(photo);
            return screenshot::imageOf(photo.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        },
        .wholeFileDecoder = [](const Path&) { return std::optional<Image>{}; }});
    // Crops are rendered from the full image of the same photo the decoder serves, for the pair at
    // the requested index.
    ImportEyeCheckFullCropLoader::Shared shared(
        [&](const ImportMediaItem& item, const std::optional<ImportAIAnalysis>& analysis, ImportAIPixelSize size,
            const std::vector<ImportEyeCheckFocusKind>& kinds, int pairIndex) {
            return ImportEyeCheckFullCropRenderer::cropsOfPair(
                fulls[item.url.stem() == "b" ? 1 : 0], item.url, reviewPairs(*analysis).at(pairIndex),
                *ImportEyeCheckFullCropRenderer::normalizedTargetSize(size), kinds);
        },
        1, 1);

    for (const Size& size : sizes) {
        SCOPED_TRACE(size.suffix);
        // The lookup finds no row for any path; a fresh source per size keeps crops from one size
        // out of the next.
        EyeCheckCropSource crops([](const Path&) { return std::nullopt; }, shared);
        QWidget window;
        window.setWindowTitle(QStringLiteral("Kelvora compare panes"));
        window.setPalette(darkPalette());
        window.setAutoFillBackground(true);
        window.resize(size.width, size.height);
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(10);

        ImportMediaItem items[2];
        items[0].url = items[0].id = "/shoot/a.jpg";
        items[0].cacheRevisionKey = "rev-a";
        items[1].url = items[1].id = "/shoot/b.jpg";
        items[1].cacheRevisionKey = "rev-b";
        // Only the left photo has an analysis; the right one has none, which gives the "No AI"
        // state.
        const std::optional<ImportAIAnalysis> analyses[] = {analysisOf(0), std::nullopt};
        // Both photos are marked as visible under "compare".
        crops.setVisibleRows("compare", {items[0].id, items[1].id});

        CachedPhotoViewport* panes[2];
        CompareFocusEvidence* reports[2];
        for (int i = 0; i < 2; ++i) {
            auto* column = new QVBoxLayout;
            column->setSpacing(8);
            CachedPaneImages::Environment env;
            env.loaders.cache = &cache;
            panes[i] = new CachedPhotoViewport(env, &window);
            panes[i]->setItem(items[i]);
            panes[i]->setActive(i == 0);
            reports[i] = new CompareFocusEvidence(crops, &window);
            reports[i]->setInputs(items[i], analyses[i], false);
            column->addWidget(panes[i], 1);
            column->addWidget(reports[i]);
            row->addLayout(column, 1);
        }
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Waits until both panes have painted an image and the left report has its crop.
        ASSERT_TRUE(screenshot::waitUntil([&] {
            return panes[0]->viewport().hasImage() && panes[1]->viewport().hasImage() &&
                   reports[0]->cropBoxState() == compare_focus_evidence::CropBox::crop;
        }));
        // The right report stays in noAnalysis because its analysis is nullopt.
        EXPECT_EQ(reports[1]->cropBoxState(), compare_focus_evidence::CropBox::noAnalysis);
        EXPECT_EQ(reports[0]->cropBox()->height(), 72);

        const QImage shot = screenshot::showAndGrab(window, QStringLiteral("compare"),
                                                    QStringLiteral("evidence-2panes-") + QString::fromLatin1(size.suffix));
        ASSERT_FALSE(shot.isNull());
        // The ratio of device pixels to widget points; device maps a widget into the window, then
        // scales and aligns it to those pixels.
        const qreal ratio = shot.width() / static_cast<qreal>(window.width());
        const auto device = [&](QWidget* w) {
            const QRect r(w->mapTo(&window, QPoint(0, 0)), w->size());
            return QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio).toAlignedRect();
        };
        // The crop fills the left box (the bird's brown head, not the empty
        // placeholder); the right box is the faint placeholder.
        const QRect leftBox = device(reports[0]->cropBox()).adjusted(4, 4, -4, -4);
        const QRect rightBox = device(reports[1]->cropBox()).adjusted(4, 4, -4, -4);
        // The dark brown head keeps the mean luminance under 150, which the faint placeholder
        // would not.
        EXPECT_LT(screenshot::meanLuminance(shot, leftBox), 150);
        // More than 80% of the right box must lie within 12 of the placeholder grey.
        EXPECT_GT(screenshot::shareOfColour(shot, rightBox, QColor(48, 48, 50), 12), 0.8);
    }
}

TEST(ScreenshotCompareEvidence, FocusEvidencePanels) {
    const QImage photo = birdPhoto(0);
    const auto pairs = reviewPairs(analysisOf(0));
    ASSERT_FALSE(pairs.empty());
    const ImportAIPartPair& pair = pairs.front();
    // The same pair without its head, so the panel has only the eye.
    ImportAIPartPair eyeOnly = pair;
    eyeOnly.head.reset();

    for (const Size& size : sizes) {
        SCOPED_TRACE(size.suffix);
        QWidget window;
        window.setWindowTitle(QStringLiteral("Kelvora focus evidence"));
        window.setPalette(darkPalette());
        window.setAutoFillBackground(true);
        window.resize(size.width, size.height);
        auto* grid = new QVBoxLayout(&window);
        grid->setContentsMargins(24, 24, 24, 24);
        grid->setSpacing(16);
        auto* top = new QHBoxLayout;
        auto* bottom = new QHBoxLayout;
        grid->addLayout(top);
        grid->addLayout(bottom);
        grid->addStretch(1);

        const auto compact = ImportAIFocusEvidencePanelLayout::compact();
        const auto sidebar = ImportAIFocusEvidencePanelLayout::sidebar();
        // Each panel sits top-aligned in its row, so its own height shows rather than the row's.
        auto add = [&](QHBoxLayout* line, const ImportAIFocusEvidenceContent& content, const QImage& image,
                       bool active) {
            auto* panel = new ImportAIFocusEvidencePanel(&window);
            panel->setContent(content, image, active);
            line->addWidget(panel, 0, Qt::AlignTop);
            return panel;
        };
        // Top row: the compact panel with the full photo, active; the sidebar layout, inactive;
        // and a pre-cropped image with its own title.
        auto* eyePanel = add(top, aiFocusEvidenceContent(pair, compact, {.hasImage = true}), photo, true);
        add(top, aiFocusEvidenceContent(pair, sidebar, {.hasImage = true}), photo, false);
        // The rectangle from (1580, 480), 500 x 300, covers the unshifted bird's eye at (1900,
        // 670) and most of its head.
        const QImage preCropped = photo.copy(1580, 480, 500, 300);
        add(top, aiFocusEvidenceContent(pair, compact, {.hasPreCroppedImage = true, .preCroppedTitle = "Head · 78"}),
            preCropped, false);
        top->addStretch(1);
        // Bottom row: the eye-only pair, the sidebar with no image (the loading placeholder), and
        // an empty pair, which gives an empty frame.
        add(bottom, aiFocusEvidenceContent(eyeOnly, compact, {.hasImage = true}), photo, false);
        add(bottom, aiFocusEvidenceContent(pair, sidebar, {}), QImage(), false);
        add(bottom, aiFocusEvidenceContent(ImportAIPartPair{}, compact, {}), QImage(), false);
        bottom->addStretch(1);

        const QImage shot = screenshot::showAndGrab(window, QStringLiteral("compare"),
                                                    QStringLiteral("focus-panels-") + QString::fromLatin1(size.suffix));
        ASSERT_FALSE(shot.isNull());
        // The compact panel's size does not depend on the window: it is the same at both sizes,
        // and its crop is 18 points smaller in each direction.
        EXPECT_EQ(eyePanel->size(), QSize(254, 165));
        EXPECT_EQ(eyePanel->preview()->cropImage().size(), QSize(236, 147));
    }
}

}  // namespace
}  // namespace compare_evidence_screenshot_test
}  // namespace kelvora
