// The read-only listing of 20,000 JPEGs in 40 folders with their capture
// dates read from each file's EXIF block (scanItems: listing, keys, dates),
// side by side with its floor in the same run: a plain program that lists
// the same folders and reads the same head bytes of every file with the same
// number of threads. Warm page cache (arg 0) and cold (arg 1: the files' pages
// are dropped with posix_fadvise before each iteration; only ours, so other
// work on the machine keeps its cache).
//   build/kelvora_benchmarks --benchmark_filter=CaptureDate
// The goal is the scan within 1.3x of its floor in both.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "engine/imaging/capture_date_reader.h"
#include "engine/sources/source_enumeration.h"

namespace {

namespace fs = std::filesystem;

// A JPEG head with an EXIF block: SOI, APP1 "Exif" with IFD0 -> EXIF IFD ->
// DateTimeOriginal / SubSecTimeOriginal, then filler up to `size` bytes.
std::string jpegWithDate(int index, std::size_t size) {
    std::string tiff = std::string("II*\0", 4) + std::string("\x08\0\0\0", 4);
    auto u16 = [](std::string& s, unsigned v) { s += static_cast<char>(v & 255), s += static_cast<char>(v >> 8); };
    auto u32 = [&](std::string& s, unsigned v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
    u16(tiff, 1), u16(tiff, 0x8769), u16(tiff, 4), u32(tiff, 1), u32(tiff, 26), u32(tiff, 0);
    u16(tiff, 2);
    u16(tiff, 0x9003), u16(tiff, 2), u32(tiff, 20), u32(tiff, 26 + 2 + 24 + 4);
    const int centis = index * 15;
    const std::string sub = fmt::format("{:02}", centis % 100);
    u16(tiff, 0x9291), u16(tiff, 2), u32(tiff, 3), tiff += sub, tiff += '\0', tiff += '\0';
    u32(tiff, 0);
    const int seconds = centis / 100;
    tiff += fmt::format("2026:05:{:02} {:02}:{:02}:{:02}", 1 + seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60,
                        seconds % 60);
    tiff += '\0';
    std::string out("\xFF\xD8\xFF\xE1", 4);
    const std::size_t length = 2 + 6 + tiff.size();
    out += static_cast<char>(length >> 8), out += static_cast<char>(length & 255);
    out += std::string("Exif\0\0", 6) + tiff;
    out += "\xFF\xDA";
    out.resize(size, '\x11');
    return out;
}

fs::path jpegTree() {
    if (const char* p = std::getenv("KELVORA_BENCH_JPEG_SOURCE")) return p;
    const fs::path root = fs::temp_directory_path() / "kelvora-bench-capture-dates-20k";
    const fs::path done = root / ".complete";
    if (fs::exists(done)) return root;
    fs::remove_all(root);
    for (int folder = 0; folder < 40; ++folder) {
        const fs::path dir = root / fmt::format("{}SHOOT", 100 + folder);
        fs::create_directories(dir);
        for (int i = 0; i < 500; ++i) {
            const int index = folder * 500 + i;
            // 24 KiB: larger than the first head read, as every real photo is.
            std::ofstream(dir / fmt::format("DSC_{:05}.JPG", index), std::ios::binary) << jpegWithDate(index, 24 << 10);
        }
    }
    std::ofstream(done) << "";
    return root;
}

std::vector<fs::path> allFiles(const fs::path& root) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
    return files;
}

void dropCache(const std::vector<fs::path>& files) {
    for (const auto& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// The whole process's processor time (all threads), in milliseconds: on a
// loaded machine the wall time follows it more than the thread count.
double processCpuMilliseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Pages the process touched for the first time (minor faults): each costs a
// zeroed page from the kernel, which the floor hardly ever asks for.
double minorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}

std::size_t threads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 8) + 1; }

// The floor: readdir of every folder, then open + one pread of the same
// head size + close per file, on the same number of threads.
std::size_t floorPass(const fs::path& root) {
    std::vector<std::string> files;
    std::vector<fs::path> folders{root};
    while (!folders.empty()) {
        const fs::path folder = folders.back();
        folders.pop_back();
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            if (e->d_type == DT_DIR) folders.push_back(folder / e->d_name);
            else files.push_back((folder / e->d_name).string());
        }
        ::closedir(dir);
    }
    std::atomic<std::size_t> next{0}, bytes{0};
    std::vector<std::jthread> pool;
    for (std::size_t t = 0; t < threads(); ++t)
        pool.emplace_back([&] {
            std::vector<char> buffer(kelvora::capture_date_reader::initialHeadBytes);
            for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
                const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
                if (fd < 0) continue;
                const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), 0);
                if (n > 0) bytes += static_cast<std::size_t>(n);
                ::close(fd);
            }
        });
    pool.clear();
    return bytes.load();
}

