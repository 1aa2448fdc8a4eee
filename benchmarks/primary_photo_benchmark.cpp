// Photo Review's main photo over a generated shoot of 20,000 photos in the
// fake scanner, 60 of which (one burst) are TIFF-structured RAW files that
// embed a 6000 x 4000 JPEG, each with a 1536 x 1024 preview:
// - BM_HeldArrowAtHundred/1: the pane at 100 %, the arrow key held through
//   the burst at 30 presses per second (real time: the system scheduler,
//   the real preparation lane and decode pool, the main queue run between
//   presses), then the last photo settles. Counters: RAW preparations that
//   ran (`preparations_started`, goal 1: where the key stops), decodes at
//   12,000 px (`full_size_decodes_started`, goal 1) and the longest piece
//   of main-thread work (`longest_main_gap_ms`, goal at most 16).
//   BM_HeldArrowAtHundred/0 is the same run at fit, the yardstick
//   (no preparation).
// - BM_FocusStepCached: one step of the focus cycle on a photo whose
//   images are cached (goal under 1 ms), the pane answering each command.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "base/executor.h"
#include "base/main_thread.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/imaging/photo_decoder.h"
#include "support/preview_cache_fixtures.h"
#include "support/temp_dir.h"
#include "workspace/change_flush.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/photo_review/primary_photo_focus.h"
#include "workspace/photo_review/primary_photo_loading.h"
#include "workspace/culling/culling_actions.h"
#include "workspace/workspace_photo_generator.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace primary_photo_benchmark {
namespace {

using Path = std::filesystem::path;
using Clock = std::chrono::steady_clock;
using Field = CullingField;

// The 60 items from index 5000 through 5059 of the generated shoot are overwritten with the
// on-disk RAW burst, so firstInBurst plus burstSize has to stay at or below shootSize.
constexpr std::size_t shootSize = 20000;
constexpr std::size_t burstSize = 60;
constexpr std::size_t firstInBurst = 5000;

// The focus's coach goes nowhere here.
class NoGuidance final : public GuidanceActions {
public:
    // Every override drops its arguments, so focus commands that would show a coach or mark
    // onboarding steps have no effect outside the state.
    void noteShortcutUsed(const std::string&) override {}
    void markQuickstartAction(ImportQuickstartStep) override {}
    void markPracticeKeeper(const std::optional<ImportPhotoID>&) override {}
    void showShortcutCoach(const std::string&, const std::string&, const std::string&) override {}
    void maybeStartMiniTour(ImportOnboardingTourKind) override {}
    void startImportTour(std::optional<ImportOnboardingTourKind>, bool) override {}
};

// The members are declared in the order they are built. The main queue and its hook come first,
// then the scanner, flush and state, then the caches before loading and loading before focus. The
// destructor releases focus and loading before the other members go.
struct MainPhotoBench {
    Path folder = std::filesystem::temp_directory_path() / "kelvora-primary-photo-benchmark";
    // A manual executor: queued main-thread tasks run only when runMain calls runOne, so the
    // benchmark decides when main work happens and can time it.
    ManualExecutor mainQueue;
    ScopedMainThreadHook hook{mainQueue};
    testing::FakeScannerView scanner;
    WorkspaceChangeFlush flush{scanner, 16};
    WorkspaceSliceState<CullingField> state{flush, CullingState{}};
    // Counts decoder calls at focusMaxPixelSize from any thread, which is why it is atomic. The
    // held-arrow run resets it after warm-up, and the focus run subtracts the warm-up's decode.
    std::atomic<int> fullSizeDecodes{0};
    // Both caches share one counting decoder. Loading gets cache through its loaders and
    // fullSizeCache as its full-image cache.
    std::unique_ptr<ImageMemoryCache> cache, fullSizeCache;
    std::unique_ptr<PrimaryPhotoLoading> loading;
    NoGuidance guidance;
    std::unique_ptr<PrimaryPhotoFocus> focus;
    // This is what focus reads through its currentPhoto input. show sets it before loading starts,
    // so the focus and the loader agree on the photo.
    std::optional<ImportMediaItem> current;
    std::vector<ImportMediaItem> burst;

