// A source of 20,000 photos in 40 folders, 500 of them with XMP side files:
// the read-only listing with keys (scanItems) plus the prior marks
// (deferredSourceMetadataUpdates), side by side with `find` printing the
// same facts, in the same run:
//   build/kelvora_benchmarks --benchmark_filter=SourceScan
// The goal is the scan within 3x of find. KELVORA_BENCH_SOURCE=/path/to/card
// measures a real card instead.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/process_runner.h"
#include "engine/sources/source_enumeration.h"
#include "engine/sources/source_metadata.h"

namespace {

namespace fs = std::filesystem;

fs::path sourceTree() {
    if (const char* p = std::getenv("KELVORA_BENCH_SOURCE")) return p;
    const fs::path root = fs::temp_directory_path() / "kelvora-bench-source-20k";
    const fs::path done = root / ".complete";
    if (fs::exists(done)) return root;
    fs::remove_all(root);
    int sideFiles = 0;
    for (int folder = 0; folder < 40; ++folder) {
        const fs::path dir = root / "DCIM" / fmt::format("{}NCZ_9", 100 + folder);
        fs::create_directories(dir);
        for (int i = 0; i < 500; ++i) {
            const std::string stem = fmt::format("DSC_{:05}", folder * 500 + i);
            std::ofstream(dir / (stem + (i % 4 == 0 ? ".JPG" : ".NEF"))) << stem;
            // 12 or 13 side files per folder, 500 in all.
            if (i % 40 == 0 && sideFiles < 500) {
                std::ofstream(dir / (stem + ".xmp")) << "<x:xmpmeta><rdf:Description xmp:Rating=\"3\"/></x:xmpmeta>";
                ++sideFiles;
            }
        }
    }
    std::ofstream(done) << "";
    return root;
}

class NoStoredStates : public kelvora::ImportCullingStateLookup {
public:
    std::optional<kelvora::CullingMarks> load(std::string_view, const fs::path&) const override {
        return std::nullopt;
    }
};

void BM_SourceScanItemsAndPriorMarks(benchmark::State& state) {
    const auto root = sourceTree();
    NoStoredStates store;
    std::size_t photos = 0, updates = 0;
    for (auto _ : state) {
        auto items = kelvora::ImportPipelineProbe::scanItems(root);
        if (!items) {
            state.SkipWithError("listing failed");
            return;
        }
        auto marks = kelvora::ImportScannerStatics::deferredSourceMetadataUpdates(*items, store);
        photos = items->size();
        updates = marks.size();
        benchmark::DoNotOptimize(marks);
    }
    state.counters["photos"] = static_cast<double>(photos);
    state.counters["priorMarks"] = static_cast<double>(updates);
}
BENCHMARK(BM_SourceScanItemsAndPriorMarks)->Unit(benchmark::kMillisecond);

void BM_SourceScanFindBaseline(benchmark::State& state) {
    const auto root = sourceTree();
    for (auto _ : state) {
        kelvora::ProcessRequest request;
        request.program = "/usr/bin/find";
        request.arguments = {root.string(), "-type", "f", "-printf", "%i %s %T@\\n"};
        request.standardOutput = kelvora::ProcessOutput::capture();
        auto result = kelvora::ProcessRunner::run(request);
        if (!result || !result->succeeded()) {
            state.SkipWithError("find failed");
            return;
        }
        benchmark::DoNotOptimize(result->standardOutput);
    }
}
BENCHMARK(BM_SourceScanFindBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
