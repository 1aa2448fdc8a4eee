#include "engine/imaging/preview_flush_lane.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kelvora::PreviewFlushLane {

struct Request {
    int fd = -1;
    UniqueFd owned;  // closed after the flush when the lane was given it
    bool done = false;
    bool flushed = false;
};

namespace {

class Lane {
public:
    void enqueue(const std::shared_ptr<Request>& request) {
        // Only a head start: the flush below decides and reports.
        ::sync_file_range(request->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        std::function<bool(int)> flushHere;
        {
            std::lock_guard guard(lock_);
            // Threads start on first use, one more whenever every thread is
            // busy, up to flushThreads.
            while (threads_.size() < static_cast<std::size_t>(flushThreads) &&
                   threads_.size() <= queue_.size() + busy_) {
                try {
                    threads_.emplace_back([this] { run(); });
                } catch (const std::system_error&) {
                    break;
                }
            }
            if (!threads_.empty()) {
                queue_.push_back(request);
                wake_.notify_one();
                return;
            }
            flushHere = flush_;
        }
        // No thread could be started: the caller flushes its file itself.
        const bool flushed = flushNow(flushHere, request->fd);
        request->owned.reset();
        std::lock_guard guard(lock_);
        request->flushed = flushed;
        request->done = true;
    }

    bool wait(Request& request) {
        std::unique_lock guard(lock_);
        done_.wait(guard, [&] { return request.done; });
        return request.flushed;
    }

    void setFlush(std::function<bool(int)> flush) {
        std::lock_guard guard(lock_);
        flush_ = std::move(flush);
    }

private:
    static bool flushNow(const std::function<bool(int)>& flush, int fd) {
        if (flush) return flush(fd);
        int rc;
        do rc = ::fdatasync(fd);
        while (rc != 0 && errno == EINTR);
        return rc == 0;
    }

    // Never ends: the lane lives as long as the process (it is never
    // destroyed, so no thread is left joinable at exit).
    void run() {
        std::unique_lock guard(lock_);
        for (;;) {
            wake_.wait(guard, [&] { return !queue_.empty(); });
            auto request = std::move(queue_.front());
            queue_.pop_front();
            ++busy_;
            const auto flush = flush_;
            guard.unlock();
            const bool flushed = flushNow(flush, request->fd);
            request->owned.reset();
            guard.lock();
            --busy_;
            request->flushed = flushed;
            request->done = true;
            done_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_, done_;
    std::deque<std::shared_ptr<Request>> queue_;
    std::size_t busy_ = 0;
    std::function<bool(int)> flush_;
    std::vector<std::thread> threads_;
};

Lane& lane() {
    static Lane* shared = new Lane();
    return *shared;
}

}  // namespace

bool Pending::wait() {
    if (!request_) return false;
    const bool flushed = lane().wait(*request_);
    request_.reset();
    return flushed;
}

Pending submit(UniqueFd fd) {
    Pending pending;
    if (!fd) return pending;
    pending.request_ = std::make_shared<Request>();
    pending.request_->fd = fd.get();
    pending.request_->owned = std::move(fd);
    lane().enqueue(pending.request_);
    return pending;
}

bool flush(int fd) {
    auto request = std::make_shared<Request>();
    request->fd = fd;
    lane().enqueue(request);
    return lane().wait(*request);
}

void setFlushForTesting(std::function<bool(int)> flush) { lane().setFlush(std::move(flush)); }

}  // namespace kelvora::PreviewFlushLane
