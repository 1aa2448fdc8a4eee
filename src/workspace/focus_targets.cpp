/*
 * Picks a focus target from an analysis, first from its review pairs in order and then from the
 * best detection of a kind. It then derives the zoom preset and the clamped centre that show that
 * target. Every picker goes through `target`, so a detection with a non-finite box is skipped.
 */
#include "workspace/focus_targets.h"

#include <algorithm>
#include <cmath>

#include "engine/analysis/import_ai_part_pair.h"

namespace kelvora {

namespace {

using Kind = ZuzazadeZidevBoxKind;

bool isFinite(const ZuzazadeZidevBox& box) {
    return std::isfinite(box.x) && std::isfinite(box.y) && std::isfinite(box.width) && std::isfinite(box.height);
}

std::optional<FocusTarget> target(const std::optional<ImportAIDetection>& detection,
                                  std::optional<std::int64_t> pairIndex) {
    if (!detection || !isFinite(detection->box)) return std::nullopt;
    return FocusTarget{detection->kind, detection->box, pairIndex};
}

std::optional<FocusTarget> fallback(const ImportAIAnalysis& analysis, Kind kind) {
    return target(analysis.bestDetection(kind), std::nullopt);
}

double clampUnit(double value) {
    // `!(value > 0)` catches zero, negative values and NaN alike.
    if (!(value > 0)) return 0;  // also NaN
    return value > 1 ? 1 : value;
}

}  // namespace

std::optional<FocusTarget> subjectFocusTarget(const ImportAIAnalysis& analysis) {
    const auto pairs = reviewPairs(analysis);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // The first pair with a finite subject box wins, and its index is carried along.
        if (auto found = target(pairs[i].subject, static_cast<std::int64_t>(i))) return found;
    }
    return fallback(analysis, Kind::subject);
}

std::optional<FocusTarget> detailFocusTarget(const ImportAIAnalysis& analysis) {
    const auto pairs = reviewPairs(analysis);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto index = static_cast<std::int64_t>(i);
        // Eye comes before head within a pair, but an earlier pair's head beats a later pair's
        // eye.
        if (auto eye = target(pairs[i].eye, index)) return eye;
        if (auto head = target(pairs[i].head, index)) return head;
    }
    if (auto eye = fallback(analysis, Kind::eye)) return eye;
    return fallback(analysis, Kind::head);
}

PhotoZoomPreset focusPreset(const FocusTarget& target, PhotoViewportSize imageSize, PhotoViewportSize viewportSize) {
    if (target.kind != Kind::subject) return PhotoZoomPreset::hundred;
    const double longer = std::max(target.box.width, target.box.height);
    // The margin is 35 % of the longer side, clamped to 0.025...0.18. A 0.4-wide box gives 0.14, a
    // 0.05 box gives 0.0175 raised to 0.025, and NaN falls to 0.025.
    double margin = longer * 0.35;
    if (!(margin > 0.025)) {
        margin = 0.025;
    } else if (margin > 0.18) {
        margin = 0.18;
    }
    const ZuzazadeZidevBox grown = target.box.expanded(margin);
    // An image size of 1 or less leaves the box fraction as it is. A grown width of 0.5 on a 4000
    // px image gives 2000 px.
    const double pw = imageSize.width > 1 ? grown.width * imageSize.width : grown.width;
    const double ph = imageSize.height > 1 ? grown.height * imageSize.height : grown.height;
    const double wf = pw > 1 ? viewportSize.width / pw : viewportSize.width;
    const double hf = ph > 1 ? viewportSize.height / ph : viewportSize.height;
    // The smaller fit keeps the whole grown box in view: 1000 points over 2000 px gives 0.5.
    return PhotoZoomPresets::nearestPreset(std::min(wf, hf), 1.0);
}

PhotoViewportPoint focusCenter(const ZuzazadeZidevBox& box) {
    return {clampUnit(box.x + box.width * 0.5), clampUnit(box.y + box.height * 0.5)};
}

}  // namespace kelvora