    MainPhotoBench() {
        // Each run starts from an empty folder, so files from an earlier run never reach the
        // decoder.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "raw");
        ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", (folder / "storage").c_str(), 1);
        auto shoot = testing::generateShoot({.photoCount = shootSize, .seed = 92, .maximumBurstSize = 19});
        const std::string embedded = test::makeJpeg(6000, 4000, 7);
        const std::string preview = test::makeJpeg(1536, 1024, 8);
        // Each burst item gets its RAW path as both url and id, plus a distinct revision key, so
        // no two items share a cache identity. Every RAW embeds the same 6000 x 4000 JPEG and
        // every preview is the same 1536 x 1024 JPEG.
        for (std::size_t i = 0; i < burstSize; ++i) {
            ImportMediaItem& item = shoot.items[firstInBurst + i];
            item.url = folder / "raw" / ("photo-" + std::to_string(i) + ".nef");
            item.id = item.url;
            item.cacheRevisionKey = "rev-" + std::to_string(i);
            test::TiffRawLayout layout;
            layout.subIfdJpegs = {embedded};
            test::writeFile(item.url, test::makeTiffRaw(layout));
            item.previewURL = folder / "raw" / ("preview-" + std::to_string(i) + ".jpg");
            test::writeFile(*item.previewURL, preview);
            burst.push_back(item);
        }
        // The scanner receives the shoot only after the burst items are rewritten, so its items
        // match the copies kept in burst.
        scanner.setItems(shoot.items);
        scanner.setAIAnalyses(shoot.analyses);
        // Only requests at exactly focusMaxPixelSize are counted; decodes at any other size pass
        // through uncounted.
        auto decoder = [this](const Path& url, int size) {
            if (size == PrimaryPhotoLoading::focusMaxPixelSize) ++fullSizeDecodes;
            return photo_decoder::decodePhotoFile(url, {.maxPixelSize = size});
        };
        cache = std::make_unique<ImageMemoryCache>(ImageMemoryCache::Dependencies{.thumbnailDecoder = decoder});
        fullSizeCache = std::make_unique<ImageMemoryCache>(ImageMemoryCache::Dependencies{.thumbnailDecoder = decoder});
        PrimaryPhotoLoading::Environment env;
        env.loaders.cache = cache.get();
        env.fullImageCache = fullSizeCache.get();
        loading = std::make_unique<PrimaryPhotoLoading>(state, scanner, env);
        loading->watch(flush);
        // Guidance resolves to the member that does nothing. The currentPhoto input returns
        // whatever show last set.
        focus = std::make_unique<PrimaryPhotoFocus>(
            state, scanner, *loading, [this]() -> GuidanceActions& { return guidance; },
            PrimaryPhotoFocus::Inputs{.currentPhoto = [this] { return current; },
                                      .focusShortcutTitle = [] { return std::string("Shift+E"); }});
    }
    ~MainPhotoBench() {
        // Focus holds a reference to loading, so it is reset first. Both go before the folder is
        // removed, and any removal error is ignored.
        focus.reset();
        loading.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    void show(const ImportMediaItem& item) {
        current = item;
        // The held-arrow loop times this call alone as one piece of main-thread work.
        loading->loadPrimaryPhotoPreview(item);
    }
    // The pane: applies the pending command and writes the transform back.
    void pane() {
        // Stands in for the viewport. With no pending command nothing changes. SetTransform copies
        // the whole transform, and SetPreset changes only the preset of a default transform. Any
        // other action toggles the preset: fit becomes hundred, and any other preset becomes fit.
        const auto command = state.state().primaryPhotoCommand;
        if (!command) return;
        PhotoViewportTransform t;
        if (const auto* set = std::get_if<PhotoViewportCommand::SetTransform>(&command->action)) {
            t = set->transform;
        } else if (const auto* preset = std::get_if<PhotoViewportCommand::SetPreset>(&command->action)) {
            t.preset = preset->preset;
        } else {
            t.preset = state.state().primaryPhotoTransform.preset == PhotoZoomPreset::fit ? PhotoZoomPreset::hundred
                                                                                         : PhotoZoomPreset::fit;
        }
        // Clearing the command before writing the transform keeps a later pane call from applying
        // the same command twice.
        WorkspaceStateTestAccess::set<Field::primaryPhotoCommand>(state, std::nullopt);
        WorkspaceStateTestAccess::set<Field::primaryPhotoTransform>(state, t);
    }
    // Runs the main queue; the longest single task's time goes into `longest`.
    void runMain(double& longest) {
        // Times each task on its own until runOne reports an empty queue. Tasks queued by a
        // running task are picked up in the same drain.
        while (true) {
            const auto started = Clock::now();
            if (!mainQueue.runOne()) return;
            longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        }
    }
    // Runs the main queue in real time until `done`, at most `limit`.
    template <class Done>
    bool waitFor(Done done, double& longest, std::chrono::seconds limit = std::chrono::seconds(60)) {
        // done is checked only after each drain, with 1 ms sleeps so background work can land. The
        // call returns false once the limit passes, 60 s by default.
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            runMain(longest);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

void BM_HeldArrowAtHundred(benchmark::State& benchState) {
    const bool zoomed = benchState.range(0) == 1;
    double longest = 0;
    std::size_t preparations = 0;
    int fullDecodes = 0;
    bool settled = true;
    // This runs once (Iterations(1)). Timing is paused for building the fixture, writing files and
    // the warm-up wait, and that wait's gaps go to ignored rather than longest.
    for (auto _ : benchState) {
        benchState.PauseTiming();
        MainPhotoBench b;
        b.show(b.burst.front());
        double ignored = 0;
        if (zoomed) {
            // The pane turns the toggle into the hundred preset. The wait then lasts until the
            // first photo's focus display image is loaded, while at fit it waits for its preview
            // instead.
            b.focus->togglePrimaryPhotoZoom();
            b.pane();
            b.waitFor([&] { return b.loading->primaryPhotoFocusDisplayImageIsLoaded(b.burst.front()); }, ignored);
        } else {
            b.waitFor([&] { return b.loading->primaryPhotoImageLoader().loadedURL() == b.burst.front().previewURL; },
                      ignored);
        }
        // Baselines are taken here so the counters cover only the held key.
        const std::size_t preparedBefore = b.loading->preparationsStarted();
        b.fullSizeDecodes = 0;
        benchState.ResumeTiming();

        // 30 presses per second through the burst.
        auto next = Clock::now();
        // The loop starts at 1 because the first photo is already shown, giving 59 presses. At
        // 33,333 µs apart that is 30 per second, about 1.97 s in all. Between presses the queue is
        // drained every 0.5 ms.
        for (std::size_t i = 1; i < b.burst.size(); ++i) {
            // Deadlines accumulate from one start, so a late press does not push back the ones
            // after it.
            next += std::chrono::microseconds(33333);
            while (Clock::now() < next) {
                b.runMain(longest);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            const auto started = Clock::now();
            b.show(b.burst[i]);
            longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        }
        const ImportMediaItem& last = b.burst.back();
        // The settle wait records into longest, so its tasks count toward the main-thread gap.
        settled = b.waitFor(
            [&] {
                return zoomed ? b.loading->primaryPhotoFocusDisplayImageIsLoaded(last)
                              : b.loading->primaryPhotoImageLoader().loadedURL() == last.previewURL;
            },
            longest);
        // Anything late still counts.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // After the 300 ms sleep, one more drain lets late tasks count toward the gap.
        // Preparations and decodes are read only after that.
        b.runMain(longest);
        preparations = b.loading->preparationsStarted() - preparedBefore;
        fullDecodes = b.fullSizeDecodes.load();
    }
    // With one iteration, settled reflects the single run.
    if (!settled) benchState.SkipWithError("the last photo never settled");
    benchState.counters["preparations_started"] = static_cast<double>(preparations);
    benchState.counters["full_size_decodes_started"] = fullDecodes;
    benchState.counters["longest_main_gap_ms"] = longest;
}
// Real time is used because the preparation and decode work runs on other threads.
BENCHMARK(BM_HeldArrowAtHundred)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FocusStepCached(benchmark::State& benchState) {
    MainPhotoBench b;
    const ImportMediaItem item = b.burst.front();
    auto analysis = std::make_shared<ImportAIAnalysis>();
    analysis->status = ImportAIAnalysisStatus::complete;
    // One subject, one head and one eye detection, each at confidence 0.9, give the focus
    // detections to work with.
    for (auto [kind, box] : {std::pair{ZuzazadeZidevBoxKind::subject, ZuzazadeZidevBox(0.3, 0.3, 0.3, 0.3)},
                             {ZuzazadeZidevBoxKind::head, ZuzazadeZidevBox(0.5, 0.32, 0.08, 0.08)},
                             {ZuzazadeZidevBoxKind::eye, ZuzazadeZidevBox(0.53, 0.34, 0.02, 0.02)}}) {
        ImportAIDetection detection;
        detection.kind = kind;
        detection.box = box;
        detection.confidence = 0.9;
        detection.sharpness = 0.5;
        analysis->detections.push_back(detection);
    }
    b.scanner.setAIAnalysis(item.id, analysis);
    b.show(item);
    PhotoViewportSnapshot snapshot;
    // Viewport and image share a 3:2 ratio, so fit scales both axes alike: 1200 / 6000 = 800 /
    // 4000 = 0.2.
    snapshot.viewportSize = {1200, 800};
    snapshot.imageSize = {6000, 4000};
    b.loading->handlePrimaryPhotoSnapshot(snapshot, item);
    // Focus on once, so every image is prepared, decoded and cached.
    b.focus->cyclePrimaryPhotoFocusMode();
    double ignored = 0;
    // If the focus image never loads, the run is skipped before timing, since cached steps would
    // be meaningless.
    if (!b.waitFor([&] { return b.loading->primaryPhotoFocusDisplayImageIsLoaded(item); }, ignored)) {
        benchState.SkipWithError("the focus image never loaded");
        return;
    }
    // The first cycle's command is applied and its tasks drained, so the timed loop starts from a
    // settled state.
    b.pane();
    b.runMain(ignored);
    for (auto _ : benchState) {
        // Each timed step is one focus command, the pane answering it, and a drain of whatever it
        // queued.
        b.focus->cyclePrimaryPhotoFocusMode();
        b.pane();
        b.runMain(ignored);
    }
    // One full-size decode is counted as the warm-up's, so cached steps leave zero. Any decode
    // during the 2,000 steps raises the counter.
    benchState.counters["decodes_during_steps"] = b.fullSizeDecodes.load() - 1;
}
BENCHMARK(BM_FocusStepCached)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace primary_photo_benchmark
}  // namespace kelvora
