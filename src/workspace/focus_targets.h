#pragma once
// Where a focus zoom goes on one photo: the subject box, or the head or eye
// box, of its AI analysis, and the zoom step and centre that show it in a
// pane. Shared by the views that zoom onto a photo's subject (the compare
// panes, the viewer's focus mode).
//
// A target comes from the analysis' review pairs, best pair first; without a
// usable pair it falls back to the best detection of the kind (then it
// carries no pair index). A detection whose box holds a non-finite value is
// never a target: stored analyses come from a database.
//
// Pure; any thread.

#include <cstdint>
#include <optional>

#include "engine/core/import_ai_analysis.h"
#include "engine/core/photo_viewport_command.h"
#include "engine/core/photo_viewport_transform.h"
#include "engine/core/zuzazade_zidev_box.h"

namespace kelvora {

struct FocusTarget {
    ZuzazadeZidevBoxKind kind = ZuzazadeZidevBoxKind::subject;
    ZuzazadeZidevBox box;
    // The review pair the box came from; none for the best-detection fallback.
    std::optional<std::int64_t> pairIndex;

    bool isFallback() const { return !pairIndex.has_value(); }
    // The pair index, 0 for the fallback.
    std::int64_t pairIndexOrZero() const { return pairIndex.value_or(0); }
    bool operator==(const FocusTarget&) const = default;
};

// The first review pair's subject; else the best subject detection.
std::optional<FocusTarget> subjectFocusTarget(const ImportAIAnalysis& analysis);
// The first review pair with an eye or a head (its eye before its head);
// else the best eye detection, else the best head detection.
std::optional<FocusTarget> detailFocusTarget(const ImportAIAnalysis& analysis);

// The zoom step that shows the target in a pane of `viewportSize` points
// over an image of `imageSize` pixels: 100 % for a head or an eye; for a
// subject the smallest step at least as large as the scale that fits the box
// grown by 35 % of its longer side (a margin of 0.025 to 0.18 of the image),
// never past 100 %.
PhotoZoomPreset focusPreset(const FocusTarget& target, PhotoViewportSize imageSize, PhotoViewportSize viewportSize);

// The box centre, each coordinate clamped to 0...1 (a non-finite one is 0).
PhotoViewportPoint focusCenter(const ZuzazadeZidevBox& box);

}  // namespace kelvora
