#pragma once
// The culling-state store: the photographer's marks (rating, keeper pick,
// reject) for every photo ever marked, in one JSON file "culling-state.json".
// Marks are stored under the photo's source cache key and, once the identity
// service confirms the photo's stable id, copied under "photo-id:<id>" as
// well, so the same picture finds its marks again after a rename, a copy or a
// new cache key.
//
// Every operation changes the in-memory map synchronously under the store's
// one lock (observers and reads see a new mark at once) and may be called
// from any thread.
//
// The files are read once, on first use, outside that lock (a store of
// 20,000 marks takes seconds to read): a worker that needs them waits for
// the read, the main thread never does. A mark the main thread records
// before the read ended is applied in memory at once, starts the read in the
// background when nobody started it yet, and is applied again over what was
// read and journaled when the read ends (until then `hasPendingChanges()`
// counts it). The scan reads the store on its own thread, so the marks come
// with the photos it publishes. The file work runs on the writer thread of the store's
// decision journal ("culling-state.journal" beside the snapshot): each change
// is appended as one record and group-committed, and the snapshot is
// rewritten in its own format from time to time and at `flush()`. The
// identity checks of an association (which may hash the file) run before the
// lock is taken. Nothing throws: failures are silent in results, logged once,
// and visible through `hasPendingChanges()` and `lastWriteError()`.
//
// Durability: a change is on disk once the group commit that carries it
// returned, normally within a few milliseconds and within 50 ms under load;
// a change made in that window before the process is killed is lost. Changes
// inside an open bulk update reach the journal when its outermost end is
// reached on the same thread, together, as one group.
//
// The file is decoded entry by entry: an entry this build cannot read (a
// missing field, a status text from a newer build) is kept as it was and
// written back unchanged; a file that is not a JSON object, nests deeper
// than the JSON reader allows or holds an unreadable entry larger than a
// culling entry can be is damaged: nothing of it is loaded or written back,
// and it is kept aside as "culling-state.json.damaged-<UTC time>" (0600)
// before the first snapshot rewrite. Journal records replay over the
// snapshot in order; a torn or damaged tail is dropped and logged. A folder
// backed up with hard links is read as usual and its files are replaced by
// new ones under this store's names only; anything else at a file's name (a
// folder, a named pipe, a link) is moved aside (see DecisionJournal).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/date.h"
#include "base/json.h"
#include "engine/core/culling_marks.h"
#include "engine/core/import_photo_identity.h"
#include "engine/runtime/decision_journal.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora {

class ImportPhotoIdentityRegistry;
namespace KelvoraRuntimeStorage {
class SecureDirectory;
}
struct ImportPhotoIdentityBindingProof;

struct ImportCullingState {
    std::string sourceCacheKey;
    std::string sourcePath;
    std::int64_t rating = 0;
    bool isPicked = false;
    bool isRejected = false;
    Date updatedAt;
    std::optional<bool> isAuthoritative;
    std::optional<ImportPhotoIdentityStatus> identityStatus;
    std::optional<std::string> identityAlgorithmVersion;
    std::optional<std::string> assetSHA256;
    // The file's size in bytes when its identity was confirmed: the cheap
    // first evidence when a renamed or copied shoot is matched to its marks.
    std::optional<std::int64_t> fileSize;

    bool operator==(const ImportCullingState&) const = default;

    CullingMarks marks() const { return {rating, isPicked, isRejected}; }

    // Keys are the field names; absent optionals are left out; `updatedAt`
    // is ISO 8601 in UTC with whole seconds and a trailing "Z".
    nlohmann::json toJson() const;
    // The six first fields are required; an unknown identity status fails.
    static json::JsonResult<ImportCullingState> fromJson(const nlohmann::json& object);
};

class ImportCullingStateStore {
public:
    // The writable runtime root, "ImportCulling", "culling-state.json".
    static std::filesystem::path defaultURL();

    // Outside production a location that is not safe for this process (in a
    // product store, a link, a multiply linked file) is replaced by
    // <isolated root>/RejectedImportCullingInjection/<new uuid>/culling-state.json.
    // Reads nothing until first used.
    ImportCullingStateStore(std::filesystem::path url, std::shared_ptr<ImportPhotoIdentityRegistry> identityRegistry,
                            const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
                            std::optional<std::filesystem::path> homeDirectory = std::nullopt,
                            std::function<void()> ioPreparationHook = {},
                            DecisionJournal::Options journalOptions = DecisionJournal::Options{});
    // Lets the journal's writer finish what is queued (one attempt).
    ~ImportCullingStateStore();

    const std::filesystem::path& storageURL() const { return storageURL_; }
    const std::shared_ptr<ImportPhotoIdentityRegistry>& identityRegistry() const { return identityRegistry_; }

    // Bulk updates belong to the thread that opens them: every change that
    // thread makes while one is open (forced or not) reaches the journal as
    // one group when its outermost update ends, so a batch costs one write
    // and one flush. Other threads' changes are not held back. An unmatched
    // end keeps the depth at 0.
    void beginBulkUpdates();
    void endBulkUpdates();

    // The marks stored under the key, when they belong to the file at `sourcePath`.
    std::optional<ImportCullingState> load(const std::string& sourceCacheKey, const std::string& sourcePath);

