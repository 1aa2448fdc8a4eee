/*
 * Keeps the detached review window's view state and turns its culling actions and key presses into
 * scanner writes and workspace callbacks. Every list accessor maps the context's snapshots through
 * currentItem, so the views show the scanner's live marks and still keep photos the scanner
 * dropped. The burst inspector's selection is stored as an id and resolved against
 * burstReviewDisplayItems on each read, falling back to the first photo. Context changes arrive in
 * contextChanged, which defers burst and moment changes to the next revision. Each state change
 * ends in changed().
 */
#include "workspace/secondary/secondary_review_window_model.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "engine/core/dovi_key.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/modifier_flags.h"
#include "workspace/scanner_view.h"
#include "workspace/selvane_settings_store.h"

namespace kelvora {

namespace {

// True only for a single ASCII letter or digit. The Shift branch uses it to tell a pick key typed
// with Shift, such as "*", apart from a letter whose Shift is a real modifier.
bool isAsciiLetterOrDigit(const std::string& text) {
    return text.size() == 1 && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z') ||
                                (text[0] >= '0' && text[0] <= '9'));
}

// Builds a command that marks the key as handled. The value defaults to 0 for actions that carry
// none.
SecondaryBurstKeyCommand consumed(SecondaryBurstKeyAction action, int value = 0) {
    return {.action = action, .value = value, .consumed = true};
}

}  // namespace

SecondaryBurstKeyCommand secondaryBurstInspectorKeyCommand(const std::optional<DoviKey>& key,
                                                           ModifierFlags modifiers,
                                                           const ImportKeyShortcuts& shortcuts) {
    using Action = SecondaryBurstKeyAction;
    // The default command has action none and consumed false, so these presses are left to other
    // handlers.
    if (!key || modifiers.hasCommandOptionOrControl()) return {};
    const bool character = key->kind == DoviKey::Kind::character;
    // Shortcuts match only character keys, so a non-character key whose text equals a shortcut
    // does not count.
    const auto is = [&](const std::string& shortcut) { return character && key->text == shortcut; };
    // Shift reverses the focus step: it yields value -1, which handleBurstInspectorKey turns into
    // a backward step.
    if (is(shortcuts.focus)) return consumed(Action::stepFocusMode, modifiers.shift ? -1 : 1);
    if (is(shortcuts.markSuggestedKeepers)) return consumed(Action::markSuggestedKeepers);
    if (is(shortcuts.toggleNotPrioritized)) return consumed(Action::toggleNotPrioritized);
    // From here on a Shift press is not handled, except for the pick key below. Arrows and digits
    // typed with Shift pass unconsumed.
    if (modifiers.shift) {
        // A symbol such as "*" is typed with Shift: that Shift is not a modifier.
        if (is(shortcuts.pick) && !isAsciiLetterOrDigit(key->text)) return consumed(Action::pick);
        return {};
    }
    // Arrows move by 1 sideways and by 4 vertically, and any other non-character key passes.
    switch (key->kind) {
        case DoviKey::Kind::left: return consumed(Action::move, -1);
        case DoviKey::Kind::right: return consumed(Action::move, 1);
        case DoviKey::Kind::up: return consumed(Action::move, -4);
        case DoviKey::Kind::down: return consumed(Action::move, 4);
        case DoviKey::Kind::character: break;
        default: return {};
    }
    // The digit checks run before the pick match, so a pick shortcut set to "0" through "5" is
    // read as clear or as a rating.
    if (key->text == "0") return consumed(Action::clear);
    // The key "3" gives rate with value 3, while "6" to "9" fall through to the pick check.
    if (key->text.size() == 1 && key->text[0] >= '1' && key->text[0] <= '5')
        return consumed(Action::rate, key->text[0] - '0');
    if (is(shortcuts.pick)) return consumed(Action::pick);
    return {};
}

ImportSecondaryBurstFocusMode steppedBurstFocusMode(ImportSecondaryBurstFocusMode mode, bool backward) {
    // The mode cycles by its underlying value, assuming the four modes are numbered 0 to 3. A
    // backward step adds count - 1, so the modulo never sees a negative number. Example: sheet (3)
    // forward gives (3+1)%4 = 0, normal, and normal backward gives (0+3)%4 = 3, sheet.
    constexpr int count = 4;
    const int index = static_cast<int>(mode);
    return static_cast<ImportSecondaryBurstFocusMode>((index + (backward ? count - 1 : 1)) % count);
}

