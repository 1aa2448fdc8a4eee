// The opened burst's filmstrip: its photos in the active order, the moments
// valid for the burst's current photos and analyses, their compaction, the
// window offered while the burst still waits for analysis, and the viewer's
// burst title.

#include <algorithm>

#include "engine/review/import_review_badges.h"
#include "workspace/import_signatures.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_model.h"

namespace kelvora {

namespace {

// While moments are computed, a long burst shows only its first photos.
constexpr std::size_t momentPendingFilmstripLimit = 48;

}  // namespace

// The burst's photos in the active order, read from openedBurstLists(); the compaction,
// preview-limit and split helpers below all start from this list or from the same lists.
const std::vector<ImportMediaItem>& WorkspaceModel::openedBurstFilmstripItems() const {
    return openedBurstLists().filmstrip;
}

std::optional<ImportBurstStackComputationKey> WorkspaceModel::currentOpenedBurstStackKey() const {
    return openedBurstLists().stackKey;
}

// Stored stacks count only while their key equals the current key, so stacks computed for another
// burst or for a changed signature give an empty list rather than stacks over the wrong photos.
std::vector<ImportBurstStack> WorkspaceModel::openedBurstSimilarStacks() const {
    const auto current = currentOpenedBurstStackKey();
    if (!current) return {};
    if (burstsState_.openedBurstStackKey && *burstsState_.openedBurstStackKey == *current) return burstsState_.openedBurstStacks;
    return {};
}

// True while a computation runs, when no stacks are stored, when the stored key is for another
// burst, or for this burst with a different signature; false only with no current key or an
// exactly matching stored key.
bool WorkspaceModel::openedBurstMomentCompactionInProgress() const {
    const auto current = currentOpenedBurstStackKey();
    if (!current) return false;
    if (burstsState_.isComputingOpenedBurstStacks) return true;
    const auto& stored = burstsState_.openedBurstStackKey;
    if (stored && stored->burstID == current->burstID) return stored->signature != current->signature;
    return true;
}

// A stack of one photo hides nothing, so only stacks of two or more are shown: stacks of sizes 1,
// 3 and 2 leave two display stacks.
std::vector<ImportBurstStack> WorkspaceModel::openedBurstDisplayStacks() const {
    std::vector<ImportBurstStack> stacks;
    for (auto& stack : openedBurstSimilarStacks())
        if (stack.items.size() >= 2) stacks.push_back(std::move(stack));
    return stacks;
}

// emplace keeps the first stack when two share a representative id.
std::map<std::filesystem::path, ImportBurstStack> WorkspaceModel::openedBurstDisplayStackByRepresentativeID() const {
    std::map<std::filesystem::path, ImportBurstStack> byID;
    for (auto& stack : openedBurstDisplayStacks()) {
        auto id = stack.representativeItem.id;
        byID.emplace(std::move(id), std::move(stack));
    }
    return byID;
}

// Every member but the representative is hidden: a stack of 3 hides 2 photos. The set is rebuilt
// from the stacks on each call.
std::set<std::filesystem::path> WorkspaceModel::openedBurstHiddenStackMemberIDs() const {
    std::set<std::filesystem::path> hidden;
    for (const auto& stack : openedBurstDisplayStacks())
        for (const auto& item : stack.items)
            if (item.id != stack.representativeItem.id) hidden.insert(item.id);
    return hidden;
}

// Keeps the given order, drops hidden stack members and refreshes each photo that stays.
std::vector<ImportMediaItem> WorkspaceModel::compactedOpenedBurstDisplayItems(
    const std::vector<ImportMediaItem>& items) const {
    const auto hidden = openedBurstHiddenStackMemberIDs();
    std::vector<ImportMediaItem> shown;
    shown.reserve(items.size());
    for (const auto& item : items)
        if (!hidden.contains(item.id)) shown.push_back(refreshedItem(item));
    return shown;
}

// While moments are still being compacted in a burst with score tools on, the strip is cut to the
// first 48 compacted photos: 120 show as 48 until the stored stack key matches.
std::vector<ImportMediaItem> WorkspaceModel::openedBurstFilmstripDisplayItems() const {
    auto items = compactedOpenedBurstDisplayItems(openedBurstFilmstripItems());
    const auto& lists = openedBurstLists();
    if (lists.burst && lists.scoreToolsEnabled && openedBurstMomentCompactionInProgress() &&
        items.size() > momentPendingFilmstripLimit)
        items.resize(momentPendingFilmstripLimit);
    return items;
}

// The split shows only with score tools on and when both the shortlist and the left-out list keep
// at least one photo that no stack hides.
bool WorkspaceModel::showsOpenedBurstSplit() const {
    const auto& lists = openedBurstLists();
    if (!lists.burst || !lists.scoreToolsEnabled) return false;
    if (lists.shortlist.empty() || lists.leftOut.empty()) return false;
    const auto hidden = openedBurstHiddenStackMemberIDs();
    const auto anyShown = [&](const std::vector<ImportMediaItem>& items) {
        return std::ranges::any_of(items, [&](const ImportMediaItem& item) { return !hidden.contains(item.id); });
    };
    return anyShown(lists.shortlist) && anyShown(lists.leftOut);
}

// Four rows' worth of grid columns at the clamped thumbnail size: 5 columns give 20, not above 24,
// so min(count, 24); 8 columns give 32, so min(32, count, 48). The result never exceeds count.
std::int64_t WorkspaceModel::openedBurstScoreLockedDynamicPreviewLimit(std::int64_t count) const {
    const double size = std::clamp(store_.settings().importThumbnailSize, 150.0, 340.0);
    const auto columns = ImportGridNavigation::columnCount(burstsState_.gridViewportWidth, size);
    const auto rows = 4 * columns;
    if (rows > 24) return std::min({rows, count, std::int64_t{48}});
    return std::min(count, std::int64_t{24});
}

// Uncompacted filmstrip photos, all of them unless the burst is not review-ready, "show all" is
// off and the limit is below the count; then only the first `limit` photos, each refreshed.
std::vector<ImportMediaItem> WorkspaceModel::openedBurstScoreLockedDisplayItems() const {
    const auto& strip = openedBurstFilmstripItems();
    const auto count = static_cast<std::int64_t>(strip.size());
    const auto limit = openedBurstScoreLockedDynamicPreviewLimit(count);
    const auto& lists = openedBurstLists();
    std::size_t taken = strip.size();
    if (lists.burst && !reviewReadiness(*lists.burst).isReady() &&
        !burstsState_.showOpenedBurstScoreLockedAll && limit < count)
        taken = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    std::vector<ImportMediaItem> items;
    items.reserve(taken);
    for (std::size_t i = 0; i < taken; ++i) items.push_back(refreshedItem(strip[i]));
    return items;
}

// The live opened burst's title first; the stored snapshot's title when openedBurst() returns
// none.
std::optional<std::string> WorkspaceModel::viewerBurstTitle() const {
    if (const auto burst = openedBurst()) return burst->title();
    if (burstsState_.openedBurstSnapshot) return burstsState_.openedBurstSnapshot->title();
    return std::nullopt;
}

}  // namespace kelvora
