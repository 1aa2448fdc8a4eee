/*
 * Checks how the viewer image pipeline decodes, prepares, retains and warms images as the zoom
 * step and the current photo change. The first test runs a list of scenarios one after another
 * against a single fixture. Each scenario opens a session, moves the fixture's clock with advance
 * or settle, and checks the decode, preparation and warm-up records plus what is on screen.
 * Because the scenarios share one fixture, the loop resets zoom, cache and every record after each
 * one. The second test checks the pixel-size readers against JPEGs written to a temporary
 * directory.
 */
#include <functional>

#include <gtest/gtest.h>

#include "support/imaging_fixtures.h"
#include "support/temp_dir.h"
#include "workspace/viewer/viewer_session_fixture.h"

namespace kelvora::testing {
namespace viewer_image_pipeline_test {
namespace {

using namespace viewer_session_fixture;
using std::chrono::milliseconds;

using ViewerImagePipelineTest = ViewerSessionFixture;

// A named scenario run on the shared fixture; the name goes into SCOPED_TRACE so a failure says
// which scenario broke.
struct Scenario {
    const char* name;
    std::function<void(ViewerImagePipelineTest&)> run;
};

// The two maximum pixel sizes that decode counts are keyed by: decodesOf(url, fit) counts
// preview-size decodes, and decodesAt(full) counts full-size decodes of any URL.
constexpr int fit = ViewerImagePipeline::previewMaxPixelSize;
constexpr int full = ViewerImagePipeline::fullMaxPixelSize;

// The path the fixture hands back when a's full preview is prepared; a scenario must register it
// in preparable before opening.
const Path preparedA = "/prepared/a.jpg";

// A JPEG needs no preparation, so its own URL is the full preview from the start and one fit
// decode is enough.
void jpegAtFit(ViewerImagePipelineTest& t) {
    const auto a = photo("a.jpg");
    auto session = t.open(a, {a});
    EXPECT_FALSE(session->pipeline().isLoadingFullPreview());
    EXPECT_EQ(session->pipeline().fullPreviewURL(), a.url);
    t.advance(milliseconds(20));
    EXPECT_EQ(t.shownFile(*session), a.url) << "the JPEG itself at fit";
    EXPECT_EQ(t.decodesOf(a.url, fit), 1u);
    EXPECT_EQ(t.decodesAt(full), 0u) << "the full loader idles at fit";
    EXPECT_TRUE(t.preparedFor.empty());
}

// A RAW with a preview JPEG shows that preview at once. Preparation waits about 45 ms, so nothing
// is prepared at 20 ms and it is done by 50 ms. The result is stored by photo id and warmed at fit
// without changing the screen.
void rawWithPreview(ViewerImagePipelineTest& t) {
    const auto a = photo("a.nef", "a.jpg");
    t.preparable[a.id] = preparedA;
    auto session = t.open(a, {a});
    EXPECT_TRUE(session->pipeline().isLoadingFullPreview());
    t.advance(milliseconds(20));
    EXPECT_EQ(t.shownFile(*session), a.previewURL) << "the preview JPEG while the full preview is prepared";
    EXPECT_TRUE(t.preparedFor.empty()) << "not before 45 ms";
    t.advance(milliseconds(30));
    EXPECT_EQ(t.preparedFor, std::vector<Path>{a.id});
    EXPECT_FALSE(session->pipeline().isLoadingFullPreview());
    EXPECT_EQ(session->pipeline().fullPreviewURL(), preparedA);
    EXPECT_EQ(session->pipeline().resolvedFullPreviewURLs().at(a.id), preparedA);
    EXPECT_EQ(t.shownFile(*session), a.previewURL) << "nothing changes on screen";
    EXPECT_EQ(t.decodesOf(preparedA, fit), 1u) << "warmed once at the fit size";
}

// Without a preview JPEG the prepared file itself is shown, and its single fit decode is shared by
// warm-up and display.
void rawWithoutPreview(ViewerImagePipelineTest& t) {
    const auto a = photo("a.nef");
    t.preparable[a.id] = preparedA;
    auto session = t.open(a, {a});
    t.advance(milliseconds(100));
    EXPECT_EQ(t.preparedFor.size(), 1u);
    EXPECT_EQ(t.shownFile(*session), preparedA);
    EXPECT_EQ(t.decodesOf(preparedA, fit), 1u) << "the warm-up decode serves the preview loader";
}

// Moving every 10 ms never lets the 45 ms delay run out, so of r0 to r4 only r4, where the viewer
// stops, is prepared.
void fiveRawsPassedQuickly(ViewerImagePipelineTest& t) {
    std::vector<ImportMediaItem> raws;
    for (int i = 0; i < 5; ++i) {
        raws.push_back(photo("r" + std::to_string(i) + ".nef"));
        t.preparable[raws.back().id] = "/prepared/r" + std::to_string(i) + ".jpg";
    }
    auto session = t.open(raws[0], raws);
    for (int i = 1; i < 5; ++i) {
        t.advance(milliseconds(10));
        t.moveTo(*session, raws[static_cast<std::size_t>(i)]);
    }
    t.advance(milliseconds(200));
    EXPECT_EQ(t.preparedFor, std::vector<Path>{raws[4].id}) << "only the photo stopped on";
    EXPECT_EQ(session->pipeline().preparationsStarted(), 1u);

    // Back to a prepared photo: taken from the map, no preparation.
    t.preparable[raws[0].id] = "/prepared/r0.jpg";
    // Staying 100 ms on r0 prepares it. Returning to r4 then reads r4's URL from the resolved map,
    // so loading is already false and r4 is not prepared again; preparedFor ends as r4 followed by
    // r0.
    t.moveTo(*session, raws[0]);
    t.advance(milliseconds(100));
    t.moveTo(*session, raws[4]);
    EXPECT_FALSE(session->pipeline().isLoadingFullPreview());
    EXPECT_EQ(session->pipeline().fullPreviewURL(), Path("/prepared/r4.jpg"));
    t.advance(milliseconds(100));
    EXPECT_EQ(t.preparedFor, (std::vector<Path>{raws[4].id, raws[0].id}));
}

// The zoomed full-size image is kept while moving between photos and is dropped when zoom returns
// to fit.
void zoomWithAndWithoutRetainedImage(ViewerImagePipelineTest& t) {
    const auto a = photo("a.jpg"), b = photo("b.jpg");
    auto session = t.open(a, {a, b});
    t.advance(milliseconds(20));
    // Zooming with no full-size image decoded: nothing until the decode ends.
    t.zoom(PhotoZoomPreset::hundred);
    EXPECT_EQ(t.shownFile(*session), std::nullopt) << "the fit preview is never enlarged";
    t.settle();
    EXPECT_EQ(t.shownFile(*session), a.url);
    EXPECT_EQ(t.decodesOf(a.url, full), 1u);
    // Moving zoomed: a's full-size image stays until b's is decoded.
    t.moveTo(*session, b);
    EXPECT_EQ(t.shownFile(*session), a.url);
    t.settle();
    EXPECT_EQ(t.shownFile(*session), b.url);
    // b's full-size image is now the retained one, replacing a's.
    EXPECT_EQ(session->pipeline().retainedZoomImage().has_value(), true);
    // Back at fit the retained image goes.
    t.zoom(PhotoZoomPreset::fit);
    EXPECT_FALSE(session->pipeline().retainedZoomImage());
}

// gatePreparations holds preparations unfinished, so two loads can overlap. Zooming to 100 %
// starts a second load after the delay, at full size. When the gate opens, the first load still
// warms at fit, but only the second load's image reaches the full loader.
void zoomDuringPreparation(ViewerImagePipelineTest& t) {
    const auto a = photo("a.nef", "a.jpg");
    t.preparable[a.id] = preparedA;
    t.gatePreparations = true;
    auto session = t.open(a, {a});
    t.advance(milliseconds(50));
    ASSERT_EQ(session->pipeline().preparationsStarted(), 1u);
    t.zoom(PhotoZoomPreset::hundred);
    EXPECT_TRUE(session->pipeline().isLoadingFullPreview());
    t.advance(milliseconds(50));
    EXPECT_EQ(session->pipeline().preparationsStarted(), 2u) << "a new load with the zoomed size";
    t.gatePreparations = false;
    t.settle();
    EXPECT_EQ(t.decodesOf(preparedA, fit), 1u) << "the first load's warm-up ran, its result was dropped";
    EXPECT_GE(t.decodesOf(preparedA, full), 1u);
    EXPECT_EQ(session->pipeline().fullImageLoader().loadedURL(), preparedA);
    EXPECT_EQ(t.shownFile(*session), preparedA);
}

// Zoom is set before opening, so the first load is noted at full size. Going back to fit starts no
// second load. The warm-up uses the noted size, while the loader receiving the result is chosen
// from the zoom at arrival, which is the preview loader.
void fitAgainDuringZoomedPreparation(ViewerImagePipelineTest& t) {
    const auto a = photo("a.nef");
    t.preparable[a.id] = preparedA;
    t.zoom(PhotoZoomPreset::hundred);
    t.gatePreparations = true;
    auto session = t.open(a, {a});
    t.advance(milliseconds(50));
    t.zoom(PhotoZoomPreset::fit);
    EXPECT_EQ(session->pipeline().preparationsStarted(), 1u) << "back to fit starts no load";
    t.gatePreparations = false;
    t.settle();
    t.advance(milliseconds(20));
    EXPECT_EQ(t.decodesOf(preparedA, full), 1u) << "warmed at the size noted when the load started";
    EXPECT_EQ(session->pipeline().previewImageLoader().loadedURL(), preparedA) << "the step read at arrival counts";
    EXPECT_EQ(session->pipeline().fullImageLoader().loadedURL(), std::nullopt);
    EXPECT_EQ(t.shownFile(*session), preparedA);
}

// n0 to n3 are RAWs with preview JPEGs and n4 is a plain JPEG. At fit, neighbours' preview JPEGs
// are preheated at 1800 in the order +1, +2, -1, and a JPEG neighbour is skipped. Zoomed,
// neighbours are prefetched by id at the same size.
void neighbours(ViewerImagePipelineTest& t) {
    std::vector<ImportMediaItem> raws;
    for (int i = 0; i < 4; ++i) raws.push_back(photo("n" + std::to_string(i) + ".nef", "n" + std::to_string(i) + ".jpg"));
    raws.push_back(photo("n4.jpg"));
    auto previewOf = [&](std::size_t i) { return *raws[i].previewURL; };
    {
        auto session = t.open(raws[0], raws);
        t.advance(milliseconds(100));
        ASSERT_FALSE(t.preheats.empty());
        EXPECT_EQ(t.preheats.back().first, (std::vector<Path>{previewOf(1), previewOf(2)}));
        EXPECT_EQ(t.preheats.back().second, 1800);
        t.preheats.clear();
        t.moveTo(*session, raws[4]);
        t.advance(milliseconds(100));
        EXPECT_EQ(t.preheats.back().first, std::vector<Path>{previewOf(3)}) << "the last photo: only -1";
        t.preheats.clear();
        t.moveTo(*session, raws[2]);
        t.advance(milliseconds(100));
        EXPECT_EQ(t.preheats.back().first, (std::vector<Path>{previewOf(3), previewOf(1)}))
            << "+1, +2 (a JPEG, not warmed at fit), -1";
        t.zoom(PhotoZoomPreset::hundred);
        t.advance(milliseconds(100));
        ASSERT_FALSE(t.prefetches.empty());
        EXPECT_EQ(t.prefetches.back().first, (std::vector<Path>{raws[3].id, raws[4].id, raws[1].id}));
        EXPECT_EQ(t.prefetches.back().second, 1800);
        // The session is closed inside the block so it is gone before the one-photo session opens.
        session->disappear();
    }
    t.zoom(PhotoZoomPreset::fit);
    t.preheats.clear();
    t.prefetches.clear();
    auto single = t.open(raws[0], {raws[0]});
    t.advance(milliseconds(100));
    EXPECT_TRUE(t.preheats.empty()) << "one photo has no neighbours";
}

// Opening with a burst stack warms strip thumbnails at 240. Only the first 80 photos are covered,
// indices 0 to 79. Indices 9, 19 … 79 have no preview, so 80 − 8 = 72 URLs are warmed, the last
// from index 78. Those eight are instead requested from the scanner at userInitiated priority.
void stripWarmUp(ViewerImagePipelineTest& t) {
    std::vector<ImportMediaItem> items;
    for (int i = 0; i < 100; ++i) {
        const std::string name = "s" + std::to_string(i);
        // Every tenth photo has no preview yet.
        items.push_back(i % 10 == 9 ? photo(name + ".nef") : photo(name + ".nef", name + ".jpg"));
    }
    ImportBurstStack moment;
    moment.id = "moment";
    moment.items = items;
    auto session = t.open(items[0], items, moment);
    ASSERT_FALSE(t.preheats.empty());
    const auto& [urls, size] = t.preheats.front();
    EXPECT_EQ(size, 240);
    EXPECT_EQ(urls.size(), 72u) << "80 photos, 8 without a preview";
    EXPECT_EQ(urls.back(), *items[78].previewURL);
    std::size_t requested = 0;
    for (const auto& [id, priority] : t.scanner.previewRequests) {
        EXPECT_EQ(priority, ImportTaskPriority::userInitiated);
        ++requested;
    }
    EXPECT_EQ(requested, 8u);
}

// While a failing photo loads, the previous photo stays on screen. Once the decode fails the
// viewport is empty rather than showing a's image under bad's name, at fit and zoomed alike.
void failedDecodeShowsNoOtherPhoto(ViewerImagePipelineTest& t) {
    const auto a = photo("a.jpg"), bad = photo("bad.jpg");
    auto session = t.open(a, {a, bad});
    t.advance(milliseconds(20));
    ASSERT_EQ(t.shownFile(*session), a.url);
    t.moveTo(*session, bad);
    EXPECT_EQ(t.shownFile(*session), a.url) << "the previous photo bridges the load";
    t.advance(milliseconds(20));
    EXPECT_EQ(session->pipeline().previewImageLoader().failedURL(), bad.url);
    EXPECT_FALSE(session->pipeline().viewportImage()) << "not the previous photo under the new name";
    // Zoomed, the same.
    t.zoom(PhotoZoomPreset::hundred);
    t.advance(milliseconds(20));
    EXPECT_FALSE(session->pipeline().viewportImage());
}

// c.nef is never registered as preparable, so its preparation fails. Nothing is shown and nothing
// is stored in the resolved map.
void failedPreparationShowsNoOtherPhoto(ViewerImagePipelineTest& t) {
    const auto a = photo("a.jpg"), raw = photo("c.nef");  // not preparable
    auto session = t.open(a, {a, raw});
    t.advance(milliseconds(20));
    t.moveTo(*session, raw);
    EXPECT_TRUE(session->pipeline().isLoadingFullPreview());
    EXPECT_EQ(t.shownFile(*session), a.url);
    t.advance(milliseconds(60));
    EXPECT_EQ(t.preparedFor, std::vector<Path>{raw.id});
    EXPECT_FALSE(session->pipeline().isLoadingFullPreview());
    EXPECT_FALSE(session->pipeline().viewportImage());
    EXPECT_TRUE(session->pipeline().resolvedFullPreviewURLs().empty()) << "tried again next time";
}

// After disappear, the preview, full and AI panel loaders, the retained zoom image and the full
// preview URL are all empty.
void closeDropsEveryImage(ViewerImagePipelineTest& t) {
    const auto a = photo("a.jpg");
    auto session = t.open(a, {a});
    t.zoom(PhotoZoomPreset::hundred);
    t.advance(milliseconds(20));
    ASSERT_TRUE(session->pipeline().fullImageLoader().image());
    session->disappear();
    const auto& p = session->pipeline();
    for (auto* loader : {&p.previewImageLoader(), &p.fullImageLoader(), &p.aiPanelImageLoader()})
        EXPECT_FALSE(loader->image());
    EXPECT_FALSE(p.retainedZoomImage());
    EXPECT_FALSE(p.fullPreviewURL());
}

// The scenarios run in listed order on one fixture instance.
TEST_F(ViewerImagePipelineTest, LoadsPreparesRetainsAndWarmsAsTheZoomStepAsks) {
    const Scenario scenarios[] = {
        {"JPEG at fit", jpegAtFit},
        {"RAW with a preview JPEG", rawWithPreview},
        {"RAW without a preview JPEG", rawWithoutPreview},
        {"five RAW photos passed within 45 ms, then back to one", fiveRawsPassedQuickly},
        {"zoom with and without a retained image", zoomWithAndWithoutRetainedImage},
        {"zoom during a preparation", zoomDuringPreparation},
        {"fit again during a preparation started zoomed", fitAgainDuringZoomedPreparation},
        {"neighbours at both ends and in a one-photo list", neighbours},
        {"80 of 100 strip photos warmed", stripWarmUp},
        {"a failed decode leaves no other photo", failedDecodeShowsNoOtherPhoto},
        {"a failed preparation leaves no other photo", failedPreparationShowsNoOtherPhoto},
        {"closing drops every image", closeDropsEveryImage},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        scenario.run(*this);
        // A fresh world for the next scenario.
        settle();
        zoom(PhotoZoomPreset::fit);
        cache.removeAll();
        decodes.clear();
        preparable.clear();
        preparedFor.clear();
        preheats.clear();
        prefetches.clear();
        scanner.previewRequests.clear();
        gatePreparations = false;
    }
}

TEST_F(ViewerImagePipelineTest, PixelSizesComeFromTheHeadersAndTheDecodedImage) {
    test::ScopedTempDir temp;
    // A 30 × 20 image encoded with each orientation case below.
    const auto image = Image::allocate(30, 20, Image::Format::rgb8);
    ASSERT_TRUE(image);
    struct Case {
        const char* name;
        std::optional<int> orientation;
        std::optional<ViewerPixelSize> expected;
    };
    // EXIF orientations 6 and 8 are quarter turns, so width and height swap; no orientation or
    // orientation 1 keeps 30 × 20.
    const Case cases[] = {
        {"no orientation", std::nullopt, ViewerPixelSize{30, 20}},
        {"orientation 1", 1, ViewerPixelSize{30, 20}},
        {"orientation 6 turns it", 6, ViewerPixelSize{20, 30}},
        {"orientation 8 turns it", 8, ViewerPixelSize{20, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = temp.path() / (std::string(c.name) + ".jpg");
        test::writeBytes(path, test::encodeJpeg(*image, {.exifOrientation = c.orientation}));
        EXPECT_EQ(ViewerImagePipeline::pixelSize(path), c.expected);
    }
    // Neither a missing file nor one without pixel dimensions has a size.
    EXPECT_EQ(ViewerImagePipeline::pixelSize(temp.path() / "missing.jpg"), std::nullopt);
    // A file holding plain text rather than image data must give no size instead of an error.
    test::writeBytes(temp.path() / "text.jpg", test::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o'});
    EXPECT_EQ(ViewerImagePipeline::pixelSize(temp.path() / "text.jpg"), std::nullopt);
    // doviPixelSize reads the decoded image's own dimensions; a default-constructed Image has
    // none.
    EXPECT_EQ(ViewerImagePipeline::doviPixelSize(*image), (ViewerPixelSize{30, 20}));
    EXPECT_EQ(ViewerImagePipeline::doviPixelSize(Image{}), std::nullopt);
}

}  // namespace
}  // namespace viewer_image_pipeline_test
}  // namespace kelvora::testing
