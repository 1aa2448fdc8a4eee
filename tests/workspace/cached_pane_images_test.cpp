// CachedPaneImages over real loaders on a memory cache with a counting
// decoder, manual decode and preparation pools, a manual scheduler for the
// start delays and the main-thread hook routed into a ManualExecutor. RAW
// lookups and preparations wait on their pool until the test runs it.
#include "workspace/cached_pane_images.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/executor.h"
#include "base/main_thread.h"
#include "base/scheduler.h"
#include "engine/imaging/image_memory_cache.h"

namespace kelvora {
namespace cached_pane_images_test {
namespace {

using Path = std::filesystem::path;
using std::chrono::milliseconds;

// The two decode sizes the pane asks for. The counting decoder records them, and decodesAt() uses
// them to tell preview decodes from full-size ones.
constexpr int fit = CachedPaneImages::previewMaxPixelSize;
constexpr int full = CachedPaneImages::fullMaxPixelSize;
// No file exists at this path. The decoder below returns an image for any path, so prepared
// previews can be pure paths.
const Path preparedA = "/prepared/a.jpg";

// Photos live under /shoot with id equal to url. A preview URL under /previews is set only when a
// name is given.
ImportMediaItem photo(const std::string& name, std::optional<std::string> preview = std::nullopt) {
    ImportMediaItem item;
    item.url = Path("/shoot") / name;
    item.id = item.url;
    if (preview) item.previewURL = Path("/previews") / *preview;
    return item;
}

class CachedPaneImagesTest : public ::testing::Test {
public:
    ManualExecutor mainQueue;
    ScopedMainThreadHook hook{mainQueue};
    ManualScheduler scheduler;
    ManualExecutor decodePool;
    ManualExecutor preparationPool;

    // The decoder can run from pool jobs, so `decodes` is only touched under this mutex.
    std::mutex mutex;
    std::vector<std::pair<Path, int>> decodes;
    ImageMemoryCache cache{ImageMemoryCache::Dependencies{
        .physicalMemoryBytes = 8LL << 30,
        .thumbnailDecoder = [this](const Path& url, int size) -> std::optional<Image> {
            {
                std::lock_guard lock(mutex);
                decodes.emplace_back(url, size);
            }
            // Reads no file: each call is logged, and an image of at most 48 × 32 comes back
            // whatever the size. For example, a full-size request yields 48 × 32 if `full` is
            // larger. The whole-file decoder always fails, so only these decodes produce pictures.
            return Image::allocate(std::min(size, 48), std::min(size, 32), Image::Format::rgb8);
        },
        .wholeFileDecoder = [](const Path&) { return std::optional<Image>{}; }}};

    // RAW photo id -> its full preview: remembered (found by the lookup) or
    // preparable (made by the preparation, which decodes it at the full size).
    std::map<Path, Path> remembered;
    std::map<Path, Path> preparable;
    // Ids the preparation ran for, in order, whether or not it found a result.
    std::vector<Path> preparedFor;

    // Built in the member initialiser from environment(). This works because the maps, cache and
    // pools it captures are declared above and so are constructed first.
    std::unique_ptr<CachedPaneImages> images = std::make_unique<CachedPaneImages>(environment());

    // No env.scheduler is set here; only the screen-driven test adds one.
    CachedPaneImages::Environment environment() {
        CachedPaneImages::Environment env;
        env.loaders = {.cache = &cache, .scheduler = &scheduler, .decodePool = &decodePool};
        env.preparationPool = &preparationPool;
        env.rememberedFullPreview = [this](const ImportMediaItem& item) -> std::optional<Path> {
            const auto found = remembered.find(item.id);
            return found == remembered.end() ? std::nullopt : std::optional<Path>(found->second);
        };
        // The preparation decodes its result at the full size through the cache before returning.
        // The loader then finds that decode cached, which is why rawWithNeither counts exactly one
        // full decode of preparedA.
        env.prepareFullPreview = [this](const ImportMediaItem& item) -> std::optional<Path> {
            preparedFor.push_back(item.id);
            const auto found = preparable.find(item.id);
            if (found == preparable.end()) return std::nullopt;
            (void)cache.loadImage(found->second, full);
            return found->second;
        };
        return env;
    }

