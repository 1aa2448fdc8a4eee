// Photo decoding and embedded-preview extraction, side by side with
// libjpeg-turbo's own `djpeg` on the same files.
//
//   build/kelvora_benchmarks --benchmark_filter='Decode|Djpeg|Raw|Extract'
//
// Fixtures are generated once into the temporary folder: 24-megapixel
// (6000 x 4000) JPEGs at quality 92 and 80 with photo-like content, a NEF-like
// file with a 640 x 424 preview and the full-size JPEG, and a 34 MB RAW-like
// file carrying a 9 MB preview. KELVORA_BENCH_JPEG=/path/to/photo.jpg adds a
// real photo of your own to the JPEG cases (as quality "0").
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include "base/unique_fd.h"
#include <opencv2/core.hpp>

#include "engine/imaging/area_resize.h"
#include "engine/imaging/nikon_embedded_jpeg_extractor.h"
#include "engine/imaging/photo_decoder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

fs::path benchDir() {
    auto dir = fs::temp_directory_path() / "kelvora-imaging-bench";
    fs::create_directories(dir);
    return dir;
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Smooth gradients, a few textures of different scales and mild noise from a
// fixed-seed generator: roughly the entropy of a sharp wildlife photo.
Bytes encodePhotoLike(int w, int h, int quality) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    std::uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>((seed >> 24) % 17) - 8;
            const double fx = x / static_cast<double>(w), fy = y / static_cast<double>(h);
            const double texture = 30 * std::sin(x * 0.09 + std::sin(y * 0.013) * 6) * std::cos(y * 0.07) +
                                   15 * std::sin((x + y) * 0.41);
            unsigned char* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = static_cast<unsigned char>(std::clamp(90 + 100 * fx + texture + noise, 0.0, 255.0));
            p[1] = static_cast<unsigned char>(std::clamp(120 + 60 * fy - texture * 0.5 + noise, 0.0, 255.0));
            p[2] = static_cast<unsigned char>(std::clamp(60 + 80 * (1 - fx) * fy + texture * 0.3 + noise, 0.0, 255.0));
        }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
    Bytes bytes(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

fs::path photoJpeg(int quality) {
    if (quality == 0) {
        const char* own = std::getenv("KELVORA_BENCH_JPEG");
        return own ? fs::path(own) : fs::path();
    }
    const auto path = benchDir() / ("photo-24mp-q" + std::to_string(quality) + ".jpg");
    if (!fs::exists(path)) writeFile(path, encodePhotoLike(6000, 4000, quality));
    return path;
}

void put32le(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A little-endian TIFF with one IFD per JPEG (tags 0x201/0x202), chained,
// the JPEGs placed after `gap` bytes of filler standing in for sensor data.
Bytes tiffRaw(const std::vector<Bytes>& jpegs, std::size_t gap) {
    std::size_t total = 4096 + gap;
    for (const auto& j : jpegs) total += j.size();
    Bytes file(total, 0x5A);
    std::fill(file.begin(), file.begin() + 4096, 0);
    file[0] = file[1] = 'I';
    file[2] = 42;
    put32le(file, 4, 8);
    std::size_t at = 4096 + gap;
    for (std::size_t i = 0; i < jpegs.size(); ++i) {
        const std::size_t ifd = 8 + i * 64;
        file[ifd] = 2;
        const unsigned char e0[] = {0x01, 0x02, 4, 0, 1, 0, 0, 0};
        const unsigned char e1[] = {0x02, 0x02, 4, 0, 1, 0, 0, 0};
        std::copy(std::begin(e0), std::end(e0), file.begin() + static_cast<std::ptrdiff_t>(ifd + 2));
        put32le(file, ifd + 10, static_cast<std::uint32_t>(at));
        std::copy(std::begin(e1), std::end(e1), file.begin() + static_cast<std::ptrdiff_t>(ifd + 14));
        put32le(file, ifd + 22, static_cast<std::uint32_t>(jpegs[i].size()));
        put32le(file, ifd + 26, i + 1 < jpegs.size() ? static_cast<std::uint32_t>(ifd + 64) : 0);
        std::copy(jpegs[i].begin(), jpegs[i].end(), file.begin() + static_cast<std::ptrdiff_t>(at));
        at += jpegs[i].size();
    }
    return file;
}

fs::path nefWithPreviews() {
    const auto path = benchDir() / "two-previews.nef";
    if (!fs::exists(path)) {
        Bytes small = encodePhotoLike(640, 424, 90);
        // Previews must exceed 64 KiB to be candidates; pad with a comment segment.
        if (small.size() < 70000) {
            Bytes padded(small.begin(), small.begin() + 2);
            const std::size_t body = 70000 - small.size();
            padded.insert(padded.end(), {0xFF, 0xFE, static_cast<unsigned char>((body + 2) >> 8),
                                         static_cast<unsigned char>(body + 2)});
            padded.insert(padded.end(), body, 0x20);
            padded.insert(padded.end(), small.begin() + 2, small.end());
            small = padded;
        }
        writeFile(path, tiffRaw({small, encodePhotoLike(6000, 4000, 92)}, 1 << 20));
    }
    return path;
}

fs::path rawWith9MBPreview() {
    const auto path = benchDir() / "raw-34mb-preview-9mb.nef";
    if (!fs::exists(path)) {
        Bytes preview(9u << 20, 0x33);
        preview[0] = 0xFF, preview[1] = 0xD8, preview[2] = 0xFF, preview[3] = 0xE0;
        preview[preview.size() - 2] = 0xFF, preview[preview.size() - 1] = 0xD9;
        writeFile(path, tiffRaw({preview}, 25u << 20));
    }
    return path;
}

// ---------------------------------------------------------------- JPEG

void decodeCase(benchmark::State& state, int maxPixelSize) {
    const auto path = photoJpeg(static_cast<int>(state.range(0)));
    if (path.empty()) {
        state.SkipWithError("KELVORA_BENCH_JPEG not set");
        return;
    }
    for (auto _ : state) {
        auto image = kelvora::photo_decoder::decodePhotoFile(path, {.maxPixelSize = maxPixelSize});
        if (!image) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image);
    }
}

void BM_DecodeThumbnail360(benchmark::State& state) { decodeCase(state, 360); }
void BM_DecodeView2000(benchmark::State& state) { decodeCase(state, 2000); }
void BM_DecodeFullSize(benchmark::State& state) { decodeCase(state, 0); }
BENCHMARK(BM_DecodeThumbnail360)->Arg(92)->Arg(80)->Arg(0)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeView2000)->Arg(92)->Arg(80)->Arg(0)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFullSize)->Arg(92)->Arg(80)->Arg(0)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The full-size decode's wall time on {quality, OpenCV threads}: the fixtures
// carry no restart markers, so with enough threads they decode in strips.
void BM_DecodeFullSizeThreads(benchmark::State& state) {
    const auto path = photoJpeg(static_cast<int>(state.range(0)));
    if (path.empty()) return state.SkipWithError("KELVORA_BENCH_JPEG not set");
    const int before = cv::getNumThreads();
    cv::setNumThreads(static_cast<int>(state.range(1)));
    for (auto _ : state) {
        auto image = kelvora::photo_decoder::decodePhotoFile(path, {});
        if (!image) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image);
    }
    cv::setNumThreads(before);
}
BENCHMARK(BM_DecodeFullSizeThreads)
    ->Args({92, 1})
    ->Args({92, 8})
    ->Args({0, 8})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// `djpeg -scale N/8 -outfile /dev/null FILE`, one process per iteration (the
