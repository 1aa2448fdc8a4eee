/*
 * Builds the review pairs of one analysis. Reliable heads are taken sharpest first, and each
 * claims the best-focused free eye within reach plus the tightest subject around its centre. Eyes
 * left over pair with the nearest unreliable head that reaches them, or with a head box estimated
 * around them. The pairs are deduplicated by review quality and then sorted by focus. When the
 * burst agrees on an eye, that eye's pair replaces any pair on the same head and goes first. Every
 * comparison treats differences inside its band as ties and moves on to the next key.
 */
#include "engine/analysis/import_ai_part_pair.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "base/stable_merge_sort.h"
#include "engine/analysis/import_ai_analyzer.h"
#include "engine/analysis/import_ai_usable_focus_scorer.h"
#include "engine/core/value_hash.h"

namespace kelvora {
namespace {

// Areas closer than this compare as equal. It is also the floor for every area divisor, so a
// zero-area box yields a finite ratio instead of a division by zero.
constexpr double areaBand = 0.000001;
// Coordinates within 0.025 of each other count as the same position, so the comparison falls
// through to the next key.
constexpr double positionBand = 0.025;

double area(const ZuzazadeZidevBox& b) { return b.width * b.height; }
double confidenceValue(const ImportAIDetection& d) { return d.confidence.value_or(0); }
// A detection without a sharpness reading reads 0, so it ranks as the least sharp.
double normalized(const ImportAIDetection& d) {
    return ImportAIAnalyzer::normalizedSharpness(d.sharpness).value_or(0);
}
// An absent detection, or one without a calibrated reading, counts 0.
double calibrated(const std::optional<ImportAIDetection>& d) {
    if (!d) return 0;
    return ImportAIUsableFocusScorer::calibratedSharpness(d->sharpness).value_or(0);
}
double distance(ZuzazadeZidevPoint a, ZuzazadeZidevPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The box grown by `margin` on every side, not clipped; edges count as inside.
bool grownContains(const ZuzazadeZidevBox& b, double margin, ZuzazadeZidevPoint p) {
    // Example: a box at x 0.2 with width 0.3 and margin 0.025 accepts any x from 0.175 to 0.525
    // inclusive.
    return p.x >= b.x - margin && p.x <= b.x + b.width + margin && p.y >= b.y - margin &&
           p.y <= b.y + b.height + margin;
}
// How far beyond its edges a head may reach: 35% of its longer side. A 0.2 × 0.1 head reaches
// 0.07.
double reach(const ZuzazadeZidevBox& b) { return 0.35 * std::max(b.width, b.height); }

double intersectionArea(const ZuzazadeZidevBox& a, const ZuzazadeZidevBox& b) {
    const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    // Negative overlaps are clamped to 0, so disjoint boxes give 0 rather than a negative area.
    return (w > 0 ? w : 0) * (h > 0 ? h : 0);
}
double floored(double v) { return v <= areaBand ? areaBand : v; }

// Reliability floors per kind.
double floorOf(ZuzazadeZidevBoxKind kind) {
    switch (kind) {
    case ZuzazadeZidevBoxKind::subject: return 0.40;
    case ZuzazadeZidevBoxKind::head: return 0.45;
    case ZuzazadeZidevBoxKind::eye: return 0.35;
    }
    // Any value outside the three kinds gets floor 1, so it counts as reliable only at confidence
    // 1 or more.
    return 1;
}

int overlayRank(ZuzazadeZidevBoxKind kind) {
    switch (kind) {
    case ZuzazadeZidevBoxKind::subject: return 0;
    case ZuzazadeZidevBoxKind::head: return 1;
    case ZuzazadeZidevBoxKind::eye: return 2;
    }
    // Any other kind sorts after eyes.
    return 3;
}

// Focus sharpness, head sharpness and blended confidence of a pair.
double focusSharpness(const ImportAIPartPair& p) {
    // The eye's reading counts only when it exists; an eye without sharpness falls back to the
    // head's reading rather than scoring 0.
    if (p.eye && p.eye->sharpness) return calibrated(p.eye);
    if (p.head && p.head->sharpness) return calibrated(p.head);
    return 0;
}
// Without an eye this is 0, because the head's reading already served as the focus sharpness.
double headSharpness(const ImportAIPartPair& p) { return p.eye ? calibrated(p.head) : 0; }
double blendedConfidence(const ImportAIPartPair& p) {
    const auto e = p.eye ? p.eye->confidence : std::nullopt;
    const auto h = p.head ? p.head->confidence : std::nullopt;
    // Example: eye 0.8 and head 0.6 give 0.52 + 0.21 = 0.73.
    if (e && h) return 0.65 * *e + 0.35 * *h;
    if (e) return *e;
    if (h) return *h;
    return 0;
}
std::optional<ZuzazadeZidevBox> anchor(const ImportAIPartPair& p) {
    if (p.eye) return p.eye->box;
    if (p.head) return p.head->box;
    if (p.subject) return p.subject->box;
    return std::nullopt;
}

bool duplicates(const ImportAIPartPair& p, const ImportAIPartPair& r) {
    // Two eyes whose centres lie within 0.035 of each other are the same eye.
    if (p.eye && r.eye && distance(p.eye->box.centerPoint(), r.eye->box.centerPoint()) <= 0.035) return true;
    if (!p.head || !r.head) return false;
    const auto& a = p.head->box;
    const auto& b = r.head->box;
    const double i = intersectionArea(a, b);
    // Intersection over union of at least 0.35. Example: two 0.1 × 0.1 heads offset by 0.05 in x
    // give 0.005 / 0.015 ≈ 0.33, which is not enough.
    if (i / floored(area(a) + area(b) - i) >= 0.35) return true;
    const double cover = i / floored(std::min(area(a), area(b)));
    const double side = std::max({a.width, a.height, b.width, b.height});
    // This also catches a small head box lying mostly inside a larger one whose union ratio is
    // low. In the example above, cover is 0.005 / 0.01 = 0.5, below 0.72, so those two heads are
    // kept apart.
    return cover >= 0.72 && distance(a.centerPoint(), b.centerPoint()) <= 0.46 * side;
}

}  // namespace

double ImportAIPartPair::reviewQualityScore() const {
    double score = 0;
    if (head) score += 100 + head->confidence.value_or(0) * 50;
    if (eye) score += 160 + eye->confidence.value_or(0) * 70;
    // Example: head confidence 0.8 and eye confidence 0.5, with no sharpness, give 140 + 195 =
    // 335.
    return score + calibrated(head) * 0.8 + calibrated(eye) * 1.2;
}

bool ImportAIPartPair::isBetterFocusedThan(const ImportAIPartPair& other) const {
    const double fa = focusSharpness(*this), fb = focusSharpness(other);
    // Each key decides only when the difference is beyond its band. Focus 70.3 against 70.6
    // differs by 0.3, so the decision passes to head sharpness.
    if (std::abs(fa - fb) > 0.5) return fa > fb;
    const double ha = headSharpness(*this), hb = headSharpness(other);
    if (std::abs(ha - hb) > 0.5) return ha > hb;
    const double ba = blendedConfidence(*this), bb = blendedConfidence(other);
    if (std::abs(ba - bb) > 0.01) return ba > bb;
    const double qa = reviewQualityScore(), qb = other.reviewQualityScore();
    if (std::abs(qa - qb) > 0.5) return qa > qb;
    const auto aa = anchor(*this), ab = anchor(other);
    // Position breaks the tie only when both pairs have an anchor. The leftmost comes first, then
    // the upper one.
    if (aa && ab) {
        if (std::abs(aa->x - ab->x) > positionBand) return aa->x < ab->x;
        if (std::abs(aa->y - ab->y) > positionBand) return aa->y < ab->y;
    }
    // Equal ids return false both ways, which the stable sort treats as a tie.
    return id < other.id;
}

std::size_t hashValue(const ImportAIPartPair& pair) {
    std::size_t seed = std::hash<std::string>{}(pair.id);
    for (const auto* part : {&pair.subject, &pair.head, &pair.eye}) {
        // A presence flag is mixed in for each slot, so a pair with only a head hashes differently
        // from one that has only an eye.
        hashCombine(seed, part->has_value() ? 1 : 0);
        if (*part) hashCombine(seed, hashValue(**part));
    }
    return seed;
}

bool isReliableDetection(const ImportAIDetection& d) {
    return d.confidence && *d.confidence >= floorOf(d.kind);
}

bool isBetterFocusDetection(const ImportAIDetection& a, const ImportAIDetection& b) {
    const double na = normalized(a), nb = normalized(b);
    if (std::abs(na - nb) > 0.5) return na > nb;
    const double ca = confidenceValue(a), cb = confidenceValue(b);
    if (std::abs(ca - cb) > 0.01) return ca > cb;
    const double aa = area(a.box), ab = area(b.box);
    if (std::abs(aa - ab) > areaBand) return aa > ab;
    if (std::abs(a.box.x - b.box.x) > positionBand) return a.box.x < b.box.x;
    // The y position is compared last and without a band. Equal detections return false in both
    // directions.
    return a.box.y < b.box.y;
}

std::optional<ImportAIDetection> bestContaining(const std::vector<ImportAIDetection>& detections,
                                                ZuzazadeZidevPoint point) {
    // Copies are sorted smallest area first, and higher confidence first among equal areas. The
    // front entry is therefore the tightest box around the point; with no candidates the result is
    // none.
    std::vector<ImportAIDetection> kept;
    for (const auto& d : detections)
        if (grownContains(d.box, 0.025, point)) kept.push_back(d);
    stableMergeSort(kept, [](const ImportAIDetection& a, const ImportAIDetection& b) {
        const double aa = area(a.box), ab = area(b.box);
        if (std::abs(aa - ab) > areaBand) return aa < ab;
        return confidenceValue(a) > confidenceValue(b);
    });
    if (kept.empty()) return std::nullopt;
    return kept.front();
}

std::optional<ImportAIDetection> bestEye(const std::vector<ImportAIDetection>& eyes, const ImportAIDetection& head) {
    const double m = reach(head.box);
    const auto headCentre = head.box.centerPoint();
    std::vector<ImportAIDetection> kept;
    for (const auto& e : eyes)
        if (grownContains(head.box, m, e.box.centerPoint())) kept.push_back(e);
    stableMergeSort(kept, [&](const ImportAIDetection& a, const ImportAIDetection& b) {
        // Both directions are tested because a tie answers false each way, and only then do
        // distance to the head centre and confidence decide.
        if (isBetterFocusDetection(a, b)) return true;
        if (isBetterFocusDetection(b, a)) return false;
        const double da = distance(a.box.centerPoint(), headCentre);
        const double db = distance(b.box.centerPoint(), headCentre);
        if (std::abs(da - db) > 0.01) return da < db;
        return confidenceValue(a) > confidenceValue(b);
    });
    if (kept.empty()) return std::nullopt;
    return kept.front();
}

std::optional<ImportAIDetection> bestContextualHead(const std::vector<ImportAIDetection>& heads,
                                                    const ImportAIDetection& eye,
                                                    const std::optional<ImportAIDetection>& subject) {
    const auto p = eye.box.centerPoint();
    std::vector<ImportAIDetection> kept;
    for (const auto& h : heads) {
        // The head must reach the eye's centre. With a subject, the head's centre must lie inside
        // the subject grown by 0.04, or at least 45% of the head's area must lie inside it.
        if (!grownContains(h.box, reach(h.box), p)) continue;
        if (subject) {
            const bool centred = grownContains(subject->box, 0.04, h.box.centerPoint());
            const bool inside = intersectionArea(h.box, subject->box) / floored(area(h.box)) >= 0.45;
            if (!centred && !inside) continue;
        }
        kept.push_back(h);
    }
    stableMergeSort(kept, [&](const ImportAIDetection& a, const ImportAIDetection& b) {
        const double da = distance(a.box.centerPoint(), p);
        const double db = distance(b.box.centerPoint(), p);
        if (std::abs(da - db) > 0.01) return da < db;
        if (isBetterFocusDetection(a, b)) return true;
        if (isBetterFocusDetection(b, a)) return false;
        const double aa = area(a.box), ab = area(b.box);
        if (std::abs(aa - ab) > areaBand) return aa < ab;
        return a.id() < b.id();
    });
    if (kept.empty()) return std::nullopt;
    return kept.front();
}

std::vector<ImportAIDetection> sortedByImagePosition(std::vector<ImportAIDetection> detections) {
    stableMergeSort(detections, [](const ImportAIDetection& a, const ImportAIDetection& b) {
        // Left to right, then top to bottom, then higher confidence first.
        if (std::abs(a.box.x - b.box.x) > positionBand) return a.box.x < b.box.x;
        if (std::abs(a.box.y - b.box.y) > positionBand) return a.box.y < b.box.y;
        return confidenceValue(a) > confidenceValue(b);
    });
    return detections;
}

std::vector<ImportAIDetection> sortedByDetectionFocusQuality(std::vector<ImportAIDetection> detections) {
    stableMergeSort(detections, [](const ImportAIDetection& a, const ImportAIDetection& b) {
        if (isBetterFocusDetection(a, b)) return true;
        if (isBetterFocusDetection(b, a)) return false;
        return a.id() < b.id();
    });
    return detections;
}

std::vector<ImportAIDetection> sortedForOverlay(std::vector<ImportAIDetection> detections) {
    stableMergeSort(detections, [](const ImportAIDetection& a, const ImportAIDetection& b) {
        // Kind decides first, whatever the size.
        if (a.kind != b.kind) return overlayRank(a.kind) < overlayRank(b.kind);
        const double aa = area(a.box), ab = area(b.box);
        if (std::abs(aa - ab) > areaBand) return aa > ab;
        return a.id() < b.id();
    });
    return detections;
}

std::vector<ImportAIPartPair> deduplicatedReviewPairs(std::vector<ImportAIPartPair> pairs) {
    // Sorting by quality first means that, of any duplicates, the highest-quality pair is the one
    // kept. The scan compares each pair with every kept pair.
    stableMergeSort(pairs, [](const ImportAIPartPair& a, const ImportAIPartPair& b) {
        return a.reviewQualityScore() > b.reviewQualityScore();
    });
    std::vector<ImportAIPartPair> retained;
    for (auto& p : pairs) {
        const bool duplicate =
            std::ranges::any_of(retained, [&](const ImportAIPartPair& r) { return duplicates(p, r); });
        if (!duplicate) retained.push_back(std::move(p));
    }
    return retained;
}

std::vector<ImportAIPartPair> sortedByFocusQuality(std::vector<ImportAIPartPair> pairs) {
    stableMergeSort(pairs, [](const ImportAIPartPair& a, const ImportAIPartPair& b) { return a.isBetterFocusedThan(b); });
    return pairs;
}

namespace {

std::vector<ImportAIPartPair> pairsOf(const std::vector<ImportAIDetection>& all,
                                      const std::optional<ImportAIDetection>& burstEye) {
    // Only the first 256 detections in stored order take part; the rest are ignored entirely.
    const std::size_t count = std::min(all.size(), maxPairedDetections);
    std::vector<ImportAIDetection> subjects, heads, freeEyes;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& d = all[i];
        switch (d.kind) {
        case ZuzazadeZidevBoxKind::subject: subjects.push_back(d); break;
        case ZuzazadeZidevBoxKind::head: heads.push_back(d); break;
        case ZuzazadeZidevBoxKind::eye:
            // Unreliable eyes never enter a pair.
            if (isReliableDetection(d)) freeEyes.push_back(d);
            break;
        }
    }
    subjects = sortedByImagePosition(std::move(subjects));
    // Heads are walked sharpest first, so sharper heads claim eyes before duller ones do.
    heads = sortedByDetectionFocusQuality(std::move(heads));
    freeEyes = sortedByDetectionFocusQuality(std::move(freeEyes));
    std::vector<ImportAIDetection> contextHeads;
    std::vector<ImportAIPartPair> pairs;