    // Decodes and main-thread hops until nothing is left; RAW jobs only when asked.
    void settle(bool runPreparations = true) {
        // Chained work (decode, then main-thread hop, then timer) needs several rounds. The loop
        // stops at the first round that runs nothing, or after 50.
        for (int round = 0; round < 50; ++round) {
            std::size_t ran = decodePool.runAll() + mainQueue.runAll() + scheduler.runDue();
            if (runPreparations) ran += preparationPool.runAll();
            if (ran == 0) return;
        }
    }
    // Ticks 1 ms at a time so each start delay fires at its own tick and its decode completes
    // before the next tick.
    void advance(milliseconds d, bool runPreparations = true) {
        for (auto t = milliseconds(0); t < d; t += milliseconds(1)) {
            scheduler.advance(milliseconds(1));
            settle(runPreparations);
        }
    }
    void zoom(PhotoZoomPreset preset, bool runPreparations = true) {
        images->setPreset(preset);
        settle(runPreparations);
    }

    // decodesOf counts exact (file, size) pairs. decodesAt counts every decode at a size, whatever
    // the file.
    std::size_t decodesOf(const Path& url, int size) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::ranges::count(decodes, std::pair<Path, int>(url, size)));
    }
    std::size_t decodesAt(int size) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::ranges::count_if(decodes, [size](const auto& d) { return d.second == size; }));
    }

    // Which file, at which size, the pane shows ("retained" for the retained image).
    std::string shown() const {
        const auto image = images->viewportImage();
        if (!image) return "none";
        // Checked in this order, so an image shared with the full loader reports "@full" before
        // the retained or preview images are considered. "unknown" means the pane's image matches
        // none of the three.
        if (images->fullImageLoader().image() && images->fullImageLoader().image()->sharesPixelsWith(*image))
            return images->fullImageLoader().loadedURL()->string() + "@full";
        if (images->retainedZoomImage() && images->retainedZoomImage()->sharesPixelsWith(*image)) return "retained";
        if (images->previewImageLoader().image() && images->previewImageLoader().image()->sharesPixelsWith(*image))
            return images->previewImageLoader().loadedURL()->string() + "@fit";
        return "unknown";
    }
};

struct Scenario {
    const char* name;
    std::function<void(CachedPaneImagesTest&)> run;
};

// Before appear() nothing decodes, even after 30 ms. A JPEG's full preview is its own url, known
// at once with no lookup. The fit decode has not started at 10 ms but is shown by 20 ms. Zooming
// then costs exactly one full decode and no preparation.
void jpegWithoutPreviewURL(CachedPaneImagesTest& t) {
    const auto a = photo("a.jpg");
    t.images->setItem(a);
    t.advance(milliseconds(30));
    EXPECT_TRUE(t.decodes.empty()) << "nothing loads before the pane is on screen";
    t.images->appear();
    EXPECT_EQ(t.images->fullPreviewURL(), a.url);
    t.advance(milliseconds(10));
    EXPECT_EQ(t.decodesAt(fit), 0u) << "the preview decode waits 15 ms";
    t.advance(milliseconds(10));
    EXPECT_EQ(t.shown(), "/shoot/a.jpg@fit");
    EXPECT_EQ(t.decodesAt(full), 0u) << "the full loader idles at fit";
    t.zoom(PhotoZoomPreset::hundred);
    EXPECT_EQ(t.shown(), "/shoot/a.jpg@full");
    EXPECT_EQ(t.decodesOf(a.url, full), 1u);
    EXPECT_TRUE(t.preparedFor.empty());
}

// Right after appear() the remembered path is still unknown, because the lookup runs on a pool.
// After 20 ms it is known and serves as the fit preview. At 50 % the same file loads at full size,
// with no preparation.
void rawWithRememberedFullPreview(CachedPaneImagesTest& t) {
    const auto a = photo("a.nef");
    t.remembered[a.id] = preparedA;
    t.images->setItem(a);
    t.images->appear();
    EXPECT_EQ(t.images->fullPreviewURL(), std::nullopt) << "the lookup reads the disk: never on the main thread";
    t.advance(milliseconds(20));
    EXPECT_EQ(t.images->fullPreviewURL(), preparedA);
    EXPECT_EQ(t.shown(), "/prepared/a.jpg@fit") << "its full preview JPEG is the preview";
    t.zoom(PhotoZoomPreset::fifty);
    EXPECT_EQ(t.shown(), "/prepared/a.jpg@full");
    EXPECT_EQ(t.images->preparationsStarted(), 0u) << "a known full preview needs no preparation";
    EXPECT_TRUE(t.preparedFor.empty());
}

