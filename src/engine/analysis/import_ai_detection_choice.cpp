// Choice of one detection per kind, the head that belongs to an eye, the
// guessed head box and the facing direction.

#include <algorithm>
#include <cmath>

#include "base/stable_merge_sort.h"
#include "engine/analysis/import_ai_analyzer.h"

namespace kelvora::ImportAIAnalyzer {

namespace {

double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }
double area(const ZuzazadeZidevBox& b) { return b.width * b.height; }

// Inclusive containment of `p` in `b` grown by `margin` on every side.
bool containsWidened(const ZuzazadeZidevBox& b, double margin, ZuzazadeZidevPoint p) {
    return b.x - margin <= p.x && p.x <= b.x + b.width + margin && b.y - margin <= p.y &&
           p.y <= b.y + b.height + margin;
}

// Clamping each extent at zero makes disjoint boxes give 0 instead of a negative or positive
// product of two negatives.
double overlapArea(const ZuzazadeZidevBox& a, const ZuzazadeZidevBox& b) {
    const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return std::max(w, 0.0) * std::max(h, 0.0);
}

}  // namespace

// Piecewise linear map of raw sharpness onto 0...100 that is continuous at every breakpoint:
// 40→28, 150→50, 240→88. Raw 200 gives 50+50×38/90 ≈ 71.1. The cap of 420 would give 115, so the
// score already reaches 100 at raw 320.
std::optional<double> normalizedSharpness(std::optional<double> raw) {
    if (!raw) return std::nullopt;
    double x = *raw;
    if (x <= 0) return 0.0;
    x = std::min(x, 420.0);
    if (x < 40) return 0.7 * x;
    if (x < 150) return 28 + (x - 40) * 0.2;
    if (x < 240) return 50 + (x - 150) * (38.0 / 90.0);
    return std::min(88 + (x - 240) * 0.15, 100.0);
}

// Per-kind confidence floor for a detection to count as reliable. The value after the switch
// covers kind values outside the named ones.
double reliableConfidenceFloor(ZuzazadeZidevBoxKind kind) {
    switch (kind) {
        case ZuzazadeZidevBoxKind::subject: return 0.4;
        case ZuzazadeZidevBoxKind::head: return 0.45;
        case ZuzazadeZidevBoxKind::eye: return 0.35;
    }
    return 0.35;
}

// A detection with no confidence is never reliable. The input order is kept.
std::vector<ImportAIDetection> reliableDetections(const std::vector<ImportAIDetection>& detections) {
    std::vector<ImportAIDetection> reliable;
    for (const auto& d : detections)
        if (d.confidence && *d.confidence >= reliableConfidenceFloor(d.kind)) reliable.push_back(d);
    return reliable;
}

// Quality on 0...100: 74 % normalised sharpness, 26 % confidence. Example: raw sharpness 200
// (71.1) and confidence 0.8 give 52.6 + 20.8 ≈ 73.4. Missing sharpness or confidence counts as 0.
double detectionQuality(const ImportAIDetection& d) {
    return 0.74 * normalizedSharpness(d.sharpness).value_or(0) + 0.26 * 100 * clamp(d.confidence.value_or(0), 0, 1);
}

// None when no detection has the kind. Otherwise the order is higher quality, then higher
// confidence, then larger box.
std::optional<ImportAIDetection> bestDetection(ZuzazadeZidevBoxKind kind,
                                               const std::vector<ImportAIDetection>& detections) {
    std::vector<ImportAIDetection> ofKind;
    for (const auto& d : detections)
        if (d.kind == kind) ofKind.push_back(d);
    if (ofKind.empty()) return std::nullopt;
    // Not a strict weak order (qualities within 0.5 fall through to the next
    // test), hence the merge sort that stays defined for any predicate.
    stableMergeSort(ofKind, [](const ImportAIDetection& a, const ImportAIDetection& b) {
        const double qa = detectionQuality(a);
        const double qb = detectionQuality(b);
        if (std::abs(qa - qb) > 0.5) return qa > qb;
        const double ca = a.confidence.value_or(0);
        const double cb = b.confidence.value_or(0);
        if (ca != cb) return ca > cb;
        return area(a.box) > area(b.box);
    });
    return ofKind.front();
}