    for (const auto& head : heads) {
        // An unreliable head forms no pair of its own but can still give context to an eye left
        // over.
        if (!isReliableDetection(head)) {
            contextHeads.push_back(head);
            continue;
        }
        auto subject = bestContaining(subjects, head.box.centerPoint());
        auto eye = bestEye(freeEyes, head);
        // The id is "<head id>-<eye id>", or "<head id>-no-eye".
        std::string id = head.id() + "-";
        if (eye) {
            const std::string eyeID = eye->id();
            // Removing the claimed eye by id keeps another head from taking it; every eye sharing
            // that id is removed.
            std::erase_if(freeEyes, [&](const ImportAIDetection& e) { return e.id() == eyeID; });
            id += eyeID;
        } else {
            id += "no-eye";
        }
        pairs.push_back({std::move(id), std::move(subject), head, std::move(eye)});
    }

    // An eye's pair: its subject and the nearest head among `candidates`
    // that reaches it, else a head estimated around it.
    const auto pairOfEye = [&subjects](const ImportAIDetection& eye, const std::vector<ImportAIDetection>& candidates) {
        const auto centre = eye.box.centerPoint();
        auto subject = bestContaining(subjects, centre);
        auto head = bestContextualHead(candidates, eye, subject);
        if (!head) {
            // The estimated head is placed by the analyzer around the eye's centre, inside the
            // subject when there is one. It is marked with the estimated source and takes the
            // eye's model version and rank.
            ImportAIDetection estimated;
            estimated.kind = ZuzazadeZidevBoxKind::head;
            estimated.box = ImportAIAnalyzer::inferredHeadBox(
                centre, subject ? std::optional<ZuzazadeZidevBox>(subject->box) : std::nullopt);
            estimated.modelVersion = eye.modelVersion;
            estimated.source = std::string(estimatedEyeContextSource);
            estimated.rank = eye.rank;
            head = std::move(estimated);
        }
        std::string id = head->id() + "-" + eye.id();
        return ImportAIPartPair{std::move(id), std::move(subject), std::move(head), eye};
    };
    // Left-over eyes look only among unreliable heads, because each reliable head has already made
    // its pair.
    for (const auto& eye : freeEyes) pairs.push_back(pairOfEye(eye, contextHeads));