// No preview URL and nothing remembered, so fit shows nothing and prepares nothing. Zooming starts
// one preparation but shows nothing until it runs. After settle() the prepared file is shown at
// full size, decoded once by the preparation and found in the cache by the loader.
void rawWithNeither(CachedPaneImagesTest& t) {
    const auto a = photo("a.nef");
    t.preparable[a.id] = preparedA;
    t.images->setItem(a);
    t.images->appear();
    t.advance(milliseconds(30));
    EXPECT_EQ(t.shown(), "none") << "nothing to show at fit";
    EXPECT_EQ(t.images->preparationsStarted(), 0u) << "no preparation at fit";
    t.zoom(PhotoZoomPreset::hundred, false);
    EXPECT_EQ(t.images->preparationsStarted(), 1u);
    EXPECT_EQ(t.shown(), "none");
    t.settle();
    EXPECT_EQ(t.preparedFor, std::vector<Path>{a.id});
    EXPECT_EQ(t.shown(), "/prepared/a.jpg@full");
    EXPECT_EQ(t.decodesOf(preparedA, full), 1u) << "the loader found the preparation's decode in the cache";
}

// Returning to fit keeps showing the full-size image already decoded and leaves no retained image.
void backToFitKeepsTheFullImage(CachedPaneImagesTest& t) {
    const auto a = photo("a.jpg", "a.jpg");
    t.images->setItem(a);
    t.images->appear();
    t.advance(milliseconds(20));
    t.zoom(PhotoZoomPreset::hundred);
    ASSERT_EQ(t.shown(), "/shoot/a.jpg@full");
    t.zoom(PhotoZoomPreset::fit);
    EXPECT_EQ(t.shown(), "/shoot/a.jpg@full");
    EXPECT_FALSE(t.images->retainedZoomImage());
}

// The second zoomed preset reuses the full image's pixels: still one full decode, and the loader
// is not loading.
void betweenZoomedPresetsNothingReloads(CachedPaneImagesTest& t) {
    const auto a = photo("a.jpg");
    t.images->setItem(a);
    t.images->appear();
    t.advance(milliseconds(20));
    t.zoom(PhotoZoomPreset::hundred);
    const auto before = t.images->viewportImage();
    t.zoom(PhotoZoomPreset::twoHundred);
    EXPECT_EQ(t.decodesAt(full), 1u);
    ASSERT_TRUE(t.images->viewportImage());
    EXPECT_TRUE(t.images->viewportImage()->sharesPixelsWith(*before));
    EXPECT_FALSE(t.images->fullImageLoader().isLoading());
}

// release() while the preparation waits: the job still runs on settle(), but its result is
// dropped. Afterwards the item, both loaders and the pane's image are all empty.
void releaseDuringPreparation(CachedPaneImagesTest& t) {
    const auto a = photo("a.nef", "a.jpg");
    t.preparable[a.id] = preparedA;
    t.images->setItem(a);
    t.images->appear();
    t.advance(milliseconds(20));
    t.zoom(PhotoZoomPreset::hundred, false);
    ASSERT_EQ(t.images->preparationsStarted(), 1u);
    t.images->release();
    t.settle();
    EXPECT_EQ(t.preparedFor, std::vector<Path>{a.id}) << "the preparation ran";
    EXPECT_FALSE(t.images->fullPreviewURL()) << "its late result was dropped";
    EXPECT_FALSE(t.images->requestedItemID());
    EXPECT_FALSE(t.images->previewImageLoader().image());
    EXPECT_FALSE(t.images->fullImageLoader().image());
    EXPECT_FALSE(t.images->fullImageLoader().loadedURL());
    EXPECT_EQ(t.shown(), "none");
}

