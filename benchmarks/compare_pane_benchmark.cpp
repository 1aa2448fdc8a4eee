// The compare pane's images (CachedPaneImages) over the real decoders, the
// bench's own decode and preparation pools, with the main-thread hook routed
// into a queue the benchmark runs:
// - BM_ComparePaneZoomFullPublished/{jpeg,nef}: a pane at fit with its
//   preview shown, the memory cache emptied, then zoomed to 100 % until the
//   full image is published (the NEF's full preview was prepared before).
//   Counters: the longest main-thread call the pane made meanwhile
//   (`longest_main_call_us`: the preset change and every hand-back) and the
//   decodes per size.
// - BM_ComparePaneBareFullDecode/{jpeg,nef}: `ImageMemoryCache::loadImage`
//   at 12000 of the same file on an empty cache. The ratio of the two is the
//   pane's overhead.
// - BM_ComparePaneThreeZoomed: three panes over three NEFs zoomed at once on
//   a cache of the automatic size: decodes at 12000 (one per pane, more when
//   another pane's decode evicted an entry before its loader asked), the
//   cache's cost afterwards and the process's peak RSS.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench_photos.h"
#include "bench_workspace.h"
#include "base/thread_pool.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/imaging/photo_decoder.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "workspace/cached_pane_images.h"

namespace kelvora {
namespace compare_pane_benchmark {
namespace {

using Path = std::filesystem::path;
using Clock = std::chrono::steady_clock;

struct PaneBench : BenchWorkspace {
    ManualScheduler time;
    std::atomic<int> decodesAtFit{0}, decodesFull{0}, decodesOther{0};
    std::unique_ptr<ImageMemoryCache> cache;
    double longestMainCallNs = 0;
    // The bench's own pools (their tasks reach the counters and the cache):
    // emptied before those go, so no decode of one row outlives it.
    std::unique_ptr<ThreadPool> decodePool = std::make_unique<ThreadPool>("pane-decodes", 4);
    std::unique_ptr<ThreadPool> preparationPool = std::make_unique<ThreadPool>("pane-prepare", 2);

    PaneBench() : BenchWorkspace("kelvora-compare-pane-benchmark") {
        // Physical memory from the system: the automatic limit, as in the application.
        cache = std::make_unique<ImageMemoryCache>(ImageMemoryCache::Dependencies{
            .thumbnailDecoder = [this](const Path& url, int size) {
                (size == 1800 ? decodesAtFit : size == 12000 ? decodesFull : decodesOther)++;
                return photo_decoder::decodePhotoFile(url, {.maxPixelSize = size});
            }});
    }

    std::unique_ptr<CachedPaneImages> pane(const ImportMediaItem& item) {
        CachedPaneImages::Environment env;
        env.loaders = {.cache = cache.get(), .scheduler = &time, .decodePool = decodePool.get()};
        env.preparationPool = preparationPool.get();
        auto images = std::make_unique<CachedPaneImages>(env);
        timed([&] { images->setItem(item); });
        return images;
    }

    ~PaneBench() {
        preparationPool.reset();
        decodePool.reset();
        mainQueue.runAll();
    }

    template <class Call>
    void timed(Call call) {
        const auto started = Clock::now();
        call();
        longestMainCallNs =
            std::max(longestMainCallNs, std::chrono::duration<double, std::nano>(Clock::now() - started).count());
    }

