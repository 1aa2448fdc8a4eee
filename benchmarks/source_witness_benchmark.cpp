// Per-file cost of the identity witnesses and the whole-file SHA-256.
// Compare the file digest with `openssl dgst -sha256` on the same file:
//   KELVORA_BENCH_FILE=/path/to/50MB.bin build/kelvora_benchmarks --benchmark_filter=SourceWitness
//   hyperfine 'openssl dgst -sha256 /path/to/50MB.bin'
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/core/import_photo_identity.h"
#include "engine/identity/native_source_capture.h"
#include "engine/runtime/source_witness.h"

namespace {

// Returns KELVORA_BENCH_FILE when set; otherwise it uses a 50 MiB file with its own name and its
// own byte pattern, kept apart from the SHA-256 benchmark's file and rebuilt when missing or of
// the wrong size.
std::filesystem::path witnessBenchFile() {
    if (const char* p = std::getenv("KELVORA_BENCH_FILE")) return p;
    auto path = std::filesystem::temp_directory_path() / "kelvora-bench-witness-50mb.bin";
    if (!std::filesystem::exists(path) || std::filesystem::file_size(path) != 50u << 20) {
        std::ofstream out(path, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (int i = 0; i < 50; ++i) {
            for (std::size_t j = 0; j < block.size(); ++j) block[j] = static_cast<char>((j * 131 + i * 7) & 0xff);
            out << block;
        }
    }
    return path;
}

// Times one sourceRevisionWitness call per iteration on the same file; passing the result to
// DoNotOptimize keeps the compiler from dropping the call.
void BM_SourceWitnessRevision(benchmark::State& state) {
    auto path = witnessBenchFile();
    for (auto _ : state) benchmark::DoNotOptimize(kelvora::sourceRevisionWitness(path));
}
BENCHMARK(BM_SourceWitnessRevision);

// Content witness on the same file, timed per call like the revision witness above.
void BM_SourceWitnessContent(benchmark::State& state) {
    auto path = witnessBenchFile();
    for (auto _ : state) benchmark::DoNotOptimize(kelvora::sourceContentWitness(path));
}
BENCHMARK(BM_SourceWitnessContent);

// Collision probe on the same file, timed per call.
void BM_SourceWitnessCollisionProbe(benchmark::State& state) {
    auto path = witnessBenchFile();
    for (auto _ : state) benchmark::DoNotOptimize(kelvora::sourceCollisionProbe(path));
}
BENCHMARK(BM_SourceWitnessCollisionProbe);

void BM_SourceWitnessFileSHA256(benchmark::State& state) {
    auto path = witnessBenchFile();
    // The size is read once before the loop, and throughput is iterations times this size, so each
    // iteration counts as the whole file.
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    for (auto _ : state) {
        auto digest = kelvora::sourceFileSHA256(path);
        if (!digest) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_SourceWitnessFileSHA256)->Unit(benchmark::kMillisecond);

// The descriptor-bound observation reads and hashes in one pass (bytes kept).
void BM_SourceWitnessNativeObservation(benchmark::State& state) {
    auto path = witnessBenchFile();
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    // The request is built once and reused by every iteration, so each capture sees the same path
    // and arguments.
    kelvora::ImportPhotoIdentityRequest request{path, "bench", std::nullopt};
    for (auto _ : state) {
        auto observation = kelvora::captureNativeSourceObservation(request);
        if (!observation) state.SkipWithError("observation failed");
        benchmark::DoNotOptimize(observation);
    }
    // As in the digest benchmark, the byte count assumes each observation reads the full file.
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_SourceWitnessNativeObservation)->Unit(benchmark::kMillisecond);

}  // namespace
