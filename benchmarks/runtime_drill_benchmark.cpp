// The model-pack runtime drill on the generated four-model pack, against the
// model work it contains timed alone: six cold smoke tests (models loaded
// from disk after a cache reset: A and B before and after their switch, the
// corrupt candidate before its switch, B after the rollback), two warm ones
// (the drill's own checks of A and B), two direct four-model runs and two
// analyses. The goal is a whole drill within 1.5 times that; the ratio is
// printed as the counter "drill_over_model_work" of BM_RuntimeDrillWhole
// (not asserted).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "cli/runtime_drill/drill_inference_validation.h"
#include "cli/runtime_drill/drill_preconditions.h"
#include "cli/runtime_drill/zuzazade_zidev_phase1_runtime_drill.h"
#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/imaging/jpeg_encoder.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"

namespace {

namespace fs = std::filesystem;
namespace Drill = kelvora::ZuzazadeZidevPhase1RuntimeDrill;
using kelvora::ZuzazadeZidevCoreMLPredictor;

// Compares a full ZuzazadeZidevPhase1RuntimeDrill::run against the model work it contains, timed
// alone. stage() builds one process-wide temporary install once, with the four fixture models, a
// manifest and a generated photo, and both benchmarks use it. BM_RuntimeDrillModelWorkAlone stores
// its per-iteration seconds in the stage, and BM_RuntimeDrillWhole, registered after it, divides
// its own per-run time by that figure. The whole-drill benchmark removes the stage's files when it
// finishes.
struct Stage {
    fs::path root;
    fs::path install;
    fs::path photo;
    std::unique_ptr<kelvora::RuntimeFileManager> fileManager;
    double modelWorkSeconds = 0;  // measured by BM_RuntimeDrillModelWorkAlone
};

Stage& stage() {
    // Built on first use and kept for the rest of the process, so the stage and its file manager
    // stay valid for every later call. The folder name carries the process id so that parallel
    // runs do not share it.
    static Stage* const s = [] {
        auto* st = new Stage;
        st->root = fs::temp_directory_path() / ("kelvora-bench-drill-" + std::to_string(::getpid()));
        fs::create_directories(st->root / "storage");
        ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", (st->root / "storage").c_str(), 1);
        fs::create_directories(st->root / "var-tmp");
        fs::create_directories(st->root / "tmp");
        st->fileManager = std::make_unique<kelvora::RuntimeFileManager>(st->root / "var-tmp", st->root / "tmp");
        st->install = st->root / "opt" / "kelvora";
        fs::create_directories(st->install / "bin");
        // A stub executable and empty build facts for the drill's binding to point at. The model
        // files under releases/current are the fixtures, copied as they are.
        std::ofstream(st->install / "bin" / "kelvora") << "#!/bin/sh\n";
        std::ofstream(st->install / "bin" / "build-info.json") << "{}\n";
        const fs::path release = st->install / "share" / "kelvora" / "models" / "zuzazade-zidev" / "releases" / "current";
        fs::create_directories(release);
        for (const char* key : {"birdness", "subject", "head", "eye"})
            fs::copy(fs::path(KELVORA_SOURCE_DIR) / "tests" / "fixtures" / "models" / (std::string(key) + ".kmodel"),
                     release / (std::string(key) + ".kmodel"), fs::copy_options::recursive);
        // Names the four targets and maps each one to its copied .kmodel file.
        std::ofstream(release / "manifest.json")
            << R"({"models":{"birdness":"birdness.kmodel","eye":"eye.kmodel","head":"head.kmodel","subject":"subject.kmodel"},)"
            << R"("release_id":"bench","targets":["birdness","subject","head","eye"]})" << "\n";
        auto image = kelvora::Image::allocate(320, 240, kelvora::Image::Format::rgb8);
        // A fixed synthetic picture: red is high on the left half, green is high on the bottom
        // half, and blue is a diagonal ramp. Every run therefore encodes and reads the same JPEG.
        for (int y = 0; y < image->height(); ++y)
            for (int x = 0; x < image->width(); ++x) {
                std::uint8_t* p = image->mutableRow(y) + 3 * x;
                p[0] = static_cast<std::uint8_t>(x < 160 ? 230 : 20);
                p[1] = static_cast<std::uint8_t>(y < 120 ? 20 : 200);
                p[2] = static_cast<std::uint8_t>((x + y) % 256);
            }
        st->photo = st->root / "bird.jpg";
        std::ofstream(st->photo, std::ios::binary) << *kelvora::encodeJPEG(*image, 92);
        return st;
    }();
    return *s;
}

Drill::Environment environment() {
    auto& s = stage();
    Drill::Environment environment;
    environment.binding.executablePath = s.install / "bin" / "kelvora";
    environment.binding.buildFactsFile = s.install / "bin" / "build-info.json";
    environment.binding.resourcesDirectory = s.install / "share" / "kelvora";
    environment.binding.expectedApplicationPath = s.install;
    // Borrowed, not owned: the stage keeps the file manager alive.
    environment.fileManager = s.fileManager.get();
    return environment;
}

void BM_RuntimeDrillModelWorkAlone(benchmark::State& state) {
    auto& s = stage();
    // Resolves the pack from the install's resources and the photograph identity once, outside the
    // loop, so only the model work is timed.
    const fs::path sourceRoot = Drill::sourceRootOf(s.install / "share" / "kelvora");
    auto pack = Drill::resolveSourcePack(sourceRoot, *s.fileManager);
    if (!pack) return state.SkipWithError(pack.error().description().c_str());
    auto identityRoot = Drill::createDrillFolder("bench-identity-", *s.fileManager);
    auto identity = Drill::resolvePhotographIdentity(s.photo, Drill::photographCacheRevisionKey(s.photo), *identityRoot);
    if (!identity) return state.SkipWithError(identity.error().description().c_str());
    double total = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        // Six cold smoke tests, each after clearing the predictor cache so the models load from
        // disk. Then two warm ones with the cache kept, then two rounds that each run every model
        // stage and one analysis.
        for (int cold = 0; cold < 6; ++cold) {
            ZuzazadeZidevCoreMLPredictor::clearCache();
            if (!ZuzazadeZidevCoreMLPredictor::strictlyLoadAndSmokeModels(*pack)) state.SkipWithError("smoke");
        }
        for (int warm = 0; warm < 2; ++warm) (void)ZuzazadeZidevCoreMLPredictor::strictlyLoadAndSmokeModels(*pack);
        for (int release = 0; release < 2; ++release) {
            benchmark::DoNotOptimize(Drill::executeAllModelStages(s.photo, *pack));
            benchmark::DoNotOptimize(kelvora::ImportAIAnalyzer::analyze(identity->item, *pack, *identity->resolver));
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    // Left at 0 when this benchmark is filtered out, and then the whole-drill benchmark reports no
    // ratio.
    s.modelWorkSeconds = total / static_cast<double>(state.iterations());
    fs::remove_all(*identityRoot);
    ZuzazadeZidevCoreMLPredictor::clearCache();
}
BENCHMARK(BM_RuntimeDrillModelWorkAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RuntimeDrillWhole(benchmark::State& state) {
    auto& s = stage();
    const auto env = environment();
    const fs::path output = s.root / "report.json";
    double total = 0;
    for (auto _ : state) {
        // Removed first so each run writes its report afresh.
        fs::remove(output);
        const auto started = std::chrono::steady_clock::now();
        auto report = Drill::run(s.photo, output, env);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!report) return state.SkipWithError(report.error().description().c_str());
    }
    const double perRun = total / static_cast<double>(state.iterations());
    // A drill of 900 ms over 700 ms of model work gives about 1.29, under the 1.5 goal.
    if (s.modelWorkSeconds > 0) state.counters["drill_over_model_work"] = perRun / s.modelWorkSeconds;
    std::error_code ec;
    // Deletes the whole stage tree, so nothing can use stage()'s files after this benchmark, which
    // is registered last.
    fs::remove_all(s.root, ec);
}
BENCHMARK(BM_RuntimeDrillWhole)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
