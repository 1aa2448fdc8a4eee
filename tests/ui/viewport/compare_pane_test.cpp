// A compare pane's two halves offscreen: the photo area fed by its cached
// images (manual decode pool, scheduler and main-thread queue) and the focus
// report fed by an EyeCheckCropSource over a fake renderer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "base/executor.h"
#include "base/main_thread.h"
#include "base/scheduler.h"
#include "engine/analysis/import_ai_part_pair.h"
#include "engine/imaging/image_memory_cache.h"
#include "ui/kit/photo_viewport.h"
#include "ui/panes/cached_photo_viewport.h"
#include "ui/viewport/compare_focus_evidence.h"

namespace kelvora {
namespace compare_pane_test {
namespace {

using Path = std::filesystem::path;
using K = ZuzazadeZidevBoxKind;
namespace cfe = compare_focus_evidence;

// Checks that a cached pane first shows the small decode and switches to the large one at 100%. It
// also checks that the pane's own zoom command reaches its images, and that hiding releases the
// image and the request.
TEST(ComparePaneViewport, ShowsThePreviewThenTheFullImageAtItsPixelSize) {
    ManualExecutor mainQueue;
    ScopedMainThreadHook hook(mainQueue);
    ManualScheduler time;
    ManualExecutor decodePool;
    // 1800 px decodes are 90 x 60, 12000 px decodes 300 x 200.
    ImageMemoryCache cache(ImageMemoryCache::Dependencies{
        .physicalMemoryBytes = 8LL << 30,
        .thumbnailDecoder = [](const Path&, int size) {
            // Size 1800 decodes to 90 × 60; any other size decodes to 300 × 200, which the test
            // treats as the full image.
            return Image::allocate(size == 1800 ? 90 : 300, size == 1800 ? 60 : 200, Image::Format::rgb8);
        },
        .wholeFileDecoder = [](const Path&) { return std::optional<Image>{}; }});
    CachedPaneImages::Environment env;
    env.loaders = {.cache = &cache, .scheduler = &time, .decodePool = &decodePool};
    env.preparationPool = &decodePool;
    // Each of the 40 rounds moves time by 1 ms so delayed loads come due, then runs decodes, then
    // the main-thread callbacks they queue.
    const auto settle = [&] {
        for (int i = 0; i < 40; ++i) {
            time.advance(std::chrono::milliseconds(1));
            decodePool.runAll();
            mainQueue.runAll();
        }
    };

    CachedPhotoViewport pane(env);
    pane.resize(600, 400);
    ImportMediaItem item;
    item.url = item.id = "/shoot/a.jpg";
    pane.setItem(item);
    std::vector<PhotoViewportTransform> reported;
    QObject::connect(&pane, &CachedPhotoViewport::transformChanged,
                     [&](const PhotoViewportTransform& t) { reported.push_back(t); });
    pane.show();
    settle();
    ASSERT_TRUE(pane.viewport().hasImage());
    // At the default zoom only the 1800 decode was asked for, so the image is 90 × 60.
    EXPECT_EQ(pane.viewport().snapshot()->imageSize, (PhotoViewportSize{90, 60})) << "measured: no full image yet";

    PhotoViewportTransform hundred;
    hundred.preset = PhotoZoomPreset::hundred;
    pane.setTransform(hundred);
    settle();
    EXPECT_EQ(pane.viewport().snapshot()->imageSize, (PhotoViewportSize{300, 200}));
    EXPECT_TRUE(pane.images().currentFullImage());

    // A zoom the pane makes itself (its command) reaches the images too.
    pane.setCommand(PhotoViewportCommand{Uuid::random(), PhotoViewportCommand::SetPreset{PhotoZoomPreset::fit}});
    settle();
    EXPECT_EQ(pane.images().preset(), PhotoZoomPreset::fit);
    ASSERT_FALSE(reported.empty());
    // The pane reports the fit preset through transformChanged.
    EXPECT_EQ(reported.back().preset, PhotoZoomPreset::fit);

    pane.hide();
    EXPECT_FALSE(pane.viewport().hasImage()) << "released when it leaves the screen";
    EXPECT_FALSE(pane.images().requestedItemID());
}

// Makes a square detection box of the given size, with confidence 0.9 and sharpness 700.
ImportAIDetection det(K kind, double x, double y, double size) {
    ImportAIDetection d;
    d.kind = kind;
    d.box = {x, y, size, size};
    d.confidence = 0.9;
    d.sharpness = 700;
    d.source = "model";
    return d;
}

// Makes a complete analysis with a subject, a head inside it and an eye inside that. Changing the
// model string changes the crop key.
ImportAIAnalysis bird(std::string model) {
    ImportAIAnalysis a;
    a.status = ImportAIAnalysisStatus::complete;
    a.modelVersion = std::move(model);
    a.detections = {det(K::subject, 0.3, 0.3, 0.4), det(K::head, 0.45, 0.35, 0.1), det(K::eye, 0.49, 0.39, 0.02)};
    return a;
}

// Checks when crop requests are made and how their keys change, and that the box state and tooltip
// follow the crop.
TEST(ComparePaneFocusEvidence, RequestsFollowTheKeyAndTheReportFollowsTheCrop) {
    ManualExecutor mainQueue;
    ScopedMainThreadHook hook(mainQueue);
    // A 1000 × 800 gray bitmap with every byte 120. stride × 800 covers each row's padding too.
    Image bitmap = *Image::allocate(1000, 800, Image::Format::gray8);
    std::memset(bitmap.mutableData(), 120, bitmap.stride() * 800);
    std::atomic<int> renders{0};
    // The renderer counts its calls and cuts the requested pair's crops from the gray bitmap. The
    // analysis is dereferenced, so it runs only for photos that have one.
    ImportEyeCheckFullCropLoader::Shared shared(
        [&](const ImportMediaItem&, const std::optional<ImportAIAnalysis>& analysis, ImportAIPixelSize size,
            const std::vector<ImportEyeCheckFocusKind>& kinds, int pairIndex) {
            ++renders;
            return ImportEyeCheckFullCropRenderer::cropsOfPair(
                bitmap, "/decoded.jpg", reviewPairs(*analysis).at(pairIndex),
                *ImportEyeCheckFullCropRenderer::normalizedTargetSize(size), kinds);
        },
        1, 1);
    // Each round waits for the crop queue to go idle, then delivers the results it posted to the
    // main queue.
    const auto settle = [&] {
        for (int i = 0; i < 3; ++i) {
            shared.scheduler().interactiveQueue().waitIdle();
            mainQueue.runAll();
        }
    };
    {
        EyeCheckCropSource crops([](const Path&) { return std::nullopt; }, shared);
        ImportMediaItem a, b;
        a.url = a.id = "/shoot/a.jpg";
        a.cacheRevisionKey = "rev-a";
        b.url = b.id = "/shoot/b.jpg";
        // Both ids are visible rows under "compare", so either may be loaded.
        crops.setVisibleRows("compare", {a.id, b.id});

        CompareFocusEvidence analysed(crops), unanalysed(crops);
        analysed.setInputs(a, bird("zz-2"), false);
        unanalysed.setInputs(b, std::nullopt, false);
        analysed.show();
        unanalysed.show();
        EXPECT_EQ(analysed.cropBoxState(), cfe::CropBox::loading);
        EXPECT_EQ(analysed.toolTip(), QStringLiteral("Building the cached head detail crop for this compare pane."));
        // Without an analysis, the key is "no-focus-" plus the path and no render is asked for.
        EXPECT_EQ(unanalysed.requestedKey(), "no-focus-/shoot/b.jpg");
        EXPECT_EQ(unanalysed.cropBoxState(), cfe::CropBox::noAnalysis);
        EXPECT_EQ(unanalysed.toolTip(), QStringLiteral("AI scoring must finish before comparing focus evidence."));
        settle();
        EXPECT_EQ(analysed.cropBoxState(), cfe::CropBox::crop);
        // A full-size crop box is 72 high; the compact one below is 58.
        EXPECT_EQ(analysed.cropBox()->height(), 72);
        EXPECT_EQ(analysed.toolTip(),
                  QStringLiteral("Head detail crop from the cached full preview, focus 82, confidence 90%."));
        EXPECT_EQ(renders, 1);

        // Three photos: the compact box, asked for again at 150 x 84.
        analysed.setInputs(a, bird("zz-2"), true);
        EXPECT_NE(analysed.requestedKey().find("#150x84"), std::string::npos) << analysed.requestedKey();
        EXPECT_EQ(analysed.cropBox()->height(), 58);
        settle();
        EXPECT_EQ(renders, 2);
        EXPECT_EQ(analysed.cropBoxState(), cfe::CropBox::crop);

        // A new analysis: asked at once and again for its new key; the later wins.
        analysed.setInputs(a, bird("zz-3"), true);
        EXPECT_NE(analysed.requestedKey().find("zz-3"), std::string::npos);
        settle();
        EXPECT_EQ(analysed.cropBoxState(), cfe::CropBox::crop);
        EXPECT_EQ(crops.shownCrop(a.id)->key, analysed.requestedKey());
    }
    // Runs any work still queued after the panes and the crop source are destroyed.
    settle();
}

}  // namespace
}  // namespace compare_pane_test
}  // namespace kelvora
