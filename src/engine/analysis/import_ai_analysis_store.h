#pragma once
// The analysis store: the one way into the analysis and feedback database.
// It opens the database on first use (and imports the older feedback
// databases then), refuses to open a non-production database that is not
// isolated from the product's own storage, and guards both halves of the
// database with the identity service: a cached analysis is read or written
// only for a photo whose stable identity is verified for the current file,
// and a feedback event whose claimed verified identity no longer holds is
// still stored, under a quarantine photo id.
//
// Threads: one mutex is held for each whole operation (identity checks and
// database work included), so calls run one at a time and the connection is
// never shared. Every operation is synchronous and blocks on the disk and on
// the identity service (which may hash or decode the file): never call it on
// the main thread (asserted). Callers: analysis workers, scan tasks, the
// feedback write coordinator's writer, the cache cleaner's pool task.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/analysis/import_ai_analysis_database.h"
#include "engine/analysis/import_ai_feedback_runtime.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_ai_analysis_cache_identity.h"
#include "engine/core/import_ai_feedback_event.h"
#include "engine/runtime/runtime_file_manager.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora {

class ImportPhotoIdentityRegistry;
struct ImportPhotoIdentityBindingProof;

// What the feedback write coordinator writes through: the analysis store, or
// a stand-in in tests. Blocking; any thread but the main one.
class ImportAIFeedbackWriteTarget {
public:
    virtual ~ImportAIFeedbackWriteTarget() = default;
    virtual std::expected<void, ImportAIAnalysisDatabaseError> saveFeedback(
        const ImportAIFeedbackEvent& event, const std::optional<ImportPhotoIdentityBindingProof>& bindingProof) = 0;
};

struct ImportAIAnalysisStoreOptions {
    // The environment of the storage gate and of the database's shape.
    ImportAIFeedbackEnvironment runtimeEnvironment = KelvoraRuntimeStorage::currentEnvironment();
    // Must outlive the store.
    const RuntimeFileManager* fileManager = &RuntimeFileManager::defaultManager();
    // Extra home folder for the protected-store checks.
    std::optional<std::filesystem::path> runtimeStorageHomeDirectory;
    // Handed to the database, which runs it when it opens secure directories.
    std::function<void()> storageIOPreparationHook;
    // Where the migration line and the database's reports go; empty: the process's file log.
    std::function<void(std::string)> log;
};

class ImportAIAnalysisStore final : public ImportAIFeedbackWriteTarget {
public:
    // Passes `databaseURL` and every source's URL through the storage gate
    // (outside production an unsafe location becomes a fresh quarantine
    // location); opens nothing.
    ImportAIAnalysisStore(std::filesystem::path databaseURL, std::vector<ImportAIFeedbackSource> legacyDatabaseSources,
                          std::shared_ptr<ImportPhotoIdentityRegistry> identityRegistry,
                          ImportAIAnalysisStoreOptions options = {});
    ~ImportAIAnalysisStore() override;
    ImportAIAnalysisStore(const ImportAIAnalysisStore&) = delete;
    ImportAIAnalysisStore& operator=(const ImportAIAnalysisStore&) = delete;

    // After the gate.
    const std::filesystem::path& databaseURL() const { return databaseURL_; }
    const std::vector<ImportAIFeedbackSource>& legacyDatabaseSources() const { return legacyDatabaseSources_; }

    // The analysis cached for the identity, only when the identity carries the
    // request's revision key, is verified and current, is bound to the file,
    // and the stored analysis's identity equals it in every field. Never fails
    // visibly: every refusal and error gives none.
    std::optional<ImportAIAnalysis> load(const ImportAIAnalysisCacheIdentity& cacheIdentity,
                                         const ImportPhotoIdentityRequest& request,
                                         const std::optional<ImportPhotoIdentityBindingProof>& bindingProof);
    // Caches the analysis when it carries a verified current identity bound to
    // the request's file (its revision key and lexically normalised path, links
    // not resolved, match the request); otherwise, or on error, does nothing.
    void save(const ImportAIAnalysis& analysis, const ImportPhotoIdentityRequest& request,
              const std::optional<ImportPhotoIdentityBindingProof>& bindingProof);

    // Appends the event. An event claiming a verified identity whose binding
    // no longer validates is stored under "unresolved-photo-v1:<event id>"
    // with the registry's answer as its status (the caller's copy unchanged).
    // When the append fails but this store already holds a row with the
    // event's id or session and sequence, the write counts as done when that
    // row has the same digest and fails with `feedbackEventConflict` when it
    // has another. Other errors: opening and database errors.
    std::expected<void, ImportAIAnalysisDatabaseError> saveFeedback(
        const ImportAIFeedbackEvent& event,
        const std::optional<ImportPhotoIdentityBindingProof>& bindingProof) override;

    // Opens (migrates, imports) the database and returns the number of
    // feedback rows that came from older stores' "feedback_events" tables.
    // Blocks; on the main thread it fails with `calledOnMainThread` at once.
    std::expected<std::int64_t, ImportAIAnalysisDatabaseError> prepareDurableFeedbackStorage();
    // Writes the database's unwritten analysis saves now (the snapshot store
    // writes them in batches, see ImportAIAnalysisDatabase); nothing when the
    // database was never opened.
    std::expected<void, ImportAIAnalysisDatabaseError> flush();
    // Empties the analysis cache; feedback rows stay.
    std::expected<void, ImportAIAnalysisDatabaseError> clearAnalysisCache();

    // True when the store holds that very registry object.
    bool usesIdentityRegistry(const ImportPhotoIdentityRegistry& registry) const;

private:
    using Error = ImportAIAnalysisDatabaseError;

    bool isVerifiedCurrentIdentity(const ImportAIAnalysisCacheIdentity& identity) const;
    ImportPhotoIdentityStatus bindingStatus(const ImportPhotoIdentityRequest& request,
                                            const std::optional<std::string>& stablePhotoID,
                                            const std::optional<std::string>& assetSHA256,
                                            const std::optional<ImportPhotoIdentityBindingProof>& bindingProof) const;
    std::expected<ImportAIAnalysisDatabase*, Error> databaseInstanceLocked();
    bool databaseStorageFamilyIsSafeForIO(const std::filesystem::path& url) const;
    void log(std::string line) const;

    // Serialises database work only; the identity checks of load, save and
    // saveFeedback ask the registry (which may hash a file) before taking it.
    std::mutex mutex_;
    std::unique_ptr<ImportAIAnalysisDatabase> database_;
    std::filesystem::path databaseURL_;
    std::vector<ImportAIFeedbackSource> legacyDatabaseSources_;
    std::shared_ptr<ImportPhotoIdentityRegistry> identityRegistry_;
    ImportAIAnalysisStoreOptions options_;
};

// The identity texts of the quarantine.
inline constexpr std::string_view unresolvedPhotoIDPrefix = "unresolved-photo-v1:";
inline constexpr std::string_view unassignedBurstIDPrefix = "unassigned-";

}  // namespace kelvora
