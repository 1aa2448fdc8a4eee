// The built-in classical head and eye detectors on one 299 x 299 crop, on one
// thread, through the predictor as the analysis runs them (a cache hit).
// Goal (measured, never asserted): at most 20 ms per crop for each. The
// yardsticks run the same artifacts with the enclosure of the blobs not
// measured, to show what that weighing costs in the same run.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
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

// A copy of the artifact with its enclosure weight set to 0, in a temp
// folder removed at exit.
fs::path withoutEnclosure(const char* name) {
    struct Folder {
        fs::path path = fs::temp_directory_path() / ("kelvora-bench-classical-" + std::to_string(::getpid()));
        ~Folder() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    const fs::path source = fs::path(KELVORA_BENCH_SOURCE_DIR) / "tools/classical-models" / name;
    const fs::path copy = folder.path / name;
    if (!fs::exists(copy)) {
        fs::create_directories(copy);
        auto metadata = nlohmann::json::parse(std::ifstream(source / "metadata.json"));
        metadata["classicalDetector"]["parameters"]["enclosureWeight"] = 0;
        std::ofstream(copy / "metadata.json") << metadata.dump();
    }
    return copy;
}

void run(benchmark::State& state, const char* name, ZuzazadeZidevBoxKind kind, bool enclosure = true) {
    const fs::path model =
        enclosure ? fs::path(KELVORA_BENCH_SOURCE_DIR) / "tools/classical-models" / name : withoutEnclosure(name);
    cv::setNumThreads(1);
    const auto allowed = std::set{kind};
    (void)ZuzazadeZidevCoreMLPredictor::predict(crop299(), model, allowed);
    for (auto _ : state) benchmark::DoNotOptimize(ZuzazadeZidevCoreMLPredictor::predict(crop299(), model, allowed));
}

void BM_ClassicalEyeOn299Crop(benchmark::State& state) { run(state, "eye.kmodel", ZuzazadeZidevBoxKind::eye); }
BENCHMARK(BM_ClassicalEyeOn299Crop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClassicalHeadOn299Crop(benchmark::State& state) { run(state, "head.kmodel", ZuzazadeZidevBoxKind::head); }
BENCHMARK(BM_ClassicalHeadOn299Crop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClassicalEyeWithoutEnclosureOn299Crop(benchmark::State& state) {
    run(state, "eye.kmodel", ZuzazadeZidevBoxKind::eye, false);
}
BENCHMARK(BM_ClassicalEyeWithoutEnclosureOn299Crop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClassicalHeadWithoutEnclosureOn299Crop(benchmark::State& state) {
    run(state, "head.kmodel", ZuzazadeZidevBoxKind::head, false);
}
BENCHMARK(BM_ClassicalHeadWithoutEnclosureOn299Crop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
