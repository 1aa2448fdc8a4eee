#include "engine/analysis/import_ai_burst_evidence.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

#include "base/stable_merge_sort.h"
#include "engine/analysis/import_ai_analyzer.h"
#include "engine/analysis/import_ai_part_pair.h"

namespace kelvora::ImportAIBurstEvidence {

namespace {

using Kind = ZuzazadeZidevBoxKind;

// Reading of every code, made once.
const std::array<double, ImportAIFocusMap::maximumCode + 1>& readings() {
    static const auto table = [] {
        std::array<double, ImportAIFocusMap::maximumCode + 1> t{};
        for (std::size_t c = 0; c < t.size(); ++c) t[c] = ImportAIFocusMap::reading(static_cast<std::uint16_t>(c));
        return t;
    }();
    return table;
}

// What the comparison reads of one frame's analysis.
struct Frame {
    const ImportAIFocusMap* map = nullptr;
    double score = 0;
    double subjectSharpness = -1;
    std::optional<ZuzazadeZidevBox> subject;
    // Every reliable subject box (a photo of several birds has several).
    std::vector<ZuzazadeZidevBox> subjects;
    // The eye the photo's own first review pair shows, and every eye found.
    std::optional<ImportAIDetection> shownEye;
    // What the frame says of the eye to the burst: the shown eye, else its
    // most confident eye detection at `weakEyeFloor` (weak).
    std::optional<ImportAIDetection> offeredEye;
    bool weak = false;
    std::vector<ImportAIDetection> eyes;
    std::optional<ZuzazadeZidevPoint> eye;
    std::optional<ZuzazadeZidevPoint> head;
};

Frame frameOf(const ImportAIAnalysis& a) {
    Frame f;
    f.map = a.focusMap ? &*a.focusMap : nullptr;
    f.score = a.scores.technicalScore.value_or(0);
    f.subjectSharpness = a.scores.subjectSharpness.value_or(-1);
    const auto reliable = ImportAIAnalyzer::reliableDetections(a.detections);
    if (auto s = ImportAIAnalyzer::bestDetection(Kind::subject, reliable)) f.subject = s->box;
    for (const auto& d : reliable)
        if (d.kind == Kind::subject) f.subjects.push_back(d.box);
    if (a.scores.eyeVisible)
        if (auto e = ImportAIAnalyzer::bestDetection(Kind::eye, reliable)) f.eye = e->point();
    if (const auto pairs = reviewPairs(a.detections); !pairs.empty() && pairs.front().eye && pairs.front().eye->point())
        f.shownEye = pairs.front().eye;
    for (const auto& d : a.detections)
        if (d.kind == Kind::eye && d.point()) f.eyes.push_back(d);
    f.offeredEye = f.shownEye;
    if (!f.offeredEye)
        for (const auto& e : f.eyes)
            if (e.confidence.value_or(0) >= weakEyeFloor &&
                (!f.offeredEye || *e.confidence > f.offeredEye->confidence.value_or(0)))
                f.offeredEye = e, f.weak = true;
    if (auto h = ImportAIAnalyzer::bestDetection(Kind::head, reliable)) f.head = h->box.centerPoint();
    return f;
}

// How a place in the reference frame is carried into another frame: about
// the subject boxes' centres, by the ratio of their sizes. The identity for
// a frame taken as framed alike.
struct Alignment {
    ZuzazadeZidevPoint from;  // the reference subject's centre
    ZuzazadeZidevPoint to;    // this frame's subject's centre
    double scale = 1;
    bool aligned = false;     // by the subject boxes
    ZuzazadeZidevBox box;     // this frame's subject box it is aligned by