    auto sorted = sortedByFocusQuality(deduplicatedReviewPairs(std::move(pairs)));
    // The eye the burst agrees on comes first, with any head of the photo
    // that reaches it; pairs on that head give way to it.
    if (burstEye) {
        // The agreed eye looks among all heads, reliable ones included. pairOfEye always sets a
        // head, so agreed.head can be dereferenced.
        auto agreed = pairOfEye(*burstEye, heads);
        // Any pair on the agreed head is removed, so that head appears once, in the first pair.
        std::erase_if(sorted, [&](const ImportAIPartPair& p) { return p.head && p.head->id() == agreed.head->id(); });
        sorted.insert(sorted.begin(), std::move(agreed));
    }
    return sorted;
}

}  // namespace

std::vector<ImportAIPartPair> reviewPairs(const ImportAIAnalysis& analysis) {
    return pairsOf(analysis.detections, analysis.burstEye);
}

std::vector<ImportAIPartPair> reviewPairs(const std::vector<ImportAIDetection>& detections) {
    return pairsOf(detections, std::nullopt);
}

std::optional<double> normalizedSharpness(std::optional<double> value, std::optional<double> fallback) {
    // `value` wins whenever it is present, even if `fallback` is also set.
    const auto reading = value ? value : fallback;
    if (!reading) return std::nullopt;
    return ImportAIAnalyzer::normalizedSharpness(reading);
}

std::string scoreCalloutTitle(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return "--";
    // std::round rounds halves away from zero. -0.4 rounds to -0.0, which casts to 0 and prints
    // "0".
    const double rounded = std::round(*value);
    // 2^63 is exactly representable; anything at or past it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // -2^63 itself still fits, being the smallest 64-bit integer, so only values below it are
    // refused.
    if (rounded >= limit || rounded < -limit) return "--";
    return fmt::format("{}", static_cast<std::int64_t>(rounded));
}

}  // namespace kelvora
