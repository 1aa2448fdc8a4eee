#include "engine/imaging/preview_flush_lane.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kelvora::PreviewFlushLane {

namespace {

struct Request {
    int fd;
    bool done = false;
    bool flushed = false;
};

class Lane {
public:
    bool flush(int fd) {
        // Only a head start: the flush below decides and reports.
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        Request request{fd};
        std::unique_lock guard(lock_);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        queue_.push_back(&request);
        wake_.notify_one();
        done_.wait(guard, [&] { return request.done; });
        return request.flushed;
    }

    void setFlush(std::function<bool(int)> flush) {
        std::lock_guard guard(lock_);
        flush_ = std::move(flush);
    }

private:
    // Never ends: the lane lives as long as the process (it is never
    // destroyed, so no thread is left joinable at exit).
    void run() {
        std::unique_lock guard(lock_);
        for (;;) {
            wake_.wait(guard, [&] { return !queue_.empty(); });
            Request* request = queue_.front();
            queue_.pop_front();
            const auto flush = flush_;
            guard.unlock();
            bool flushed;
            if (flush) {
                flushed = flush(request->fd);
            } else {
                int rc;
                do rc = ::fdatasync(request->fd);
                while (rc != 0 && errno == EINTR);
                flushed = rc == 0;
            }
            guard.lock();
            request->flushed = flushed;
            request->done = true;
            done_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_, done_;
    std::deque<Request*> queue_;
    std::function<bool(int)> flush_;
    std::thread thread_;
};

Lane& lane() {
    static Lane* shared = new Lane();
    return *shared;
}

}  // namespace

bool flush(int fd) { return lane().flush(fd); }

void setFlushForTesting(std::function<bool(int)> flush) { lane().setFlush(std::move(flush)); }

}  // namespace kelvora::PreviewFlushLane