PhotoViewportTransform secondaryFitTransform() {
    return PhotoViewportTransform{.preset = PhotoZoomPreset::fit, .center = {0.5, 0.5}, .allowsEmptyMargins = false};
}

SecondaryReviewWindowModel::SecondaryReviewWindowModel(ImportSecondaryReviewContext& context, ScannerView& scanner,
                                                       const SelvaneSettingsStore& store,
                                                       SecondaryReviewActions actions, QObject* parent)
    : QObject(parent), context_(context), scanner_(scanner), store_(store), actions_(std::move(actions)) {
    // std::array default-constructs its transforms, so each pane is set to the fit transform
    // before anything reads it.
    compareTransforms_.fill(secondaryFitTransform());
    // Every context field change goes to contextChanged, which decides whether the window resets
    // its state or only redraws.
    connect(&context_, &ImportSecondaryReviewContext::changed, this, &SecondaryReviewWindowModel::contextChanged);
}

// ------------------------------------------------------------ photos

ImportMediaItem SecondaryReviewWindowModel::currentItem(const ImportMediaItem& item) const {
    // The index is bounds-checked because the id lookup and the item list are read separately. A
    // stale index falls back to the item that was passed in.
    if (const auto index = scanner_.index(item.id); index && *index < scanner_.items().size())
        return scanner_.items()[*index];
    return item;
}

SecondaryReviewWindowModel::Items SecondaryReviewWindowModel::currentItems(const Items& items) const {
    Items current;
    current.reserve(items.size());
    for (const auto& item : items) current.push_back(currentItem(item));
    return current;
}

std::optional<ImportMediaItem> SecondaryReviewWindowModel::selectedItem() const {
    const auto& snapshot = context_.selectedItemSnapshot();
    // The scanner's copy under the context's id wins. Otherwise the context's snapshot is
    // returned, and that may itself be empty.
    if (const auto& id = context_.selectedItemID()) {
        if (const auto index = scanner_.index(*id); index && *index < scanner_.items().size())
            return scanner_.items()[*index];
    }
    return snapshot;
}

SecondaryReviewWindowModel::Items SecondaryReviewWindowModel::inspectedBurstItems() const {
    const auto& burst = context_.inspectedBurstSnapshot();
    return burst ? currentItems(burst->items.toVector()) : Items{};
}

SecondaryReviewWindowModel::Items SecondaryReviewWindowModel::inspectedBurstRankedItems() const {
    const auto& burst = context_.inspectedBurstSnapshot();
    if (!burst) return {};
    auto ranked = currentItems(burst->rankedItems.toVector());
    // An empty ranked list falls back to every photo of the inspected burst.
    return ranked.empty() ? inspectedBurstItems() : ranked;
}

SecondaryReviewWindowModel::Items SecondaryReviewWindowModel::burstReviewPrimaryItems() const {
    const auto& snapshot = context_.burstReviewSnapshot();
    return snapshot ? currentItems(snapshot->primaryItemSnapshots) : Items{};
}

SecondaryReviewWindowModel::Items SecondaryReviewWindowModel::burstReviewLeftOutItems() const {
    const auto& snapshot = context_.burstReviewSnapshot();
    return snapshot ? currentItems(snapshot->leftOutItemSnapshots) : Items{};
}

SecondaryReviewWindowModel::Items SecondaryReviewWindowModel::compareItems() const {
    return currentItems(context_.compareItemSnapshots());
}

SecondaryReviewWindowModel::Items SecondaryReviewWindowModel::focusItems() const {
    return currentItems(context_.focusItemSnapshots());
}

SecondaryReviewWindowModel::Items SecondaryReviewWindowModel::burstReviewDisplayItems() const {
    Items display = burstReviewPrimaryItems();
    const auto& snapshot = context_.burstReviewSnapshot();
    if (snapshot && snapshot->leftOutIsVisible) {
        auto leftOut = burstReviewLeftOutItems();
        display.insert(display.end(), leftOut.begin(), leftOut.end());
    }
    // Each id is kept at its first position: insert returns false for a repeat, and erase_if drops
    // that item. A photo listed both as primary and as left out therefore stays in the primary
    // part.
    std::unordered_set<Path, ImportPhotoIDHash> seen;
    std::erase_if(display, [&seen](const ImportMediaItem& item) { return !seen.insert(item.id).second; });
    // With no primary photos and no shown left-out photos, the inspector shows the ranked burst
    // instead.
    return display.empty() ? inspectedBurstRankedItems() : display;
}

