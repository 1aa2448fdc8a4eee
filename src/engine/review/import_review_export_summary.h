#pragma once
// The Review & Export audit of one source: one group per burst with its
// review state, its keepers in keeper order and the reasons to look at it
// again, plus the figures, titles and warnings of the whole source and the one
// message, if any, that stops Copy Keepers. A pure computation over values
// handed in; it keeps no state, stores nothing, never fails, and may run on
// any thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/core/enum_strings.h"
#include "engine/core/import_media_item.h"
#include "engine/review/import_burst_review_state.h"

namespace kelvora {

// What the caller knows about the moment a photo belongs to; passed through.
struct ImportReviewExportMomentInfo {
    std::string title;  // "Moment N", counted from 1
    bool isRepresentative = false;
    // A photo of the same moment other than its representative is a keeper.
    bool hasPickedInside = false;

    bool operator==(const ImportReviewExportMomentInfo&) const = default;
};

using ImportReviewExportMomentInfoByID =
    std::unordered_map<std::filesystem::path, ImportReviewExportMomentInfo, ImportPhotoIDHash>;
// Review states by review-state record key.
using ImportReviewStatesByKey = std::map<std::string, ImportBurstReviewState>;

// One keeper photo of a group.
struct ImportReviewExportKeeperCard {
    ImportMediaItem item;
    std::string groupID;
    std::string groupTitle;
    std::string groupKindTitle;  // "Single" for a burst of fewer than 2 photos, else "Burst"
    std::optional<ImportReviewExportMomentInfo> momentInfo;
    // The analysis's pick score, else its technical score, whatever its status.
    std::optional<double> aiScore;
    std::optional<std::int64_t> aiRank;
    // Rejected and also picked or rated; never true on a card of a keeper.
    bool hasRejectConflict = false;

    bool operator==(const ImportReviewExportKeeperCard&) const = default;

    const std::filesystem::path& id() const { return item.id; }
    // "No rating", "1 star", "4 stars".
    std::string ratingTitle() const;
    // "AI --", "AI 72", "AI 73 · Rank 2" (score rounded halves away from zero;
    // a score that is not finite shows as "AI --").
    std::string aiTitle() const;
};

// One burst of the audit.
struct ImportReviewExportGroup {
    std::string id;  // the burst's review-state record key under the source folder path
    ImportBurstSummary burst;
    ImportBurstReviewState reviewState = ImportBurstReviewState::notReviewed;
    std::vector<ImportReviewExportKeeperCard> keepers;
    std::vector<std::string> warningReasons;
    std::int64_t missingAIPhotoCount = 0;
    // Photos that are rejected and at the same time picked or rated 1 or more.
    std::int64_t rejectConflictCount = 0;

    bool operator==(const ImportReviewExportGroup&) const = default;

    // The burst's own title for more than 1 photo, else "Single N" (index + 1).
    std::string title() const;
};

// The Review & Export screen's filter choice; the workspace starts with `allKeepers`.
enum class ImportReviewExportFilter { allKeepers, warnings, unreviewed, noKeeperGroups, needsReview };

template <> struct EnumStrings<ImportReviewExportFilter> {
    using E = ImportReviewExportFilter;
    static constexpr std::string_view typeName = "ImportReviewExportFilter";
    static constexpr std::array<EnumCase<E>, 5> cases{{
        {E::allKeepers, "allKeepers"},
        {E::warnings, "warnings"},
        {E::unreviewed, "unreviewed"},
        {E::noKeeperGroups, "noKeeperGroups"},
        {E::needsReview, "needsReview"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

struct ImportReviewExportSummary {
    std::vector<ImportReviewExportGroup> groups;  // in the order of the bursts handed in
    std::int64_t totalPhotos = 0;
    std::string destinationPath;  // as handed in, untrimmed
    std::string sourceRootPath;
    // "Choose a destination outside the source/card." when the destination
    // lies inside the source; the copy's own refusal text when the source is
    // on a removable volume that also holds the destination; none otherwise.
    std::optional<std::string> destinationIssue;
    // The scanner's photos not yet matched to marks stored under stable ids
    // (set by the caller from the scanner after `make`).
    std::int64_t photosNotYetMatchedCount = 0;

    bool operator==(const ImportReviewExportSummary&) const = default;

    // The audit of the bursts (display order). A photo's analysis counts as
    // current when it is complete, without unsafe fallback and of exactly
    // `modelVersion`. Missing states are `notReviewed`; missing analyses and
    // moments leave their fields empty. The destination is refused by the
    // copy's own rule (ImportService::refusedDestinationRoot) with the roots
    // of the removable volumes; none reads them from the mount table, as the
    // copy does.
    static ImportReviewExportSummary make(
        const std::vector<ImportBurstSummary>& bursts, const ImportAIAnalysesByID& analysesByID,
        const ImportReviewStatesByKey& reviewStates, const ImportReviewExportMomentInfoByID& momentInfoByItemID,
        const std::string& destinationPath, const std::string& sourceRootPath, const std::string& modelVersion,
        const std::optional<std::vector<std::filesystem::path>>& removableVolumeRoots = std::nullopt);
    // The group `make` gives for one burst (for a caller that rebuilds only
    // the groups of the bursts a mark touched).
    static ImportReviewExportGroup makeGroup(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID,
                                             const ImportReviewStatesByKey& reviewStates,
                                             const ImportReviewExportMomentInfoByID& momentInfoByItemID,
                                             const std::string& sourceRootPath, const std::string& modelVersion);

    // "N group(s) not reviewed", "N group has / groups have warnings",
    // "N photo(s) missing current AI", "N photo(s) not yet matched to earlier
    // marks.", each only for a count above 0.
    std::vector<std::string> warnings() const;
    // The first of: photos not yet matched to earlier marks (Copy Keepers
    // waits for the match or refuses with this text), no groups, hidden
    // culling conflicts, no keepers, a blank destination, the destination
    // issue. None when export may start.
    std::optional<std::string> exportBlocker() const;
    // "N photo(s) not yet matched to earlier marks." while the count is above 0.
    std::optional<std::string> notYetMatchedText() const;

    std::int64_t unreviewedGroupCount() const;
    std::int64_t reviewedGroupCount() const;
    std::int64_t groupsWithWarningsCount() const;
    std::int64_t missingAIPhotoCount() const;  // summed over the groups
    std::int64_t aiCompletePhotoCount() const;
    // "No photos", "8/10" while photos miss current AI, else "Complete".
    std::string aiCompletenessTitle() const;
    // "Not set" for a blank destination, else the destination untrimmed.
    std::string destinationTitle() const;
};

}  // namespace kelvora
