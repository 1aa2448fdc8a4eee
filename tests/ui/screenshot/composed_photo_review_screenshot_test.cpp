// Photo Review in the window as the application composes it, on a real X
// server, over a burst on disk: the bird stamps of the setup cache on a
// landscape when present (else the test chart), analysed with a subject,
// head and eye. At 1280 x 800 and 1600 x 1000: the compact focus panel
// under the rails showing the eye crop with its title, kept as
// photo-review/composed-eye-crop-<w>, and, after an empty JPEG is
// selected, the pane's no-image state, kept as
// photo-review/composed-no-image-<w>. Every dumped control lies inside the
// window without overlap.

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "screenshot/screenshot_support.h"
#include "ui/app/composed_window_fixture.h"
#include "ui/kit/focus_evidence_panel.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/widget_dump.h"
#include "ui/review/photo_review_surface.h"
#include "ui/review/primary_photo_canvas.h"
#include "ui/review/primary_photo_compact_focus_panel.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/position/review_position.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_model.h"

namespace kelvora {
namespace composed_photo_review_screenshot_test {
namespace {

namespace fs = std::filesystem;
using Kind = ZuzazadeZidevBoxKind;

ImportAIDetection detection(Kind kind, double x, double y, double w, double h) {
    ImportAIDetection d;
    d.kind = kind;
    d.box.x = x;
    d.box.y = y;
    d.box.width = w;
    d.box.height = h;
    d.confidence = 0.92;
    d.source = "model";
    return d;
}

fs::path birdCache() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const fs::path base = xdg && *xdg ? fs::path(xdg) : fs::path(home ? home : "/") / ".cache";
    return base / "kelvora-setup" / "bird-parts";
}

// Photo `index`, 2400 x 1600: a bird stamp on the landscape when the setup
// cache holds them, else the chart tinted per photo; the bird at the same
// spot in every photo (the analysis points at it).
QImage burstPhoto(int index) {
    const auto cache = birdCache();
    const QImage landscape(QString::fromStdString((cache / "giraffe.jpg").string()));
    const QStringList birds = QDir(QString::fromStdString(cache.string())).entryList({"*.png"}, QDir::Files, QDir::Name);
    QImage photo(2400, 1600, QImage::Format_RGB32);
    QPainter painter(&photo);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!landscape.isNull() && !birds.isEmpty()) {
        painter.drawImage(photo.rect(), landscape);
        const QImage bird(QString::fromStdString(cache.string()) + "/" + birds[index % birds.size()]);
        painter.drawImage(QRect(700, 350, 1000, 1000), bird.scaled(1000, 1000, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        painter.drawImage(photo.rect(), screenshot::testChart());
        painter.fillRect(photo.rect(), QColor(30 * index, 80, 120, 60));
    }
    return photo;
}

class ScreenshotComposedPhotoReview : public ::testing::Test, public testing::ComposedWindow {
protected:
    void launchBurst() {
        const Date start = test::utc(2026, 5, 1, 7, 30);
        const fs::path folder = shootFolder();
        fs::create_directories(folder);
        ImportAIAnalysesByID analyses;
        for (int i = 0; i < 5; ++i) {
            ImportMediaItem item;
            item.id = item.url = folder / ("IMG_" + std::to_string(3000 + i) + ".JPG");
            item.previewURL = item.url;
            item.cacheRevisionKey = "composed-bird-" + std::to_string(i);
            item.captureDate = start.addingSeconds(0.4 * i);
            item.captureDateSource = ImportCaptureDateSource::metadata;
            if (i < 4) {
                ASSERT_TRUE(burstPhoto(i).save(QString::fromStdString(item.url.native()), "JPEG", 90));
                auto analysis = std::make_shared<ImportAIAnalysis>();
                analysis->status = ImportAIAnalysisStatus::complete;
                analysis->modelVersion = "model-a";
                analysis->burstSize = 5;
                analysis->technicalRankInBurst = i + 1;
                analysis->scores.technicalScore = 90.0 - 5.0 * i;
                analysis->detections = {detection(Kind::subject, 0.27, 0.22, 0.45, 0.60),
                                        detection(Kind::head, 0.57, 0.22, 0.10, 0.12),
                                        detection(Kind::eye, 0.61, 0.265, 0.015, 0.02)};
                analyses[item.id] = analysis;
            } else {
                // An empty JPEG: nothing to decode.
                test::writeBytes(item.url, {});
            }
            items.push_back(item);
        }
        launch(items, analyses, [this](SelvaneSettings& s) { s.rootPath = shootFolder().string(); });
        window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
        settle();
        if (!workspace().model().openedBurst())
            workspace().bursts().opening().openBurst(workspace().model().primaryReviewBurstSummaries().at(0).id, false,
                                                     false);
        pastFades();
        surface = named<PhotoReviewSurface>("dovi.import.primary-photo-review");
        ASSERT_NE(surface, nullptr);
    }
    template <class Done>
    bool runUntil(Done done) {
        for (int round = 0; round < 500; ++round) {
            if (done()) return true;
            time.advance(std::chrono::milliseconds(20));
            settle();
            QTest::qWait(20);
        }
        return done();
    }
    void select(const ImportPhotoID& id) {
        workspace().culling().position().selectPhotoAlone(id, true);
        settle();
    }
    QImage grab(int width, int height, const QString& name) {
        window().resize(width, height);
        runUntil([] { return false; });  // let the layout, the loads and the fades settle
        const QImage image = screenshot::showAndGrab(window(), "photo-review", name);
        const auto problems = screenshot::layoutProblems(dumpWidgets(surface), surface->size());
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
        return image;
    }

    std::vector<ImportMediaItem> items;
    PhotoReviewSurface* surface = nullptr;
};

TEST_F(ScreenshotComposedPhotoReview, EyeCropInTheCompactPanelThenTheNoImageState) {
    launchBurst();
    for (const auto& [width, height] : {std::pair(1280, 800), std::pair(1600, 1000)}) {
        SCOPED_TRACE(width);
        const QString suffix = QString::number(width);
        select(items[1].id);
        auto* evidence = surface->compactPanel()->evidencePanel();
        ASSERT_TRUE(runUntil([&] { return evidence->preview()->isVisible() && !evidence->preview()->cropImage().isNull(); }));
        const QImage shot = grab(width, height, "composed-eye-crop-" + suffix);
        EXPECT_EQ(evidence->preview()->title(), QStringLiteral("Eye detail · 100%"));
        const QRect crop(evidence->preview()->mapTo(&window(), QPoint()), evidence->preview()->size());
        EXPECT_GT(screenshot::meanLuminance(shot, crop), 25) << "the crop, not a black box";

        select(items[4].id);
        PrimaryPhotoCanvas* canvas = surface->canvas();
        ASSERT_TRUE(runUntil([&] { return !canvas->viewport()->hasImage() && canvas->placeholder()->isVisible(); }));
        const QImage empty = grab(width, height, "composed-no-image-" + suffix);
        EXPECT_EQ(canvas->placeholderText()->text(), QStringLiteral("Preview pending"));
        // The pane is the dark backdrop with the placeholder, no photo.
        const QRect pane(canvas->pane()->mapTo(&window(), QPoint()), canvas->pane()->size());
        EXPECT_LT(screenshot::meanLuminance(empty, pane.adjusted(20, 20, -pane.width() / 2, -pane.height() / 2)), 30);
    }
}

}  // namespace
}  // namespace composed_photo_review_screenshot_test
}  // namespace kelvora
