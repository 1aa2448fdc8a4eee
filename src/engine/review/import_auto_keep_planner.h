#pragma once
// Turns one burst, its analyses and its keeper rules into a keeper plan: the
// photos to suggest as new picks, the keepers already chosen by hand and the
// photos still lacking a usable score. The planner only proposes; it never
// proposes a rejection. Pure functions; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_auto_keep_rules.h"

namespace kelvora {

struct ImportAutoKeepPlan {
    std::string burstID;
    ImportAutoKeepRules rules;
    std::vector<std::filesystem::path> pickIDs;             // in the order chosen; never a current keeper
    std::vector<std::filesystem::path> rejectIDs;           // always empty
    std::vector<std::filesystem::path> preservedManualIDs;  // current keepers, ranking order
    std::vector<std::filesystem::path> missingAnalysisIDs;  // non-keepers without a usable score, ranking order

    bool operator==(const ImportAutoKeepPlan&) const = default;
};

namespace ImportAutoKeepPlanner {

ImportAutoKeepPlan plan(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID,
                        const ImportAutoKeepRules& rules);
// The burst's keepers and suggested picks, in ranking order.
std::vector<std::filesystem::path> previewIDs(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID,
                                              const ImportAutoKeepRules& rules);
// None for a keeper or without a usable analysis; else the pick score (or the
// technical score) clamped to 0...100, none when neither exists.
std::optional<double> autoKeepScore(const ImportMediaItem& item, const ImportAIAnalysis* analysis);
// ceil(burstSize x percent / 100) with the percentage clamped to 1...100, within 1...burstSize; 0 for an empty burst.
std::int64_t targetCount(std::int64_t keeperPercent, std::int64_t burstSize);

}  // namespace ImportAutoKeepPlanner

}  // namespace kelvora
