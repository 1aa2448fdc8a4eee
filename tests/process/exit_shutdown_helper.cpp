// A short process that ends while background work is in flight, as a quick
// command-line run does: it starts a disk-cache clean-up over a cache folder,
// queues log lines, and keeps one task busy on each general pool, then returns
// from main at once. Run many times by engine_tests; it must exit with 0
// every time, with its last log line in the log file.
//
// The busy tasks read `table`, a static object, until they finish; reading it
// after its destructor ran aborts, which makes the exit-time race visible on
// every run instead of as a rare crash.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <string>
#include <string_view>

#include "base/work_pools.h"
#include "engine/imaging/disk_preview_cache_manager.h"
#include "engine/runtime/file_log.h"
#include "engine/runtime/runtime_storage.h"
#include "engine/runtime/secure_directory.h"

namespace {

struct StaticTable {
    std::atomic<bool> alive{true};
    ~StaticTable() { alive.store(false); }
} table;

// With "--log-from-a-static-destructor": a process that leaves its workers
// running when main returns. This object, made before main, is destroyed
// after every static made during main (the storage paths' tables among
// them); its destructor queues a log line and waits until it is written, so
// the log writer builds the log folder's path while the exit handlers run.
struct LogAtExit {
    bool armed = false;
    ~LogAtExit() {
        if (!armed) return;
        kelvora::BuildInfo::appendLog("exit helper static destructor");
        kelvora::BuildInfo::waitForPendingLogLines();
    }
} logAtExit;

// Works for a few milliseconds, reading the static table throughout.
void busyReadingTheTable() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
    while (std::chrono::steady_clock::now() < end)
        if (!table.alive.load()) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelvora;
    if (argc > 1 && std::string_view(argv[1]) == "--log-from-a-static-destructor") {
        BuildInfo::appendLog("exit helper started");
        BuildInfo::waitForPendingLogLines();
        logAtExit.armed = true;
        return 0;
    }
    BackgroundWorkScope backgroundWork;  // as the kelvora executable does

    // A small preview cache for the clean-up to walk (plain writes: flushing
    // each file to disk would only slow the many runs down).
    const auto folder = KelvoraRuntimeStorage::cacheDirectory("ImportPreviews");
    if (KelvoraRuntimeStorage::secureDirectory(folder / "shard", true)) {
        for (int i = 0; i < 40; ++i)
            std::ofstream(folder / "shard" / ("preview-" + std::to_string(i) + ".jpg")) << std::string(512, 'p');
    }
    DiskPreviewCacheManager::shared().scheduleCleanup(true);
    BuildInfo::appendLog("exit helper started");

    std::latch started(3);
    for (ThreadPool* pool : {&interactivePool(), &utilityPool(), &backgroundPool()})
        pool->post([&started] {
            started.count_down();
            busyReadingTheTable();
        });
    started.wait();
    // Still queued when main returns: written before the workers stop.
    BuildInfo::appendLog("exit helper ending");
    return 0;
}
