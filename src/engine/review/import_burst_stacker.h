#pragma once
// Moments of a burst: short runs of at most 8 consecutive photos, taken at
// most 0.85 s apart, in which the subject, head and eye the analysis found
// stay in place (ImportBurstStacker), and the rules for visiting them in
// display order (ImportMomentNavigator). Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/core/import_media_item.h"
#include "engine/core/import_shared_items.h"

namespace kelvora {

enum class ImportBurstStackConfidence { high, medium, low };
std::string_view toString(ImportBurstStackConfidence confidence);

struct ImportBurstStack {
    std::string id;
    std::int64_t index = 0;
    std::vector<ImportMediaItem> items;
    // The photo the burst ranking put first of the moment's photos (when it
    // ranked them in one burst), else the one of the highest pick score (else
    // technical score), then the earliest.
    ImportMediaItem representativeItem;
    std::optional<double> bestScore;  // the representative's
    std::optional<std::int64_t> bestRank;
    ImportBurstStackConfidence confidence = ImportBurstStackConfidence::low;

    bool operator==(const ImportBurstStack&) const = default;

    // "FIRST-LAST" of the file names, one name when equal, "" when empty.
    std::string filenameRange() const;
};

namespace ImportBurstStacker {

// The moments of one burst's photos (any order), chronologically; every photo in exactly one.
std::vector<ImportBurstStack> stacks(const std::vector<ImportMediaItem>& items, const ImportAIAnalysesByID& analysesByID);
// The same over a burst summary's shared photos (a name of its own, so a braced list still picks the vector form).
std::vector<ImportBurstStack> stacksOfShared(const ImportSharedItems& items, const ImportAIAnalysesByID& analysesByID);

}  // namespace ImportBurstStacker

namespace ImportMomentNavigator {

// Each moment takes the place of its first displayed photo; moments without
// a displayed photo are left out (all come back when none is displayed).
std::vector<ImportBurstStack> displayOrderedStacks(const std::vector<ImportMediaItem>& displayItems,
                                                   const std::vector<ImportBurstStack>& sourceStacks);
// The index of the moment one step (by the sign of `direction`) from the
// current photo's moment, else from the active moment; none past either end.
std::optional<std::size_t> target(const std::filesystem::path& currentItemID,
                                  const std::optional<std::string>& activeStackID,
                                  const std::vector<ImportBurstStack>& stacks, int direction);

}  // namespace ImportMomentNavigator

}  // namespace kelvora
