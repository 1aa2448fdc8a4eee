#pragma once
// The application's per-user configuration folder. The model-update manager
// installs downloaded model packs in its "Models" folder; the model-root
// lookup (resource_resolver.h) includes that folder.

#include <filesystem>
#include <optional>

#include "engine/core/shared_enumerations.h"

namespace kelvora {

class ConfigManager {
public:
    // The one process-wide instance; exists for the whole process.
    static ConfigManager& shared();

    // In production <account home>/.local/share/<application-support folder
    // name>; in every other environment <isolated runtime root>/ApplicationSupport/<that name>,
    // so no development or test process touches the user's configuration.
    // Not created or tested; computed afresh on each call. Never fails. Any thread.
    std::filesystem::path configDirectoryURL() const;
    // The same for a given environment and account home (a production process
    // without a usable account home gets a fail-closed folder below /dev/null).
    std::filesystem::path configDirectoryURL(ImportAIFeedbackEnvironment environment,
                                             const std::optional<std::filesystem::path>& accountHomeDirectory) const;

private:
    ConfigManager() = default;
};

}  // namespace kelvora
