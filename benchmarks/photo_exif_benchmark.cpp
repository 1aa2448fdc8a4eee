// EXIF summaries while the viewer steps through photos. A stub exiftool
// sleeps 0.3 s and prints fixed JSON (and counts its runs), so the figures
// show how many reads the viewer's context starts, not exiftool's speed.
//
// BM_PhotoExifSteps/<step ms>: 20 new photos activated one after another,
// `step ms` apart (0: as fast as the main thread goes; 100: 20 photos in
// 2 s), then waiting until the last photo's summary is shown; then a second
// pass over the same photos (the context reads the first photo at once and,
// while the viewer steps, only the one it rests on, so the second pass finds
// both in the cache). Counters: exiftool_runs (first pass),
// second_pass_exiftool_runs, settle_ms (last activation to its summary).
// BM_PhotoExifPlainLoop: the yardstick, the same 20 reads one after another.
// BM_PhotoExifParse: `summary` of a 100 KiB exiftool output.

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/executor.h"
#include "base/main_thread.h"
#include "engine/core/import_media_item.h"
#include "engine/imaging/exiftool_runner.h"
#include "engine/imaging/photo_exif_service.h"
#include "workspace/import_viewer_sidebar_context.h"

namespace kelvora {
namespace photo_exif_benchmark {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int photoCount = 20;

const char* stubOutput =
    R"([{"SourceFile":"/a.jpg","ExifIFD:DateTimeOriginal":"2024:05:01 07:30:12","IFD0:Make":"Acme",)"
    R"("IFD0:Model":"Acme Falcon 7","ExifIFD:ISO":400,"ExifIFD:FNumber":5.6,"ExifIFD:ExposureTime":"1/2000"}])";

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A folder of this process with the stub exiftool, removed at the end.
class StubFolder {
public:
    StubFolder() : root_(std::filesystem::temp_directory_path() / ("kelvora-bench-exif-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        writeFile(root_ / "out.json", stubOutput);
        writeFile(root_ / "exiftool", "#!/bin/sh\necho run >> " + (root_ / "runs").string() + "\nsleep 0.3\ncat " +
                                          (root_ / "out.json").string() + "\n");
        ::chmod((root_ / "exiftool").c_str(), 0755);
        ExifToolSettings settings;
        settings.executable = (root_ / "exiftool").string();
        ExifToolRunner::setSettings(settings);
    }
    ~StubFolder() {
        ExifToolRunner::setSettings(ExifToolSettings{});
        std::filesystem::remove_all(root_);
    }

    int runs() const {
        std::ifstream in(root_ / "runs");
        int count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    }
    // 20 photo files no read has seen yet.
    std::vector<ImportMediaItem> newPhotos() {
        const auto folder = root_ / ("set" + std::to_string(++sets_));
        std::filesystem::create_directories(folder);
        std::vector<ImportMediaItem> items;
        for (int i = 0; i < photoCount; ++i) {
            ImportMediaItem item;
            item.url = item.id = folder / ("DSC_" + std::to_string(1000 + i) + ".jpg");
            writeFile(item.url, "photo " + std::to_string(i));
            items.push_back(item);
        }
        return items;
    }

private:
    std::filesystem::path root_;
    int sets_ = 0;
};

// Runs main-thread work until `until` (polling every millisecond).
void pumpUntil(ManualExecutor& main, Clock::time_point until) {
    while (Clock::now() < until) {
        main.runAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    main.runAll();
}

// Steps through `photos` and returns the milliseconds from the last
// activation until its summary was shown (or -1 after 30 s).
double stepThrough(ImportViewerSidebarContext& context, ManualExecutor& main, const std::vector<ImportMediaItem>& photos,
                   std::chrono::milliseconds step) {
    for (const auto& photo : photos) {
        context.activate(photo);
        pumpUntil(main, Clock::now() + step);
    }
    const auto last = Clock::now();
    while (context.isLoadingExif()) {
        if (Clock::now() - last > std::chrono::seconds(30)) return -1;
        pumpUntil(main, Clock::now() + std::chrono::milliseconds(1));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - last).count();
}

void BM_PhotoExifSteps(benchmark::State& state) {
    StubFolder stub;
    ManualExecutor main;
    ScopedMainThreadHook hook(main);
    const std::chrono::milliseconds step(state.range(0));
    double runs = 0, secondPassRuns = 0, settle = 0;
    for (auto _ : state) {
        ImportViewerSidebarContext context;
        const auto photos = stub.newPhotos();
        const int before = stub.runs();
        settle = stepThrough(context, main, photos, step);
        const int afterFirst = stub.runs();
        stepThrough(context, main, photos, step);
        runs = afterFirst - before;
        secondPassRuns = stub.runs() - afterFirst;
        if (!context.exifSummary()) state.SkipWithError("the last photo has no summary");
    }
    state.counters["exiftool_runs"] = runs;
    state.counters["second_pass_exiftool_runs"] = secondPassRuns;
    state.counters["settle_ms"] = settle;
}
BENCHMARK(BM_PhotoExifSteps)->Arg(0)->Arg(100)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PhotoExifPlainLoop(benchmark::State& state) {
    StubFolder stub;
    double runs = 0;
    for (auto _ : state) {
        const auto photos = stub.newPhotos();
        const int before = stub.runs();
        for (const auto& photo : photos) benchmark::DoNotOptimize(PhotoExifService::readSummary(photo.url.string()));
        runs = stub.runs() - before;
    }
    state.counters["exiftool_runs"] = runs;
}
BENCHMARK(BM_PhotoExifPlainLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PhotoExifParse(benchmark::State& state) {
    std::string output = R"([{"SourceFile":"/a.jpg")";
    for (int i = 0; output.size() < 100 * 1024; ++i) output += ",\"Other:Tag" + std::to_string(i) + "\":\"filler value\"";
    output += R"(,"IFD0:Make":"Acme","IFD0:Model":"ZX-1","ExifIFD:ISO":800,"ExifIFD:FNumber":5.6}])";
    for (auto _ : state) benchmark::DoNotOptimize(PhotoExifService::summary(output));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}
BENCHMARK(BM_PhotoExifParse)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace photo_exif_benchmark
}  // namespace kelvora
