#pragma once
// The analysis runtime's facts: the command-line switches that mark a
// diagnostic probe run (declared with the runtime, which decides the
// environment from them), the location of the analysis database, and the
// older feedback databases a production store imports once when it opens.
// Pure functions of their arguments (plus the file system for the isolated
// root); nothing is created. Any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/shared_enumerations.h"
#include "engine/runtime/build_info.h"
#include "engine/runtime/probe_command_flags.h"
#include "engine/runtime/product_store_paths.h"
#include "engine/runtime/runtime_file_manager.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora {

// One older feedback database to import read-only.
struct ImportAIFeedbackSource {
    std::filesystem::path url;
    // Store id for the source's rows that name no producing store; absent:
    // one is derived from the source's content.
    std::optional<std::string> sourceStoreID;
    // Recorded with the source's import observation; orders sources without an id.
    std::string label;
    // A required source must exist, be readable and hold feedback tables; an
    // optional one may be missing, and is skipped (and logged) when it fails.
    bool required = false;

    bool operator==(const ImportAIFeedbackSource&) const = default;
};

}  // namespace kelvora

namespace kelvora::ImportAIFeedbackRuntime {

inline constexpr std::string_view databaseFileName = "import-ai.sqlite";

// "import-ai.sqlite": production below ~/.local/share/Kelvora/AIData of the
// account home (a fail-closed path below /dev/null without a usable account
// home); otherwise below "AIData" of the isolated runtime root of
// `environment` named with `processIdentifier`. Creates nothing.
std::filesystem::path databaseURL(
    ImportAIFeedbackEnvironment environment = KelvoraRuntimeStorage::currentEnvironment(),
    const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
    std::int32_t processIdentifier = KelvoraRuntimeStorage::RuntimeProcessInfo::current().processIdentifier);

// <home>/.local/share/Kelvora/AIData/import-ai.sqlite for an absolute home
// (lexically normalised); none for an absent or relative one.
std::optional<std::filesystem::path> productionDatabaseURL(
    const std::optional<std::filesystem::path>& accountHomeDirectory);

// The older feedback databases to import, in order: none outside production
// or without an absolute account home; otherwise
// <home>/.cache/<appSupportDirectoryName>/ImportAI/import-ai.sqlite
// ("kelvora-legacy-prod-v1", "kelvora-cache") and, unless that folder name is
// "DoviSelvane", <home>/.cache/DoviSelvane/ImportAI/import-ai.sqlite
// ("doviselvane-legacy-prod-v1", "doviselvane-cache"); all optional.
std::vector<ImportAIFeedbackSource> legacyCacheDatabaseSources(
    ImportAIFeedbackEnvironment environment = KelvoraRuntimeStorage::currentEnvironment(),
    const std::optional<std::filesystem::path>& accountHomeDirectory =
        KelvoraRuntimeStorage::currentAccountHomeDirectory(),
    std::string_view appSupportDirectoryName = BuildInfo::appSupportDirectoryName());

}  // namespace kelvora::ImportAIFeedbackRuntime