std::optional<ImportAIDetection> bestContextualHead(const ImportAIDetection& eye,
                                                    const std::vector<ImportAIDetection>& detections,
                                                    const std::optional<ImportAIDetection>& subject) {
    const ZuzazadeZidevPoint e = eye.box.centerPoint();
    std::vector<ImportAIDetection> heads;
    for (const auto& h : detections) {
        if (h.kind != ZuzazadeZidevBoxKind::head) continue;
        const double reach = 0.35 * std::max(h.box.width, h.box.height);
        if (!containsWidened(h.box, reach, e)) continue;
        if (subject) {
            const bool centreNearSubject = containsWidened(subject->box, 0.04, h.box.centerPoint());
            // The 1e-6 floor keeps a zero-area head from dividing by zero.
            const bool mostlyInside = overlapArea(h.box, subject->box) / std::max(area(h.box), 1e-6) >= 0.45;
            if (!centreNearSubject && !mostlyInside) continue;
        }
        heads.push_back(h);
    }
    if (heads.empty()) return std::nullopt;
    const auto distance = [&](const ImportAIDetection& h) {
        const ZuzazadeZidevPoint c = h.box.centerPoint();
        return std::hypot(c.x - e.x, c.y - e.y);
    };
    stableMergeSort(heads, [&](const ImportAIDetection& a, const ImportAIDetection& b) {
        const double da = distance(a);
        const double db = distance(b);
        if (std::abs(da - db) > 0.01) return da < db;
        const double qa = detectionQuality(a);
        const double qb = detectionQuality(b);
        if (std::abs(qa - qb) > 0.5) return qa > qb;
        const double aa = area(a.box);
        const double ab = area(b.box);
        if (std::abs(aa - ab) > 1e-6) return aa < ab;
        return a.confidence.value_or(0) > b.confidence.value_or(0);
    });
    return heads.front();
}

// Without a subject the guess is a 0.08 square. With one, the width is 22 % of the subject width,
// within 0.035...0.18. The height is 28 % of the subject height, at least 72 % of the width and at
// most 0.18. Example: a 0.5×0.4 subject gives width 0.11 and height max(0.112, 0.0792) = 0.112.
// The point sits 48 % across and halfway down, and the box is clipped to the unit square, then
// constrained by the subject box.
ZuzazadeZidevBox inferredHeadBox(ZuzazadeZidevPoint p, const std::optional<ZuzazadeZidevBox>& s) {
    double width = 0.08;
    double height = 0.08;
    if (s) {
        width = clamp(0.22 * s->width, 0.035, 0.18);
        height = std::min(std::max(0.28 * s->height, 0.72 * width), 0.18);
    }
    ZuzazadeZidevBox box;
    box.x = clamp(p.x - 0.48 * width, 0, 1);
    box.y = clamp(p.y - 0.5 * height, 0, 1);
    box.width = std::min(1 - box.x, width);
    box.height = std::min(1 - box.y, std::max(height, 0.0));
    return s ? box.constrained(*s) : box;
}

// Compares the horizontal centres of the head and the subject. Example: a head at x=0.62 on a
// subject at 0.5 gives right. Differences under 0.035 give unknown.
ImportAIFacingDirection inferredFacingDirection(const std::optional<ZuzazadeZidevBox>& subjectBox,
                                                const std::optional<ZuzazadeZidevBox>& headBox) {
    if (!subjectBox || !headBox) return ImportAIFacingDirection::unknown;
    const double hx = headBox->centerPoint().x;
    const double sx = subjectBox->centerPoint().x;
    if (std::abs(hx - sx) < 0.035) return ImportAIFacingDirection::unknown;
    if (hx > sx) return ImportAIFacingDirection::right;
    if (hx < sx) return ImportAIFacingDirection::left;
    // Reached only when both comparisons fail, as with a non-finite centre.
    return ImportAIFacingDirection::unknown;
}

}  // namespace kelvora::ImportAIAnalyzer
