#include "engine/sources/import_culling_state_store.h"

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/main_thread.h"
#include "base/uuid.h"
#include "base/work_pools.h"
#include "engine/core/enum_strings.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/runtime/file_log.h"
#include "engine/runtime/product_store_paths.h"
#include "engine/runtime/runtime_storage.h"
#include "engine/runtime/secure_directory.h"

namespace kelvora {

namespace storage = KelvoraRuntimeStorage;

namespace {

// Also a file with other names (a store folder backed up with hard links), of any size.
const storage::SecureDirectory::ReadOptions kReadLinkedFiles{storage::SecureDirectory::LinkedFiles::accepted,
                                                             std::nullopt};

constexpr std::string_view kFileName = "culling-state.json";
// An entry this build cannot read is written back as read at every snapshot;
// our entries are a few hundred bytes, so one larger than this is damage,
// not a record of a newer build, and is never carried along.
constexpr std::size_t kMaximumUndecodedEntryBytes = 16 * 1024;

bool isCarriableUndecodedEntry(const nlohmann::json& value) {
    auto encoded = json::write(value);
    return encoded && encoded->size() <= kMaximumUndecodedEntryBytes;
}

// Whole seconds, rounded down, as the file stores them: a state compares the
// same before and after a restart.
Date wholeSeconds(Date date) { return Date{std::floor(date.secondsSinceReferenceDate)}; }

// Two paths name the same file when their canonical forms (standardised, then
// links resolved) are equal.
std::optional<std::string> canonicalPath(const std::string& path) {
    if (auto canonical = storage::canonicalFileURL(std::filesystem::path(path))) return canonical->string();
    return std::nullopt;
}

bool sameFile(const std::string& a, const std::string& b) {
    auto ca = canonicalPath(a);
    return ca && ca == canonicalPath(b);
}

}  // namespace

nlohmann::json ImportCullingState::toJson() const {
    nlohmann::json object = {
        {"sourceCacheKey", sourceCacheKey},
        {"sourcePath", json::encodePath(sourcePath)},
        {"rating", rating},
        {"isPicked", isPicked},
        {"isRejected", isRejected},
        {"updatedAt", updatedAt.iso8601()},
    };
    if (isAuthoritative) object["isAuthoritative"] = *isAuthoritative;
    if (identityStatus) object["identityStatus"] = std::string(toString(*identityStatus));
    if (identityAlgorithmVersion) object["identityAlgorithmVersion"] = *identityAlgorithmVersion;
    if (assetSHA256) object["assetSHA256"] = *assetSHA256;
    if (fileSize) object["fileSize"] = *fileSize;
    return object;
}

json::JsonResult<ImportCullingState> ImportCullingState::fromJson(const nlohmann::json& object) {
    if (auto ok = json::expectObject(object, "ImportCullingState"); !ok) return std::unexpected(ok.error());
    ImportCullingState state;
    auto key = json::required<std::string>(object, "sourceCacheKey");
    auto path = json::requiredPath(object, "sourcePath");
    auto rating = json::required<std::int64_t>(object, "rating");
    auto picked = json::required<bool>(object, "isPicked");
    auto rejected = json::required<bool>(object, "isRejected");
    auto updated = json::required<std::string>(object, "updatedAt");
    auto authoritative = json::optional<bool>(object, "isAuthoritative");
    auto status = optionalEnum<ImportPhotoIdentityStatus>(object, "identityStatus");
    auto version = json::optional<std::string>(object, "identityAlgorithmVersion");
    auto sha = json::optional<std::string>(object, "assetSHA256");
    auto size = json::optional<std::int64_t>(object, "fileSize");
    for (const json::JsonError* error :
         {key ? nullptr : &key.error(), path ? nullptr : &path.error(), rating ? nullptr : &rating.error(),
          picked ? nullptr : &picked.error(), rejected ? nullptr : &rejected.error(),
          updated ? nullptr : &updated.error(), authoritative ? nullptr : &authoritative.error(),
          status ? nullptr : &status.error(), version ? nullptr : &version.error(), sha ? nullptr : &sha.error(),
          size ? nullptr : &size.error()})
        if (error) return std::unexpected(*error);
    auto date = Date::fromIso8601(*updated);
    if (!date) return std::unexpected(json::JsonError{"ImportCullingState: updatedAt is not an ISO 8601 date"});
    state.sourceCacheKey = std::move(*key);
    state.sourcePath = std::move(*path);
    state.rating = *rating;
    state.isPicked = *picked;
    state.isRejected = *rejected;
    state.updatedAt = *date;
    state.isAuthoritative = *authoritative;
    state.identityStatus = *status;
    state.identityAlgorithmVersion = std::move(*version);
    state.assetSHA256 = std::move(*sha);
    // A negative size is damage: left out, so it never rules a match out.
    if (*size && **size >= 0) state.fileSize = **size;
    return state;
}

std::filesystem::path ImportCullingStateStore::defaultURL() {
    return storage::writableRoot() / "ImportCulling" / std::string(kFileName);
}

ImportCullingStateStore::ImportCullingStateStore(std::filesystem::path url,
                                                 std::shared_ptr<ImportPhotoIdentityRegistry> identityRegistry,
                                                 const RuntimeFileManager& fileManager,
                                                 std::optional<std::filesystem::path> homeDirectory,
                                                 std::function<void()> ioPreparationHook,
                                                 DecisionJournal::Options journalOptions)
    : storageURL_(std::move(url)),
      identityRegistry_(std::move(identityRegistry)),
      fileManager_(&fileManager),
      homeDirectory_(std::move(homeDirectory)),
      ioPreparationHook_(std::move(ioPreparationHook)) {
    if (!storage::isProductionEnvironment()) {
        // A safe location is kept as the canonical path that was judged, so
        // no link or ".." in the request can lead a later open elsewhere.
        if (auto judged = storage::judgedNonProductionLocation(storageURL_, storage::StorageNodeKind::file,
                                                                 fileManager, homeDirectory_)) {
            storageURL_ = std::move(*judged);
        } else {
            // A process that is not the installed application never writes
            // marks into a production (or otherwise unsafe) location.
            storageURL_ = storage::isolatedRuntimeRoot(storage::currentEnvironment(), fileManager) /
                          "RejectedImportCullingInjection" / Uuid::random().lowercased() / std::string(kFileName);
        }
    }
    journal_ = std::make_unique<DecisionJournal>(
        "culling_state", storageURL_.stem().string() + ".journal",
        [this](bool createIfNeeded) { return openFolder(createIfNeeded); }, [this] { return writeSnapshot(); },
        journalOptions);
    lifetime_->store = this;
}

ImportCullingStateStore::~ImportCullingStateStore() {
    {
        // Waits for a background read that is under way; a later one finds no store.
        std::lock_guard lock(lifetime_->mutex);
        lifetime_->store = nullptr;
    }
    journal_.reset();
}

void ImportCullingStateStore::Contents::store(const std::string& key, const ImportCullingState& state) {
    undecodedEntries.erase(key);
    states.insert_or_assign(key, state);
    if (key.starts_with(photoKeyPrefix)) photoKeyBySourceCacheKey[state.sourceCacheKey] = key;
}

std::shared_ptr<storage::SecureDirectory> ImportCullingStateStore::openFolder(bool createIfNeeded) const {
    return storage::secureDirectory(storageURL_.parent_path(), createIfNeeded, *fileManager_, homeDirectory_,
                                    ioPreparationHook_);
}

void ImportCullingStateStore::ensureLoaded() {
    if (loaded_.load(std::memory_order_acquire)) return;
    std::lock_guard loading(loadMutex_);
    if (loaded_.load(std::memory_order_acquire)) return;
    Contents contents = readFiles();
    std::lock_guard lock(mutex_);
    states_ = std::move(contents.states);
    undecodedEntries_ = std::move(contents.undecodedEntries);
    photoKeyBySourceCacheKey_ = std::move(contents.photoKeyBySourceCacheKey);
    damagedFileBytes_ = std::move(contents.damagedFileBytes);
    // Marks the main thread recorded meanwhile win over what was read, in
    // their order, and reach the journal now (no bulk update of this thread
    // holds them back).
    auto early = std::move(earlyMarks_);
    earlyMarks_.clear();
    for (auto& mark : early) {
        if (mark.fromSource) recordSourceMarksLocked(std::move(mark.state), false);
        else recordMarksLocked(std::move(mark.state), false);
    }
    // Loaded only once they are journaled: a flush that finds the store
    // loaded (without its lock) must find them in the journal.
    loaded_.store(true, std::memory_order_release);
}

bool ImportCullingStateStore::loadedOrStartLoading() {
    if (loaded_.load(std::memory_order_acquire)) return true;
    std::lock_guard lock(mutex_);
    if (loaded_.load(std::memory_order_relaxed)) return true;
    if (!backgroundLoadStarted_) {
        backgroundLoadStarted_ = true;
        utilityPool().post([lifetime = lifetime_] {
            std::lock_guard alive(lifetime->mutex);
            if (lifetime->store) lifetime->store->ensureLoaded();
        });
    }
    return false;
}

ImportCullingStateStore::Contents ImportCullingStateStore::readFiles() {
    Contents contents;
    loadSnapshot(contents);
    replayJournal(contents);
    return contents;
}

void ImportCullingStateStore::loadSnapshot(Contents& contents) {
    auto folder = openFolder(false);
    if (!folder) return;
    // Whole copies left by a writer that died before placing them.
    if (const auto removed = folder->removeStaleTemporaries(storageURL_.filename().string(), storage::staleTemporariesCutoff()))
        BuildInfo::appendLog("culling_state stale_temporaries_removed count=" + std::to_string(removed));
    auto bytes = folder->readData(storageURL_.filename().string(), kReadLinkedFiles);
    if (!bytes) return;
    auto parsed = json::parse(*bytes);
    const auto damaged = [&](std::string_view reason) {
        contents = Contents{};
        contents.damagedFileBytes = std::move(*bytes);
        BuildInfo::appendLog("culling_state load failed error=" + std::string(reason) +
                             "; it is kept aside at the next write");
    };
    if (!parsed) return damaged(parsed.error().description());
    if (!parsed->is_object()) return damaged("the file is not a JSON object");
    for (auto& [key, value] : parsed->items()) {
        if (auto state = ImportCullingState::fromJson(value)) {
            if (key.starts_with(photoKeyPrefix)) contents.photoKeyBySourceCacheKey[state->sourceCacheKey] = key;
            contents.states.emplace_hint(contents.states.end(), key, std::move(*state));
        } else if (isCarriableUndecodedEntry(value)) {
            contents.undecodedEntries.emplace(key, std::move(value));
        } else {
            return damaged("an unreadable entry is larger than a culling entry");
        }
    }
}

void ImportCullingStateStore::replayJournal(Contents& contents) {
    // Each record holds whole entries; a later one replaces an earlier one,
    // and an entry the snapshot no longer holds is recreated.
    std::size_t skipped = 0;
    for (const auto& payload : journal_->load()) {
        auto parsed = json::parse(payload);
        if (!parsed || !parsed->is_object()) {
            ++skipped;
            continue;
        }
        for (auto& [key, value] : parsed->items()) {
            if (auto state = ImportCullingState::fromJson(value)) {
                contents.store(key, *state);
            } else if (!isCarriableUndecodedEntry(value)) {
                ++skipped;
            } else {
                contents.states.erase(key);
                contents.undecodedEntries.insert_or_assign(key, std::move(value));
            }
        }
    }
    if (skipped > 0)
        BuildInfo::appendLog("culling_state journal_records_skipped count=" + std::to_string(skipped));
}

void ImportCullingStateStore::changedLocked(std::initializer_list<std::string> keys, bool mayHold) {
    if (auto bulk = bulkUpdates_.find(std::this_thread::get_id()); mayHold && bulk != bulkUpdates_.end()) {
        bulk->second.changedKeys.insert(keys.begin(), keys.end());
        return;
    }
    journalLocked(std::vector<std::string>(keys));
}

void ImportCullingStateStore::journalLocked(const std::vector<std::string>& keys) {
    // Records of at most this many entries keep each frame small; a batch's
    // records still travel as one group.
    constexpr std::size_t kEntriesPerRecord = 256;
    std::vector<std::string> payloads;
    nlohmann::json record = nlohmann::json::object();
    auto close = [&] {
        if (record.empty()) return;
        auto encoded = json::write(record);
        if (encoded) {
            payloads.push_back(std::move(*encoded));
        } else if (!loggedEncodingFailure_) {
            // Kept in memory; the next snapshot rewrite carries it if it can.
            loggedEncodingFailure_ = true;
            BuildInfo::appendLog("culling_state journal_encode failed error=" + encoded.error().description());
        }
        record = nlohmann::json::object();
    };
    for (const auto& key : keys) {
        if (auto state = states_.find(key); state != states_.end()) record[key] = state->second.toJson();
        else if (auto raw = undecodedEntries_.find(key); raw != undecodedEntries_.end()) record[key] = raw->second;
        if (record.size() >= kEntriesPerRecord) close();
    }
    close();
    // Appended under the store's lock, so the journal's order is the order of the changes.
    journal_->append(std::move(payloads));
}

std::expected<void, std::string> ImportCullingStateStore::writeSnapshot() {
    std::map<std::string, ImportCullingState> states;
    std::map<std::string, nlohmann::json> undecoded;
    std::optional<std::string> damaged;
    {
        // Only the copy runs under the lock; encoding and the file work do not.
        std::lock_guard lock(mutex_);
        states = states_;
        undecoded = undecodedEntries_;
        damaged = damagedFileBytes_;
    }
    nlohmann::json document = nlohmann::json::object();
    for (auto& [key, value] : undecoded) document[key] = std::move(value);
    for (const auto& [key, state] : states) document[key] = state.toJson();
    auto encoded = json::write(document, {.pretty = true});
    if (!encoded) return std::unexpected(encoded.error().description());
    auto folder = openFolder(true);
    if (!folder) return std::unexpected("The folder could not be opened: " + storageURL_.parent_path().string());
    // A damaged file that could not be kept aside is not overwritten.
    return DecisionJournal::writeStoreSnapshot(*folder, storageURL_.filename().string(), *encoded, "culling_state",
                                               damaged, {.word = "damaged", .adjective = "damaged"}, [this] {
                                                   std::lock_guard lock(mutex_);
                                                   damagedFileBytes_.reset();
                                               });
}

void ImportCullingStateStore::beginBulkUpdates() {
    std::lock_guard lock(mutex_);
    ++bulkUpdates_[std::this_thread::get_id()].depth;
}

void ImportCullingStateStore::endBulkUpdates() {
    std::lock_guard lock(mutex_);
    auto bulk = bulkUpdates_.find(std::this_thread::get_id());
    if (bulk == bulkUpdates_.end()) return;
    if (--bulk->second.depth > 0) return;
    const std::vector<std::string> keys(bulk->second.changedKeys.begin(), bulk->second.changedKeys.end());
    bulkUpdates_.erase(bulk);
    if (!keys.empty()) journalLocked(keys);
}

bool ImportCullingStateStore::hasPendingChanges() const {
    {
        std::lock_guard lock(mutex_);
        if (!earlyMarks_.empty()) return true;
        for (const auto& [thread, bulk] : bulkUpdates_)
            if (!bulk.changedKeys.empty()) return true;
    }
    return journal_->hasUndurablePayloads();
}

std::optional<DecisionJournalError> ImportCullingStateStore::lastWriteError() const {
    return journal_->lastWriteError();
}

DecisionJournalResult ImportCullingStateStore::flush() {
    // The journal refuses the main thread itself; it must not wait for the read either.
    if (!isMainThread()) ensureLoaded();
    return journal_->flush();
}

void ImportCullingStateStore::flush(DecisionJournal::Completion completion) {
    if (loadedOrStartLoading()) {
        journal_->flush(std::move(completion));
        return;
    }
    // Marks recorded before the read reach the journal once it ended.
    utilityPool().post([lifetime = lifetime_, completion = std::move(completion)]() mutable {
        std::lock_guard alive(lifetime->mutex);
        if (!lifetime->store) return;
        lifetime->store->ensureLoaded();
        lifetime->store->journal_->flush(std::move(completion));
    });
}

DecisionJournalResult ImportCullingStateStore::waitUntilDurable() {
    if (!isMainThread()) ensureLoaded();
    return journal_->waitUntilDurable(std::numeric_limits<std::uint64_t>::max());
}

void ImportCullingStateStore::storeLocked(const std::string& key, const ImportCullingState& state) {
    undecodedEntries_.erase(key);
    states_.insert_or_assign(key, state);
    if (key.starts_with(photoKeyPrefix)) photoKeyBySourceCacheKey_[state.sourceCacheKey] = key;
}

std::optional<ImportCullingState> ImportCullingStateStore::load(const std::string& sourceCacheKey,
                                                                const std::string& sourcePath) {
    ensureLoaded();
    std::lock_guard lock(mutex_);
    auto found = states_.find(sourceCacheKey);
    if (found == states_.end() || !sameFile(found->second.sourcePath, sourcePath)) return std::nullopt;
    return found->second;
}

std::vector<ImportCullingStateStore::PhotoEntry> ImportCullingStateStore::photoEntries() {
    ensureLoaded();
    std::lock_guard lock(mutex_);
    std::vector<PhotoEntry> entries;
    for (auto it = states_.lower_bound(std::string(photoKeyPrefix));
         it != states_.end() && it->first.starts_with(photoKeyPrefix); ++it) {
        if (!it->second.assetSHA256) continue;
        entries.push_back({it->first.substr(photoKeyPrefix.size()), it->second});
    }
    return entries;
}

void ImportCullingStateStore::recordMarks(ImportCullingState state, bool /*deferPersistence*/) {
    // Deferred or not, a change reaches the journal at once outside a bulk
    // update and at its end inside one: appending costs the caller no disk work.
    state.updatedAt = wholeSeconds(state.updatedAt);
    // The main thread never waits for the files: before they are read its
    // mark is applied in memory and kept for the end of the read.
    const bool loaded = isMainThread() ? loadedOrStartLoading() : (ensureLoaded(), true);
    std::lock_guard lock(mutex_);
    if (!loaded && !loaded_.load(std::memory_order_relaxed)) {
        storeLocked(state.sourceCacheKey, state);
        earlyMarks_.push_back({std::move(state), false});
        return;
    }
    recordMarksLocked(std::move(state), true);
}

void ImportCullingStateStore::recordSourceMarks(ImportCullingState state) {
    state.updatedAt = wholeSeconds(state.updatedAt);
    const bool loaded = isMainThread() ? loadedOrStartLoading() : (ensureLoaded(), true);
    std::lock_guard lock(mutex_);
    if (!loaded && !loaded_.load(std::memory_order_relaxed)) {
        if (auto stored = states_.find(state.sourceCacheKey);
            stored == states_.end() || !stored->second.isAuthoritative.value_or(true))
            storeLocked(state.sourceCacheKey, state);
        earlyMarks_.push_back({std::move(state), true});
        return;
    }
    recordSourceMarksLocked(std::move(state), true);
}

void ImportCullingStateStore::recordSourceMarksLocked(ImportCullingState state, bool mayHold) {
    if (auto stored = states_.find(state.sourceCacheKey);
        stored != states_.end() && stored->second.isAuthoritative.value_or(true))
        return;
    recordMarksLocked(std::move(state), mayHold);
}

void ImportCullingStateStore::recordMarksLocked(ImportCullingState state, bool mayHold) {
    // The photo entry associated with this key follows the new marks, so a
    // later scan of a copied or touched file does not restore older ones.
    if (auto photoKey = photoKeyBySourceCacheKey_.find(state.sourceCacheKey);
        photoKey != photoKeyBySourceCacheKey_.end()) {
        if (auto photo = states_.find(photoKey->second);
            photo != states_.end() && photo->second.sourceCacheKey == state.sourceCacheKey) {
            photo->second.rating = state.rating;
            photo->second.isPicked = state.isPicked;
            photo->second.isRejected = state.isRejected;
            photo->second.updatedAt = state.updatedAt;
            photo->second.isAuthoritative = state.isAuthoritative;
            storeLocked(state.sourceCacheKey, state);
            changedLocked({state.sourceCacheKey, photoKey->second}, mayHold);
            return;
        }
    }
    storeLocked(state.sourceCacheKey, state);
    changedLocked({state.sourceCacheKey}, mayHold);
}

std::optional<ImportCullingState> ImportCullingStateStore::associateStablePhotoID(
    const std::string& stablePhotoID, const ImportPhotoIdentityRequest& request, const std::string& sourceCacheKey,
    const std::string& sourcePath, const std::optional<std::string>& assetSHA256,
    const std::optional<ImportPhotoIdentityBindingProof>& bindingProof,
    const std::optional<std::string>& legacySourceCacheKey, const std::optional<Date>& sourceStatusChangedAt) {
    // Checks first, without the lock: they may hash or decode the file.
    if (!ImportPhotoIdentity::validFourComponentID(stablePhotoID) || !assetSHA256) return std::nullopt;
    if (!isLowerHexDigest(*assetSHA256)) return std::nullopt;
    if (request.cacheRevisionKey != sourceCacheKey) return std::nullopt;
    if (!sameFile(request.url.string(), sourcePath)) return std::nullopt;
    if (!identityRegistry_) return std::nullopt;
    const auto status = identityRegistry_->checkBinding(bindingProof, request, stablePhotoID, assetSHA256);
    if (status != ImportPhotoIdentityStatus::verified) return std::nullopt;
    std::optional<std::int64_t> fileSize;
    if (struct stat status{}; ::stat(request.url.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        fileSize = static_cast<std::int64_t>(status.st_size);

    auto verifiedCopy = [&](const ImportCullingState& from) {
        ImportCullingState merged = from;
        if (fileSize) merged.fileSize = fileSize;
        merged.sourceCacheKey = sourceCacheKey;
        merged.sourcePath = sourcePath;
        merged.assetSHA256 = *assetSHA256;
        merged.identityStatus = ImportPhotoIdentityStatus::verified;
        merged.identityAlgorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
        return merged;
    };

    ensureLoaded();
    std::lock_guard lock(mutex_);
    const std::string photoKey = std::string(photoKeyPrefix) + stablePhotoID;

    // Legacy carry-over: marks an older build stored under the legacy key,
    // set after the file last changed.
    if (!states_.contains(sourceCacheKey) && legacySourceCacheKey && *legacySourceCacheKey != sourceCacheKey &&
        sourceStatusChangedAt) {
        auto legacy = states_.find(*legacySourceCacheKey);
        if (legacy != states_.end() && legacy->second.identityStatus != ImportPhotoIdentityStatus::ambiguous &&
            sameFile(legacy->second.sourcePath, sourcePath) &&
            sourceStatusChangedAt->secondsSinceReferenceDate < legacy->second.updatedAt.secondsSinceReferenceDate) {
            const ImportCullingState carried = verifiedCopy(legacy->second);
            storeLocked(sourceCacheKey, carried);
            storeLocked(photoKey, carried);
            changedLocked({sourceCacheKey, photoKey});
        }
    }

    auto current = states_.find(sourceCacheKey);
    auto photo = states_.find(photoKey);
    const ImportCullingState* chosen = nullptr;
    if (current == states_.end() && photo == states_.end()) return std::nullopt;
    if (photo != states_.end() && photo->second.isAuthoritative.value_or(true) && current != states_.end() &&
        current->second.isAuthoritative == false) {
        // The picture's own marks win over marks a scan just took from the source.
        chosen = &photo->second;
    } else if (current != states_.end() && photo != states_.end()) {
        chosen = photo->second.updatedAt.secondsSinceReferenceDate > current->second.updatedAt.secondsSinceReferenceDate
                     ? &photo->second
                     : &current->second;
    } else {
        chosen = current != states_.end() ? &current->second : &photo->second;
    }
    const ImportCullingState merged = verifiedCopy(*chosen);
    const bool unchanged = current != states_.end() && current->second == merged && photo != states_.end() &&
                           photo->second == merged;
    if (!unchanged) {
        storeLocked(sourceCacheKey, merged);
        storeLocked(photoKey, merged);
        changedLocked({sourceCacheKey, photoKey});
    }
    return merged;
}

}  // namespace kelvora
