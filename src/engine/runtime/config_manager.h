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

    // <home>/.local/share/<application-support folder name> for `prod` and
    // `dev`: the account home in production ("Kelvora"), the home the
    // environment reports ($HOME) for a development build ("Kelvora Dev"), so
    // a dev build keeps its downloaded model packs across restarts in a
    // folder of its own. Test and probe runs (and `legacy`) use
    // <isolated runtime root>/ApplicationSupport/<name> and never touch the
    // user's folders. Not created or tested; computed afresh on each call.
    // Never fails. Any thread.
    std::filesystem::path configDirectoryURL() const;
    // The same for a given environment and home folder (`prod` and `dev`
    // without a usable, absolute home get a fail-closed folder below /dev/null).
    std::filesystem::path configDirectoryURL(ImportAIFeedbackEnvironment environment,
                                             const std::optional<std::filesystem::path>& homeDirectory) const;

private:
    ConfigManager() = default;
};

}  // namespace kelvora
