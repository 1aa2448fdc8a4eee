/*
 * Implements the burst review state store declared beside it, plus the texts of a review state.
 * Each burst is filed under a hashed key built from its source root identity, the grouping version
 * and its photos' sorted cache revision keys. On first use the snapshot file and then the decision
 * journal are replayed into the in-memory `records_` map under `mutex_`. Lookups try the current
 * key, then the legacy key, then optionally earlier cache keys, and return migrated copies without
 * storing them. A save updates the map and appends one journal record, and `writeSnapshot` is the
 * callback the journal uses to rewrite the file whole.
 */
#include "engine/review/import_burst_review_state_store.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/sha256.h"
#include "engine/runtime/build_info.h"
#include "engine/runtime/file_log.h"
#include "engine/runtime/secure_directory.h"

namespace kelvora {

namespace storage = KelvoraRuntimeStorage;

// The trailing return covers a value outside the three enumerators, such as an integer cast to the
// enum, since the switch has no default.
std::string_view toString(ImportBurstReviewState state) {
    switch (state) {
        case ImportBurstReviewState::notReviewed: return "notReviewed";
        case ImportBurstReviewState::inReview: return "inReview";
        case ImportBurstReviewState::reviewed: return "reviewed";
    }
    return "notReviewed";
}

// Exact, case-sensitive match against the three `toString` texts, so "Reviewed", an empty string
// or "reviewedWithKeepers" all give nullopt here.
std::optional<ImportBurstReviewState> importBurstReviewStateFromRawValue(std::string_view text) {
    for (auto state : {ImportBurstReviewState::notReviewed, ImportBurstReviewState::inReview,
                       ImportBurstReviewState::reviewed})
        if (toString(state) == text) return state;
    return std::nullopt;
}

// Unlike the strict reader this never fails: an empty, unknown or misspelled text reads as
// `notReviewed`.
ImportBurstReviewState importBurstReviewStateForPersistedRawValue(std::string_view text) {
    if (text == "reviewed" || text == "reviewedWithKeepers" || text == "reviewedWithNoKeepers")
        return ImportBurstReviewState::reviewed;
    if (text == "inReview") return ImportBurstReviewState::inReview;
    return ImportBurstReviewState::notReviewed;
}

namespace {

// Also a file with other names (a store folder backed up with hard links), of any size.
const storage::SecureDirectory::ReadOptions kReadLinkedFiles{storage::SecureDirectory::LinkedFiles::accepted,
                                                             std::nullopt};

constexpr std::string_view kFileName = "burst-review-state.json";
// Field and list separators inside the hashed key text; being control bytes, they keep a field's
// text from running into the next one.
constexpr char kUnitSeparator = '\x1f';
constexpr char kRecordSeparator = '\x1e';

// Only the first 16 of the 32 digest bytes are kept, so a key is "review-" followed by 32
// lowercase hex digits, 39 characters in all.
std::string reviewKey(std::string_view text) {
    const auto digest = sha256(text);
    std::string key = "review-";
    appendLowerHex(key, std::span(digest).first(16));
    return key;
}

// Takes the keys by value, so the sort never reorders the caller's vector. The separator goes only
// between entries: {"b","a"} gives "a", separator, "b". An empty list gives an empty string, and
// duplicates are kept.
std::string joinedSorted(std::vector<std::string> keys, char separator) {
    // Cache revision keys are ASCII, so byte order is the order of their
    // Unicode scalar values.
    std::ranges::sort(keys);
    std::string joined;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) joined += separator;
        joined += keys[i];
    }
    return joined;
}

// Keeps the photos' order; sorting is left to `key` and `legacyKey`.
template <typename Items> std::vector<std::string> cacheKeys(const Items& items) {
    std::vector<std::string> keys;
    keys.reserve(items.size());
    for (const auto& item : items) keys.push_back(item.cacheRevisionKey);
    return keys;
}

// Each burst's store key with its photos' cache keys.
template <typename Items>
std::vector<std::pair<std::string, std::vector<std::string>>> keyedBursts(std::span<const Items* const> bursts,
                                                                          const std::string& sourceRootIdentity) {
    // Each key list is kept beside its record key so `recordsOfKeyed` can fall back to the legacy
    // key without reading the photos again.
    std::vector<std::pair<std::string, std::vector<std::string>>> keyed;
    keyed.reserve(bursts.size());
    for (const auto* burst : bursts) {
        auto keys = cacheKeys(*burst);
        keyed.emplace_back(ImportBurstReviewStateStore::key(keys, sourceRootIdentity), std::move(keys));
    }
    return keyed;
}

