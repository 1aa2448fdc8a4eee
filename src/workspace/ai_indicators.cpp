/*
 * Builds what one photo's AI overlay and review card show. The public builders first drop
 * detections whose boxes cannot be drawn (via `drawable`), then pair the analysis once with
 * `reviewPairs`. They feed the same filtered analysis and pairs to the overlay and callout
 * builders in the anonymous namespace, so `marks` pairs only once. `ImportAIIndicatorMarksCache`
 * keeps the last marks per key. The card helpers combine the recommendation summary with colours
 * chosen from the analysis status.
 */
#include "workspace/ai_indicators.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "engine/analysis/import_ai_recommendation_text.h"
#include "engine/review/import_review_badges.h"

namespace kelvora {

namespace {

using Kind = ZuzazadeZidevBoxKind;
using CalloutKind = ImportAIFocusCalloutKind;

// Clamps to 0..1: for example 1.2 becomes 1.0 and -0.3 becomes 0.
double unit(double value) { return value <= 0 ? 0 : std::min(value, 1.0); }

// The analysis without its undrawable boxes: `analysis` itself when all are
// drawable (the usual case, no copy), else a copy kept in `storage`.
const ImportAIAnalysis& drawable(const ImportAIAnalysis& analysis, std::optional<ImportAIAnalysis>& storage) {
    // The common all-drawable case returns the caller's analysis by reference and copies nothing.
    if (std::ranges::all_of(analysis.detections, ImportAIIndicators::hasDrawableBox)) return analysis;
    storage = analysis;
    // The returned reference points into `storage`, so each caller declares `storage` in its own
    // scope so that it outlives the use of the result.
    std::erase_if(storage->detections, [](const ImportAIDetection& d) { return !ImportAIIndicators::hasDrawableBox(d); });
    return *storage;
}

// Dedupes by id through `ids`. Reliable stored detections come first, so on a duplicate id the
// stored record wins over the pair's copy. Pair parts are added even when not reliable.
std::vector<ImportAIDetection> overlayDetectionsOfDrawable(const ImportAIAnalysis& analysis,
                                                           const std::vector<ImportAIPartPair>& pairs) {
    std::vector<ImportAIDetection> out;
    std::unordered_set<std::string> ids;
    const auto take = [&](const ImportAIDetection& d) {
        // Needed even on a filtered analysis, because the two-argument overload passes caller
        // pairs that may hold undrawable parts.
        if (!ImportAIIndicators::hasDrawableBox(d)) return;
        if (ids.insert(d.id()).second) out.push_back(d);
    };
    for (const auto& d : analysis.detections)
        if (isReliableDetection(d)) take(d);
    for (const auto& pair : pairs) {
        if (pair.subject) take(*pair.subject);
        if (pair.head) take(*pair.head);
        if (pair.eye) take(*pair.eye);
    }
    return sortedForOverlay(std::move(out));
}

std::vector<ImportAIFocusCallout> focusCalloutsOfDrawable(const ImportAIAnalysis& analysis,
                                                          const std::vector<ImportAIPartPair>& pairs) {
    const ImportAIPartPair* first = pairs.empty() ? nullptr : &pairs.front();
    // Takes the first pair's part when it is present and drawable, else the analysis's best
    // detection of that kind, so each callout kind appears at most once.
    const auto chosen = [&](const std::optional<ImportAIDetection> ImportAIPartPair::*part, Kind kind) {
        if (first && (first->*part) && ImportAIIndicators::hasDrawableBox(*(first->*part))) return first->*part;
        return analysis.bestDetection(kind);
    };
    const auto subject = chosen(&ImportAIPartPair::subject, Kind::subject);
    const auto head = chosen(&ImportAIPartPair::head, Kind::head);
    const auto eye = chosen(&ImportAIPartPair::eye, Kind::eye);
    const ImportAIScores& scores = analysis.scores;

    std::vector<ImportAIFocusCallout> out;
    // The title is the kind's prefix followed by the score text, e.g. "Eye sharpness " plus the
    // text for the score.
    const auto add = [&](CalloutKind kind, std::optional<double> score, ZuzazadeZidevPoint anchor) {
        out.push_back({kind, std::string(ImportAIIndicators::calloutTitlePrefix(kind)) + scoreCalloutTitle(score),
                       anchor, ImportAIIndicators::calloutColor(kind), ImportAIIndicators::calloutDotSize(kind)});
    };
    if (eye) {
        // An eye without a point gets no callout, even when its box exists.
        if (const auto point = eye->point())
            add(CalloutKind::eyeSharpness, normalizedSharpness(eye->sharpness, scores.eyeSharpness), *point);
    }
    if (head) add(CalloutKind::headSharpness, normalizedSharpness(head->sharpness, scores.headSharpness),
                  head->box.centerPoint());
    if (subject) {
        auto sharpness = normalizedSharpness(subject->sharpness, scores.subjectSharpness);
        // Without a usable sharpness, the subject callout falls back to the subject quality score.
        if (!sharpness) sharpness = scores.subjectQualityScore;
        const ZuzazadeZidevPoint centre = subject->box.centerPoint();
        add(CalloutKind::subjectSharpness, sharpness, centre);
        if (scores.subjectScaleScore) {
            ZuzazadeZidevPoint lowerEdge;
            lowerEdge.x = centre.x;
            // The scale callout sits on the subject box's lower edge at its horizontal centre. For
            // example, y 0.7 and height 0.4 give 1.1, which is clamped to 1.0.
            lowerEdge.y = unit(subject->box.y + subject->box.height);
            add(CalloutKind::subjectScale, scores.subjectScaleScore, lowerEdge);
        }
    }
    return out;
}

}  // namespace

// Unlike the other entry points, the analysis is not filtered here; `take` still drops undrawable
// boxes from both the detections and the pairs.
std::vector<ImportAIDetection> overlayDetections(const ImportAIAnalysis& analysis,
                                                 const std::vector<ImportAIPartPair>& pairs) {
    return overlayDetectionsOfDrawable(analysis, pairs);
}

std::vector<ImportAIDetection> overlayDetections(const ImportAIAnalysis& analysis) {
    std::optional<ImportAIAnalysis> storage;
    const ImportAIAnalysis& a = drawable(analysis, storage);
    // Pairs are computed from the filtered analysis, so pairing never sees an undrawable box.
    return overlayDetectionsOfDrawable(a, reviewPairs(a));
}

std::vector<ImportAIFocusCallout> focusCallouts(const ImportAIAnalysis& analysis,
                                                const std::vector<ImportAIPartPair>& pairs) {
    std::optional<ImportAIAnalysis> storage;
    // The analysis is filtered, but the given pairs are used as they are; `chosen` rejects their
    // undrawable parts.
    return focusCalloutsOfDrawable(drawable(analysis, storage), pairs);
}

std::vector<ImportAIFocusCallout> focusCallouts(const ImportAIAnalysis& analysis) {
    std::optional<ImportAIAnalysis> storage;
    const ImportAIAnalysis& a = drawable(analysis, storage);
    return focusCalloutsOfDrawable(a, reviewPairs(a));
}

namespace ImportAIIndicators {

// Zero-size boxes and negative x or y pass; only a non-finite value or a negative width or height
// fails.
bool hasDrawableBox(const ImportAIDetection& detection) {
    const ZuzazadeZidevBox& b = detection.box;
    return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height) &&
           b.width >= 0 && b.height >= 0;
}

std::string labelTitle(const ImportAIDetection& detection) {
    switch (detection.kind) {
        case Kind::subject: return "Subject " + detection.confidenceTitle();
        case Kind::head:
            if (detection.source == estimatedEyeContextSource) return "Head est.";
            return "Head " + detection.confidenceTitle();
        case Kind::eye: return "Eye " + detection.confidenceTitle();
    }
    // Reached only for a kind value outside the three cases.
    return detection.confidenceTitle();
}

ImportReviewColor kindColor(ZuzazadeZidevBoxKind kind) {
    using C = ImportReviewColor::Kind;
    switch (kind) {
        case Kind::subject: return ImportReviewColor::role(C::cyan);
        case Kind::head: return ImportReviewColor::role(C::orange);
        case Kind::eye: return ImportReviewColor::role(C::standardGreen);
    }
    // Reached only for a kind value outside the three cases; it falls back to the subject colour.
    return ImportReviewColor::role(C::cyan);
}

ImportAIDetectionMark detectionMark(const ImportAIDetection& detection) {
    return {detection.id(), detection.kind, detection.box, detection.point(), labelTitle(detection),
            kindColor(detection.kind)};
}

ImportReviewColor calloutColor(ImportAIFocusCalloutKind kind) {
    using C = ImportReviewColor::Kind;
    switch (kind) {
        case CalloutKind::eyeSharpness: return ImportReviewColor::role(C::standardGreen);
        case CalloutKind::headSharpness: return ImportReviewColor::role(C::orange);
        case CalloutKind::subjectSharpness: return ImportReviewColor::role(C::cyan);
        case CalloutKind::subjectScale: return ImportReviewColor::role(C::mint);
    }
    return ImportReviewColor::role(C::standardGreen);
}

double calloutDotSize(ImportAIFocusCalloutKind kind) {
    switch (kind) {
        case CalloutKind::eyeSharpness: return 8;
        case CalloutKind::headSharpness:
        case CalloutKind::subjectSharpness: return 9;
        case CalloutKind::subjectScale: return 7;
    }
    // Reached only for a kind value outside the four cases.
    return 8;
}

std::string_view calloutTitlePrefix(ImportAIFocusCalloutKind kind) {
    switch (kind) {
        case CalloutKind::eyeSharpness: return "Eye sharpness ";
        case CalloutKind::headSharpness: return "Head sharpness ";
        case CalloutKind::subjectSharpness: return "Subject sharpness ";
        case CalloutKind::subjectScale: return "Subject scale ";
    }
    return {};
}

Marks marks(const ImportAIAnalysis& analysis) {
    // The status is checked before any copy or pairing, so a pending or failed analysis costs
    // nothing.
    if (analysis.status != ImportAIAnalysisStatus::complete) return {};
    std::optional<ImportAIAnalysis> storage;
    const ImportAIAnalysis& a = drawable(analysis, storage);
    const auto pairs = reviewPairs(a);
    Marks out;
    const auto detections = overlayDetectionsOfDrawable(a, pairs);
    out.detectionMarks.reserve(detections.size());
    for (const auto& d : detections) out.detectionMarks.push_back(detectionMark(d));
    out.focusCallouts = focusCalloutsOfDrawable(a, pairs);
    return out;
}

}  // namespace ImportAIIndicators

