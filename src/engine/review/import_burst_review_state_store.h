#pragma once
// Burst review states ("not reviewed", "in review", "reviewed") kept across
// launches in "burst-review-state.json". A burst is filed under a key derived
// from its source root identity and the set of its photos' cache revision
// keys, so a stored state applies again after a rescan while the burst holds
// exactly the same files.
//
// The file is read once per store, on first use, followed by the records of
// its decision journal ("burst-review-state.journal", replayed in order; a
// torn or damaged tail is dropped and logged). A save changes the records in
// memory at once and appends one journal record; the store's journal writer
// group-commits it off the caller's thread and, from time to time and at
// `flush()`, rewrites the snapshot whole (0600, sorted keys, whole-second UTC
// dates) through the secure directory and truncates the journal. A save is
// on disk once its group commit returned (within 50 ms under load).
// Records are decoded one by one: a bad record is skipped, not the whole file,
// and a file that did not fully decode is kept as
// "burst-review-state.json.corrupt-<UTC time>" before the first snapshot
// rewrite replaces it. A folder backed up with hard links is read as usual
// and its files are replaced by new ones under this store's names only;
// anything else at a file's name (a folder, a named pipe, a link) is moved
// aside (see DecisionJournal). Thread-safe: one lock per store; keys are
// computed outside it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/date.h"
#include "engine/core/import_media_item.h"
#include "engine/core/import_shared_items.h"
#include "engine/core/shared_enumerations.h"
#include "engine/review/import_burst_review_state.h"
#include "engine/runtime/decision_journal.h"
#include "engine/runtime/runtime_file_manager.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora {

struct ImportBurstReviewStateRecord {
    std::string key;
    std::int64_t schemaVersion = 2;
    std::string groupingAlgorithmVersion = "import-burst-review-v2";
    std::string sourceRootIdentity;
    std::vector<std::string> sourceCacheKeys;
    ImportBurstReviewState state = ImportBurstReviewState::notReviewed;
    Date updatedAt;

    bool operator==(const ImportBurstReviewStateRecord&) const = default;
};

class ImportBurstReviewStateStore {
public:
    static constexpr std::string_view groupingAlgorithmVersion = "import-burst-review-v2";

    // The process-wide store on `defaultURL()`.
    static ImportBurstReviewStateStore& shared();
    // The writable runtime root, "ImportCulling", "burst-review-state.json".
    static std::filesystem::path defaultURL();

    // Keeps the location the storage gate returns (a quarantine location
    // under "ImportBurstReviewState" when unsafe outside production). Reads
    // and writes nothing.
    explicit ImportBurstReviewStateStore(
        const std::filesystem::path& url,
        ImportAIFeedbackEnvironment runtimeEnvironment = KelvoraRuntimeStorage::currentEnvironment(),
        const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
        std::optional<std::filesystem::path> homeDirectory = std::nullopt, std::function<void()> ioPreparationHook = {},
        DecisionJournal::Options journalOptions = DecisionJournal::Options{});
    // Lets the journal's writer finish what is queued (one attempt).
    ~ImportBurstReviewStateStore();

    const std::filesystem::path& storageURL() const { return storageURL_; }

    // The stored records of the given bursts (each a list of its photos), by
    // record key; a burst found only under its legacy key is returned migrated
    // (nothing is written).
    std::map<std::string, ImportBurstReviewStateRecord> records(std::span<const std::vector<ImportMediaItem>> bursts,
                                                                const std::string& sourceRootIdentity);
    // The same over bursts held elsewhere (no copy of their photos).
    std::map<std::string, ImportBurstReviewStateRecord> records(
        std::span<const std::vector<ImportMediaItem>* const> bursts, const std::string& sourceRootIdentity);
    // The same over burst summaries' shared photos.
    std::map<std::string, ImportBurstReviewStateRecord> records(std::span<const ImportSharedItems* const> bursts,
                                                                const std::string& sourceRootIdentity);
    // Rises with every change of the records held (the first load, each
    // save): equal counts and equal bursts give equal `records`.
    std::uint64_t changeCount() const { return changeCount_.load(std::memory_order_acquire); }
    // The same, and for a burst found under neither key: the record whose
    // photos are the burst's photos under their earlier cache keys (a photo
    // matched to earlier marks maps its key to the key it had then; others
    // keep theirs), whatever its source, returned migrated to the burst's
    // key (nothing is written). Finds a renamed or re-permissioned shoot's
    // review states again.
    std::map<std::string, ImportBurstReviewStateRecord> records(
        std::span<const std::vector<ImportMediaItem>> bursts, const std::string& sourceRootIdentity,
        const std::unordered_map<std::string, std::string>& earlierKeyByKey);
    // Stores the state of one burst and journals it; returns without waiting
    // for disk. Failures are silent here (the state stays in memory and its
    // record is retried with the next write) and visible through
    // `hasPendingChanges()` and `lastWriteError()`.
    void save(ImportBurstReviewState state, const std::vector<ImportMediaItem>& burstItems,
              const std::string& sourceRootIdentity);

    // "review-" + the first 16 bytes of SHA-256("source=<identity>" US
    // "grouping=import-burst-review-v2" US <sorted keys joined by RS>), in hex.
    static std::string key(std::vector<std::string> sourceCacheKeys, const std::string& sourceRootIdentity);
    static std::string key(const std::vector<ImportMediaItem>& burstItems, const std::string& sourceRootIdentity);
    static std::string key(const ImportSharedItems& burstItems, const std::string& sourceRootIdentity);
    // The earlier form: the sorted keys joined by US alone.
    static std::string legacyKey(std::vector<std::string> sourceCacheKeys);

    // True while saved states are not yet durable.
    bool hasPendingChanges() const { return journal_->hasUndurablePayloads(); }
    std::optional<DecisionJournalError> lastWriteError() const { return journal_->lastWriteError(); }
    // Blocks until every save so far is durable and the snapshot rewritten;
    // refuses the main thread with an error instead of waiting.
    DecisionJournalResult flush() { return journal_->flush(); }
    // The same without blocking; `completion` runs on the main thread.
    void flush(DecisionJournal::Completion completion) { journal_->flush(std::move(completion)); }
    DecisionJournal::Statistics journalStatistics() const { return journal_->statistics(); }

private:
    // The records under each (record key, the burst's cache keys).
    std::map<std::string, ImportBurstReviewStateRecord> recordsOfKeyed(
        std::vector<std::pair<std::string, std::vector<std::string>>> keyed, const std::string& sourceRootIdentity);
    void loadIfNeededLocked();
    std::expected<void, std::string> writeSnapshot();

    std::filesystem::path storageURL_;
    const RuntimeFileManager* fileManager_;
    std::optional<std::filesystem::path> homeDirectory_;
    std::function<void()> ioPreparationHook_;

    std::mutex mutex_;
    bool didLoad_ = false;
    std::map<std::string, ImportBurstReviewStateRecord> records_;
    std::atomic<std::uint64_t> changeCount_{0};
    // The bytes of a file that did not fully decode, kept aside at the first save.
    std::optional<std::string> corruptFileBytes_;
    // Declared last: destroyed first, so its writer stops before the state it reads.
    std::unique_ptr<DecisionJournal> journal_;
};

}  // namespace kelvora
