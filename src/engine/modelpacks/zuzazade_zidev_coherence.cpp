/*
 * Builds the final box list in one pass: subjects are sorted, duplicates suppressed and unreliable
 * ones dropped; heads are filtered by score floor and subject membership, suppressed, and one is
 * chosen per subject; then one subject is picked per chosen head and one eye per head. The helpers
 * share the overlap tests of ZuzazadeZidevHeadEyeRules and the duplicate thresholds 0.5, 0.84 and
 * 0.38 for subjects. The output is regrouped by kind and re-ranked from 0.
 */
#include "engine/modelpacks/zuzazade_zidev_coherence.h"

#include <algorithm>

namespace kelvora {
namespace {

using R = ZuzazadeZidevHeadEyeRules;
using C = ZuzazadeZidevCoherence;
using Box = ZuzazadeZidevBox;
using Head = ZuzazadeZidevHeadCandidate;

// An absent confidence sorts and ties as 0.
double conf0(const ZuzazadeZidevSuggestedBox& s) { return s.confidence.value_or(0); }

void sortByConfidence(std::vector<ZuzazadeZidevSuggestedBox>& list) {
    // Stable, so boxes with equal confidence keep their input order.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return conf0(a) > conf0(b); });
}

// Two boxes are duplicates when their IoU reaches `overlap`, or when containment reaches
// `contained` and their centres lie close; with factor 0.38 and a largest side of 0.5, centres up
// to 0.19 apart count as close.
bool duplicates(const Box& x, const Box& k, double overlap, double contained, double factor) {
    return R::iou(x, k) >= overlap ||
           (R::containment(x, k) >= contained &&
            R::centreDistance(x, k) <= factor * std::max({x.width, x.height, k.width, k.height}));
}

}  // namespace

std::vector<ZuzazadeZidevSuggestedBox> C::nonMaxSuppressed(const std::vector<Suggested>& list, double o, double c,
                                                           double f) {
    std::vector<Suggested> kept;
    // Each box is compared only with boxes already kept, so the earliest of a duplicate group
    // survives.
    for (const auto& x : list)
        if (std::none_of(kept.begin(), kept.end(), [&](const Suggested& k) { return duplicates(x.box, k.box, o, c, f); }))
            kept.push_back(x);
    return kept;
}

std::vector<ZuzazadeZidevSuggestedBox> C::reliableSubjectSuggestions(const std::vector<Suggested>& subjects) {
    std::vector<Suggested> out;
    for (const auto& s : subjects)
        if (!s.confidence || *s.confidence >= 0.25) out.push_back(s);
    // If every subject falls below the floor, the first (the most confident after sorting) is
    // kept, so a non-empty input never yields an empty list.
    if (out.empty() && !subjects.empty()) out.push_back(subjects.front());
    return out;
}

double C::subjectValue(const Head& h, const Suggested& s) {
    // Share of the head inside the subject.
    const double headOverlap = R::intersection(h.box, s.box) / std::max(R::area(h.box), 1e-6);
    // Example: confidence 0.8, head wholly inside, box 0.8 by 0.8 (area 0.64) gives 1.6 + 1 -
    // (0.64 - 0.42) x 0.65 = 2.457; areas up to 0.42 carry no penalty, and a missing confidence
    // counts as 0.5.
    return 2 * s.confidence.value_or(0.5) + headOverlap - std::max(0.0, (s.box.width * s.box.height - 0.42) * 0.65);
}

std::optional<ZuzazadeZidevSuggestedBox> C::bestSubjectSuggestion(const Head& h, const std::vector<Suggested>& list) {
    std::optional<Suggested> best;
    double bestValue = 0;
    for (const auto& s : list) {
        const double v = subjectValue(h, s);
        // The first candidate is always taken; an equal value replaces it only with a higher
        // confidence.
        if (!best || v > bestValue || (v == bestValue && conf0(s) > conf0(*best))) {
            best = s;
            bestValue = v;
        }
    }
    return best;
}

void C::appendUniqueSubject(const Suggested& s, std::vector<Suggested>& list) {
    if (std::none_of(list.begin(), list.end(), [&](const Suggested& e) { return duplicates(s.box, e.box, 0.5, 0.84, 0.38); }))
        list.push_back(s);
}

std::vector<ZuzazadeZidevSuggestedBox> C::displaySubjectSuggestions(const std::vector<Suggested>& trusted,
                                                                    const std::vector<Suggested>& fallback,
                                                                    const std::vector<Head>& heads) {
    // Without heads the trusted subjects are shown unchanged.
    if (heads.empty()) return trusted;
    std::vector<Suggested> result;
    auto holding = [](const std::vector<Suggested>& list, const Head& h) {
        std::vector<Suggested> out;
        for (const auto& s : list)
            if (R::headInSubject(h.box, s.box)) out.push_back(s);
        return out;
    };
    for (const auto& h : heads) {
        auto candidates = holding(trusted, h);
        // When no trusted subject holds the head, the suppressed list, including subjects below
        // the 0.25 floor, is searched.
        if (candidates.empty()) candidates = holding(fallback, h);
        if (auto best = bestSubjectSuggestion(h, candidates)) appendUniqueSubject(*best, result);
    }
    return result.empty() ? trusted : result;
}

std::vector<ZuzazadeZidevSuggestedBox> C::rerankedSuggestions(const std::vector<Suggested>& list) {
    std::vector<Suggested> out;
    for (auto kind : {ZuzazadeZidevBoxKind::subject, ZuzazadeZidevBoxKind::head, ZuzazadeZidevBoxKind::eye}) {
        std::vector<Suggested> group;
        for (const auto& s : list)
            if (s.kind == kind) group.push_back(s);
        sortByConfidence(group);
        // Ranks restart at 0 within each kind.
        for (std::size_t i = 0; i < group.size(); ++i) group[i].rank = static_cast<std::int64_t>(i);
        out.insert(out.end(), group.begin(), group.end());
    }
    return out;
}

std::vector<ZuzazadeZidevSuggestedBox> C::coherentSuggestions(
    const std::vector<Suggested>& suggestions, const std::optional<Box>& existingSubjectBox,
    const std::optional<Box>& existingHeadBox, const std::optional<std::vector<Head>>& headCandidates,
    const std::vector<ZuzazadeZidevHeadEyeCandidate>& eyes, const Image& image) {
    std::vector<Suggested> subjects;
    for (const auto& s : suggestions)
        if (s.kind == ZuzazadeZidevBoxKind::subject) subjects.push_back(s);
    sortByConfidence(subjects);
    const auto suppressed = nonMaxSuppressed(subjects, 0.5, 0.84, 0.38);
    const auto reliable = reliableSubjectSuggestions(suppressed);

    std::vector<Box> subjectBoxes;
    // A caller-given subject replaces the detected ones for every membership test.
    if (existingSubjectBox) subjectBoxes.push_back(*existingSubjectBox);
    else
        for (const auto& s : reliable) subjectBoxes.push_back(s.box);

    const auto allHeads = headCandidates ? *headCandidates : R::eyeHeadCandidates(existingHeadBox, suggestions);
    std::vector<Head> heads;
    for (const auto& h : allHeads) {
        // The floor reads the head detector's own score where the run gave it.
        const auto score = h.detectorScore && h.suggestion && h.suggestion->confidence
                               ? h.detectorScore
                               : (h.suggestion ? h.suggestion->confidence : std::nullopt);
        // Heads scoring below 0.2 are dropped; a head without a suggestion is never dropped here.
        if (h.suggestion && score && *score < 0.2) continue;
        // With no subject boxes at all, every head belongs.
        bool belongs = subjectBoxes.empty();
        // A head tied to its own subject box is judged against that box alone.
        if (!belongs && h.subjectBox) belongs = R::headInSubject(h.box, *h.subjectBox);
        else if (!belongs)
            belongs = std::any_of(subjectBoxes.begin(), subjectBoxes.end(),
                                  [&](const Box& s) { return R::headInSubject(h.box, s); });
        if (belongs) heads.push_back(h);
    }

    // Computed once and shared by suppression and by each per-subject choice.
    const auto metrics = R::headFocusMetrics(heads, subjectBoxes, eyes, image);
    const auto survivors = R::nonMaxSuppressedHeadCandidates(heads, subjectBoxes, eyes, metrics);

    std::vector<Head> chosen;
    if (!subjectBoxes.empty()) {
        for (const auto& s : subjectBoxes) {
            std::vector<Head> group;
            for (const auto& h : survivors)
                if ((h.subjectBox && R::sameSubject(*h.subjectBox, s)) || R::headInSubject(h.box, s))
                    group.push_back(h);
            auto best = R::bestHeadCandidate(group, s, eyes, metrics);
            // A head that wins for two subjects is added once.
            if (best && std::find(chosen.begin(), chosen.end(), *best) == chosen.end()) chosen.push_back(*best);
        }
    } else if (auto best = R::bestHeadCandidate(survivors, std::nullopt, eyes, metrics)) {
        chosen.push_back(*best);
    }

    std::vector<Suggested> out;
    if (!existingSubjectBox) {
        const auto shown = displaySubjectSuggestions(reliable, suppressed, chosen);
        out.insert(out.end(), shown.begin(), shown.end());
    }
    if (!existingHeadBox)
        for (const auto& h : chosen)
            if (h.suggestion) out.push_back(*h.suggestion);
    for (const auto& h : chosen)
        if (auto e = R::bestEyeCandidate(h, subjectBoxes, eyes)) out.push_back(e->eye);
    return rerankedSuggestions(out);
}

}  // namespace kelvora
