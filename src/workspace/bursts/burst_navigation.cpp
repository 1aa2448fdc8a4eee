// Moving between bursts while one is open: the burst list frozen when it
// was opened, its anchor photos, and the relink to the burst that now holds
// most of them after a rescan or regrouping. Also the reset of the
// burst-rule draft.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "workspace/bursts/burst_navigation.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/bursts/bursts_writes.h"
#include "workspace/bursts/scan_burst_grouping.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_model.h"
#include "workspace/position/review_position.h"

namespace kelvora {

BurstNavigation::BurstNavigation(Collaborators collaborators) : c_(std::move(collaborators)) {}

void BurstNavigation::resetOpenedBurstRuleDraft() {
    if (const auto& task = c_.bursts.state().burstRuleCommitTask) task->cancel();
    writesTo(c_.bursts).set<BurstsField::burstRuleCommitTask>(std::nullopt);
    writesTo(c_.bursts).set<BurstsField::burstRuleDraftBurstID>(std::nullopt);
    writesTo(c_.bursts).set<BurstsField::burstRuleDraftMinimumAIScore>(std::nullopt);
    writesTo(c_.bursts).set<BurstsField::burstRuleDraftKeepPercent>(std::nullopt);
    writesTo(c_.bursts).set<BurstsField::burstRuleDraftMinimumKeepers>(std::nullopt);
    writesTo(c_.bursts).set<BurstsField::burstRuleDraftMaximumKeepers>(std::nullopt);
    writesTo(c_.bursts).set<BurstsField::burstRuleDraftScoreSource>(std::nullopt);
    writesTo(c_.bursts).set<BurstsField::isEditingBurstScoreSlider>(false);
    writesTo(c_.bursts).set<BurstsField::isEditingKeeperPercentSlider>(false);
}

void BurstNavigation::rememberOpenedBurstAnchors(const ImportBurstSummary& burst) {
    ImportPhotoIDSet anchors;
    for (const auto& item : burst.items) anchors.insert(item.id);
    writesTo(c_.bursts).set<BurstsField::openedBurstAnchorItemIDs>(std::move(anchors));
}

namespace {

// The navigation list's ids in order and the opened burst's place in it.
std::pair<ImportTextList, std::optional<std::int64_t>> navigationIDs(const std::string& openedID,
                                                                      const std::vector<ImportBurstSummary>& summaries) {
    std::vector<std::string> ids;
    ids.reserve(summaries.size());
    std::optional<std::int64_t> index;
    for (const auto& burst : summaries) {
        if (!index && burst.id == openedID) index = static_cast<std::int64_t>(ids.size());
        ids.push_back(burst.id);
    }
    return {ImportTextList(std::move(ids)), index};
}

// A set of photo ids that is asked about every photo of a list: each id is
// known by a fingerprint read without hashing its text (its length and its
// last eight bytes, where the names of one folder differ), and a photo whose
// fingerprint matches is confirmed by comparing the texts.
class IDMatcher {
public:
    void add(std::string_view id) { ids_.push_back({fingerprint(id), id}); }
    bool empty() const { return ids_.empty(); }
    // Call once after the last `add`, before the first `contains`.
    void seal() { std::ranges::sort(ids_, {}, &Known::print); }
    bool contains(std::string_view id) const {
        const Print print = fingerprint(id);
        auto at = std::ranges::lower_bound(ids_, print, {}, &Known::print);
        for (; at != ids_.end() && at->print == print; ++at)
            if (at->id == id) return true;
        return false;
    }

private:
    struct Print {
        std::size_t size = 0;
        std::uint64_t tail = 0;
        auto operator<=>(const Print&) const = default;
    };
    struct Known {
        Print print;
        std::string_view id;
    };
    static Print fingerprint(std::string_view id) {
        Print print{.size = id.size()};
        const std::size_t count = std::min<std::size_t>(id.size(), sizeof(print.tail));
        std::memcpy(&print.tail, id.data() + id.size() - count, count);
        return print;
    }

