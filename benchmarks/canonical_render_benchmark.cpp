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

#include "base/scheduler.h"
#include "engine/identity/import_photo_canonical_render.h"
#include "engine/imaging/import_photo_visual_decoder.h"

namespace {

std::filesystem::path benchJpeg() {
    if (const char* p = std::getenv("KELVORA_BENCH_JPEG")) return p;
    auto jpeg = std::filesystem::temp_directory_path() / "kelvora-bench-24mp.jpg";
    if (std::filesystem::exists(jpeg)) return jpeg;
    // A 6000 x 4000 picture with gradients and fine texture, encoded by cjpeg.
    auto ppm = std::filesystem::temp_directory_path() / "kelvora-bench-24mp.ppm";
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n6000 4000\n255\n";
        std::string row(6000 * 3, '\0');
        for (int y = 0; y < 4000; ++y) {
            for (int x = 0; x < 6000; ++x) {
                row[x * 3] = static_cast<char>(x * 255 / 5999);
                row[x * 3 + 1] = static_cast<char>(y * 255 / 3999);
                row[x * 3 + 2] = static_cast<char>(((x * 7) ^ (y * 13)) & 0x3f);
            }
            out << row;
        }
    }
    std::string command = "/usr/bin/cjpeg -quality 90 -outfile '" + jpeg.string() + "' '" + ppm.string() + "'";
    if (std::system(command.c_str()) != 0) std::filesystem::remove(jpeg);
    std::filesystem::remove(ppm);
    return jpeg;
}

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

}  // namespace