// Same photo with a new preview URL: the small preview stays on screen through a settle, until the
// 20 ms advance has decoded the large one.
void newPreviewURLKeepsTheOldImage(CachedPaneImagesTest& t) {
    auto a = photo("a.nef", "a-small.jpg");
    t.images->setItem(a);
    t.images->appear();
    t.advance(milliseconds(20));
    ASSERT_EQ(t.shown(), "/previews/a-small.jpg@fit");
    a.previewURL = "/previews/a-large.jpg";
    t.images->setItem(a);
    t.settle();
    EXPECT_EQ(t.shown(), "/previews/a-small.jpg@fit") << "until the new preview is decoded";
    t.advance(milliseconds(20));
    EXPECT_EQ(t.shown(), "/previews/a-large.jpg@fit");
}

// a's preview is decoded at fit, then zooming leaves a's preparation queued and a's preview
// retained. Switching to b (a JPEG) keeps the retained image until b's full image arrives. a's
// preparation then runs, but only b reaches the full loader.
void resultForAnEarlierPhotoIsDropped(CachedPaneImagesTest& t) {
    const auto a = photo("a.nef", "a.jpg"), b = photo("b.jpg");
    t.preparable[a.id] = preparedA;
    t.images->setItem(a);
    t.images->appear();
    t.advance(milliseconds(20), false);
    t.zoom(PhotoZoomPreset::hundred, false);
    ASSERT_EQ(t.shown(), "retained") << "a's preview stays while zoomed";
    t.images->setItem(b);
    EXPECT_EQ(t.images->requestedItemID(), b.id);
    EXPECT_EQ(t.shown(), "retained") << "the previous photo's image until b's full image is published";
    t.settle();
    EXPECT_EQ(t.preparedFor, std::vector<Path>{a.id});
    EXPECT_EQ(t.images->fullPreviewURL(), b.url);
    EXPECT_EQ(t.shown(), "/shoot/b.jpg@full");
    EXPECT_EQ(t.images->fullImageLoader().loadedURL(), b.url) << "a's prepared preview never reached the loader";
}

