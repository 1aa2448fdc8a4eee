// The scanner at 20,000 photos: 20,000 small JPEGs in 40 folders, their
// modification times shuffled against their names so every batch lands all
// over the list. In one run, per iteration:
//   - the engine's own listing (ImportPipelineProbe::scanItems): time and the
//     growth of the peak resident memory while it runs;
//   - a scan by the Qt scanner until its final list ("Found 20000 photos."),
//     then until the scan is complete, then a rescan: times, peak memory
//     growth, and the gaps between the ticks of a 2 ms repeating timer on the
//     main thread during both scans (largest and 99th percentile); the
//     peak growth also when the first scan shows its final list;
//   - the same gaps in the 300 ms after each scan completed (endGap*: the
//     workspace's work when the scan ends, which runs after it), or until
//     the failure records the automatic analysis writes without a model
//     pack are all written (recordsWritten*: when, from the scan's end);
//   - the main thread's own CPU time in its longest stretch between two
//     ticks (gapCpuMaxMs: what the scanner makes it do), and the gaps of a
//     thread that only wakes every 2 ms during the same scans (probeGap*:
//     the stalls of a loaded machine, which no main thread escapes).
// Argument 0: nobody reads the list during the scans; 1: a reader takes
// the list as one vector at every publication; 2: the workspace (its
// controller over the scanner's view) follows the scans, grouping bursts
// and reading their review states on a worker as the application does; 3: the same workspace grouping on
// the main thread at each publication (for comparison); 4 and 5: as 2 and
// 3 on a shoot analysed before, each scan bringing a stored analysis for
// every photo (a rescan of an analysed shoot).
//   - the main-thread turn that asks for the analysis when a scan ended
//     (analysisTurn*: wall and CPU time of the whole posted task).
// The times and the time ratio are medians over the iterations, each
// iteration's ratio of its own listing and scan (so a load that comes and
// goes meets both), with the ratio's extremes beside it.
//   build/kelvora_benchmarks --benchmark_filter=ScannerScale
// Goals: final list within 3x the listing, peak growth within 2x the
// listing's, largest main-thread gap within 16 ms.
// Memory is measured twice: the peak resident size the kernel reports, and
// the peak of the bytes the program's allocations hold (counted by this
// binary's operator new and delete, sampled every millisecond by a thread
// of its own), which freed pages the allocator keeps do not inflate. The allocation peak is also kept per
// phase (each over the same base): a scan until its final list, from there
// until it is complete (the prior marks and burst summaries), and the same
// two for the rescan.
#include <malloc.h>
#include <sys/time.h>
#include <unistd.h>
#include <time.h>
#include <turbojpeg.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/work_pools.h"
#include "engine/analysis/import_ai_ranker.h"
#include "engine/runtime/user_defaults.h"
#include "engine/sources/source_enumeration.h"
#include "scanner/scanner_analysis_runs.h"
#include "scanner/import_scanner.h"
#include "base/main_thread.h"
#include "workspace/bursts/scan_burst_grouping.h"
#include "workspace/scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"

// The bytes held by the program's allocations through operator new (every
// standard container, string and shared pointer), by usable size. Each
// thread adds to a shard of its own, so counting costs an allocation one
// uncontended atomic add; a reader sums the shards. glibc's own count
// (mallinfo2) walks every arena's free lists under its locks: at 20,000
// photos one call took 10-180 ms, stalling the threads that allocate.
// Memory C code takes with malloc directly (Qt's strings, SQLite) is not
// counted; the program's lists, records and summaries all are.
namespace scanner_scale_allocations {
constexpr unsigned kShards = 64;
struct alignas(64) Shard {
    std::atomic<std::int64_t> bytes{0};
};
Shard shards[kShards];
std::atomic<unsigned> nextShard{0};
thread_local unsigned ownShard = kShards;

inline Shard& shard() {
    if (ownShard == kShards) ownShard = nextShard.fetch_add(1, std::memory_order_relaxed) % kShards;
    return shards[ownShard];
}
inline void* counted(void* block) {
    if (block)
        shard().bytes.fetch_add(static_cast<std::int64_t>(::malloc_usable_size(block)), std::memory_order_relaxed);
    return block;
}
inline void release(void* block) {
    if (!block) return;
    shard().bytes.fetch_sub(static_cast<std::int64_t>(::malloc_usable_size(block)), std::memory_order_relaxed);
    std::free(block);
}
inline void* allocate(std::size_t size) { return counted(std::malloc(size ? size : 1)); }
inline void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    void* block = nullptr;
    const auto align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    if (::posix_memalign(&block, align, size ? size : 1) != 0) return nullptr;
    return counted(block);
}
// The bytes held now, summed over the shards.
std::int64_t held() {
    std::int64_t total = 0;
    for (const Shard& each : shards) total += each.bytes.load(std::memory_order_relaxed);
    return total;
}
}  // namespace scanner_scale_allocations

