/*
 * Resolves where the analysis database lives and which older cache databases a production store
 * reads from. databaseURL uses productionDatabaseURL in production and an isolated root named
 * after a process identifier elsewhere, while legacyCacheDatabaseSources yields sources only in
 * production. Both production paths pass the home through usableHome, so an absent or relative
 * home never becomes a path relative to the working directory.
 */
#include "engine/analysis/import_ai_feedback_runtime.h"

namespace kelvora::ImportAIFeedbackRuntime {

namespace fs = std::filesystem;

namespace {

// The normalised account home, or none when it is absent or not absolute.
std::optional<fs::path> usableHome(const std::optional<fs::path>& accountHomeDirectory) {
    if (!accountHomeDirectory || !accountHomeDirectory->is_absolute()) return std::nullopt;
    return KelvoraRuntimeStorage::lexicallyNormalizedFileURL(*accountHomeDirectory);
}

}  // namespace

fs::path databaseURL(ImportAIFeedbackEnvironment environment, const RuntimeFileManager& fileManager,
                     std::int32_t processIdentifier) {
    namespace storage = KelvoraRuntimeStorage;
    if (environment == ImportAIFeedbackEnvironment::prod) {
        if (auto url = productionDatabaseURL(storage::currentAccountHomeDirectory())) return *url;
        // No usable account home: a location where nothing can ever be created.
        return storage::productionApplicationSupportDirectory(std::nullopt) / "AIData" / fs::path(databaseFileName);
    }
    auto processInfo = storage::RuntimeProcessInfo::current();
    // The isolated root is named after the given identifier, which need not be the running
    // process's own.
    processInfo.processIdentifier = processIdentifier;
    return storage::isolatedRuntimeRoot(environment, fileManager, processInfo) / "AIData" /
           fs::path(databaseFileName);
}

std::optional<fs::path> productionDatabaseURL(const std::optional<fs::path>& accountHomeDirectory) {
    const auto home = usableHome(accountHomeDirectory);
    if (!home) return std::nullopt;
    return KelvoraRuntimeStorage::productApplicationSupportDirectory(*home, "Kelvora") / "AIData" /
           fs::path(databaseFileName);
}

std::vector<ImportAIFeedbackSource> legacyCacheDatabaseSources(ImportAIFeedbackEnvironment environment,
                                                               const std::optional<fs::path>& accountHomeDirectory,
                                                               std::string_view appSupportDirectoryName) {
    // Non-production runs never import another store's feedback.
    if (environment != ImportAIFeedbackEnvironment::prod) return {};
    const auto home = usableHome(accountHomeDirectory);
    if (!home) return {};
    const auto location = [&](std::string_view folder) {
        return KelvoraRuntimeStorage::productCachesDirectory(*home, folder) / "ImportAI" / fs::path(databaseFileName);
    };
    std::vector<ImportAIFeedbackSource> sources;
    // Each source carries a fixed store id, so its rows that name no store are not given a derived
    // id, and each is optional.
    sources.push_back({location(appSupportDirectoryName), "kelvora-legacy-prod-v1", "kelvora-cache", false});
    // Avoids listing the same folder twice: with "Kelvora" two sources are listed, the build's own
    // folder first; with "DoviSelvane" only one, under the kelvora-legacy id.
    if (appSupportDirectoryName != "DoviSelvane")
        sources.push_back({location("DoviSelvane"), "doviselvane-legacy-prod-v1", "doviselvane-cache", false});
    return sources;
}

}  // namespace kelvora::ImportAIFeedbackRuntime
