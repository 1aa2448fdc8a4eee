/*
 * Guards one analysis-and-feedback database with photo identity checks and opens it only on first
 * use. The constructor passes the database URL and each legacy source URL through the storage
 * gate, and opens nothing. load, save, saveFeedback, prepareDurableFeedbackStorage and
 * clearAnalysisCache take mutex_ and reach the connection through databaseInstanceLocked, which
 * re-checks the path's safety on each call, then opens the database and imports the legacy sources
 * once. load and save run the registry checks before locking and refuse anything unverified.
 * saveFeedback stores a quarantined copy instead of refusing.
 */
#include "engine/analysis/import_ai_analysis_store.h"

#include <cassert>
#include <utility>

#include "base/main_thread.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/runtime/file_log.h"
#include "engine/runtime/product_store_paths.h"

namespace kelvora {

namespace fs = std::filesystem;
namespace storage = KelvoraRuntimeStorage;

namespace {

// Passed to the gate as the quarantine namespace, one for the database and another for the legacy
// sources.
constexpr std::string_view databaseQuarantineNamespace = "ImportAIAnalysisDatabase";
constexpr std::string_view legacySourceQuarantineNamespace = "ImportAILegacyFeedbackSource";

// "." and ".." removed, links not resolved; none for a path that is not absolute.
std::optional<fs::path> standardized(const fs::path& path) { return storage::lexicallyNormalizedFileURL(path); }

// False when either path is not absolute, so two identical relative paths still do not match here.
bool sameStandardizedPath(const fs::path& a, const fs::path& b) {
    const auto left = standardized(a);
    const auto right = standardized(b);
    return left && right && *left == *right;
}

// Falls back to the raw path, so relative paths still compare by their text.
fs::path standardizedOrSelf(const fs::path& path) { return standardized(path).value_or(path); }

// The event as stored when its verified identity no longer holds.
ImportAIFeedbackEvent quarantined(ImportAIFeedbackEvent event, ImportPhotoIdentityStatus answer) {
    // An event id "e1" gives "unresolved-photo-v1:e1"; an event without an id gets a fresh random
    // UUID, so each quarantine of it yields a different photo id.
    const std::string photoID =
        std::string(unresolvedPhotoIDPrefix) + (event.eventID ? *event.eventID : Uuid::random().lowercased());
    event.photoID = photoID;
    event.identityStatus = answer;
    // Only an ambiguous answer keeps the canonical algorithm version; every other non-verified
    // answer clears it.
    if (answer == ImportPhotoIdentityStatus::ambiguous)
        event.identityAlgorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
    else
        event.identityAlgorithmVersion.reset();
    event.assetSHA256.reset();
    // The burst id is replaced only when the event carries no aiBurstID, e.g.
    // "unassigned-unresolved-photo-v1:e1".
    if (!event.aiBurstID) event.burstID = std::string(unassignedBurstIDPrefix) + photoID;
    return event;
}

}  // namespace

ImportAIAnalysisStore::ImportAIAnalysisStore(fs::path databaseURL, std::vector<ImportAIFeedbackSource> legacySources,
                                             std::shared_ptr<ImportPhotoIdentityRegistry> identityRegistry,
                                             ImportAIAnalysisStoreOptions options)
    : identityRegistry_(std::move(identityRegistry)), options_(std::move(options)) {
    // Dereferenced without a check, so the options must hold a non-null file manager.
    const RuntimeFileManager& fileManager = *options_.fileManager;
    databaseURL_ = storage::isolatedNonProductionStorageURL(databaseURL, storage::StorageNodeKind::file,
                                                            databaseQuarantineNamespace, options_.runtimeEnvironment,
                                                            fileManager, options_.runtimeStorageHomeDirectory);
    // Sources keep their given order, which is the order they are later offered for import.
    legacyDatabaseSources_.reserve(legacySources.size());
    for (auto& source : legacySources) {
        source.url = storage::isolatedNonProductionStorageURL(source.url, storage::StorageNodeKind::file,
                                                              legacySourceQuarantineNamespace,
                                                              options_.runtimeEnvironment, fileManager,
                                                              options_.runtimeStorageHomeDirectory);
        legacyDatabaseSources_.push_back(std::move(source));
    }
}

ImportAIAnalysisStore::~ImportAIAnalysisStore() = default;

// Compares object addresses, so an equal but distinct registry gives false.
bool ImportAIAnalysisStore::usesIdentityRegistry(const ImportPhotoIdentityRegistry& registry) const {
    return identityRegistry_.get() == &registry;
}

void ImportAIAnalysisStore::log(std::string line) const {
    if (options_.log)
        options_.log(std::move(line));
    else
        BuildInfo::appendLog(std::move(line));
}

// Checks the path and its "-journal", "-wal" and "-shm" siblings, e.g. "/d/a.db" and
// "/d/a.db-wal"; one unsafe member rejects the whole family.
bool ImportAIAnalysisStore::databaseStorageFamilyIsSafeForIO(const fs::path& url) const {
    const RuntimeFileManager& fileManager = *options_.fileManager;
    for (std::string_view suffix : {"", "-journal", "-wal", "-shm"}) {
        fs::path member = url;
        member += std::string(suffix);
        if (!storage::isSafeNonProductionStorageURL(member, storage::StorageNodeKind::file, fileManager,
                                                    options_.runtimeStorageHomeDirectory))
            return false;
    }
    return true;
}

std::expected<ImportAIAnalysisDatabase*, ImportAIAnalysisDatabaseError> ImportAIAnalysisStore::databaseInstanceLocked() {
    // The check runs before the cached connection is returned, so a path that turns unsafe after
    // opening still blocks later calls.
    if (!databaseStorageFamilyIsSafeForIO(databaseURL_))
        return std::unexpected(
            Error::unsafePathCollision("Non-production database injection is not isolated: " + databaseURL_.string()));
    if (database_) return database_.get();

    ImportAIAnalysisDatabaseOptions databaseOptions;
    databaseOptions.runtimeEnvironment = options_.runtimeEnvironment;
    databaseOptions.fileManager = options_.fileManager;
    databaseOptions.runtimeStorageHomeDirectory = options_.runtimeStorageHomeDirectory;
    databaseOptions.storageIOPreparationHook = options_.storageIOPreparationHook;
    databaseOptions.log = options_.log;
    auto opened = ImportAIAnalysisDatabase::open(databaseURL_, std::move(databaseOptions));
    // On failure database_ stays empty, so the next call tries to open again.
    if (!opened) return std::unexpected(opened.error());

    std::vector<ImportAIFeedbackSource> imports;
    for (const auto& source : legacyDatabaseSources_) {
        // Compared after normalisation, so a source naming the database itself through "." or ".."
        // is skipped too.
        if (standardizedOrSelf(source.url) == standardizedOrSelf(databaseURL_))
            continue;  // a store never imports itself
        // An unsafe optional source is dropped silently; an unsafe required one fails the whole
        // open, and the opened database is discarded.
        if (databaseStorageFamilyIsSafeForIO(source.url))
            imports.push_back(source);
        else if (source.required)
            return std::unexpected(Error::unsafePathCollision(
                "Required non-production legacy source is not isolated: " + source.url.string()));
    }
    // Imports happen before database_ is set, so a failed import discards this connection and the
    // next call reopens and imports again.
    const auto summary = (*opened)->importFeedbackSources(imports);
    if (!summary) return std::unexpected(summary.error());
    // Logs only when rows were imported or conflicts were found; an import with nothing to do
    // stays silent.
    if (summary->importedRowCount > 0 || summary->conflictCount > 0)
        log("Feedback migration preserved " + std::to_string(summary->importedRowCount) + " rows from " +
            std::to_string(summary->sourceStoreCount) + " source stores; " +
            std::to_string(summary->conflictCount) + " conflicts quarantined.");
    database_ = std::move(*opened);
    return database_.get();
}

bool ImportAIAnalysisStore::isVerifiedCurrentIdentity(const ImportAIAnalysisCacheIdentity& identity) const {
    // Cheap field checks short-circuit before the registry lookup, and the hash is tested for
    // presence before it is dereferenced.
    return identity.identityStatus == ImportPhotoIdentityStatus::verified &&
           identity.identityAlgorithmVersion == kCanonicalVisualAlgorithmVersion &&
           ImportPhotoIdentity::validFourComponentID(identity.photoID) && identity.assetSHA256 &&
           isLowerHexSha256(*identity.assetSHA256) &&
           identityRegistry_->status(identity.photoID, identity.assetSHA256) == ImportPhotoIdentityStatus::verified;
}

ImportPhotoIdentityStatus ImportAIAnalysisStore::bindingStatus(
    const ImportPhotoIdentityRequest& request, const std::optional<std::string>& stablePhotoID,
    const std::optional<std::string>& assetSHA256,
    const std::optional<ImportPhotoIdentityBindingProof>& bindingProof) const {
    // With a proof the registry checks it; without one, proveBinding fills a local proof that is
    // thrown away, so only the status is kept.
    if (bindingProof) return identityRegistry_->checkBinding(bindingProof, request, stablePhotoID, assetSHA256);
    std::optional<ImportPhotoIdentityBindingProof> fresh;
    return identityRegistry_->proveBinding(fresh, request, stablePhotoID, assetSHA256);
}

std::optional<ImportAIAnalysis> ImportAIAnalysisStore::load(
    const ImportAIAnalysisCacheIdentity& cacheIdentity, const ImportPhotoIdentityRequest& request,
    const std::optional<ImportPhotoIdentityBindingProof>& bindingProof) {
    assert(!isMainThread());
    // An identity without a revision key never loads.
    if (!cacheIdentity.cacheRevisionKey || *cacheIdentity.cacheRevisionKey != request.cacheRevisionKey)
        return std::nullopt;
    // The identity checks ask the registry (thread-safe; they may hash the
    // file), so they run before the lock: only database work is serialised.
    if (!isVerifiedCurrentIdentity(cacheIdentity)) return std::nullopt;
    if (bindingStatus(request, cacheIdentity.photoID, cacheIdentity.assetSHA256, bindingProof) !=
        ImportPhotoIdentityStatus::verified)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto database = databaseInstanceLocked();
    if (!database) return std::nullopt;
    auto stored = (*database)->load(cacheIdentity);
    // A database error and a missing row both give none.
    if (!stored || !*stored) return std::nullopt;
    // Another identity may share the storage key; only an exact match stands.
    if ((*stored)->cacheIdentity != cacheIdentity) return std::nullopt;
    return std::move(**stored);
}

void ImportAIAnalysisStore::save(const ImportAIAnalysis& analysis, const ImportPhotoIdentityRequest& request,
                                 const std::optional<ImportPhotoIdentityBindingProof>& bindingProof) {
    assert(!isMainThread());
    if (!analysis.cacheIdentity) return;
    const auto& identity = *analysis.cacheIdentity;
    // The analysis's source key, its identity's revision key and the request's key must all be
    // equal.
    if (request.cacheRevisionKey != analysis.sourceCacheKey) return;
    if (!identity.cacheRevisionKey || *identity.cacheRevisionKey != request.cacheRevisionKey) return;
    // The analysis must have been made from the request's file, compared after normalisation.
    if (!sameStandardizedPath(request.url, fs::path(analysis.sourcePath))) return;
    if (!isVerifiedCurrentIdentity(identity)) return;  // registry checks before the lock, as in load
    if (bindingStatus(request, identity.photoID, identity.assetSHA256, bindingProof) !=
        ImportPhotoIdentityStatus::verified)
        return;
    std::lock_guard lock(mutex_);
    const auto database = databaseInstanceLocked();
    if (!database) return;
    (void)(*database)->save(analysis);
}

std::expected<void, ImportAIAnalysisDatabaseError> ImportAIAnalysisStore::saveFeedback(
    const ImportAIFeedbackEvent& event, const std::optional<ImportPhotoIdentityBindingProof>& bindingProof) {
    assert(!isMainThread());
    std::optional<ImportAIFeedbackEvent> replacement;
    // Only events claiming a verified identity are checked; all others are stored as given.
    if (event.identityStatus == ImportPhotoIdentityStatus::verified) {  // registry check before the lock
        // The binding request is built from the event's own path and cache key, with the third
        // field left empty.
        const ImportPhotoIdentityRequest request{fs::path(event.sourcePath), event.sourceCacheKey, std::nullopt};
        const auto answer = bindingStatus(request, event.photoID, event.assetSHA256, bindingProof);
        // A failed binding does not reject the event: its quarantined copy is stored instead.
        if (answer != ImportPhotoIdentityStatus::verified) replacement = quarantined(event, answer);
    }
    const ImportAIFeedbackEvent& stored = replacement ? *replacement : event;
    std::lock_guard lock(mutex_);

    const auto database = databaseInstanceLocked();
    if (!database) return std::unexpected(database.error());
    auto saved = (*database)->saveFeedback(stored);
    // Success and every error other than queryFailed are returned unchanged; only queryFailed goes
    // on to the digest comparison.
    if (saved || saved.error().kind != Error::Case::queryFailed) return saved;

    // A retried write may find its own earlier append (same digest: done) or
    // another event under its keys (a conflict no retry can mend).
    const auto payload = stored.encoded();
    const auto digests = (*database)->localFeedbackDigests(stored);
    // When encoding or the digest lookup fails, or no row is found, the original queryFailed error
    // is returned.
    if (!payload || !digests || digests->empty()) return saved;
    for (const auto& digest : *digests)
        if (digest == sha256Hex(*payload)) return {};
    // An event without an id is reported as "missing".
    return std::unexpected(Error::feedbackEventConflict(stored.eventID.value_or("missing")));
}

std::expected<std::int64_t, ImportAIAnalysisDatabaseError> ImportAIAnalysisStore::prepareDurableFeedbackStorage() {
    // Opening may migrate and import for a long time: never on the main thread,
    // in any build type.
    if (isMainThread()) return std::unexpected(Error::calledOnMainThread("prepareDurableFeedbackStorage()"));
    std::lock_guard lock(mutex_);
    const auto database = databaseInstanceLocked();
    if (!database) return std::unexpected(database.error());
    return (*database)->legacyFeedbackRowCount();
}

std::expected<void, ImportAIAnalysisDatabaseError> ImportAIAnalysisStore::flush() {
    assert(!isMainThread());
    std::lock_guard lock(mutex_);
    // Never opens the database and skips the path safety check; with no connection there is
    // nothing to write.
    if (!database_) return {};
    return database_->flush();
}

std::expected<void, ImportAIAnalysisDatabaseError> ImportAIAnalysisStore::clearAnalysisCache() {
    assert(!isMainThread());
    std::lock_guard lock(mutex_);
    const auto database = databaseInstanceLocked();
    // Opens the database first when needed, which may run the legacy import.
    if (!database) return std::unexpected(database.error());
    return (*database)->clearAnalysisCache();
}

}  // namespace kelvora
