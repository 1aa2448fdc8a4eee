/*
 * Derives the opened burst's display lists for the workspace. A memoised Lists holds the shortlist
 * and left-out split, the filmstrip and the moment stack key; the other values are computed on
 * each call from the bursts state's stored moments. Stored stacks count only while their key
 * equals the current stack key. The display keeps only the representative of each stack of two or
 * more photos. The filmstrip is capped while moments are pending, and the score-locked preview is
 * limited by a grid-based count until the burst is review-ready.
 */
#include "workspace/bursts/opened_burst_values.h"

#include <algorithm>

#include "engine/review/import_gallery_sorter_orders.h"
#include "engine/review/import_gallery_sorter_scores.h"
#include "engine/review/import_review_badges.h"
#include "workspace/bursts/burst_score_tools.h"
#include "workspace/bursts/bursts_state.h"
#include "workspace/import_signatures.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_model.h"
#include "workspace/position/position_state.h"

namespace kelvora {

namespace {

// While moments are computed, a long burst shows only its first photos.
constexpr std::size_t momentPendingFilmstripLimit = 48;

}  // namespace

OpenedBurstValues::OpenedBurstValues(const WorkspaceCore& core, const BurstsState& bursts,
                                     const WorkspaceModel& model, const BurstScoreTools& scoreTools)
    : core_(core), bursts_(bursts), model_(model), scoreTools_(scoreTools) {}

const OpenedBurstValues::Lists& OpenedBurstValues::lists() const {
    // The opened burst is its snapshot or a member of the whole burst list
    // (the scope, the scanner's photos and analyses, the settings' orders).
    return lists_.get(core_,
                      {PositionField::openedBurstID, PositionField::openedBurstSnapshot, BurstsField::burstPhotoFilter,
                       ScannerField::items, ScannerField::aiAnalyses, ScannerField::isScanning,
                       BurstsField::selectedReviewSessionIDs, BurstsField::dateFilterMode, BurstsField::selectedDateKey,
                       BurstsField::rangeStart, BurstsField::rangeEnd, WorkspaceMemoInput::settings()},
                      [this] { return makeLists(); });
}

OpenedBurstValues::Lists OpenedBurstValues::makeLists() const {
    Lists lists;
    lists.burst = model_.openedBurst();
    // With no opened burst the lists come back as default-constructed, before any score-tool or
    // settings read.
    if (!lists.burst) return lists;
    const auto& burst = *lists.burst;
    const auto& analyses = core_.scanner().aiAnalyses();
    const auto& settings = core_.store().settings();
    lists.scoreToolsEnabled = scoreTools_.burstScoreToolsEnabled(burst);

    if (lists.scoreToolsEnabled) {
        const auto keep = scoreTools_.suggestedKeepIDs(burst);
        std::vector<ImportMediaItem> shortlist;
        std::vector<ImportMediaItem> leftOut;
        // Each photo goes to exactly one side according to the suggested keep set, so shortlist
        // and left-out partition the burst; both sides are then sorted by the same settings.
        for (const auto& item : burst.items) (keep.contains(item.id) ? shortlist : leftOut).push_back(item);
        lists.shortlist = ImportGallerySorter::sortedBurstPhotoItems(shortlist, settings.importBurstPhotoSortOrder,
                                                                     settings.importBurstPhotoSortReversed, analyses);
        lists.leftOut = ImportGallerySorter::sortedBurstPhotoItems(leftOut, settings.importBurstPhotoSortOrder,
                                                                   settings.importBurstPhotoSortReversed, analyses);
        for (const auto& item : lists.leftOut) lists.leftOutIDs.insert(item.id);
        // Set only with score tools on. Its signature covers the items and their analyses, so a
        // new analysis changes the key and starts a new grouping.
        lists.stackKey = ImportBurstStackComputationKey{.burstID = burst.id,
                                                        .signature = ImportItemListSignature::make(ImportItemsView(burst.items), analyses)};
    }

    // The filmstrip: filtered and in the active order with the score tools;
    // all photos, with the score order read as capture order, without them.
    auto order = settings.importBurstPhotoSortOrder;
    std::vector<ImportMediaItem> strip;
    if (lists.scoreToolsEnabled) {
        std::set<ImportBurstPhotoFilter> filters;
        // At most one filter applies: the stored optional becomes a one-element set, or an empty
        // one when none is chosen.
        if (bursts_.burstPhotoFilter) filters.insert(*bursts_.burstPhotoFilter);
        strip = ImportGallerySorter::filteredBurstPhotoItems(burst, filters, analyses);
    } else {
        strip = burst.items.toVector();
        if (order == ImportPhotoSortOrder::aiScore) order = ImportPhotoSortOrder::captureDate;
    }
    lists.filmstrip = ImportGallerySorter::sortedBurstPhotoItems(strip, order, settings.importBurstPhotoSortReversed,
                                                                 analyses);
    return lists;
}

std::vector<ImportBurstStack> OpenedBurstValues::openedBurstSimilarStacks() const {
    const auto current = currentOpenedBurstStackKey();
    if (!current) return {};
    // Stored stacks are returned only for the key they were computed for. After the burst or its
    // analyses change, they read as empty until a refresh stores new ones.
    if (bursts_.openedBurstStackKey && *bursts_.openedBurstStackKey == *current) return bursts_.openedBurstStacks;
    return {};
}

bool OpenedBurstValues::openedBurstMomentCompactionInProgress() const {
    const auto current = currentOpenedBurstStackKey();
    if (!current) return false;
    if (bursts_.isComputingOpenedBurstStacks) return true;
    const auto& stored = bursts_.openedBurstStackKey;
    // Example: a stored key for burst A with signature s1 against a current A with s2 reports
    // true, as does a stored key for another burst or none at all.
    if (stored && stored->burstID == current->burstID) return stored->signature != current->signature;
    return true;
}

std::vector<ImportBurstStack> OpenedBurstValues::openedBurstDisplayStacks() const {
    std::vector<ImportBurstStack> stacks;
    for (auto& stack : openedBurstSimilarStacks())
        if (stack.items.size() >= 2) stacks.push_back(std::move(stack));
    return stacks;
}

// Keyed by representative id; `emplace` keeps the first stack when two share a representative.
std::map<std::filesystem::path, ImportBurstStack> OpenedBurstValues::openedBurstDisplayStackByRepresentativeID() const {
    std::map<std::filesystem::path, ImportBurstStack> byID;
    for (auto& stack : openedBurstDisplayStacks()) {
        auto id = stack.representativeItem.id;
        byID.emplace(std::move(id), std::move(stack));
    }
    return byID;
}

std::set<std::filesystem::path> OpenedBurstValues::openedBurstHiddenStackMemberIDs() const {
    std::set<std::filesystem::path> hidden;
    for (const auto& stack : openedBurstDisplayStacks())
        for (const auto& item : stack.items)
            if (item.id != stack.representativeItem.id) hidden.insert(item.id);
    return hidden;
}

std::vector<ImportMediaItem> OpenedBurstValues::compactedOpenedBurstDisplayItems(
    const std::vector<ImportMediaItem>& items) const {
    const auto hidden = openedBurstHiddenStackMemberIDs();
    std::vector<ImportMediaItem> shown;
    shown.reserve(items.size());
    for (const auto& item : items)
        if (!hidden.contains(item.id)) shown.push_back(model_.refreshedItem(item));
    return shown;
}

std::vector<ImportMediaItem> OpenedBurstValues::openedBurstFilmstripDisplayItems() const {
    auto items = compactedOpenedBurstDisplayItems(openedBurstFilmstripItems());
    const auto& opened = lists();
    // The cap applies only with score tools on and while moments are pending; a compacted
    // 200-photo strip then shows its first 48 until the stacks arrive.
    if (opened.burst && opened.scoreToolsEnabled && openedBurstMomentCompactionInProgress() &&
        items.size() > momentPendingFilmstripLimit)
        items.resize(momentPendingFilmstripLimit);
    return items;
}

bool OpenedBurstValues::showsOpenedBurstSplit() const {
    const auto& opened = lists();
    if (!opened.burst || !opened.scoreToolsEnabled) return false;
    if (opened.shortlist.empty() || opened.leftOut.empty()) return false;
    // The split shows only when both sides keep at least one photo once hidden moment members are
    // removed.
    const auto hidden = openedBurstHiddenStackMemberIDs();
    const auto anyShown = [&](const std::vector<ImportMediaItem>& items) {
        return std::ranges::any_of(items, [&](const ImportMediaItem& item) { return !hidden.contains(item.id); });
    };
    return anyShown(opened.shortlist) && anyShown(opened.leftOut);
}

std::int64_t OpenedBurstValues::openedBurstScoreLockedDynamicPreviewLimit(std::int64_t count) const {
    // Example: 5 columns give 20, which is not above 24, so the result is min(count, 24). 8
    // columns give min(32, count, 48), and 15 columns give at most 48.
    const double size = std::clamp(core_.store().settings().importThumbnailSize, 150.0, 340.0);
    const auto columns = ImportGridNavigation::columnCount(bursts_.gridViewportWidth, size);
    const auto rows = 4 * columns;
    if (rows > 24) return std::min({rows, count, std::int64_t{48}});
    return std::min(count, std::int64_t{24});
}

std::vector<ImportMediaItem> OpenedBurstValues::openedBurstScoreLockedDisplayItems() const {
    const auto& strip = openedBurstFilmstripItems();
    const auto count = static_cast<std::int64_t>(strip.size());
    const auto limit = openedBurstScoreLockedDynamicPreviewLimit(count);
    const auto& opened = lists();
    std::size_t taken = strip.size();
    // The strip is cut only while the burst is not review-ready, "show all" is off, and the limit
    // is below the photo count. The score-locked items come from the uncompacted filmstrip.
    if (opened.burst && !model_.reviewReadiness(*opened.burst).isReady() &&
        !bursts_.showOpenedBurstScoreLockedAll && limit < count)
        taken = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    std::vector<ImportMediaItem> items;
    items.reserve(taken);
    for (std::size_t i = 0; i < taken; ++i) items.push_back(model_.refreshedItem(strip[i]));
    return items;
}

std::optional<std::string> OpenedBurstValues::viewerBurstTitle() const {
    // When the model has no opened burst, the position's stored snapshot supplies the title, and
    // with neither there is none.
    if (const auto burst = model_.openedBurst()) return burst->title();
    if (const auto& snapshot = model_.positionState().openedBurstSnapshot) return snapshot->title();
    return std::nullopt;
}

}  // namespace kelvora
