/*
 * Verifies exported feedback rows in fixed-size batches and writes each exported record as one
 * output line into large anonymous memory blocks. The SQLite reader fills the row slots that
 * nextRow hands out. Full batches go to a queue served by worker threads, which start on the first
 * submit, or are processed on the caller's thread when no workers are allowed. Each batch keeps
 * its own counters, errors and views into the shared storage. finish waits for every batch and
 * merges them in index order, which is the query's row order.
 */
#include "cli/verified_feedback_export/verified_line_stream.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace kelvora::ImportAIVerifiedFeedbackV2Exporter {

namespace {

// Large enough to hold whole huge pages; most exports need a few.
constexpr std::size_t kLineBlockBytes = 32u << 20;

}  // namespace

// ---------------------------------------------------------------- storage

LineStorage::~LineStorage() {
    // newBlock mapped each block with exactly this size, so every line view handed out stays valid
    // only as long as the storage.
    for (auto [data, size] : blocks_) ::munmap(data, size);
}

std::pair<char*, std::size_t> LineStorage::newBlock(std::size_t atLeast) {
    // Rounds the request up to whole 4096-byte pages, with kLineBlockBytes as the floor: a request
    // of 100 bytes gets a 32 MiB block, and 40 MiB plus one byte gets 40 MiB plus 4096.
    const std::size_t size = std::max(kLineBlockBytes, (atLeast + 4095) & ~std::size_t{4095});
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    // A hint only: without huge pages the block works the same.
    (void)::madvise(data, size, MADV_HUGEPAGE);
    // Cursors on several worker threads may grow the storage at once, and the block list is the
    // only state they share.
    std::lock_guard lock(mutex_);
    blocks_.emplace_back(static_cast<char*>(data), size);
    return {static_cast<char*>(data), size};
}

void LineStorage::Cursor::append(std::string_view bytes, std::vector<std::string_view>& segments) {
    // A line that does not fit is never split. The filled part becomes a segment, and the line
    // starts a fresh block of at least its own length, so each line lies wholly inside one
    // segment.
    if (static_cast<std::size_t>(end_ - next_) < bytes.size()) {
        close(segments);
        auto [data, size] = storage_.newBlock(bytes.size());
        segment_ = next_ = data;
        end_ = data + size;
    }
    std::memcpy(next_, bytes.data(), bytes.size());
    next_ += bytes.size();
}

void LineStorage::Cursor::close(std::vector<std::string_view>& segments) {
    // Empty segments are not recorded. Moving segment_ past the recorded bytes keeps the next
    // batch's segments from repeating them.
    if (next_ != segment_) segments.emplace_back(segment_, static_cast<std::size_t>(next_ - segment_));
    segment_ = next_;
}

// ---------------------------------------------------------------- stream

std::size_t VerifiedLineStream::defaultWorkers() {
    // A report of 0 counts as one core. One core is left to the reader, and at most four workers
    // run: 8 cores give 4, while 2 cores and 1 core both give 1.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(cores - 1, 1, 4);
}

VerifiedLineStream::VerifiedLineStream(ImportPhotoIdentityRegistry& identityRegistry, std::size_t workers)
    : identityRegistry_(identityRegistry), maximumWorkers_(workers) {}

VerifiedLineStream::~VerifiedLineStream() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Queued batches are dropped unprocessed, and each worker returns once it sees stopping_
        // with an empty queue.
        queue_.clear();
    }
    workAvailable_.notify_all();
    workers_.clear();  // joins
}

StoredRow& VerifiedLineStream::nextRow() {
    // A full batch is handed off before a slot of the next batch is given out, so every row of a
    // batch is filled before the batch is processed.
    if (current_ && current_->count == kRowsPerStreamBatch) submitCurrent();
    if (!current_) {
        auto batch = std::make_unique<Batch>();
        batch->index = batches_.size();
        {
            std::lock_guard lock(mutex_);
            if (!spareRows_.empty()) {
                batch->rows = std::move(spareRows_.back());
                spareRows_.pop_back();
            }
        }
        current_ = batches_.emplace_back(std::move(batch)).get();
    }
    auto& rows = current_->rows;
    // A recycled vector's existing slots are overwritten in place and keep their string capacity;
    // the vector grows only past its old size.
    if (current_->count == rows.size()) rows.emplace_back();
    return rows[current_->count++];
}

void VerifiedLineStream::submitCurrent() {
    Batch* batch = std::exchange(current_, nullptr);
    // With no workers, the batch is processed here at once and its rows go straight back for
    // reuse.
    if (maximumWorkers_ == 0) {
        if (!callerCursor_) callerCursor_.emplace(*storage_);
        process(*batch, *callerCursor_, callerLine_);
        spareRows_.push_back(std::move(batch->rows));
        return;
    }
    if (workers_.empty())
        for (std::size_t i = 0; i < maximumWorkers_; ++i) workers_.emplace_back([this] { work(); });
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(batch);
        ++unfinished_;
    }
    workAvailable_.notify_one();
}

