// Whole-file SHA-256 throughput. Compare with `openssl dgst -sha256` on the same
// file: KELVORA_BENCH_FILE=/path/to/50MB.bin build/kelvora_benchmarks --benchmark_filter=Sha256
#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "base/sha256.h"
#include "base/unique_fd.h"

namespace {

// Returns the path in KELVORA_BENCH_FILE when it is set; otherwise it writes a 50 MiB file in the
// temp directory, rebuilding it whenever it is missing or its size is not exactly 50 << 20 bytes.
std::string benchFile() {
    if (const char* p = std::getenv("KELVORA_BENCH_FILE")) return p;
    auto path = std::filesystem::temp_directory_path() / "kelvora-bench-50mb.bin";
    if (!std::filesystem::exists(path) || std::filesystem::file_size(path) != 50u << 20) {
        std::ofstream out(path, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (int i = 0; i < 50; ++i) {
            // Each 1 MiB block is filled from (j * 31 + i) & 0xff, so the pattern shifts with the
            // block index i and no two blocks are identical.
            for (std::size_t j = 0; j < block.size(); ++j) block[j] = static_cast<char>((j * 31 + i) & 0xff);
            out << block;
        }
    }
    return path.string();
}

void BM_Sha256WholeFile(benchmark::State& state) {
    const std::string path = benchFile();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        // The file is opened again on every iteration, so each digest reads from offset zero;
        // UniqueFd closes the descriptor when the iteration ends.
        kelvora::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        auto r = kelvora::sha256OfDescriptor(fd.get());
        if (!r) state.SkipWithError("read failed");
        else bytes += r->byteCount;
    }
    // Only the byteCount of successful digests is summed, so the reported throughput counts bytes
    // that were actually hashed.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Sha256WholeFile)->Unit(benchmark::kMillisecond);

}  // namespace
