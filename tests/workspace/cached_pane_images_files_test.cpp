// The pane-image service's states over the real loaders and decoders on
// small JPEGs written by the test: the preview at fit, the full-size image
// when zoomed, a RAW photo's full-size preview prepared on the preparation
// pool, and a file that cannot be decoded (the no-image state, never the
// previous photo). Pools, the scheduler and the main-thread hook are manual,
// so each step is driven by the test.
#include "workspace/cached_pane_images.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/executor.h"
#include "base/main_thread.h"
#include "base/scheduler.h"
#include "engine/imaging/image_memory_cache.h"
#include "support/preview_cache_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace cached_pane_images_files_test {
namespace {

using Path = std::filesystem::path;
using Status = CachedPaneImages::Status;
using std::chrono::milliseconds;

// Fixture for the file-backed cases. A temp folder holds the JPEGs. Main-thread work goes to a
// manual queue, and decode and preparation work waits in manual pools until settle() drains them.
// A case calls make() to build a fresh CachedPaneImages over these members.
class PaneImagesOnFilesTest : public ::testing::Test {
public:
    test::ScopedTempDir folder;
    ManualExecutor mainQueue;
    // Built from mainQueue, which is declared just above, so main-thread work posted during a case
    // lands in mainQueue. Members are destroyed in reverse order, so the hook goes before the
    // queue it points at.
    ScopedMainThreadHook hook{mainQueue};
    ManualScheduler scheduler;
    ManualExecutor decodePool;
    ManualExecutor preparationPool;
    // 8LL << 30 is 8 GiB of physical memory for the cache to size itself from. Only the memory
    // size is passed here.
    ImageMemoryCache cache{ImageMemoryCache::Dependencies{.physicalMemoryBytes = 8LL << 30}};
    // RAW photos whose full-size preview the (fake) extraction writes, and
    // the photos it ran for.
    std::vector<Path> prepared;
    // Declared after everything it points at, so it is destroyed first, before the pools,
    // scheduler and cache it was given.
    std::unique_ptr<CachedPaneImages> images;

    // Writes the bytes into the temp folder and returns the full path. Writing the same name again
    // overwrites it, which is how later cases reuse "a.jpg".
    Path file(const std::string& name, const std::string& bytes) {
        const Path path = folder / name;
        test::writeFile(path, bytes);
        return path;
    }
    // The id equals the url, so `prepared` (filled from ids) can be compared with file paths. No
    // preview URL is set.
    ImportMediaItem photo(const Path& url) {
        ImportMediaItem item;
        item.url = url;
        item.id = url;
        return item;
    }

    // Nothing is ever remembered, so every RAW photo has to go through prepareFullPreview to get a
    // full-size image.
    void make() {
        CachedPaneImages::Environment env;
        env.loaders = {.cache = &cache, .scheduler = &scheduler, .decodePool = &decodePool};
        env.preparationPool = &preparationPool;
        env.scheduler = &scheduler;
        env.rememberedFullPreview = [](const ImportMediaItem&) { return std::optional<Path>{}; };
        // The extraction writes the RAW file's embedded JPEG beside it.
        env.prepareFullPreview = [this](const ImportMediaItem& item) -> std::optional<Path> {
            prepared.push_back(item.id);
            Path out = item.url;
            out.replace_extension(".full.jpg");
            test::writeFile(out, test::makeJpeg(96, 64, 5));
            return out;
        };
        images = std::make_unique<CachedPaneImages>(env);
    }