// The field names here must match those `recordFromJson` reads, or a record saved now would load
// with defaults.
nlohmann::json toJson(const ImportBurstReviewStateRecord& record) {
    return {{"key", record.key},
            {"schemaVersion", record.schemaVersion},
            {"groupingAlgorithmVersion", record.groupingAlgorithmVersion},
            // The folder's path bytes, which need not be UTF-8.
            {"sourceRootIdentity", json::encodePath(record.sourceRootIdentity)},
            {"sourceCacheKeys", record.sourceCacheKeys},
            {"state", std::string(toString(record.state))},
            {"updatedAt", record.updatedAt.iso8601()}};
}

// Missing fields take their defaults; only `key` is required, and a field of
// the wrong type or an unreadable date fails the record.
std::optional<ImportBurstReviewStateRecord> recordFromJson(const nlohmann::json& value) {
    // Each json helper's outer empty result means a present field of the wrong type and fails the
    // record. An inner empty result means the field is absent and takes the default below.
    if (!value.is_object()) return std::nullopt;
    ImportBurstReviewStateRecord record;
    auto key = json::required<std::string>(value, "key");
    auto schema = json::optional<std::int64_t>(value, "schemaVersion");
    auto grouping = json::optional<std::string>(value, "groupingAlgorithmVersion");
    auto root = json::optionalPath(value, "sourceRootIdentity");
    auto state = json::optional<std::string>(value, "state");
    auto updated = json::optional<std::string>(value, "updatedAt");
    if (!key || !schema || !grouping || !root || !state || !updated) return std::nullopt;
    record.key = *key;
    // A record with no version fields reads as schema 1 under the legacy grouping name.
    record.schemaVersion = schema->value_or(1);
    record.groupingAlgorithmVersion = grouping->value_or("legacy-source-cache-key-v1");
    record.sourceRootIdentity = root->value_or("");
    record.state = importBurstReviewStateForPersistedRawValue(state->value_or("notReviewed"));
    // A record without a date counts as written at the Unix epoch, so any dated record wins over
    // it in the newest-wins choice of the earlier-key lookup.
    record.updatedAt = Date::fromUnixTime(0);
    if (*updated) {
        auto date = Date::fromIso8601(**updated);
        if (!date) return std::nullopt;
        record.updatedAt = *date;
    }
    record.sourceCacheKeys.clear();
    // A missing or null key list leaves the record with no photos. Such a record can never match
    // in the earlier-key lookup, because that lookup only searches for bursts with at least one
    // photo.
    if (auto keys = value.find("sourceCacheKeys"); keys != value.end() && !keys->is_null()) {
        if (!keys->is_array()) return std::nullopt;
        for (const auto& k : *keys) {
            if (!k.is_string()) return std::nullopt;
            record.sourceCacheKeys.push_back(k.get<std::string>());
        }
    }
    return record;
}

}  // namespace

ImportBurstReviewStateStore& ImportBurstReviewStateStore::shared() {
    // Allocated once, with thread-safe static initialisation, and never deleted, so this store's
    // destructor does not run at process exit.
    static ImportBurstReviewStateStore* store = new ImportBurstReviewStateStore(defaultURL());
    return *store;
}

std::filesystem::path ImportBurstReviewStateStore::defaultURL() {
    return storage::writableRoot() / "ImportCulling" / std::string(kFileName);
}

// The journal's lambdas capture `this` and read `storageURL_`, `fileManager_`, `homeDirectory_`
// and `ioPreparationHook_`. They work only because those members are initialised before
// `journal_`, which is declared last.
ImportBurstReviewStateStore::ImportBurstReviewStateStore(const std::filesystem::path& url,
                                                         ImportAIFeedbackEnvironment runtimeEnvironment,
                                                         const RuntimeFileManager& fileManager,
                                                         std::optional<std::filesystem::path> homeDirectory,
                                                         std::function<void()> ioPreparationHook,
                                                         DecisionJournal::Options journalOptions)
    : storageURL_(storage::isolatedNonProductionStorageURL(url, storage::StorageNodeKind::file,
                                                           "ImportBurstReviewState", runtimeEnvironment, fileManager,
                                                           homeDirectory)),
      fileManager_(&fileManager),
      homeDirectory_(std::move(homeDirectory)),
      ioPreparationHook_(std::move(ioPreparationHook)),
      journal_(std::make_unique<DecisionJournal>(
          "burst_review_state", storageURL_.stem().string() + ".journal",
          [this](bool createIfNeeded) {
              return storage::secureDirectory(storageURL_.parent_path(), createIfNeeded, *fileManager_,
                                              homeDirectory_, ioPreparationHook_);
          },
          [this] { return writeSnapshot(); }, journalOptions)) {}