// A screen that drives the loads itself (Photo Review, the viewer): the
// preparation's wait and gate, what it gave remembered by photo id with its
// pixel size, and the full-size demand asked once.
TEST_F(CachedPaneImagesTest, AScreenDrivenPaneSharesTheGateTheMemoryAndTheDemand) {
    const auto a = photo("a.nef"), b = photo("b.nef"), jpeg = photo("c.jpg");
    preparable[a.id] = preparedA;
    preparable[b.id] = "/prepared/b.jpg";
    // The scheduler is needed here for the preparations' 45 ms wait. readPixelSize only knows
    // files named "a.jpg", so only preparedA gets a pixel size.
    auto env = environment();
    env.scheduler = &scheduler;
    env.readPixelSize = [](const Path& url) -> std::optional<PhotoViewportSize> {
        if (url.filename() == "a.jpg") return PhotoViewportSize{6000, 4000};
        return std::nullopt;
    };
    images = std::make_unique<CachedPaneImages>(std::move(env));
    std::vector<Path> done;
    // Each preparation waits 45 ms and reads the result's pixel size. The callback records the id
    // only when a url came back.
    auto prepare = [&](const ImportMediaItem& item) {
        CachedPaneImages::Preparation how;
        how.delay = milliseconds(45);
        how.readPixelSize = true;
        images->prepareFullPreview(item, how, [&done, id = item.id](const CachedPaneImages::Prepared& prepared) {
            if (prepared.url) done.push_back(id);
        });
    };

    // A non-RAW photo needs no preparation, while a RAW one has no known full preview until it is
    // prepared.
    EXPECT_EQ(images->knownFullPreview(jpeg), jpeg.url) << "any other file is its own full-size image";
    EXPECT_EQ(images->knownFullPreview(a), std::nullopt);

    // b passed within its wait: only a, where the screen stopped, is prepared.
    images->showItem(b.id);
    // b's wait is still pending after 20 ms (less than 45). Showing a cancels it, so b is never
    // prepared. a's wait ends within the 60 ms, giving exactly one preparation and one callback.
    prepare(b);
    EXPECT_EQ(images->preparingItemID(), b.id);
    EXPECT_TRUE(images->isLoadInFlight()) << "the wait counts as a load under way";
    advance(milliseconds(20));
    images->showItem(a.id);
    EXPECT_EQ(images->preparingItemID(), std::nullopt);
    prepare(a);
    advance(milliseconds(60));
    EXPECT_EQ(preparedFor, std::vector<Path>{a.id});
    EXPECT_EQ(done, std::vector<Path>{a.id});
    EXPECT_EQ(images->preparingItemID(), std::nullopt);
    EXPECT_EQ(images->knownFullPreview(a), preparedA);
    // The stored 6000 × 4000 comes from readPixelSize on preparedA. It is returned only for the
    // same photo and file.
    EXPECT_EQ(images->fullSizePixelSize(a.id, preparedA), (PhotoViewportSize{6000, 4000}));
    EXPECT_EQ(images->fullSizePixelSize(a.id, Path("/elsewhere.jpg")), std::nullopt) << "sizes belong to their file";

    // A result that lands after the screen moved on is dropped.
    images->showItem(b.id);
    prepare(b);
    // The 50 ms pass b's wait, but the preparation pool is not run. Showing the JPEG first means
    // b's result only lands after the move.
    advance(milliseconds(50), false);
    images->showItem(jpeg.id);
    settle();
    EXPECT_EQ(images->knownFullPreview(b), std::nullopt);
    EXPECT_EQ(done, std::vector<Path>{a.id});

    // The demand: zoomed or focused, the full-size image, asked twice and
    // decoded once; at fit without focus, nothing.
    images->showItem(jpeg.id);
    images->followFullSizeDemand(CachedPaneImages::wantsFullSize(true, false), jpeg.url);
    settle();
    images->followFullSizeDemand(CachedPaneImages::wantsFullSize(false, true), jpeg.url);
    settle();
    // Two calls that both want the full size still decode the JPEG only once.
    EXPECT_EQ(decodesOf(jpeg.url, full), 1u);
    EXPECT_EQ(images->fullImageRequest(), jpeg.url);
    EXPECT_EQ(images->fullImageLoader().loadedURL(), jpeg.url);
    // Neither zoomed nor focused: the request is cleared and the loader stops.
    images->followFullSizeDemand(CachedPaneImages::wantsFullSize(false, false), jpeg.url);
    EXPECT_EQ(images->fullImageRequest(), std::nullopt);
    EXPECT_FALSE(images->fullImageLoader().isLoading());

    images->dropAll();
    EXPECT_EQ(images->knownFullPreview(a), std::nullopt) << "a closed screen forgets what it prepared";
    EXPECT_EQ(images->fullSizePixelSize(a.id, preparedA), std::nullopt);
}

// Each scenario starts from scratch. The current object is released and drained so its queued jobs
// finish against it. The cache, decode log and maps are cleared before a new object is built. The
// first pass releases the one made by the member initialiser.
TEST_F(CachedPaneImagesTest, Scenarios) {
    const std::vector<Scenario> scenarios = {
        {"jpeg without a preview URL", jpegWithoutPreviewURL},
        {"RAW with a remembered full preview", rawWithRememberedFullPreview},
        {"RAW with neither", rawWithNeither},
        {"back to fit keeps the full image", backToFitKeepsTheFullImage},
        {"100 % to 200 % reloads nothing", betweenZoomedPresetsNothingReloads},
        {"release during a preparation", releaseDuringPreparation},
        {"a new preview URL keeps the old image", newPreviewURLKeepsTheOldImage},
        {"a result for an earlier photo is dropped", resultForAnEarlierPhotoIsDropped},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        images->release();
        settle();
        images->setPreset(PhotoZoomPreset::fit);
        images->setItem(ImportMediaItem{});
        cache.removeAll();
        decodes.clear();
        remembered.clear();
        preparable.clear();
        preparedFor.clear();
        images = std::make_unique<CachedPaneImages>(environment());
        scenario.run(*this);
    }
}

}  // namespace
}  // namespace cached_pane_images_test
}  // namespace kelvora
