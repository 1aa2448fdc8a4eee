/*
 * Implements the photo selection: the writer setPhotoSelection, the click, range, toggle and
 * keyboard-extend paths that feed it, and the reads that decide which photos count as selected.
 * The state is split: the selected set and the anchor are position fields, while the active photo
 * is the scanner's selected id. When the best-shots surface is shown, the reads consult its focus
 * first, then the set, then the scanner. The visual highlight goes out before the writes, either
 * at once or on the next main turn.
 */
#include "workspace/position/photo_selection.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "base/main_thread.h"
#include "engine/core/modifier_flags.h"
#include "engine/runtime/import_performance_diagnostics.h"
#include "workspace/import_view_caches.h"
#include "workspace/position/immediate_selection_visual_state.h"
#include "workspace/position/position_writes.h"
#include "workspace/position/review_position.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_model.h"

namespace kelvora {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::int64_t millisecondsSince(SteadyClock::time_point start) {
    return std::llround(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
}

// Index of `id` in `items`, found by linear search; none when it is absent.
std::optional<std::size_t> position(const std::vector<ImportMediaItem>& items, const ImportPhotoID& id) {
    const auto found = std::ranges::find(items, id, &ImportMediaItem::id);
    if (found == items.end()) return std::nullopt;
    return static_cast<std::size_t>(found - items.begin());
}

// Inclusive span in either direction: a=5, b=2 collects items 2 through 5. Both indices must lie
// inside `items`.
ImportPhotoIDSet idsBetween(const std::vector<ImportMediaItem>& items, std::size_t a, std::size_t b) {
    ImportPhotoIDSet ids;
    for (std::size_t i = std::min(a, b); i <= std::max(a, b); ++i) ids.insert(items[i].id);
    return ids;
}

void logPhotoSelection(std::string_view phase, const std::string& fileName, std::string_view origin,
                       std::int64_t visible, std::int64_t selected, std::int64_t durationMilliseconds) {
    ImportPerformanceDiagnostics::logEvent("photo_selection", {{"phase", phase},
                                                               {"filename", fileName},
                                                               {"origin", origin},
                                                               {"visible", visible},
                                                               {"selected", selected},
                                                               {"duration_ms", durationMilliseconds}});
}

}  // namespace

std::string_view importPhotoSelectionOriginName(ImportPhotoSelectionOrigin origin) {
    switch (origin) {
        case ImportPhotoSelectionOrigin::grid: return "grid";
        case ImportPhotoSelectionOrigin::bestShots: return "bestShots";
        case ImportPhotoSelectionOrigin::linearNavigation: return "linearNavigation";
        case ImportPhotoSelectionOrigin::navigation: return "navigation";
    }
    // Reached only for a value outside the named origins.
    return "grid";
}

void PhotoSelectionModel::setPhotoSelection(const ImportPhotoIDSet& ids, const std::optional<ImportPhotoID>& activeID,
                                            const std::optional<ImportPhotoID>& anchorID,
                                            ImportSelectionVisualDelivery delivery,
                                            bool storesExplicitSingleSelection) {
    // Without an explicit request, one photo with an active id is kept only as the scanner's
    // current photo, and the stored set stays empty. Example: a best-shots click on P stores {}
    // and sets the scanner to P, while the highlight still receives {P}.
    const bool singleKeptAsCurrent = !storesExplicitSingleSelection && ids.size() == 1 && activeID.has_value();
    const ImportPhotoIDSet& stored = singleKeptAsCurrent ? ImportPhotoIDSet{} : ids;
    const auto& state = position_.state();
    auto& scanner = position_.scanner();
    // The comparison uses the stored form, so a repeat of the same single photo returns without
    // publishing or writing.
    if (state.selectedPhotoIDs == stored && scanner.selectedID() == activeID && state.photoSelectionAnchorID == anchorID)
        return;
    // The highlight is published from the full `ids`, not from the stored set.
    publishPhotoSelectionVisualState(ids, delivery);
    // One unit: the three writes land in the same queued change flush.
    writesTo(position_).set<PositionField::selectedPhotoIDs>(stored);
    scanner.setSelectedID(activeID);
    writesTo(position_).set<PositionField::photoSelectionAnchorID>(anchorID);
    if (const auto& note = position_.hooks().notePhotoReviewInteractionForAI) note();
}

void PhotoSelectionModel::publishPhotoSelectionVisualState(const ImportPhotoIDSet& ids,
                                                           ImportSelectionVisualDelivery delivery) {
    QSet<QString> identifiers;
    identifiers.reserve(static_cast<qsizetype>(ids.size()));
    for (const auto& id : ids) identifiers.insert(importPhotoIdentifier(id));
    auto* state = &position_.immediateSelectionVisualState();
    if (delivery == ImportSelectionVisualDelivery::immediate) {
        state->publishIDs(identifiers, ImportImmediateSelectionScope::photo);
        return;
    }
    // The closure holds the visual state by pointer, so that object must still exist on the next
    // main turn.
    postToMainThread([state, identifiers = std::move(identifiers)] {
        state->publishIDs(identifiers, ImportImmediateSelectionScope::photo);
    });
}

void PhotoSelectionModel::selectSinglePhoto(const ImportPhotoID& id, ImportSelectionVisualDelivery delivery,
                                            bool storesExplicitSingleSelection) {
    setPhotoSelection({id}, id, id, delivery, storesExplicitSingleSelection);
}

void PhotoSelectionModel::selectPhotoRange(const ImportPhotoID& to, bool extending) {
    const auto& visible = position_.model().visibleItems();
    const auto target = position(visible, to);
    if (!target) return;
    // The anchor falls back to the scanner's photo, then to the first selected photo in visible
    // order, then to `to`. An anchor that is not visible counts as the target. Example: with
    // visible A to E and anchor B, Shift-click on D gives {B,C,D}. With Command and {E} already
    // active, the result is {B,C,D,E}.
    std::optional<ImportPhotoID> anchor = position_.state().photoSelectionAnchorID;
    if (!anchor) anchor = position_.scanner().selectedID();
    if (!anchor) {
        const auto ordered = selectedPhotoIDsInVisibleOrder();
        anchor = ordered.empty() ? to : ordered.front();
    }
    const auto from = position(visible, *anchor).value_or(*target);
    auto range = idsBetween(visible, from, *target);
    if (extending) range.merge(activePhotoSelectionIDs());
    setPhotoSelection(range, to, anchor, ImportSelectionVisualDelivery::immediate, true);
}

void PhotoSelectionModel::togglePhotoSelection(const ImportPhotoID& id) {
    auto ids = activePhotoSelectionIDs();
    // erase returns how many it removed: a present photo is removed, and an absent one is added.
    if (!ids.erase(id)) ids.insert(id);
    // The last selected photo cannot be toggled off.
    if (ids.empty()) ids.insert(id);
    setPhotoSelection(ids, id, id, ImportSelectionVisualDelivery::immediate, true);
}

void PhotoSelectionModel::extendPhotoSelectionByKeyboard(std::int64_t step) {
    const auto& visible = position_.model().visibleItems();
    if (visible.empty()) return;
    // The anchor falls back to the scanner's photo, then to the last selected photo in visible
    // order, then to the first visible photo. It is written before the move, so the following
    // steps keep extending from the same anchor.
    std::optional<ImportPhotoID> anchor = position_.state().photoSelectionAnchorID;
    if (!anchor) anchor = position_.scanner().selectedID();
    if (!anchor) {
        const auto ordered = selectedPhotoIDsInVisibleOrder();
        anchor = ordered.empty() ? visible.front().id : ordered.back();
    }
    writesTo(position_).set<PositionField::photoSelectionAnchorID>(anchor);
    // The model's list may be rebuilt by the write above: read it again.
    const auto& items = position_.model().visibleItems();
    const auto count = static_cast<std::int64_t>(items.size());
    // Without a current photo in the list, a forward step lands on the first item and a backward
    // one on the last. Otherwise the target is the current index plus `step`, clamped to the list.
    // Example: with 10 items, current 8 and step +3, the target is 9.
    std::int64_t targetIndex = step >= 0 ? 0 : count - 1;
    if (const auto& current = position_.scanner().selectedID())
        if (const auto at = position(items, *current))
            targetIndex = std::clamp<std::int64_t>(static_cast<std::int64_t>(*at) + step, 0, count - 1);
    const auto anchorAt = position(items, *anchor);
    if (!anchorAt) return;
    const ImportPhotoID target = items[static_cast<std::size_t>(targetIndex)].id;
    // Keyboard extension defers the highlight to the next main turn, unlike range and toggle
    // clicks.
    setPhotoSelection(idsBetween(items, *anchorAt, static_cast<std::size_t>(targetIndex)), target, anchor,
                      ImportSelectionVisualDelivery::nextMainTurn, true);
    position_.requestPhotoSelectionScroll(target, ImportPhotoSelectionOrigin::linearNavigation);
}

std::int64_t PhotoSelectionModel::photoSelectionVisibleCountForLog() const {
    // The logged count is the opened burst's photos when a burst is open and found, else the
    // scanner's whole list.
    if (position_.state().openedBurstID)
        if (const auto burst = position_.model().openedBurst()) return static_cast<std::int64_t>(burst->items.size());
    return static_cast<std::int64_t>(position_.scanner().list().size());
}

void PhotoSelectionModel::selectThumbnail(const ImportPhotoID& id, ModifierFlags flags,
                                          ImportPhotoSelectionOrigin origin) {
    const auto start = SteadyClock::now();
    auto& scanner = position_.scanner();
    std::string fileName = id.filename().string();
    // The file name comes from the scanner item's URL when the id is indexed in range, else from
    // the id itself.
    if (const auto at = scanner.index(id); at && *at < scanner.list().size())
        fileName = scanner.list()[*at].url.filename().string();
    const auto visible = photoSelectionVisibleCountForLog();

    if (flags.shift && !flags.control && !flags.option) {
        selectPhotoRange(id, flags.command);
    } else if (flags.command && !flags.shift && !flags.control && !flags.option) {
        togglePhotoSelection(id);
    } else {
        // Only the best-shots origin asks not to store an explicit single selection.
        selectSinglePhoto(id, visualDelivery(origin), origin != ImportPhotoSelectionOrigin::bestShots);
    }
    position_.requestPhotoSelectionScroll(id, origin);
    position_.takeKeyboardFocus();

    // Counted after the change, so the log shows the resulting selection size.
    const auto selected = static_cast<std::int64_t>(activePhotoSelectionIDs().size());
    const auto originName = importPhotoSelectionOriginName(origin);
    logPhotoSelection("mutation", fileName, originName, visible, selected, millisecondsSince(start));
    postToMainThread([fileName, originName, visible, selected, start] {
        logPhotoSelection("main_turn", fileName, originName, visible, selected, millisecondsSince(start));
    });
}

// ---------------------------------------------------------------- reads

std::set<std::filesystem::path> PhotoSelectionModel::activePhotoSelectionIDs() const {
    // Precedence: the best-shots focus (only on that surface), then the stored set, then the
    // scanner's single photo.
    const auto& focused = position_.caches().bestShotsFocusState.selectedItemID();
    if (position_.model().isBestShotsSurface() && focused) return {*focused};
    if (!position_.state().selectedPhotoIDs.empty()) return position_.state().selectedPhotoIDs;
    if (const auto& selected = position_.scanner().selectedID()) return {*selected};
    return {};
}

std::vector<std::filesystem::path> PhotoSelectionModel::selectedPhotoIDsInVisibleOrder() const {
    const auto selection = activePhotoSelectionIDs();
    std::vector<std::filesystem::path> ids;
    if (selection.empty()) return ids;
    for (const auto& item : position_.model().visibleItems())
        if (selection.contains(item.id)) ids.push_back(item.id);
    return ids;
}

std::optional<ImportMediaItem> PhotoSelectionModel::itemForCompare(const std::filesystem::path& id) const {
    // Returns a copy of the scanner's item, or none when the id is unknown or its index is past
    // the list.
    const auto position = position_.scanner().index(id);
    if (!position || *position >= position_.scanner().list().size()) return std::nullopt;
    return position_.scanner().list()[*position];
}

std::optional<ImportMediaItem> PhotoSelectionModel::selectedItem() const {
    // Falls back in turn to the focused best-shots item, then the scanner's item. Next comes the
    // visible list: its first item when nothing is selected, or the visible item with the selected
    // id.
    const auto& focused = position_.caches().bestShotsFocusState.selectedItemID();
    if (position_.model().isBestShotsSurface() && focused)
        if (auto item = itemForCompare(*focused)) return item;
    const auto& selected = position_.scanner().selectedID();
    if (selected)
        if (auto item = itemForCompare(*selected)) return item;
    const auto& visible = position_.model().visibleItems();
    if (!selected) {
        if (visible.empty()) return std::nullopt;
        return visible.front();
    }
    const auto found = std::ranges::find(visible, *selected, &ImportMediaItem::id);
    if (found == visible.end()) return std::nullopt;
    return *found;
}

std::optional<std::filesystem::path> PhotoSelectionModel::selectedItemIDForCompare() const {
    // Prefers the focused best-shots item, then the scanner's selection, then a member of the
    // stored set.
    const auto& focused = position_.caches().bestShotsFocusState.selectedItemID();
    if (position_.model().isBestShotsSurface() && focused) return focused;
    if (const auto& selected = position_.scanner().selectedID()) return selected;
    const auto& ids = position_.state().selectedPhotoIDs;
    if (ids.empty()) return std::nullopt;
    // The set has no order of its own: the member shown first, else the
    // smallest id by bytes, so the answer is stable.
    for (const auto& item : position_.model().visibleItems())
        if (ids.contains(item.id)) return item.id;
    // The set is non-empty here, so min_element returns one of its members.
    return *std::ranges::min_element(ids, [](const auto& a, const auto& b) { return a.native() < b.native(); });
}

std::size_t PhotoSelectionModel::activePhotoSelectionCount() const {
    // The same choice as activePhotoSelectionIDs, counted in place.
    if (position_.model().isBestShotsSurface() && position_.caches().bestShotsFocusState.selectedItemID()) return 1;
    if (!position_.state().selectedPhotoIDs.empty()) return position_.state().selectedPhotoIDs.size();
    return position_.scanner().selectedID() ? 1 : 0;
}

}  // namespace kelvora
