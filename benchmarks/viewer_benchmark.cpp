// The full-screen viewer's session and image pipeline over a generated shoot
// of 20,000 photos in the fake scanner, 200 of which point at real files:
// half 24 MP JPEGs, half 34 MB NEFs whose scanner preview is a 1536 x 1024
// JPEG (links to the shared bench files, one path each, so the caches see
// 200 files):
// - BM_ViewerStepAtFit: 200 steps to the next photo at fit, one per 16 ms
//   of the scheduler; the main thread's time per step (the new input, the
//   due waits and the posted hand-backs), RAW preparations started and
//   decodes per size once the last photo has settled;
// - BM_ViewerZoomInFullImagePublished: one NEF whose full preview is
//   prepared, zoomed from fit to 100 % with a cold cache until the full
//   image is published; BM_ViewerBareFullDecode: the same decode alone
//   (`ImageMemoryCache::loadImage` at 12000).
// Compare the step with BM_KeysHeldRightArrowInOpenedBurst/20000 in the same run.

#include <benchmark/benchmark.h>

#include <ctime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "bench_photos.h"
#include "bench_workspace.h"
#include "base/thread_pool.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/imaging/photo_decoder.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"

namespace kelvora {
namespace viewer_benchmark {
namespace {

using Path = std::filesystem::path;
using Clock = std::chrono::steady_clock;

// CPU time of the calling thread, in nanoseconds (a step's own work, without
// the time the busy machine kept the thread waiting).
double threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

constexpr std::size_t shootSize = 20000;
constexpr std::size_t steppedCount = 200;
constexpr std::size_t firstStepped = 1000;

struct ViewerBench : BenchWorkspace {
    ManualScheduler viewerTime;
    ManualExecutor exifLane;
    std::unique_ptr<ImportViewerSidebarContext> context;
    std::atomic<int> decodesAtFit{0}, decodesFull{0}, decodesOther{0}, preparations{0};
    std::unique_ptr<ImageMemoryCache> cache;
    std::vector<ImportMediaItem> stepped;
    // The bench's own decode and preparation pools (their tasks reach the
    // counters and the cache above): the last members, so they finish every
    // task in flight before anything those tasks use goes away, and nothing
    // of one row is still running when the next row starts.
    std::unique_ptr<ThreadPool> decodePool = std::make_unique<ThreadPool>("viewer-decodes", 4);
    std::unique_ptr<ThreadPool> preparationPool = std::make_unique<ThreadPool>("viewer-prepare", 2);

    ViewerBench() : BenchWorkspace("kelvora-viewer-benchmark") {
        ImportPerformanceDiagnostics::setSink([](std::string_view) {});
        auto shoot = testing::generateShoot({.photoCount = shootSize, .seed = 61, .maximumBurstSize = 19});
        const Path links = folder / "links";
        std::filesystem::create_directories(links);
        const Path jpeg = bench::jpeg24MP();
        const Path preview = bench::jpegMedium();
        const auto nefs = bench::nefFiles34MB(2);
        for (std::size_t i = 0; i < steppedCount; ++i) {
            ImportMediaItem& item = shoot.items[firstStepped + i];
            const bool raw = i % 2 == 1;
            const Path link = links / ("photo-" + std::to_string(i) + (raw ? ".nef" : ".jpg"));
            std::filesystem::create_symlink(raw ? nefs[i / 2 % nefs.size()] : jpeg, link);
            item.url = link;
            item.previewURL.reset();
            if (raw) {
                const Path previewLink = links / ("preview-" + std::to_string(i) + ".jpg");
                std::filesystem::create_symlink(preview, previewLink);
                item.previewURL = previewLink;
            }
            stepped.push_back(item);
        }
        scanner.setItems(shoot.items);
        // Every stepped item keeps its own id; the scanner holds the same records.
        cache = std::make_unique<ImageMemoryCache>(ImageMemoryCache::Dependencies{
            .thumbnailDecoder = [this](const Path& url, int size) {
                (size == 1800 ? decodesAtFit : size == 12000 ? decodesFull : decodesOther)++;
                return photo_decoder::decodePhotoFile(url, {.maxPixelSize = size});
            }});
        context = std::make_unique<ImportViewerSidebarContext>(ImportViewerSidebarContext::Options{
            .exifLane = &exifLane,
            .readExif = [](const std::string&) { return std::optional<PhotoExifSummary>{}; },
            .scheduler = &viewerTime});
    }

    std::unique_ptr<ViewerSession> open(const ImportMediaItem& item) {
        ViewerInputs inputs;
        inputs.item = item;
        inputs.items = stepped;
        ViewerImagePipeline::Environment env;
        env.loaders = {.cache = cache.get(), .scheduler = &viewerTime, .decodePool = decodePool.get()};
        env.preparationPool = preparationPool.get();
        env.scheduler = &viewerTime;
        env.memoryCache = cache.get();
        env.prepareFullPreview = [this](const ImportMediaItem& photo) {
            ++preparations;
            return RawFullPreviewCache::prepareFullPreview(photo);
        };
        auto session = std::make_unique<ViewerSession>(scanner, *context, std::move(inputs), env);
        session->appear();
        return session;
    }

    ~ViewerBench() {
        // Work still in flight ends here, then its hand-backs are dropped.
        preparationPool.reset();
        decodePool.reset();
        mainQueue.runAll();
    }

