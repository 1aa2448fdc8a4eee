// The viewer's focus mode over the generated 20,000-photo shoot, workspace
// only (no widgets): a Moment of 500 photos with complete bird analyses as
// the viewer's step list, loaders that find every image in the memory cache
// (small generated images, so they publish at once), and the pane played by
// applying each zoom command to the sidebar context.
// - BM_ViewerFocusArrowSteps: 200 arrow steps with focus mode off, then the
//   same 200 with focus mode on at the subject stage, in one run: the main
//   thread's time per step (the step, the deferred focus and the pane
//   applying its command) of each and their ratio, the longest focused
//   step, the file header reads made for the zoom step (0 expected: every
//   full-size image is in the cache) and the focus zooms applied.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <variant>
#include <vector>

#include "bench_workspace.h"
#include "engine/imaging/image_memory_cache.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"

namespace kelvora {
namespace viewer_focus_benchmark {
namespace {

using Path = std::filesystem::path;
using Clock = std::chrono::steady_clock;

constexpr std::size_t shootSize = 20000;
constexpr std::size_t momentSize = 500;
constexpr std::size_t firstInMoment = 4000;
constexpr int steps = 200;

ImportAIDetection part(ZuzazadeZidevBoxKind kind, double x, double y, double size) {
    ImportAIDetection d;
    d.kind = kind;
    d.box = ZuzazadeZidevBox(x, y, size, size);
    d.confidence = 0.9;
    d.sharpness = 200;
    d.source = "model";
    return d;
}

struct FocusBench : BenchWorkspace {
    ManualScheduler viewerTime;
    ManualExecutor exifLane, decodePool, pool;
    std::unique_ptr<ImportViewerSidebarContext> context;
    std::unique_ptr<ImageMemoryCache> cache;
    std::vector<ImportMediaItem> moment;
    std::size_t headerReads = 0;

    FocusBench() : BenchWorkspace("kelvora-viewer-focus-benchmark") {
        ImportPerformanceDiagnostics::setSink([](std::string_view) {});
        auto shoot = testing::generateShoot({.photoCount = shootSize, .seed = 109, .maximumBurstSize = 19});
        for (std::size_t i = 0; i < momentSize; ++i) {
            // JPEG files, so each is its own full-size source (no RAW preparation).
            ImportMediaItem& item = shoot.items[firstInMoment + i];
            auto analysis = std::make_shared<ImportAIAnalysis>(*shoot.analyses.at(item.id));
            shoot.analyses.erase(item.id);
            item.url = item.id = folder / ("moment-" + std::to_string(i) + ".jpg");
            item.previewURL.reset();
            const double x = 0.1 + 0.4 * static_cast<double>(i % 7) / 7.0;
            analysis->detections = {part(ZuzazadeZidevBoxKind::subject, x, 0.2, 0.4),
                                    part(ZuzazadeZidevBoxKind::head, x + 0.1, 0.22, 0.1),
                                    part(ZuzazadeZidevBoxKind::eye, x + 0.13, 0.25, 0.02)};
            shoot.analyses[item.id] = analysis;
            moment.push_back(item);
        }
        scanner.setItems(shoot.items);
        scanner.setAIAnalyses(shoot.analyses);
        cache = std::make_unique<ImageMemoryCache>(ImageMemoryCache::Dependencies{
            .physicalMemoryBytes = 8LL << 30,
            .thumbnailDecoder = [](const Path&, int size) -> std::optional<Image> {
                return Image::allocate(std::min(size, 600), std::min(size, 400), Image::Format::rgb8);
            },
            .wholeFileDecoder = [](const Path&) { return std::optional<Image>{}; }});
        for (const auto& item : moment)
            for (const int size : {ViewerImagePipeline::previewMaxPixelSize, ViewerImagePipeline::fullMaxPixelSize,
                                   ViewerImagePipeline::aiPanelMaxPixelSize})
                (void)cache->loadImage(item.url, size);
        context = std::make_unique<ImportViewerSidebarContext>(ImportViewerSidebarContext::Options{
            .exifLane = &exifLane,
            .readExif = [](const std::string&) { return std::optional<PhotoExifSummary>{}; },
            .scheduler = &viewerTime});
        context->setSnapshot(PhotoViewportSnapshot{.viewportSize = {1280, 760}, .imageSize = {600, 400}});
    }

