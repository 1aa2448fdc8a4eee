/*
 * Runs the main photo's focus, zoom and indicator toggles by writing the culling slice's
 * main-photo fields and sending viewport commands. `setPrimaryPhotoFocusMode` is the shared path
 * for the cycle and toggle actions: it stores the kind, asks the loading for the full preview and,
 * through `reapplyPrimaryPhotoFocusIfNeeded`, turns the chosen detection into a transform once a
 * pane snapshot and a display image exist. The constructor hands that reapply to the loading,
 * which calls it again when images settle or snapshots arrive. Target, preset, size and transform
 * are computed from the scanner's complete analysis and read state without writing it.
 */
#include "workspace/photo_review/primary_photo_focus.h"


#include <algorithm>
#include <cmath>

#include "base/unicode_text.h"
#include "base/uuid.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/review/import_review_badges.h"
#include "workspace/culling/culling_writes.h"
#include "workspace/photo_review/primary_photo_loading.h"
#include "workspace/scanner_view.h"
#include "workspace/culling/culling_actions.h"

namespace kelvora {

namespace {

using Field = CullingField;
using Kind = ImportPrimaryPhotoFocusKind;
using BoxKind = ZuzazadeZidevBoxKind;

// Only finiteness is checked, not the 0–1 range; a detection with any NaN or infinite coordinate
// is skipped as a focus target.
bool isFiniteBox(const ZuzazadeZidevBox& box) {
    return std::isfinite(box.x) && std::isfinite(box.y) && std::isfinite(box.width) && std::isfinite(box.height);
}

bool isUsableSize(const PhotoViewportSize& size) {
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 && size.height > 0;
}

// The return after the switch covers a value outside the three named kinds.
std::string boxKindName(BoxKind kind) {
    switch (kind) {
        case BoxKind::subject: return "Subject";
        case BoxKind::head: return "Head";
        case BoxKind::eye: return "Eye";
    }
    return "Subject";
}

// No image, or one with a zero or negative side, gives none, so `primaryPhotoFocusDisplaySize`
// falls through to its next source.
std::optional<PhotoViewportSize> sizeOf(const std::optional<Image>& image) {
    if (!image || image->width() <= 0 || image->height() <= 0) return std::nullopt;
    return PhotoViewportSize{static_cast<double>(image->width()), static_cast<double>(image->height())};
}

ImportPrimaryPhotoFocusPolicy::PixelSize policySize(PhotoViewportSize size) { return {size.width, size.height}; }

}  // namespace

// Any kind other than eye reads as "Subject".
std::string displayName(ImportPrimaryPhotoFocusKind kind) { return kind == Kind::eye ? "Eye" : "Subject"; }

// The hook captures `this`, so the loading runs this object's reapply whenever its images settle
// or a snapshot arrives while the reapply flag is set.
PrimaryPhotoFocus::PrimaryPhotoFocus(State& state, ScannerView& scanner, PrimaryPhotoLoading& loading,
                                     std::function<GuidanceActions&()> guidance, Inputs inputs)
    : state_(state), scanner_(scanner), loading_(loading), guidance_(std::move(guidance)), inputs_(std::move(inputs)) {
    loading_.setReapplyFocus([this](const ImportMediaItem& item) { reapplyPrimaryPhotoFocusIfNeeded(item); });
}

// Each command gets a new random id even when the action repeats, so two identical commands in a
// row still differ in the stored field.
void PrimaryPhotoFocus::sendCommand(PhotoViewportCommand::Action action) {
    writesTo(state_).set<Field::primaryPhotoCommand>(PhotoViewportCommand{Uuid::random(), std::move(action)});
}

void PrimaryPhotoFocus::giveKeyboardFocus() {
    if (inputs_.takeKeyboardFocus) inputs_.takeKeyboardFocus();
}

void PrimaryPhotoFocus::setStatus(std::string text) { scanner_.setStatus(std::move(text)); }

// ------------------------------------------------------------ actions

void PrimaryPhotoFocus::setPrimaryPhotoFocusMode(std::optional<Kind> kind, bool showCoach,
                                                 const std::optional<std::string>& coachAction) {
    // A missing `currentPhoto` callback counts as no photo.
    const auto photo = inputs_.currentPhoto ? inputs_.currentPhoto() : std::nullopt;
    if (!photo) {
        setStatus("Select a photo before focusing the main view.");
        giveKeyboardFocus();
        return;
    }
    // The coach shows before the kind is checked, so turning focus off with `showCoach` shows it
    // too; without an action name it uses "main_photo_focus".
    if (showCoach)
        guidance_().showShortcutCoach(coachAction.value_or("main_photo_focus"),
                                    inputs_.focusShortcutTitle ? inputs_.focusShortcutTitle() : std::string(),
                                    "to focus the main photo");
    if (!kind) {
        resetPrimaryPhotoFocus();
        setStatus("Main photo returned to the full photo.");
        giveKeyboardFocus();
        return;
    }
    // The kind is stored before the target is looked for, so it stays on as a mode even for a
    // photo with no target, as the status text below says.
    writesTo(state_).set<Field::primaryPhotoFocusKind>(kind);
    // Prepares the full preview if it is missing and loads the focus display image, with no delay.
    loading_.loadPrimaryPhotoFullPreview(*photo, true, true, {});
    if (const auto target = primaryPhotoFocusTarget(*kind, *photo)) {
        // `reapplyPrimaryPhotoFocusIfNeeded` may write its own pair index again, or, without a
        // snapshot or a ready display image, only set the reapply flag and leave this one.
        writesTo(state_).set<Field::primaryPhotoFocusPairIndex>(target->pairIndex);
        reapplyPrimaryPhotoFocusIfNeeded(*photo);
        setStatus("Main photo focused on " + unicode_text::lowercased(boxKindName(target->kind)) + ".");
    } else {
        writesTo(state_).set<Field::primaryPhotoFocusPairIndex>(std::nullopt);
        const std::string name = displayName(*kind);
        setStatus("No " + unicode_text::lowercased(name) + " focus target for this photo. " + name +
                  " focus stays on for the next photo.");
    }
    giveKeyboardFocus();
}

// Traced from off: none goes forward to subject; subject going forward goes to eye; eye sets
// backward and goes to subject; subject going backward resets forward and leaves `next` empty,
// which turns focus off. The cycle is off, subject, eye, subject, off.
void PrimaryPhotoFocus::cyclePrimaryPhotoFocusMode() {
    using D = ImportFocusCycleDirection;
    const auto& s = state_.state();
    std::optional<Kind> next;
    if (!s.primaryPhotoFocusKind) {
        writesTo(state_).set<Field::primaryPhotoFocusCycleDirection>(D::forward);
        next = Kind::subject;
    } else if (*s.primaryPhotoFocusKind == Kind::subject) {
        if (s.primaryPhotoFocusCycleDirection == D::forward) {
            next = Kind::eye;
        } else {
            writesTo(state_).set<Field::primaryPhotoFocusCycleDirection>(D::forward);
        }
    } else {
        writesTo(state_).set<Field::primaryPhotoFocusCycleDirection>(D::backward);
        next = Kind::subject;
    }
    setPrimaryPhotoFocusMode(next, false, std::nullopt);
}

void PrimaryPhotoFocus::togglePrimaryPhotoFocusMode(Kind kind, bool showCoach,
                                                    const std::optional<std::string>& coachAction) {
    using D = ImportFocusCycleDirection;
    // Pressing the active kind turns focus off with the "main_photo_full" coach action and resets
    // the direction, so the next cycle starts at subject.
    if (state_.state().primaryPhotoFocusKind == kind) {
        writesTo(state_).set<Field::primaryPhotoFocusCycleDirection>(D::forward);
        setPrimaryPhotoFocusMode(std::nullopt, showCoach, std::string("main_photo_full"));
        return;
    }
    // Eye sets backward so a later cycle runs eye → subject → off; subject sets forward so it runs
    // subject → eye.
    writesTo(state_).set<Field::primaryPhotoFocusCycleDirection>(kind == Kind::eye ? D::backward : D::forward);
    setPrimaryPhotoFocusMode(kind, showCoach,
                             coachAction ? *coachAction
                                         : std::string(kind == Kind::eye ? "main_photo_eye" : "main_photo_subject"));
}

// Unlike the actions, this gives no keyboard focus and sets no status.
void PrimaryPhotoFocus::resetPrimaryPhotoFocus() {
    writesTo(state_).set<Field::primaryPhotoFocusKind>(std::nullopt);
    writesTo(state_).set<Field::primaryPhotoFocusCycleDirection>(ImportFocusCycleDirection::forward);
    writesTo(state_).set<Field::primaryPhotoFocusPairIndex>(std::nullopt);
    writesTo(state_).set<Field::primaryPhotoFocusNeedsSnapshotReapply>(false);
    sendCommand(PhotoViewportCommand::SetPreset{PhotoZoomPreset::fit});
}

// Clears the focus kind but keeps the cycle direction. The focus display image is dropped first,
// then the full preview is asked for without loading a focus image, before the pane toggles its
// zoom.
void PrimaryPhotoFocus::togglePrimaryPhotoZoom() {
    writesTo(state_).set<Field::primaryPhotoFocusKind>(std::nullopt);
    writesTo(state_).set<Field::primaryPhotoFocusPairIndex>(std::nullopt);
    writesTo(state_).set<Field::primaryPhotoFocusNeedsSnapshotReapply>(false);
    loading_.dropFocusDisplayImage();
    if (const auto photo = inputs_.currentPhoto ? inputs_.currentPhoto() : std::nullopt)
        loading_.loadPrimaryPhotoFullPreview(*photo, true, false, {});
    sendCommand(PhotoViewportCommand::ToggleZoom{});
    giveKeyboardFocus();
}

void PrimaryPhotoFocus::togglePrimaryAIIndicators() {
    using M = ImportAIIndicatorMode;
    const M mode = state_.state().primaryAIIndicatorMode;
    // Cycles hidden → focusLabels → boxes → hidden; any other value goes to hidden.
    writesTo(state_).set<Field::primaryAIIndicatorMode>(mode == M::hidden ? M::focusLabels
                                              : mode == M::focusLabels ? M::boxes
                                                                       : M::hidden);
    giveKeyboardFocus();
}

// ------------------------------------------------------------ targets

std::optional<ImportPrimaryPhotoFocusTarget> PrimaryPhotoFocus::primaryPhotoFocusTarget(
    Kind kind, const ImportMediaItem& item) const {
    const ImportAIAnalysis* found = primaryPhotoAnalysis(scanner_, item.id);
    // Only a complete analysis gives targets; a missing or unfinished one gives none.
    if (!found || found->status != ImportAIAnalysisStatus::complete) return std::nullopt;
    const ImportAIAnalysis& analysis = *found;
    const auto pairs = reviewPairs(analysis);
    // The first review pair, in `reviewPairs` order, whose subject or eye detection has a finite
    // box wins, and its index is kept as the pair index.
    for (std::size_t index = 0; index < pairs.size(); ++index) {
        const auto& detection = kind == Kind::subject ? pairs[index].subject : pairs[index].eye;
        if (detection && isFiniteBox(detection->box))
            return ImportPrimaryPhotoFocusTarget{detection->kind, detection->box, static_cast<std::int64_t>(index)};
    }
    // Without such a pair, eye falls back to the best eye detection and then to the best subject;
    // subject goes straight to the best subject. Fallbacks carry no pair index.
    if (kind == Kind::eye)
        if (const auto eye = analysis.bestDetection(BoxKind::eye); eye && isFiniteBox(eye->box))
            return ImportPrimaryPhotoFocusTarget{eye->kind, eye->box, std::nullopt};
    if (const auto subject = analysis.bestDetection(BoxKind::subject); subject && isFiniteBox(subject->box))
        return ImportPrimaryPhotoFocusTarget{subject->kind, subject->box, std::nullopt};
    return std::nullopt;
}

std::optional<std::pair<std::int64_t, ImportAIPartPair>> PrimaryPhotoFocus::primaryPhotoFeaturedFocusPair(
    const ImportMediaItem& item) const {
    const ImportAIAnalysis* found = primaryPhotoAnalysis(scanner_, item.id);
    if (!found || found->status != ImportAIAnalysisStatus::complete) return std::nullopt;
    auto pairs = reviewPairs(*found);
    if (pairs.empty()) return std::nullopt;
    std::int64_t index = 0;
    // An out-of-range or negative stored index falls back to the first pair: with 3 pairs, a
    // stored 5 gives pair 0.
    if (const auto wanted = state_.state().primaryPhotoFocusPairIndex;
        wanted && *wanted >= 0 && *wanted < static_cast<std::int64_t>(pairs.size()))
        index = *wanted;
    return std::pair(index, std::move(pairs[static_cast<std::size_t>(index)]));
}

PhotoZoomPreset PrimaryPhotoFocus::primaryPhotoFocusPreset(const ImportPrimaryPhotoFocusTarget& target,
                                                           PhotoViewportSize imageSize,
                                                           PhotoViewportSize usableViewportSize) {
    using ImportPrimaryPhotoFocusPolicy::requiredScale;
    // `m` is the box's longer side. Eye always gives 100 %. Head expands the box by 0.45·m clamped
    // to 0.035–0.2 (m = 0.1 gives 0.045, m = 0.5 gives 0.2).
    const double m = std::max(target.box.width, target.box.height);
    const auto image = policySize(imageSize);
    const auto viewport = policySize(usableViewportSize);
    switch (target.kind) {
        case BoxKind::eye: return PhotoZoomPreset::hundred;
        case BoxKind::head: {
            const double margin = std::clamp(0.45 * m, 0.035, 0.2);
            return PhotoZoomPresets::nearestPreset(requiredScale(target.box.expanded(margin), image, viewport), 0.75);
        }
        case BoxKind::subject: {
            // Subject expands by 0.22·m clamped to 0.025–0.12. The scale that fits the bare box,
            // at most 1, is passed to `nearestPreset`; below 0.25 the result is fit. The negated
            // test also sends NaN to fit.
            const double margin = std::clamp(0.22 * m, 0.025, 0.12);
            const double cap = std::min(1.0, requiredScale(target.box, image, viewport));
            if (!(cap >= 0.25)) return PhotoZoomPreset::fit;
            return PhotoZoomPresets::nearestPreset(requiredScale(target.box.expanded(margin), image, viewport), cap);
        }
    }
    return PhotoZoomPreset::fit;
}

PhotoViewportSize PrimaryPhotoFocus::primaryPhotoFocusDisplaySize(PhotoViewportSize fallback,
                                                                  const ImportMediaItem& item) const {
    // Sources in order: the full-size pixel size, a loaded focus image, the panel image only when
    // its loaded URL is the known full preview, the preview image, then `fallback` (the caller
    // passes the snapshot's image size).
    if (const auto size = loading_.fullSizePixelSize(item)) return *size;
    if (loading_.primaryPhotoFocusDisplayImageIsLoaded(item))
        if (const auto size = sizeOf(loading_.primaryPhotoFocusImageLoader().image())) return *size;
    const auto& panel = loading_.primaryPhotoAIPanelImageLoader();
    if (const auto known = loading_.knownPrimaryPhotoFullPreviewURL(item); known && panel.loadedURL() == known)
        if (const auto size = sizeOf(panel.image())) return *size;
    if (const auto size = sizeOf(loading_.primaryPhotoImageLoader().image())) return *size;
    return fallback;
}

PhotoViewportTransform PrimaryPhotoFocus::primaryPhotoFocusTransform(const ImportPrimaryPhotoFocusTarget& target,
                                                                     const ImportMediaItem& item) const {
    const auto& box = target.box;
    // The box centre, clamped into the image.
    const double cx = std::clamp(box.x + box.width / 2, 0.0, 1.0);
    const double cy = std::clamp(box.y + box.height / 2, 0.0, 1.0);
    const auto& snapshot = state_.state().primaryPhotoSnapshot;
    // Without a pane snapshot there is no size to compute a preset from: eye gets 100 %, the
    // others fit, centred on the box.
    if (!snapshot)
        return PhotoViewportTransform{target.kind == BoxKind::eye ? PhotoZoomPreset::hundred : PhotoZoomPreset::fit,
                                      {cx, cy}, target.kind != BoxKind::subject};
    const PhotoViewportSize image = primaryPhotoFocusDisplaySize(snapshot->imageSize, item);
    const PhotoViewportSize viewport = snapshot->viewportSize;
    const PhotoZoomPreset preset = primaryPhotoFocusPreset(target, image, viewport);
    const double s = scale(preset);
    const double sw = image.width * s;
    const double sh = image.height * s;
    // A head is set at 43 % of the pane's height instead of the middle. With a 1000-point pane and
    // a scaled height of 4000, y = cy − (430 − 500)/4000 = cy + 0.0175. The `sh > 1` guard avoids
    // dividing by a near-zero height.
    const double anchor = target.kind == BoxKind::head ? 0.43 : 0.5;
    double x = cx;
    double y = cy;
    if (sh > 1) y = cy - (viewport.height * anchor - viewport.height * 0.5) / sh;
    // Eye and head return unclamped, so their centre may leave part of the pane outside the image.
    if (target.kind != BoxKind::subject) return PhotoViewportTransform{preset, {x, y}, true};
    // An image no larger than the pane is centred at 0.5. Otherwise the centre is kept half a pane
    // from each edge: a 1000-point pane over a 4000-point image clamps it to 0.125–0.875.
    auto keepInside = [](double value, double scaled, double pane) {
        if (!(scaled > pane)) return 0.5;
        const double half = 2 * scaled > 1 ? pane / (2 * scaled) : pane;
        return std::min(std::max(value, half), 1 - half);
    };
    x = keepInside(x, sw, viewport.width);
    y = keepInside(y, sh, viewport.height);
    return PhotoViewportTransform{preset, {x, y}, false};
}

void PrimaryPhotoFocus::reapplyPrimaryPhotoFocusIfNeeded(const ImportMediaItem& item) {
    const auto& s = state_.state();
    // A request for a photo other than the pane's is ignored; with no pane photo recorded, it goes
    // on.
    if (s.primaryPhotoViewportItemID && *s.primaryPhotoViewportItemID != item.id) return;
    // With focus off nothing is owed, so the flag is cleared.
    if (!s.primaryPhotoFocusKind) {
        writesTo(state_).set<Field::primaryPhotoFocusNeedsSnapshotReapply>(false);
        return;
    }
    // Without a layout or a ready display image, the flag records the debt;
    // `handlePrimaryPhotoSnapshot` and the loading's settles pay it later.
    if (!s.primaryPhotoSnapshot || !loading_.primaryPhotoFocusDisplayImageIsReady(item)) {
        writesTo(state_).set<Field::primaryPhotoFocusNeedsSnapshotReapply>(true);
        return;
    }
    writesTo(state_).set<Field::primaryPhotoFocusNeedsSnapshotReapply>(false);
    const auto target = primaryPhotoFocusTarget(*s.primaryPhotoFocusKind, item);
    // Without a target the kind stays on, but no command is sent and the pair index is cleared.
    if (!target) {
        writesTo(state_).set<Field::primaryPhotoFocusPairIndex>(std::nullopt);
        return;
    }
    writesTo(state_).set<Field::primaryPhotoFocusPairIndex>(target->pairIndex);
    const PhotoViewportTransform transform = primaryPhotoFocusTransform(*target, item);
    if (transform != s.primaryPhotoTransform) sendCommand(PhotoViewportCommand::SetTransform{transform});
}

}  // namespace kelvora
