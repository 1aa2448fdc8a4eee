// The memory image cache on a 24 MP JPEG.
//
// Miss path: BM_ImageCacheMissLoad320 against libjpeg-turbo's own scaled
// decode of the same file:
//   hyperfine 'djpeg -scale 1/8 -outfile /dev/null /tmp/kelvora-bench-24mp.jpg'
// Hit path: BM_ImageCacheHit with 800 and 20,000 entries against
// BM_BareMutexHashLookup over the same keys.
// Preheat: BM_ImageCachePreheat200 against 200 x BM_ImageCacheMissLoad320.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_photos.h"
#include "engine/imaging/image_memory_cache.h"

namespace kelvora {
namespace {

void BM_ImageCacheMissLoad320(benchmark::State& state) {
    const auto jpeg = bench::jpeg24MP();
    for (auto _ : state) {
        ImageMemoryCache cache({.physicalMemoryBytes = 16LL << 30});
        benchmark::DoNotOptimize(cache.loadImage(jpeg, 320));
    }
}
BENCHMARK(BM_ImageCacheMissLoad320)->Unit(benchmark::kMillisecond);

std::vector<std::string> benchPaths(int n) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) paths.push_back("/media/user/CARD/DCIM/100NIKON/DSC_" + std::to_string(10000 + i) + ".NEF");
    return paths;
}

void BM_ImageCacheHit(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto paths = benchPaths(n);
    // 16 x 16 images: the budget holds every entry.
    ImageMemoryCache cache({.physicalMemoryBytes = 16LL << 30,
                            .thumbnailDecoder = [](const std::filesystem::path&, int) {
                                return Image::allocate(16, 16, Image::Format::gray8);
                            }});
    std::vector<std::filesystem::path> urls(paths.begin(), paths.end());
    for (const auto& url : urls) (void)cache.loadImage(url, 320);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.image(urls[i], 320));
        i = (i + 7919) % paths.size();
    }
}
BENCHMARK(BM_ImageCacheHit)->Arg(800)->Arg(20000);

void BM_BareMutexHashLookup(benchmark::State& state) {
    const auto paths = benchPaths(static_cast<int>(state.range(0)));
    std::unordered_map<std::string, Image> map;
    std::vector<std::string> keys;
    for (const auto& p : paths) {
        keys.push_back(p + "#320");
        map.emplace(keys.back(), *Image::allocate(16, 16, Image::Format::gray8));
    }
    std::mutex mutex;
    std::size_t i = 0;
    for (auto _ : state) {
        std::lock_guard lock(mutex);
        Image handle = map.find(keys[i])->second;  // callers get a handle, as from the cache
        benchmark::DoNotOptimize(handle);
        i = (i + 7919) % paths.size();
    }
}
BENCHMARK(BM_BareMutexHashLookup)->Arg(800)->Arg(20000);

void BM_ImageCachePreheat200(benchmark::State& state) {
    const auto jpeg = bench::jpeg24MP();
    // 200 distinct names for one file: links in a temporary folder.
    const auto dir = std::filesystem::temp_directory_path() / "kelvora-bench-preheat";
    std::filesystem::create_directories(dir);
    std::vector<std::filesystem::path> urls;
    for (int i = 0; i < 200; ++i) {
        auto link = dir / ("p" + std::to_string(i) + ".jpg");
        std::error_code ec;
        if (!std::filesystem::exists(link)) std::filesystem::create_symlink(jpeg, link, ec);
        urls.push_back(link);
    }
    for (auto _ : state) {
        ImageMemoryCache cache({.physicalMemoryBytes = 16LL << 30});
        cache.preheatImages(urls, 320);
        while (cache.snapshot().preheatingCount > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
BENCHMARK(BM_ImageCachePreheat200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kelvora
