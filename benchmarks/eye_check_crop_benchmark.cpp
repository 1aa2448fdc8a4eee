// Eye-check crops of a 24 MP JPEG with one review pair.
//
// BM_EyeCheckFirstRender (all three kinds, decode not cached) against
// libjpeg-turbo decoding the same file at full size:
//   hyperfine 'djpeg -outfile /dev/null /tmp/kelvora-bench-24mp.jpg'
// BM_EyeCheckRenderCachedDecode (another size, decode cached) against the
// same figure.

#include <benchmark/benchmark.h>

#include "bench_photos.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/review/import_eye_check_full_crop_renderer.h"

namespace kelvora {
namespace {

// Builds a square box whose corner is at (x, y) with side `size`, with a fixed sharpness of 400
// and the source "bench".
ImportAIDetection detection(ZuzazadeZidevBoxKind kind, double x, double y, double size, double confidence) {
    ImportAIDetection d;
    d.kind = kind;
    d.box.x = x;
    d.box.y = y;
    d.box.width = size;
    d.box.height = size;
    d.confidence = confidence;
    d.sharpness = 400;
    d.source = "bench";
    return d;
}

// One nested pair: the subject spans 0.3 to 0.7, the head 0.45 to 0.55 lies inside it, and the eye
// 0.49 to 0.51 lies inside the head.
ImportAIAnalysis onePair() {
    ImportAIAnalysis a;
    a.status = ImportAIAnalysisStatus::complete;
    a.modelVersion = "bench";
    a.detections = {detection(ZuzazadeZidevBoxKind::subject, 0.3, 0.3, 0.4, 0.9),
                    detection(ZuzazadeZidevBoxKind::head, 0.45, 0.35, 0.1, 0.9),
                    detection(ZuzazadeZidevBoxKind::eye, 0.49, 0.39, 0.02, 0.8)};
    return a;
}

ImportMediaItem benchItem() {
    ImportMediaItem item;
    item.url = bench::jpeg24MP();
    item.id = item.url;
    item.cacheRevisionKey = "bench";
    return item;
}

// Asking for all three kinds makes each render produce a subject, a head and an eye crop.
const std::vector<ImportEyeCheckFocusKind> kAllKinds{ImportEyeCheckFocusKind::subject, ImportEyeCheckFocusKind::head,
                                                     ImportEyeCheckFocusKind::eye};

void BM_EyeCheckFirstRender(benchmark::State& state) {
    const auto item = benchItem();
    const auto analysis = onePair();
    for (auto _ : state) {
        state.PauseTiming();
        // The shared cache is emptied outside the timing, so every timed render pays for the full
        // decode of the JPEG again.
        ImageMemoryCache::shared().removeAll();
        state.ResumeTiming();
        benchmark::DoNotOptimize(ImportEyeCheckFullCropRenderer::render(item, analysis, {240, 160}, kAllKinds, 0));
    }
}
BENCHMARK(BM_EyeCheckFirstRender)->Unit(benchmark::kMillisecond);

void BM_EyeCheckRenderCachedDecode(benchmark::State& state) {
    const auto item = benchItem();
    const auto analysis = onePair();
    (void)ImportEyeCheckFullCropRenderer::render(item, analysis, {240, 160}, kAllKinds, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(ImportEyeCheckFullCropRenderer::render(item, analysis, {600, 400}, kAllKinds, 0));
}
BENCHMARK(BM_EyeCheckRenderCachedDecode)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvora
