// Per-photo analysis time with the built-in pack: the whole pipeline
// (decode, birdness, subject, estimated head, eye, focus readings, scores) on
// darknet's eagle.jpg, the pack's test photo, and on the benchmarks' 24 MP
// JPEG. Goal (measured, never asserted): no slower than before the
// calibration, eye gates and noise-matched focus readings were added. Needs
// tools/fetch-builtin-models to have run.
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "bench_photos.h"
#include "engine/analysis/import_ai_analysis_pipeline.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvora;

fs::path release() { return fs::path(KELVORA_BENCH_SOURCE_DIR) / "resources/models/zuzazade-zidev/releases/current"; }

std::optional<fs::path> eagle() {
    fs::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) cache = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) cache = fs::path(home) / ".cache";
    else return std::nullopt;
    auto p = cache / "kelvora-setup" / "f95f57297fd51a6c5ddceb5ed6916fa759d1d65f402fee34c05b31a9608755c0.jpg";
    if (!fs::exists(p)) return std::nullopt;
    return p;
}

void analyse(benchmark::State& state, const fs::path& photo) {
    cv::setNumThreads(2);
    ImportAIAnalyzer::AnalysisModels models;
    models.birdness = release() / "birdness.kmodel";
    models.subject = release() / "subject.kmodel";
    models.head = release() / "head.kmodel";
    models.eye = release() / "eye.kmodel";
    ImportMediaItem item;
    item.url = item.id = photo;
    (void)ImportAIAnalyzer::analyzeWithoutCacheIdentity(item, models);  // loads the models
    for (auto _ : state) benchmark::DoNotOptimize(ImportAIAnalyzer::analyzeWithoutCacheIdentity(item, models));
}

void BM_AnalyseEagle(benchmark::State& state) {
    if (!fs::exists(release() / "subject.kmodel")) return state.SkipWithError("built-in pack missing");
    auto photo = eagle();
    if (!photo) return state.SkipWithError("eagle.jpg missing; run tools/fetch-builtin-models");
    analyse(state, *photo);
}
BENCHMARK(BM_AnalyseEagle)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnalyseJpeg24MP(benchmark::State& state) {
    if (!fs::exists(release() / "subject.kmodel")) return state.SkipWithError("built-in pack missing");
    const auto photo = bench::jpeg24MP();
    if (!fs::exists(photo)) return state.SkipWithError("the 24 MP JPEG could not be made");
    analyse(state, photo);
}
BENCHMARK(BM_AnalyseJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
