// What judging a burst on shared evidence costs beside analysing its photos.
// The burst pass is each photo's focus map (read on the decoded frame the
// analysis already holds) and the ranking that compares the frames on the
// maps; it is set against the whole analysis of the same photos, in one run
// (goal: "x_analysis" at most 0.10). Bursts of five frames of darknet's
// eagle.jpg and of the benchmarks' 24 MP JPEG. Needs tools/fetch-builtin-models.
//
// BM_RankWithFocusMaps times the ranking alone over a large shoot (bursts of
// five), with and without maps, since the analysis runs rank on the main
// thread: "x_without_maps" is the cost the comparison adds.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "bench_photos.h"
#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/analysis/import_ai_ranker.h"
#include "engine/modelpacks/zuzazade_zidev_focus_measure.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvora;

fs::path release() {
    const fs::path root = fs::path(KELVORA_BENCH_SOURCE_DIR) / "resources/models/zuzazade-zidev";
    std::ifstream in(root / "current-release.json");
    const auto pointer = nlohmann::json::parse(in, nullptr, false);
    if (!pointer.is_object() || !pointer.contains("manifest") || !pointer["manifest"].is_string())
        return root / "releases" / "missing";
    return (root / pointer["manifest"].get<std::string>()).parent_path();
}

std::optional<fs::path> eagle() {
    fs::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) cache = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) cache = fs::path(home) / ".cache";
    else return std::nullopt;
    auto p = cache / "kelvora-setup" / "f95f57297fd51a6c5ddceb5ed6916fa759d1d65f402fee34c05b31a9608755c0.jpg";
    if (!fs::exists(p)) return std::nullopt;
    return p;
}

constexpr int kFrames = 5;

void burstPassRatio(benchmark::State& state, const fs::path& photo) {
    cv::setNumThreads(2);
    ImportAIAnalyzer::AnalysisModels models;
    models.birdness = release() / "birdness.kmodel";
    models.subject = release() / "subject.kmodel";
    models.head = release() / "head.kmodel";
    models.eye = release() / "eye.kmodel";
    // Five frames 0.2 s apart, one file: the frames' analyses cost alike.
    std::vector<ImportMediaItem> items(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        items[i].url = photo;
        items[i].id = photo.parent_path() / ("frame-" + std::to_string(i) + photo.extension().string());
        items[i].captureDate = Date{100 + 0.2 * i};
        items[i].captureDateSource = ImportCaptureDateSource::metadata;
    }
    (void)ImportAIAnalyzer::analyzeWithoutCacheIdentity(items[0], models);  // loads the models
    const auto upright = ImportAIAnalyzer::defaultServices().decodeUpright(photo, {});  // at full size
    if (!upright) return state.SkipWithError("photo cannot be decoded");

    double analysis = 0, maps = 0, ranking = 0;
    for (auto _ : state) {
        ImportAIAnalysesByID analyses;
        auto start = std::chrono::steady_clock::now();
        for (const auto& item : items)
            analyses[item.id] =
                std::make_shared<const ImportAIAnalysis>(ImportAIAnalyzer::analyzeWithoutCacheIdentity(item, models));
        analysis += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; ++i) benchmark::DoNotOptimize(ZuzazadeZidevFocusMeasure::focusMap(upright->full));
        maps += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ImportAIRanker::rankedAnalyses(items, analyses));
        ranking += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["analysis_ms"] = 1000 * analysis / n;
    state.counters["maps_ms"] = 1000 * maps / n;
    state.counters["ranking_us"] = 1e6 * ranking / n;
    state.counters["x_analysis"] = (maps + ranking) / std::max(analysis, 1e-9);
}

void BM_BurstPassRatio_Eagle(benchmark::State& state) {
    if (!fs::exists(release() / "subject.kmodel")) return state.SkipWithError("built-in pack missing");
    auto photo = eagle();
    if (!photo) return state.SkipWithError("eagle.jpg missing; run tools/fetch-builtin-models");
    burstPassRatio(state, *photo);
}
BENCHMARK(BM_BurstPassRatio_Eagle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BurstPassRatio_Jpeg24MP(benchmark::State& state) {
    if (!fs::exists(release() / "subject.kmodel")) return state.SkipWithError("built-in pack missing");
    const auto photo = bench::jpeg24MP();
    if (!fs::exists(photo)) return state.SkipWithError("the 24 MP JPEG could not be made");
    burstPassRatio(state, photo);
}
BENCHMARK(BM_BurstPassRatio_Jpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A shoot of `photos` analyses in bursts of five, each with a 24 x 18 map
// (or none), a subject and, in every other frame, a reliable eye.
std::pair<std::vector<ImportMediaItem>, ImportAIAnalysesByID> shoot(int photos, bool withMaps) {
    std::vector<ImportMediaItem> items;
    ImportAIAnalysesByID analyses;
    for (int i = 0; i < photos; ++i) {
        ImportMediaItem item;
        item.url = item.id = "/card/DCIM/IMG_" + std::to_string(100000 + i) + ".JPG";
        item.captureDate = Date{10.0 * (i / kFrames) + 0.2 * (i % kFrames)};
        item.captureDateSource = ImportCaptureDateSource::metadata;
        auto a = std::make_shared<ImportAIAnalysis>();
        a->status = ImportAIAnalysisStatus::complete;
        a->scores.technicalScore = 30 + (i * 37) % 50;
        a->scores.subjectSharpness = 100 + (i * 13) % 400;
        ImportAIDetection subject;
        subject.kind = ZuzazadeZidevBoxKind::subject;
        subject.box = ZuzazadeZidevBox(0.2, 0.2, 0.5, 0.6);
        subject.confidence = 0.9;
        a->detections.push_back(subject);
        if (i % 2 == 0) {
            ImportAIDetection eye;
            eye.kind = ZuzazadeZidevBoxKind::eye;
            eye.box = ZuzazadeZidevBox(0.6, 0.3, 0.01, 0.01);
            eye.confidence = 0.6;
            a->detections.push_back(eye);
            a->scores.eyeVisible = true;
        }
        if (withMaps) {
            ImportAIFocusMap m;
            m.columns = 24;
            m.rows = 18;
            m.readingWidth = 1536;
            m.readingHeight = 1152;
            for (int c = 0; c < 24 * 18; ++c) m.cells.push_back(static_cast<std::uint16_t>((c * 131 + i * 17) % 1500));
            a->focusMap = std::move(m);
        }
        analyses[item.id] = std::move(a);
        items.push_back(std::move(item));
    }
    return {std::move(items), std::move(analyses)};
}

void BM_RankWithFocusMaps(benchmark::State& state) {
    const auto [items, withMaps] = shoot(static_cast<int>(state.range(0)), true);
    const auto [same, without] = shoot(static_cast<int>(state.range(0)), false);
    double mapped = 0, plain = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ImportAIRanker::rankedAnalyses(items, withMaps));
        mapped += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ImportAIRanker::rankedAnalyses(same, without));
        plain += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["with_maps_ms"] = 1000 * mapped / n;
    state.counters["without_maps_ms"] = 1000 * plain / n;
    state.counters["x_without_maps"] = mapped / std::max(plain, 1e-9);
}
BENCHMARK(BM_RankWithFocusMaps)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
