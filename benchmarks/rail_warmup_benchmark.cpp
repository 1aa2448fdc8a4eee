// The rails' warm-up over a generated shoot of 20,000 photos in about 2,000
// bursts through the fake scanner, a 200-photo burst open, the rails shown
// and the controller's timers on a manual scheduler:
// - holding Down through the 200-photo burst at 30 ms a step issues no
//   preview request and no image preheat; after a 700 ms pause the photo
//   rail asks for the photos of its window without a preview (at most 39);
// - identity rebuilds per flush while the key is held, and the time of one
//   rebuild of all four identities against the key join alone over the same
//   burst signatures (ratio);
// - one image warm-up batch against the image cache's own preheat of the
//   same previews (target: at most 1.2x);
// - a 20-photo burst analysed over 10 s (a result every 0.5 s): the
//   neighbour warm-up runs once.
// Counters: previewRequestsWhileMoving, preheatCallsWhileMoving,
// previewRequests, windowPhotosWithoutPreview, identityBuilds (per flush),
// identityRatio, warmupBatchRatio, neighbourWarmups.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "bench_workspace.h"
#include "engine/imaging/image.h"
#include "engine/imaging/image_memory_cache.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/bursts/review_rail_warmup.h"

namespace kelvora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace G = ImportRailGeometry;

constexpr std::size_t openedBurstSize = 200;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct RailWorkspace : BenchWorkspace {
    testing::GeneratedShoot shoot;
    std::int64_t imagePreheats = 0;
    std::int64_t cropPreheats = 0;

    RailWorkspace() : BenchWorkspace("kelvora-rail-warmup-benchmark") {
        ImportPerformanceDiagnostics::setSink([](std::string_view) {});
        shoot = testing::generateShoot({.photoCount = 20000, .seed = 96, .maximumBurstSize = 19});
        // The first 200 photos become one long burst ahead of the rest; every
        // other photo has its preview.
        const Date start = shoot.items[openedBurstSize].captureDate.value_or(Date{800000000});
        for (std::size_t i = 0; i < openedBurstSize; ++i)
            shoot.items[i].captureDate = Date{start.secondsSinceReferenceDate - 200.0 - 0.2 * double(openedBurstSize - i)};
        for (std::size_t i = 0; i < shoot.items.size(); i += 2)
            shoot.items[i].previewURL = "/previews/" + std::to_string(i) + ".jpg";
        makeController(shoot, {.controllerTimers = true});
        controller->bursts().railWarmup().setPreheaters(
            {.images =
                 [this](const std::vector<std::filesystem::path>& urls, int) {
                     ++imagePreheats;
                     return ImageMemoryPreheatSummary{static_cast<std::int64_t>(urls.size()), 0, 0, 0};
                 },
             .focusCrops = [this](const auto&, ImportAIPixelSize, const auto&) { ++cropPreheats; }});
        controller->appear();
        mainQueue.runAll();
    }
    // A timer's step reaches the main queue before it runs: time moves a
    // millisecond at a time, the queue drained after each.
    void advance(std::chrono::nanoseconds d) {
        for (auto left = d; left > 0ns; left -= 1ms) {
            timers.advance(std::min<std::chrono::nanoseconds>(left, 1ms));
            mainQueue.runAll();
        }
    }
    std::optional<ImportBurstSummary> burstOfSize(std::size_t size) const {
        for (const auto& burst : model().primaryReviewBurstSummaries())
            if (burst.items.size() == size) return burst;
        return std::nullopt;
    }
    void open(const ImportBurstSummary& burst) {
        controller->bursts().opening().openBurst(burst, model().primaryReviewBurstSummaries(), "benchmark", false, false);
        controller->bursts().opening().cancelOpenedBurstBackgroundWarmup();
        controller->flush();
        mainQueue.runAll();
    }
};

