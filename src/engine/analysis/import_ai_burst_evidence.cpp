#include "engine/analysis/import_ai_burst_evidence.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "base/stable_merge_sort.h"
#include "engine/analysis/import_ai_analyzer.h"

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
    if (a.scores.eyeVisible)
        if (auto e = ImportAIAnalyzer::bestDetection(Kind::eye, reliable)) f.eye = e->point();
    if (auto h = ImportAIAnalyzer::bestDetection(Kind::head, reliable)) f.head = h->box.centerPoint();
    return f;
}

struct Offset {
    double x = 0;
    double y = 0;
};

bool sameSize(double a, double b) { return b > 0 && std::abs(a / b - 1) <= alignedSizeTolerance; }

// The shift that carries the reference frame onto `f`.
Offset alignment(const Frame& reference, const Frame& f) {
    if (!reference.subject || !f.subject) return {};
    const auto& r = *reference.subject;
    const auto& s = *f.subject;
    if (!sameSize(s.width, r.width) || !sameSize(s.height, r.height)) return {};
    return {s.x + s.width / 2 - (r.x + r.width / 2), s.y + s.height / 2 - (r.y + r.height / 2)};
}

// The weighted mean reading of `map`, shifted by `offset` against the
// reference frame: weight 1 inside `bird`, plus the place's Gaussian.
double focusOf(const ImportAIFocusMap& map, Offset offset, const ZuzazadeZidevBox& bird,
               const std::optional<ZuzazadeZidevPoint>& place) {
    const auto& table = readings();
    const auto columns = static_cast<std::size_t>(map.columns);
    const auto rows = static_cast<std::size_t>(map.rows);
    // The place's Gaussian is separable: one factor a column, one a row.
    std::vector<double> across(columns, 0.0), down(rows, 0.0);
    if (place) {
        const double s2 = 2 * placeSpread * placeSpread;
        for (std::size_t c = 0; c < columns; ++c) {
            const double d = ((static_cast<double>(c) + 0.5) / columns - offset.x - place->x) * columns;
            across[c] = std::exp(-d * d / s2);
        }
        for (std::size_t r = 0; r < rows; ++r) {
            const double d = ((static_cast<double>(r) + 0.5) / rows - offset.y - place->y) * rows;
            down[r] = std::exp(-d * d / s2);
        }
    }
    double sum = 0, weight = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        const double y = (static_cast<double>(r) + 0.5) / rows - offset.y;
        const bool rowInBird = y >= bird.y && y <= bird.y + bird.height;
        if (!rowInBird && down[r] < 1e-4) continue;
        for (std::size_t c = 0; c < columns; ++c) {
            const double x = (static_cast<double>(c) + 0.5) / columns - offset.x;
            double w = placeWeight * across[c] * down[r];
            if (rowInBird && x >= bird.x && x <= bird.x + bird.width) w += 1;
            if (w < 1e-4) continue;
            sum += w * table[std::min<std::uint16_t>(map.cells[r * columns + c], ImportAIFocusMap::maximumCode)];
            weight += w;
        }
    }
    return weight > 0 ? sum / weight : 0;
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

    std::vector<Offset> offsets;
    offsets.reserve(frames.size());
    std::optional<ZuzazadeZidevBox> bird;
    for (const Frame& f : frames) {
        offsets.push_back(alignment(frames[reference], f));
        if (!f.subject) continue;
        // The frame's box carried back onto the reference frame.
        const double x0 = f.subject->x - offsets.back().x, y0 = f.subject->y - offsets.back().y;
        const double x1 = x0 + f.subject->width, y1 = y0 + f.subject->height;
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
        out.focus.push_back(focusOf(*frames[i].map, offsets[i], region, out.place));
    return out;
}

}  // namespace kelvora::ImportAIBurstEvidence
