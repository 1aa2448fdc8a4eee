#pragma once
// The analysis runtime's facts that the storage layer needs: the command-line
// switches that mark a diagnostic probe run and the location of the analysis
// database.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "engine/core/shared_enumerations.h"
#include "engine/runtime/runtime_file_manager.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora::ImportAIFeedbackRuntime {

// The eight probe switches, compared with whole arguments, case-sensitively.
// Created once on first use; any thread.
const std::set<std::string, std::less<>>& probeCommandFlags();

// "import-ai.sqlite": production below ~/.local/share/Kelvora/AIData of the
// account home (a fail-closed path below /dev/null without a usable account
// home); otherwise below "AIData" of the isolated runtime root of
// `environment` named with `processIdentifier`. Creates nothing.
std::filesystem::path databaseURL(
    ImportAIFeedbackEnvironment environment = KelvoraRuntimeStorage::currentEnvironment(),
    const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
    std::int32_t processIdentifier = KelvoraRuntimeStorage::RuntimeProcessInfo::current().processIdentifier);

}  // namespace kelvora::ImportAIFeedbackRuntime
