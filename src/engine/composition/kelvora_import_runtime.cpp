/*
 * Builds the import workflow's per-process services: the identity storage folders for an
 * environment, a photo identity resolver on those folders, and three singletons made on first use.
 * identityStorageConfiguration feeds makeIdentityRegistry, which identityRegistry calls once with
 * the current environment, the default file manager, this process and the account home.
 * cullingStateStore and aiAnalysisStore each take a copy of the registry's shared pointer, so both
 * stores and any direct caller share one resolver, and the registry is always made before either
 * store. Each singleton is a heap shared_ptr reached through a function-local static pointer.
 */
#include "engine/composition/kelvora_import_runtime.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>  // the culling-state store's members, for its deleter

#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/analysis/import_ai_feedback_runtime.h"
#include "engine/composition/raw_full_preview_route.h"
#include "engine/core/import_photo_identity.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/sources/import_culling_state_store.h"

namespace kelvora::KelvoraImportRuntime {

namespace storage = KelvoraRuntimeStorage;

// Both roots come from the storage layer for the given environment, and the algorithm version is
// appended to each, so a different kCanonicalVisualAlgorithmVersion points both stores at a
// different subfolder.
IdentityStorageConfiguration identityStorageConfiguration(ImportAIFeedbackEnvironment environment,
                                                          const RuntimeFileManager& fileManager,
                                                          const storage::RuntimeProcessInfo& processInfo,
                                                          const std::optional<std::filesystem::path>& accountHome) {
    // Both identity stores keep their files in a folder named for the identity algorithm.
    const std::string version(kCanonicalVisualAlgorithmVersion);
    IdentityStorageConfiguration configuration;
    configuration.cacheDirectory =
        storage::identityCacheDirectory(environment, fileManager, processInfo, accountHome) / version;
    configuration.collisionGuardDirectory =
        storage::identityGuardDirectory(environment, fileManager, processInfo, accountHome) / version;
    // Outside production the home stays empty even when the caller passes one; accountHome is
    // still handed to the two root lookups above in every environment.
    if (environment == ImportAIFeedbackEnvironment::prod) configuration.accountHomeDirectory = accountHome;
    return configuration;
}

std::shared_ptr<ImportPhotoIdentityResolver> makeIdentityRegistry(
    ImportAIFeedbackEnvironment environment, const RuntimeFileManager& fileManager,
    const storage::RuntimeProcessInfo& processInfo, const std::optional<std::filesystem::path>& accountHome) {
    // folders is a local, so its paths are moved into the resolver's configuration.
    auto folders = identityStorageConfiguration(environment, fileManager, processInfo, accountHome);
    ImportPhotoIdentityResolver::Configuration configuration;
    configuration.cacheDirectory = std::move(folders.cacheDirectory);
    // Always given, so the resolver's own fallback guard folder is never used.
    configuration.collisionGuardDirectory = std::move(folders.collisionGuardDirectory);
    configuration.runtimeEnvironment = environment;
    // The resolver keeps only this pointer, which is why the header requires fileManager to
    // outlive it.
    configuration.storage.fileManager = &fileManager;
    configuration.storage.homeDirectory = std::move(folders.accountHomeDirectory);
    // Routes identity rendering through the orientation registry and the RAW full-preview cache
    // route built in raw_full_preview_route.cpp.
    configuration.renderContext = applicationCanonicalRenderContext();
    return ImportPhotoIdentityResolver::create(std::move(configuration));
}

// Each service lives in a heap object that is never deleted: threads of the
// process's pools may still hold it while static objects are destroyed.
// Function-local statics make the first creation exactly-once across threads.

const std::shared_ptr<ImportPhotoIdentityResolver>& identityRegistry() {
    // The pointer is never deleted, so the returned reference stays valid for the rest of the
    // process, including while static objects are destroyed.
    static const auto* const registry = new std::shared_ptr<ImportPhotoIdentityResolver>(makeIdentityRegistry(
        storage::currentEnvironment(), RuntimeFileManager::defaultManager(), storage::RuntimeProcessInfo::current(),
        storage::currentAccountHomeDirectory()));
    return *registry;
}

const std::shared_ptr<ImportCullingStateStore>& cullingStateStore() {
    // The lambda runs once under the static's initialisation guard; calling identityRegistry
    // inside it makes the registry first if nothing has asked for it yet.
    static const auto* const store = [] {
        auto url = ImportCullingStateStore::defaultURL();
        // Converts to the pointer type the store takes and shares ownership with the registry
        // singleton instead of making a second resolver.
        std::shared_ptr<ImportPhotoIdentityRegistry> registry = identityRegistry();
        // The store gets the default state-file URL, the shared registry and the default file
        // manager; its last argument is left empty.
        return new std::shared_ptr<ImportCullingStateStore>(std::make_shared<ImportCullingStateStore>(
            std::move(url), std::move(registry), RuntimeFileManager::defaultManager(), std::nullopt));
    }();
    return *store;
}

const std::shared_ptr<ImportAIAnalysisStore>& aiAnalysisStore() {
    static const auto* const store = [] {
        // The environment is read once, so the database URL, the older sources and the options all
        // agree on it.
        const auto environment = storage::currentEnvironment();
        auto databaseURL = ImportAIFeedbackRuntime::databaseURL(
            environment, RuntimeFileManager::defaultManager(), storage::RuntimeProcessInfo::current().processIdentifier);
        std::shared_ptr<ImportPhotoIdentityRegistry> registry = identityRegistry();
        // The older feedback databases of this environment, handed to the store beside the current
        // database.
        auto legacySources = ImportAIFeedbackRuntime::legacyCacheDatabaseSources(environment);
        ImportAIAnalysisStoreOptions options;
        options.runtimeEnvironment = environment;
        options.fileManager = &RuntimeFileManager::defaultManager();
        return new std::shared_ptr<ImportAIAnalysisStore>(std::make_shared<ImportAIAnalysisStore>(
            std::move(databaseURL), std::move(legacySources), std::move(registry), std::move(options)));
    }();
    return *store;
}

}  // namespace kelvora::KelvoraImportRuntime