    std::unique_ptr<ViewerSession> open() {
        ViewerInputs inputs;
        inputs.item = moment.front();
        inputs.items = moment;
        ViewerImagePipeline::Environment env;
        env.loaders = {.cache = cache.get(), .scheduler = &viewerTime, .decodePool = &decodePool};
        env.scheduler = &viewerTime;
        env.preparationPool = &pool;
        env.memoryCache = cache.get();
        env.preheatImages = [](const std::vector<Path>&, int) {};
        env.prefetchFullPreviews = [](const std::vector<ImportMediaItem>&, int) {};
        env.readExif = [](const Path&) { return std::optional<PhotoExifSummary>{}; };
        env.exifPool = &pool;
        env.readPixelSize = [this](const Path&) -> std::optional<ViewerPixelSize> {
            ++headerReads;
            return ViewerPixelSize{600, 400};
        };
        auto session = std::make_unique<ViewerSession>(scanner, *context, std::move(inputs), env);
        session->appear();
        return session;
    }

    // The pane: applies a pending command to the transform. True when one was there.
    bool applyCommand() {
        const auto command = context->command();
        if (!command) return false;
        PhotoViewportTransform transform = context->transform();
        if (const auto* preset = std::get_if<PhotoViewportCommand::SetPreset>(&command->action))
            transform = PhotoViewportTransform{.preset = preset->preset};
        else if (const auto* set = std::get_if<PhotoViewportCommand::SetTransform>(&command->action))
            transform = set->transform;
        context->setCommand(std::nullopt);
        context->setTransform(transform);
        return true;
    }

    // Due waits, posted hand-backs and decodes, and the pane's commands.
    std::size_t turn() {
        std::size_t commands = 0;
        for (int round = 0; round < 4; ++round) {
            viewerTime.advance(std::chrono::milliseconds(round == 0 ? 16 : 0));
            decodePool.runAll();
            mainQueue.runAll();
            if (applyCommand()) ++commands;
        }
        return commands;
    }
};

struct Run {
    double stepNs = 0;
    double longestNs = 0;
    std::size_t commands = 0;
    std::size_t headerReads = 0;
    bool focusedAtEnd = false;
};

// 200 steps from the Moment's first photo, focus mode on or off.
Run arrowSteps(FocusBench& b, bool focus) {
    b.context->setTransform(PhotoViewportTransform{});
    auto session = b.open();
    b.turn();
    if (focus) {
        session->cycleFocusZoom(false);
        b.turn();
    }
    b.headerReads = 0;
    Run run;
    for (int i = 0; i < steps; ++i) {
        const auto started = Clock::now();
        session->move(1);
        run.commands += b.turn();
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - started).count();
        run.stepNs += ns / steps;
        run.longestNs = std::max(run.longestNs, ns);
    }
    run.headerReads = b.headerReads;
    run.focusedAtEnd = session->focusMode().isFocused(session->currentItem().id);
    session->disappear();
    return run;
}

void BM_ViewerFocusArrowSteps(benchmark::State& state) {
    FocusBench b;
    Run off, on;
    // One untimed pass first, so neither timed pass pays the first-use costs.
    (void)arrowSteps(b, false);
    for (auto _ : state) {
        off = arrowSteps(b, false);
        on = arrowSteps(b, true);
    }
    if (!on.focusedAtEnd) state.SkipWithError("the last photo was not focused");
    state.counters["step_us_focus_off"] = off.stepNs / 1000.0;
    state.counters["step_us_focus_on"] = on.stepNs / 1000.0;
    state.counters["focus_on_off_ratio"] = on.stepNs / std::max(off.stepNs, 1.0);
    state.counters["longest_step_us_focus_on"] = on.longestNs / 1000.0;
    state.counters["header_reads"] = static_cast<double>(on.headerReads);
    state.counters["focus_zooms"] = static_cast<double>(on.commands);
}
BENCHMARK(BM_ViewerFocusArrowSteps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace viewer_focus_benchmark
}  // namespace kelvora
