// Full-preview cache throughput over the 34 MB NEF-like files of
// bench_photos.h, side by side with Debian's exiftool in batch mode:
//   build/kelvora_benchmarks --benchmark_filter=RawFullPreview
// The exiftool figure is `exiftool -b -JpgFromRaw -w! %f.jpg FILES` run
// through the same process runner; compare with
//   hyperfine 'exiftool -b -JpgFromRaw -ext nef -w! /tmp/out/%f.jpg DIR'
// Files are generated once below the system temporary folder and reused; the
// cache lives in a temporary runtime root removed at the end.
// Our extraction flushes each preview to stable storage before it counts as
// extracted (fsync), while exiftool's batch only writes into the page cache:
// on a slow disk the flush, not the copy, bounds our rate. The CPU time
// column shows the work done in the process.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_photos.h"

#include "base/process_runner.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "engine/imaging/disk_preview_cache_manager.h"
#include "engine/imaging/exiftool_runner.h"
#include "engine/imaging/raw_full_preview_cache.h"

namespace {

using kelvora::RawFullPreviewCache;

const std::string kKey = "0123456789abcdef";

// The 34 MB NEF-like files of the ratio benchmarks (a 24 MP q92 preview and
// a real-sized sensor payload each); KELVORA_BENCH_RAW_FILES sets how many.
std::vector<std::filesystem::path> fixtureFiles() {
    return kelvora::bench::nefFiles34MB(kelvora::bench::rawFileCount(40));
}

// A private runtime root for the cache, removed when the benchmark ends.
class ScopedRuntimeRoot {
public:
    ScopedRuntimeRoot() {
        std::string templ = (std::filesystem::temp_directory_path() / "kelvora-bench-XXXXXX").string();
        path_ = ::mkdtemp(templ.data());
        ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", path_.c_str(), 1);
        // No background pruning while measuring.
        kelvora::DiskPreviewCacheManager::shared().noteAllCachesCleared(0);
    }
    ~ScopedRuntimeRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void emptyCache() {
    RawFullPreviewCache::clearRememberedPreviews();
    std::error_code ec;
    std::filesystem::remove_all(RawFullPreviewCache::fullPreviewCacheDirectory(), ec);
}

// SHA-256 of each whole source file, as the identity resolver holds them.
std::vector<std::string> sourceDigests(const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> digests;
    for (const auto& f : files) {
        kelvora::UniqueFd fd(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
        auto hash = kelvora::sha256OfDescriptor(fd.get());
        digests.push_back(hash ? hash->hex : std::string());
    }
    return digests;
}

// Our own extraction into the cache, one thread: lookup miss, copy of the
// embedded preview into a temporary file, move into place. Arg 1 passes the
// expected asset digest (the identity path), which adds the source's
// revalidation hash and the provenance record with the preview's digest.
void BM_RawFullPreviewExtractIntoCache(benchmark::State& state) {
    const auto files = fixtureFiles();
    ScopedRuntimeRoot root;
    const bool withDigest = state.range(0) == 1;
    const auto digests = withDigest ? sourceDigests(files) : std::vector<std::string>(files.size());
    for (auto _ : state) {
        state.PauseTiming();
        emptyCache();
        state.ResumeTiming();
        for (std::size_t i = 0; i < files.size(); ++i)
            if (!RawFullPreviewCache::prepareFullPreview(
                    files[i], kKey, withDigest ? std::optional<std::string>(digests[i]) : std::nullopt))
                state.SkipWithError("no preview");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
    emptyCache();
}
BENCHMARK(BM_RawFullPreviewExtractIntoCache)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Debian's exiftool in batch mode over the same files.
void BM_RawFullPreviewExifToolBatch(benchmark::State& state) {
    if (::access("/usr/bin/exiftool", X_OK) != 0) {
        state.SkipWithError("exiftool is not installed");
        return;
    }
    const auto files = fixtureFiles();
    ScopedRuntimeRoot root;
    std::vector<std::string> arguments{"-b", "-JpgFromRaw", "-w!", "%f.jpg"};
    for (const auto& f : files) arguments.push_back(f.string());
    kelvora::UniqueFd work(::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (auto _ : state)
        if (!kelvora::ExifToolRunner::runInDirectory(arguments, work.get(), files.size()))
            state.SkipWithError("exiftool failed");
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}
BENCHMARK(BM_RawFullPreviewExifToolBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

// Serving cached previews: the lookup with its validity checks, without
// (arg 0) and with (arg 1) an expected asset digest, which also hashes the preview.
void BM_RawFullPreviewServeCached(benchmark::State& state) {
    const auto files = fixtureFiles();
    ScopedRuntimeRoot root;
    emptyCache();
    const bool withDigest = state.range(0) == 1;
    std::vector<std::optional<std::string>> digests(files.size());
    if (withDigest) {
        const auto hex = sourceDigests(files);
        for (std::size_t i = 0; i < files.size(); ++i) digests[i] = hex[i];
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!RawFullPreviewCache::prepareFullPreview(files[i], kKey, digests[i])) state.SkipWithError("no preview");
    }
    for (auto _ : state)
        for (std::size_t i = 0; i < files.size(); ++i)
            if (!RawFullPreviewCache::rememberedFullPreview(files[i], kKey, digests[i])) state.SkipWithError("miss");
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
    emptyCache();
}
BENCHMARK(BM_RawFullPreviewServeCached)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