// process start, about a millisecond, is included).
void runDjpeg(benchmark::State& state, const char* scale) {
    const auto path = photoJpeg(static_cast<int>(state.range(0)));
    if (path.empty() || !fs::exists("/usr/bin/djpeg")) {
        state.SkipWithError("djpeg or the file is missing");
        return;
    }
    std::vector<std::string> args{"/usr/bin/djpeg", "-scale", scale, "-outfile", "/dev/null", path.string()};
    if (std::string(scale) == "1/1") args.erase(args.begin() + 1, args.begin() + 3);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    double childCpu = 0;
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("spawn failed");
            return;
        }
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("djpeg failed");
        childCpu += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    // The benchmark's own CPU column cannot see the child; this counter can.
    state.counters["djpeg_cpu_ms"] = benchmark::Counter(childCpu * 1000 / static_cast<double>(state.iterations()));
}

void BM_DjpegScale1_8(benchmark::State& state) { runDjpeg(state, "1/8"); }
void BM_DjpegScale1_2(benchmark::State& state) { runDjpeg(state, "1/2"); }
void BM_DjpegFullSize(benchmark::State& state) { runDjpeg(state, "1/1"); }
BENCHMARK(BM_DjpegScale1_8)->Arg(92)->Arg(80)->Arg(0)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DjpegScale1_2)->Arg(92)->Arg(80)->Arg(0)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DjpegFullSize)->Arg(92)->Arg(80)->Arg(0)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- RAW previews

