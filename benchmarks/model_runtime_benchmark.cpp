// Detection with the built-in subject model on a decoded 24 MP photo. Goals
// (measured, never asserted): with 2 OpenCV threads, BM_PredictWithReceipt (a
// cache hit) at most 1.1 times BM_BareBlobAndForward, the plain OpenCV
// blobFromImage + forward of the same ONNX file; with 1 OpenCV thread, two
// workers of BM_PredictWorkers at least 1.8 times the throughput of one.
// Needs tools/fetch-builtin-models to have run.
#include <filesystem>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"

namespace {

namespace fs = std::filesystem;
using kelvora::Image;
using kelvora::ZuzazadeZidevCoreMLPredictor;

// The built-in pack's subject model in its current generation; a path that
// does not exist when the pack is missing.
fs::path subjectModel() {
    static const fs::path path = [] {
        auto pack = kelvora::ZuzazadeZidevModelRegistry{fs::path(KELVORA_BENCH_SOURCE_DIR) / "resources/models/zuzazade-zidev"}
                        .resolveActiveModelPack();
        return pack ? pack->subject.url : fs::path("/nonexistent/subject.kmodel");
    }();
    return path;
}

const Image& photo24MP() {
    static const Image image = [] {
        auto img = Image::allocate(6000, 4000, Image::Format::rgb8);
        for (int y = 0; y < img->height(); ++y) {
            std::uint8_t* row = img->mutableRow(y);
            for (int x = 0; x < img->width() * 3; ++x) row[x] = static_cast<std::uint8_t>((x * 7 + y * 3) & 0xff);
        }
        return *img;
    }();
    return image;
}

void BM_PredictWithReceipt(benchmark::State& state) {
    if (!fs::exists(subjectModel())) return state.SkipWithError("built-in pack missing");
    cv::setNumThreads(2);
    const auto allowed = std::set{kelvora::ZuzazadeZidevBoxKind::subject};
    (void)ZuzazadeZidevCoreMLPredictor::predict(photo24MP(), subjectModel(), allowed);
    for (auto _ : state) benchmark::DoNotOptimize(ZuzazadeZidevCoreMLPredictor::predict(photo24MP(), subjectModel(), allowed));
}
BENCHMARK(BM_PredictWithReceipt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareBlobAndForward(benchmark::State& state) {
    if (!fs::exists(subjectModel())) return state.SkipWithError("built-in pack missing");
    cv::setNumThreads(2);
    cv::dnn::Net net = cv::dnn::readNetFromONNX((subjectModel() / "model.onnx").string());
    const Image& img = photo24MP();
    cv::Mat mat(img.height(), img.width(), CV_8UC3, const_cast<std::uint8_t*>(img.data()), img.stride());
    std::vector<cv::Mat> outs;
    for (auto _ : state) {
        cv::Mat blob = cv::dnn::blobFromImage(mat, 1.0 / 255, cv::Size(416, 416));
        net.setInput(blob);
        net.forward(outs, std::vector<cv::String>{"confidence", "coordinates"});
        benchmark::DoNotOptimize(outs);
    }
}
BENCHMARK(BM_BareBlobAndForward)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PredictWorkers(benchmark::State& state) {
    if (!fs::exists(subjectModel())) return state.SkipWithError("built-in pack missing");
    if (state.thread_index() == 0) cv::setNumThreads(1);
    const auto allowed = std::set{kelvora::ZuzazadeZidevBoxKind::subject};
    for (auto _ : state) benchmark::DoNotOptimize(ZuzazadeZidevCoreMLPredictor::predict(photo24MP(), subjectModel(), allowed));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PredictWorkers)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(2);

}  // namespace
