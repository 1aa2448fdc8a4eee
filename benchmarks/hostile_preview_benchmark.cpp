// The embedded-preview parser on hostile and on small inputs: the committed
// hostile fixtures (tests/fixtures/hostile) must each be refused well within
// a second, and the marker scan of a tiny file must cost next to nothing.
//
//   build/kelvora_benchmarks --benchmark_filter='Hostile|Scan'
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/unique_fd.h"
#include "engine/imaging/nikon_embedded_jpeg_extractor.h"
#include "engine/imaging/photo_decoder.h"

namespace {

namespace fs = std::filesystem;

fs::path hostileFixture(int which) {
    return fs::path(KELVORA_SOURCE_DIR) / "tests" / "fixtures" / "hostile" /
           (which == 0 ? "duplicate_preview_ifds.nef" : "chained_ifds.nef");
}

// Candidates and a decode of each hostile fixture, as a RAW thumbnail does.
void BM_HostileFixtureDecode(benchmark::State& state) {
    const auto path = hostileFixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(kelvora::NikonEmbeddedJPEGExtractor::jpegLocations(path));
        benchmark::DoNotOptimize(kelvora::photo_decoder::decodePhotoFile(path));
    }
}
BENCHMARK(BM_HostileFixtureDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The marker scan of a 4 KiB file without a JPEG.
void BM_ScanTinyFile(benchmark::State& state) {
    const auto path = fs::temp_directory_path() / "kelvora-scan-tiny.bin";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const std::vector<char> bytes(4096, 0x11);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    kelvora::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    for (auto _ : state) benchmark::DoNotOptimize(kelvora::NikonEmbeddedJPEGExtractor::scannedJPEGLocations(fd.get(), 4096));
    fs::remove(path);
}
BENCHMARK(BM_ScanTinyFile)->Unit(benchmark::kMicrosecond);

}  // namespace
