/*
 * Computes the tour overlay's layout from plain rectangles. Targets are resolved and filtered by
 * size and visibility into one entry per step, a stored step index is mapped onto those entries,
 * and the chosen entry's rectangles are united into a focus rectangle. That focus rectangle places
 * the card and ends the connector. The functions keep no state, so each result depends only on its
 * arguments and on the resolver.
 */
#include "workspace/guidance/tour_geometry.h"

#include <algorithm>
#include <cmath>

namespace kelvora::ImportTourGeometry {

bool rectIsVisible(const QRectF& r, const QSizeF& container) {
    const double width = container.width();
    const double height = container.height();
    // Any rectangle that does not overlap the container, including one that only touches its edge,
    // fails here.
    if (!(r.right() > 0 && r.bottom() > 0 && r.left() < width && r.top() < height)) return false;
    const double left = std::max(r.left(), 0.0);
    const double top = std::max(r.top(), 0.0);
    const double right = std::min(r.right(), width);
    const double bottom = std::min(r.bottom(), height);
    if (right < left || bottom < top) return false;
    // Example: a 30 x 30 rectangle at x = -20 in a 100-point container shows 10 points across.
    // Half of min(30, 24) is 12, so the rectangle is not visible.
    return right - left >= std::min(r.width(), minimumSpotlightSide) * 0.5 &&
           bottom - top >= std::min(r.height(), minimumSpotlightSide) * 0.5;
}

std::vector<QRectF> spotlightRects(const ImportOnboardingTourStep& step, const TargetResolver& resolve,
                                   const QSizeF& container) {
    std::vector<QRectF> rects;
    for (ImportOnboardingTourTarget target : step.targets) {
        const std::optional<QRectF> rect = resolve(target);
        if (!rect) continue;
        // Both sides must exceed 2 points strictly, so a 2 x 50 target is dropped before
        // visibility is checked.
        if (rect->width() > minimumTargetSide && rect->height() > minimumTargetSide && rectIsVisible(*rect, container))
            rects.push_back(*rect);
    }
    return rects;
}

std::vector<ImportTourEntry> availableEntries(const std::vector<ImportOnboardingTourStep>& steps,
                                              const TargetResolver& resolve, const QSizeF& container) {
    std::vector<ImportTourEntry> entries;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::vector<QRectF> rects = spotlightRects(steps[i], resolve, container);
        // The offset is the index in `steps`, so entries skip steps without visible targets but
        // keep their original positions.
        if (!rects.empty()) entries.push_back({static_cast<std::int64_t>(i), steps[i], std::move(rects)});
    }
    return entries;
}

const ImportTourEntry* selectedEntry(const std::vector<ImportTourEntry>& entries, std::int64_t stepIndex) {
    for (const ImportTourEntry& entry : entries)
        if (entry.offset >= stepIndex) return &entry;
    return entries.empty() ? nullptr : &entries.back();
}

std::int64_t visibleIndex(const std::vector<ImportTourEntry>& entries, const ImportTourEntry* selected) {
    if (!selected) return 0;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].offset == selected->offset) return static_cast<std::int64_t>(i);
    return 0;
}

std::vector<std::int64_t> visibleOffsets(const std::vector<ImportTourEntry>& entries) {
    std::vector<std::int64_t> offsets;
    offsets.reserve(entries.size());
    for (const ImportTourEntry& entry : entries) offsets.push_back(entry.offset);
    return offsets;
}

std::optional<QRectF> unionRect(const std::vector<QRectF>& rects) {
    if (rects.empty()) return std::nullopt;
    double left = rects.front().left(), top = rects.front().top();
    double right = rects.front().right(), bottom = rects.front().bottom();
    for (std::size_t i = 1; i < rects.size(); ++i) {
        left = std::min(left, rects[i].left());
        top = std::min(top, rects[i].top());
        right = std::max(right, rects[i].right());
        bottom = std::max(bottom, rects[i].bottom());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QPointF cardPosition(ImportOnboardingTourCardEdge edge, const std::optional<QRectF>& focus, const QSizeF& container) {
    using Edge = ImportOnboardingTourCardEdge;
    const double width = container.width();
    const double height = container.height();
    if (!focus || edge == Edge::center) return {width / 2, height / 2};
    const QRectF& f = *focus;
    const QPointF above(f.center().x(), f.top() - verticalClamp);
    const QPointF below(f.center().x(), f.bottom() + verticalClamp);
    const QPointF leading(f.left() - horizontalClamp, f.center().y());
    const QPointF trailing(f.right() + horizontalClamp, f.center().y());
    QPointF chosen;
    switch (edge) {
        // The preferred side is used only if a second clamp distance also fits, so that the whole
        // assumed card clears the edge. Example: a focus with top 200 fails 200 - 336 >= 0, so the
        // card goes below.
        case Edge::above: chosen = f.top() - 2 * verticalClamp >= 0 ? above : below; break;
        case Edge::below: chosen = f.bottom() + 2 * verticalClamp <= height ? below : above; break;
        case Edge::leading: chosen = f.left() - 2 * horizontalClamp >= 0 ? leading : trailing; break;
        case Edge::trailing: chosen = f.right() + 2 * horizontalClamp <= width ? trailing : leading; break;
        case Edge::center: break;
    }
    // Raised to the lower bound first, then lowered to the upper one.
    const double x = std::min(std::max(chosen.x(), horizontalClamp), std::max(horizontalClamp, width - horizontalClamp));
    const double y = std::min(std::max(chosen.y(), verticalClamp), std::max(verticalClamp, height - verticalClamp));
    return {x, y};
}

QPointF connectorTargetPoint(const QPointF& p, const QRectF& f) {
    const QPointF c(std::min(f.right(), std::max(f.left(), p.x())), std::min(f.bottom(), std::max(f.top(), p.y())));
    // Containment with the minimum edges inclusive and the maximum ones exclusive.
    const bool inside = c.x() >= f.left() && c.x() < f.right() && c.y() >= f.top() && c.y() < f.bottom();
    // For points outside the rectangle, and points on its right or bottom edge, the clamped point
    // already lies on the border.
    if (!inside) return c;
    // For an inside point, the four projections onto the edges are compared and a tie keeps the
    // earlier one. Example: focus 0,0 to 100,50 and point 10,20 give distances 10, 90, 20 and 30,
    // so 0,20 wins.
    const QPointF candidates[] = {{f.left(), c.y()}, {f.right(), c.y()}, {c.x(), f.top()}, {c.x(), f.bottom()}};
    QPointF best = candidates[0];
    double bestDistance = std::hypot(best.x() - p.x(), best.y() - p.y());
    for (std::size_t i = 1; i < std::size(candidates); ++i) {
        const double distance = std::hypot(candidates[i].x() - p.x(), candidates[i].y() - p.y());
        if (distance < bestDistance) {
            best = candidates[i];
            bestDistance = distance;
        }
    }
    return best;
}

QRectF spotlightRect(const QRectF& target) {
    const double width = std::max(minimumSpotlightSide, target.width() + 2 * spotlightOutset);
    const double height = std::max(minimumSpotlightSide, target.height() + 2 * spotlightOutset);
    // Example: a 100 x 10 target gives a 110 x 24 spotlight, because 10 + 10 is below the 24
    // minimum.
    return QRectF(target.center().x() - width / 2, target.center().y() - height / 2, width, height);
}

}  // namespace kelvora::ImportTourGeometry