// Resetting the journal at the start of the body stops its writer, which calls `writeSnapshot`,
// before `mutex_`, `records_` or `corruptFileBytes_` are destroyed.
ImportBurstReviewStateStore::~ImportBurstReviewStateStore() { journal_.reset(); }

// The photos' order does not matter. For source "X" and keys {"b","a"}, the text hashed is
// "source=X", US, "grouping=import-burst-review-v2", US, "a", RS, "b".
std::string ImportBurstReviewStateStore::key(std::vector<std::string> sourceCacheKeys,
                                             const std::string& sourceRootIdentity) {
    std::string text = "source=" + sourceRootIdentity;
    text += kUnitSeparator;
    text += "grouping=";
    text += groupingAlgorithmVersion;
    text += kUnitSeparator;
    text += joinedSorted(std::move(sourceCacheKeys), kRecordSeparator);
    return reviewKey(text);
}

std::string ImportBurstReviewStateStore::key(const std::vector<ImportMediaItem>& burstItems,
                                             const std::string& sourceRootIdentity) {
    return key(cacheKeys(burstItems), sourceRootIdentity);
}

std::string ImportBurstReviewStateStore::key(const ImportSharedItems& burstItems,
                                             const std::string& sourceRootIdentity) {
    return key(cacheKeys(burstItems), sourceRootIdentity);
}

// Holds neither source nor grouping, so the same photos under two roots share one legacy key. Its
// use of the unit separator between keys also keeps its texts apart from the current form.
std::string ImportBurstReviewStateStore::legacyKey(std::vector<std::string> sourceCacheKeys) {
    return reviewKey(joinedSorted(std::move(sourceCacheKeys), kUnitSeparator));
}

// Callers must hold `mutex_`. `didLoad_` is set before any I/O, so a missing folder or failed read
// is not retried on later calls. The count rises even when nothing was read.
void ImportBurstReviewStateStore::loadIfNeededLocked() {
    if (didLoad_) return;
    didLoad_ = true;
    changeCount_.fetch_add(1, std::memory_order_acq_rel);
    // Opened without creating the folder, so a first launch reads nothing and creates nothing.
    auto folder = storage::secureDirectory(storageURL_.parent_path(), false, *fileManager_, homeDirectory_,
                                           ioPreparationHook_);
    // Whole copies left by a writer that died before placing them.
    if (folder) {
        if (const auto removed =
                folder->removeStaleTemporaries(storageURL_.filename().string(), storage::staleTemporariesCutoff()))
            BuildInfo::appendLog("burst_review_state stale_temporaries_removed count=" + std::to_string(removed));
    }
    auto bytes = folder ? folder->readData(storageURL_.filename().string(), kReadLinkedFiles)
                        : std::nullopt;
    if (bytes) {
        // Stays false when the bytes do not parse or are not an object, so those bytes are kept as
        // corrupt too. An object with no records is complete.
        bool complete = false;
        auto parsed = json::parse(*bytes);
        if (parsed && parsed->is_object()) {
            // The envelope, else the earlier bare map of records.
            const bool envelope = parsed->contains("records") && parsed->contains("schemaVersion") &&
                                  parsed->contains("groupingAlgorithmVersion") && (*parsed)["records"].is_object();
            // A file lacking any one of the three envelope fields is read as the bare map, where
            // every top-level member is taken for a record.
            const nlohmann::json& map = envelope ? (*parsed)["records"] : *parsed;
            complete = true;
            for (const auto& [key, value] : map.items()) {
                // The map's member name becomes the record key; the record's own "key" field is
                // not checked against it.
                if (auto record = recordFromJson(value)) records_.emplace(key, std::move(*record));
                else complete = false;
            }
        }
        if (!complete) {
            corruptFileBytes_ = std::move(*bytes);
            BuildInfo::appendLog("burst_review_state load incomplete records=" + std::to_string(records_.size()));
        }
    }
    // Then the journal, in order: each record holds whole records by key; a
    // later one replaces an earlier one.
    std::size_t skipped = 0;
    // Each payload is an object of record key to record, as `save` writes it. A journal record
    // replaces a file record of the same key, and a skipped entry keeps whatever the key held
    // before.
    for (const auto& payload : journal_->load()) {
        auto parsed = json::parse(payload);
        if (!parsed || !parsed->is_object()) {
            ++skipped;
            continue;
        }
        for (const auto& [key, value] : parsed->items()) {
            if (auto record = recordFromJson(value)) records_.insert_or_assign(key, std::move(*record));
            else ++skipped;
        }
    }
    if (skipped > 0)
        BuildInfo::appendLog("burst_review_state journal_records_skipped count=" + std::to_string(skipped));
}

