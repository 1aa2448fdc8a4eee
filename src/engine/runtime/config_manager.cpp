/*
 * Works out the per-user configuration folder. The one-argument form picks a home folder from the
 * current environment. The two-argument form turns environment and home into the path: under the
 * normalized home for prod and dev, and under the isolated runtime root for every other
 * environment.
 */
#include "engine/runtime/config_manager.h"

#include "engine/runtime/build_info.h"
#include "engine/runtime/product_store_paths.h"
#include "engine/runtime/runtime_file_manager.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora {

ConfigManager& ConfigManager::shared() {
    // Allocated once and never deleted, so the reference stays valid even during static
    // destruction.
    static ConfigManager* manager = new ConfigManager();
    return *manager;
}

std::filesystem::path ConfigManager::configDirectoryURL() const {
    const auto environment = KelvoraRuntimeStorage::currentEnvironment();
    switch (environment) {
    case ImportAIFeedbackEnvironment::prod:
        return configDirectoryURL(environment, KelvoraRuntimeStorage::currentAccountHomeDirectory());
    case ImportAIFeedbackEnvironment::dev:
        return configDirectoryURL(environment, RuntimeFileManager::defaultManager().homeDirectoryForCurrentUser());
    default: return configDirectoryURL(environment, std::nullopt);
    }
}

std::filesystem::path ConfigManager::configDirectoryURL(
    ImportAIFeedbackEnvironment environment, const std::optional<std::filesystem::path>& homeDirectory) const {
    using namespace KelvoraRuntimeStorage;
    const std::string& name = BuildInfo::appSupportDirectoryName();
    if (environment == ImportAIFeedbackEnvironment::prod || environment == ImportAIFeedbackEnvironment::dev) {
        const auto home = homeDirectory ? lexicallyNormalizedFileURL(*homeDirectory) : std::nullopt;
        // A home that is missing or fails normalization gives a path below /dev/null, which is not
        // a folder, so nothing can be created there.
        if (!home) return std::filesystem::path("/dev/null/Kelvora-FailClosed") / name;
        return productApplicationSupportDirectory(*home, name);
    }
    return isolatedRuntimeRoot(environment) / "ApplicationSupport" / name;
}

}  // namespace kelvora
