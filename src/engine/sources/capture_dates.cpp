#include "engine/sources/capture_dates.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/thread_pool.h"
#include "engine/imaging/capture_date_reader.h"

namespace kelvora {

namespace {

// Reads of file heads wait on the disk more than on the processor: a few
// more threads than cores keep a card reader busy.
ThreadPool& captureDatePool() {
    static ThreadPool* pool = new ThreadPool(
        "capture-dates", std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 8));
    return *pool;
}

// Work shared by the caller and the pool's helpers: whoever takes an index
// completes it; the caller waits only for indices already taken.
struct DateBatch {
    std::vector<SourcePhotoFile> files;
    std::vector<ImportScannerStatics::CaptureDateInfo> results;
    bool trusts = false;
    std::stop_token stop;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::mutex mutex;
    std::condition_variable finished;

    void work() {
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= files.size()) return;
            results[i] = stop.stop_requested()
                             ? ImportScannerStatics::fastCaptureDateInfo(files[i].values, trusts)
                             : captureDateInfo(files[i].url, files[i].values, trusts);
            if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == files.size()) {
                std::lock_guard lock(mutex);
                finished.notify_all();
            }
        }
    }
};

}  // namespace

ImportScannerStatics::CaptureDateInfo captureDateInfo(const std::filesystem::path& url,
                                                      const std::optional<FileResourceValues>& values,
                                                      bool trustsFileSystemDate) {
    // A file the listing could not read, or that is no regular file, is not opened.
    if (values && values->isRegularFile) {
        if (auto date = capture_date_reader::readCaptureDate(url).date)
            return {date, ImportCaptureDateSource::metadata};
    }
    return ImportScannerStatics::fastCaptureDateInfo(values, trustsFileSystemDate);
}

std::vector<ImportScannerStatics::CaptureDateInfo> captureDateInfos(std::span<const SourcePhotoFile> files,
                                                                    bool trustsFileSystemDate, std::stop_token stop) {
    if (files.empty()) return {};
    auto batch = std::make_shared<DateBatch>();
    batch->files.assign(files.begin(), files.end());
    batch->results.resize(files.size());
    batch->trusts = trustsFileSystemDate;
    batch->stop = std::move(stop);
    ThreadPool& pool = captureDatePool();
    const std::size_t helpers = std::min(pool.threadCount(), (files.size() + 7) / 8);
    for (std::size_t i = 0; i < helpers; ++i) pool.post([batch] { batch->work(); });
    batch->work();
    std::unique_lock lock(batch->mutex);
    batch->finished.wait(lock, [&] { return batch->done.load(std::memory_order_acquire) == batch->files.size(); });
    return std::move(batch->results);
}

}  // namespace kelvora
