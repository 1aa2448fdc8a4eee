#pragma once
// The process-wide services of the import workflow: one photo identity
// registry, one culling-state store and one analysis store per process, each
// made on first use for the runtime environment of the process and shared by
// everything (scanner, analysis runs, cache cleaner, command-line tools), so
// the marks, analyses and feedback of one photo always meet the same registry
// and the same files.
//
// Threads: every accessor may be called from any thread, many at once; the
// first call makes the service (exactly once) and all callers get that same
// object. Making a store first makes the registry, so the registry always
// comes first. The services are never destroyed: no destructor runs at exit
// against pool threads that may still hold them. Nothing here touches the
// disk: folders, the database and the state file appear when the services
// first write. Nothing fails: an unsafe location outside production becomes a
// quarantine location through the storage gate; a production process without
// an account home gets the fail-closed paths of the storage roots.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/core/shared_enumerations.h"
#include "engine/runtime/product_store_paths.h"
#include "engine/runtime/runtime_file_manager.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora {

class ImportPhotoIdentityResolver;
class ImportCullingStateStore;
class ImportAIAnalysisStore;

namespace KelvoraImportRuntime {

// Where a registry keeps its files, before the storage gate.
struct IdentityStorageConfiguration {
    std::filesystem::path cacheDirectory;
    std::filesystem::path collisionGuardDirectory;
    // The account home in production; absent in every other environment.
    std::optional<std::filesystem::path> accountHomeDirectory;

    friend bool operator==(const IdentityStorageConfiguration&, const IdentityStorageConfiguration&) = default;
};

// The identity folders of an environment with the version folder appended,
// and the home (production only). Pure apart from canonicalising the isolated
// root; creates nothing.
IdentityStorageConfiguration identityStorageConfiguration(
    ImportAIFeedbackEnvironment environment = KelvoraRuntimeStorage::currentEnvironment(),
    const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
    const KelvoraRuntimeStorage::RuntimeProcessInfo& processInfo = KelvoraRuntimeStorage::RuntimeProcessInfo::current(),
    const std::optional<std::filesystem::path>& accountHomeDirectory =
        KelvoraRuntimeStorage::currentAccountHomeDirectory());

// A new resolver on the folders of `identityStorageConfiguration`, rendering
// through the application's render context (shared decoder, registered
// orientations, the process-wide hand-off, the full-preview cache for RAW
// photos); every other setting takes the resolver's default. Creates nothing
// on disk. `fileManager` must outlive the resolver. Any thread.
std::shared_ptr<ImportPhotoIdentityResolver> makeIdentityRegistry(
    ImportAIFeedbackEnvironment environment = KelvoraRuntimeStorage::currentEnvironment(),
    const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
    const KelvoraRuntimeStorage::RuntimeProcessInfo& processInfo = KelvoraRuntimeStorage::RuntimeProcessInfo::current(),
    const std::optional<std::filesystem::path>& accountHomeDirectory =
        KelvoraRuntimeStorage::currentAccountHomeDirectory());

// The process's registry: `makeIdentityRegistry` with the current
// environment, the default file manager, this process and the account home.
const std::shared_ptr<ImportPhotoIdentityResolver>& identityRegistry();

// The process's culling-state store: <writable root>/ImportCulling/culling-state.json,
// on `identityRegistry()`.
const std::shared_ptr<ImportCullingStateStore>& cullingStateStore();

// The process's analysis store: the analysis database of the current
// environment and its older feedback databases, on `identityRegistry()`.
// Opens nothing until first used.
const std::shared_ptr<ImportAIAnalysisStore>& aiAnalysisStore();

}  // namespace KelvoraImportRuntime
}  // namespace kelvora
