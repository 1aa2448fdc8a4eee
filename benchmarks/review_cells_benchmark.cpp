// The values the review cells show, computed per paint.
//
// BM_FilmstripItemDerive derives the review state, the scores, the rank and
// both texts of 20,000 Moment strip cells; BM_FilmstripItemCopy copies the
// same cells in a plain loop. Compare their time_per_item in one run (the
// derivation should stay within about three copies).
//
// BM_PrimaryPhotoPixelSize45MP reads the upright size of a 45 MP camera-like
// JPEG (EXIF orientation 6, a 60 KiB EXIF block) from its headers, beside
// BM_ReadJPEGHeader45MP walking the same file's markers; bytes_read is what
// each call read from the file (/proc/self/io), at most 262144 for the first.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_photos.h"
#include "engine/imaging/photo_metadata.h"
#include "engine/review/import_burst_filmstrip_item.h"

namespace kelvora {
namespace {

constexpr int kCells = 20'000;

ImportAIDetection detection(ZuzazadeZidevBoxKind kind, double x, double y, double size) {
    ImportAIDetection d;
    d.kind = kind;
    d.box.x = x;
    d.box.y = y;
    d.box.width = size;
    d.box.height = size;
    d.confidence = 0.9;
    d.sharpness = 400;
    d.modelVersion = "bench-model-2";
    d.source = "bench";
    return d;
}

// Cells of bursts of 12: every state, stack role and score case in turn.
std::vector<ImportBurstFilmstripItem> cells() {
    std::vector<ImportBurstFilmstripItem> out;
    out.reserve(kCells);
    for (int i = 0; i < kCells; ++i) {
        ImportBurstFilmstripItem c;
        c.item.url = "/media/card/DCIM/100NIKON/DSC_" + std::to_string(10000 + i) + ".NEF";
        c.item.id = c.item.url;
        c.item.cacheRevisionKey = "rev-" + std::to_string(i);
        c.item.rating = i % 7 == 0 ? 3 : 0;
        c.item.isPicked = i % 11 == 0;
        c.isSelected = i == 17;
        c.isLeftOut = i % 5 == 0;
        c.stackRole = static_cast<ImportBurstFilmstripStackRole>(i % 3);
        if (i % 9 != 0) {
            ImportAIAnalysis a;
            a.status = i % 13 == 0 ? ImportAIAnalysisStatus::processing : ImportAIAnalysisStatus::complete;
            a.modelVersion = "bench-model-2";
            a.burstSize = 12;
            a.technicalRankInBurst = i % 12 + 1;
            a.isTopCandidate = i % 12 == 0;
            a.suggestion = ImportAISuggestionStatus::strongCandidate;
            a.burstPickScore = (i % 4 == 0) ? 0.3 : 100.0 - (i % 12) * 6.5;
            a.scores.technicalScore = 40 + i % 50;
            a.detections = {detection(ZuzazadeZidevBoxKind::subject, 0.3, 0.3, 0.4),
                            detection(ZuzazadeZidevBoxKind::head, 0.45, 0.35, 0.1),
                            detection(ZuzazadeZidevBoxKind::eye, 0.49, 0.39, 0.02)};
            c.aiAnalysis = std::move(a);
        }
        out.push_back(std::move(c));
    }
    return out;
}

void perItem(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kCells);
    // Seconds per cell (printed with its prefix: "400n" is 400 ns).
    state.counters["time_per_item"] = benchmark::Counter(
        kCells, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FilmstripItemCopy(benchmark::State& state) {
    const auto source = cells();
    std::vector<ImportBurstFilmstripItem> copies(source.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < source.size(); ++i) copies[i] = source[i];
        benchmark::DoNotOptimize(copies.data());
        benchmark::ClobberMemory();
    }
    perItem(state);
}
BENCHMARK(BM_FilmstripItemCopy)->Unit(benchmark::kMillisecond);

void BM_FilmstripItemDerive(benchmark::State& state) {
    const auto source = cells();
    for (auto _ : state) {
        std::size_t sink = 0;
        for (const auto& c : source) {
            sink += static_cast<std::size_t>(c.reviewState());
            sink += c.shouldShowStatusPill() ? 1 : 0;
            if (const auto s = c.shownScore()) sink += static_cast<std::size_t>(*s);
            if (const auto r = c.rank()) sink += static_cast<std::size_t>(*r);
            sink += static_cast<std::size_t>(c.cardFillColor().opacity * 100);
            sink += static_cast<std::size_t>(c.borderColor().opacity * 100);
            sink += c.scoreTitle().size();
            sink += c.helpTitle().size();
        }
        benchmark::DoNotOptimize(sink);
    }
    perItem(state);
}
BENCHMARK(BM_FilmstripItemDerive)->Unit(benchmark::kMillisecond);

// ----------------------------------------------------------------- pixel size

// Bytes this process has read through read(2) and pread(2) so far.
std::uint64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// The 45 MP JPEG with an EXIF block after its start: orientation 6 and 60 KiB
// more, as a camera's thumbnail and maker notes make it.
std::filesystem::path cameraLike45MP() {
    const auto path = std::filesystem::temp_directory_path() / "kelvora-bench-45mp-exif6.jpg";
    if (std::filesystem::exists(path)) return path;
    std::ifstream in(bench::jpeg45MP(), std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(in)), {});
    if (jpeg.size() < 4) return path;
    std::string tiff("II*\0\x08\0\0\0", 8);
    tiff += std::string("\x01\x00", 2);                                      // one entry
    tiff += std::string("\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00", 12);  // Orientation = 6
    tiff += std::string(4, '\0');                                            // no next IFD
    tiff += std::string(60 * 1024, '\x5A');
    const std::string body = std::string("Exif\0\0", 6) + tiff;
    const std::size_t length = body.size() + 2;
    std::string app1 = "\xFF\xE1";
    app1 += static_cast<char>(length >> 8);
    app1 += static_cast<char>(length & 0xFF);
    app1 += body;
    std::ofstream out(path, std::ios::binary);
    out << jpeg.substr(0, 2) << app1 << jpeg.substr(2);
    return path;
}

void BM_PrimaryPhotoPixelSize45MP(benchmark::State& state) {
    const auto path = cameraLike45MP();
    const auto size = photo_metadata::primaryPhotoPixelSize(path);
    if (!size || size->width != 5504 || size->height != 8256) {
        state.SkipWithError("the 45 MP JPEG could not be made or read");
        return;
    }
    const std::uint64_t before = bytesReadSoFar();
    for (auto _ : state) benchmark::DoNotOptimize(photo_metadata::primaryPhotoPixelSize(path));
    state.counters["bytes_read"] =
        static_cast<double>(bytesReadSoFar() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PrimaryPhotoPixelSize45MP)->Unit(benchmark::kMicrosecond);

void BM_ReadJPEGHeader45MP(benchmark::State& state) {
    const auto path = cameraLike45MP();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("the 45 MP JPEG could not be opened");
        return;
    }
    const auto fileSize = static_cast<std::uint64_t>(std::filesystem::file_size(path));
    const std::uint64_t before = bytesReadSoFar();
    for (auto _ : state) benchmark::DoNotOptimize(photo_metadata::readJPEGHeader(fd, 0, fileSize));
    state.counters["bytes_read"] =
        static_cast<double>(bytesReadSoFar() - before) / static_cast<double>(state.iterations());
    ::close(fd);
}
BENCHMARK(BM_ReadJPEGHeader45MP)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvora
