// Per-photo analysis time with the built-in pack: the whole pipeline
// (decode, birdness, subject, estimated head, eye, focus readings, scores) on
// darknet's eagle.jpg, the pack's test photo, and on the benchmarks' 24 MP
// JPEG. Goal (measured, never asserted): no slower than before the
// calibration, eye gates and noise-matched focus readings were added; the
// birdness and subject stages share one forward pass (counter
// forward_passes_per_photo). Needs tools/fetch-builtin-models to have run.
// The AnalysisRatio rows put each photo's analysis beside the bare forward
// passes it runs: --benchmark_filter='AnalysisRatio'.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_photos.h"
#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/analysis/import_ai_analyzer.h"
#include "engine/imaging/area_resize.h"
#include "engine/imaging/photo_decoder.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvora;

// The built-in pack's current generation, or the release folder named by
// KELVORA_BENCH_MODEL_RELEASE (to time another generation of the pack).
fs::path release() {
    if (const char* other = std::getenv("KELVORA_BENCH_MODEL_RELEASE"); other && *other) return other;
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

// The built-in pack's four stages.
ImportAIAnalyzer::AnalysisModels packModels() {
    ImportAIAnalyzer::AnalysisModels models;
    models.birdness = release() / "birdness.kmodel";
    models.subject = release() / "subject.kmodel";
    models.head = release() / "head.kmodel";
    models.eye = release() / "eye.kmodel";
    return models;
}

// The process's CPU time so far, all threads.
double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void analyse(benchmark::State& state, const fs::path& photo) {
    const ImportAIAnalyzer::AnalysisModels models = packModels();
    ImportMediaItem item;
    item.url = item.id = photo;
    (void)ImportAIAnalyzer::analyzeWithoutCacheIdentity(item, models);  // loads the models
    const auto passesBefore = ZuzazadeZidevCoreMLPredictor::networkForwardPassCount();
    for (auto _ : state) benchmark::DoNotOptimize(ImportAIAnalyzer::analyzeWithoutCacheIdentity(item, models));
    state.counters["forward_passes_per_photo"] =
        double(ZuzazadeZidevCoreMLPredictor::networkForwardPassCount() - passesBefore) / double(state.iterations());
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

// One photo's analysis beside the bare forward passes it runs, both with the
// engine's own thread setting: the same ONNX network through plain OpenCV
// (setInput and forward of a blob already at the network's 416 x 416 input,
// made once before the rounds), as many passes as the analysis ran, timed in
// the same round. "x_forward" = analysis / bare passes (goal <= 2);
// "analysis_ms", "forward_ms" per photo. "decode_ms" is the analysis's own
// decode (the photo at full size), and "x_forward_handed_over" the ratio when the photo's upright full-size
// decode is handed over (as the identity's render hands it to the analysis
// in the app), i.e. the analysis around its passes without the decode.
// "x_forward_cpu" is the same ratio in process CPU time (all threads), which
// a loaded machine disturbs less than wall time. The stage split:
// "<stage>_ms" from the record's own stage times (the preview stage is the
// decode), "readings_ms" the detections' readings and scores after the
// stages. The rounds interleave the two sides.
void analysisRatio(benchmark::State& state, const fs::path& photo) {
    const ImportAIAnalyzer::AnalysisModels models = packModels();
    ImportMediaItem item;
    item.url = item.id = photo;
    (void)ImportAIAnalyzer::analyzeWithoutCacheIdentity(item, models);  // loads the models
    auto image = photo_decoder::decodePhotoFile(photo);
    if (!image || image->format() != Image::Format::rgb8) return state.SkipWithError("photo cannot be decoded");
    cv::dnn::Net net = cv::dnn::readNetFromONNX((release() / "subject.kmodel" / "model.onnx").string());
    const cv::Mat blob = [&] {
        const cv::Mat mat(image->height(), image->width(), CV_8UC3, const_cast<std::uint8_t*>(image->data()),
                          image->stride());
        return cv::dnn::blobFromImage(mat, 1.0 / 255, cv::Size(416, 416));
    }();
    image.reset();
    std::vector<cv::Mat> outs;
    net.setInput(blob);
    net.forward(outs, std::vector<cv::String>{"confidence", "coordinates"});  // warm
    double analysis = 0, forward = 0, decode = 0, handedOver = 0, analysisCpu = 0, forwardCpu = 0;
    std::map<std::string, double> stages;
    std::uint64_t passes = 0;
    ImportAIAnalyzer::AnalysisServices handOver = ImportAIAnalyzer::defaultServices();
    const auto decodeUpright = handOver.decodeUpright;
    std::optional<Image> upright;
    handOver.decodeUpright = [&](const fs::path& url, ImportPhotoVisualDecoder::WholePictureSides sides)
        -> std::expected<ImportPhotoVisualDecoder::AnalysisPictures, ZuzazadeZidevCoreMLError> {
        if (upright) return ImportPhotoVisualDecoder::AnalysisPictures(*upright);
        return decodeUpright(url, sides);
    };
    const auto seconds = [](std::chrono::steady_clock::time_point since) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    };
    for (auto _ : state) {
        const auto before = ZuzazadeZidevCoreMLPredictor::networkForwardPassCount();
        double cpu = processCpuSeconds();
        auto start = std::chrono::steady_clock::now();
        const auto record = ImportAIAnalyzer::analyzeWithoutCacheIdentity(item, models);
        const double total = seconds(start);
        analysis += total;
        analysisCpu += processCpuSeconds() - cpu;
        double staged = 0;
        for (const auto& e : record.stageExecutions.value_or(std::vector<ImportAIStageExecution>{})) {
            const double s = e.finishedAt.secondsSince(e.startedAt);
            stages[std::string(toString(e.stage))] += s;
            staged += s;
        }
        stages["readings"] += std::max(total - staged, 0.0);
        const auto ran = ZuzazadeZidevCoreMLPredictor::networkForwardPassCount() - before;
        passes += ran;
        cpu = processCpuSeconds();
        start = std::chrono::steady_clock::now();
        for (std::uint64_t i = 0; i < ran; ++i) {
            net.setInput(blob);
            net.forward(outs, std::vector<cv::String>{"confidence", "coordinates"});
            benchmark::DoNotOptimize(outs);
        }
        forward += seconds(start);
        forwardCpu += processCpuSeconds() - cpu;
        upright.reset();
        start = std::chrono::steady_clock::now();
        auto decoded = decodeUpright(photo, {});
        decode += seconds(start);  // sides {0, 0}: decoded whole at full size
        if (decoded) upright = decoded->full;
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ImportAIAnalyzer::analyzeWithoutCacheIdentity(item, models, nullptr, handOver));
        handedOver += seconds(start);
        upright.reset();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["analysis_ms"] = 1000 * analysis / n;
    state.counters["forward_ms"] = 1000 * forward / n;
    state.counters["forward_passes_per_photo"] = static_cast<double>(passes) / n;
    state.counters["x_forward"] = analysis / std::max(forward, 1e-9);
    state.counters["x_forward_cpu"] = analysisCpu / std::max(forwardCpu, 1e-9);
    state.counters["decode_ms"] = 1000 * decode / n;
    state.counters["x_forward_handed_over"] = handedOver / std::max(forward, 1e-9);
    for (const auto& [stage, s] : stages) state.counters[stage + "_ms"] = 1000 * s / n;
}

void BM_AnalysisRatio_A2_Eagle(benchmark::State& state) {
    if (!fs::exists(release() / "subject.kmodel")) return state.SkipWithError("built-in pack missing");
    auto photo = eagle();
    if (!photo) return state.SkipWithError("eagle.jpg missing; run tools/fetch-builtin-models");
    analysisRatio(state, *photo);
}
BENCHMARK(BM_AnalysisRatio_A2_Eagle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_AnalysisRatio_A2_Jpeg24MP(benchmark::State& state) {
    if (!fs::exists(release() / "subject.kmodel")) return state.SkipWithError("built-in pack missing");
    const auto photo = bench::jpeg24MP();
    if (!fs::exists(photo)) return state.SkipWithError("the 24 MP JPEG could not be made");
    analysisRatio(state, photo);
}
BENCHMARK(BM_AnalysisRatio_A2_Jpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same picture with a restart marker after every MCU row, as camera
// encoders write it: its full-size decode runs in strips.
void BM_AnalysisRatio_A2_Jpeg24MPCamera(benchmark::State& state) {
    if (!fs::exists(release() / "subject.kmodel")) return state.SkipWithError("built-in pack missing");
    const auto photo = bench::jpeg24MPCamera();
    if (!fs::exists(photo)) return state.SkipWithError("the 24 MP camera-like JPEG could not be made");
    analysisRatio(state, photo);
}
BENCHMARK(BM_AnalysisRatio_A2_Jpeg24MPCamera)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The full-size decode of the 24 MP JPEG, without (argument 0) and with
// (1) restart markers, on OpenCV's thread count set to the second argument
// (1 is the one-thread decode every JPEG had before strips).
void BM_DecodeJpeg24MP(benchmark::State& state) {
    const auto photo = state.range(0) ? bench::jpeg24MPCamera() : bench::jpeg24MP();
    if (!fs::exists(photo)) return state.SkipWithError("the 24 MP JPEG could not be made");
    const int before = cv::getNumThreads();
    cv::setNumThreads(static_cast<int>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(photo_decoder::decodePhotoFile(photo));
    cv::setNumThreads(before);
}
BENCHMARK(BM_DecodeJpeg24MP)
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The area resize the analysis runs on every photo: the 24 MP JPEG (RGB)
// to the network's 416 x 416 input and to the focus map's 1536 x 1024, by
// cv::resize (INTER_AREA) and by areaResize (the same bytes, checked), on
// one thread as inside a photo worker. The rounds interleave the two;
// "opencv_ms" and "area_resize_ms" per resize, "x_faster" their ratio.
// Arguments: destination width and height.
void BM_AreaResize24MP(benchmark::State& state) {
    const auto photo = bench::jpeg24MP();
    auto image = fs::exists(photo) ? photo_decoder::decodePhotoFile(photo) : std::nullopt;
    if (!image || image->format() != Image::Format::rgb8) return state.SkipWithError("the 24 MP JPEG could not be made");
    const cv::Mat source(image->height(), image->width(), CV_8UC3, const_cast<std::uint8_t*>(image->data()),
                         image->stride());
    const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int before = cv::getNumThreads();
    cv::setNumThreads(1);
    cv::Mat theirs, ours;
    double opencv = 0, area = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        cv::resize(source, theirs, size, 0, 0, cv::INTER_AREA);
        const auto middle = std::chrono::steady_clock::now();
        areaResize(source, ours, size);
        const auto end = std::chrono::steady_clock::now();
        opencv += std::chrono::duration<double>(middle - start).count();
        area += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(std::chrono::duration<double>(end - middle).count());
    }
    cv::setNumThreads(before);
    if (cv::norm(theirs, ours, cv::NORM_INF) != 0) return state.SkipWithError("areaResize differs from cv::resize");
    const double n = static_cast<double>(state.iterations());
    state.counters["opencv_ms"] = 1000 * opencv / n;
    state.counters["area_resize_ms"] = 1000 * area / n;
    state.counters["x_faster"] = opencv / std::max(area, 1e-9);
}
BENCHMARK(BM_AreaResize24MP)->Args({416, 416})->Args({1536, 1024})->Unit(benchmark::kMillisecond)->UseManualTime();

// The crop detail on most of the 24 MP JPEG (a subject box of about
// 5422 x 3913 pixels), on one thread as inside a photo worker, in that
// thread's CPU time (steadier than wall time on a shared machine): the
// whole score ("crop_detail_ms", the iteration time), and its grey crop to
// 512 x 369 made the earlier way (the whole grey by cv::cvtColor into a
// reused buffer, then areaResize: "grey_then_resize_ms") beside
// greyAreaResize (the same bytes, checked: "grey_area_resize_ms"). The
// rounds interleave the three.
void BM_CropDetail24MP(benchmark::State& state) {
    const auto photo = bench::jpeg24MP();
    auto image = fs::exists(photo) ? photo_decoder::decodePhotoFile(photo) : std::nullopt;
    if (!image || image->format() != Image::Format::rgb8) return state.SkipWithError("the 24 MP JPEG could not be made");
    const double W = image->width(), H = image->height();
    const ZuzazadeZidevBox box(300.5 / W, 50.5 / H, 5421.5 / W, 3912.5 / H);
    const auto rect = ImportAIAnalyzer::pixelRect(box, image->width(), image->height());
    const cv::Mat whole(image->height(), image->width(), CV_8UC3, const_cast<std::uint8_t*>(image->data()),
                        image->stride());
    const cv::Mat region = whole(cv::Rect(static_cast<int>(rect.x), static_cast<int>(rect.y),
                                          static_cast<int>(rect.width), static_cast<int>(rect.height)));
    const double scale = 512.0 / std::max(region.cols, region.rows);
    const cv::Size size(static_cast<int>(scale * region.cols), static_cast<int>(scale * region.rows));
    const auto threadSeconds = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    };
    const int before = cv::getNumThreads();
    cv::setNumThreads(1);
    cv::Mat grey(region.size(), CV_8UC1), theirs, ours;
    double score = 0, twoSteps = 0, oneStep = 0;
    for (auto _ : state) {
        const double start = threadSeconds();
        benchmark::DoNotOptimize(ImportAIAnalyzer::cropDetailQualityScore(*image, box));
        const double scored = threadSeconds();
        cv::cvtColor(region, grey, cv::COLOR_RGB2GRAY);
        areaResize(grey, theirs, size);
        const double middle = threadSeconds();
        greyAreaResize(region, ours, size);
        const double end = threadSeconds();
        score += scored - start;
        twoSteps += middle - scored;
        oneStep += end - middle;
        state.SetIterationTime(scored - start);
    }
    cv::setNumThreads(before);
    if (cv::norm(theirs, ours, cv::NORM_INF) != 0) return state.SkipWithError("greyAreaResize differs");
    const double n = static_cast<double>(state.iterations());
    state.counters["crop_detail_ms"] = 1000 * score / n;
    state.counters["grey_then_resize_ms"] = 1000 * twoSteps / n;
    state.counters["grey_area_resize_ms"] = 1000 * oneStep / n;
    state.counters["crop_w"] = region.cols;
    state.counters["crop_h"] = region.rows;
}
BENCHMARK(BM_CropDetail24MP)->Unit(benchmark::kMillisecond)->UseManualTime();

// The pool's sizing on a card: photo workers x the network's own threads
// (OpenCV's intra-op pool, 0 = its default of one per core), both
// measured in one run over the same photos. Arguments: workers, intra-op
// threads. Each round analyses 4 photos per worker at once (the 24 MP
// JPEG; KELVORA_BENCH_JPEG for another). Counters: "photos_per_s",
// "cpu_s_per_photo" (process CPU time, all threads, per photo) and
// "cores_busy" (CPU time / wall time).
//   build/kelvora_benchmarks --benchmark_filter='AnalysisPool'
void BM_AnalysisPool(benchmark::State& state) {
    if (!fs::exists(release() / "subject.kmodel")) return state.SkipWithError("built-in pack missing");
    const auto photo = bench::jpeg24MP();
    if (!fs::exists(photo)) return state.SkipWithError("the 24 MP JPEG could not be made");
    const ImportAIAnalyzer::AnalysisModels models = packModels();
    ImportMediaItem item;
    item.url = item.id = photo;
    (void)ImportAIAnalyzer::analyzeWithoutCacheIdentity(item, models);  // loads the models
    const int workers = static_cast<int>(state.range(0));
    const int before = cv::getNumThreads();
    cv::setNumThreads(state.range(1) > 0 ? static_cast<int>(state.range(1)) : -1);
    const int perWorker = 4;
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        const double cpuStart = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        {
            std::vector<std::jthread> threads;
            for (int w = 0; w < workers; ++w)
                threads.emplace_back([&] {
                    for (int i = 0; i < perWorker; ++i)
                        benchmark::DoNotOptimize(ImportAIAnalyzer::analyzeWithoutCacheIdentity(item, models));
                });
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        wall += seconds;
        cpu += processCpuSeconds() - cpuStart;
    }
    state.counters["intra_op_threads"] = cv::getNumThreads();
    cv::setNumThreads(before);
    const double photos = static_cast<double>(state.iterations()) * workers * perWorker;
    state.counters["photos_per_s"] = photos / std::max(wall, 1e-9);
    state.counters["cpu_s_per_photo"] = cpu / photos;
    state.counters["cores_busy"] = cpu / std::max(wall, 1e-9);
}
BENCHMARK(BM_AnalysisPool)
    ->Args({4, 0})
    ->Args({4, 2})
    ->Args({4, 1})
    ->Args({8, 1})
    ->Args({2, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

}  // namespace
