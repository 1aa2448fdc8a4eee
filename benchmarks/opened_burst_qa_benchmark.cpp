// The opened-burst and QA probes against their parts:
// - the display model of a 2,000-photo burst with moment stacks, against one
//   AI-score sort of the same burst (target: at most 3x);
// - the warm scroll over 300 thumbnails, against a plain `loadImage` loop
//   over the same visits (target: at most 1.1x);
// - a QA run against the pipeline and AI probes run alone on the same sample
//   (target: at most 1.05x).
// Each reports its ratio as a counter.

#include <chrono>
#include <random>

#include <benchmark/benchmark.h>

#include "cli/import_ai_probe.h"
#include "cli/import_opened_burst_display.h"
#include "cli/import_pipeline_probe.h"
#include "cli/import_qa_probe.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/imaging/jpeg_encoder.h"
#include "engine/review/import_gallery_sorter_orders.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Returns the seconds elapsed since `start` on the steady clock as a double, so timings from many
// iterations can be summed.
double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One synthetic burst, built by bigBurst and read only by the display-model benchmark; `analyses`
// is keyed by the same id each item carries.
struct BigBurst {
    ImportBurstSummary burst;
    ImportAIAnalysesByID analyses;
    std::vector<ImportBurstStack> stacks;
};

// 2,000 analysed photos with scores, a clear best photo, moments of 4.
BigBurst bigBurst() {
    BigBurst b;
    // A fixed seed gives the same scores on every run, so ratios stay comparable between runs.
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        ImportMediaItem item;
        // The url and id are the same string, so the lookup of each analysis by id finds it; names
        // run from IMG_10000 to IMG_11999.
        item.url = item.id = "/card/DCIM/100TEST/IMG_" + std::to_string(10000 + i) + ".jpg";
        // Capture dates are 0.1 s apart, from 1000.0 for item 0 to 1199.9 for item 1999.
        item.captureDate = Date{1000.0 + i * 0.1};
        b.burst.items.push_back(item);
        ImportAIAnalysis a;
        a.status = ImportAIAnalysisStatus::complete;
        // The modulo and the division by 100 are both integer operations, so other photos score
        // whole numbers from 20 to 79; item 1234 at 97 is therefore the single clear best.
        a.burstPickScore = i == 1234 ? 97.0 : 20.0 + (random() % 6000) / 100.0;
        a.isTopCandidate = i == 1234;
        b.analyses[item.id] = std::make_shared<const ImportAIAnalysis>(a);
    }
    // The ranked order comes from the same sort call the benchmark later times.
    b.burst.rankedItems =
        ImportGallerySorter::sortedItems(b.burst.items.toVector(), ImportPhotoSortOrder::aiScore, false, b.analyses);
    b.burst.analyzedCount = 2000;
    // Stacks of 4 rely on 2000 being a multiple of 4, so `i + 4` never passes the end; this gives
    // 500 stacks.
    for (std::size_t i = 0; i < b.burst.items.size(); i += 4) {
        ImportBurstStack stack;
        stack.items.assign(b.burst.items.begin() + static_cast<std::ptrdiff_t>(i),
                           b.burst.items.begin() + static_cast<std::ptrdiff_t>(i + 4));
        // The first photo of each moment is its representative.
        stack.representativeItem = stack.items.front();
        b.stacks.push_back(std::move(stack));
    }
    return b;
}

void BM_OpenedBurstDisplayModelOverSortRatio(benchmark::State& state) {
    // The burst is built once, outside the timed loop, so neither side pays for building it.
    const auto b = bigBurst();
    // The ranked items are converted to a vector once, so the timed sort excludes that conversion.
    const auto ranked = b.burst.rankedItems.toVector();
    double model = 0, sort = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto m = ImportOpenedBurstProbe::displayModel(b.burst, b.analyses, b.stacks, ImportOpenedBurstProbeLeftOutMode::autoMode,
                                                      ImportOpenedBurstProbeScoreLockedMode::windowed);
        model += since(t0);
        benchmark::DoNotOptimize(m);
        t0 = Clock::now();
        auto sorted = ImportGallerySorter::sortedItems(ranked, ImportPhotoSortOrder::aiScore, false, b.analyses);
        sort += since(t0);
        benchmark::DoNotOptimize(sorted);
    }
    // This is the ratio of totals over all iterations, not a mean of per-iteration ratios; the
    // target is at most 3.
    state.counters["ratio"] = model / sort;
}
BENCHMARK(BM_OpenedBurstDisplayModelOverSortRatio)->Unit(benchmark::kMillisecond);

fs::path thumbnailFolder() {
    // The folder is shared across runs, so the JPEGs are encoded only once per machine.
    const auto folder = fs::temp_directory_path() / "kelvora-bench-opened-burst-thumbs-300";
    // IMG_299 is the last file written, so its presence is taken to mean the whole set exists.
    if (fs::exists(folder / "IMG_299.jpg")) return folder;
    fs::create_directories(folder);
    std::mt19937 random(3);
    for (int i = 0; i < 300; ++i) {
        auto image = Image::allocate(480, 320, Image::Format::rgb8);
        for (int y = 0; y < 320; ++y)
            for (int x = 0; x < 480 * 3; ++x) image->mutableRow(y)[x] = static_cast<std::uint8_t>(random() % 32 + x % 200);
        const auto bytes = encodeJPEG(*image, 85).value();
        std::FILE* f = std::fopen((folder / ("IMG_" + std::to_string(i) + ".jpg")).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return folder;
}

void BM_OpenedBurstWarmScrollOverLoadLoopRatio(benchmark::State& state) {
    const auto folder = thumbnailFolder();
    std::vector<ImportMediaItem> items;
    for (int i = 0; i < 300; ++i) {
        ImportMediaItem item;
        item.url = item.id = folder / ("IMG_" + std::to_string(i) + ".jpg");
        item.previewURL = item.url;
        items.push_back(item);
    }
    // `16 << 30` is 16 GiB of assumed physical memory.
    ImageMemoryCache cache({.physicalMemoryBytes = std::int64_t{16} << 30});
    const ImportOpenedBurstProbe::ScrollOptions options;
    // The visits the scroll makes, in order.
    std::vector<fs::path> visits;
    // This rebuilds the exact visits the simulated scroll makes; windows near the end are clamped
    // at item 300.
    for (auto start : ImportOpenedBurstProbe::scrollWindowStarts(300, options.viewportItems, options.scrollStepItems,
                                                                  options.scrollSteps))
        for (auto p = start; p < std::min<std::int64_t>(300, start + options.viewportItems); ++p)
            visits.push_back(items[static_cast<std::size_t>(p)].url);
    // One untimed pass fills the cache, so both timed sides measure warm loads of the same
    // 320-pixel images.
    for (const auto& url : visits) (void)cache.loadImage(url, 320);  // warm
    double scroll = 0, loop = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto windows =
            ImportOpenedBurstProbe::simulateScroll(items, options, folder / "unused", cache, [](std::string_view) {});
        scroll += since(t0);
        benchmark::DoNotOptimize(windows);
        t0 = Clock::now();
        for (const auto& url : visits) benchmark::DoNotOptimize(cache.loadImage(url, 320));
        loop += since(t0);
    }
    // The target is at most 1.1; `visits` reports how many loads each side made.
    state.counters["ratio"] = scroll / loop;
    state.counters["visits"] = static_cast<double>(visits.size());
}
BENCHMARK(BM_OpenedBurstWarmScrollOverLoadLoopRatio)->Unit(benchmark::kMillisecond);

fs::path qaSource() {
    const auto folder = fs::temp_directory_path() / "kelvora-bench-qa-source" / "DCIM" / "100TEST";
    // IMG_23 is the last of the 24 photos written, so it serves as the marker for a complete
    // sample.
    if (fs::exists(folder / "IMG_23.jpg")) return folder;
    fs::create_directories(folder);
    std::mt19937 random(5);
    for (int i = 0; i < 24; ++i) {
        auto image = Image::allocate(1024, 768, Image::Format::rgb8);
        for (int y = 0; y < 768; ++y)
            for (int x = 0; x < 1024 * 3; ++x) image->mutableRow(y)[x] = static_cast<std::uint8_t>(random() % 48 + y % 160);
        const auto bytes = encodeJPEG(*image, 90).value();
        std::FILE* f = std::fopen((folder / ("IMG_" + std::to_string(i) + ".jpg")).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return folder;
}

// Needs an active pack (the built-in one, fetched by tools/fetch-builtin-models).
void BM_QAProbeOverPartsRatio(benchmark::State& state) {
    DoviImportQAProbeOptions options;
    options.sourceURL = qaSource();
    options.aiLimit = 4;
    // The same options the QA probe gives each probe.
    ImportPipelineProbe::Options pipeline;
    pipeline.sourceURL = options.sourceURL;
    // The pipeline limit is left at the QA options' default, so the standalone run matches what
    // the QA probe does.
    pipeline.limit = options.pipelineLimit;
    ImportAIProbeOptions ai;
    ai.sourceURL = options.sourceURL;
    ai.limit = options.aiLimit;
    auto quiet = [](std::string_view) {};
    // This untimed AI run checks that a model pack is active and also warms the models before any
    // timing.
    if (!ImportAIProbe::run(ai, quiet)) return state.SkipWithError("no active model pack");
    double qa = 0, parts = 0;
    bool qaFirst = true;
    std::optional<DoviImportQAProbeSummary> last;
    for (auto _ : state) {
        // Alternating which goes first, so neither gains from the other's warm caches alone.
        auto runQA = [&] {
            const auto t0 = Clock::now();
            auto s = DoviImportQAProbe::run(options, quiet);
            qa += since(t0);
            // `last` keeps the most recent successful summary, so a failed QA run after an earlier
            // success still returns true and does not skip.
            if (s) last = std::move(*s);
            return last.has_value();
        };
        auto runParts = [&] {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(ImportPipelineProbe::run(pipeline, quiet));
            benchmark::DoNotOptimize(ImportAIProbe::run(ai, quiet));
            // Both probes are timed together, because the QA run is compared against their sum.
            parts += since(t0);
        };
        if (qaFirst) {
            if (!runQA()) return state.SkipWithError("the QA run failed");
            runParts();
        } else {
            runParts();
            if (!runQA()) return state.SkipWithError("the QA run failed");
        }
        // With the 10 fixed iterations, each side goes first 5 times.
        qaFirst = !qaFirst;
    }
    // The target is at most 1.05.
    state.counters["ratio"] = qa / parts;
    // The QA probe's own work beside its two probes: the verdict and both
    // reports, in milliseconds per run.
    if (last) {
        const auto& catalog = DoviAgentControlCatalog::importCullControls();
        const auto t0 = Clock::now();
        // The judging work is repeated 100 times on the last summary; for example, 0.25 s in total
        // becomes judging_ms = 0.25 * 1000 / 100 = 2.5.
        for (int i = 0; i < 100; ++i) {
            auto verdict = DoviImportQAProbe::makeVerdict(last->pipeline, last->ai, catalog, options.thresholds);
            benchmark::DoNotOptimize(DoviImportPhotographerJourneyReport::make(last->pipeline, last->ai, verdict, catalog));
            benchmark::DoNotOptimize(DoviImportExperienceReport::make(last->pipeline, last->ai, verdict));
        }
        state.counters["judging_ms"] = since(t0) * 1000 / 100;
    }
}
// A fixed count of 10 keeps the slow QA runs bounded and the alternation even.
BENCHMARK(BM_QAProbeOverPartsRatio)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace kelvora
