// Photo Review's surface on a real X server over a generated burst of
// JPEG files decoded by the real decoders: the bird stamps of the setup
// cache composed on a landscape when present, else the test chart. At fit
// in 1280 x 800 (no analysis: no compact panel), at fit in 1600 x 1000 and
// 1920 x 1080 with an analysis (the compact panel under the rails), and
// zoomed to the eye at 100 % in 1920 x 1080; the intelligence panel under
// a photo without analysis at 780 and 1440 points wide, and the review
// completion screen at 1024 and 1600. Every dumped control lies inside the
// window without overlap.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "screenshot/screenshot_support.h"
#include "ui/app/import_content_pages.h"
#include "ui/app/import_view_fixture.h"
#include "ui/kit/first_fit_container.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/widget_dump.h"
#include "ui/review/photo_review_surface.h"
#include "ui/review/primary_photo_compact_focus_panel.h"
#include "ui/review/primary_photo_focus_overlay.h"
#include "ui/review/primary_photo_intelligence_panel.h"
#include "ui/review/primary_review_completion_screen.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/photo_review/photo_review_surface_model.h"
#include "workspace/workspace_screens.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace photo_review_screenshot_test {
namespace {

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

std::filesystem::path birdCache() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::filesystem::path base = xdg && *xdg ? std::filesystem::path(xdg) : std::filesystem::path(home ? home : "/") / ".cache";
    return base / "kelvora-setup" / "bird-parts";
}

// Photo `index` of the burst, 2400 x 1600: a bird stamp on the landscape
// when the setup cache holds them, else the chart tinted per photo. The bird
// sits at the same spot in every photo (the analysis below points at it).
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

class ScreenshotPhotoReview : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<ImportMediaItem> items;
        for (int i = 0; i < 4; ++i) {
            ImportMediaItem item;
            item.id = item.url = h.temp.path() / ("bird-" + std::to_string(i) + ".jpg");
            item.previewURL = item.url;
            item.cacheRevisionKey = "bird-" + std::to_string(i);
            item.captureDate = Date::fromUnixTime(1773144000.0 + 0.3 * i);
            ASSERT_TRUE(burstPhoto(i).save(QString::fromStdString(item.url.native()), "JPEG", 90));
            items.push_back(item);
        }
        h.scanner.setItems(items);
        auto& c = *h.controller;
        c.appear();
        c.bursts().opening().openBurst(c.model().primaryReviewBurstSummaries().at(0).id, false, false);
        c.bursts().opening().cancelOpenedBurstBackgroundWarmup();
        window.setWindowTitle("Kelvora Photo Review");
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        surface = makePhotoReviewSurface(c, &window);
        layout->addWidget(surface);
    }
    void analyse() {
        const auto item = *h.controller->screens().photoReviewSurface().currentPhoto();
        auto analysis = std::make_shared<ImportAIAnalysis>();
        analysis->status = ImportAIAnalysisStatus::complete;
        analysis->modelVersion = "model-a";
        analysis->burstSize = 4;
        analysis->technicalRankInBurst = 1;
        // Around the stamp: the subject, its head and an eye in the head.
        analysis->detections = {detection(Kind::subject, 0.27, 0.22, 0.45, 0.60),
                                detection(Kind::head, 0.57, 0.22, 0.10, 0.12),
                                detection(Kind::eye, 0.61, 0.265, 0.015, 0.02)};
        h.scanner.setAIAnalysis(item.id, analysis);
    }
    void settle(int ms = 1500) {
        for (int i = 0; i < ms / 10; ++i) {
            QApplication::processEvents();
            h.scheduler.advance(std::chrono::milliseconds(10));
            QTest::qWait(10);
        }
    }
    QImage grab(int width, int height, const QString& name) {
        window.resize(width, height);
        window.show();
        settle();
        const QImage image = screenshot::showAndGrab(window, "photo-review", name);
        const auto problems = screenshot::layoutProblems(dumpWidgets(&window), window.size());
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
        return image;
    }

    testing::ImportViewHarness h;
    QWidget window;
    PhotoReviewSurface* surface = nullptr;
};

TEST_F(ScreenshotPhotoReview, FitThenCompactPanelThenEyeAtHundredPercent) {
    const QImage fit = grab(1280, 800, "fit-1280");
    EXPECT_TRUE(surface->canvas()->viewport()->hasImage());
    EXPECT_TRUE(surface->compactPanel()->isHidden());
    EXPECT_EQ(surface->canvas()->focusOverlay()->zoomChip()->text(), "Fit");
    // The photo fills the canvas's middle: not the black backdrop alone.
    const QRect canvas = surface->canvas()->geometry();
    EXPECT_GT(screenshot::meanLuminance(fit, QRect(canvas.center() - QPoint(50, 50), QSize(100, 100))), 20);

    analyse();
    grab(1600, 1000, "fit-1600");
    EXPECT_TRUE(surface->compactPanel()->isVisible());
    grab(1920, 1080, "fit-1920");
    EXPECT_TRUE(surface->compactPanel()->isVisible());

    surface->canvas()->focusOverlay()->eyeButton()->click();
    settle(2500);
    grab(1920, 1080, "eye-100-1920");
    EXPECT_EQ(h.controller->culling().state().primaryPhotoTransform.preset, PhotoZoomPreset::hundred);
    EXPECT_TRUE(surface->canvas()->focusOverlay()->zoomChip()->text().startsWith("100%"));
}

using ScreenshotPhotoPanel = ScreenshotPhotoReview;

TEST_F(ScreenshotPhotoPanel, IntelligencePanelThenCompletionScreen) {
    grab(780, 800, "intelligence-panel-780");
    auto* panel = surface->canvas()->intelligencePanel();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->arrangements()->chosenArrangement(), 1) << "stacked at 780";
    grab(1440, 900, "intelligence-panel-1440");
    EXPECT_EQ(panel->arrangements()->chosenArrangement(), 0) << "side by side at 1440";
    EXPECT_FALSE(panel->explanation()->text().contains(QChar(0x2026))) << "the explanation fits in three lines";

    WorkspaceStateTestAccess::set<PositionField::viewedImportPhotoIDs>(h.controller->culling(),
        ImportViewedPhotoIDSet{h.scanner.list()[0].id.native(), h.scanner.list()[1].id.native()});
    WorkspaceStateTestAccess::set<CullingField::showPrimaryReviewCompletion>(h.controller->culling(), true);
    grab(1024, 800, "completion-1024");
    auto* screen = surface->completionScreen();
    EXPECT_TRUE(screen->isVisible());
    EXPECT_EQ(screen->statValue(0)->text(), "2");
    grab(1600, 1000, "completion-1600");
    EXPECT_LE(screen->statsRow()->width(), PrimaryReviewCompletionScreen::statsMaximumWidth);
}

}  // namespace
}  // namespace photo_review_screenshot_test
}  // namespace kelvora