    // Stores the state under its source cache key (its `updatedAt` rounded
    // down to whole seconds), and refreshes the marks of the photo entry
    // associated with the same key, keeping that entry's identity fields.
    // Written at once unless `deferPersistence` (or a bulk update is open).
    void recordMarks(ImportCullingState state, bool deferPersistence);
    // Marks a scan took from the source (side files, protect flags), stored
    // like `recordMarks` unless the key already holds the person's own
    // (authoritative) marks, which win: a mark set while this record was on
    // its way to a worker is never overwritten. Any thread.
    void recordSourceMarks(ImportCullingState state);

    // Re-keys a photo's marks to its confirmed stable id; returns the marks
    // now stored for it, or none when a check fails or no marks exist. The
    // stored state also keeps the file's current size.
    std::optional<ImportCullingState> associateStablePhotoID(
        const std::string& stablePhotoID, const ImportPhotoIdentityRequest& request,
        const std::string& sourceCacheKey, const std::string& sourcePath,
        const std::optional<std::string>& assetSHA256,
        const std::optional<ImportPhotoIdentityBindingProof>& bindingProof,
        const std::optional<std::string>& legacySourceCacheKey, const std::optional<Date>& sourceStatusChangedAt);

    // The marks stored under confirmed stable ids ("photo-id:" entries) that
    // carry an asset SHA-256, with the stable id: what a photo whose own key
    // finds nothing may be matched against. A copy; reads nothing else.
    struct PhotoEntry {
        std::string stablePhotoID;
        ImportCullingState state;
    };
    std::vector<PhotoEntry> photoEntries();

    // True while changes are not yet durable: queued, being written, waiting
    // for a retry after a failed write, or held by an open bulk update. The
    // quit path asks before it lets go.
    bool hasPendingChanges() const;
    // The failure of the latest journal or snapshot write, until the next
    // success; a failed append is retried with the next group, never counted
    // as saved.
    std::optional<DecisionJournalError> lastWriteError() const;

    // Blocks until every change recorded so far (outside open bulk updates)
    // is durable and the snapshot is rewritten; the first failure otherwise.
    // Refuses the main thread with an error instead of waiting.
    DecisionJournalResult flush();
    // The same without blocking; `completion` runs on the main thread through
    // the main-thread hook. Any thread.
    void flush(DecisionJournal::Completion completion);
    // Blocks until every change recorded so far (outside open bulk updates)
    // is durable in the journal; no snapshot rewrite. Refuses the main thread.
    DecisionJournalResult waitUntilDurable();
    DecisionJournal::Statistics journalStatistics() const { return journal_->statistics(); }

    static constexpr std::string_view photoKeyPrefix = "photo-id:";

private:
    struct BulkUpdate {
        int depth = 0;
        std::set<std::string> changedKeys;
    };
    // What the files hold, read outside the lock.
    struct Contents {
        std::map<std::string, ImportCullingState> states;
        std::map<std::string, nlohmann::json> undecodedEntries;
        std::map<std::string, std::string> photoKeyBySourceCacheKey;
        std::optional<std::string> damagedFileBytes;
        void store(const std::string& key, const ImportCullingState& state);
    };
    // A mark the main thread recorded before the files were read.
    struct EarlyMark {
        ImportCullingState state;
        bool fromSource = false;
    };
    // Lets a background read started by the main thread end before the store goes.
    struct Lifetime {
        std::mutex mutex;
        ImportCullingStateStore* store = nullptr;
    };

    // Reads the files once (the first caller reads, later ones wait for it);
    // never under `mutex_`. Not from the main thread.
    void ensureLoaded();
    // Whether the files were read; starts reading them in the background when not.
    bool loadedOrStartLoading();
    Contents readFiles();
    void loadSnapshot(Contents& contents);
    void replayJournal(Contents& contents);
    // Journals the current entries under `keys` at once, or holds them for the
    // end of the calling thread's open bulk update.
    // `mayHold`: an open bulk update of the calling thread holds the change.
    void changedLocked(std::initializer_list<std::string> keys, bool mayHold = true);
    void journalLocked(const std::vector<std::string>& keys);
    std::expected<void, std::string> writeSnapshot();
    void storeLocked(const std::string& key, const ImportCullingState& state);
    void recordMarksLocked(ImportCullingState state, bool mayHold);
    void recordSourceMarksLocked(ImportCullingState state, bool mayHold);
    std::shared_ptr<KelvoraRuntimeStorage::SecureDirectory> openFolder(bool createIfNeeded) const;

    std::filesystem::path storageURL_;
    std::shared_ptr<ImportPhotoIdentityRegistry> identityRegistry_;
    const RuntimeFileManager* fileManager_;
    std::optional<std::filesystem::path> homeDirectory_;
    std::function<void()> ioPreparationHook_;

    std::mutex loadMutex_;               // held by the one thread that reads the files
    std::atomic<bool> loaded_{false};     // set under `mutex_` once the files' contents are in
    bool backgroundLoadStarted_ = false;  // under `mutex_`
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
    mutable std::mutex mutex_;
    std::vector<EarlyMark> earlyMarks_;
    std::map<std::string, ImportCullingState> states_;
    // Entries this build could not decode, written back as they were read.
    std::map<std::string, nlohmann::json> undecodedEntries_;
    // For each source cache key, the photo key whose entry was associated with it.
    std::map<std::string, std::string> photoKeyBySourceCacheKey_;
    // The bytes of a file that was not a JSON object, kept aside before the first write.
    std::optional<std::string> damagedFileBytes_;
    std::map<std::thread::id, BulkUpdate> bulkUpdates_;
    bool loggedEncodingFailure_ = false;
    // Declared last: destroyed first, so its writer stops before the state it reads.
    std::unique_ptr<DecisionJournal> journal_;
};

}  // namespace kelvora