const ImportAIIndicators::Marks& ImportAIIndicatorMarksCache::marks(const Key& key, const ImportAIAnalysis* analysis) {
    // A matching key returns the stored marks even if `analysis` now points elsewhere. The
    // reference stays valid until a call with a different key.
    if (key_ && *key_ == key) return marks_;
    key_ = key;
    // A null analysis stores empty marks and still counts as a build.
    marks_ = analysis ? ImportAIIndicators::marks(*analysis) : ImportAIIndicators::Marks{};
    ++builds_;
    return marks_;
}

namespace ImportAICombinedReviewCard {

ImportReviewColor headlineColor(const ImportAIAnalysis& analysis) {
    if (analysis.status == ImportAIAnalysisStatus::complete) return ImportReviewColor::rgb(1.0, 0.84, 0.42);
    return ImportReviewColor::rgb(1, 1, 1).withOpacity(0.92);
}

std::string accessibilityTitle(std::string_view headlineTitle, std::string_view reason, std::string_view filename,
                               const std::optional<std::string>& contextTitle) {
    std::string out;
    // For example, headline "Keep", reason "Sharp eye", filename "a.jpg" and context "Burst 2"
    // give "Keep. Sharp eye. a.jpg, Burst 2.".
    out.append(headlineTitle).append(". ").append(reason).append(". ").append(filename);
    if (contextTitle && !contextTitle->empty()) out.append(", ").append(*contextTitle);
    out += '.';
    return out;
}

ImportAIReviewCardContent content(const ImportAIAnalysis& analysis, const std::optional<std::string>& rankTitle,
                                  std::optional<double> displayScore, std::string_view filename,
                                  const std::optional<std::string>& contextTitle) {
    const auto summary = ImportAIRecommendationText::combinedSummary(analysis, rankTitle);
    ImportAIReviewCardContent card;
    // The symbol depends only on whether the status is `complete`.
    card.symbolName = analysis.status == ImportAIAnalysisStatus::complete ? "brain.head.profile" : "clock";
    card.headlineTitle = summary.headlineTitle;
    card.headlineColor = headlineColor(analysis);
    card.reason = summary.reason;
    card.help = summary.help;
    // The badge colour combines the summary's tone with the score the caller displays, which may
    // differ from the analysis's own scores.
    card.badgeColor = ImportReviewScoreColor::reviewBadgeColor(analysis, summary.tone, displayScore);
    card.accessibilityTitle = accessibilityTitle(summary.headlineTitle, summary.reason, filename, contextTitle);
    return card;
}

}  // namespace ImportAICombinedReviewCard

}  // namespace kelvora