std::optional<ImportMediaItem> SecondaryReviewWindowModel::burstInspectorSelectedItem() const {
    const auto display = burstReviewDisplayItems();
    if (display.empty()) return std::nullopt;
    // A stored id that is no longer in the display list falls back to the first photo rather than
    // to none.
    if (burstInspectorSelectedItemID_) {
        const auto found = std::ranges::find(display, *burstInspectorSelectedItemID_, &ImportMediaItem::id);
        if (found != display.end()) return *found;
    }
    return display.front();
}

// ------------------------------------------------------------ burst inspector

void SecondaryReviewWindowModel::selectBurstInspectorItem(const ImportMediaItem& item, bool opensInPrimary) {
    // The scanner's copy is re-read so the context's snapshot carries the photo's latest marks.
    auto current = currentItem(item);
    const Path id = current.id;
    const bool selectionChanged = burstInspectorSelectedItemID_ != id;
    burstInspectorSelectedItemID_ = id;
    // The context's selected photo follows the inspector even when the id is unchanged. changed()
    // is emitted only for a new id, so callers that write under the same id must signal the change
    // themselves.
    context_.setSelectedItemID(id);
    context_.setSelectedItemSnapshot(std::move(current));
    if (opensInPrimary && actions_.onOpenBurstPhoto) actions_.onOpenBurstPhoto(id);
    if (selectionChanged) emit changed();
}

void SecondaryReviewWindowModel::moveBurstInspectorSelection(int step) {
    const auto display = burstReviewDisplayItems();
    if (display.empty()) return;
    // Movement starts from the resolved selection, or from index 0 when nothing matches.
    std::ptrdiff_t start = 0;
    if (const auto selected = burstInspectorSelectedItem()) {
        const auto found = std::ranges::find(display, selected->id, &ImportMediaItem::id);
        if (found != display.end()) start = found - display.begin();
    }
    const auto last = static_cast<std::ptrdiff_t>(display.size()) - 1;
    // The target is clamped at both ends and never wraps. Example: with six photos and the
    // selection at index 1, up (step -4) gives clamp(-3, 0, 5) = 0, the first photo.
    const auto target = std::clamp<std::ptrdiff_t>(start + step, 0, last);
    // opensInPrimary is true here, so arrow moves also open the photo in the main workspace
    // through onOpenBurstPhoto.
    selectBurstInspectorItem(display[static_cast<std::size_t>(target)], true);
}

void SecondaryReviewWindowModel::cullBurstInspectorSelection(const std::function<void(const Path&)>& write,
                                                             const std::function<void(const Path&)>& report) {
    const auto selected = burstInspectorSelectedItem();
    // With no photos there is nothing to cull, and neither callback runs.
    if (!selected) return;
    const Path id = selected->id;
    // The write runs first so the reselect below snapshots the updated marks.
    write(id);
    if (report) report(id);
    selectBurstInspectorItem(*selected, false);
    // The marks changed even when the selection did not.
    emit changed();
}

void SecondaryReviewWindowModel::clearBurstInspectorSelection() {
    // Clearing reports through onKeeperCleared, while rating and picking report through
    // onKeeperMarked.
    cullBurstInspectorSelection([this](const Path& id) { scanner_.clear(id); }, actions_.onKeeperCleared);
}

void SecondaryReviewWindowModel::setBurstInspectorRating(int rating) {
    cullBurstInspectorSelection([this, rating](const Path& id) { scanner_.setRating(rating, id); },
                                actions_.onKeeperMarked);
}

void SecondaryReviewWindowModel::pickBurstInspectorSelection() {
    cullBurstInspectorSelection([this](const Path& id) { scanner_.pick(id); }, actions_.onKeeperMarked);
}