void BM_RailWarmup(benchmark::State& state) {
    for (auto _ : state) {
        RailWorkspace w;
        auto& rails = w.controller->bursts().railWarmup();
        const auto burst = w.burstOfSize(openedBurstSize);
        if (!burst) {
            state.SkipWithError("no 200-photo burst");
            return;
        }
        w.open(*burst);
        rails.setRailsShown(true);
        w.advance(15s);
        const auto rail = w.model().openedBurstValues().openedBurstFilmstripItems();

        // Holding Down: one step every 30 ms.
        w.scanner.previewRequests.clear();
        w.imagePreheats = 0;
        const auto builds = rails.identityBuildCount();
        const auto flushes = w.controller->core().flush().flushCount();
        for (const auto& item : rail) {
            w.scanner.setSelectedID(item.id);
            w.controller->flush();
            w.mainQueue.runAll();
            w.advance(30ms);
        }
        state.counters["previewRequestsWhileMoving"] = static_cast<double>(w.scanner.previewRequests.size());
        // Of those, the opened burst's own photos (the photo rail's work).
        std::set<std::filesystem::path> railIDs;
        for (const auto& item : rail) railIDs.insert(item.id);
        state.counters["railPreviewRequestsWhileMoving"] = static_cast<double>(std::ranges::count_if(
            w.scanner.previewRequests, [&](const auto& request) { return railIDs.contains(request.first); }));
        state.counters["preheatCallsWhileMoving"] = static_cast<double>(w.imagePreheats);
        state.counters["cropPreheatsWhileMoving"] = static_cast<double>(w.cropPreheats);
        // Two identities read the current photo (the photo rail's and the focus crops').
        state.counters["identityBuilds"] = static_cast<double>(rails.identityBuildCount() - builds) / double(rail.size());
        state.counters["flushesPerStep"] =
            static_cast<double>(w.controller->core().flush().flushCount() - flushes) / double(rail.size());

        // The pause: the photo rail's window is asked for.
        w.advance(700ms);
        w.advance(3s);
        std::set<std::filesystem::path> asked;
        for (const auto& request : w.scanner.previewRequests) asked.insert(request.first);
        const auto position = G::railPosition(rail, w.scanner.selectedID());
        const auto window = G::primaryRailPrefetchRange(static_cast<std::int64_t>(rail.size()),
                                                        G::railPrefetchAnchorIndex(position, false), false, false);
        std::int64_t missing = 0;
        for (auto i = window.lower; i < window.upper; ++i)
            if (!w.model().refreshedItem(rail[static_cast<std::size_t>(i)]).previewURL) ++missing;
        state.counters["previewRequests"] = static_cast<double>(asked.size());
        state.counters["windowPhotosWithoutPreview"] = static_cast<double>(missing);

        // All four identities against the key join alone over the same signatures.
        const auto& bursts = w.model().primaryReviewBurstSummaries();
        const auto anchor = G::burstRailAnchorPosition(bursts, burst->id);
        const auto range = G::primaryRailPrefetchRange(static_cast<std::int64_t>(bursts.size()),
                                                       G::railPrefetchAnchorIndex(anchor, false), false, false);
        std::vector<std::string> signatures;
        const ImportBurstSummary::Resolver resolving = [&w](const ImportMediaItem& item) {
            return w.model().refreshedItem(item);
        };
        for (auto i = range.lower; i < range.upper; ++i)
            signatures.push_back(G::burstRailSignature(bursts[static_cast<std::size_t>(i)], resolving));
        constexpr int rounds = 200;
        auto t0 = Clock::now();
        for (int r = 0; r < rounds; ++r) {
            for (int task = 0; task < ReviewRailWarmup::taskCount; ++task)
                benchmark::DoNotOptimize(rails.identity(static_cast<ReviewRailWarmup::Task>(task)));
        }
        const double identities = since(t0);
        const char* names[] = {"burstRailIdentityMicroseconds", "photoRailIdentityMicroseconds",
                               "neighbourIdentityMicroseconds", "focusCropIdentityMicroseconds"};
        for (int task = 0; task < ReviewRailWarmup::taskCount; ++task) {
            const auto start = Clock::now();
            for (int r = 0; r < rounds; ++r)
                benchmark::DoNotOptimize(rails.identity(static_cast<ReviewRailWarmup::Task>(task)));
            state.counters[names[task]] = since(start) / rounds * 1e6;
        }
        t0 = Clock::now();
        for (int r = 0; r < rounds; ++r)
            benchmark::DoNotOptimize(G::railPrefetchKey("primary_burst_rail_task",
                                                        static_cast<std::int64_t>(bursts.size()), anchor, signatures, false));
        const double joinAlone = since(t0);
        state.counters["identityMicroseconds"] = identities / rounds * 1e6;
        state.counters["identityRatio"] = identities / joinAlone;

        // One warm-up batch against the cache's own preheat of the same previews.
        ImageMemoryCache cache({.physicalMemoryBytes = 8LL << 30,
                                .thumbnailDecoder = [](const std::filesystem::path&, int) { return std::optional<Image>{}; }});
        rails.setPreheaters({.images = [&cache](const std::vector<std::filesystem::path>& urls,
                                                int px) { return cache.preheatImages(urls, px); },
                             .focusCrops = {}});
        std::vector<ImportMediaItem> batch;
        std::vector<std::filesystem::path> urls;
        for (std::size_t i = 0; batch.size() < 6; i += 2) {
            batch.push_back(rail[i]);
            if (const auto preview = w.model().refreshedItem(rail[i]).previewURL) urls.push_back(*preview);
        }
        constexpr int batches = 2000;
        // Warm-up time against the direct preheat, batches interleaved.
        const auto batchTimes = [&] {
            double warm = 0, direct = 0;
            for (int r = 0; r < batches; ++r) {
                t0 = Clock::now();
                benchmark::DoNotOptimize(rails.warmUpRailPreviewItems(batch, "primary_photo_rail", 200, false,
                                                                      ImportTaskPriority::background));
                warm += since(t0);
                t0 = Clock::now();
                benchmark::DoNotOptimize(cache.preheatImages(urls, 360));
                direct += since(t0);
            }
            return std::pair{warm, direct};
        };
        const auto [warm, direct] = batchTimes();
        state.counters["warmupBatchMicroseconds"] = warm / batches * 1e6;
        state.counters["warmupBatchRatio"] = warm / direct;
        // The same with the performance channel off: what the log line itself costs.
        ImportPerformanceDiagnostics::setInfoEnabled(false);
        const auto [warmQuiet, directQuiet] = batchTimes();
        ImportPerformanceDiagnostics::setInfoEnabled(true);
        state.counters["warmupBatchRatioWithoutLogLine"] = warmQuiet / directQuiet;

        // A 20-photo burst analysed over 10 s: the neighbour warm-up runs once.
        rails.setPreheaters({.images = [](const std::vector<std::filesystem::path>& u, int) {
                                 return ImageMemoryPreheatSummary{static_cast<std::int64_t>(u.size()), 0, 0, 0};
                             },
                             .focusCrops = {}});
        const auto small = w.burstOfSize(19);
        if (!small) {
            state.SkipWithError("no 19-photo burst");
            return;
        }
        w.open(*small);
        const auto warmups = rails.neighbourWarmupCount();
        const auto photos = small->items.toVector();
        for (int tick = 0; tick < 20; ++tick) {
            auto analysis = std::make_shared<ImportAIAnalysis>();
            analysis->status = ImportAIAnalysisStatus::complete;
            analysis->modelVersion = "generated-model";
            analysis->scores.technicalScore = 40.0 + tick;
            w.scanner.setAIAnalysis(photos[static_cast<std::size_t>(tick) % photos.size()].id, analysis);
            w.controller->flush();
            w.mainQueue.runAll();
            w.advance(500ms);
        }
        w.advance(3s);
        state.counters["neighbourWarmups"] = static_cast<double>(rails.neighbourWarmupCount() - warmups);
    }
}
BENCHMARK(BM_RailWarmup)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvora
