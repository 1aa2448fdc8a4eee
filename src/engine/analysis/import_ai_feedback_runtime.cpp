#include "engine/analysis/import_ai_feedback_runtime.h"

#include "engine/runtime/product_store_paths.h"

namespace kelvora::ImportAIFeedbackRuntime {

const std::set<std::string, std::less<>>& probeCommandFlags() {
    static const std::set<std::string, std::less<>> flags = {
        "--import-ai-probe",
        "--import-pipeline-probe",
        "--import-opened-burst-probe",
        "--import-qa-probe",
        "--import-ui-scroll-probe",
        "--zuzazade-zidev-phase1-runtime-drill",
        "--import-source-discovery",
        "--import-review-export-smoke",
    };
    return flags;
}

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
