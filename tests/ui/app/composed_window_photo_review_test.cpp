// Photo Review in the window as the application composes it, over a shoot
// on disk: the compact focus panel under the rails shows the eye crop of
// the main photo with its title once the crop is rendered, and a photo
// whose image cannot be decoded (an empty JPEG, a JPEG header claiming
// 60000 x 60000 pixels, a damaged NEF) replaces the previous photo with the
// pane's no-image state, while P marks the photo on screen. Compare and the
// detached window show the same no-image caption for such a photo.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/imaging_fixtures.h"
#include "ui/app/composed_window_fixture.h"
#include "ui/app/kelvora_main_window.h"
#include "ui/kit/focus_evidence_panel.h"
#include "ui/kit/photo_placeholder.h"
#include "ui/kit/photo_viewport.h"
#include "ui/review/photo_review_surface.h"
#include "ui/review/primary_photo_canvas.h"
#include "ui/panes/cached_photo_viewport.h"
#include "ui/review/primary_photo_compact_focus_panel.h"
#include "ui/secondary/secondary_review_window.h"
#include "ui/secondary/secondary_review_window_controller.h"
#include "ui/viewport/import_compare_view.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/position/review_position.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_model.h"

namespace kelvora {
namespace composed_window_photo_review_test {
namespace {

namespace fs = std::filesystem;
using testing::ComposedWindow;
using Kind = ZuzazadeZidevBoxKind;

ImportAIDetection detection(Kind kind, double x, double y, double w, double h) {
    ImportAIDetection d;
    d.kind = kind;
    d.box.x = x;
    d.box.y = y;
    d.box.width = w;
    d.box.height = h;
    d.confidence = 0.93;
    d.source = "model";
    return d;
}

// The shoot's photos with the bird's subject, head and eye (writeShoot puts
// the head at x 270-330 of 480, y 112-152 of 320 in every frame, give or
// take 54 points of drift).
ImportAIAnalysesByID analysedWithEyes(const std::vector<ImportMediaItem>& items) {
    ImportAIAnalysesByID byID = testing::analysedShoot(items);
    for (auto& [id, shared] : byID) {
        auto analysis = std::make_shared<ImportAIAnalysis>(*shared);
        analysis->burstSize = 4;
        analysis->technicalRankInBurst = 1;
        analysis->detections = {detection(Kind::subject, 0.30, 0.33, 0.45, 0.30),
                                detection(Kind::head, 0.56, 0.34, 0.16, 0.16),
                                detection(Kind::eye, 0.62, 0.40, 0.02, 0.03)};
        shared = analysis;
    }
    return byID;
}

// A small JPEG whose frame header claims 60000 x 60000 pixels: the decoder
// must refuse it rather than allocate the frame.
test::Bytes hugeJpegHeader() {
    test::Bytes bytes = test::encodeJpeg(test::storedQuadrantImage(16, 16, ImageDisplayOrientation::up));
    for (std::size_t i = 0; i + 8 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            bytes[i + 5] = 0xEA;  // height 60000
            bytes[i + 6] = 0x60;
            bytes[i + 7] = 0xEA;  // width 60000
            bytes[i + 8] = 0x60;
            break;
        }
    }
    return bytes;
}

class ComposedPhotoReview : public ::testing::Test, public ComposedWindow {
protected:
    // One burst: four good frames, then the undecodable files half a second apart.
    void launchShoot() {
        const Date start = test::utc(2026, 5, 1, 7, 30);
        std::vector<testing::ShootShot> shots;
        for (int i = 0; i < 4; ++i) shots.push_back({0.5 * i, false});
        items = writeShoot(shootFolder(), shots, start);
        auto analyses = analysedWithEyes(items);

        auto add = [&](const std::string& name, const test::Bytes& bytes, bool rawFile, double seconds) {
            const fs::path path = shootFolder() / name;
            test::writeBytes(path, bytes);
            ImportMediaItem item;
            item.url = item.id = path;
            // A JPEG is its own preview; a RAW file whose preview could not be
            // extracted has none.
            if (!rawFile) item.previewURL = path;
            item.cacheRevisionKey = name;
            item.captureDate = start.addingSeconds(seconds);
            item.captureDateSource = ImportCaptureDateSource::metadata;
            items.push_back(item);
        };
        add("IMG_2000.JPG", {}, false, 2.0);
        add("IMG_2001.JPG", hugeJpegHeader(), false, 2.5);
        add("DSC_2002.NEF", test::readBytes(fs::path(KELVORA_SOURCE_DIR) / "tests/fixtures/hostile/chained_ifds.nef"),
            true, 3.0);

        launch(items, analyses, [this](SelvaneSettings& s) { s.rootPath = shootFolder().string(); });
        window().resize(1280, 800);
        window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
        settle();
        const auto summaries = workspace().model().primaryReviewBurstSummaries();
        ASSERT_FALSE(summaries.empty());
        if (!workspace().model().openedBurst())
            workspace().bursts().opening().openBurst(summaries.front().id, false, false);
        pastFades();
        surface = named<PhotoReviewSurface>("dovi.import.primary-photo-review");
        ASSERT_NE(surface, nullptr);
        ASSERT_TRUE(surface->isVisible());
    }