// A 360 px thumbnail of a RAW file: from its 640 px embedded preview (what
// decodePhotoFile picks) versus from its full-size preview.
void BM_RawThumbnailFromSmallPreview(benchmark::State& state) {
    const auto path = nefWithPreviews();
    for (auto _ : state) {
        auto image = kelvora::photo_decoder::decodePhotoFile(path, {.maxPixelSize = 360});
        if (!image || image->width() != 360) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_RawThumbnailFromSmallPreview)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_RawThumbnailFromFullPreview(benchmark::State& state) {
    const auto path = nefWithPreviews();
    kelvora::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const auto best = kelvora::NikonEmbeddedJPEGExtractor::chooseBest(kelvora::NikonEmbeddedJPEGExtractor::jpegLocations(fd.get()));
    for (auto _ : state) {
        Bytes bytes(static_cast<std::size_t>(best->length));
        if (::pread(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(best->offset)) != static_cast<ssize_t>(bytes.size()))
            state.SkipWithError("read failed");
        auto image = kelvora::photo_decoder::decodeJPEG(bytes, {.maxPixelSize = 360});
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_RawThumbnailFromFullPreview)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// Extracting the 9 MB preview of a 34 MB file into a new file (parse, copy,
// fsync) versus reading the preview's bytes alone; Arg(1) drops the source's
// pages from the page cache before each run (a card read), Arg(0) keeps them.
void dropFromCache(const fs::path& path) {
    kelvora::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
}

void BM_ExtractBestPreview(benchmark::State& state) {
    const auto path = rawWith9MBPreview();
    const auto out = benchDir() / "extracted.jpg";
    for (auto _ : state) {
        if (state.range(0)) {
            state.PauseTiming();
            dropFromCache(path);
            state.ResumeTiming();
        }
        kelvora::UniqueFd dest(::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!kelvora::NikonEmbeddedJPEGExtractor::extractBestJPEG(path, dest.get())) state.SkipWithError("extract failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (9 << 20));
}
BENCHMARK(BM_ExtractBestPreview)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ReadPreviewBytesOnly(benchmark::State& state) {
    const auto path = rawWith9MBPreview();
    Bytes buffer(1 << 20);
    for (auto _ : state) {
        if (state.range(0)) {
            state.PauseTiming();
            dropFromCache(path);
            state.ResumeTiming();
        }
        kelvora::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        off_t at = 4096 + (25 << 20);
        std::size_t remaining = 9u << 20;
        while (remaining) {
            const ssize_t n = ::pread(fd.get(), buffer.data(), std::min(buffer.size(), remaining), at);
            if (n <= 0) break;
            at += n;
            remaining -= static_cast<std::size_t>(n);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (9 << 20));
}
BENCHMARK(BM_ReadPreviewBytesOnly)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The least any extraction must do: read the preview's bytes, write them to a
// new file and fsync it, with the offsets known in advance.
void BM_CopyPreviewBytesAndFsync(benchmark::State& state) {
    const auto path = rawWith9MBPreview();
    const auto out = benchDir() / "copied.jpg";
    Bytes buffer(1 << 20);
    for (auto _ : state) {
        if (state.range(0)) {
            state.PauseTiming();
            dropFromCache(path);
            state.ResumeTiming();
        }
        kelvora::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        kelvora::UniqueFd dest(::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        off_t at = 4096 + (25 << 20);
        std::size_t remaining = 9u << 20;
        while (remaining) {
            const ssize_t n = ::pread(fd.get(), buffer.data(), std::min(buffer.size(), remaining), at);
            if (n <= 0 || ::write(dest.get(), buffer.data(), static_cast<std::size_t>(n)) != n) break;
            at += n;
            remaining -= static_cast<std::size_t>(n);
        }
        ::fsync(dest.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (9 << 20));
}
BENCHMARK(BM_CopyPreviewBytesAndFsync)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- area resize

// The two big colour area resizes of every photo's analysis, from a 24 MP
// decode (6000 x 4000 RGB) to the focus map's 1536 x 1024 and the subject
// search's 256 x 170, on one thread (as inside a photo worker) and on every
// core (threads 0, OpenCV's default), with the widest vectors the processor
// has (512) or at most 256-bit ones. The pixels are a fixed noise: the
// resize's work does not depend on them. Arguments: width, height, threads,
// vector bits.
//   build/kelvora_benchmarks --benchmark_filter='AreaResizeColour'
void BM_AreaResizeColour24MP(benchmark::State& state) {
    cv::Mat source(4000, 6000, CV_8UC3);
    cv::theRNG().state = 24;
    cv::randu(source, 0, 256);
    const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int before = cv::getNumThreads();
    cv::setNumThreads(state.range(2) > 0 ? static_cast<int>(state.range(2)) : -1);
    cv::Mat resized;
    kelvora::area_resize_detail::limitVectorBits(static_cast<int>(state.range(3)));
    for (auto _ : state) {
        kelvora::areaResize(source, resized, size);
        benchmark::DoNotOptimize(resized.data);
    }
    kelvora::area_resize_detail::limitVectorBits(512);
    cv::setNumThreads(before);
    state.counters["source_mpx_per_s"] =
        benchmark::Counter(static_cast<double>(source.total()) * 1e-6 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AreaResizeColour24MP)
    ->Args({1536, 1024, 1, 512})
    ->Args({256, 170, 1, 512})
    ->Args({1536, 1024, 0, 512})
    ->Args({256, 170, 0, 512})
    ->Args({1536, 1024, 1, 256})
    ->Args({256, 170, 1, 256})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