// Runs on the journal's writer. While the copy is encoded and written, saves can go on, and they
// reach disk with a later snapshot or through the journal.
std::expected<void, std::string> ImportBurstReviewStateStore::writeSnapshot() {
    std::map<std::string, ImportBurstReviewStateRecord> copy;
    std::optional<std::string> corrupt;
    {
        // Only the copy runs under the lock; encoding and the file work do not.
        std::lock_guard lock(mutex_);
        copy = records_;
        corrupt = corruptFileBytes_;
    }
    nlohmann::json records = nlohmann::json::object();
    for (const auto& [key, record] : copy) {
        auto value = toJson(record);
        // A record that cannot be written (text that is not UTF-8) is left
        // out, so it never keeps every other record from being saved.
        if (!json::write(value)) {
            BuildInfo::appendLog("burst_review_state unencodable_record_dropped key=" + key);
            continue;
        }
        records[key] = std::move(value);
    }
    // Always written in the envelope form with schema 2, so a bare map read at load becomes an
    // envelope at the first rewrite.
    const nlohmann::json envelope = {{"schemaVersion", 2},
                                     {"groupingAlgorithmVersion", std::string(groupingAlgorithmVersion)},
                                     {"records", std::move(records)}};
    auto encoded = json::write(envelope, {.pretty = true});
    if (!encoded) return std::unexpected(encoded.error().description());
    // Unlike the load, this creates the folder when it is missing.
    auto folder = storage::secureDirectory(storageURL_.parent_path(), true, *fileManager_, homeDirectory_,
                                           ioPreparationHook_);
    if (!folder) return std::unexpected("The folder could not be opened: " + storageURL_.parent_path().string());
    // What could not be read is kept beside the file before it is replaced.
    return DecisionJournal::writeStoreSnapshot(*folder, storageURL_.filename().string(), *encoded, "burst_review_state",
                                               corrupt, {.word = "corrupt", .adjective = "unreadable"}, [this] {
                                                   std::lock_guard lock(mutex_);
                                                   corruptFileBytes_.reset();
                                               });
}

std::map<std::string, ImportBurstReviewStateRecord> ImportBurstReviewStateStore::records(
    std::span<const std::vector<ImportMediaItem>> bursts, const std::string& sourceRootIdentity) {
    // Pointers to the caller's vectors let the spans of values and of pointers share one path
    // without copying photos.
    std::vector<const std::vector<ImportMediaItem>*> held;
    held.reserve(bursts.size());
    for (const auto& burst : bursts) held.push_back(&burst);
    return records(std::span<const std::vector<ImportMediaItem>* const>(held), sourceRootIdentity);
}

std::map<std::string, ImportBurstReviewStateRecord> ImportBurstReviewStateStore::records(
    std::span<const std::vector<ImportMediaItem>* const> bursts, const std::string& sourceRootIdentity) {
    return recordsOfKeyed(keyedBursts(bursts, sourceRootIdentity), sourceRootIdentity);
}

std::map<std::string, ImportBurstReviewStateRecord> ImportBurstReviewStateStore::records(
    std::span<const ImportSharedItems* const> bursts, const std::string& sourceRootIdentity) {
    return recordsOfKeyed(keyedBursts(bursts, sourceRootIdentity), sourceRootIdentity);
}

// Keys arrive already computed, so only the lookups run under the lock. A migrated legacy record
// is not written back into `records_`, so each call migrates it again until that burst is saved.
std::map<std::string, ImportBurstReviewStateRecord> ImportBurstReviewStateStore::recordsOfKeyed(
    std::vector<std::pair<std::string, std::vector<std::string>>> keyed, const std::string& sourceRootIdentity) {
    std::map<std::string, ImportBurstReviewStateRecord> result;
    std::lock_guard lock(mutex_);
    loadIfNeededLocked();
    for (auto& [recordKey, keys] : keyed) {
        if (auto found = records_.find(recordKey); found != records_.end()) {
            result.emplace(recordKey, found->second);
            continue;
        }
        auto legacy = records_.find(legacyKey(keys));
        if (legacy == records_.end()) continue;
        ImportBurstReviewStateRecord migrated = legacy->second;
        migrated.key = recordKey;
        migrated.schemaVersion = 2;
        migrated.groupingAlgorithmVersion = std::string(groupingAlgorithmVersion);
        migrated.sourceRootIdentity = sourceRootIdentity;
        result.emplace(recordKey, std::move(migrated));
    }
    return result;
}

