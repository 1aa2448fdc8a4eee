// Photo Review's burst rail and photo rail on a real X server over generated
// bursts of JPEG files (the bird stamps of the setup cache when present,
// else the test chart), with scores spread over the strip's hues and a few
// keepers: thumbnail size 150 and 340, eye check off and full, and the eye
// sheet. Every dumped control lies inside the window without overlap, and
// the rails' rows lie inside their rails.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "screenshot/screenshot_support.h"
#include "ui/app/import_content_pages.h"
#include "ui/app/import_view_fixture.h"
#include "ui/kit/widget_dump.h"
#include "ui/review/burst_rail_view.h"
#include "ui/review/photo_rail_view.h"
#include "ui/review/photo_review_surface.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/culling/culling_slice.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace review_rails_screenshot_test {
namespace {

std::filesystem::path birdCache() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::filesystem::path base =
        xdg && *xdg ? std::filesystem::path(xdg) : std::filesystem::path(home ? home : "/") / ".cache";
    return base / "kelvora-setup" / "bird-parts";
}

// A 900 x 600 photo: bird stamp `index` on a soft ground, else the tinted chart.
QImage photo(int index) {
    const auto cache = birdCache();
    const QStringList birds =
        QDir(QString::fromStdString(cache.string())).entryList({"*.png"}, QDir::Files, QDir::Name);
    QImage image(900, 600, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!birds.isEmpty()) {
        image.fill(QColor(90 + 7 * (index % 9), 120, 80 + 5 * (index % 7)));
        const QImage bird(QString::fromStdString(cache.string()) + "/" + birds[index % birds.size()]);
        painter.drawImage(QRect(200, 60, 500, 500), bird.scaled(500, 500, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        painter.drawImage(image.rect(), screenshot::testChart());
        painter.fillRect(image.rect(), QColor(25 * (index % 10), 80, 120, 60));
    }
    return image;
}

class ScreenshotReviewRails : public ::testing::Test {
protected:
    void SetUp() override {
        // Twelve bursts of 1 to 9 photos; the third burst (9 photos) opened.
        std::vector<ImportMediaItem> items;
        int n = 0;
        for (int b = 0; b < 12; ++b) {
            const int size = b == 2 ? 9 : 1 + (b * 5) % 6;
            for (int i = 0; i < size; ++i, ++n) {
                ImportMediaItem item;
                item.id = item.url = h.temp.path() / ("IMG_" + std::to_string(1000 + n) + ".jpg");
                item.previewURL = item.url;
                item.cacheRevisionKey = "k" + std::to_string(n);
                item.captureDate = Date::fromUnixTime(1773144000.0 + 600.0 * b + 0.4 * i);
                item.captureDateSource = ImportCaptureDateSource::metadata;
                if (i == 1) item.rating = 2;
                if (i == 3) item.isPicked = true;
                ASSERT_TRUE(photo(n).save(QString::fromStdString(item.url.native()), "JPEG", 85));
                items.push_back(item);
            }
        }
        h.scanner.setItems(items);
        // Scores from red to green, one photo in four without an analysis.
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i % 4 == 3) continue;
            auto analysis = std::make_shared<ImportAIAnalysis>();
            analysis->status = ImportAIAnalysisStatus::complete;
            analysis->modelVersion = "model-a";
            analysis->burstPickScore = static_cast<double>((i * 37) % 110) - 5;
            h.scanner.setAIAnalysis(items[i].id, analysis);
        }
        auto& c = *h.controller;
        c.appear();
        c.bursts().opening().openBurst(c.model().primaryReviewBurstSummaries().at(2).id, false, false);
        c.bursts().opening().cancelOpenedBurstBackgroundWarmup();
        window.setWindowTitle("Kelvora Photo Review rails");
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        surface = makePhotoReviewSurface(c, &window);
        layout->addWidget(surface);
    }
    void settle(int ms = 1200) {
        for (int i = 0; i < ms / 10; ++i) {
            QApplication::processEvents();
            h.scheduler.advance(std::chrono::milliseconds(10));
            QTest::qWait(10);
        }
    }
    void grab(int width, int height, double thumbnailSize, ImportEyeCheckMode mode, bool eyeSheet,
              const QString& name) {
        h.store.update([&](SelvaneSettings& s) { s.importThumbnailSize = thumbnailSize; });
        WorkspaceStateTestAccess::set<CullingField::eyeCheckMode>(h.controller->culling(), mode);
        WorkspaceStateTestAccess::set<CullingField::eyeSheetMode>(h.controller->culling(), eyeSheet);
        window.resize(width, height);
        window.show();
        settle();
        screenshot::showAndGrab(window, "review-rails", name);
        const auto dump = dumpWidgets(&window);
        const auto problems = screenshot::layoutProblems(dump, window.size());
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
        // Rows lie inside their rail horizontally: nothing clipped at the sides.
        for (const auto& entry : dump) {
            if (!entry.contains("items")) continue;
            const auto& g = entry["geometry"];
            for (const auto& item : entry["items"]) {
                const auto& r = item["rect"];
                EXPECT_GE(r[0].get<int>(), g[0].get<int>()) << item.dump();
                EXPECT_LE(r[0].get<int>() + r[2].get<int>(), g[0].get<int>() + g[2].get<int>()) << item.dump();
            }
        }
    }

    testing::ImportViewHarness h;
    QWidget window;
    PhotoReviewSurface* surface = nullptr;
};

TEST_F(ScreenshotReviewRails, SizesAndEyeCheckModes) {
    grab(1280, 800, 150, ImportEyeCheckMode::off, false, "t150-off-1280");
    auto* burstRail = surface->findChild<BurstRailView*>(QStringLiteral("dovi.import.primary-burst-rail"));
    ASSERT_NE(burstRail, nullptr);
    EXPECT_EQ(burstRail->cardSize(), QSize(126, 83));
    grab(1280, 800, 150, ImportEyeCheckMode::full, false, "t150-full-1280");
    grab(1600, 1000, 340, ImportEyeCheckMode::off, false, "t340-off-1600");
    grab(1600, 1000, 340, ImportEyeCheckMode::full, false, "t340-full-1600");
    grab(1600, 1000, 200, ImportEyeCheckMode::off, true, "t200-eye-sheet-1600");
    grab(1280, 800, 340, ImportEyeCheckMode::off, true, "t340-eye-sheet-1280");
}

}  // namespace
}  // namespace review_rails_screenshot_test
}  // namespace kelvora
