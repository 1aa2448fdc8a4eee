#pragma once
// The decision journal: how a store of small decisions (culling marks, burst
// review states) makes each change durable without rewriting its whole
// snapshot on the caller's thread.
//
// The owning store changes its in-memory state synchronously, as before, and
// hands the journal one payload per change (its own encoding). The journal
// frames each payload (length and CRC-32C, see `DecisionJournalFormat`) and a
// writer thread of its own appends whatever arrived meanwhile in one write
// followed by one fdatasync (group commit). A change is durable once the
// flush that carried it returned; a change made but not yet flushed when the
// process dies is lost, a window bounded by one group commit (a few
// milliseconds on a local disk, 50 ms under load).
//
// When the journal passes a bound (records or bytes), and at `flush()`, the
// writer asks the store to rewrite its snapshot (the store's own file and
// format, replaced atomically) and then replaces the journal by an empty file
// (by rename, never cut in place). Load reads the
// snapshot (the store's part), then `load()` here returns the journal's
// payloads in order; a torn or checksum-failing frame ends the journal: it
// and everything after it are dropped, logged, and cut off before the next
// append. Replaying a payload twice must leave the same state (the stores
// journal whole values, last one wins), so a crash between the snapshot
// replace and the truncation loses nothing.
//
// The journal file is 0600, opened without following links through the
// store's secure directory, and kept open by the writer. Whatever else
// stands at its name is never appended to: a folder, named pipe, device or
// link is moved aside as "<name>.damaged-<UTC time>", and a journal that
// also has other names (a store folder backed up with hard links, before the
// store opened or while it runs: the open file's link count is checked before
// every group) is read as usual, then its checked records are copied into a
// new file that takes over the name, so the backup is never written. A failing journal never
// holds the snapshot back: a flush rewrites the snapshot even after a failed
// append, and once it is written and the journal emptied, what the journal
// could not take is durable.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace kelvora {

namespace KelvoraRuntimeStorage {
class SecureDirectory;
}

struct DecisionJournalError {
    enum class Case {
        calledOnMainThread,  // a blocking call from the main thread; payload: the call
        folderUnavailable,   // payload: the folder's path
        appendFailed,        // payload: the journal's path and the system's reason
        snapshotFailed,      // payload: the store's reason
    };
    Case kind = Case::appendFailed;
    std::string payload;

    // The whole English sentence.
    std::string description() const;
    friend bool operator==(const DecisionJournalError&, const DecisionJournalError&) = default;
};

using DecisionJournalResult = std::expected<void, DecisionJournalError>;

// The frame of one record: 4 bytes payload length, 4 bytes CRC-32C of the
// payload (both little-endian), then the payload. Pure functions.
namespace DecisionJournalFormat {

// A frame longer than this is taken as damage (no store writes one).
inline constexpr std::uint32_t maximumPayloadBytes = 64u << 20;

std::uint32_t crc32c(std::string_view bytes);
std::string frame(std::string_view payload);

struct Parsed {
    std::vector<std::string> payloads;
    std::uint64_t validLength = 0;   // bytes of whole, checked frames from the start
    std::uint64_t droppedBytes = 0;  // what follows them
    std::string dropReason;          // empty when nothing was dropped
};
Parsed parse(std::string_view bytes);

}  // namespace DecisionJournalFormat

class DecisionJournal {
public:
    struct Options {
        // Compaction starts after a group that brings the journal to either bound.
        std::uint64_t compactAfterRecords = 4096;
        std::uint64_t compactAfterBytes = 4u << 20;
        // Test hook: runs on the writer thread before each group is written.
        std::function<void()> beforeEachGroup = {};
    };
    // Opens the store's folder (creating it when asked); null when it cannot.
    using FolderOpener = std::function<std::shared_ptr<KelvoraRuntimeStorage::SecureDirectory>(bool createIfNeeded)>;
    // Rewrites the store's snapshot from its current in-memory state. Runs on
    // the writer thread; takes the store's lock only to copy its state.
    using SnapshotWriter = std::function<std::expected<void, std::string>()>;
    using Completion = std::function<void(DecisionJournalResult)>;

    // `label` names the store in log lines; `fileName` sits beside the
    // snapshot. Starts no thread and touches no file.
    DecisionJournal(std::string label, std::string fileName, FolderOpener openFolder, SnapshotWriter writeSnapshot,
                    Options options);
    DecisionJournal(std::string label, std::string fileName, FolderOpener openFolder, SnapshotWriter writeSnapshot);
    // Writes what is still waiting (one attempt, no compaction), then stops the writer.
    ~DecisionJournal();
    DecisionJournal(const DecisionJournal&) = delete;
    DecisionJournal& operator=(const DecisionJournal&) = delete;

    // Reads the journal (no folder is created) and returns its checked
    // payloads in order; a dropped tail is logged and cut off by the writer
    // before its first append. Called once by the store's load, before any
    // append; blocks on the read. Any thread.
    std::vector<std::string> load();