    ZuzazadeZidevPoint into(ZuzazadeZidevPoint p) const {
        return {to.x + scale * (p.x - from.x), to.y + scale * (p.y - from.y)};
    }
    ZuzazadeZidevPoint back(ZuzazadeZidevPoint p) const {
        return {from.x + (p.x - to.x) / scale, from.y + (p.y - to.y) / scale};
    }
};

bool sameSize(double a, double b) { return b > 0 && std::abs(a / b - 1) <= alignedSizeTolerance; }

ZuzazadeZidevPoint centreOf(const ZuzazadeZidevBox& b) { return {b.x + b.width / 2, b.y + b.height / 2}; }

// The alignment of `f` to the reference frame: one scale for both sides (the
// geometric mean of the two sides' ratios), as a zoom scales a bird. By the
// frame's best subject box when it has the reference's size; else, in a
// photo of several birds whose detector ranked another bird first in this
// frame, by its box of that size nearest the reference's.
Alignment alignment(const Frame& reference, const Frame& f) {
    if (!reference.subject || !f.subject) return {};
    const auto& r = *reference.subject;
    const auto alike = [&](const ZuzazadeZidevBox& s) { return sameSize(s.width, r.width) && sameSize(s.height, r.height); };
    const ZuzazadeZidevBox* matched = alike(*f.subject) ? &*f.subject : nullptr;
    if (!matched) {
        const auto c = centreOf(r);
        double nearest = std::numeric_limits<double>::infinity();
        for (const auto& s : f.subjects) {
            const auto d = std::hypot(centreOf(s).x - c.x, centreOf(s).y - c.y);
            if (alike(s) && d < nearest) nearest = d, matched = &s;
        }
    }
    if (!matched) return {};
    const auto& s = *matched;
    return {centreOf(r), centreOf(s), std::sqrt((s.width / r.width) * (s.height / r.height)), true, s};
}

// The weighted mean reading of `map`, whose cells are carried back into the
// reference frame by `align`: weight 1 inside `bird`, plus the place's
// Gaussian (both in the reference frame; the Gaussian's spread in the
// reference frame's cells).
double focusOf(const ImportAIFocusMap& map, const Alignment& align, const ZuzazadeZidevBox& bird,
               const std::optional<ZuzazadeZidevPoint>& place) {
    const auto& table = readings();
    const auto columns = static_cast<std::size_t>(map.columns);
    const auto rows = static_cast<std::size_t>(map.rows);
    const auto atColumn = [&](std::size_t c) { return align.back({(static_cast<double>(c) + 0.5) / columns, 0}).x; };
    const auto atRow = [&](std::size_t r) { return align.back({0, (static_cast<double>(r) + 0.5) / rows}).y; };
    // The place's Gaussian is separable: one factor a column, one a row.
    std::vector<double> across(columns, 0.0), down(rows, 0.0);
    if (place) {
        const double s2 = 2 * placeSpread * placeSpread;
        for (std::size_t c = 0; c < columns; ++c) {
            const double d = (atColumn(c) - place->x) * columns;
            across[c] = std::exp(-d * d / s2);
        }
        for (std::size_t r = 0; r < rows; ++r) {
            const double d = (atRow(r) - place->y) * rows;
            down[r] = std::exp(-d * d / s2);
        }
    }
    double sum = 0, weight = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        const double y = atRow(r);
        const bool rowInBird = y >= bird.y && y <= bird.y + bird.height;
        if (!rowInBird && down[r] < 1e-4) continue;
        for (std::size_t c = 0; c < columns; ++c) {
            const double x = atColumn(c);
            double w = placeWeight * across[c] * down[r];
            if (rowInBird && x >= bird.x && x <= bird.x + bird.width) w += 1;
            if (w < 1e-4) continue;
            sum += w * table[std::min<std::uint16_t>(map.cells[r * columns + c], ImportAIFocusMap::maximumCode)];
            weight += w;
        }
    }
    return weight > 0 ? sum / weight : 0;
}

// The agreed eye carried into each frame (see the header); `best` lists the
// frames best first, `alignments` carry the reference frame into each.
std::vector<std::optional<ImportAIDetection>> agreedEyes(const std::vector<Frame>& frames,
                                                         const std::vector<std::size_t>& best,
                                                         const std::vector<Alignment>& alignments,
                                                         std::size_t reference) {
    std::vector<std::optional<ImportAIDetection>> out(frames.size());
    if (!frames[reference].subject) return out;
    // The aligned frames' eyes carried into the reference frame, best first.
    struct Seen {
        std::size_t frame;
        ZuzazadeZidevPoint at;
    };
    std::vector<Seen> seen;
    for (const std::size_t i : best)
        if (alignments[i].aligned && frames[i].offeredEye)
            seen.push_back({i, alignments[i].back(*frames[i].offeredEye->point())});
    if (seen.size() < 2) return out;
    // Distances in the pixels the frames were read at (all alike).
    const double W = static_cast<double>(frames[reference].map->readingWidth);
    const double H = static_cast<double>(frames[reference].map->readingHeight);
    const auto& r = *frames[reference].subject;
    const double reach = agreedEyeReach * std::max(r.width * W, r.height * H);
    const auto near = [&](ZuzazadeZidevPoint a, ZuzazadeZidevPoint b) {
        return std::hypot((a.x - b.x) * W, (a.y - b.y) * H) <= reach;
    };
    // Among `among`, the eye the most others lie near (the better frame's
    // among equals), when at least `least` and more than half lie there.
    const auto agreedAmong = [&](const std::vector<Seen>& among, std::size_t least) -> const Seen* {
        const Seen* found = nullptr;
        std::size_t most = 0;
        for (const Seen& s : among) {
            const auto count = static_cast<std::size_t>(
                std::ranges::count_if(among, [&](const Seen& o) { return near(s.at, o.at); }));
            if (count > most) most = count, found = &s;
        }
        return most >= least && 2 * most > among.size() ? found : nullptr;
    };
    // The shown eyes first; only when they agree on none, the weak ones
    // with them, in three frames or more.
    std::vector<Seen> shown;
    for (const Seen& s : seen)
        if (!frames[s.frame].weak) shown.push_back(s);
    const Seen* agreed = agreedAmong(shown, 2);
    if (!agreed) agreed = agreedAmong(seen, 3);
    if (!agreed) return out;
    const ImportAIDetection& eye = *frames[agreed->frame].offeredEye;
    const double from = alignments[agreed->frame].scale;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Alignment& a = alignments[i];
        if (!a.aligned) continue;
        if (frames[i].shownEye) {
            const auto q = a.back(*frames[i].shownEye->point());
            if (std::hypot((q.x - agreed->at.x) * W, (q.y - agreed->at.y) * H) <= 2 * reach) continue;
        }
        // Carried only onto a bird of the frame.
        const auto p = a.into(agreed->at);
        if (std::ranges::none_of(frames[i].subjects, [&](const ZuzazadeZidevBox& s) {
                return p.x >= s.x && p.x <= s.x + s.width && p.y >= s.y && p.y <= s.y + s.height;
            }))
            continue;
        // The frame's own eye there, of any confidence, is where the
        // subject boxes alone cannot say exactly: the nearest within reach.
        const ImportAIDetection* own = nullptr;
        double nearest = reach * a.scale;
        for (const auto& e : frames[i].eyes) {
            const auto q = *e.point();
            const double d = std::hypot((q.x - p.x) * W, (q.y - p.y) * H);
            if (d <= nearest) nearest = d, own = &e;
        }
        if (own) {
            out[i] = *own;
            out[i]->source = std::string(agreedEyeSource);
            continue;
        }
        ImportAIDetection carried = eye;
        carried.box.width = eye.box.width * a.scale / from;
        carried.box.height = eye.box.height * a.scale / from;
        carried.box.x = p.x - carried.box.width / 2;
        carried.box.y = p.y - carried.box.height / 2;
        // Its sharpness was read in another frame.
        carried.sharpness = std::nullopt;
        carried.source = std::string(agreedEyeSource);
        out[i] = std::move(carried);
    }
    return out;
}

}  // namespace

