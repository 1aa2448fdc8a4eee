#include "engine/runtime/config_manager.h"

#include "engine/runtime/build_info.h"
#include "engine/runtime/product_store_paths.h"
#include "engine/runtime/runtime_file_manager.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora {

ConfigManager& ConfigManager::shared() {
    static ConfigManager* manager = new ConfigManager();
    return *manager;
}

std::filesystem::path ConfigManager::configDirectoryURL() const {
    return configDirectoryURL(KelvoraRuntimeStorage::currentEnvironment(),
                              KelvoraRuntimeStorage::currentAccountHomeDirectory());
}

std::filesystem::path ConfigManager::configDirectoryURL(
    ImportAIFeedbackEnvironment environment, const std::optional<std::filesystem::path>& accountHomeDirectory) const {
    using namespace KelvoraRuntimeStorage;
    const std::string& name = BuildInfo::appSupportDirectoryName();
    if (environment == ImportAIFeedbackEnvironment::prod) {
        if (!accountHomeDirectory || !accountHomeDirectory->is_absolute())
            return std::filesystem::path("/dev/null/Kelvora-FailClosed") / name;
        return productApplicationSupportDirectory(accountHomeDirectory->lexically_normal(), name);
    }
    return isolatedRuntimeRoot(environment) / "ApplicationSupport" / name;
}

}  // namespace kelvora
