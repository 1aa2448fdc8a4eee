#include "engine/analysis/import_ai_feedback_runtime.h"

#include "engine/runtime/product_store_paths.h"

namespace kelvora::ImportAIFeedbackRuntime {

std::filesystem::path databaseURL(ImportAIFeedbackEnvironment environment, const RuntimeFileManager& fileManager,
                                  std::int32_t processIdentifier) {
    namespace storage = KelvoraRuntimeStorage;
    if (environment == ImportAIFeedbackEnvironment::prod)
        return storage::productionApplicationSupportDirectory(storage::currentAccountHomeDirectory()) / "AIData" /
               "import-ai.sqlite";
    auto processInfo = storage::RuntimeProcessInfo::current();
    processInfo.processIdentifier = processIdentifier;
    return storage::isolatedRuntimeRoot(environment, fileManager, processInfo) / "AIData" / "import-ai.sqlite";
}

}  // namespace kelvora::ImportAIFeedbackRuntime