    void moveTo(ViewerSession& session, const ImportMediaItem& item) {
        auto inputs = session.inputs();
        inputs.item = item;
        session.setInputs(std::move(inputs));
    }

    // Lets time pass (1 ms steps) and the workers finish until `done`, at most 60 s.
    template <class Done>
    bool waitFor(ViewerSession&, Done done) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            viewerTime.advance(std::chrono::milliseconds(1));
            mainQueue.runAll();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

void BM_ViewerStepAtFit(benchmark::State& state) {
    ViewerBench b;
    double totalStepNs = 0, longestStepNs = 0;
    int steps = 0;
    std::vector<double> stepNs, rawStepNs, jpegStepNs;
    double longestIndex = 0, longestCpuNs = 0;
    for (auto _ : state) {
        b.decodesAtFit = b.decodesFull = b.decodesOther = b.preparations = 0;
        auto session = b.open(b.stepped.front());
        for (std::size_t i = 1; i < b.stepped.size(); ++i) {
            const auto started = Clock::now();
            const double cpuStarted = threadCpuNs();
            b.moveTo(*session, b.stepped[i]);
            b.viewerTime.advance(std::chrono::milliseconds(16));
            b.mainQueue.runAll();
            const double ns = std::chrono::duration<double, std::nano>(Clock::now() - started).count();
            longestCpuNs = std::max(longestCpuNs, threadCpuNs() - cpuStarted);
            totalStepNs += ns;
            if (ns > longestStepNs) longestIndex = static_cast<double>(i);
            longestStepNs = std::max(longestStepNs, ns);
            stepNs.push_back(ns);
            (i % 2 == 1 ? rawStepNs : jpegStepNs).push_back(ns);
            ++steps;
        }
        // The last photo settles (untimed).
        state.PauseTiming();
        const bool settled = b.waitFor(*session, [&] {
            return !session->pipeline().isLoadInFlight() && session->pipeline().viewportImage().has_value();
        });
        if (!settled) state.SkipWithError("the last photo never settled");
        session->disappear();
        state.ResumeTiming();
    }
    state.counters["step_us"] = totalStepNs / std::max(1, steps) / 1000.0;
    state.counters["longest_step_us"] = longestStepNs / 1000.0;
    state.counters["longest_step_index"] = longestIndex;
    state.counters["longest_step_cpu_us"] = longestCpuNs / 1000.0;
    for (auto* list : {&stepNs, &rawStepNs, &jpegStepNs}) std::ranges::sort(*list);
    if (!rawStepNs.empty() && !jpegStepNs.empty()) {
        state.counters["median_nef_step_us"] = rawStepNs[rawStepNs.size() / 2] / 1000.0;
        state.counters["median_jpeg_step_us"] = jpegStepNs[jpegStepNs.size() / 2] / 1000.0;
    }
    if (!stepNs.empty()) {
        state.counters["median_step_us"] = stepNs[stepNs.size() / 2] / 1000.0;
        state.counters["p95_step_us"] = stepNs[stepNs.size() * 95 / 100] / 1000.0;
    }
    state.counters["preparations"] = b.preparations.load();
    state.counters["decodes_1800"] = b.decodesAtFit.load();
    state.counters["decodes_12000"] = b.decodesFull.load();
    state.counters["decodes_other"] = b.decodesOther.load();
}
BENCHMARK(BM_ViewerStepAtFit)->Iterations(1)->Unit(benchmark::kMillisecond);

// The NEF's full preview, prepared once.
Path preparedPreview(ViewerBench& b, const ImportMediaItem& nef) {
    auto prepared = RawFullPreviewCache::prepareFullPreview(nef);
    (void)b;
    return prepared.value_or(Path());
}

void BM_ViewerZoomInFullImagePublished(benchmark::State& state) {
    ViewerBench b;
    const ImportMediaItem nef = b.stepped[1];
    if (preparedPreview(b, nef).empty()) {
        state.SkipWithError("the NEF's preview could not be prepared");
        return;
    }
    PhotoViewportTransform fit, hundred;
    hundred.preset = PhotoZoomPreset::hundred;
    for (auto _ : state) {
        // A fresh presentation at fit whose loaders hold nothing at 12000, and a cold cache.
        state.PauseTiming();
        b.context->setTransform(fit);
        auto session = b.open(nef);
        b.waitFor(*session, [&] { return !session->pipeline().isLoadInFlight(); });
        b.cache->removeAll();
        state.ResumeTiming();
        b.context->setTransform(hundred);
        if (!b.waitFor(*session, [&] { return session->pipeline().currentFullPreviewImage().has_value(); }))
            state.SkipWithError("the full image never arrived");
        state.PauseTiming();
        session->disappear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ViewerZoomInFullImagePublished)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ViewerBareFullDecode(benchmark::State& state) {
    ViewerBench b;
    const Path prepared = preparedPreview(b, b.stepped[1]);
    if (prepared.empty()) {
        state.SkipWithError("the NEF's preview could not be prepared");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        b.cache->removeAll();
        state.ResumeTiming();
        benchmark::DoNotOptimize(b.cache->loadImage(prepared, 12000));
    }
}
BENCHMARK(BM_ViewerBareFullDecode)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace viewer_benchmark
}  // namespace kelvora
