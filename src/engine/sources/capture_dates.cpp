#include "engine/sources/capture_dates.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/thread_pool.h"
#include "base/unique_fd.h"
#include "engine/imaging/capture_date_reader.h"
#include "engine/imaging/photo_file_io.h"

namespace kelvora {

namespace {

// Reads of file heads wait on the disk more than on the processor: a few
// more threads than cores keep a card reader busy.
ThreadPool& captureDatePool() {
    static ThreadPool* pool = new ThreadPool(
        "capture-dates", std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 8), ThreadPriority::utility);
    return *pool;
}

// Work shared by the caller and the pool's helpers: whoever takes an index
// completes it; the caller waits only for indices already taken.
struct ParallelBatch {
    std::size_t count = 0;
    // Indices are taken a few at a time: one shared counter touched per file
    // by every thread costs more than a warm file's status.
    std::size_t grain = 1;
    std::function<void(std::size_t)> work;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::mutex mutex;
    std::condition_variable finished;

    void run() {
        for (;;) {
            const std::size_t first = next.fetch_add(grain, std::memory_order_relaxed);
            if (first >= count) return;
            const std::size_t last = std::min(count, first + grain);
            for (std::size_t i = first; i < last; ++i) work(i);
            if (done.fetch_add(last - first, std::memory_order_acq_rel) + (last - first) == count) {
                std::lock_guard lock(mutex);
                finished.notify_all();
            }
        }
    }
};

}  // namespace

void forEachFileInParallel(std::size_t count, std::function<void(std::size_t)> work) {
    if (count == 0) return;
    auto batch = std::make_shared<ParallelBatch>();
    batch->count = count;
    batch->work = std::move(work);
    ThreadPool& pool = captureDatePool();
    const std::size_t helpers = std::min(pool.threadCount(), (count + 7) / 8);
    // Small enough that the threads still share the last files evenly (a
    // cold file can take a disk seek).
    batch->grain = std::clamp<std::size_t>(count / ((helpers + 1) * 32), 1, 8);
    for (std::size_t i = 0; i < helpers; ++i) pool.post([batch] { batch->run(); });
    batch->run();
    std::unique_lock lock(batch->mutex);
    batch->finished.wait(lock, [&] { return batch->done.load(std::memory_order_acquire) == batch->count; });
    // Helpers that start later find no index left and never call `work`,
    // whose captures may be gone by then.
}

ImportScannerStatics::CaptureDateInfo captureDateInfo(const std::filesystem::path& url,
                                                      const std::optional<FileResourceValues>& values,
                                                      bool trustsFileSystemDate) {
    // A file the listing could not read, or that is no regular file, is not opened.
    if (values && values->isRegularFile) {
        const auto size = values->fileSize ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*values->fileSize))
                                           : std::nullopt;
        if (auto date = capture_date_reader::readCaptureDate(url, size).date)
            return {date, ImportCaptureDateSource::metadata};
    }
    return ImportScannerStatics::fastCaptureDateInfo(values, trustsFileSystemDate);
}

ImportScannerStatics::CaptureDateInfo captureDateInfo(int dirFd, const char* name,
                                                      const std::optional<FileResourceValues>& values,
                                                      bool trustsFileSystemDate) {
    // As the path form: a file the listing could not read, or that is no
    // regular file, is not opened.
    if (values && values->isRegularFile) {
        UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (fd) return captureDateInfoOfOpenFile(fd.get(), values, trustsFileSystemDate);
    }
    return ImportScannerStatics::fastCaptureDateInfo(values, trustsFileSystemDate);
}

ImportScannerStatics::CaptureDateInfo captureDateInfoOfOpenFile(int fd, const std::optional<FileResourceValues>& values,
                                                                bool trustsFileSystemDate) {
    if (values && values->isRegularFile) {
        const auto size = values->fileSize ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*values->fileSize))
                                           : imaging_io::regularFileSize(fd);
        if (size) {
            if (auto date = capture_date_reader::readCaptureDate(fd, *size).date)
                return {date, ImportCaptureDateSource::metadata};
        }
    }
    return ImportScannerStatics::fastCaptureDateInfo(values, trustsFileSystemDate);
}

std::vector<ImportScannerStatics::CaptureDateInfo> captureDateInfos(std::span<const SourcePhotoFile> files,
                                                                    bool trustsFileSystemDate, std::stop_token stop) {
    std::vector<ImportScannerStatics::CaptureDateInfo> results(files.size());
    forEachFileInParallel(files.size(), [&](std::size_t i) {
        results[i] = stop.stop_requested() ? ImportScannerStatics::fastCaptureDateInfo(files[i].values, trustsFileSystemDate)
                                           : captureDateInfo(files[i].url, files[i].values, trustsFileSystemDate);
    });
    return results;
}

}  // namespace kelvora
