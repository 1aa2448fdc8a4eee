// The settings store under a held arrow key: every key press writes the
// settings record (about 30 writes a second). Reports the main thread's cost
// of one write (target below 0.2 ms: the record is encoded and handed to the
// defaults domain; no file I/O on the caller's thread) and how many times the
// defaults file is written per second while the key is held (target at most
// 4: the writes are coalesced to one per 250 ms on the write queue).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "engine/runtime/user_defaults.h"
#include "workspace/selvane_settings_store.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;

// A private folder for the defaults file, removed afterwards.
struct BenchmarkFolder {
    fs::path path;
    BenchmarkFolder() {
        std::string pattern = (fs::temp_directory_path() / "kelvora-settings-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
        ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", path.c_str(), 1);
    }
    ~BenchmarkFolder() {
        std::error_code error;
        fs::remove_all(path, error);
    }
};

void BM_SettingsStoreWriteOnTheCallingThread(benchmark::State& state) {
    BenchmarkFolder folder;
    UserDefaults defaults(folder.path / "Preferences" / "defaults.json");
    SelvaneSettingsStore store(defaults);
    int i = 0;
    for (auto _ : state) {
        store.update([&](SelvaneSettings& s) { s.importLastSelectedBurstID = "burst-" + std::to_string(i++); });
    }
    state.counters["file_writes"] = static_cast<double>(defaults.fileWriteCount());
}
BENCHMARK(BM_SettingsStoreWriteOnTheCallingThread)->Unit(benchmark::kMicrosecond);

// Two seconds of a held key at 30 presses a second, in real time.
void BM_SettingsStoreHeldArrowKeyFileWrites(benchmark::State& state) {
    using namespace std::chrono;
    BenchmarkFolder folder;
    for (auto _ : state) {
        UserDefaults defaults(folder.path / "Preferences" / "defaults.json");
        SelvaneSettingsStore store(defaults);
        const auto start = steady_clock::now();
        nanoseconds busiest{0};
        for (int press = 0; press < 60; ++press) {
            const auto before = steady_clock::now();
            store.update([&](SelvaneSettings& s) { s.importLastSelectedBurstID = "burst-" + std::to_string(press); });
            busiest = std::max(busiest, duration_cast<nanoseconds>(steady_clock::now() - before));
            std::this_thread::sleep_until(start + milliseconds(33) * (press + 1));
        }
        const double seconds = duration<double>(steady_clock::now() - start).count();
        state.counters["file_writes_per_second"] = static_cast<double>(defaults.fileWriteCount()) / seconds;
        state.counters["slowest_write_ms"] = static_cast<double>(busiest.count()) / 1e6;
    }
}
BENCHMARK(BM_SettingsStoreHeldArrowKeyFileWrites)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kelvora