std::string_view toString(Basis basis) {
    switch (basis) {
        case Basis::eye: return "eye";
        case Basis::head: return "head";
        case Basis::subject: return "subject";
    }
    return "subject";
}

std::optional<Comparison> compare(std::span<const ImportAIAnalysis* const> analyses) {
    if (analyses.size() < 2) return std::nullopt;
    std::vector<Frame> frames;
    frames.reserve(analyses.size());
    for (const ImportAIAnalysis* a : analyses) {
        frames.push_back(frameOf(*a));
        const auto* map = frames.back().map;
        if (!map || map->cells.size() != static_cast<std::size_t>(map->columns * map->rows) ||
            !map->comparableWith(*frames.front().map))
            return std::nullopt;
    }

    // The best frames first: score, then the sharper subject, then burst order.
    std::vector<std::size_t> best(frames.size());
    std::iota(best.begin(), best.end(), std::size_t{0});
    stableMergeSort(best, [&](std::size_t a, std::size_t b) {
        if (frames[a].score != frames[b].score) return frames[a].score > frames[b].score;
        return frames[a].subjectSharpness > frames[b].subjectSharpness;
    });

    Comparison out;
    std::size_t reference = best.front();
    if (auto withEye = std::ranges::find_if(best, [&](std::size_t i) { return frames[i].eye.has_value(); });
        withEye != best.end()) {
        reference = *withEye;
        out.basis = Basis::eye;
        out.place = frames[reference].eye;
    } else if (auto withHead = std::ranges::find_if(best, [&](std::size_t i) { return frames[i].head.has_value(); });
               withHead != best.end()) {
        reference = *withHead;
        out.basis = Basis::head;
        out.place = frames[reference].head;
    }

    std::vector<Alignment> alignments;
    alignments.reserve(frames.size());
    std::optional<ZuzazadeZidevBox> bird;
    for (const Frame& f : frames) {
        alignments.push_back(alignment(frames[reference], f));
        if (!f.subject) continue;
        // The frame's box carried back onto the reference frame.
        const ZuzazadeZidevBox& own = alignments.back().aligned ? alignments.back().box : *f.subject;
        const auto a = alignments.back().back({own.x, own.y});
        const auto b = alignments.back().back({own.x + own.width, own.y + own.height});
        const double x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y;
        if (!bird) {
            bird = ZuzazadeZidevBox(x0, y0, x1 - x0, y1 - y0);
        } else {
            const double bx1 = std::max(bird->x + bird->width, x1), by1 = std::max(bird->y + bird->height, y1);
            bird->x = std::min(bird->x, x0);
            bird->y = std::min(bird->y, y0);
            bird->width = bx1 - bird->x;
            bird->height = by1 - bird->y;
        }
    }
    const ZuzazadeZidevBox region = bird.value_or(ZuzazadeZidevBox(0, 0, 1, 1));
    out.focus.reserve(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        out.focus.push_back(focusOf(*frames[i].map, alignments[i], region, out.place));
    out.agreedEye = agreedEyes(frames, best, alignments, reference);
    return out;
}

}  // namespace kelvora::ImportAIBurstEvidence
