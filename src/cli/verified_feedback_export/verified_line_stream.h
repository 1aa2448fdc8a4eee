#pragma once
// The export's rows checked and encoded while SQLite still reads them: the
// reader fills batches of rows, a few worker threads verify each batch and
// append its output lines to the batch's own piece, and the pieces, in row
// order, are the file content. No decoded event or record outlives its line,
// and a batch's row storage is handed back to the reader for reuse.
//
// The outcome is the one verifyRows and encodeOutputPieces give for the same
// rows: the same lines and counters, the first row that ends the export, and
// (only when no row does) the first record that cannot be encoded.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/verified_feedback_export/verified_feedback_rows.h"

namespace kelvora::ImportAIVerifiedFeedbackV2Exporter {

// Where the lines are kept until the file is written: a few large blocks
// that the system may back with huge pages, so the hundred-odd megabytes of
// a large export are not touched in first page by page. Holds its blocks
// until destroyed.
class LineStorage {
public:
    LineStorage() = default;
    ~LineStorage();
    LineStorage(const LineStorage&) = delete;
    LineStorage& operator=(const LineStorage&) = delete;

    // Appends lines for one batch into the current block of one writer.
    class Cursor {
    public:
        explicit Cursor(LineStorage& storage) : storage_(storage) {}
        void append(std::string_view bytes, std::vector<std::string_view>& segments);
        // Ends the current segment (call at the end of a batch).
        void close(std::vector<std::string_view>& segments);

    private:
        LineStorage& storage_;
        char* segment_ = nullptr;
        char* next_ = nullptr;
        char* end_ = nullptr;
    };

private:
    std::pair<char*, std::size_t> newBlock(std::size_t atLeast);

    std::mutex mutex_;
    std::vector<std::pair<char*, std::size_t>> blocks_;
};

struct VerifiedLines {
    std::vector<std::string_view> pieces;  // the file content, in order (in `storage`)
    std::unique_ptr<LineStorage> storage = std::make_unique<LineStorage>();
    std::int64_t scannedEvents = 0;
    std::int64_t exportedEvents = 0;
    std::int64_t unknownEvents = 0;
    std::int64_t ambiguousEvents = 0;
    std::int64_t legacyEvents = 0;
    std::optional<Error> rowError;     // the first row that ends the export
    std::optional<Error> encodeError;  // the first record that cannot be written
};

// Rows in batches of this many; fewer rows in all are handled on the calling
// thread in finish().
inline constexpr std::size_t kRowsPerStreamBatch = 512;

class VerifiedLineStream {
public:
    // `workers` threads at most, started once the first batch is full.
    explicit VerifiedLineStream(ImportPhotoIdentityRegistry& identityRegistry, std::size_t workers = defaultWorkers());
    ~VerifiedLineStream();  // abandons what is left and waits for the workers
    VerifiedLineStream(const VerifiedLineStream&) = delete;
    VerifiedLineStream& operator=(const VerifiedLineStream&) = delete;

    // The row to fill next (reader thread only).
    StoredRow& nextRow();
    // Hands in the last rows and waits for every batch.
    VerifiedLines finish();

    static std::size_t defaultWorkers();

private:
    struct Batch {
        std::size_t index = 0;
        std::vector<StoredRow> rows;
        std::size_t count = 0;
        std::vector<std::string_view> segments;
        VerifiedRows counters;
        std::int64_t exported = 0;
        std::optional<Error> rowError;
        std::optional<Error> encodeError;
    };

    void submitCurrent();
    void process(Batch& batch, LineStorage::Cursor& cursor, std::string& line);
    void work();

    ImportPhotoIdentityRegistry& identityRegistry_;
    const std::size_t maximumWorkers_;
    std::unique_ptr<LineStorage> storage_ = std::make_unique<LineStorage>();
    std::optional<LineStorage::Cursor> callerCursor_;  // batches handled on the reader's thread
    std::string callerLine_;
    std::vector<std::unique_ptr<Batch>> batches_;  // in row order
    Batch* current_ = nullptr;
    std::int64_t scanned_ = 0;

    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable batchDone_;
    std::deque<Batch*> queue_;
    std::vector<std::vector<StoredRow>> spareRows_;
    std::size_t unfinished_ = 0;
    bool stopping_ = false;
    // Index of the first batch with a row that ends the export: later batches
    // cannot change the outcome and are skipped.
    std::atomic<std::size_t> firstFailedBatch_{static_cast<std::size_t>(-1)};
    std::vector<std::jthread> workers_;
};

// Opens the snapshot read-only (openReadOnlySnapshot), streams its rows
// through a VerifiedLineStream and closes the connection; `afterRead` runs on
// the calling thread once the connection is closed and every row is read,
// while the last batches are still checked. An error is the read's own
// (open, query, a NULL column); row and encoding failures are in the result.
Result<VerifiedLines> readVerifiedLines(const std::filesystem::path& databaseURL, std::string_view sqliteOpenMode,
                                        ImportPhotoIdentityRegistry& identityRegistry,
                                        const std::function<void()>& afterRead = {});

}  // namespace kelvora::ImportAIVerifiedFeedbackV2Exporter