    std::vector<Known> ids_;
};

}  // namespace

void BurstNavigation::updateOpenedBurstNavigationContext(const std::string& openedID,
                                                             const std::vector<ImportBurstSummary>& summaries) {
    // The Photo Review list is held shared; any other list keeps only its
    // ids: a copy of every summary would cost each opening a copy of the
    // whole source.
    auto primary = c_.model.sharedPrimaryReviewBurstSummaries();
    if (primary && primary.get() == &summaries) {
        updateOpenedBurstNavigationContext(openedID, primary);
        return;
    }
    auto [ids, index] = navigationIDs(openedID, summaries);
    writesTo(c_.bursts).set<BurstsField::openedBurstNavigationSummaries>({});
    writesTo(c_.bursts).set<BurstsField::openedBurstNavigationIDs>(std::move(ids));
    writesTo(c_.bursts).set<BurstsField::openedBurstNavigationIndex>(index);
}

void BurstNavigation::updateOpenedBurstNavigationContext(
    const std::string& openedID, const std::shared_ptr<const std::vector<ImportBurstSummary>>& shared) {
    static const std::vector<ImportBurstSummary> none;
    const auto& list = shared ? *shared : none;
    // The list held and its ids untouched since they were last found equal:
    // only the opened burst's place is looked at (kept when it still names it).
    if (const auto& state = c_.bursts.state();
        shared && state.openedBurstNavigationSummaries.get() == shared.get() && matched_.list == shared.get() &&
        matched_.summariesRevision == c_.bursts.revision(BurstsField::openedBurstNavigationSummaries) &&
        matched_.idsRevision == c_.bursts.revision(BurstsField::openedBurstNavigationIDs)) {
        const auto& held = state.openedBurstNavigationIDs;
        auto index = state.openedBurstNavigationIndex;
        if (!index || *index < 0 || static_cast<std::size_t>(*index) >= held.size() ||
            held[static_cast<std::size_t>(*index)] != openedID) {
            const auto found = std::ranges::find(held, openedID);
            index = found == held.end() ? std::nullopt : std::optional<std::int64_t>(found - held.begin());
        }
        writesTo(c_.bursts).set<BurstsField::openedBurstNavigationIndex>(index);
        return;
    }
    // A list with the ids already held (a flush that moved no burst, or the
    // scan's end replacing the list by one of the same bursts): compared in
    // place and the held ids kept, instead of copying every id again.
    if (const auto& held = c_.bursts.state().openedBurstNavigationIDs;
        held.size() == list.size() &&
        std::ranges::equal(held, list,
                           // Ids read in place from this very list are the same texts: no comparison.
                           [](const std::string& a, const std::string& b) { return &a == &b || a == b; }, {},
                           &ImportBurstSummary::id)) {
        const auto found = std::ranges::find(held, openedID);
        writesTo(c_.bursts).set<BurstsField::openedBurstNavigationSummaries>(shared);
        writesTo(c_.bursts).set<BurstsField::openedBurstNavigationIndex>(
            found == held.end() ? std::nullopt : std::optional<std::int64_t>(found - held.begin()));
        noteIDsMatch(shared.get());
        return;
    }
    // The ids the scan's grouping already listed on its worker: taken shared.
    if (const auto* grouping = c_.scanGrouping ? c_.scanGrouping() : nullptr;
        const auto* listed = grouping ? grouping->idsOf(list) : nullptr) {
        const auto found = std::ranges::find(*listed, openedID);
        writesTo(c_.bursts).set<BurstsField::openedBurstNavigationSummaries>(shared);
        writesTo(c_.bursts).set<BurstsField::openedBurstNavigationIDs>(*listed);
        writesTo(c_.bursts).set<BurstsField::openedBurstNavigationIndex>(
            found == listed->end() ? std::nullopt : std::optional<std::int64_t>(found - listed->begin()));
        noteIDsMatch(shared.get());
        return;
    }
    // Held shared with the list it came from: a later mark patch of that
    // list reaches it too (its ids and order stay; the records are current).
    // The ids are the list's own, read in place: the list never changes, so
    // no id is copied.
    const auto found = std::ranges::find(list, openedID, &ImportBurstSummary::id);
    writesTo(c_.bursts).set<BurstsField::openedBurstNavigationSummaries>(shared);
    writesTo(c_.bursts).set<BurstsField::openedBurstNavigationIDs>(
        SharedTextList::projected<&ImportBurstSummary::id>(shared));
    writesTo(c_.bursts).set<BurstsField::openedBurstNavigationIndex>(
        found == list.end() ? std::nullopt : std::optional<std::int64_t>(found - list.begin()));
    noteIDsMatch(shared.get());
}

void BurstNavigation::noteIDsMatch(const std::vector<ImportBurstSummary>* list) {
    matched_ = {.list = list,
                .summariesRevision = c_.bursts.revision(BurstsField::openedBurstNavigationSummaries),
                .idsRevision = c_.bursts.revision(BurstsField::openedBurstNavigationIDs)};
}

void BurstNavigation::clearOpenedBurstNavigationContext() {
    writesTo(c_.bursts).set<BurstsField::openedBurstNavigationSummaries>({});
    writesTo(c_.bursts).set<BurstsField::openedBurstNavigationIDs>({});
    writesTo(c_.bursts).set<BurstsField::openedBurstNavigationIndex>(std::nullopt);
}

bool BurstNavigation::relinkOpenedBurstIfNeeded(const std::vector<ImportBurstSummary>& summaries) {
    if (!c_.bursts.position().state().openedBurstID) return false;
    // The Photo Review list is held shared already: no copy of every summary.
    if (auto primary = c_.model.sharedPrimaryReviewBurstSummaries(); primary && primary.get() == &summaries)
        return relinkOpenedBurstIfNeeded(primary);
    return relinkOpenedBurstIfNeeded(std::make_shared<const std::vector<ImportBurstSummary>>(summaries));
}

bool BurstNavigation::relinkOpenedBurstIfNeeded(const std::shared_ptr<const std::vector<ImportBurstSummary>>& shared) {
    if (!c_.bursts.position().state().openedBurstID || !shared) return false;
    // Held here, so the bursts read below by reference outlive every write.
    const auto list = shared;
    const auto& summaries = *list;
    const auto openedID = *c_.bursts.position().state().openedBurstID;
    // Where the navigation context last found the opened burst is looked at
    // first (a burst id names its position, so it is there while the list
    // keeps its bursts); else the whole list is searched.
    const auto hinted = [&]() {
        const auto index = c_.bursts.state().openedBurstNavigationIndex;
        if (index && *index >= 0 && static_cast<std::size_t>(*index) < summaries.size() &&
            summaries[static_cast<std::size_t>(*index)].id == openedID)
            return summaries.begin() + static_cast<std::ptrdiff_t>(*index);
        return std::ranges::find(summaries, openedID, &ImportBurstSummary::id);
    };
    if (const auto found = hinted(); found != summaries.end()) {
        const ImportBurstSummary& burst = *found;
        c_.bursts.position().refreshOpenedBurstSnapshot(burst);
        rememberOpenedBurstAnchors(burst);
        updateOpenedBurstNavigationContext(burst.id, list);
        return true;
    }

    // The anchor ids, found in the bursts' photos by their fingerprint (no
    // hash of every photo's id, no set of paths), each confirmed by its text.
    IDMatcher anchors;
    for (const auto& id : c_.bursts.state().openedBurstAnchorItemIDs) anchors.add(id.native());
    const auto selectedID = c_.scanner.selectedID();
    if (selectedID) anchors.add(selectedID->native());
    for (const auto& id : c_.bursts.position().state().selectedPhotoIDs) anchors.add(id.native());
    if (anchors.empty()) return false;
    anchors.seal();

    // Largest overlap, then more photos, then earlier in the list.
    const ImportBurstSummary* winner = nullptr;
    std::size_t winnerOverlap = 0;
    for (const auto& burst : summaries) {
        std::size_t overlap = 0;
        for (const auto& item : burst.items) overlap += anchors.contains(item.id.native()) ? 1 : 0;
        if (overlap == 0) continue;
        if (!winner || overlap > winnerOverlap ||
            (overlap == winnerOverlap && burst.items.size() > winner->items.size())) {
            winner = &burst;
            winnerOverlap = overlap;
        }
    }
    if (!winner) return false;
    const ImportBurstSummary& burst = *winner;
    IDMatcher members;
    for (const auto& item : burst.items) members.add(item.id.native());
    members.seal();
    const auto isMember = [&members](const std::filesystem::path& id) { return members.contains(id.native()); };

    auto& position = c_.bursts.position();
    position.adoptOpenedBurst(burst);
    rememberOpenedBurstAnchors(burst);
    updateOpenedBurstNavigationContext(burst.id, list);

    // The photo selection keeps the winner's photos; a current photo outside
    // it gives way to the first kept one (in the winner's order), else to
    // the burst's first photo for review.
    ImportPhotoIDSet kept;
    for (const auto& id : position.state().selectedPhotoIDs)
        if (isMember(id)) kept.insert(id);
    const auto firstReviewID = [&]() -> std::optional<std::filesystem::path> {
        if (const auto item = c_.model.scoreTools().firstReviewItem(burst)) return item->id;
        return std::nullopt;
    };
    auto current = c_.scanner.selectedID();
    if (current && !isMember(*current)) {
        if (!kept.empty()) {
            // The set has no order of its own: the member first in the
            // winner's burst order.
            std::optional<std::filesystem::path> next;
            for (const auto& item : burst.items)
                if (kept.contains(item.id)) {
                    next = item.id;
                    break;
                }
            current = next;
        } else {
            current = firstReviewID();
        }
    } else if (!current) {
        current = firstReviewID();
    }
    if (kept.empty() && current) kept.insert(*current);
    auto anchor = position.state().photoSelectionAnchorID;
    if (!anchor || !isMember(*anchor)) anchor = current;
    position.setPhotoSelectionValues(kept, current, anchor);
    return true;
}

}  // namespace kelvora