    // Time passes in 1 ms steps and the hand-backs run until `done`, at most 60 s.
    template <class Done>
    bool waitFor(Done done) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            time.advance(std::chrono::milliseconds(1));
            timed([&] { mainQueue.runAll(); });
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    void resetCounters() {
        decodesAtFit = decodesFull = decodesOther = 0;
        longestMainCallNs = 0;
    }
    void report(benchmark::State& state) {
        state.counters["longest_main_call_us"] = longestMainCallNs / 1000.0;
        state.counters["decodes_1800"] = decodesAtFit.load();
        state.counters["decodes_12000"] = decodesFull.load();
        state.counters["decodes_other"] = decodesOther.load();
    }
};

ImportMediaItem itemOf(const Path& url) {
    ImportMediaItem item;
    item.url = url;
    item.id = url;
    return item;
}

// The photo of each variant (0: the 24 MP JPEG, 1: a 34 MB NEF without a
// scanner preview) and the file decoded at 12000 for it.
struct Subject {
    ImportMediaItem item;
    Path fullFile;
};
std::optional<Subject> subject(int variant) {
    if (variant == 0) {
        const Path jpeg = bench::jpeg24MP();
        if (!std::filesystem::exists(jpeg)) return std::nullopt;
        return Subject{itemOf(jpeg), jpeg};
    }
    const auto nefs = bench::nefFiles34MB(3);
    if (nefs.empty()) return std::nullopt;
    const ImportMediaItem item = itemOf(nefs.front());
    const auto prepared = RawFullPreviewCache::prepareFullPreview(item);
    if (!prepared) return std::nullopt;
    return Subject{item, *prepared};
}

void BM_ComparePaneZoomFullPublished(benchmark::State& state) {
    PaneBench b;
    const auto photo = subject(static_cast<int>(state.range(0)));
    if (!photo) {
        state.SkipWithError("the bench photo could not be made");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto images = b.pane(photo->item);
        b.timed([&] { images->appear(); });
        b.waitFor([&] { return images->viewportImage().has_value() && !images->previewImageLoader().isLoading(); });
        b.cache->removeAll();
        b.resetCounters();
        state.ResumeTiming();
        b.timed([&] { images->setPreset(PhotoZoomPreset::hundred); });
        if (!b.waitFor([&] { return images->currentFullImage().has_value(); }))
            state.SkipWithError("the full image never arrived");
        state.PauseTiming();
        b.timed([&] { images->release(); });
        images.reset();
        b.mainQueue.runAll();
        state.ResumeTiming();
    }
    b.report(state);
}
BENCHMARK(BM_ComparePaneZoomFullPublished)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ComparePaneBareFullDecode(benchmark::State& state) {
    PaneBench b;
    const auto photo = subject(static_cast<int>(state.range(0)));
    if (!photo) {
        state.SkipWithError("the bench photo could not be made");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        b.cache->removeAll();
        state.ResumeTiming();
        benchmark::DoNotOptimize(b.cache->loadImage(photo->fullFile, 12000));
    }
}
BENCHMARK(BM_ComparePaneBareFullDecode)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ComparePaneThreeZoomed(benchmark::State& state) {
    PaneBench b;
    const auto nefs = bench::nefFiles34MB(3);
    std::vector<ImportMediaItem> items;
    for (const auto& nef : nefs) items.push_back(itemOf(nef));
    for (const auto& item : items)
        if (!RawFullPreviewCache::prepareFullPreview(item)) {
            state.SkipWithError("a NEF's preview could not be prepared");
            return;
        }
    for (auto _ : state) {
        state.PauseTiming();
        b.cache->removeAll();
        std::vector<std::unique_ptr<CachedPaneImages>> panes;
        for (const auto& item : items) panes.push_back(b.pane(item));
        for (auto& pane : panes) b.timed([&] { pane->appear(); });
        b.waitFor([&] {
            return std::ranges::all_of(panes, [](const auto& p) { return p->viewportImage().has_value(); });
        });
        b.resetCounters();
        state.ResumeTiming();
        for (auto& pane : panes) b.timed([&] { pane->setPreset(PhotoZoomPreset::hundred); });
        if (!b.waitFor([&] {
                return std::ranges::all_of(panes, [](const auto& p) { return p->currentFullImage().has_value(); });
            }))
            state.SkipWithError("a full image never arrived");
        state.PauseTiming();
        state.counters["cache_cost_mb"] = static_cast<double>(b.cache->snapshot().currentCostBytes) / 1e6;
        state.counters["cache_limit_mb"] = static_cast<double>(b.cache->snapshot().limitBytes) / 1e6;
        for (auto& pane : panes) pane->release();
        panes.clear();
        b.mainQueue.runAll();
        state.ResumeTiming();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    b.report(state);
}
BENCHMARK(BM_ComparePaneThreeZoomed)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace compare_pane_benchmark
}  // namespace kelvora