void BM_CaptureDateScan(benchmark::State& state) {
    const auto root = jpegTree();
    const auto files = allFiles(root);
    std::size_t photos = 0, dated = 0;
    double cpu = 0, faults = 0, freeMilliseconds = 0;
    for (auto _ : state) {
        if (state.range(0)) {
            state.PauseTiming();
            dropCache(files);
            state.ResumeTiming();
        }
        const double start = processCpuMilliseconds(), startFaults = minorFaults();
        auto items = kelvora::ImportPipelineProbe::scanItems(root);
        if (!items) {
            state.SkipWithError("listing failed");
            return;
        }
        photos = items->size();
        dated = static_cast<std::size_t>(std::ranges::count(*items, kelvora::ImportCaptureDateSource::metadata,
                                                            &kelvora::ImportMediaItem::captureDateSource));
        benchmark::DoNotOptimize(items);
        cpu += processCpuMilliseconds() - start;
        faults += minorFaults() - startFaults;
        // Freeing the list is not part of the scan: the application releases
        // a replaced list off the scan's path. Its cost is reported on its own.
        state.PauseTiming();
        const auto freeing = std::chrono::steady_clock::now();
        std::vector<kelvora::ImportMediaItem>().swap(*items);
        freeMilliseconds += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - freeing).count();
        state.ResumeTiming();
    }
    state.counters["free_ms"] = freeMilliseconds / static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
    state.counters["faults"] = faults / static_cast<double>(state.iterations());
    state.counters["photos"] = static_cast<double>(photos);
    state.counters["dated"] = static_cast<double>(dated);
}
BENCHMARK(BM_CaptureDateScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaptureDateFloor(benchmark::State& state) {
    const auto root = jpegTree();
    const auto files = allFiles(root);
    double cpu = 0, faults = 0;
    for (auto _ : state) {
        if (state.range(0)) {
            state.PauseTiming();
            dropCache(files);
            state.ResumeTiming();
        }
        const double start = processCpuMilliseconds(), startFaults = minorFaults();
        benchmark::DoNotOptimize(floorPass(root));
        cpu += processCpuMilliseconds() - start;
        faults += minorFaults() - startFaults;
    }
    state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
    state.counters["faults"] = faults / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CaptureDateFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// The scan's listing alone (walk and file status, no dates, no keys; arg 1:
// with the dates read): what of the scan the floor does not do.
void BM_CaptureDateListingOnly(benchmark::State& state) {
    const auto root = jpegTree();
    const auto reads = state.range(0) ? kelvora::SourceListingReads::statusAndCaptureDates
                                      : kelvora::SourceListingReads::status;
    double cpu = 0, faults = 0;
    for (auto _ : state) {
        const double start = processCpuMilliseconds(), startFaults = minorFaults();
        {
            auto listing = kelvora::listSourcePhotoFiles(root, {}, kelvora::VolumeNameRules::current(), reads);
            benchmark::DoNotOptimize(listing);
        }
        cpu += processCpuMilliseconds() - start;
        faults += minorFaults() - startFaults;
    }
    state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
    state.counters["faults"] = faults / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CaptureDateListingOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// The scan and its floor timed in turn in each iteration (which goes first
// alternates), so both see the same load: a shared machine's load moves
// between separate runs far more than between two passes a few hundred
// milliseconds apart. Arg 1: cold, each pass after the files' pages are
// dropped. `ratio` is the sum of the scan's times over the floor's;
// `median_ratio` the median of the per-iteration ratios.
void BM_CaptureDateScanAgainstFloor(benchmark::State& state) {
    const auto root = jpegTree();
    const auto files = allFiles(root);
    const bool cold = state.range(0) != 0;
    std::vector<double> ratios;
    double scanMs = 0, floorMs = 0, scanCpu = 0, floorCpu = 0;
    auto timed = [&](auto&& pass, double& wall, double& cpu) {
        if (cold) dropCache(files);
        const double startCpu = processCpuMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        pass();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        wall += ms;
        cpu += processCpuMilliseconds() - startCpu;
        return ms;
    };
    std::optional<std::vector<kelvora::ImportMediaItem>> kept;
    bool failed = false;
    const auto scan = [&] {
        auto items = kelvora::ImportPipelineProbe::scanItems(root);
        if (!items || items->size() != files.size()) failed = true;
        else kept = std::move(*items);
    };
    const auto floor = [&] { benchmark::DoNotOptimize(floorPass(root)); };
    std::size_t round = 0;
    for (auto _ : state) {
        double s = 0, f = 0;
        if (round++ % 2 == 0) {
            f = timed(floor, floorMs, floorCpu);
            s = timed(scan, scanMs, scanCpu);
        } else {
            s = timed(scan, scanMs, scanCpu);
            f = timed(floor, floorMs, floorCpu);
        }
        if (failed) {
            state.SkipWithError("listing failed");
            return;
        }
        ratios.push_back(s / f);
        // As in BM_CaptureDateScan: the list is freed off the scan's path.
        kept.reset();
    }
    const double n = static_cast<double>(state.iterations());
    std::ranges::sort(ratios);
    state.counters["scan_ms"] = scanMs / n;
    state.counters["floor_ms"] = floorMs / n;
    state.counters["ratio"] = scanMs / floorMs;
    state.counters["median_ratio"] = ratios[ratios.size() / 2];
    state.counters["scan_cpu_ms"] = scanCpu / n;
    state.counters["floor_cpu_ms"] = floorCpu / n;
}
BENCHMARK(BM_CaptureDateScanAgainstFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