    // Queues the payloads as one group (one write, one flush, in this order
    // after every earlier group) and returns at once. Any thread; never blocks
    // on disk. Returns the sequence number of the last payload.
    std::uint64_t append(std::vector<std::string> payloads);

    // Blocks until every payload appended before the call is durable and the
    // snapshot has been rewritten (when the journal held anything); returns
    // the first failure of that attempt. Refuses the main thread with
    // `calledOnMainThread` instead of waiting.
    DecisionJournalResult flush();
    // The same without blocking: `completion` runs on the main thread through
    // the main-thread hook. Any thread.
    void flush(Completion completion);
    // Blocks until the payload `sequence` (and all before it) is durable, or
    // its write attempt failed. Refuses the main thread. No compaction.
    DecisionJournalResult waitUntilDurable(std::uint64_t sequence);

    // True while appended payloads are not yet durable (queued, being
    // written, or waiting for a retry after a failed write). Any thread.
    bool hasUndurablePayloads() const;
    // The failure of the latest write attempt (append or snapshot), cleared by
    // the next success of the same kind; an append failure is reported first.
    std::optional<DecisionJournalError> lastWriteError() const;

    struct Statistics {
        std::uint64_t groupsWritten = 0;  // successful append + fdatasync rounds
        std::uint64_t payloadsWritten = 0;
        std::uint64_t compactions = 0;    // snapshot rewrites followed by a truncation
        std::uint64_t journalRecords = 0; // payloads in the journal file now
        std::uint64_t durabilityWaits = 0; // waitUntilDurable calls that had to wait
    };
    Statistics statistics() const;

    // Replaces a store's snapshot `name` in `folder` with `bytes` (0600): a
    // regular file there is replaced by rename, also one with other names
    // (they keep their copy); anything else at the name (a folder, a named
    // pipe, a link) is first moved aside as "<name>.damaged-<UTC time>".
    // `label` names the store in log lines; the error is a whole sentence.
    static std::expected<void, std::string> replaceSnapshot(const KelvoraRuntimeStorage::SecureDirectory& folder,
                                                            const std::string& name, std::string_view bytes,
                                                            std::string_view label);

    // How a store keeps the bytes of a snapshot it could not read: the
    // file "<name>.<word>-<UTC time>", the log line "<label> <word>_file_kept"
    // and the error "The <adjective> file could not be kept aside: <path>".
    struct UnreadableAside {
        std::string_view word;
        std::string_view adjective;
    };
    // A store's snapshot write: the unreadable bytes it loaded, if any, are
    // kept aside first (nothing is replaced when they cannot be; `keptAside`
    // runs once they are, so the store forgets them), then `bytes` replace
    // the snapshot as replaceSnapshot does.
    static std::expected<void, std::string> writeStoreSnapshot(const KelvoraRuntimeStorage::SecureDirectory& folder,
                                                               const std::string& name, std::string_view bytes,
                                                               std::string_view label,
                                                               const std::optional<std::string>& unreadable,
                                                               UnreadableAside aside,
                                                               const std::function<void()>& keptAside);

private:
    void startWriterLocked();
    void run();
    DecisionJournalResult writeGroup(const std::string& bytes);
    DecisionJournalResult compact();
    DecisionJournalResult ensureOpen();
    // Leaves nothing at the journal's name, or a regular file with one link.
    DecisionJournalResult clearName();
    // Before a group: when the open journal has gained other names, its
    // checked records move to a file of this name's own, which is opened.
    DecisionJournalResult separateIfLinked();
    std::string journalPath() const;

    const std::string label_;
    const std::string fileName_;
    const FolderOpener openFolder_;
    const SnapshotWriter writeSnapshot_;
    const Options options_;

    // Writer-thread state.
    std::shared_ptr<KelvoraRuntimeStorage::SecureDirectory> folder_;
    UniqueFd file_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread writer_;
    bool stopping_ = false;
    std::string pending_;           // framed payloads not yet written
    std::uint64_t pendingCount_ = 0;
    std::uint64_t appended_ = 0;    // sequence of the last appended payload
    std::uint64_t durable_ = 0;     // sequence of the last durable payload
    std::uint64_t inFlightThrough_ = 0;
    bool retryWaits_ = false;       // a failed group waits for the next append, flush or durability wait
    std::uint64_t durabilityRequested_ = 0;  // waitUntilDurable requests, numbered
    std::uint64_t durabilityServed_ = 0;     // the last one a finished round started after
    std::optional<DecisionJournalError> appendError_;
    std::optional<DecisionJournalError> snapshotError_;
    std::uint64_t flushRequested_ = 0;
    std::uint64_t flushServed_ = 0;
    DecisionJournalResult flushResult_;
    std::vector<std::pair<std::uint64_t, Completion>> completions_;  // by request number
    bool loaded_ = false;
    std::uint64_t validLength_ = 0;  // bytes of checked frames in the file
    std::uint64_t nextCompactionAt_ = 0;
    Statistics statistics_;
};

}  // namespace kelvora
