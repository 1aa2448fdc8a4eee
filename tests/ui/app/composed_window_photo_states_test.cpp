// What the photo screens show of the photo and the state underneath, in the
// window as the application composes it over a shoot on disk: "o" shows and
// then changes the AI indicator layer over Photo Review's main photo and over
// the viewer's photo, the marks follow the pane's zoom; and a Best Shots card
// whose preview cannot be decoded (a zero-byte JPEG, a damaged NEF) ends in
// its no-preview state instead of loading for ever.

#include <QApplication>
#include <QTest>

#include <filesystem>

#include <gtest/gtest.h>

#include "ui/app/composed_window_fixture.h"
#include "ui/kit/ai_indicator_layer.h"
#include "ui/kit/photo_viewport.h"
#include "ui/review/best_shot_card_delegate.h"
#include "ui/review/best_shots_grid_view.h"
#include "ui/review/primary_photo_canvas.h"
#include "ui/viewer/import_viewer.h"
#include "workspace/best_shots/best_shots_grid_model.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/viewer_actions.h"
#include "workspace/toolbar/toolbar_actions.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_model.h"

namespace kelvora {
namespace composed_window_photo_states_test {
namespace {

namespace fs = std::filesystem;
using testing::ComposedWindow;
using Content = ImportAIIndicatorLayer::Content;

class ComposedWindowPhotoStates : public ::testing::Test, public ComposedWindow {
protected:
    void showWindow() { showActive(1280, 800); }
};

// "o" cycles hidden -> focus labels -> boxes -> hidden over the photo the
// pane shows, in Photo Review and in the viewer; the marks are those of the
// photo's analysis and follow a zoom.
TEST_F(ComposedWindowPhotoStates, OShowsThenChangesTheIndicatorLayerInPhotoReviewAndTheViewer) {
    auto items = writeShoot(shootFolder(), testing::threeBursts(), test::utc(2026, 5, 1, 7, 30));
    const auto analyses = testing::analysedBirdShoot(items);
    launch(items, analyses, [this](SelvaneSettings& s) { s.rootPath = shootFolder().string(); });
    showWindow();
    ASSERT_TRUE(workspace().bursts().position().state().openedBurstID);

    // The canvas has no meta-object of its own: found by its name.
    auto* canvas = dynamic_cast<PrimaryPhotoCanvas*>(named("dovi.import.primary-photo-viewport"));
    ASSERT_NE(canvas, nullptr);
    ASSERT_TRUE(settleUntil([&] { return canvas->isVisible() && canvas->placeholder()->isHidden(); }))
        << "the main photo is shown";
    ASSERT_TRUE(canvas->shownItem());
    const ImportAIAnalysis& analysis = *analyses.at(canvas->shownItem()->id);
    ImportAIIndicatorLayer* layer = canvas->aiIndicators();
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->isHidden());

    press('o');
    EXPECT_EQ(layer->content(), Content::focusCallouts);
    EXPECT_TRUE(layer->isVisible());
    EXPECT_EQ(layer->focusCallouts().size(), 4u) << "eye, head, subject and subject scale";
    ASSERT_TRUE(layer->imageFrame());
    EXPECT_TRUE(layer->identifiers().contains(QStringLiteral("eyeSharpness")));
    EXPECT_EQ(layer->geometry(), canvas->viewport()->rect()) << "the layer covers the pane";

    press('o');
    EXPECT_EQ(layer->content(), Content::detectionMarks);
    ASSERT_EQ(layer->detectionMarks().size(), 3u);
    const QString subject = QString::fromStdString(analysis.detections[0].id());
    EXPECT_TRUE(layer->identifiers().contains(subject));
    // A zoom re-maps the same marks: the box scales with the image frame.
    const QRectF fitFrame = *layer->imageFrame();
    const QRect fitBox = layer->itemRect(subject);
    press('z');
    ASSERT_TRUE(settleUntil([&] {
        time.advance(std::chrono::milliseconds(50));  // the zoom's animation
        return layer->imageFrame() && layer->imageFrame()->width() != fitFrame.width();
    }));
    EXPECT_EQ(layer->content(), Content::detectionMarks);
    const double scale = layer->imageFrame()->width() / fitFrame.width();
    EXPECT_NEAR(layer->itemRect(subject).width(), fitBox.width() * scale, 3);
    press('z');
    time.advance(std::chrono::milliseconds(300));
    settle();

    press('o');
    EXPECT_EQ(layer->content(), Content::none);
    EXPECT_TRUE(layer->isHidden());

