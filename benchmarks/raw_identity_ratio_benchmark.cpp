// RAW previews and photo identity beside their yardsticks, measured in the
// same iteration so each row carries its ratio:
//   build/kelvora_benchmarks --benchmark_filter='RawIdentityRatio'
// Every hot-path ratio side by side in one run (these rows and the analysis
// rows of photo_analysis_benchmark.cpp), three runs on an idle machine with
// the load noted before each (Release build; needs exiftool, openssl, djpeg
// and the built-in pack from tools/fetch-builtin-models):
//   for run in 1 2 3; do uptime; build/kelvora_benchmarks \
//     --benchmark_filter='RawIdentityRatio|AnalysisRatio' --benchmark_counters_tabular=true; done
// Each row sets its own iteration count, so no --benchmark_min_time is
// needed (the installed Google Benchmark 1.7.1 takes only seconds there).
// KELVORA_BENCH_RAW_FILES=200 for the full card; 40 by default to spare the
// shared disk. Counters:
//   X1  1 thread, the batch route (what the prefetcher and every caller
//       preparing several previews use): "x_exiftool" = exiftool batch time
//       / ours (goal >= 2), "x_floor" = ours / reading the preview bytes
//       (goal <= 2); what bounds it: "durable_x_floor" = copying the same
//       bytes and flushing them with nothing else / the floor (the disk's
//       share), "x_durable_copy" = ours / that copy, "unflushed_x_floor" =
//       ours with flushes that return at once / the floor. The single-file
//       route one photo after another (each call returns its preview named,
//       so it waits for its own flush): "single_x_floor", "single_x_exiftool".
//       8 threads: "x_exiftool8" = 8 exiftool batch processes / ours in 8
//       threads.
//   X6  "x_exiftool" = ours per DNG / exiftool batch per DNG (goal <= 1.2),
//       with a 1536 x 1024 preview (DngPreparation) and a full-size 24 MP one
//       (DngFullSizePreview).
//   I1  fresh: "x_tools" = ours / (openssl dgst + djpeg), "x_inprocess" =
//       ours / (our SHA-256 + libjpeg-turbo full decode in this process),
//       "tool_start_ms" = the cost of starting one tool process,
//       "x_tools_startfree" = ours / (the two tools less two process starts)
//       (goal <= 1.3);
//       cached: "x_hash" = ours / one SHA-256 of the file (goal <= 1.1).
//   H4  "x_cat" = cat of 8 files in 8 processes / ours observing them in 8
//       threads as the identity does (hashed, the embedded JPEG kept), both
//       cold (pages dropped with POSIX_FADV_DONTNEED) (goal >= 0.9), over
//       six rounds in alternating order after a first round reported apart
//       ("first_round_x_cat": the process faults its buffers in then);
//       "x_cat_hash_only" = the same against a bare hash of each file.
//   T1  2,000 small NEF-like files (KELVORA_BENCH_THUMB_FILES) prepared into
//       the RAW thumbnail cache by prepareRawPreview, one thread, against
//       `djpeg -scale 1/8` of the same embedded thumbnails in the same run:
//       "x_djpeg" = ours / djpeg (below 1: ours is faster), "ms_per_file".
// X1's 8-thread row compares with exiftool's batch.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench_photos.h"

#include "base/process_runner.h"
#include "base/scheduler.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "base/uuid.h"
#include "engine/composition/raw_full_preview_route.h"
#include "engine/core/import_media_item.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/identity/native_source_capture.h"
#include "engine/runtime/source_witness.h"
#include "engine/imaging/disk_preview_cache_manager.h"
#include "engine/imaging/exiftool_runner.h"
#include "engine/imaging/photo_decoder.h"
#include "engine/imaging/preview_flush_lane.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/sources/raw_thumbnail_cache.h"

namespace {

namespace fs = std::filesystem;
using kelvora::RawFullPreviewCache;
using Seconds = std::chrono::duration<double>;

template <class F>
double timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

// A private runtime root, removed at the end.
class Root {
public:
    Root() : path_(fs::temp_directory_path() / ("kelvora-bench-ratio-" + kelvora::Uuid::random().lowercased())) {
        fs::create_directories(path_);
        ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", path_.c_str(), 1);
        kelvora::DiskPreviewCacheManager::shared().noteAllCachesCleared(0);
    }
    ~Root() {
        RawFullPreviewCache::clearRememberedPreviews();
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path fresh(const std::string& name) const {
        auto p = path_ / (name + "-" + kelvora::Uuid::random().lowercased());
        fs::create_directories(p);
        return p;
    }

private:
    fs::path path_;
};

void emptyCache() {
    RawFullPreviewCache::clearRememberedPreviews();
    std::error_code ec;
    fs::remove_all(RawFullPreviewCache::fullPreviewCacheDirectory(), ec);
}

bool run(const std::string& program, std::vector<std::string> arguments, int workingDirectory = -1) {
    kelvora::ProcessRequest request;
    request.program = program;
    request.arguments = std::move(arguments);
    request.environment = kelvora::ExifToolRunner::environment();
    request.workingDirectory = workingDirectory;
    request.standardOutput = kelvora::ProcessOutput::discard();
    request.limits.timeout = std::chrono::minutes(10);
    request.limits.maxStandardOutputBytes = ~0ull;
    auto result = kelvora::ProcessRunner::run(request);
    return result && result->succeeded();
}

// exiftool's batch over the files, writing "%f.jpg" into a fresh folder.
double exifToolBatch(const Root& root, const std::string& tag, const std::vector<fs::path>& files) {
    const auto out = root.fresh("exiftool");
    std::vector<std::string> arguments{"-b", tag, "-w!", "%f.jpg"};
    for (const auto& f : files) arguments.push_back(f.string());
    kelvora::UniqueFd dir(::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const double t = timed([&] { run("/usr/bin/exiftool", arguments, dir.get()); });
    fs::remove_all(out);
    return t;
}

std::vector<kelvora::ImportMediaItem> items(const std::vector<fs::path>& files, const std::string& key) {
    std::vector<kelvora::ImportMediaItem> out;
    for (const auto& f : files) {
        kelvora::ImportMediaItem item;
        item.url = f;
        item.cacheRevisionKey = key;
        out.push_back(item);
    }
    return out;
}

// The preview bytes of `files` copied into fresh files of `folder` and put on
// stable storage with nothing else: each range copied in the kernel, its
// write-back started, and fdatasync on as many threads as the flush lane has
// (the fastest of one to sixteen on the development disk). What the disk
// alone allows a durable copy.
double durableCopy(const std::vector<fs::path>& files, const fs::path& folder) {
    fs::create_directories(folder);
    const double t = timed([&] {
        std::mutex lock;
        std::condition_variable added;
        std::vector<kelvora::UniqueFd> written;
        std::size_t next = 0;
        bool finished = false;
        std::vector<std::jthread> flushers;
        for (int k = 0; k < kelvora::PreviewFlushLane::flushThreads; ++k)
            flushers.emplace_back([&] {
                for (;;) {
                    int fd;
                    {
                        std::unique_lock guard(lock);
                        added.wait(guard, [&] { return next < written.size() || finished; });
                        if (next == written.size()) return;
                        fd = written[next++].get();
                    }
                    ::fdatasync(fd);
                }
            });
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto range = kelvora::bench::nefPreviewRange(files[i]);
            kelvora::UniqueFd in(::open(files[i].c_str(), O_RDONLY | O_CLOEXEC));
            kelvora::UniqueFd out(::open((folder / std::to_string(i)).c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            auto offset = static_cast<loff_t>(range.offset);
            for (std::uint64_t left = range.length; left > 0;) {
                const ssize_t n = ::copy_file_range(in.get(), &offset, out.get(), nullptr, left, 0);
                if (n <= 0) break;
                left -= static_cast<std::uint64_t>(n);
            }
            ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
            {
                std::lock_guard guard(lock);
                written.push_back(std::move(out));
            }
            added.notify_one();
        }
        {
            std::lock_guard guard(lock);
            finished = true;
        }
        added.notify_all();
    });
    fs::remove_all(folder);
    return t;
}

// Reading the preview bytes of `files` into one buffer.
double previewBytesFloor(benchmark::State& state, const std::vector<fs::path>& files,
                         std::vector<std::uint8_t>& buffer) {
    return timed([&] {
        for (const auto& f : files) {
            const auto range = kelvora::bench::nefPreviewRange(f);
            buffer.resize(range.length);
            kelvora::UniqueFd fd(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
            if (::pread(fd.get(), buffer.data(), buffer.size(), static_cast<off_t>(range.offset)) < 0)
                state.SkipWithError("read failed");
        }
    });
}

void BM_RawIdentityRatio_X1_RawPreparation1Thread(benchmark::State& state) {
    const auto files = kelvora::bench::nefFiles34MB(kelvora::bench::rawFileCount(40));
    Root root;
    double ours = 0, single = 0, exif = 0, floor = 0, durable = 0, unflushed = 0;
    std::vector<std::uint8_t> buffer;
    for (auto _ : state) {
        // Read twice a round (it is short, and load shakes it most).
        floor += previewBytesFloor(state, files, buffer) / 2;
        // What besides the flush remains: the batch with flushes that return
        // at once. First, so the write-back it leaves behind is over before
        // a flushing pass starts (exiftool's batch flushes nothing).
        emptyCache();
        kelvora::PreviewFlushLane::setFlushForTesting([](int) { return true; });
        unflushed += timed([&] { RawFullPreviewCache::extractJpegFromRawBatch(items(files, "0123456789abcdef")); });
        kelvora::PreviewFlushLane::setFlushForTesting(nullptr);
        emptyCache();
        exif += exifToolBatch(root, "-JpgFromRaw", files);
        ours += timed([&] {
            if (!RawFullPreviewCache::extractJpegFromRawBatch(items(files, "0123456789abcdef")))
                state.SkipWithError("no preview");
        });
        emptyCache();
        single += timed([&] {
            for (const auto& f : files)
                if (!RawFullPreviewCache::prepareFullPreview(f, "0123456789abcdef", std::nullopt))
                    state.SkipWithError("no preview");
        });
        emptyCache();
        durable += durableCopy(files, root.fresh("durable"));
        floor += previewBytesFloor(state, files, buffer) / 2;
    }
    const double n = static_cast<double>(state.iterations() * files.size());
    state.counters["files_per_s"] = n / ours;
    state.counters["x_exiftool"] = exif / ours;
    state.counters["x_floor"] = ours / floor;
    state.counters["x_durable_copy"] = ours / durable;
    state.counters["durable_x_floor"] = durable / floor;
    state.counters["unflushed_x_floor"] = unflushed / floor;
    state.counters["single_files_per_s"] = n / single;
    state.counters["single_x_exiftool"] = exif / single;
    state.counters["single_x_floor"] = single / floor;
}
BENCHMARK(BM_RawIdentityRatio_X1_RawPreparation1Thread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_RawIdentityRatio_X1_RawPreparation8Threads(benchmark::State& state) {
    const auto files = kelvora::bench::nefFiles34MB(kelvora::bench::rawFileCount(40));
    Root root;
    constexpr int kThreads = 8;
    auto share = [&](int t) {
        std::vector<fs::path> mine;
        for (std::size_t i = static_cast<std::size_t>(t); i < files.size(); i += kThreads) mine.push_back(files[i]);
        return mine;
    };
    double ours = 0, exif = 0;
    for (auto _ : state) {
        emptyCache();
        ours += timed([&] {
            std::vector<std::jthread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] { RawFullPreviewCache::extractJpegFromRawBatch(items(share(t), "k8")); });
        });
        emptyCache();
        exif += timed([&] {
            std::vector<std::jthread> threads;
            for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { exifToolBatch(root, "-JpgFromRaw", share(t)); });
        });
    }
    const double n = static_cast<double>(state.iterations() * files.size());
    state.counters["files_per_s"] = n / ours;
    state.counters["x_exiftool8"] = exif / ours;
}
BENCHMARK(BM_RawIdentityRatio_X1_RawPreparation8Threads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Ours one DNG at a time through the single-file route against exiftool's
// batch over the same files; one exiftool start per round, as ours starts
// nothing (its worker is stopped at the end, in case a file fell back to it).
void dngPreparation(benchmark::State& state, const std::vector<fs::path>& files) {
    Root root;
    double ours = 0, exif = 0;
    for (auto _ : state) {
        emptyCache();
        ours += timed([&] {
            for (const auto& f : files)
                if (!RawFullPreviewCache::prepareFullPreview(f, "0123456789abcdef", std::nullopt))
                    state.SkipWithError("no preview");
        });
        exif += exifToolBatch(root, "-PreviewImage", files);
    }
    const double n = static_cast<double>(state.iterations() * files.size());
    state.counters["ms_per_file"] = 1000 * ours / n;
    state.counters["exiftool_ms_per_file"] = 1000 * exif / n;
    state.counters["x_exiftool"] = ours / exif;
    kelvora::ExifToolRunner::stopThreadWorker();
}

void BM_RawIdentityRatio_X6_DngPreparation(benchmark::State& state) {
    dngPreparation(state, kelvora::bench::dngFiles28MB(kelvora::bench::rawFileCount(40) / 2));
}
BENCHMARK(BM_RawIdentityRatio_X6_DngPreparation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The same with a full-size (24 MP) preview in each DNG.
void BM_RawIdentityRatio_X6_DngFullSizePreview(benchmark::State& state) {
    dngPreparation(state, kelvora::bench::dngFilesFullSize(kelvora::bench::rawFileCount(40) / 2));
}
BENCHMARK(BM_RawIdentityRatio_X6_DngFullSizePreview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

std::shared_ptr<kelvora::ImportPhotoIdentityResolver> resolver(const fs::path& cache,
                                                               kelvora::ImportPhotoDecodedVisualHandoff& handoff) {
    kelvora::ImportPhotoIdentityResolver::Configuration config;
    config.cacheDirectory = cache;
    config.renderContext = kelvora::applicationCanonicalRenderContext();
    config.renderContext.handoff = &handoff;
    return kelvora::ImportPhotoIdentityResolver::create(std::move(config));
}

double sha256Seconds(const fs::path& file) {
    return timed([&] {
        kelvora::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        benchmark::DoNotOptimize(kelvora::sha256OfDescriptor(fd.get()));
    });
}

// Fresh identity of `photo`; `jpeg` is what djpeg decodes (the photo, or a
// RAW file's preview) for the yardstick.
void freshIdentity(benchmark::State& state, const fs::path& photo, const fs::path& jpeg) {
    Root root;
    kelvora::ManualScheduler scheduler;
    kelvora::ImportPhotoDecodedVisualHandoff handoff(scheduler);
    const kelvora::ImportPhotoIdentityRequest request{
        photo, kelvora::makeVerifiedRevisionKey("1a", photo).value_or("legacy"), std::nullopt};
    std::string jpegBytes;
    {
        std::ifstream in(jpeg, std::ios::binary);
        jpegBytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    double ours = 0, tools = 0, hash = 0, decode = 0, start = 0;
    int generation = 0;
    for (auto _ : state) {
        emptyCache();
        ours += timed([&] {
            auto r = resolver(root.path() / ("cache-" + std::to_string(generation++)), handoff);
            if (r->resolveResolution(request).status != kelvora::ImportPhotoIdentityStatus::verified)
                state.SkipWithError("not verified");
        });
        handoff.take(request.url);
        tools += timed([&] {
            run("/usr/bin/openssl", {"dgst", "-sha256", photo.string()});
            run("/usr/bin/djpeg", {"-outfile", "/dev/null", jpeg.string()});
        });
        start += timed([&] { run("/bin/true", {}); });
        hash += sha256Seconds(photo);
        decode += timed([&] {
            benchmark::DoNotOptimize(kelvora::photo_decoder::decodeJPEG(
                {reinterpret_cast<const std::uint8_t*>(jpegBytes.data()), jpegBytes.size()}));
        });
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = 1000 * ours / n;
    state.counters["x_tools"] = ours / tools;
    state.counters["x_inprocess"] = ours / (hash + decode);
    state.counters["tool_start_ms"] = 1000 * start / n;
    // The yardstick without its two process starts.
    state.counters["x_tools_startfree"] = ours / std::max(tools - 2 * start, 1e-9);
}

void BM_RawIdentityRatio_I1_FreshIdentityJpeg24MP(benchmark::State& state) {
    const auto jpeg = kelvora::bench::jpeg24MP();
    freshIdentity(state, jpeg, jpeg);
}
BENCHMARK(BM_RawIdentityRatio_I1_FreshIdentityJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_RawIdentityRatio_I1_FreshIdentityRaw34MB(benchmark::State& state) {
    const auto nef = kelvora::bench::nefFiles34MB(kelvora::bench::rawFileCount(40)).front();
    freshIdentity(state, nef, kelvora::bench::jpeg24MP());
}
BENCHMARK(BM_RawIdentityRatio_I1_FreshIdentityRaw34MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void cachedIdentity(benchmark::State& state, const fs::path& photo) {
    Root root;
    kelvora::ManualScheduler scheduler;
    kelvora::ImportPhotoDecodedVisualHandoff handoff(scheduler);
    const kelvora::ImportPhotoIdentityRequest request{
        photo, kelvora::makeVerifiedRevisionKey("1a", photo).value_or("legacy"), std::nullopt};
    auto r = resolver(root.path() / "cache", handoff);
    r->resolveResolution(request);
    handoff.take(request.url);
    double ours = 0, hash = 0;
    for (auto _ : state) {
        ours += timed([&] {
            if (r->resolveResolution(request).status != kelvora::ImportPhotoIdentityStatus::verified)
                state.SkipWithError("not verified");
        });
        hash += sha256Seconds(photo);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = 1000 * ours / n;
    state.counters["x_hash"] = ours / hash;
}

void BM_RawIdentityRatio_I1_CachedIdentityJpeg24MP(benchmark::State& state) { cachedIdentity(state, kelvora::bench::jpeg24MP()); }
BENCHMARK(BM_RawIdentityRatio_I1_CachedIdentityJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_RawIdentityRatio_I1_CachedIdentityRaw34MB(benchmark::State& state) {
    cachedIdentity(state, kelvora::bench::nefFiles34MB(kelvora::bench::rawFileCount(40)).front());
}
BENCHMARK(BM_RawIdentityRatio_I1_CachedIdentityRaw34MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Drops the files' clean pages from the page cache.
void evict(const std::vector<fs::path>& files) {
    for (const auto& f : files) {
        kelvora::UniqueFd fd(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    }
}

void BM_RawIdentityRatio_H4_ConcurrentHashCold(benchmark::State& state) {
    auto all = kelvora::bench::nefFiles34MB(kelvora::bench::rawFileCount(40));
    const std::vector<fs::path> files(all.begin(), all.begin() + 8);
    for (const auto& f : files) {  // written long ago, but make sure no page is dirty
        kelvora::UniqueFd fd(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
        ::fsync(fd.get());
    }
    std::vector<kelvora::ImportPhotoIdentityRequest> requests;
    for (const auto& f : files) requests.push_back({f, "", std::nullopt});
    std::atomic<bool> failed{false};
    // What a fresh identity runs: the observation that hashes the file and
    // keeps its embedded JPEG from the same read.
    auto observe = [&] {
        evict(files);
        return timed([&] {
            std::vector<std::jthread> threads;
            for (const auto& r : requests)
                threads.emplace_back([&r, &failed] {
                    auto observation = kelvora::captureNativeSourceObservation(r);
                    if (!observation || observation->embeddedPreview().empty()) failed = true;
                    benchmark::DoNotOptimize(observation);
                });
        });
    };
    auto hashOnly = [&] {
        evict(files);
        return timed([&] {
            std::vector<std::jthread> threads;
            for (const auto& f : files)
                threads.emplace_back([&f] {
                    kelvora::UniqueFd fd(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
                    struct stat st {};
                    ::fstat(fd.get(), &st);
                    benchmark::DoNotOptimize(kelvora::sha256HexOfDescriptor(fd.get(), st.st_size));
                });
        });
    };
    auto cats = [&] {
        evict(files);
        return timed([&] {
            std::vector<std::jthread> threads;
            for (const auto& f : files) threads.emplace_back([&f] { run("/bin/cat", {f.string()}); });
        });
    };
    // The first round of a process also faults in its buffers (the kept
    // blocks, the rings), once: reported apart, the rounds after it are what
    // every further photo costs.
    const double firstOurs = observe(), firstCat = cats();
    (void)hashOnly();
    double ours = 0, bare = 0, cat = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        // The order alternates, so neither side always reads just after the
        // other (the disk's own cache below the page cache may still hold
        // what was read last).
        if (oursFirst) {
            ours += observe();
            bare += hashOnly();
            cat += cats();
        } else {
            cat += cats();
            bare += hashOnly();
            ours += observe();
        }
        oursFirst = !oursFirst;
    }
    if (failed) state.SkipWithError("not observed");
    state.counters["x_cat"] = cat / ours;
    state.counters["x_cat_hash_only"] = cat / bare;
    state.counters["first_round_x_cat"] = firstCat / firstOurs;
    state.counters["ours_MBps"] = static_cast<double>(state.iterations()) * 8 * 34 / ours;
}
BENCHMARK(BM_RawIdentityRatio_H4_ConcurrentHashCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

int thumbnailFileCount() {
    if (const char* p = std::getenv("KELVORA_BENCH_THUMB_FILES")) {
        const int n = std::atoi(p);
        if (n >= 8 && n <= 20000) return n;
    }
    return 2000;
}

void BM_RawIdentityRatio_T1_ThumbnailCache(benchmark::State& state) {
    const auto files = kelvora::bench::nefThumbnailFiles(thumbnailFileCount());
    Root root;
    double ours = 0, djpeg = 0;
    for (auto _ : state) {
        const auto cache = root.fresh("thumbnails");
        std::vector<fs::path> thumbnails;
        thumbnails.reserve(files.size());
        ours += timed([&] {
            for (const auto& f : files) {
                auto made = kelvora::ImportScannerStatics::prepareRawPreview(f, cache, "0123456789abcdef");
                if (!made) return state.SkipWithError("no thumbnail");
                thumbnails.push_back(*made);
            }
        });
        djpeg += timed([&] {
            for (const auto& t : thumbnails)
                if (!run("/usr/bin/djpeg", {"-scale", "1/8", "-outfile", "/dev/null", t.string()}))
                    return state.SkipWithError("djpeg failed");
        });
        fs::remove_all(cache);
    }
    const double n = static_cast<double>(state.iterations() * files.size());
    state.counters["ms_per_file"] = 1000 * ours / n;
    state.counters["djpeg_ms_per_file"] = 1000 * djpeg / n;
    state.counters["x_djpeg"] = ours / djpeg;
}
BENCHMARK(BM_RawIdentityRatio_T1_ThumbnailCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
