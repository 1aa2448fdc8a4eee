/*
 * Splits a set of photos into short moments and orders or steps through those moments for review.
 * `stacksOf` sorts the photos by capture-order key and walks them in that order, opening a new
 * moment when the current one is full, when two neighbours' capture dates are too far apart, or
 * when their detection signatures differ. Each moment becomes an `ImportBurstStack` with an id, a
 * representative photo and a confidence built from its first and last signatures.
 * `ImportMomentNavigator` only reads stacks built this way: it reorders them to follow the
 * displayed photos and finds the stack one step away.
 */
#include "engine/review/import_burst_stacker.h"

#include "engine/analysis/import_capture_order.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "base/name_order.h"
#include "base/stable_merge_sort.h"
#include "engine/core/import_ai_analysis.h"

namespace kelvora {

// The trailing return covers values outside the three named cases, which the switch does not
// handle.
std::string_view toString(ImportBurstStackConfidence confidence) {
    switch (confidence) {
        case ImportBurstStackConfidence::high: return "high";
        case ImportBurstStackConfidence::medium: return "medium";
        case ImportBurstStackConfidence::low: return "low";
    }
    return "low";
}

std::string ImportBurstStack::filenameRange() const {
    if (items.empty()) return {};
    const std::string first = items.front().url.filename().string();
    const std::string last = items.back().url.filename().string();
    // For example, "a.jpg" then "c.jpg" gives "a.jpg-c.jpg", and a single item gives just "a.jpg".
    return first == last ? first : first + "-" + last;
}

namespace ImportBurstStacker {

namespace {

constexpr std::size_t kMaxMomentSize = 8;
constexpr double kMaxMomentGapSeconds = 0.85;

// Each part is empty when the analysis has no detection of that kind, so `similar` can skip it.
struct Signature {
    std::optional<ZuzazadeZidevBox> subject, head, eye;
};

// Returns nullptr when the map has no entry for the item's id, and callers treat that as "no
// evidence".
const ImportAIAnalysis* analysisOf(const ImportMediaItem& item, const ImportAIAnalysesByID& analysesByID) {
    auto found = analysesByID.find(item.id);
    return found == analysesByID.end() ? nullptr : found->second.get();
}

// A missing confidence counts as 0, and equal confidences go to the larger box area, so 0.8 with
// area 0.1 loses to 0.8 with area 0.2. On a full tie the earlier detection stays.
std::optional<ZuzazadeZidevBox> bestDetection(ZuzazadeZidevBoxKind kind, const ImportAIAnalysis& analysis) {
    const ImportAIDetection* best = nullptr;
    for (const auto& detection : analysis.detections) {
        if (detection.kind != kind) continue;
        if (!best) {
            best = &detection;
            continue;
        }
        const double c = detection.confidence.value_or(0), bc = best->confidence.value_or(0);
        const double area = detection.box.width * detection.box.height, bestArea = best->box.width * best->box.height;
        if (c > bc || (c == bc && area > bestArea)) best = &detection;
    }
    if (!best) return std::nullopt;
    return best->box;
}

// Empty unless the analysis is complete, so photos still in analysis never split a moment or raise
// its confidence.
std::optional<Signature> signature(const ImportMediaItem& item, const ImportAIAnalysesByID& analysesByID) {
    const ImportAIAnalysis* analysis = analysisOf(item, analysesByID);
    if (!analysis || analysis->status != ImportAIAnalysisStatus::complete) return std::nullopt;
    return Signature{bestDetection(ZuzazadeZidevBoxKind::subject, *analysis),
                     bestDetection(ZuzazadeZidevBoxKind::head, *analysis),
                     bestDetection(ZuzazadeZidevBoxKind::eye, *analysis)};
}

// Each centre coordinate is clamped to [0, 1], so a box with x 0.9 and width 0.4 has centre x 1.0,
// not 1.1.
std::pair<double, double> center(const ZuzazadeZidevBox& box) {
    auto clamp01 = [](double v) { return v <= 0 ? 0.0 : std::min(v, 1.0); };
    return {clamp01(box.x + box.width / 2), clamp01(box.y + box.height / 2)};
}

double centerDistance(const ZuzazadeZidevBox& a, const ZuzazadeZidevBox& b) {
    auto [ax, ay] = center(a);
    auto [bx, by] = center(b);
    return std::hypot(ax - bx, ay - by);
}

bool boxSimilar(const ZuzazadeZidevBox& a, const ZuzazadeZidevBox& b, double threshold) {
    if (centerDistance(a, b) > threshold) return false;
    const double areaA = a.width * a.height, areaB = b.width * b.height;
    const double larger = std::max(areaA, areaB);
    // Two zero-area boxes whose centres agree count as similar, and this also avoids dividing by
    // zero.
    if (larger <= 0) return true;
    // For example, areas 0.04 and 0.03 give a ratio of 0.75 and pass, while 0.04 and 0.02 give 0.5
    // and fail.
    return std::min(areaA, areaB) / larger >= 0.65;
}

// A part is compared only when both signatures have it, so a missing detection never separates two
// photos. Eyes are compared by centre only, with the tightest threshold.
bool similar(const Signature& a, const Signature& b) {
    if (a.subject && b.subject && !boxSimilar(*a.subject, *b.subject, 0.12)) return false;
    if (a.head && b.head && !boxSimilar(*a.head, *b.head, 0.1)) return false;
    if (!a.eye || !b.eye) return true;
    return centerDistance(*a.eye, *b.eye) <= 0.06;
}

using ChronoKey = ImportCaptureOrderKey;

ChronoKey chronoKey(const ImportMediaItem& item) { return ImportCaptureOrderKey(item); }
bool chronologicallyBefore(const ChronoKey& a, const ChronoKey& b) { return captureOrderBefore(a, b); }

// Negative infinity for a photo with no analysis or no score, so any scored photo beats it. The
// pick score is preferred over the technical score.
double scoreOf(const ImportMediaItem& item, const ImportAIAnalysesByID& analysesByID) {
    const ImportAIAnalysis* analysis = analysisOf(item, analysesByID);
    if (!analysis) return -std::numeric_limits<double>::infinity();
    if (analysis->burstPickScore) return *analysis->burstPickScore;
    if (analysis->scores.technicalScore) return *analysis->scores.technicalScore;
    return -std::numeric_limits<double>::infinity();
}

// Whether the burst ranking put `a` ahead of `b`, when it ranked both in the
// same burst: it compares the frames on the evidence they share, which their
// scores alone do not (a frame whose eye was not found may be the sharper).
std::optional<bool> rankedAhead(const ImportAIAnalysis* a, const ImportAIAnalysis* b) {
    // A lower rank number is ahead. There is no answer when either side lacks an analysis or a
    // rank, when the two sit in different bursts or in none, or when their ranks are equal.
    if (!a || !b || !a->burstID || a->burstID != b->burstID || !a->technicalRankInBurst ||
        !b->technicalRankInBurst || *a->technicalRankInBurst == *b->technicalRankInBurst)
        return std::nullopt;
    return *a->technicalRankInBurst < *b->technicalRankInBurst;
}

// Needs a non-empty moment. Each photo is compared with the current best, by burst rank when
// `rankedAhead` answers, else by score and then by the earlier capture. So with ranks 2 and 1 in
// one burst, rank 1 wins even if its score is lower.
std::size_t representativeIndex(const std::vector<ImportMediaItem>& moment, const ImportAIAnalysesByID& analysesByID) {
    std::size_t best = 0;
    double bestScore = scoreOf(moment[0], analysesByID);
    ChronoKey bestKey = chronoKey(moment[0]);
    for (std::size_t i = 1; i < moment.size(); ++i) {
        const double score = scoreOf(moment[i], analysesByID);
        ChronoKey key = chronoKey(moment[i]);
        const auto ahead = rankedAhead(analysisOf(moment[i], analysesByID), analysisOf(moment[best], analysesByID));
        if (ahead ? *ahead
                  : score > bestScore || (score == bestScore && chronologicallyBefore(key, bestKey))) {
            best = i;
            bestScore = score;
            bestKey = std::move(key);
        }
    }
    return best;
}

// The confidence depends only on the size and the two end photos. Under 2 photos it is low. If an
// end lacks a signature, 2–3 photos give low and 4 or more give medium. With both ends known, 4 or
// more give high when the ends are similar, else medium, and 2–3 give medium.
ImportBurstStackConfidence confidenceOf(const std::vector<ImportMediaItem>& moment,
                                        const ImportAIAnalysesByID& analysesByID) {
    const std::size_t n = moment.size();
    if (n < 2) return ImportBurstStackConfidence::low;
    auto first = signature(moment.front(), analysesByID);
    auto last = signature(moment.back(), analysesByID);
    if (!first || !last) return n < 4 ? ImportBurstStackConfidence::low : ImportBurstStackConfidence::medium;
    if (n >= 4) return similar(*first, *last) ? ImportBurstStackConfidence::high : ImportBurstStackConfidence::medium;
    return ImportBurstStackConfidence::medium;
}

// `Items`: a photo vector or shared photos.
template <typename Items>
std::vector<ImportBurstStack> stacksOf(const Items& items, const ImportAIAnalysesByID& analysesByID) {
    std::vector<ChronoKey> keys;
    keys.reserve(items.size());
    // Keys are built once, up front, so the sort does not rebuild them on every comparison.
    for (const auto& item : items) keys.push_back(chronoKey(item));
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts indexes instead of items, and the stable sort keeps the input order for equal keys.
    stableMergeSort(order, [&](std::size_t later, std::size_t earlier) {
        return chronologicallyBefore(keys[later], keys[earlier]);
    });

    std::vector<std::vector<ImportMediaItem>> moments;
    // Holds the previous photo's signature, not the moment's first, so a moment can drift
    // gradually. After a photo with no signature, the next photo is never split on signature.
    std::optional<Signature> lastSignature;
    for (std::size_t index : order) {
        const ImportMediaItem& item = items[index];
        auto itemSignature = signature(item, analysesByID);
        // A moment holds at most `kMaxMomentSize` photos, so the ninth photo of an unbroken run
        // opens a new one.
        bool opens = moments.empty() || moments.back().size() >= kMaxMomentSize;
        if (!opens) {
            const ImportMediaItem& last = moments.back().back();
            // Applied only when both dates exist: 10.0 s then 10.9 s differ by 0.9 > 0.85 and
            // split. Without dates, only the signature test can split.
            if (last.captureDate && item.captureDate &&
                std::abs(item.captureDate->secondsSinceReferenceDate - last.captureDate->secondsSinceReferenceDate) >
                    kMaxMomentGapSeconds)
                opens = true;
            else if (lastSignature && itemSignature && !similar(*lastSignature, *itemSignature))
                opens = true;
        }
        if (opens) moments.emplace_back();
        moments.back().push_back(item);
        lastSignature = std::move(itemSignature);
    }

    std::vector<ImportBurstStack> result;
    result.reserve(moments.size());
    for (std::size_t m = 0; m < moments.size(); ++m) {
        ImportBurstStack stack;
        stack.index = static_cast<std::int64_t>(m);
        stack.items = std::move(moments[m]);
        // Puts the moment's index together with its first photo's cache revision key.
        stack.id = "stack-" + std::to_string(m) + "-" + stack.items.front().cacheRevisionKey;
        stack.representativeItem = stack.items[representativeIndex(stack.items, analysesByID)];
        if (const ImportAIAnalysis* analysis = analysisOf(stack.representativeItem, analysesByID)) {
            // Same preference as `scoreOf`, but left empty instead of negative infinity when
            // neither score exists.
            stack.bestScore = analysis->burstPickScore ? analysis->burstPickScore : analysis->scores.technicalScore;
            stack.bestRank = analysis->technicalRankInBurst;
        }
        stack.confidence = confidenceOf(stack.items, analysesByID);
        result.push_back(std::move(stack));
    }
    return result;
}

}  // namespace

std::vector<ImportBurstStack> stacks(const std::vector<ImportMediaItem>& items, const ImportAIAnalysesByID& analysesByID) {
    return stacksOf(items, analysesByID);
}

std::vector<ImportBurstStack> stacksOfShared(const ImportSharedItems& items, const ImportAIAnalysesByID& analysesByID) {
    return stacksOf(items, analysesByID);
}

}  // namespace ImportBurstStacker

namespace ImportMomentNavigator {

std::vector<ImportBurstStack> displayOrderedStacks(const std::vector<ImportMediaItem>& displayItems,
                                                   const std::vector<ImportBurstStack>& sourceStacks) {
    // With nothing displayed or no stacks, the source order is returned as is.
    if (displayItems.empty() || sourceStacks.empty()) return sourceStacks;
    // Maps each photo id to the index of its stack, for the lookups in the display pass.
    std::map<std::filesystem::path, std::size_t> stackOfPhoto;
    for (std::size_t s = 0; s < sourceStacks.size(); ++s)
        for (const auto& item : sourceStacks[s].items) stackOfPhoto[item.id] = s;
    std::vector<ImportBurstStack> ordered;
    std::vector<std::string> seen;
    for (const auto& item : displayItems) {
        auto found = stackOfPhoto.find(item.id);
        if (found == stackOfPhoto.end()) continue;
        const ImportBurstStack& stack = sourceStacks[found->second];
        // Skips stacks already placed by an earlier displayed photo, matching by stack id.
        if (std::ranges::find(seen, stack.id) != seen.end()) continue;
        seen.push_back(stack.id);
        ordered.push_back(stack);
    }
    // Falls back to every stack when no displayed photo belongs to any of them.
    return ordered.empty() ? sourceStacks : ordered;
}

// Finds the current stack by the photo's membership first, then by `activeStackID`. A direction of
// 0 steps forward. From index 0 with a negative direction the step lands at -1, so nothing is
// returned.
std::optional<std::size_t> target(const std::filesystem::path& currentItemID,
                                  const std::optional<std::string>& activeStackID,
                                  const std::vector<ImportBurstStack>& stacks, int direction) {
    std::optional<std::size_t> current;
    for (std::size_t s = 0; s < stacks.size() && !current; ++s)
        if (std::ranges::any_of(stacks[s].items, [&](const ImportMediaItem& i) { return i.id == currentItemID; }))
            current = s;
    if (!current && activeStackID)
        for (std::size_t s = 0; s < stacks.size() && !current; ++s)
            if (stacks[s].id == *activeStackID) current = s;
    if (!current) return std::nullopt;
    const auto stepped = static_cast<std::ptrdiff_t>(*current) + (direction < 0 ? -1 : 1);
    if (stepped < 0 || stepped >= static_cast<std::ptrdiff_t>(stacks.size())) return std::nullopt;
    return static_cast<std::size_t>(stepped);
}

}  // namespace ImportMomentNavigator

}  // namespace kelvora
