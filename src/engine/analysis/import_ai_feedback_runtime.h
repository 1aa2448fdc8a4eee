#pragma once
// The analysis runtime's facts: the command-line switches that mark a
// diagnostic probe run (declared with the runtime, which decides the
// environment from them) and the location of the analysis database.

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/core/shared_enumerations.h"
#include "engine/runtime/probe_command_flags.h"
#include "engine/runtime/runtime_file_manager.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora::ImportAIFeedbackRuntime {

// "import-ai.sqlite": production below ~/.local/share/Kelvora/AIData of the
// account home (a fail-closed path below /dev/null without a usable account
// home); otherwise below "AIData" of the isolated runtime root of
// `environment` named with `processIdentifier`. Creates nothing.
std::filesystem::path databaseURL(
    ImportAIFeedbackEnvironment environment = KelvoraRuntimeStorage::currentEnvironment(),
    const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
    std::int32_t processIdentifier = KelvoraRuntimeStorage::RuntimeProcessInfo::current().processIdentifier);

}  // namespace kelvora::ImportAIFeedbackRuntime