    // Lets time, the workers, the decode and crop threads run until `done`
    // holds (or about ten seconds of real time pass).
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

    const ImportMediaItem& photo(const std::string& file) const {
        for (const auto& item : items)
            if (item.url.filename() == file) return item;
        throw std::runtime_error("no such photo");
    }

    std::vector<ImportMediaItem> items;
    PhotoReviewSurface* surface = nullptr;
};

// The mean luminance of a widget's pixels (or of one rectangle of them) as it paints them.
double meanLuminance(QWidget& widget, const QRect& area = QRect(QPoint(0, 0), QSize(-1, -1))) {
    const QImage image = widget.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) return 0;
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
    return sum / (image.width() * image.height());
}

TEST_F(ComposedPhotoReview, TheCompactPanelShowsTheEyeCropWithItsTitle) {
    launchShoot();
    // Another photo than the one the burst opened on: its crop is asked for
    // in the same turn that the main photo changes.
    select(items[2].id);
    PrimaryPhotoCompactFocusPanel* panel = surface->compactPanel();
    ASSERT_TRUE(runUntil([&] { return panel->isVisible(); })) << "the photo has a featured pair";
    ImportAIFocusEvidencePanel* evidence = panel->evidencePanel();
    // Until the crop lands the panel shows the loading placeholder or the crop, never nothing.
    EXPECT_TRUE(evidence->placeholder()->isVisible() || evidence->preview()->isVisible());
    if (evidence->placeholder()->isVisible())
        EXPECT_EQ(evidence->placeholder()->title(), QStringLiteral("Loading eye detail · 100%"));

    ASSERT_TRUE(runUntil([&] { return evidence->preview()->isVisible() && !evidence->preview()->cropImage().isNull(); }))
        << "the crop never arrived";
    EXPECT_EQ(evidence->preview()->title(), QStringLiteral("Eye detail · 100%"));
    EXPECT_GT(evidence->preview()->width(), 100);
    EXPECT_GT(meanLuminance(*evidence->preview()), 40) << "the crop of a sky-lit bird is not a black box";
}

TEST_F(ComposedPhotoReview, AnUndecodablePhotoShowsTheNoImageStateAndPMarksIt) {
    launchShoot();
    PrimaryPhotoCanvas* canvas = surface->canvas();
    for (const char* file : {"IMG_2000.JPG", "IMG_2001.JPG", "DSC_2002.NEF"}) {
        SCOPED_TRACE(file);
        select(items[1].id);
        ASSERT_TRUE(runUntil([&] { return canvas->viewport()->hasImage() && canvas->placeholder()->isHidden(); }))
            << "the good photo shows";

        const ImportMediaItem& bad = photo(file);
        select(bad.id);
        ASSERT_TRUE(runUntil([&] {
            return !canvas->viewport()->hasImage() && canvas->placeholder()->isVisible() &&
                   canvas->placeholderText()->text() == QStringLiteral("Preview pending");
        })) << "shown: " << canvas->placeholderText()->text().toStdString()
            << (canvas->viewport()->hasImage() ? " over an image" : "");
        EXPECT_EQ(canvas->placeholderSymbol(), QStringLiteral("photo.on.rectangle"));
        EXPECT_EQ(canvas->shownItem()->id, bad.id);
        // The caption is drawn as the pane composes it: light on the black pane.
        QLabel* caption = canvas->placeholderText();
        const QRect captionRect(caption->mapTo(canvas->placeholder()->parentWidget(), QPoint(0, 0)), caption->size());
        EXPECT_GT(meanLuminance(*canvas->placeholder()->parentWidget(), captionRect), 20)
            << "the caption is not drawn black on black";

        // P marks the photo on screen.
        QTest::keyClick(window().windowHandle(), Qt::Key_P);
        settle();
        bool picked = false;
        for (const auto& item : scanner->list())
            if (item.id == bad.id) picked = item.isPicked;
        EXPECT_TRUE(picked);
        EXPECT_FALSE(scanner->list()[1].isPicked) << "not the photo shown before";
    }
}

// A pane of compare or the detached window whose photo cannot be decoded
// ends in the caption Photo Review draws, not in a blank pane; the good
// photo beside it shows its image.
TEST_F(ComposedPhotoReview, CompareAndTheDetachedWindowShowTheNoImageCaptionForAnUndecodablePhoto) {
    launchShoot();
    const ImportMediaItem& good = items[1];
    const ImportMediaItem& bad = photo("IMG_2000.JPG");
    auto endsInCaption = [](CachedPhotoViewport& pane) {
        return pane.images().status() == CachedPaneImages::Status::failed && pane.placeholder().isVisible() &&
               pane.placeholder().text()->text() == QStringLiteral("Preview pending") &&
               pane.placeholder().symbol() == QStringLiteral("photo.on.rectangle") && !pane.viewport().hasImage() &&
               !pane.viewport().showsPlaceholder();
    };

    workspace().culling().setCompareSelection(ImportCompareSelection{{good, bad}});
    settle();
    auto* compare = window().findChild<ImportCompareView*>();
    ASSERT_NE(compare, nullptr);
    ASSERT_TRUE(runUntil([&] { return compare->isVisible() && compare->pane(1) && compare->pane(1)->isVisible(); }));
    CachedPhotoViewport* goodPane = compare->pane(0);
    CachedPhotoViewport* badPane = compare->pane(1);
    ASSERT_EQ(badPane->images().item().id, bad.id);
    EXPECT_TRUE(runUntil([&] { return endsInCaption(*badPane); }))
        << "status " << static_cast<int>(badPane->images().status());
    ASSERT_TRUE(runUntil([&] { return goodPane->viewport().hasImage(); }));
    EXPECT_TRUE(goodPane->placeholder().isHidden());
    QLabel* caption = badPane->placeholder().text();
    const QRect captionRect(caption->mapTo(badPane, QPoint(0, 0)), caption->size());
    EXPECT_GT(meanLuminance(*badPane, captionRect), 20) << "the caption is drawn light on the black pane";
    workspace().culling().setCompareSelection(std::nullopt);
    settle();

    select(bad.id);
    window().detachedReviewAction()->trigger();
    settle();
    ASSERT_NE(app->detachedReview(), nullptr);
    SecondaryReviewWindow* detached = app->detachedReview()->window();
    ASSERT_NE(detached, nullptr);
    // Its loupe: the selected photo in one pane.
    auto* loupe = detached->findChild<QToolButton*>(QStringLiteral("kelvora.secondary.mode.loupe"));
    ASSERT_NE(loupe, nullptr);
    loupe->click();
    settle();
    CachedPhotoViewport* shown = nullptr;
    EXPECT_TRUE(runUntil([&] {
        for (auto* pane : detached->findChildren<CachedPhotoViewport*>())
            if (pane->isVisible() && pane->images().item().id == bad.id && endsInCaption(*pane)) shown = pane;
        return shown != nullptr;
    })) << "the detached window's pane of the undecodable photo";
    detached->close();
    settle();
}

}  // namespace
}  // namespace composed_window_photo_review_test
}  // namespace kelvora
