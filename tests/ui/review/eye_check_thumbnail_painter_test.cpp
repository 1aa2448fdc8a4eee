#include "ui/review/eye_check_thumbnail_painter.h"

#include <QPainter>

#include <cstring>

#include <gtest/gtest.h>

namespace kelvora {
namespace eye_check_thumbnail_painter_test {
namespace {

using K = ZuzazadeZidevBoxKind;

ImportAIDetection det(K kind, double x, double y, double w, double h) {
    ImportAIDetection d;
    d.kind = kind;
    d.box = {x, y, w, h};
    d.confidence = 0.9;
    d.source = "model";
    return d;
}

ImportAIAnalysis analysisWith(std::vector<ImportAIDetection> detections) {
    ImportAIAnalysis a;
    a.status = ImportAIAnalysisStatus::complete;
    a.modelVersion = "zz-2";
    a.detections = std::move(detections);
    return a;
}

// A 300 x 200 thumbnail: the left half red, the right half blue.
QImage twoHalves() {
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter p(&image);
    p.fillRect(150, 0, 150, 200, Qt::blue);
    return image;
}

struct Painted {
    QImage image;
    EyeCheckThumbnailLayer layer;
};

Painted paint(const QImage& thumbnail, ImportEyeCheckMode mode, const std::optional<ImportAIAnalysis>& analysis,
              const ImportEyeCheckFullCrop* crop = nullptr) {
    Painted out{QImage(120, 80, QImage::Format_ARGB32_Premultiplied), EyeCheckThumbnailLayer::nothing};
    out.image.fill(Qt::white);
    QPainter p(&out.image);
    out.layer = paintEyeCheckThumbnail(p, QRectF(0, 0, 120, 80), thumbnail, mode, analysis, {240, 160}, crop);
    return out;
}

TEST(EyeCheckThumbnailPainterTest, EachModeDrawsTheFullCropTheQuickCropOrTheVeiledThumbnail) {
    const QImage thumbnail = twoHalves();
    // The subject and the head sit in the blue half; there is no eye.
    const auto noEye = analysisWith({det(K::subject, 0.6, 0.3, 0.3, 0.4), det(K::head, 0.7, 0.3, 0.1, 0.1)});

    // Off: the whole thumbnail (both halves), no veil.
    auto off = paint(thumbnail, ImportEyeCheckMode::off, noEye);
    EXPECT_EQ(off.layer, EyeCheckThumbnailLayer::wholeThumbnail);
    EXPECT_EQ(off.image.pixelColor(10, 40), QColor(Qt::red));
    EXPECT_EQ(off.image.pixelColor(110, 40), QColor(Qt::blue));

    // Subject and quick: the crop of the blue half fills the cell at once.
    for (auto mode : {ImportEyeCheckMode::subject, ImportEyeCheckMode::quick}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const auto quick = paint(thumbnail, mode, noEye);
        EXPECT_EQ(quick.layer, EyeCheckThumbnailLayer::quickCrop);
        EXPECT_EQ(quick.image.pixelColor(5, 5), QColor(Qt::blue));
        EXPECT_EQ(quick.image.pixelColor(115, 75), QColor(Qt::blue));
    }

    // Full without an eye: the whole thumbnail under black at 0.28.
    const auto veiled = paint(thumbnail, ImportEyeCheckMode::full, noEye);
    EXPECT_EQ(veiled.layer, EyeCheckThumbnailLayer::veiledThumbnail);
    const QColor red = veiled.image.pixelColor(10, 40);
    EXPECT_NEAR(red.red(), 255 * 0.72, 1.5);
    EXPECT_EQ(red.green(), 0);
    EXPECT_NEAR(veiled.image.pixelColor(110, 40).blue(), 255 * 0.72, 1.5);

    // An analysis still processing has no quick crop either.
    auto processing = noEye;
    processing.status = ImportAIAnalysisStatus::processing;
    EXPECT_EQ(paint(thumbnail, ImportEyeCheckMode::subject, processing).layer,
              EyeCheckThumbnailLayer::veiledThumbnail);

    // A published full crop wins in every crop mode, and is ignored when off.
    ImportEyeCheckFullCrop crop{*Image::allocate(240, 160, Image::Format::rgba8), {}, "/x.jpg"};
    for (int y = 0; y < 160; ++y) {
        auto* row = crop.image.mutableRow(y);
        for (int x = 0; x < 240; ++x) {
            row[x * 4] = 0;
            row[x * 4 + 1] = 255;
            row[x * 4 + 2] = 0;
            row[x * 4 + 3] = 255;
        }
    }
    const auto full = paint(thumbnail, ImportEyeCheckMode::full, noEye, &crop);
    EXPECT_EQ(full.layer, EyeCheckThumbnailLayer::fullCrop);
    EXPECT_EQ(full.image.pixelColor(60, 40), QColor(Qt::green));
    EXPECT_EQ(paint(thumbnail, ImportEyeCheckMode::off, noEye, &crop).layer, EyeCheckThumbnailLayer::wholeThumbnail);
}

TEST(EyeCheckThumbnailPainterTest, ScaledToFillKeepsTheCentreOfTheSource) {
    EXPECT_EQ(fillSourceRect(QRectF(0, 0, 300, 100), QSizeF(100, 100)), QRectF(100, 0, 100, 100));
    EXPECT_EQ(fillSourceRect(QRectF(10, 0, 100, 300), QSizeF(200, 100)), QRectF(10, 125, 100, 50));
    EXPECT_EQ(fillSourceRect(QRectF(0, 0, 150, 100), QSizeF(300, 200)), QRectF(0, 0, 150, 100));
}

}  // namespace
}  // namespace eye_check_thumbnail_painter_test
}  // namespace kelvora