void SecondaryReviewWindowModel::resetBurstInspectorSelection() {
    // Dropping the stored id makes burstInspectorSelectedItem fall back to the first display
    // photo, which is then selected. Because the id changes from none, that selection emits
    // changed().
    context_.setBurstInspectorSelectedMomentID(std::nullopt);
    // The flag is read before the reset so an emptied burst still signals that its previous
    // selection went away.
    const bool hadSelection = burstInspectorSelectedItemID_.has_value();
    burstInspectorSelectedItemID_.reset();
    if (const auto selected = burstInspectorSelectedItem()) selectBurstInspectorItem(*selected, false);
    else if (hadSelection) emit changed();
}

void SecondaryReviewWindowModel::burstInspectorShown() {
    // This only writes the resolved photo into the context, and it does nothing when there are no
    // display photos.
    if (const auto selected = burstInspectorSelectedItem()) selectBurstInspectorItem(*selected, false);
}

bool SecondaryReviewWindowModel::handleKey(const std::optional<DoviKey>& key, ModifierFlags modifiers) {
    // Outside the burst inspector no key is consumed, so the window's other key handling can run.
    if (context_.mode() != ImportSecondaryReviewMode::burstInspector) return false;
    return handleBurstInspectorKey(key, modifiers);
}

bool SecondaryReviewWindowModel::handleBurstInspectorKey(const std::optional<DoviKey>& key, ModifierFlags modifiers) {
    using Action = SecondaryBurstKeyAction;
    // The shortcuts are rebuilt from the current settings on every press, so changed key bindings
    // apply at once.
    const auto command =
        secondaryBurstInspectorKeyCommand(key, modifiers, ImportKeyShortcuts::from(store_.settings()));
    switch (command.action) {
        case Action::none: break;
        case Action::stepFocusMode:
            context_.setBurstInspectorFocusMode(
                steppedBurstFocusMode(context_.burstInspectorFocusMode(), command.value < 0));
            break;
        case Action::markSuggestedKeepers:
            if (actions_.onMarkSuggestedKeepers) actions_.onMarkSuggestedKeepers();
            break;
        case Action::toggleNotPrioritized:
            if (actions_.onToggleNotPrioritized) actions_.onToggleNotPrioritized();
            break;
        case Action::move: moveBurstInspectorSelection(command.value); break;
        case Action::clear: clearBurstInspectorSelection(); break;
        case Action::rate: setBurstInspectorRating(command.value); break;
        case Action::pick: pickBurstInspectorSelection(); break;
    }
    // A key whose callback is empty is still reported as consumed, so the press does not reach
    // other handlers.
    return command.consumed;
}

// ------------------------------------------------------------ focus sheet

void SecondaryReviewWindowModel::inspectFocusPhoto(const ImportMediaItem& item) {
    // The workspace is told first. Then the context gets the id, the scanner's current copy and
    // the loupe mode.
    if (actions_.onSelectPhoto) actions_.onSelectPhoto(item.id);
    context_.setSelectedItemID(item.id);
    context_.setSelectedItemSnapshot(currentItem(item));
    context_.setMode(ImportSecondaryReviewMode::loupe);
}

void SecondaryReviewWindowModel::pickFocusPhoto(const ImportMediaItem& item) { pickPhoto(item); }

// ------------------------------------------------------------ photo views

std::optional<ImportAIAnalysis> SecondaryReviewWindowModel::analysis(const Path& id) const {
    const auto& analyses = scanner_.aiAnalyses();
    const auto found = analyses.find(id);
    // A missing entry and an entry without an analysis both give none. A found analysis is
    // returned as a copy.
    if (found == analyses.end() || !found->second) return std::nullopt;
    return *found->second;
}

void SecondaryReviewWindowModel::pickPhoto(const ImportMediaItem& item) {
    const Path id = currentItem(item).id;
    scanner_.pick(id);
    if (actions_.onKeeperMarked) actions_.onKeeperMarked(id);
    emit changed();
}

void SecondaryReviewWindowModel::clearPhoto(const ImportMediaItem& item) {
    const Path id = currentItem(item).id;
    scanner_.clear(id);
    if (actions_.onKeeperCleared) actions_.onKeeperCleared(id);
    emit changed();
}

void SecondaryReviewWindowModel::ratePhoto(const ImportMediaItem& item, int rating) {
    const Path id = currentItem(item).id;
    scanner_.setRating(rating, id);
    if (actions_.onKeeperMarked) actions_.onKeeperMarked(id);
    emit changed();
}

// ------------------------------------------------------------ loupe

