#pragma once
// BurstScoreTools: the gate of every score-based tool of a burst (all its
// photos analysed, a score among them), the keeper rules per burst (the
// stored draft of the burst, else the settings' defaults, clamped), the
// shortlist of suggested keepers, and the photo a burst opens on. Reads
// the scanner's analyses and the settings on every call; caches nothing.
//
// Owned by WorkspaceModel (which offers the scanner's current records);
// main thread only.

#include <filesystem>
#include <optional>
#include <unordered_set>
#include <vector>

#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_auto_keep_rules.h"
#include "engine/core/import_media_item.h"

namespace kelvora {

class WorkspaceCore;
class WorkspaceModel;

class BurstScoreTools {
public:
    using PhotoIDs = std::unordered_set<std::filesystem::path, ImportPhotoIDHash>;

    BurstScoreTools(const WorkspaceCore& core, const WorkspaceModel& model);
    BurstScoreTools(const BurstScoreTools&) = delete;
    BurstScoreTools& operator=(const BurstScoreTools&) = delete;

    // A complete analysis with a burst pick score or a technical score.
    bool scoreAvailable(const ImportMediaItem& item) const;
    bool burstScoreToolsEnabled(const ImportBurstSummary& burst) const;
    ImportAutoKeepRules defaultAutoKeepRules() const;
    ImportAutoKeepRules autoKeepRules(const ImportBurstSummary& burst) const;
    // The ids the keeper rules of the burst suggest keeping (the gate not asked).
    PhotoIDs suggestedKeepIDs(const ImportBurstSummary& burst) const;
    // The suggested keepers in the burst order of the settings (none without the score tools).
    std::vector<ImportMediaItem> keeperPreviewItems(const ImportBurstSummary& burst) const;
    // The ids of the given photos that are not picked, or are rejected.
    static std::vector<std::filesystem::path> openedBurstPendingSuggestedKeepIDs(
        const std::vector<ImportMediaItem>& items);
    // The first keeper or planned pick in ranked order, with its current
    // marks; else the first ranked photo; none for an empty burst.
    std::optional<ImportMediaItem> firstReviewItem(const ImportBurstSummary& burst) const;

private:
    const WorkspaceCore& core_;
    const WorkspaceModel& model_;
};

}  // namespace kelvora
