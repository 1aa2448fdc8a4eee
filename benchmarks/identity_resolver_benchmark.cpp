// Identity resolution of a 24 MP JPEG: fresh (hash, decode, render, guard,
// cache record), cached in memory and cached on disk (a new resolver over the
// same folders). "hashes" is the number of whole-file SHA-256 passes per
// resolution; a cached resolution still hashes the file once to prove its
// bytes are unchanged, and saves the decode.
//   build/kelvora_benchmarks --benchmark_filter=IdentityResolution
// KELVORA_BENCH_JPEG=/path/to/photo.jpg uses a real photo instead.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_photos.h"

#include "base/scheduler.h"
#include "base/uuid.h"
#include "engine/identity/import_photo_identity_resolver.h"

namespace {

namespace fs = std::filesystem;
using kelvora::ImportPhotoIdentityResolver;

fs::path benchJpeg() { return kelvora::bench::jpeg24MP(); }

// A private storage root and cache folder for one benchmark run.
class BenchStorage {
public:
    // The folder name carries a random UUID, so repeated or parallel runs never share cache
    // folders; setenv's third argument 1 replaces any value of KELVORA_RUNTIME_STORAGE_ROOT
    // already set, for as long as this object lives.
    BenchStorage() : root_(fs::temp_directory_path() / ("kelvora-bench-identity-" + kelvora::Uuid::random().lowercased())) {
        fs::create_directories(root_);
        ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", root_.c_str(), 1);
    }
    // Removal passes an error_code so that a failed cleanup cannot throw out of the destructor.
    ~BenchStorage() {
        ::unsetenv("KELVORA_RUNTIME_STORAGE_ROOT");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // Each generation names its own folder under the root, for example generation 3 gives
    // root/IdentityCache-3; nothing is created here.
    fs::path cacheDirectory(int generation) const { return root_ / ("IdentityCache-" + std::to_string(generation)); }

private:
    fs::path root_;
};

// The handoff is stored by address only, so it must outlive every resolver made here; in each
// benchmark it is a local declared before the resolvers.
std::shared_ptr<ImportPhotoIdentityResolver> makeResolver(const fs::path& cache,
                                                          kelvora::ImportPhotoDecodedVisualHandoff& handoff) {
    ImportPhotoIdentityResolver::Configuration config;
    config.cacheDirectory = cache;
    config.renderContext.handoff = &handoff;
    return ImportPhotoIdentityResolver::create(std::move(config));
}

// The revision key comes from makeVerifiedRevisionKey over the photo's path; when that yields no
// value, the literal "legacy" is used instead.
kelvora::ImportPhotoIdentityRequest benchRequest() {
    auto path = benchJpeg();
    return {path, kelvora::makeVerifiedRevisionKey("1a", path).value_or("legacy"), std::nullopt};
}

// kAvgIterations divides each total by the iteration count, so 10 iterations that hashed 10 times
// in all report 1 hash per resolution.
void report(benchmark::State& state, std::int64_t hashes, std::int64_t renders) {
    state.counters["hashes"] = benchmark::Counter(static_cast<double>(hashes), benchmark::Counter::kAvgIterations);
    state.counters["renders"] = benchmark::Counter(static_cast<double>(renders), benchmark::Counter::kAvgIterations);
}

// Each iteration takes the next generation's empty cache folder and a new resolver, so no
// resolution can reuse a record; counters belong to one resolver, hence they are summed across
// iterations.
void BM_IdentityResolutionFresh24MP(benchmark::State& state) {
    BenchStorage storage;
    kelvora::ManualScheduler scheduler;
    kelvora::ImportPhotoDecodedVisualHandoff handoff(scheduler);
    auto request = benchRequest();
    std::int64_t hashes = 0, renders = 0;
    int generation = 0;
    for (auto _ : state) {
        auto resolver = makeResolver(storage.cacheDirectory(generation++), handoff);
        auto resolution = resolver->resolveResolution(request);
        if (resolution.status != kelvora::ImportPhotoIdentityStatus::verified) state.SkipWithError("not verified");
        hashes += resolver->counters().nativeIdentityDigestOperations;
        renders += resolver->counters().canonicalRenders;
        handoff.take(request.url);
    }
    report(state, hashes, renders);
}
BENCHMARK(BM_IdentityResolutionFresh24MP)->Unit(benchmark::kMillisecond);

// One untimed resolution first fills the resolver's cache; the counter snapshot taken after it,
// subtracted at the end, leaves only the timed cached resolutions in the report.
void BM_IdentityResolutionMemoryCache24MP(benchmark::State& state) {
    BenchStorage storage;
    kelvora::ManualScheduler scheduler;
    kelvora::ImportPhotoDecodedVisualHandoff handoff(scheduler);
    auto request = benchRequest();
    auto resolver = makeResolver(storage.cacheDirectory(0), handoff);
    resolver->resolveResolution(request);
    auto before = resolver->counters();
    for (auto _ : state) {
        auto resolution = resolver->resolveResolution(request);
        if (resolution.status != kelvora::ImportPhotoIdentityStatus::verified) state.SkipWithError("not verified");
    }
    auto after = resolver->counters();
    report(state, after.nativeIdentityDigestOperations - before.nativeIdentityDigestOperations,
           after.canonicalRenders - before.canonicalRenders);
}
BENCHMARK(BM_IdentityResolutionMemoryCache24MP)->Unit(benchmark::kMillisecond);

// A throwaway resolver writes the record into generation 0's folder; each iteration then builds a
// new resolver over that same folder, so its memory starts empty and any reuse must come from
// disk.
void BM_IdentityResolutionDiskCache24MP(benchmark::State& state) {
    BenchStorage storage;
    kelvora::ManualScheduler scheduler;
    kelvora::ImportPhotoDecodedVisualHandoff handoff(scheduler);
    auto request = benchRequest();
    makeResolver(storage.cacheDirectory(0), handoff)->resolveResolution(request);
    std::int64_t hashes = 0, renders = 0;
    for (auto _ : state) {
        auto resolver = makeResolver(storage.cacheDirectory(0), handoff);
        auto resolution = resolver->resolveResolution(request);
        if (resolution.status != kelvora::ImportPhotoIdentityStatus::verified) state.SkipWithError("not verified");
        hashes += resolver->counters().nativeIdentityDigestOperations;
        renders += resolver->counters().canonicalRenders;
    }
    report(state, hashes, renders);
}
BENCHMARK(BM_IdentityResolutionDiskCache24MP)->Unit(benchmark::kMillisecond);

}  // namespace