// Earlier keys are consulted only for bursts with no record under either key and with at least one
// photo in `earlierKeyByKey`.
std::map<std::string, ImportBurstReviewStateRecord> ImportBurstReviewStateStore::records(
    std::span<const std::vector<ImportMediaItem>> bursts, const std::string& sourceRootIdentity,
    const std::unordered_map<std::string, std::string>& earlierKeyByKey) {
    auto result = records(bursts, sourceRootIdentity);
    if (earlierKeyByKey.empty()) return result;
    // Bursts still without a record, by the sorted set of their earlier keys.
    std::map<std::vector<std::string>, std::string> wanted;
    for (const auto& burst : bursts) {
        // The key is computed again here, outside the lock, just as the first lookup computed it.
        const std::string recordKey = key(burst, sourceRootIdentity);
        if (result.contains(recordKey)) continue;
        std::vector<std::string> earlier;
        bool mapped = false;
        for (const auto& item : burst) {
            auto found = earlierKeyByKey.find(item.cacheRevisionKey);
            // For photos A and B with the map {A to a0}, the list becomes {a0, B} and is then
            // sorted to match how stored key lists are sorted below.
            mapped |= found != earlierKeyByKey.end();
            earlier.push_back(found != earlierKeyByKey.end() ? found->second : item.cacheRevisionKey);
        }
        if (!mapped) continue;
        std::ranges::sort(earlier);
        // Two bursts with the same earlier key set both reach one entry; `emplace` keeps the first
        // burst's record key.
        wanted.emplace(std::move(earlier), recordKey);
    }
    if (wanted.empty()) return result;
    std::lock_guard lock(mutex_);
    loadIfNeededLocked();
    // A full pass over every stored record under the lock, whatever its source root identity.
    for (const auto& [storedKey, record] : records_) {
        auto keys = record.sourceCacheKeys;
        std::ranges::sort(keys);
        auto match = wanted.find(keys);
        if (match == wanted.end()) continue;
        ImportBurstReviewStateRecord migrated = record;
        migrated.key = match->second;
        migrated.schemaVersion = 2;
        migrated.groupingAlgorithmVersion = std::string(groupingAlgorithmVersion);
        migrated.sourceRootIdentity = sourceRootIdentity;
        // The newest record wins when several earlier sources had the same photos.
        auto [it, inserted] = result.emplace(match->second, migrated);
        // On equal dates the record met first in key order stays.
        if (!inserted && it->second.updatedAt < migrated.updatedAt) it->second = std::move(migrated);
    }
    return result;
}

// The record and its key are built outside the lock, and the date is taken before any waiting for
// it.
void ImportBurstReviewStateStore::save(ImportBurstReviewState state, const std::vector<ImportMediaItem>& burstItems,
                                       const std::string& sourceRootIdentity) {
    ImportBurstReviewStateRecord record;
    record.sourceCacheKeys = cacheKeys(burstItems);
    record.key = key(record.sourceCacheKeys, sourceRootIdentity);
    record.sourceRootIdentity = sourceRootIdentity;
    record.state = state;
    record.updatedAt = Date::now();
    std::lock_guard lock(mutex_);
    loadIfNeededLocked();
    // Copied because `record` is moved into the map below.
    const std::string key = record.key;
    nlohmann::json entry = nlohmann::json::object();
    entry[key] = toJson(record);
    // Encoded before the map changes. When encoding fails, the state still changes in memory and
    // reaches disk only with a later snapshot, which drops the record if it still cannot be
    // encoded.
    auto encoded = json::write(entry);
    records_.insert_or_assign(key, std::move(record));
    // Rises on every save, even one that repeats the stored state, so a caller comparing counts
    // re-reads after each save.
    changeCount_.fetch_add(1, std::memory_order_acq_rel);
    // Appended under the lock, so the journal's order is the order of the saves.
    if (encoded) journal_->append({std::move(*encoded)});
    else BuildInfo::appendLog("burst_review_state journal_encode failed error=" + encoded.error().description());
}

}  // namespace kelvora
