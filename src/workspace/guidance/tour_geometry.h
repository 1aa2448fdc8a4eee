#pragma once
// The pure geometry of the tour overlay, in the overlay's coordinates
// (origin top left, y downwards, points): which of a step's targets count as
// visible, which steps can be shown and which of them is current, the union
// of a step's rectangles, where the card's centre goes and where the pointer
// from the card ends. No widgets; any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "workspace/onboarding_tour.h"

namespace kelvora {

// A step the overlay can show: its offset in the kind's available steps and
// the visible rectangles of its targets, in target order (never empty).
struct ImportTourEntry {
    std::int64_t offset = 0;
    ImportOnboardingTourStep step;
    std::vector<QRectF> rects;
};

namespace ImportTourGeometry {

inline constexpr double cardWidth = 430;
inline constexpr double cardPlacementHeight = 300;  // the height assumed for placement
inline constexpr double cardMargin = 18;
inline constexpr double horizontalClamp = cardWidth / 2 + cardMargin;           // 233
inline constexpr double verticalClamp = cardPlacementHeight / 2 + cardMargin;   // 168
inline constexpr double spotlightOutset = 5;
inline constexpr double minimumSpotlightSide = 24;
inline constexpr double spotlightCornerRadius = 10;
inline constexpr double minimumTargetSide = 2;  // targets must be larger in both directions
inline constexpr double dimmingOpacity = 0.58;

// A target's rectangle, or none when it is not on screen.
using TargetResolver = std::function<std::optional<QRectF>(ImportOnboardingTourTarget)>;

// Whether `rect` shows enough inside (0, 0, size): at least half of
// min(side, 24) in each direction.
bool rectIsVisible(const QRectF& rect, const QSizeF& container);
// The visible rectangles of the step's targets, in target order.
std::vector<QRectF> spotlightRects(const ImportOnboardingTourStep& step, const TargetResolver& resolve,
                                   const QSizeF& container);
// The steps (the kind's available steps, in order) that have a visible target.
std::vector<ImportTourEntry> availableEntries(const std::vector<ImportOnboardingTourStep>& steps,
                                              const TargetResolver& resolve, const QSizeF& container);
// The first entry at or after `stepIndex`, else the last one; null for none.
const ImportTourEntry* selectedEntry(const std::vector<ImportTourEntry>& entries, std::int64_t stepIndex);
// The position of the first entry with the selected entry's offset (0 for none).
std::int64_t visibleIndex(const std::vector<ImportTourEntry>& entries, const ImportTourEntry* selected);
std::vector<std::int64_t> visibleOffsets(const std::vector<ImportTourEntry>& entries);
// The union of the rectangles; none for none.
std::optional<QRectF> unionRect(const std::vector<QRectF>& rects);
// The card's centre for the step's card edge next to the focus rectangle,
// falling back once to the opposite side and clamped into the container;
// the container's centre (unclamped) without a focus or for `center`.
QPointF cardPosition(ImportOnboardingTourCardEdge edge, const std::optional<QRectF>& focus, const QSizeF& container);
// The point of the focus rectangle's border nearest to `from`.
QPointF connectorTargetPoint(const QPointF& from, const QRectF& focus);
// The hole and ring around a target: 5 points larger on each side, at least
// 24 x 24, on the target's centre.
QRectF spotlightRect(const QRectF& target);

}  // namespace ImportTourGeometry
}  // namespace kelvora
