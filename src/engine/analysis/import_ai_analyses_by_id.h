#pragma once
// The one map of analyses that the ranker, the burst summaries, the scanner
// and the analysis runs share: photo id (the item's `id`) to an immutable,
// shared analysis. Re-ranking copies only the analyses whose burst fields
// change; the rest stay shared. The analysis is only named here: a reader of
// its fields includes engine/core/import_ai_analysis.h, so that the values
// holding a map (the burst summaries, the workspace's state) need not.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvora {

struct ImportAIAnalysis;

struct ImportPhotoIDHash {
    std::size_t operator()(const std::filesystem::path& id) const {
        return std::hash<std::string_view>{}(id.native());
    }
};

using ImportAIAnalysesByID =
    std::unordered_map<std::filesystem::path, std::shared_ptr<const ImportAIAnalysis>, ImportPhotoIDHash>;

// The same analyses by row of a photo list: the analysis of each row (null
// where there is none), so a reader takes them without a lookup by id.
using ImportAIAnalysisRows = std::vector<std::shared_ptr<const ImportAIAnalysis>>;

}  // namespace kelvora