void SecondaryReviewWindowModel::setLoupeTransform(const PhotoViewportTransform& transform) {
    // Equal transforms return early, so writing back the value the loupe already shows emits no
    // changed().
    if (loupeTransform_ == transform) return;
    loupeTransform_ = transform;
    emit changed();
}

void SecondaryReviewWindowModel::setLoupeZoomPreset(PhotoZoomPreset preset) {
    // This replaces any pending command. The loupe later clears it through consumeLoupeCommand,
    // passing that command's id.
    loupeCommand_ = PhotoViewportCommand{.action = PhotoViewportCommand::SetPreset{preset}};
    emit changed();
}

void SecondaryReviewWindowModel::consumeLoupeCommand(const Uuid& id) {
    if (!loupeCommand_ || loupeCommand_->id != id) return;
    loupeCommand_.reset();
    emit changed();
}

// ------------------------------------------------------------ compare

void SecondaryReviewWindowModel::activateComparePane(std::size_t index) {
    const auto items = compareItems();
    // changed() fires only when the active pane moves, but the workspace is told about the pane's
    // photo on every activation.
    if (compareActiveIndex_ != index) {
        compareActiveIndex_ = index;
        emit changed();
    }
    // An index beyond the compare photos still becomes active, but no photo is selected in the
    // workspace.
    if (index < items.size() && actions_.onSelectPhoto) actions_.onSelectPhoto(items[index].id);
}

PhotoViewportTransform SecondaryReviewWindowModel::compareTransform(std::size_t index) const {
    return index < compareTransforms_.size() ? compareTransforms_[index] : secondaryFitTransform();
}

void SecondaryReviewWindowModel::setCompareTransform(std::size_t index, const PhotoViewportTransform& transform) {
    if (index >= compareTransforms_.size() || compareTransforms_[index] == transform) return;
    compareTransforms_[index] = transform;
    emit changed();
}

std::optional<PhotoViewportCommand> SecondaryReviewWindowModel::compareCommand(std::size_t index) const {
    return index < compareCommands_.size() ? compareCommands_[index] : std::nullopt;
}

void SecondaryReviewWindowModel::setCompareCommand(std::size_t index, std::optional<PhotoViewportCommand> command) {
    // Unlike the transform setter, this emits changed() even when the same command is written
    // again.
    if (index >= compareCommands_.size()) return;
    compareCommands_[index] = std::move(command);
    emit changed();
}

void SecondaryReviewWindowModel::setCompareZoomPreset(std::size_t index, PhotoZoomPreset preset) {
    setCompareCommand(index, PhotoViewportCommand{.action = PhotoViewportCommand::SetPreset{preset}});
}

std::string SecondaryReviewWindowModel::comparePaneTitle(std::size_t index) {
    // Indexes 0 to 2 give "A" to "C", and index 3 gives "4".
    if (index < 3) return std::string(1, static_cast<char>('A' + index));
    return std::to_string(index + 1);
}

// ------------------------------------------------------------ change handlers

void SecondaryReviewWindowModel::contextChanged(ImportSecondaryReviewContext::Field field) {
    using Field = ImportSecondaryReviewContext::Field;
    switch (field) {
        case Field::selectedItemID:
            // Every newly followed photo opens fitted.
            if (context_.followsSelection()) {
                loupeTransform_ = secondaryFitTransform();
                loupeCommand_.reset();
            }
            emit changed();
            break;
        // A sync writes the burst's id before its snapshots: these two wait
        // for the sync's end (its revision), when the whole context is new.
        case Field::inspectedBurstID: pendingBurstReset_ = true; break;
        case Field::burstInspectorSelectedMomentID: pendingMomentReselect_ = true; break;
        case Field::revision:
            // std::exchange reads and clears each flag in one step. A burst reset already selects
            // a photo, so the moment reselect is dropped because it would repeat that work.
            if (std::exchange(pendingBurstReset_, false)) {
                resetBurstInspectorSelection();
                pendingMomentReselect_ = false;
            }
            if (std::exchange(pendingMomentReselect_, false)) {
                // Re-selecting the resolved photo brings the context's selected id and snapshot
                // back in line with the inspector after the moment change.
                if (const auto selected = burstInspectorSelectedItem()) selectBurstInspectorItem(*selected, false);
            }
            emit changed();
            break;
        // Any other field needs only a redraw of the views.
        default: emit changed(); break;
    }
}

}  // namespace kelvora