    // The viewer on the same photo: its layer lies in the overlays' slot 2.
    // The viewer opened on the photo Photo Review shows.
    ViewerActions::openViewer(workspace().culling(), *canvas->shownItem(), std::nullopt, std::nullopt, {});
    settle();
    auto* viewer = window().findChild<ImportViewer*>();
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(settleUntil([&] {
        time.advance(std::chrono::milliseconds(50));
        return viewer->isVisible() && viewer->session() && viewer->viewport()->hasImage(); }))
        << "the viewer shows the photo";
    pastFades();
    ImportAIIndicatorLayer* viewerLayer = viewer->aiIndicators();
    ASSERT_NE(viewerLayer, nullptr);
    EXPECT_TRUE(viewerLayer->isHidden());
    press('o');
    EXPECT_EQ(viewerLayer->content(), Content::focusCallouts);
    EXPECT_TRUE(viewerLayer->isVisible());
    EXPECT_EQ(viewerLayer->focusCallouts().size(), 4u);
    ASSERT_TRUE(viewerLayer->imageFrame());
    EXPECT_EQ(viewerLayer->mapTo(viewer->viewport(), QPoint()), QPoint()) << "laid exactly over the pane";
    EXPECT_EQ(viewerLayer->size(), viewer->viewport()->size());
    press('o');
    EXPECT_EQ(viewerLayer->content(), Content::detectionMarks);
    EXPECT_EQ(viewerLayer->detectionMarks().size(), 3u);
    press('o');
    EXPECT_EQ(viewerLayer->content(), Content::none);
    EXPECT_TRUE(viewerLayer->isHidden());
}

// Best Shots cards of photos whose preview cannot be decoded end in the
// no-preview state; the decodable photos' cards show their image.
TEST_F(ComposedWindowPhotoStates, ABestShotsCardOfAnUndecodablePhotoEndsInTheNoPreviewState) {
    auto items = writeShoot(shootFolder(), testing::threeBursts(), test::utc(2026, 5, 1, 7, 30));
    // The strongest photo of each burst has a card: the first burst's is a
    // zero-byte JPEG, the second's a damaged NEF whose preview file is the
    // NEF itself.
    test::writeBytes(items[0].url, {});
    const fs::path nef = shootFolder() / "IMG_1004.NEF";
    fs::copy_file(fs::path(KELVORA_SOURCE_DIR) / "tests" / "fixtures" / "hostile" / "duplicate_preview_ifds.nef", nef);
    fs::remove(items[4].url);
    items[4].url = items[4].id = nef;
    items[4].previewURL = nef;
    launch(items, testing::analysedShoot(items), [this](SelvaneSettings& s) { s.rootPath = shootFolder().string(); });
    showWindow();
    workspace().toolbarActions().showBestShotsSurface();
    time.advance(std::chrono::milliseconds(2600));
    settle();
    ASSERT_TRUE(workspace().model().isBestShotsSurface());

    auto* grid = window().findChild<BestShotsGridView*>();
    ASSERT_NE(grid, nullptr);
    ASSERT_TRUE(grid->isVisible());
    auto* delegate = dynamic_cast<BestShotCardDelegate*>(grid->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    const BestShotsGridModel& model = grid->gridModel();
    auto placeholderOf = [&](const fs::path& id) -> std::optional<ImportBestShotPlaceholder> {
        for (int row = 0; row < model.rowCount(); ++row) {
            const auto card = model.index(row).data(BestShotsGridModel::CardRole).value<ImportBestShotThumbnailCard>();
            if (card.item.id == id) return delegate->placeholderFor(card);
        }
        return std::nullopt;
    };
    const ImportBestShotPlaceholder unavailable{"Preview unavailable", "exclamationmark.triangle"};
    for (const fs::path& id : {items[0].id, nef}) {
        SCOPED_TRACE(id.filename().string());
        ASSERT_TRUE(placeholderOf(id)) << "the photo has a card";
        // The card asks for its image when painted; the decode fails and the card says so.
        EXPECT_TRUE(settleUntil([&] {
            time.advance(std::chrono::milliseconds(50));  // the cards' start delay
            grid->viewport()->repaint();
            return placeholderOf(id) == unavailable;
        }));
    }
    const auto decodable = placeholderOf(items[8].id);
    ASSERT_TRUE(decodable);
    EXPECT_EQ(decodable->label, "Loading image") << "a decodable photo never ends as unavailable";
}

}  // namespace
}  // namespace composed_window_photo_states_test
}  // namespace kelvora
