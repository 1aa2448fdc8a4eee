/*
 * Checks the pure geometry behind the import onboarding tour overlay. It covers when a target
 * rectangle counts as visible in its container, and where a step card is centred beside a focus
 * rectangle, including how it falls to the opposite side or is clamped. It also covers where the
 * connector meets the focus border, how a step index selects an entry, and how steps become
 * entries through a target resolver. Every test is a table of rectangles with the expected
 * numbers, so a change to any constant shows up as a failed row.
 */
#include "workspace/guidance/tour_geometry.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvora {
namespace import_tour_geometry_test {
namespace {

using namespace ImportTourGeometry;
using Edge = ImportOnboardingTourCardEdge;
using Target = ImportOnboardingTourTarget;

// A rectangle counts as visible when, on each axis, its part inside the 400 × 300 container is at
// least half of the smaller of its side and 24. A 100-wide rect needs 12 (half of 24), so 11 fails
// and 12 passes. A 10-wide rect needs 5, so 4.5 fails, and a rect that only touches the edge shows
// 0.
TEST(ImportTourGeometry, VisibilityNeedsHalfOfTheSmallerOfTheSideAnd24) {
    const QSizeF container(400, 300);
    struct Case {
        const char* name;
        QRectF rect;
        bool visible;
    };
    const std::vector<Case> cases{
        {"100 wide, 11 showing at the left edge", {-89, 50, 100, 40}, false},
        {"100 wide, 12 showing at the left edge", {-88, 50, 100, 40}, true},
        {"100 wide, 11 showing at the right edge", {389, 50, 100, 40}, false},
        {"100 wide, 12 showing at the right edge", {388, 50, 100, 40}, true},
        {"10 wide, 5 showing", {-5, 50, 10, 10}, true},
        {"10 wide, 4.5 showing", {-5.5, 50, 10, 10}, false},
        {"100 high, 11 showing at the bottom", {50, 289, 40, 100}, false},
        {"100 high, 12 showing at the top", {50, -88, 40, 100}, true},
        {"touching the edge only", {400, 50, 40, 40}, false},
        {"outside", {-50, -50, 20, 20}, false},
        {"inside", {10, 10, 20, 20}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rectIsVisible(c.rect, container), c.visible);
    }
}

// The expected points are card centres, 233 from the focus edge horizontally or 168 vertically,
// and centred on the focus along the other axis: `above` at y 400 gives 400 − 168 = 232, and
// `leading` at x 700 gives 700 − 233 = 467.
TEST(ImportTourGeometry, CardPositions) {
    struct Case {
        const char* name;
        Edge edge;
        std::optional<QRectF> focus;
        QSizeF container;
        QPointF expected;
    };
    // On the 400 × 300 window the card, twice 233 wide and twice 168 high, cannot lie beside the
    // middle rect, and every edge ends at (233, 168).
    const QRectF middle(150, 120, 100, 40);
    // When the preferred side lacks room the card moves to the other side: `below` at y 700..740
    // would need 740 + 336 > 900, so it goes above at 700 − 168 = 532, and `trailing` at x
    // 900..1000 would pass 1200, so it goes to 900 − 233 = 667. Both `center` and a missing focus
    // give the container's centre.
    const std::vector<Case> cases{
        // `above` 300 from the top: 300 - 336 < 0, so below (maxY + 168) ...
        {"above falls below", Edge::above, QRectF(500, 300, 100, 40), {1200, 900}, {550, 508}},
        // ... and clamped to H - 168 when that leaves the window.
        {"above falls below and clamps", Edge::above, QRectF(500, 300, 100, 40), {1200, 600}, {550, 432}},
        {"above fits", Edge::above, QRectF(500, 400, 100, 40), {1200, 900}, {550, 232}},
        {"below fits", Edge::below, QRectF(500, 100, 100, 40), {1200, 900}, {550, 308}},
        {"below falls above", Edge::below, QRectF(500, 700, 100, 40), {1200, 900}, {550, 532}},
        {"leading fits", Edge::leading, QRectF(700, 400, 100, 40), {1200, 900}, {467, 420}},
        {"leading falls trailing", Edge::leading, QRectF(100, 400, 100, 40), {1200, 900}, {433, 420}},
        {"trailing fits", Edge::trailing, QRectF(100, 400, 100, 40), {1200, 900}, {433, 420}},
        {"trailing falls leading", Edge::trailing, QRectF(900, 400, 100, 40), {1200, 900}, {667, 420}},
        {"center is unclamped", Edge::center, QRectF(10, 10, 30, 30), {400, 300}, {200, 150}},
        {"no focus", Edge::below, std::nullopt, {90, 60}, {45, 30}},
        // On a 400 x 300 window every card beside a spotlight sits at (233, 168).
        {"400x300 above", Edge::above, middle, {400, 300}, {233, 168}},
        {"400x300 below", Edge::below, middle, {400, 300}, {233, 168}},
        {"400x300 leading", Edge::leading, middle, {400, 300}, {233, 168}},
        {"400x300 trailing", Edge::trailing, middle, {400, 300}, {233, 168}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPointF p = cardPosition(c.edge, c.focus, c.container);
        EXPECT_DOUBLE_EQ(p.x(), c.expected.x());
        EXPECT_DOUBLE_EQ(p.y(), c.expected.y());
    }
}

// From outside, the pointer ends at the rect's point nearest to its start, e.g. (350, 260) clamps
// to the corner (300, 200); from inside it goes straight to the nearest edge. At the centre (200,
// 150) top and bottom are both 50 away and left and right 100, and the top edge wins.
TEST(ImportTourGeometry, PointerEndsOnTheNearestBorderPoint) {
    const QRectF f(100, 100, 200, 100);  // x 100..300, y 100..200
    struct Case {
        const char* name;
        QPointF from;
        QPointF expected;
    };
    const std::vector<Case> cases{
        {"left of the rect at its height", {20, 130}, {100, 130}},
        {"right of the rect", {400, 150}, {300, 150}},
        {"below and right", {350, 260}, {300, 200}},
        {"above", {180, 40}, {180, 100}},
        {"inside, nearest the left edge", {110, 150}, {100, 150}},
        {"inside, nearest the top edge", {200, 105}, {200, 100}},
        {"inside, nearest the bottom edge", {200, 195}, {200, 200}},
        {"inside, nearest the right edge", {295, 150}, {300, 150}},
        {"the centre: the top edge wins the tie with the bottom", {200, 150}, {200, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPointF p = connectorTargetPoint(c.from, f);
        EXPECT_DOUBLE_EQ(p.x(), c.expected.x());
        EXPECT_DOUBLE_EQ(p.y(), c.expected.y());
    }
}

// An entry at `offset` with one 10 × 10 rect; the selection test looks only at offsets.
ImportTourEntry entry(std::int64_t offset) { return {offset, {}, {QRectF(0, 0, 10, 10)}}; }

// Entries sit at offsets 0, 1 and 4. An index picks the entry with that offset, else the next
// larger one (2 gives 4), else the last (9 gives 4), and a negative index gives the first.
// `visibleIndex` is the entry's position in the list, so offset 4 is position 2.
TEST(ImportTourGeometry, SelectionFallsForwardElseToTheLastEntry) {
    const std::vector<ImportTourEntry> entries{entry(0), entry(1), entry(4)};
    struct Case {
        std::int64_t index;
        std::int64_t offset;
        std::int64_t visible;
    };
    for (const Case& c : std::vector<Case>{{0, 0, 0}, {1, 1, 1}, {2, 4, 2}, {4, 4, 2}, {9, 4, 2}, {-3, 0, 0}}) {
        SCOPED_TRACE(c.index);
        const ImportTourEntry* selected = selectedEntry(entries, c.index);
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(selected->offset, c.offset);
        EXPECT_EQ(visibleIndex(entries, selected), c.visible);
    }
    // With no entries there is nothing to select.
    EXPECT_EQ(selectedEntry({}, 0), nullptr);
    EXPECT_EQ(visibleOffsets(entries), (std::vector<std::int64_t>{0, 1, 4}));
}

// `availableEntries` keeps a step only if at least one of its targets resolves to a visible rect,
// and its offset is the step's position in the input, so `both` at position 1 gets offset 1.
// `hidden` has no rect at all, and `tiny`'s 2-wide rect is dropped as well.
TEST(ImportTourGeometry, EntriesKeepOnlyVisibleTargetsInTargetOrder) {
    // The second coach-mark step of the copy area spotlights two targets.
    ImportOnboardingTourStep both;
    both.targets = {Target::reviewExportButton, Target::copyBar};
    ImportOnboardingTourStep hidden;
    hidden.targets = {Target::compareTop};
    ImportOnboardingTourStep tiny;
    tiny.targets = {Target::focusControl};
    std::map<Target, QRectF> rects{{Target::reviewExportButton, {-200, 10, 100, 30}},  // off screen
                                   {Target::copyBar, {20, 250, 300, 30}},
                                   {Target::focusControl, {40, 40, 2, 30}}};  // too thin
    const TargetResolver resolve = [&](Target target) -> std::optional<QRectF> {
        auto found = rects.find(target);
        if (found == rects.end()) return std::nullopt;
        return found->second;
    };
    const auto entries = availableEntries({hidden, both, tiny}, resolve, {400, 300});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].offset, 1);
    EXPECT_EQ(entries[0].rects, std::vector<QRectF>{QRectF(20, 250, 300, 30)}) << "only the visible one";

    // Both visible: two rects in target order, and the focus is their union.
    rects[Target::reviewExportButton] = QRectF(300, 10, 80, 30);
    // Once both targets are visible, the rects follow the step's target order, not their place on
    // screen.
    const auto two = availableEntries({both}, resolve, {400, 300});
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].rects, (std::vector<QRectF>{QRectF(300, 10, 80, 30), QRectF(20, 250, 300, 30)}));
    // The union spans x 20..380 and y 10..280, hence 360 × 270; an empty list has no union.
    EXPECT_EQ(unionRect(two[0].rects), QRectF(20, 10, 360, 270));
    EXPECT_EQ(unionRect({}), std::nullopt);
}

// Holes grow by 5 on each side, so 60 × 30 becomes 70 × 40 at (95, 95). The 6 × 4 rect grows to 16
// × 14 and then to the 24 × 24 minimum around its centre (103, 102), which puts its corner at (91,
// 90).
TEST(ImportTourGeometry, SpotlightHolesAreOutsetAndAtLeast24) {
    EXPECT_EQ(spotlightRect(QRectF(100, 100, 60, 30)), QRectF(95, 95, 70, 40));
    EXPECT_EQ(spotlightRect(QRectF(100, 100, 6, 4)), QRectF(91, 90, 24, 24));
}

}  // namespace
}  // namespace import_tour_geometry_test
}  // namespace kelvora