    // Work can chain: a decode posts to the main queue, which can schedule more. Rounds therefore
    // repeat until one runs nothing, capped at 50 rounds. With preparations false, the preparation
    // pool keeps its jobs so a case can see the waiting state.
    void settle(bool preparations = true) {
        for (int round = 0; round < 50; ++round) {
            std::size_t ran = decodePool.runAll() + mainQueue.runAll() + scheduler.runDue();
            if (preparations) ran += preparationPool.runAll();
            if (ran == 0) return;
        }
    }
    // Steps 1 ms at a time and settles after each step, so every timer fires and its follow-up
    // work finishes before the next tick.
    void advance(milliseconds d, bool preparations = true) {
        for (auto t = milliseconds(0); t < d; t += milliseconds(1)) {
            scheduler.advance(milliseconds(1));
            settle(preparations);
        }
    }
    // show() is called twice on one object in the failure case, and appear() only runs when the
    // pane is not already on screen. The 20 ms lets the delayed preview decode start and finish.
    void show(const ImportMediaItem& item) {
        images->setItem(item);
        if (!images->isOnScreen()) images->appear();
        advance(milliseconds(20));
    }
    // setPreset alone only queues work; settle() carries it through.
    void zoom(PhotoZoomPreset preset, bool preparations = true) {
        images->setPreset(preset);
        settle(preparations);
    }
    // The pane's image's pixel width (0: none).
    int shownWidth() const {
        const auto image = images->viewportImage();
        return image ? image->width() : 0;
    }
};

// Pairs a label for SCOPED_TRACE with the case body, so a failure names its case.
struct Case {
    const char* name;
    std::function<void(PaneImagesOnFilesTest&)> run;
};

// The preview loader holds a.jpg at its 64-pixel width, and the full-size loader has loaded
// nothing at fit.
void previewAtFit(PaneImagesOnFilesTest& t) {
    const auto a = t.photo(t.file("a.jpg", test::makeJpeg(64, 48, 1)));
    t.show(a);
    EXPECT_EQ(t.images->status(), Status::shown);
    EXPECT_EQ(t.images->previewImageLoader().loadedURL(), a.url);
    EXPECT_EQ(t.shownWidth(), 64);
    EXPECT_FALSE(t.images->fullImageLoader().loadedURL()) << "the full-size loader idles at fit";
}

// At 100 % the full loader loads a.jpg, and the pane's image shares its pixels rather than keeping
// the preview.
void fullSizeWhenZoomed(PaneImagesOnFilesTest& t) {
    const auto a = t.photo(t.file("a.jpg", test::makeJpeg(64, 48, 1)));
    t.show(a);
    t.zoom(PhotoZoomPreset::hundred);
    EXPECT_EQ(t.images->status(), Status::shown);
    EXPECT_EQ(t.images->fullImageLoader().loadedURL(), a.url);
    ASSERT_TRUE(t.images->currentFullImage());
    EXPECT_TRUE(t.images->viewportImage()->sharesPixelsWith(*t.images->currentFullImage()));
}

// The .nef holds text no decoder reads, so the only possible picture is the prepared "r.full.jpg".
// Zooming without draining the preparation pool shows one preparation started but not run, with
// status loading. settle() then runs it and the 96-pixel prepared JPEG appears.
void rawPreparedOffTheMainThread(PaneImagesOnFilesTest& t) {
    const auto raw = t.photo(t.file("r.nef", "not a decodable file"));
    t.show(raw);
    EXPECT_TRUE(t.prepared.empty()) << "no extraction at fit";
    t.zoom(PhotoZoomPreset::hundred, false);
    EXPECT_TRUE(t.prepared.empty()) << "the extraction waits on the preparation pool";
    EXPECT_EQ(t.images->status(), Status::loading);
    EXPECT_EQ(t.images->preparationsStarted(), 1u);
    t.settle();
    ASSERT_EQ(t.prepared, std::vector<Path>{raw.id});
    EXPECT_EQ(t.images->fullPreviewURL(), t.folder / "r.full.jpg");
    EXPECT_EQ(t.images->status(), Status::shown);
    EXPECT_EQ(t.shownWidth(), 96);
}

// The preset is set before show, so the same failure is checked both at fit and zoomed. After
// switching to the empty file, the old 64-pixel picture stays only while loading. Once the decode
// fails, the pane shows nothing.
void undecodableAfterAGoodPhoto(PaneImagesOnFilesTest& t, PhotoZoomPreset preset) {
    const auto a = t.photo(t.file("a.jpg", test::makeJpeg(64, 48, 1)));
    // Zero bytes: no decoder reads it.
    const auto broken = t.photo(t.file("broken.jpg", ""));
    t.images->setPreset(preset);
    t.show(a);
    ASSERT_EQ(t.shownWidth(), 64);
    t.images->setItem(broken);
    EXPECT_EQ(t.images->status(), Status::loading);
    EXPECT_EQ(t.shownWidth(), 64) << "the previous photo bridges the decode under way";
    t.advance(milliseconds(20));
    EXPECT_EQ(t.images->status(), Status::failed);
    EXPECT_FALSE(t.images->viewportImage()) << "the no-image state, not the previous photo";
    // Back to a good photo: its picture again.
    t.show(a);
    EXPECT_EQ(t.images->status(), Status::shown);
    EXPECT_EQ(t.shownWidth(), 64);
}

// Each case starts from an empty cache and record, so a.jpg decoded by an earlier case is not
// reused. Afterwards the object is destroyed and the queues drained, so its leftover jobs run out
// before the next case builds a new one.
TEST_F(PaneImagesOnFilesTest, States) {
    const std::vector<Case> cases = {
        {"the preview at fit", previewAtFit},
        {"the full-size image when zoomed", fullSizeWhenZoomed},
        {"a RAW photo prepared off the main thread", rawPreparedOffTheMainThread},
        {"a failed decode at fit", [](auto& t) { undecodableAfterAGoodPhoto(t, PhotoZoomPreset::fit); }},
        {"a failed decode zoomed", [](auto& t) { undecodableAfterAGoodPhoto(t, PhotoZoomPreset::hundred); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cache.removeAll();
        prepared.clear();
        make();
        c.run(*this);
        images.reset();
        settle();
    }
}

}  // namespace
}  // namespace cached_pane_images_files_test
}  // namespace kelvora
