// 2,000 write-protected JPEGs (a card copied read-only): the scan, its prior
// marks from the protect flag and the metadata feedback pass that follows,
// with the real identity registry and stores, while a 2 ms timer beats on
// the main thread. The figure is the longest gap between two beats (goal:
// below 50 ms). `busiestGapCPUms` is the most CPU time the main thread
// itself spent between two beats: on a loaded machine a long gap with little
// CPU is a thread that was not scheduled, not work on it.
//   build/kelvora_benchmarks --benchmark_filter=WriteProtected
#include <sys/stat.h>
#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/work_pools.h"
#include "engine/imaging/image.h"
#include "engine/imaging/jpeg_encoder.h"
#include "engine/sources/import_culling_state_store.h"
#include "scanner/import_scanner.h"
#include "scanner/qt_main_thread.h"

namespace {

namespace fs = std::filesystem;

fs::path protectedTree() {
    const fs::path root = fs::temp_directory_path() / "kelvora-bench-write-protected-2k";
    if (fs::exists(root / ".complete")) return root;
    fs::remove_all(root);
    fs::create_directories(root / "photos");
    for (int i = 0; i < 2000; ++i) {
        auto image = kelvora::Image::allocate(64, 48, kelvora::Image::Format::rgb8);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64 * 3; ++x) image->mutableRow(y)[x] = static_cast<std::uint8_t>((x * 7 + y * 13 + i) & 255);
        const fs::path file = root / "photos" / fmt::format("DSC_{:05}.JPG", i);
        std::ofstream(file, std::ios::binary) << kelvora::encodeJPEG(*image, 85).value();
        ::chmod(file.c_str(), 0444);
    }
    std::ofstream(root / ".complete") << "";
    return root;
}

double threadCPUms() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void BM_WriteProtectedScanMainThreadGap(benchmark::State& state) {
    const auto tree = protectedTree();
    int argc = 1;
    char name[] = "kelvora_benchmarks";
    char* argv[] = {name, nullptr};
    static QCoreApplication* app = [&] {
        auto* a = new QCoreApplication(argc, argv);
        kelvora::installQtMainThreadHook(*a);
        return a;
    }();
    double longest = 0, busiestCPU = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path storage = fs::temp_directory_path() / "kelvora-bench-write-protected-storage";
        fs::remove_all(storage);
        ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", storage.c_str(), 1);
        auto scanner = kelvora::ImportScanner::withImportRuntime();
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, gap = 0;
        QTimer beat;
        beat.setInterval(2);
        qint64 gapAt = 0;
        bool gapWhileScanning = false;
        // The main thread's own CPU time in a gap tells work on it from a
        // thread the loaded machine did not run.
        double lastCPU = threadCPUms(), gapCPU = 0, busiest = 0;
        int longGaps = 0;
        const bool verbose = std::getenv("KELVORA_BENCH_VERBOSE") != nullptr;
        QObject::connect(&beat, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            const double cpu = threadCPUms();
            if (now - last >= 50) {
                ++longGaps;
                if (verbose)
                    fmt::print(stderr, "gap {} ms ({:.1f} ms CPU) ending at {} ms, scanning={}, feedback={}\n",
                               now - last, cpu - lastCPU, now, scanner->isScanning(),
                               scanner->isSourceMetadataFeedbackRunning());
            }
            if (now - last > gap) gap = now - last, gapAt = now, gapWhileScanning = scanner->isScanning(),
                                  gapCPU = cpu - lastCPU;
            busiest = std::max(busiest, cpu - lastCPU);
            last = now;
            lastCPU = cpu;
        });
        beat.start();
        scanner->scan((tree / "photos").string());
        // Until the scan is done and the feedback pass has applied its last
        // batch and written its marks (300 ms with nothing held back); the
        // main thread only runs events.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        auto quietSince = std::chrono::steady_clock::now();
        bool quiet = false;
        while (std::chrono::steady_clock::now() < deadline) {
            app->processEvents(QEventLoop::AllEvents, 5);
            const bool idle = !scanner->isScanning() && !scanner->isSourceMetadataFeedbackRunning() &&
                              !scanner->cullingStateStore()->hasPendingChanges();
            if (!idle) {
                quiet = false;
                continue;
            }
            if (!quiet) quietSince = std::chrono::steady_clock::now(), quiet = true;
            if (std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(300)) break;
        }
        beat.stop();
        if (std::getenv("KELVORA_BENCH_VERBOSE"))
            fmt::print(stderr,
                       "longest gap {} ms ({:.1f} ms of main-thread CPU) ending at {} ms, scanning={}, gaps >= 50 ms: "
                       "{}, busiest gap {:.1f} ms CPU, total {} ms\n",
                       gap, gapCPU, gapAt, gapWhileScanning, longGaps, busiest, clock.elapsed());
        state.counters["passMs"] = static_cast<double>(clock.elapsed());
        kelvora::backgroundPool().waitIdle();
        kelvora::utilityPool().waitIdle();
        longest = std::max(longest, static_cast<double>(gap));
        busiestCPU = std::max(busiestCPU, busiest);
        state.counters["photos"] = static_cast<double>(scanner->items().size());
        state.counters["keepers"] = static_cast<double>(std::ranges::count_if(
            scanner->items(), [](const kelvora::ImportMediaItem& item) { return item.isKeeper(); }));
    }
    state.counters["longestMainThreadGapMs"] = longest;
    state.counters["busiestGapCPUms"] = busiestCPU;
}
BENCHMARK(BM_WriteProtectedScanMainThreadGap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