void VerifiedLineStream::process(Batch& batch, LineStorage::Cursor& cursor, std::string& line) {
    // An earlier batch already holds the row that ends the export.
    if (batch.index > firstFailedBatch_.load(std::memory_order_relaxed)) return;
    ImportAIVerifiedFeedbackV2Record record;
    for (std::size_t i = 0; i < batch.count; ++i) {
        auto exported = verifyRow(batch.rows[i], identityRegistry_, batch.counters, record);
        if (!exported) {
            batch.rowError = std::move(exported.error());
            std::size_t failed = firstFailedBatch_.load();
            // Lowers the shared index to this batch unless a smaller failing index is already
            // stored. compare_exchange_weak reloads `failed` on every miss.
            while (batch.index < failed && !firstFailedBatch_.compare_exchange_weak(failed, batch.index)) {
            }
            break;
        }
        if (!*exported) continue;
        ++batch.exported;
        // Later rows are still checked: a row that ends the export comes
        // before a line that cannot be written.
        if (batch.encodeError) continue;
        line.clear();
        if (auto appended = appendOutputLine(line, record); !appended) {
            batch.encodeError = std::move(appended.error());
            continue;
        }
        cursor.append(line, batch.segments);
    }
    cursor.close(batch.segments);
}

void VerifiedLineStream::work() {
    LineStorage::Cursor cursor(*storage_);
    std::string line;
    for (;;) {
        Batch* batch = nullptr;
        {
            std::unique_lock lock(mutex_);
            // Woken by a queued batch or by shutdown. Because the thread leaves only when the
            // queue is empty, queued batches are processed before it exits.
            workAvailable_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            batch = queue_.front();
            queue_.pop_front();
        }
        process(*batch, cursor, line);
        {
            std::lock_guard lock(mutex_);
            // The rows' strings keep their storage for the reader's next batch.
            spareRows_.push_back(std::move(batch->rows));
            --unfinished_;
        }
        batchDone_.notify_all();
    }
}

VerifiedLines VerifiedLineStream::finish() {
    if (current_) {
        // No worker was started, either because none are allowed or because fewer rows than one
        // batch were read, so the last batch runs on this thread.
        if (workers_.empty()) {
            Batch* batch = std::exchange(current_, nullptr);
            if (!callerCursor_) callerCursor_.emplace(*storage_);
            process(*batch, *callerCursor_, callerLine_);
        } else {
            submitCurrent();
        }
    }
    {
        std::unique_lock lock(mutex_);
        // Every submitted batch must be done before the workers are told to stop, so none is cut
        // off.
        batchDone_.wait(lock, [this] { return unfinished_ == 0; });
        stopping_ = true;
    }
    workAvailable_.notify_all();
    workers_.clear();

    VerifiedLines lines;
    lines.storage = std::move(storage_);
    for (auto& batch : batches_) {
        lines.scannedEvents += static_cast<std::int64_t>(batch->count);
        // After the batch holding the ending error, later batches add only to the scanned count.
        if (lines.rowError) continue;
        if (batch->rowError) {
            lines.rowError = std::move(batch->rowError);
            continue;
        }
        // Only the first encode error in read order is kept, and later batches still add their
        // counts and lines.
        if (batch->encodeError && !lines.encodeError) lines.encodeError = std::move(batch->encodeError);
        lines.exportedEvents += batch->exported;
        lines.unknownEvents += batch->counters.unknownEvents;
        lines.ambiguousEvents += batch->counters.ambiguousEvents;
        lines.legacyEvents += batch->counters.legacyEvents;
        lines.pieces.insert(lines.pieces.end(), batch->segments.begin(), batch->segments.end());
    }
    // A row error ends the export, so no lines are returned with it.
    if (lines.rowError) lines.pieces.clear();
    batches_.clear();
    return lines;
}

Result<VerifiedLines> readVerifiedLines(const std::filesystem::path& databaseURL, std::string_view sqliteOpenMode,
                                        ImportPhotoIdentityRegistry& identityRegistry,
                                        const std::function<void()>& afterRead) {
    auto connection = openReadOnlySnapshot(databaseURL, sqliteOpenMode);
    if (!connection) return std::unexpected(connection.error());
    auto stream = std::make_unique<VerifiedLineStream>(identityRegistry);
    auto read = readRows(
        connection->get(), [&stream]() -> StoredRow& { return stream->nextRow(); },
        [&] {
            // The rows handed on so far are void; their batches are dropped.
            stream.reset();
            // The new stream restarts batch indexes at zero with clean counters for the rows read
            // again.
            stream = std::make_unique<VerifiedLineStream>(identityRegistry);
        });
    // The snapshot connection is released as soon as reading ends, before afterRead runs and
    // before finish waits for the workers.
    connection->reset();
    if (!read) return std::unexpected(read.error());
    if (afterRead) afterRead();
    return stream->finish();
}

}  // namespace kelvora::ImportAIVerifiedFeedbackV2Exporter
