#pragma once
// OpenedBurstValues: what the open burst shows, derived from the bursts
// slice (the opened burst, its photo filter, its moments), the scanner's
// photos and analyses and the settings' burst order. The split lists (the
// suggested keepers and the rest) and the filmstrip are kept in one memo
// under those inputs; the moments are those stored for the burst's current
// photos and analyses; the score-locked window while the burst still waits
// for analysis; the viewer's burst title.
//
// Owned by WorkspaceModel (which offers the opened burst, the current
// records and the review readiness); main thread only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "engine/review/import_burst_stacker.h"
#include "workspace/import_view_values.h"
#include "workspace/workspace_memo.h"

namespace kelvora {

class BurstScoreTools;
class WorkspaceCore;
class WorkspaceModel;
struct BurstsState;

class OpenedBurstValues {
public:
    // The opened burst's lists, made together.
    struct Lists {
        std::optional<ImportBurstSummary> burst;
        bool scoreToolsEnabled = false;
        std::vector<ImportMediaItem> shortlist;
        std::vector<ImportMediaItem> leftOut;
        std::set<std::filesystem::path> leftOutIDs;
        std::vector<ImportMediaItem> filmstrip;
        // The key the burst's moments must have now (with the score tools on).
        std::optional<ImportBurstStackComputationKey> stackKey;
    };

    OpenedBurstValues(const WorkspaceCore& core, const BurstsState& bursts, const WorkspaceModel& model,
                      const BurstScoreTools& scoreTools);
    OpenedBurstValues(const OpenedBurstValues&) = delete;
    OpenedBurstValues& operator=(const OpenedBurstValues&) = delete;

    // The memoised lists; valid until the next read after one of their inputs moved.
    const Lists& lists() const;
    const std::vector<ImportMediaItem>& openedBurstShortlistItems() const { return lists().shortlist; }
    const std::vector<ImportMediaItem>& openedBurstLeftOutItems() const { return lists().leftOut; }
    const std::set<std::filesystem::path>& openedBurstLeftOutIDSet() const { return lists().leftOutIDs; }
    // Filtered and in the active order with the score tools; all photos, the
    // score order read as capture order, without them.
    const std::vector<ImportMediaItem>& openedBurstFilmstripItems() const { return lists().filmstrip; }
    std::optional<ImportBurstStackComputationKey> currentOpenedBurstStackKey() const { return lists().stackKey; }

    std::vector<ImportBurstStack> openedBurstSimilarStacks() const;
    bool openedBurstMomentCompactionInProgress() const;
    std::vector<ImportBurstStack> openedBurstDisplayStacks() const;
    std::map<std::filesystem::path, ImportBurstStack> openedBurstDisplayStackByRepresentativeID() const;
    std::set<std::filesystem::path> openedBurstHiddenStackMemberIDs() const;
    // Refreshed from the scanner (a photo it no longer holds stays as it
    // is), without the hidden moment members.
    std::vector<ImportMediaItem> compactedOpenedBurstDisplayItems(const std::vector<ImportMediaItem>& items) const;
    std::vector<ImportMediaItem> openedBurstFilmstripDisplayItems() const;
    bool showsOpenedBurstSplit() const;
    std::vector<ImportMediaItem> openedBurstScoreLockedDisplayItems() const;
    std::int64_t openedBurstScoreLockedDynamicPreviewLimit(std::int64_t count) const;
    std::optional<std::string> viewerBurstTitle() const;

private:
    const WorkspaceCore& core_;
    const BurstsState& bursts_;
    const WorkspaceModel& model_;
    const BurstScoreTools& scoreTools_;
    mutable WorkspaceMemo<Lists> lists_;
    Lists makeLists() const;
};

}  // namespace kelvora
