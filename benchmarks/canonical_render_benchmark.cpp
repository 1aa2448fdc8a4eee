// Canonical render and digests of a 24 MP JPEG. The full decode dominates;
// compare BM_CanonicalRenderFile24MP with djpeg on the same file:
//   build/kelvora_benchmarks --benchmark_filter=CanonicalRender
//   hyperfine 'djpeg -outfile /dev/null /tmp/kelvora-bench-24mp.jpg'
// KELVORA_BENCH_JPEG=/path/to/photo.jpg uses a real photo instead.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_photos.h"

#include "base/scheduler.h"
#include "engine/identity/canonical_pixels.h"
#include "engine/identity/import_photo_canonical_render.h"
#include "engine/imaging/import_photo_visual_decoder.h"

namespace {

std::filesystem::path benchJpeg() { return kelvora::bench::jpeg24MP(); }

void BM_CanonicalRenderFile24MP(benchmark::State& state) {
    auto path = benchJpeg();
    kelvora::ManualScheduler scheduler;
    kelvora::ImportPhotoDecodedVisualHandoff handoff(scheduler);
    kelvora::CanonicalRenderContext context;
    context.handoff = &handoff;
    for (auto _ : state) {
        auto render = kelvora::canonicalRender(path, context);
        if (!render) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(kelvora::visualIdentityDigests(*render));
        handoff.take(path);
    }
}
BENCHMARK(BM_CanonicalRenderFile24MP)->Unit(benchmark::kMillisecond);

void BM_CanonicalRenderDecodeOnly24MP(benchmark::State& state) {
    auto path = benchJpeg();
    for (auto _ : state) benchmark::DoNotOptimize(kelvora::ImportPhotoVisualDecoder::rawImage(path));
}
BENCHMARK(BM_CanonicalRenderDecodeOnly24MP)->Unit(benchmark::kMillisecond);

void BM_CanonicalRenderDecodedImage24MP(benchmark::State& state) {
    auto image = kelvora::ImportPhotoVisualDecoder::rawImage(benchJpeg());
    if (!image) {
        state.SkipWithError("decode failed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(kelvora::canonicalRender(*image));
}
BENCHMARK(BM_CanonicalRenderDecodedImage24MP)->Unit(benchmark::kMillisecond);

// The evidence downscale alone (no full-resolution digest) of a decoded
// 24 MP photo, in the decoder's RGB layout and as premultiplied RGBA; the
// second argument 1 sums rows with plain loops instead of the processor's
// widest vectors.
void BM_CanonicalEvidenceDownscale24MP(benchmark::State& state) {
    auto decoded = kelvora::ImportPhotoVisualDecoder::rawImage(benchJpeg());
    if (!decoded) {
        state.SkipWithError("decode failed");
        return;
    }
    const bool rgba = state.range(0) == 1;
    auto image = rgba ? decoded->converted(kelvora::Image::Format::rgba8Premultiplied) : std::optional(*decoded);
    if (!image) {
        state.SkipWithError("conversion failed");
        return;
    }
    using kelvora::canonical_pixels::SourceLayout;
    const kelvora::canonical_pixels::PixelSource source{image->data(), image->width(), image->height(), image->stride(),
                                                        rgba ? SourceLayout::rgba8Premultiplied : SourceLayout::rgb8};
    kelvora::canonical_pixels::detail::useScalarRowSums(state.range(1) == 1);
    for (auto _ : state) benchmark::DoNotOptimize(kelvora::canonical_pixels::renderEvidence(source, 1024, false));
    kelvora::canonical_pixels::detail::useScalarRowSums(false);
    state.SetLabel(std::string(rgba ? "rgba-premultiplied" : "rgb") + (state.range(1) == 1 ? ", plain loops" : ""));
}
BENCHMARK(BM_CanonicalEvidenceDownscale24MP)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
