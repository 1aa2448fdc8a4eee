// One Focus press of the compare view over three 34 MB NEFs (their full
// previews prepared before), on the main thread, with each pane's geometry
// reported and every photo analysed with a subject:
// - BM_CompareFocusPress/0: the panes' sizes unknown, so each pane reads the
//   header of its RAW's remembered full preview (`header_reads` per press).
// - BM_CompareFocusPress/1: the same press with each pane's full image
//   already decoded, so its size is known and nothing is read.
// The ratio of the two is what the header reads cost.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_photos.h"
#include "engine/imaging/photo_metadata.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "workspace/compare/compare_session.h"
#include "workspace/fake_scanner_view.h"

namespace kelvora {
namespace compare_focus_benchmark {
namespace {

using Path = std::filesystem::path;

void BM_CompareFocusPress(benchmark::State& state) {
    const bool sizesKnown = state.range(0) == 1;
    const auto nefs = bench::nefFiles34MB(3);
    if (nefs.size() < 3) {
        state.SkipWithError("no NEF fixtures");
        return;
    }
    testing::FakeScannerView scanner;
    std::vector<ImportMediaItem> items;
    std::vector<photo_metadata::PixelSize> sizes;
    ImportAIAnalysesByID analyses;
    for (const auto& nef : nefs) {
        ImportMediaItem item;
        item.url = item.id = nef;
        const auto prepared = RawFullPreviewCache::prepareFullPreview(item);
        const auto size = prepared ? photo_metadata::primaryPhotoPixelSize(*prepared) : std::nullopt;
        if (!size) {
            state.SkipWithError("a NEF's preview could not be prepared");
            return;
        }
        sizes.push_back(*size);
        auto analysis = std::make_shared<ImportAIAnalysis>();
        analysis->status = ImportAIAnalysisStatus::complete;
        ImportAIDetection subject;
        subject.kind = ZuzazadeZidevBoxKind::subject;
        subject.box = ZuzazadeZidevBox(0.3, 0.25, 0.35, 0.4);
        subject.confidence = 0.9;
        analysis->detections = {subject};
        analyses[item.id] = analysis;
        items.push_back(item);
    }
    scanner.setItems(items);
    scanner.setAIAnalyses(analyses);

    std::size_t reads = 0;
    std::int64_t presses = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CompareInputs inputs;
        inputs.selection.items = items;
        auto session = CompareSession::create(scanner, inputs);
        for (std::int64_t i = 0; i < 3; ++i) {
            PhotoViewportSnapshot snapshot;
            snapshot.viewportSize = {420, 700};
            snapshot.imageSize = {1800, 1200};
            session->setViewportSnapshot(snapshot, i);
            if (sizesKnown) {
                const auto& size = sizes[static_cast<std::size_t>(i)];
                session->setPaneImageSize(i, items[static_cast<std::size_t>(i)].id,
                                          {static_cast<double>(size.width), static_cast<double>(size.height)});
            }
        }
        state.ResumeTiming();
        session->focusComparePanes();
        state.PauseTiming();
        reads += session->headerReads();
        ++presses;
        benchmark::DoNotOptimize(session->command(0));
        session.reset();
        state.ResumeTiming();
    }
    state.counters["header_reads"] = presses ? static_cast<double>(reads) / static_cast<double>(presses) : 0;
}
BENCHMARK(BM_CompareFocusPress)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace compare_focus_benchmark
}  // namespace kelvora
