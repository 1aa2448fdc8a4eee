/*
 * Keeps the state of a compare view over the selected photos: the active pane and, per pane, a
 * zoom transform, a pending viewport command, the viewport's last snapshot and a known image size.
 * Pane items are looked up again in the scanner by id, so ratings and picks show live. Keys go
 * through the compare key tables and are dispatched to actions. Decisions go to the scanner first,
 * then to the input callbacks, then one change notification. Focus runs a stage cycle that writes
 * per-pane viewport commands, which the view clears by id through `commandConsumed`.
 */
#include "workspace/compare/compare_session.h"

#include <algorithm>
#include <cctype>

#include "engine/analysis/import_ai_recommendation_text.h"
#include "engine/analysis/import_scanner_statics.h"
#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "engine/imaging/photo_metadata.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "workspace/compare/compare_keys.h"
#include "workspace/import_key_shortcuts.h"
#include "workspace/scanner_view.h"

namespace kelvora {

namespace {

using Kind = ImportReviewColor::Kind;

// The default transform; `transform` returns it for indexes `isValid` rejects, and `fitAllPanes`
// resets every pane to it.
PhotoViewportTransform fitTransform() { return {}; }

PhotoViewportTransform hundredTransform() {
    PhotoViewportTransform t;
    t.preset = PhotoZoomPreset::hundred;
    return t;
}

// Only the action is set; every other member of the command keeps what its default constructor
// gives.
PhotoViewportCommand presetCommand(PhotoZoomPreset preset) {
    PhotoViewportCommand command;
    command.action = PhotoViewportCommand::SetPreset{preset};
    return command;
}

// Lower-cases byte by byte; the cast to unsigned char keeps `tolower` defined for negative chars.
// It lets "A" from `slotTitle` match the key "a".
std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::unique_ptr<CompareSession> CompareSession::create(ScannerView& scanner, CompareInputs inputs,
                                                       Environment environment) {
    // Refusing short selections means every session has at least `minimumPhotoCount` photos, which
    // `activeItem` relies on for its clamp.
    if (inputs.selection.items.size() < minimumPhotoCount) return nullptr;
    return std::unique_ptr<CompareSession>(new CompareSession(scanner, std::move(inputs), std::move(environment)));
}

CompareSession::CompareSession(ScannerView& scanner, CompareInputs inputs, Environment environment)
    : scanner_(scanner), inputs_(std::move(inputs)), environment_(std::move(environment)) {
    // The pick key is read once here, so later settings changes do not reach an open session.
    // Empty environment hooks fall back to the RAW preview cache and the photo's metadata.
    pickKey_ = ImportKeyShortcuts::from(inputs_.settings).pick;
    if (!environment_.rememberedFullPreview) {
        environment_.rememberedFullPreview = [](const ImportMediaItem& item) {
            return RawFullPreviewCache::rememberedFullPreviewURL(item);
        };
    }
    if (!environment_.pixelSize) {
        // A missing size becomes nullopt, so `focusDisplaySize` goes on to its next source.
        environment_.pixelSize = [](const Path& path) -> std::optional<PixelSize> {
            const auto size = photo_metadata::primaryPhotoPixelSize(path);
            if (!size) return std::nullopt;
            return PixelSize{static_cast<double>(size->width), static_cast<double>(size->height)};
        };
    }
}

CompareSession::~CompareSession() = default;

std::string CompareSession::slotTitle(std::int64_t index) {
    // Panes 0-2 are lettered; any other index is shown one-based, e.g. 3 gives "4" and -1 gives
    // "0".
    switch (index) {
        case 0: return "A";
        case 1: return "B";
        case 2: return "C";
        default: return std::to_string(index + 1);
    }
}

// ---------------------------------------------------------------- photos

ImportMediaItem CompareSession::current(const ImportMediaItem& item) const {
    // Returns the scanner's present copy of the item; when its id is gone or the position is out
    // of range, the copy taken at creation is shown instead.
    if (const auto position = scanner_.index(item.id); position && *position < scanner_.items().size())
        return scanner_.items()[*position];
    return item;
}

// `at` throws on an index outside the selection.
ImportMediaItem CompareSession::paneItem(std::size_t index) const { return current(inputs_.selection.items.at(index)); }

std::optional<ImportAIAnalysis> CompareSession::analysis(const ImportMediaItem& item) const {
    const auto& analyses = scanner_.aiAnalyses();
    const auto found = analyses.find(item.id);
    // A missing entry and a null entry both read as no analysis; a found one is returned as a
    // copy.
    if (found == analyses.end() || !found->second) return std::nullopt;
    return *found->second;
}

ImportMediaItem CompareSession::activeItem() const {
    const auto last = static_cast<std::int64_t>(photoCount()) - 1;
    // The stored index may be out of range, so it is clamped: with three photos an index of 5
    // shows pane 2 and -1 shows pane 0.
    const std::int64_t index = photoCount() < minimumPhotoCount ? 0 : std::clamp<std::int64_t>(activeIndex_, 0, last);
    return paneItem(static_cast<std::size_t>(index));
}

// ---------------------------------------------------------------- active pane

void CompareSession::setActiveIndex(std::int64_t index) {
    // No range check here; an unchanged index sends no notification.
    if (activeIndex_ == index) return;
    activeIndex_ = index;
    notifyChanged();
}

void CompareSession::activateNextPane() {
    if (photoCount() == 0) return;
    // Wraps around: with three photos, 2 goes to 0, and an index of -1 goes to 0.
    setActiveIndex((activeIndex_ + 1) % static_cast<std::int64_t>(photoCount()));
}

bool CompareSession::activateShortcut(const std::string& key) {
    // The key must already be lower case; "b" matches pane 1's title "B", and numeric titles such
    // as "4" match as they are. Without a match nothing changes and false is returned.
    for (std::size_t i = 0; i < photoCount(); ++i) {
        if (lowered(slotTitle(static_cast<std::int64_t>(i))) != key) continue;
        setActiveIndex(static_cast<std::int64_t>(i));
        return true;
    }
    return false;
}

bool CompareSession::pickShortcut(const std::string& key) {
    for (std::size_t i = 0; i < photoCount(); ++i) {
        if (lowered(slotTitle(static_cast<std::int64_t>(i))) != key) continue;
        pick(static_cast<std::int64_t>(i));
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- decisions

void CompareSession::pick(std::int64_t index) {
    // An out-of-range index is ignored. The active index is set directly, so the whole pick sends
    // one notification.
    if (index < 0 || index >= static_cast<std::int64_t>(photoCount())) return;
    activeIndex_ = index;
    const Path id = paneItem(static_cast<std::size_t>(index)).id;
    scanner_.pick(id);
    if (inputs_.onKeeperMarked) inputs_.onKeeperMarked(id);
    notifyChanged();
}

void CompareSession::markActiveKeeper() {
    // Acts on the clamped active pane, not on the raw index.
    const Path id = activeItem().id;
    scanner_.pick(id);
    if (inputs_.onKeeperMarked) inputs_.onKeeperMarked(id);
    notifyChanged();
}

void CompareSession::setRating(int rating) {
    const Path id = activeItem().id;
    scanner_.setRating(rating, id);
    // A rating change reports through `onKeeperMarked` as well.
    if (inputs_.onKeeperMarked) inputs_.onKeeperMarked(id);
    notifyChanged();
}

void CompareSession::clearActiveKeeperState() {
    const Path id = activeItem().id;
    scanner_.clear(id);
    if (inputs_.onKeeperCleared) inputs_.onKeeperCleared(id);
    notifyChanged();
}

// The callback is copied into a local before it runs, so it stays alive even if the call destroys
// this session and its inputs.
void CompareSession::close() {
    // The owner may drop the session here: nothing of it is touched after.
    if (auto onClose = inputs_.onClose) onClose();
}

// ---------------------------------------------------------------- keys

bool CompareSession::handleCompareKey(const std::optional<DoviKey>& key, ModifierFlags modifiers) {
    const CompareKeyCommand command = compareKeyDown(key, modifiers, pickKey_, photoCount());
    switch (command.action) {
        case CompareKeyAction::none: break;
        // Close returns at once, so nothing after the callback touches a session the owner may
        // have dropped.
        case CompareKeyAction::close: close(); return true;
        case CompareKeyAction::activateNextPane: activateNextPane(); break;
        case CompareKeyAction::toggleZoom: toggleZoom(); break;
        case CompareKeyAction::activatePane: setActiveIndex(command.value); break;
        case CompareKeyAction::pickPane: pick(command.value); break;
        case CompareKeyAction::clearKeeperState: clearActiveKeeperState(); break;
        case CompareKeyAction::setRating: setRating(command.value); break;
        case CompareKeyAction::markActiveKeeper: markActiveKeeper(); break;
    }
    // Unmatched keys come back as `none`, which is unconsumed, so they reach the focused widget.
    return command.consumed;
}

bool CompareSession::handleFocusedKey(const std::optional<DoviKey>& key) {
    const CompareKeyCommand command = compareFocusedKeyPress(key);
    switch (command.action) {
        case CompareKeyAction::close: close(); return true;
        case CompareKeyAction::toggleZoom: toggleZoom(); break;
        case CompareKeyAction::pickPane: pick(command.value); break;
        case CompareKeyAction::clearKeeperState: clearActiveKeeperState(); break;
        case CompareKeyAction::setRating: setRating(command.value); break;
        // The focused table never yields activate, next-pane or mark actions. A letter for a
        // missing pane reaches `pick`, which ignores it, yet the key still counts as consumed.
        default: break;
    }
    return command.consumed;
}

bool CompareSession::consumesKey(const std::optional<DoviKey>& key, ModifierFlags modifiers) const {
    // Runs the same table without acting, so the caller can tell ahead of time whether the key
    // would be taken.
    return compareKeyDown(key, modifiers, pickKey_, photoCount()).consumed;
}

// ---------------------------------------------------------------- pane entries

PhotoViewportTransform CompareSession::transform(std::int64_t index) const {
    return isValid(index) ? transforms_[static_cast<std::size_t>(index)] : fitTransform();
}

void CompareSession::setTransform(std::int64_t index, const PhotoViewportTransform& transform) {
    // Setting an equal transform sends no notification.
    if (!isValid(index) || transforms_[static_cast<std::size_t>(index)] == transform) return;
    transforms_[static_cast<std::size_t>(index)] = transform;
    notifyChanged();
}

const std::optional<PhotoViewportCommand>& CompareSession::command(std::int64_t index) const {
    // A static empty value lets an invalid index still return a reference.
    static const std::optional<PhotoViewportCommand> none;
    return isValid(index) ? commands_[static_cast<std::size_t>(index)] : none;
}

void CompareSession::setCommand(std::int64_t index, std::optional<PhotoViewportCommand> command) {
    if (!isValid(index)) return;
    commands_[static_cast<std::size_t>(index)] = std::move(command);
    // Notifies even when the same command is stored again.
    notifyChanged();
}

void CompareSession::commandConsumed(std::int64_t index, const Uuid& id) {
    if (!isValid(index)) return;
    auto& slot = commands_[static_cast<std::size_t>(index)];
    // Clears only the command with this id, so a newer command stored after the view read the old
    // one survives; no notification.
    if (slot && slot->id == id) slot.reset();
}

const std::optional<PhotoViewportSnapshot>& CompareSession::snapshot(std::int64_t index) const {
    static const std::optional<PhotoViewportSnapshot> none;
    return isValid(index) ? snapshots_[static_cast<std::size_t>(index)] : none;
}

void CompareSession::setViewportSnapshot(std::optional<PhotoViewportSnapshot> snapshot, std::int64_t index) {
    if (!isValid(index)) return;
    // Stored silently: snapshots only feed focus sizing.
    snapshots_[static_cast<std::size_t>(index)] = std::move(snapshot);
}

void CompareSession::setPaneImageSize(std::int64_t index, const Path& itemID, PixelSize size) {
    if (!isValid(index)) return;
    auto& known = knownSizes_[static_cast<std::size_t>(index)];
    // A size is kept only when both sides are positive and the longer side is below
    // `decodedSizeLimit`; anything else forgets the pane's size.
    if (size.width > 0 && size.height > 0 && std::max(size.width, size.height) < decodedSizeLimit) {
        known = KnownSize{itemID, size};
    } else {
        known.reset();
    }
}

// ---------------------------------------------------------------- zoom and focus

PhotoViewportTransform CompareSession::currentTransform() const { return transform(activeIndex_); }

void CompareSession::setCurrentTransform(const PhotoViewportTransform& transform) {
    setTransform(activeIndex_, transform);
}

void CompareSession::toggleZoom() {
    // Any zoom toggle leaves the focus cycle.
    focusMode_ = {};
    const PhotoViewportTransform t = currentTransform();
    // Fit becomes 100 % with the same center and margin setting; any other preset returns to fit.
    // The notification runs even when the transform did not change, since the focus mode did.
    if (t.preset == PhotoZoomPreset::fit) {
        setCurrentTransform({PhotoZoomPreset::hundred, t.center, t.allowsEmptyMargins});
    } else {
        setCurrentTransform(fitTransform());
    }
    notifyChanged();
}

void CompareSession::resetAllTransforms(const PhotoViewportTransform& transform) {
    transforms_.fill(transform);
    focusMode_ = {};
    notifyChanged();
}

void CompareSession::fitAllPanes() {
    // Fitting also queues a fit command to every pane, while `showAllAtHundred` only resets the
    // transforms.
    for (auto& command : commands_) command = presetCommand(PhotoZoomPreset::fit);
    resetAllTransforms(fitTransform());
}

void CompareSession::showAllAtHundred() { resetAllTransforms(hundredTransform()); }

void CompareSession::focusComparePanes() {
    const Path id = activeItem().id;
    // A missing next stage ends the cycle: every pane is fitted.
    const auto stage = focusMode_.advanceFocusCycle(id, false);
    if (!stage) {
        fitAllPanes();
        return;
    }
    bool anyTarget = false;
    std::int64_t activeTargetIndex = -1;
    for (std::size_t i = 0; i < photoCount(); ++i) {
        const auto index = static_cast<std::int64_t>(i);
        const ImportMediaItem photo = paneItem(i);
        std::optional<FocusTarget> target;
        // Only complete analyses give targets. The subject stage prefers a subject box and other
        // stages prefer a detail box, each falling back to the other kind.
        if (const auto found = analysis(photo); found && found->status == ImportAIAnalysisStatus::complete) {
            if (*stage == ImportViewerFocusStage::subject) {
                target = subjectFocusTarget(*found);
                if (!target) target = detailFocusTarget(*found);
            } else {
                target = detailFocusTarget(*found);
                if (!target) target = subjectFocusTarget(*found);
            }
        }
        if (target) {
            anyTarget = true;
            // The focus target index stays -1 unless the active pane's target is a real, not a
            // fallback, target.
            if (index == activeIndex_ && !target->isFallback()) activeTargetIndex = target->pairIndexOrZero();
            if (isValid(index)) {
                PhotoViewportCommand command;
                command.action = PhotoViewportCommand::SetTransform{focusTransform(*target, photo, index)};
                commands_[i] = command;
            }
        } else if (isValid(index)) {
            // Panes without a target are fitted, so no pane keeps an old focus.
            commands_[i] = presetCommand(PhotoZoomPreset::fit);
        }
    }
    // Commands were written directly above, so one notification covers all panes; when no pane had
    // a target, `fitAllPanes` notifies instead.
    if (anyTarget) {
        focusMode_.isEnabled = true;
        focusMode_.stage = stage;
        focusMode_.sessionItemID = id;
        focusMode_.targetIndex = activeTargetIndex;
        focusMode_.pendingItemID.reset();
        notifyChanged();
        return;
    }
    focusMode_.pendingItemID.reset();
    focusMode_.sessionItemID.reset();
    focusMode_.targetIndex = -1;
    fitAllPanes();
}

PhotoViewportTransform CompareSession::focusTransform(const FocusTarget& target, const ImportMediaItem& item,
                                                      std::int64_t paneIndex) {
    PhotoViewportTransform t;
    t.center = focusCenter(target.box);
    t.allowsEmptyMargins = true;
    t.preset = PhotoZoomPreset::hundred;
    // Without a snapshot, or for non-subject targets, the transform stays at 100 % and no file
    // header is read.
    if (const auto& shot = snapshot(paneIndex)) {
        // Head and eye zoom to 100 % whatever the sizes: no read for them.
        if (target.kind == ZuzazadeZidevBoxKind::subject) {
            t.preset = focusPreset(target, focusDisplaySize(item, shot->imageSize, paneIndex), shot->viewportSize);
        }
    }
    return t;
}

std::optional<CompareSession::PixelSize> CompareSession::readPixelSize(const Path& path) {
    // Each read is counted before the hook runs, whether or not it finds a size.
    ++headerReads_;
    return environment_.pixelSize(path);
}

CompareSession::PixelSize CompareSession::focusDisplaySize(const ImportMediaItem& item, PixelSize fallback,
                                                          std::int64_t paneIndex) {
    // A known size counts only while the pane still shows the item it was measured for.
    if (isValid(paneIndex)) {
        if (const auto& known = knownSizes_[static_cast<std::size_t>(paneIndex)]; known && known->itemID == item.id)
            return known->size;
    }
    Path primary = item.url;
    // For a RAW file the decoded preview is what is shown, so its size is read first: the
    // remembered full preview, else the preview URL. Other files use their own URL.
    if (RawFullPreviewCache::isRawURL(item.url)) {
        if (auto remembered = environment_.rememberedFullPreview(item)) {
            primary = *remembered;
        } else if (item.previewURL) {
            primary = *item.previewURL;
        }
    }
    if (const auto size = readPixelSize(primary)) return *size;
    if (item.previewURL) {
        if (const auto size = readPixelSize(*item.previewURL)) return *size;
    }
    // When no read finds a size, the snapshot's image size is used.
    return fallback;
}

// ---------------------------------------------------------------- texts

std::string CompareSession::headerTitle() const {
    // Three or more photos all read as "Top 3".
    return photoCount() < 3 ? "Compare Top 2" : "Compare Top 3";
}

std::string CompareSession::headerSymbol() const {
    return photoCount() < 3 ? "rectangle.split.2x1" : "rectangle.split.3x1";
}

std::string CompareSession::activeTitle() const { return slotTitle(activeIndex_) + " active"; }

// A narrower badge for three or more panes.
int CompareSession::badgeMaximumWidth() const { return photoCount() < 3 ? 240 : 210; }

ImportReviewColor CompareSession::aiColor(const ImportAIAnalysis& analysis) {
    switch (analysis.suggestion) {
        case ImportAISuggestionStatus::strongCandidate: return ImportReviewColor::role(Kind::standardGreen);
        case ImportAISuggestionStatus::keeperCandidate: return ImportReviewColor::role(Kind::mint);
        case ImportAISuggestionStatus::lowConfidence: return ImportReviewColor::role(Kind::yellow);
        case ImportAISuggestionStatus::notSuggested: break;
    }
    // Not-suggested analyses are coloured by status: complete is secondary, anything else orange.
    return ImportReviewColor::role(analysis.status == ImportAIAnalysisStatus::complete ? Kind::secondary
                                                                                        : Kind::orange);
}

CompareBadge CompareSession::badge(std::size_t index) const {
    const ImportMediaItem photo = paneItem(index);
    CompareBadge badge;
    badge.slotTitle = slotTitle(static_cast<std::int64_t>(index));
    badge.fileName = photo.url.filename().string();
    badge.rating = photo.rating;
    badge.isPicked = photo.isPicked;
    if (const auto found = analysis(photo)) {
        const auto summary = ImportAIRecommendationText::summary(*found);
        CompareBadgeAILine line;
        line.isTopSuggestion = ImportScannerStatics::isTopAISuggestion(*found);
        line.title = summary.title;
        line.help = summary.help;
        line.technicalScoreTitle = found->technicalScoreTitle();
        line.color = aiColor(*found);
        // A rank is shown only for bursts of two or more, e.g. rank 2 in a burst of 5 gives "Top
        // 2/5" or "Tech 2/5". A winner confidence is preferred over a relative score.
        if (found->technicalRankInBurst && found->burstSize && *found->burstSize >= 2) {
            line.rankTitle = std::string(line.isTopSuggestion ? "Top " : "Tech ") +
                             std::to_string(*found->technicalRankInBurst) + "/" + std::to_string(*found->burstSize);
            if (const auto win = found->burstWinnerConfidenceTitle()) {
                line.confidenceTitle = "win " + *win;
            } else if (const auto rel = found->burstRelativeScoreTitle()) {
                line.confidenceTitle = "rel " + *rel;
            }
        }
        badge.aiLine = std::move(line);
    }
    return badge;
}

// Sends a change notification with no state change, so readers re-read the live scanner data.
void CompareSession::refresh() { notifyChanged(); }

}  // namespace kelvora