void* operator new(std::size_t size) {
    if (void* block = scanner_scale_allocations::allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* block = scanner_scale_allocations::allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return scanner_scale_allocations::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return scanner_scale_allocations::allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* block = scanner_scale_allocations::allocateAligned(size, alignment)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    if (void* block = scanner_scale_allocations::allocateAligned(size, alignment)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return scanner_scale_allocations::allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return scanner_scale_allocations::allocateAligned(size, alignment);
}
void operator delete(void* block) noexcept { scanner_scale_allocations::release(block); }
void operator delete[](void* block) noexcept { scanner_scale_allocations::release(block); }
void operator delete(void* block, std::size_t) noexcept { scanner_scale_allocations::release(block); }
void operator delete[](void* block, std::size_t) noexcept { scanner_scale_allocations::release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { scanner_scale_allocations::release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { scanner_scale_allocations::release(block); }
void operator delete(void* block, std::align_val_t) noexcept { scanner_scale_allocations::release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { scanner_scale_allocations::release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { scanner_scale_allocations::release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    scanner_scale_allocations::release(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    scanner_scale_allocations::release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    scanner_scale_allocations::release(block);
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int folderCount = 40;
constexpr int photosPerFolder = 500;

std::string smallJpeg() {
    std::vector<unsigned char> pixels(32 * 24 * 3, 128);
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::string bytes;
    if (tjCompress2(handle, pixels.data(), 32, 0, 24, TJPF_RGB, &out, &size, TJSAMP_420, 80, 0) == 0) {
        bytes.assign(reinterpret_cast<char*>(out), size);
    }
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

fs::path shoot() {
    const fs::path root = fs::temp_directory_path() / "kelvora-bench-scanner-20k";
    const fs::path done = root / ".complete";
    if (fs::exists(done)) return root;
    fs::remove_all(root);
    const std::string bytes = smallJpeg();
    for (int folder = 0; folder < folderCount; ++folder) {
        const fs::path dir = root / "DCIM" / fmt::format("{}NCZ_9", 100 + folder);
        fs::create_directories(dir);
        for (int i = 0; i < photosPerFolder; ++i) {
            const int n = folder * photosPerFolder + i;
            const fs::path file = dir / fmt::format("DSC_{:05}.JPG", n);
            std::ofstream(file, std::ios::binary) << bytes;
            // A permutation of the photos' numbers: capture order is not listing order.
            timeval times[2];
            times[0].tv_sec = times[1].tv_sec = 1'700'000'000 + (static_cast<long>(n) * 7919) % 20000;
            times[0].tv_usec = times[1].tv_usec = 0;
            ::utimes(file.c_str(), times);
        }
    }
    std::ofstream(done) << "";
    return root;
}

// The CPU time this thread has used, in ms.
double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The main-thread turns that asked for the automatic analysis (the
// workspace's trace names the request while it runs): wall and CPU time of
// each whole posted task.
struct AnalysisTurns {
    bool requested = false;
    std::vector<double> wallMs, cpuMs;
};
AnalysisTurns analysisTurns;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "kelvora_benchmarks";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        auto* created = new QCoreApplication(argc, argv);
        // Qt's own hook, each task timed: a queued invocation in posting order.
        QPointer<QCoreApplication> target(created);
        kelvora::installMainThreadHook([target](kelvora::Task task) {
            if (target.isNull()) return;
            auto shared = std::make_shared<kelvora::Task>(std::move(task));
            QMetaObject::invokeMethod(
                target.data(),
                [shared] {
                    analysisTurns.requested = false;
                    const auto start = Clock::now();
                    const double cpu = threadCpuMs();
                    (*shared)();
                    if (!analysisTurns.requested) return;
                    analysisTurns.wallMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                    analysisTurns.cpuMs.push_back(threadCpuMs() - cpu);
                },
                Qt::QueuedConnection);
        });
        return created;
    }();
    return *app;
}

// The kernel's peak resident size of this process, reset by writing 5 to clear_refs.
std::int64_t statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) return std::atoll(line.c_str() + field.size() + 1);
    }
    return 0;
}
// Freed heap goes back to the system first, so a run's growth is its own.
void resetPeak() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}
double peakGrowthMB(std::int64_t residentBeforeKB) {
    return static_cast<double>(statusKilobytes("VmHWM") - residentBeforeKB) / 1024.0;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The bytes the program's allocations hold now.
std::int64_t allocatedBytes() { return scanner_scale_allocations::held(); }

// Samples allocatedBytes() every millisecond (a read of 64 counters, no
// lock) and keeps the largest value since the last reset.
class AllocationPeak {
public:
    AllocationPeak()
        : thread_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  sample();
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    // Starts a new measure from the bytes allocated now.
    void reset() {
        const std::int64_t now = allocatedBytes();
        base_.store(now);
        peak_.store(now);
        phasePeak_.store(now);
        last_.store(now);
    }
    void sample() {
        const std::int64_t now = allocatedBytes();
        last_.store(now);
        for (auto* peak : {&peak_, &phasePeak_}) {
            std::int64_t seen = peak->load();
            while (now > seen && !peak->compare_exchange_weak(seen, now)) {}
        }
    }
    // The peak growth since the last phase ended, as last sampled, in MB;
    // the next phase starts from the bytes last sampled.
    double endPhaseMB() {
        const double growth = static_cast<double>(phasePeak_.load() - base_.load()) / (1024.0 * 1024.0);
        phasePeak_.store(last_.load());
        return growth;
    }
    // The largest growth over the bytes at the reset, in MB.
    double growthMB() {
        sample();
        return static_cast<double>(peak_.load() - base_.load()) / (1024.0 * 1024.0);
    }
    // The same as last sampled, without sampling.
    double sampledGrowthMB() const { return static_cast<double>(peak_.load() - base_.load()) / (1024.0 * 1024.0); }

private:
    std::atomic<std::int64_t> base_{0};
    std::atomic<std::int64_t> peak_{0};
    std::atomic<std::int64_t> phasePeak_{0};
    std::atomic<std::int64_t> last_{0};
    std::jthread thread_;
};

// A thread of this process that only wakes every 2 ms, as the main thread's
// timer does, and keeps the gaps between its wakes while `start`ed: the
// machine's own stalls (other processes, the host) in the same run, the
// yardstick for the main thread's gaps.
class WakeProbe {
public:
    WakeProbe()
        : thread_([this](std::stop_token stop) {
              auto last = Clock::now();
              while (!stop.stop_requested()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
                  const auto now = Clock::now();
                  if (running_.load(std::memory_order_acquire)) {
                      std::lock_guard lock(mutex_);
                      gaps_.push_back(std::chrono::duration<double, std::milli>(now - last).count());
                  }
                  last = now;
              }
          }) {}
    void start() { running_.store(true, std::memory_order_release); }
    void stop() { running_.store(false, std::memory_order_release); }
    std::vector<double> gaps() {
        std::lock_guard lock(mutex_);
        return gaps_;
    }

private:
    std::atomic<bool> running_{false};
    std::mutex mutex_;
    std::vector<double> gaps_;
    std::jthread thread_;
};

// Stands for the analysis store of a shoot analysed before: every scanned
// photo has a complete stored analysis, ranked as the cached ones are.
class StoredAnalyses final : public kelvora::ImportScannerAIRuns {
public:
    kelvora::ImportAIAnalysesByID currentCachedAIAnalyses(const kelvora::ImportItemList& items,
                                                          kelvora::ImportAIAnalysisStore&,
                                                          const std::optional<kelvora::ActiveModelPack>&,
                                                          kelvora::ImportPhotoIdentityRegistry&,
                                                          std::stop_token stop,
                                                          const std::function<void()>& firstFound) override {
        if (stop.stop_requested()) return {};
        // As the scanner's runs do: the list's own photos, one pointer each,
        // the caller told at the first analysis found, and the found
        // analyses handed to the ranker, not copied.
        std::vector<const kelvora::ImportMediaItem*> photos;
        photos.reserve(items.size());
        for (const auto& entry : items.entries()) photos.push_back(entry.get());
        kelvora::ImportAIAnalysesByID found;
        std::size_t n = 0;
        for (const kelvora::ImportMediaItem* photo : photos) {
            const auto& item = *photo;
            auto analysis = kelvora::ImportAIAnalysis::processing(item);
            analysis.status = kelvora::ImportAIAnalysisStatus::complete;
            analysis.modelVersion = "stored";
            const double score = static_cast<double>((n++ * 37) % 100);
            analysis.scores.technicalScore = score;
            analysis.scores.subjectQualityScore = score / 100.0;
            analysis.scores.subjectConfidence = 0.9;
            found[item.id] = std::make_shared<const kelvora::ImportAIAnalysis>(std::move(analysis));
            // As the store's loading does: the final list goes at the first analysis found.
            if (n == 1 && firstFound) firstFound();
        }
        return kelvora::ImportAIRanker::rankedAnalysesOfPointers(photos, std::move(found));
    }
};

struct ScanRun {
    double toFinalList = 0;
    double toComplete = 0;
    double peakAtFinalListMB = 0;
    double allocatedAtFinalListMB = 0;
    // The allocation peaks of the phases: until the final list, then until complete.
    double allocatedPeakToFinalListMB = 0;
    double allocatedPeakToCompleteMB = 0;
};

// Runs one scan on the main thread's event loop while `ticks` records the timer.
ScanRun runScan(kelvora::ImportScanner& scanner, const fs::path& root, std::int64_t residentBeforeKB,
                AllocationPeak& allocation) {
    ScanRun run;
    const auto start = Clock::now();
    auto connection = QObject::connect(&scanner, &kelvora::ImportScanner::statusChanged, [&] {
        if (run.toFinalList == 0 && scanner.status().starts_with("Found ")) {
            run.toFinalList = std::chrono::duration<double>(Clock::now() - start).count();
            run.peakAtFinalListMB = peakGrowthMB(residentBeforeKB);
            run.allocatedAtFinalListMB = allocation.sampledGrowthMB();
            run.allocatedPeakToFinalListMB = allocation.endPhaseMB();
        }
    });
    scanner.scan(root.string());
    QEventLoop loop;
    auto done = QObject::connect(&scanner, &kelvora::ImportScanner::isScanningChanged, [&] {
        if (!scanner.isScanning()) loop.quit();
    });
    if (scanner.isScanning()) loop.exec();
    run.toComplete = std::chrono::duration<double>(Clock::now() - start).count();
    run.allocatedPeakToCompleteMB = allocation.endPhaseMB();
    QObject::disconnect(connection);
    QObject::disconnect(done);
    return run;
}

void BM_ScannerScale(benchmark::State& state) {
    const fs::path root = shoot();
    // A storage folder of this process's own: runs side by side neither
    // remove each other's stores nor load each other's stored analyses.
    const fs::path storage = fs::temp_directory_path() / fmt::format("kelvora-bench-scanner-storage-{}", ::getpid());
    fs::remove_all(storage);
    ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", storage.c_str(), 1);
    application();

    std::vector<double> gaps;
    // The main thread's own CPU time between two ticks: a long gap with
    // little of it was waiting (a lock, the scheduler), not work.
    std::vector<double> gapCpu;
    // The gaps while the workspace handles the end of a scan.
    std::vector<double> endGaps, endGapCpu;
    bool ending = false;
    Clock::time_point lastTick{};
    double lastCpu = 0;
    bool ticking = false;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(2);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double cpu = threadCpuMs();
        if (ticking) {
            (ending ? endGaps : gaps).push_back(std::chrono::duration<double, std::milli>(now - lastTick).count());
            (ending ? endGapCpu : gapCpu).push_back(cpu - lastCpu);
        }
        lastTick = now;
        lastCpu = cpu;
        ticking = true;
    });

    AllocationPeak allocation;
    WakeProbe probe;
    // Without a model pack, the workspace's automatic analysis writes a
    // failure record for every photo once a scan ended, a slice per turn:
    // the window after a scan lasts until the analysis runs have no such
    // records left to write (capped), so its gaps cover the whole write.
    std::vector<double> recordsWrittenMs;
    std::size_t recordsNotWritten = 0;
    // The event loop runs on for at least 300 ms after a scan completed (and
    // while failure records are pending, then 50 ms more), its ticks kept apart.
    const auto afterScan = [&](kelvora::ImportScanner& scanner) {
        ending = true;
        const auto start = Clock::now();
        auto* runs = kelvora::ScannerAnalysisRuns::of(scanner);
        const auto pending = [&] { return runs && runs->controller().hasPendingWrites(); };
        bool pendingSeen = false;
        std::optional<Clock::time_point> writtenAt;
        QEventLoop loop;
        QTimer check;
        check.setInterval(5);
        QObject::connect(&check, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            const bool stillPending = pending();
            pendingSeen = pendingSeen || stillPending;
            if (pendingSeen && !stillPending && !writtenAt) {
                writtenAt = now;
                recordsWrittenMs.push_back(std::chrono::duration<double, std::milli>(now - start).count());
            }
            const bool capped = now - start >= std::chrono::seconds(5);
            if (capped || (now - start >= std::chrono::milliseconds(300) && !stillPending &&
                           (!writtenAt || now - *writtenAt >= std::chrono::milliseconds(50))))
                loop.quit();
        });
        check.start();
        loop.exec();
        if (pending()) ++recordsNotWritten;
        ending = false;
    };
    double listing = 0, listingPeak = 0, scanPeak = 0, listingAllocated = 0, scanAllocated = 0;
    ScanRun scan, rescan;
    std::size_t photos = 0;
    std::size_t analyses = 0;
    std::size_t readCount = 0;
    // Lists that reached the main thread with the vector form already made
    // (a copy of every record, made because someone reads that form).
    std::size_t publications = 0, vectorFormPublications = 0;
    // The workspace's burst groupings on the worker: started, and adopted as the current list's.
    std::size_t groupingsStarted = 0, groupingsAdopted = 0;
    // Whole-list groupings the analysis runs' rankings made on the main thread.
    std::size_t rankingGroupingsHere = 0;

    // Each iteration scans with a scanner (and followers) of its own, so no
    // iteration's base holds the list and summaries of the one before: the
    // first iteration reads like the others.
    struct Followed {
        std::unique_ptr<kelvora::ImportScanner> scanner;
        std::vector<QMetaObject::Connection> connections;
        std::unique_ptr<kelvora::UserDefaults> defaults;
        std::unique_ptr<kelvora::SelvaneSettingsStore> settings;
        std::unique_ptr<kelvora::ImportScannerView> view;
        std::unique_ptr<kelvora::WorkspaceController> workspace;
        std::size_t* groupingsStarted = nullptr;
        std::size_t* groupingsAdopted = nullptr;
        std::size_t* groupingsHere = nullptr;
        ~Followed() {
            if (scanner && groupingsHere)
                if (auto* runs = kelvora::ScannerAnalysisRuns::of(*scanner))
                    *groupingsHere += runs->controller().groupingsMadeHere();
            if (workspace && groupingsStarted) {
                if (auto* grouping = workspace->bursts().scanGrouping()) {
                    *groupingsStarted += grouping->startedCount();
                    *groupingsAdopted += grouping->adoptedCount();
                }
            }
            workspace.reset();
            view.reset();
            for (auto& connection : connections) QObject::disconnect(connection);
        }
    };
    auto follow = [&] {
        auto f = std::make_unique<Followed>();
        f->scanner = kelvora::ImportScanner::withImportRuntime();
        auto* scanner = f->scanner.get();
        if (state.range(0) >= 4) scanner->setAIRuns(std::make_shared<StoredAnalyses>());
        f->connections.push_back(QObject::connect(scanner, &kelvora::ImportScanner::itemsChanged, [&, scanner] {
            if (scanner->list().empty()) return;
            ++publications;
            if (scanner->list().hasVectorForm()) ++vectorFormPublications;
        }));
        if (state.range(0) == 1) {
            f->connections.push_back(QObject::connect(scanner, &kelvora::ImportScanner::itemsChanged,
                                                      [&, scanner] { readCount += scanner->items().size(); }));
        }
        // The workspace: its settings in the storage folder, its controller on the scanner's view.
        if (state.range(0) >= 2) {
            f->defaults = std::make_unique<kelvora::UserDefaults>(storage / "defaults.json");
            f->settings = std::make_unique<kelvora::SelvaneSettingsStore>(*f->defaults);
            f->view = std::make_unique<kelvora::ImportScannerView>(*scanner);
            kelvora::WorkspaceController::Options options;
            // The scan's end asks for the analysis in a turn of its own, which opens with this step.
            options.traceOperation = [](std::string_view operation) {
                if (operation == "startDeferredOpenedBurstAIIfNeeded") analysisTurns.requested = true;
            };
            if (state.range(0) == 2 || state.range(0) == 4) {
                options.scanGroupingExecutor = &kelvora::utilityPool();
                options.reviewStatesExecutor = &kelvora::utilityPool();
            }
            f->workspace =
                std::make_unique<kelvora::WorkspaceController>(*f->settings, *f->view, nullptr, std::nullopt, options);
            f->workspace->appear();
            f->groupingsStarted = &groupingsStarted;
            f->groupingsAdopted = &groupingsAdopted;
            f->groupingsHere = &rankingGroupingsHere;
        }
        QCoreApplication::processEvents();
        return f;
    };
    // Drops the followers and lets the workers finish freeing what they held.
    auto settle = [&](std::unique_ptr<Followed>& f) {
        f.reset();
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };

    auto followed = follow();
    // One listing and one scan of a single folder first, so the one-time
    // allocations of the process (pools, stores, collation tables, caches)
    // land before the first measure.
    {
        const fs::path warmUp = root / "DCIM" / "100NCZ_9";
        (void)kelvora::ImportPipelineProbe::scanItems(warmUp);
        (void)runScan(*followed->scanner, warmUp, statusKilobytes("VmRSS"), allocation);
    }
    std::vector<double> allocatedRatios;
    // Each iteration lists, then scans: the ratio of its own two rounds, so
    // a load that comes and goes meets both alike.
    std::vector<double> timeRatios, listings, finalLists;
    analysisTurns = {};
    for (auto _ : state) {
        settle(followed);
        followed = follow();
        auto& scanner = followed->scanner;
        resetPeak();
        std::int64_t before = statusKilobytes("VmRSS");
        allocation.reset();
        auto start = Clock::now();
        auto items = kelvora::ImportPipelineProbe::scanItems(root);
        listing = std::chrono::duration<double>(Clock::now() - start).count();
        listingPeak = peakGrowthMB(before);
        listingAllocated = allocation.growthMB();
        if (!items) {
            state.SkipWithError("listing failed");
            return;
        }
        items->clear();
        items->shrink_to_fit();

        resetPeak();
        before = statusKilobytes("VmRSS");
        ticking = false;
        allocation.reset();
        timer.start();
        probe.start();
        scan = runScan(*scanner, root, before, allocation);
        afterScan(*scanner);
        rescan = runScan(*scanner, root, before, allocation);
        afterScan(*scanner);
        timer.stop();
        probe.stop();
        scanPeak = peakGrowthMB(before);
        scanAllocated = allocation.growthMB();
        photos = scanner->list().size();
        analyses = scanner->aiAnalyses().size();
        if (listingAllocated > 0) allocatedRatios.push_back(scanAllocated / listingAllocated);
        listings.push_back(listing);
        finalLists.push_back(scan.toFinalList);
        if (listing > 0) timeRatios.push_back(scan.toFinalList / listing);
        state.SetIterationTime(scan.toFinalList);
    }
    settle(followed);
    benchmark::DoNotOptimize(readCount);
    state.counters["publications"] = static_cast<double>(publications);
    state.counters["vectorFormPublications"] = static_cast<double>(vectorFormPublications);
    state.counters["groupingsStarted"] = static_cast<double>(groupingsStarted);
    state.counters["groupingsAdopted"] = static_cast<double>(groupingsAdopted);
    state.counters["rankingGroupingsOnMainThread"] = static_cast<double>(rankingGroupingsHere);
    state.counters["analyses"] = static_cast<double>(analyses);
    std::ranges::sort(gaps);
    const double largest = gaps.empty() ? 0 : gaps.back();
    const double p99 = gaps.empty() ? 0 : gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
    state.counters["photos"] = static_cast<double>(photos);
    // Medians over the iterations; the time ratio also at its extremes.
    state.counters["listingS"] = median(listings);
    state.counters["finalListS"] = median(finalLists);
    state.counters["completeS"] = scan.toComplete;
    state.counters["rescanFinalListS"] = rescan.toFinalList;
    state.counters["timeRatio"] = median(timeRatios);
    if (!timeRatios.empty()) {
        state.counters["timeRatioMin"] = std::ranges::min(timeRatios);
        state.counters["timeRatioMax"] = std::ranges::max(timeRatios);
    }
    // The turns that asked for the analysis once a scan ended: the longest, wall and CPU.
    state.counters["analysisTurnMaxMs"] = analysisTurns.wallMs.empty() ? 0 : std::ranges::max(analysisTurns.wallMs);
    state.counters["analysisTurnCpuMaxMs"] = analysisTurns.cpuMs.empty() ? 0 : std::ranges::max(analysisTurns.cpuMs);
    state.counters["analysisTurnCpuMedianMs"] = median(analysisTurns.cpuMs);
    state.counters["listingPeakMB"] = listingPeak;
    state.counters["scanPeakMB"] = scanPeak;
    state.counters["finalListPeakMB"] = scan.peakAtFinalListMB;
    state.counters["finalListMemoryRatio"] = listingPeak > 0 ? scan.peakAtFinalListMB / listingPeak : 0;
    state.counters["memoryRatio"] = listingPeak > 0 ? scanPeak / listingPeak : 0;
    state.counters["listingAllocatedMB"] = listingAllocated;
    state.counters["scanAllocatedMB"] = scanAllocated;
    state.counters["finalListAllocatedMB"] = scan.allocatedAtFinalListMB;
    state.counters["allocatedRatio"] = listingAllocated > 0 ? scanAllocated / listingAllocated : 0;
    state.counters["finalListAllocatedRatio"] = listingAllocated > 0 ? scan.allocatedAtFinalListMB / listingAllocated : 0;
    // Where the allocation peak is: each phase's peak growth over the scan's base.
    state.counters["scanToFinalListAllocatedMB"] = scan.allocatedPeakToFinalListMB;
    state.counters["scanCompletionAllocatedMB"] = scan.allocatedPeakToCompleteMB;
    state.counters["rescanToFinalListAllocatedMB"] = rescan.allocatedPeakToFinalListMB;
    state.counters["rescanCompletionAllocatedMB"] = rescan.allocatedPeakToCompleteMB;
    // Every iteration's scan + rescan ratio, to show they agree.
    if (!allocatedRatios.empty()) {
        state.counters["allocatedRatioMin"] = std::ranges::min(allocatedRatios);
        state.counters["allocatedRatioMax"] = std::ranges::max(allocatedRatios);
    }
    state.counters["gapMaxMs"] = largest;
    // The main thread's own work in its longest stretch between two ticks.
    std::ranges::sort(gapCpu);
    state.counters["gapCpuMaxMs"] = gapCpu.empty() ? 0 : gapCpu.back();
    auto probeGaps = probe.gaps();
    std::ranges::sort(probeGaps);
    state.counters["probeGapMaxMs"] = probeGaps.empty() ? 0 : probeGaps.back();
    state.counters["probeGapP99Ms"] =
        probeGaps.empty() ? 0 : probeGaps[std::min(probeGaps.size() - 1, probeGaps.size() * 99 / 100)];
    state.counters["gapP99Ms"] = p99;
    std::ranges::sort(endGaps);
    std::ranges::sort(endGapCpu);
    state.counters["endGapMaxMs"] = endGaps.empty() ? 0 : endGaps.back();
    state.counters["endGapCpuMaxMs"] = endGapCpu.empty() ? 0 : endGapCpu.back();
    if (!recordsWrittenMs.empty() || recordsNotWritten > 0) {
        // From a scan's end to its last failure record written (median, longest), and windows that ended before it.
        state.counters["recordsWrittenMs"] = median(recordsWrittenMs);
        state.counters["recordsWrittenMaxMs"] = recordsWrittenMs.empty() ? 0 : std::ranges::max(recordsWrittenMs);
        state.counters["recordsNotWritten"] = static_cast<double>(recordsNotWritten);
    }
    settle(followed);
    std::error_code ignored;
    fs::remove_all(storage, ignored);
}
BENCHMARK(BM_ScannerScale)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
