#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "base/work_pools.h"
#include "engine/modelpacks/active_model_pack_locator.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"
#include "engine/runs/analysis_run_types.h"
#include "engine/runs/held_model_pack.h"

namespace kelvora {

ActiveModelPackLocator& HeldModelPack::locator() {
    static ActiveModelPackLocator& shared = []() -> ActiveModelPackLocator& {
        auto& made = ImportAIModelLocator::shared();
        made.keepHeldResult(utilityPool(),
                            [](const ActiveModelPack* pack) { return ImportAIAnalyzer::currentModelVersion(pack); });
        return made;
    }();
    return shared;
}

AnalysisRunServices AnalysisRunServices::defaults() {
    AnalysisRunServices s;
    // A run starts on the main thread: it takes the held pack there (never
    // waiting for the pack's files) and asks afresh on any other thread.
    s.activeModelPackProvider = [] { return HeldModelPack::forThisThread(); };
    s.aiModelPreloader = [](const std::vector<std::optional<std::filesystem::path>>& urls) {
        ZuzazadeZidevCoreMLPredictor::preloadModels(urls);
    };
    s.aiAnalyzer = ImportAIAnalyzer::Pipeline{};
    s.modelVersion = [](const ActiveModelPack* pack) { return ImportAIAnalyzer::currentModelVersion(pack); };
    s.unavailableModelPackAnalysis = [](const ImportMediaItem& item, const std::optional<std::string>& cause) {
        return ImportAIAnalyzer::unavailableModelPackAnalysis(item, cause);
    };
    return s;
}

}  // namespace kelvora
