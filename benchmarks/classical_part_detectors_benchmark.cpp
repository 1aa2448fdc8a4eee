// The built-in classical head and eye detectors on one 299 x 299 crop, on one
// thread, through the predictor as the analysis runs them (a cache hit).
// Goal (measured, never asserted): at most 20 ms per crop for each.
#include <cmath>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"

namespace {

namespace fs = std::filesystem;
using kelvora::Image;
using kelvora::ZuzazadeZidevBoxKind;
using kelvora::ZuzazadeZidevCoreMLPredictor;

// Textured plumage with a pupil, so every radius finds maxima to weigh.
const Image& crop299() {
    static const Image image = [] {
        auto img = Image::allocate(299, 299, Image::Format::rgb8);
        for (int y = 0; y < 299; ++y) {
            std::uint8_t* row = img->mutableRow(y);
            for (int x = 0; x < 299; ++x) {
                const bool pupil = std::hypot(x - 150, y - 140) < 9;
                const auto v = static_cast<std::uint8_t>(pupil ? 20 : 100 + ((x * 13 + y * 7) % 40));
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
            }
        }
        return *img;
    }();
    return image;
}

void run(benchmark::State& state, const char* name, ZuzazadeZidevBoxKind kind) {
    const fs::path model = fs::path(KELVORA_BENCH_SOURCE_DIR) / "tools/classical-models" / name;
    cv::setNumThreads(1);
    const auto allowed = std::set{kind};
    (void)ZuzazadeZidevCoreMLPredictor::predict(crop299(), model, allowed);
    for (auto _ : state) benchmark::DoNotOptimize(ZuzazadeZidevCoreMLPredictor::predict(crop299(), model, allowed));
}

void BM_ClassicalEyeOn299Crop(benchmark::State& state) { run(state, "eye.kmodel", ZuzazadeZidevBoxKind::eye); }
BENCHMARK(BM_ClassicalEyeOn299Crop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClassicalHeadOn299Crop(benchmark::State& state) { run(state, "head.kmodel", ZuzazadeZidevBoxKind::head); }
BENCHMARK(BM_ClassicalHeadOn299Crop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
