// Resolving the built-in pack's shape: two artifact folders of 15 MB each. The
// goal is at most 1.15 times the time of `openssl dgst -sha256` over the same
// files; BM_PlainSha256OfPackFiles is that baseline inside the same run, and
//   openssl dgst -sha256 /tmp/kelvora-bench-pack/releases/current/*.kmodel/*
// measures it outside (both printed, neither asserted).
#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/sha256.h"
#include "base/unique_fd.h"
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"

namespace {

namespace fs = std::filesystem;

// Builds the fixture only when releases/current/manifest.json is missing; the manifest is written
// last, so a build cut short leaves no manifest and is redone on the next run.
fs::path packRoot() {
    const fs::path root = fs::temp_directory_path() / "kelvora-bench-pack";
    const fs::path release = root / "releases" / "current";
    if (!fs::exists(release / "manifest.json")) {
        fs::create_directories(release);
        for (const char* name : {"birdness", "subject"}) {
            const fs::path folder = release / (std::string(name) + ".kmodel");
            fs::create_directories(folder);
            std::ofstream out(folder / "model.onnx", std::ios::binary);
            std::string block(1 << 20, '\0');
            // Fifteen 1 MiB blocks make each model.onnx 15 MiB, 30 MiB over both folders.
            for (int i = 0; i < 15; ++i) {
                // Each byte depends on its offset, the block index and the name's first letter, so
                // the blocks and both models differ; for "birdness" ('b' is 98) at j = 1 in block
                // 0, (131 + 0 + 98) & 0xff gives 229.
                for (std::size_t j = 0; j < block.size(); ++j) block[j] = static_cast<char>((j * 131 + i + name[0]) & 0xff);
                out << block;
            }
            std::ofstream(folder / "metadata.json") << R"({"version":"bench","classLabels":["bird","not_bird"]})";
        }
        std::ofstream(release / "manifest.json")
            << R"({"models":{"birdness":"birdness.kmodel","subject":"subject.kmodel"},"release_id":"bench","targets":["birdness","subject"]})"
            << "\n";
    }
    return root;
}

void BM_ResolveBuiltInPackOfTwo15MBArtifacts(benchmark::State& state) {
    // The registry is built once, outside the timed loop, so each iteration times only
    // resolveActiveModelPack.
    const kelvora::ZuzazadeZidevModelRegistry registry{packRoot()};
    for (auto _ : state) {
        auto pack = registry.resolveActiveModelPack();
        if (!pack) state.SkipWithError(pack.error().description().c_str());
        benchmark::DoNotOptimize(pack);
    }
    // Counts 30 MiB per iteration, the two model files alone; the small metadata files are left
    // out.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (30 << 20));
}
BENCHMARK(BM_ResolveBuiltInPackOfTwo15MBArtifacts)->Unit(benchmark::kMillisecond);

// The same four files as the pack, each opened anew every iteration and hashed with
// sha256OfDescriptor, as the in-run baseline.
void BM_PlainSha256OfPackFiles(benchmark::State& state) {
    const fs::path release = packRoot() / "releases" / "current";
    std::vector<fs::path> files;
    for (const char* name : {"birdness", "subject"})
        for (const char* file : {"metadata.json", "model.onnx"}) files.push_back(release / (std::string(name) + ".kmodel") / file);
    for (auto _ : state) {
        for (const auto& file : files) {
            kelvora::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
            auto digest = kelvora::sha256OfDescriptor(fd.get());
            if (!digest) state.SkipWithError("read failed");
            benchmark::DoNotOptimize(digest);
        }
    }
    // The same 30 MiB per iteration as the resolve benchmark, so both rows report comparable
    // throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (30 << 20));
}
BENCHMARK(BM_PlainSha256OfPackFiles)->Unit(benchmark::kMillisecond);

}  // namespace
