/*
 * Turns one photo's AI analysis into the words and tone the interface shows for it: a verdict on
 * the photo's focus, a summary of its place in its burst, and both joined into one line.
 * photoVerdict goes through the analysis status first, then the subject-scale and detail floors,
 * then the usable-focus assessment's evidence and band. summary checks the top suggestion first,
 * then the status, then the suggestion of an unranked photo, then the rank within the burst, and
 * calls photoVerdict when it must know whether a frame's focus reads weak. combinedSummary takes
 * its rank, help and verdict parts from these two.
 */
#include "engine/analysis/import_ai_recommendation_text.h"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "engine/analysis/import_ai_usable_focus_scorer.h"
#include "engine/analysis/import_scanner_statics.h"

namespace kelvora {

// Problem, manual, pending and notRecommended count as weak; the return after the switch covers a
// value outside the listed enumerators.
bool isWeakTone(ImportAIRecommendationTone tone) {
    switch (tone) {
        case ImportAIRecommendationTone::problem:
        case ImportAIRecommendationTone::manual:
        case ImportAIRecommendationTone::pending:
        case ImportAIRecommendationTone::notRecommended: return true;
        case ImportAIRecommendationTone::reliable:
        case ImportAIRecommendationTone::candidate:
        case ImportAIRecommendationTone::compare: return false;
    }
    return false;
}

namespace ImportAIRecommendationText {

namespace {

using Tone = ImportAIRecommendationTone;

// Rounded halves away from zero, printed as a plain integer. Values beyond
// the integer range (or not finite) print as the rounded double.
std::string roundedText(double value) {
    // Rounds halves away from zero, so 2.5 prints "3" and -2.5 prints "-3"; the 9.0e18 bound keeps
    // the cast to long long inside its range, and NaN or infinity print through the double form.
    const double r = std::round(value);
    if (std::isfinite(r) && std::abs(r) < 9.0e18) return fmt::format("{}", static_cast<long long>(r));
    return fmt::format("{}", r);
}

// An absent value is never below the limit, so a missing score never triggers a low-floor message
// on its own.
bool below(const std::optional<double>& v, double limit) { return v && *v < limit; }

// Yields an empty string when the analysis has no pick-score title.
std::string pickScoreTitle(const ImportAIAnalysis& a) { return a.burstPickScoreTitle().value_or(""); }

// A margin that rounds below 1 (0.4 → 0) counts as a tie; an absent margin reads "Only a small
// margin ahead of #2", and 0.5 rounds to 1 and reads "Only 1 point ahead".
std::string closeRankHelp(std::optional<double> margin) {
    if (margin && std::round(*margin) < 1)
        return "Top score, but #2 is essentially tied. Choose by eye crop, pose, and moment.";
    return "Only " + marginTitle(margin) + " ahead of #2. Compare #1 and #2 at 100%.";
}

// Each optional sentence is appended only when its title or margin exists, so the help can shrink
// to the fixed first two sentences.
std::string aiBestHelp(const ImportAIAnalysis& a) {
    std::string help =
        "Best eye focus is the strongest reliable focus pick in this burst. It does not judge pose, composition, "
        "light, or background.";
    if (const auto pick = a.burstPickScoreTitle()) help += fmt::format(" Pick confidence: {}.", *pick);
    if (const auto lead = a.burstWinnerConfidenceTitle()) help += fmt::format(" Lead confidence: {}.", *lead);
    if (a.burstWinnerMargin) help += fmt::format(" {}", marginHelpSentence(a.burstWinnerMargin));
    return help;
}

// A frame is weak when its suggestion is notSuggested or lowConfidence, or its pick score or
// technical score is below 58; absent scores do not make it weak.
bool isWeakBestFrame(const ImportAIAnalysis& a) {
    return a.suggestion == ImportAISuggestionStatus::notSuggested ||
           a.suggestion == ImportAISuggestionStatus::lowConfidence || below(a.burstPickScore, 58) ||
           below(a.scores.technicalScore, 58);
}

// Checks run in order and the first failing one supplies the text; the 38 and 34 floors are the
// same ones photoVerdict applies, so the help agrees with the verdict shown beside it.
std::string topOneOnlyHelp(const ImportAIAnalysis& a) {
    if (below(a.scores.subjectScaleScore, 38))
        return "Top score, but the subject is too small for reliable eye detail. Review at 100% before selecting.";
    if (below(a.scores.detailQualityScore, 34))
        return "Top score, but fine feather detail is soft. It may be the best frame in a soft burst.";
    if (below(a.burstPickScore, 45))
        return "Top score, but pick confidence is only " + pickScoreTitle(a) +
               ". Review the eye crop before selecting.";
    if (below(a.burstWinnerConfidence, 45)) return closeRankHelp(a.burstWinnerMargin);
    return "Top score, but eye evidence is not strong enough for Best eye focus. Compare before selecting.";
}

// The score is left empty here and filled in by photoVerdict after the verdict is chosen.
PhotoVerdict verdict(std::string title, std::string reason, Tone tone) {
    return PhotoVerdict{std::move(title), std::move(reason), std::nullopt, tone};
}

}  // namespace

std::optional<std::string> rankBadgeTitle(const ImportAIAnalysis& a) {
    // Needs both a size and a rank and a burst of at least two; rank 2 of 5 gives "Top 2/5".
    if (!a.burstSize || !a.technicalRankInBurst || *a.burstSize <= 1) return std::nullopt;
    return fmt::format("Top {}/{}", *a.technicalRankInBurst, *a.burstSize);
}

// Rounding decides the wording: 0.6 gives "1 point", 2.4 gives "2 points", and 0.3 gives "0
// points".
std::string marginTitle(std::optional<double> margin) {
    if (!margin) return "a small margin";
    if (std::round(*margin) == 1) return "1 point";
    return roundedText(*margin) + " points";
}

std::string marginHelpSentence(std::optional<double> margin) {
    // Uses the same tie rule as closeRankHelp: a margin rounding below 1 is reported as a tie.
    if (margin && std::round(*margin) < 1) return "Essentially tied with #2. Choose by pose, moment, or background.";
    return "Lead over #2: " + marginTitle(margin) + ".";
}

std::string compactScoreTitle(std::optional<double> score) {
    if (!score) return "--";
    return roundedText(*score);
}

// Keeps pointers into `parts`, so they stay valid only for this call; empty parts are dropped, and
// so is a part equal to the one kept just before it, though not a repeat further back.
std::string joinedTitleParts(const std::vector<std::string>& parts) {
    std::vector<const std::string*> kept;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!kept.empty() && *kept.back() == part) continue;
        kept.push_back(&part);
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // Parts are joined with a spaced middle dot, so {"Rank #1", "Soft frame", "Soft frame",
        // ""} gives "Rank #1 · Soft frame".
        if (i > 0) out += " \u00b7 ";
        out += *kept[i];
    }
    return out;
}

PhotoVerdict photoVerdict(const ImportAIAnalysis& a) {
    const ImportAIUsableFocusAssessment assessment = ImportAIUsableFocusScorer::assess(a.scores);
    // Qualities stored in the scores take precedence; the assessment's values are used only when a
    // stored one is absent.
    const auto eyeQuality = a.scores.eyeFocusQuality ? a.scores.eyeFocusQuality : assessment.eyeQuality;
    const auto headQuality = a.scores.headFocusQuality ? a.scores.headFocusQuality : assessment.headQuality;

    // Any status other than complete returns here, before any score floor or focus evidence is
    // read.
    switch (a.status) {
        case ImportAIAnalysisStatus::degraded:
            return verdict("Partial analysis", "A model failed or fallback evidence was used.", Tone::manual);
        case ImportAIAnalysisStatus::retryableFailure:
        case ImportAIAnalysisStatus::permanentFailure:
            return verdict("Could not analyze", "Retry or inspect the photo manually.", Tone::problem);
        case ImportAIAnalysisStatus::skippedByPolicy:
            return verdict("Not analyzed by policy",
                           "Detailed focus stages were skipped by the explicit non-bird policy.", Tone::manual);
        case ImportAIAnalysisStatus::pending:
        case ImportAIAnalysisStatus::processing:
            return verdict("Analyzing", "Focus analysis is still running.", Tone::pending);
        case ImportAIAnalysisStatus::complete: break;
    }

    PhotoVerdict v = [&] {
        // Subject scale is tested before detail, so a frame failing both reads "Subject too
        // small".
        if (below(a.scores.subjectScaleScore, 38))
            return verdict("Subject too small", "Eye detail is too small to judge reliably.", Tone::problem);
        if (below(a.scores.detailQualityScore, 34))
            return verdict("Soft frame", "Fine feather detail is soft.", Tone::problem);
        using Evidence = ImportAIUsableFocusEvidence;
        using Band = ImportAIUsableFocusBand;
        switch (assessment.evidence) {
            case Evidence::subjectOnly:
                return verdict("Manual review", "No reliable eye or head detail found.", Tone::manual);
            case Evidence::none: return verdict("Manual review", "No reliable focus reading.", Tone::manual);
            case Evidence::headBackup:
                // Head-only evidence with an unknown band breaks out to the closing manual-review
                // verdict.
                if (assessment.band == Band::mixed || assessment.band == Band::strong)
                    return verdict("Check head", "Head detail is usable; eye is uncertain.", Tone::compare);
                if (assessment.band == Band::low)
                    return verdict("Soft frame", "No reliable eye detail found.", Tone::problem);
                break;
            case Evidence::eye:
                switch (assessment.band) {
                    case Band::low: return verdict("Soft frame", "Eye detail looks soft.", Tone::problem);
                    case Band::mixed:
                        // Soft eye (below 45) is tested first; then a head at least 8 points
                        // sharper than the eye, e.g. eye 50 and head 58, reads "Head is sharper
                        // than the eye".
                        if (below(eyeQuality, 45))
                            return verdict("Inspect eye", "Eye detail looks soft. Compare nearby frames.",
                                           Tone::compare);
                        if (headQuality && eyeQuality && *headQuality >= *eyeQuality + 8)
                            return verdict("Inspect eye", "Head is sharper than the eye.", Tone::compare);
                        return verdict("Borderline focus", "Compare nearby frames at 100%.", Tone::compare);
                    case Band::strong:
                        // Among strong eye readings, the burst's top suggestion wins first, then a
                        // technical score of at least 68; an absent technical score falls to
                        // "Usable focus".
                        if (ImportScannerStatics::isTopAISuggestion(a))
                            return verdict("Best eye focus", "Sharpest reliable eye in this burst.", Tone::reliable);
                        if (a.scores.technicalScore && *a.scores.technicalScore >= 68)
                            return verdict("Keeper candidate", "Eye detail is sharp.", Tone::candidate);
                        return verdict("Usable focus", "Eye detail is acceptable.", Tone::compare);
                    case Band::unknown: break;
                }
                break;
        }
        // Not reached by assessments: eye evidence is never `unknown` and head
        // evidence never lacks a band. Kept conservative.
        return verdict("Manual review", "No reliable focus reading.", Tone::manual);
    }();
    // Every verdict of a complete analysis carries the technical score, the floor verdicts
    // included.
    v.score = a.scores.technicalScore;
    return v;
}

Summary summary(const ImportAIAnalysis& a) {
    // The top suggestion is checked before the status, so it wins whatever the status reads.
    if (ImportScannerStatics::isTopAISuggestion(a))
        return Summary{"Best eye focus", rankBadgeTitle(a).value_or("Best"), aiBestHelp(a), Tone::reliable};
    switch (a.status) {
        case ImportAIAnalysisStatus::degraded:
            return Summary{"Partial analysis", "Partial",
                           "One or more AI stages failed or used a fallback. Review this photo manually.",
                           Tone::manual};
        case ImportAIAnalysisStatus::retryableFailure:
        case ImportAIAnalysisStatus::permanentFailure:
            return Summary{"Could not analyze", "Could not analyze",
                           "Kelvora could not complete this photo. Retry the analysis or review it manually.",
                           Tone::problem};
        case ImportAIAnalysisStatus::skippedByPolicy:
            return Summary{"Not analyzed by policy", "Skipped",
                           "Kelvora skipped the detailed focus stages under its explicit non-bird policy.",
                           Tone::manual};
        case ImportAIAnalysisStatus::pending:
        case ImportAIAnalysisStatus::processing:
            return Summary{"Analyzing", "Analyzing", "Still analyzing this photo. Rank and score may change.",
                           Tone::pending};
        case ImportAIAnalysisStatus::complete: break;
    }

    // Static, so the shared help text is built once and reused by both branches that name it.
    static const std::string notAutoPickedHelp =
        "Not auto-picked as Best eye focus. Focus reads usable; choose it if pose, moment, or composition is "
        "better.";
    // The same condition rankBadgeTitle needs, so a ranked summary always has a rank to print.
    const bool ranked = a.burstSize && a.technicalRankInBurst && *a.burstSize >= 2;
    if (!ranked) {
        static const std::string candidateHelp =
            "Usable quality, but not a clear burst winner. Compare if the pose matters.";
        switch (a.suggestion) {
            case ImportAISuggestionStatus::keeperCandidate:
                return Summary{"Usable focus", "Candidate", candidateHelp, Tone::compare};
            case ImportAISuggestionStatus::strongCandidate:
                return Summary{"Keeper candidate", "Strong", candidateHelp, Tone::candidate};
            case ImportAISuggestionStatus::lowConfidence:
                return Summary{"Uncertain", "Uncertain", "Weak AI read. Use the eye/head crop before deciding.",
                               Tone::manual};
            case ImportAISuggestionStatus::notSuggested:
                // For an unsuggested, unranked photo the verdict's tone decides between a weak
                // manual review and a plain not-auto-picked note.
                if (isWeakTone(photoVerdict(a).tone))
                    return Summary{"Manual review", "Manual",
                                   "Not auto-picked. Focus evidence is weak or incomplete; review only if the moment "
                                   "is unique.",
                                   Tone::manual};
                return Summary{"Not auto-picked", "Manual", notAutoPickedHelp, Tone::compare};
        }
    }

    // Holds a value because `ranked` was true to get here.
    const std::int64_t rank = *a.technicalRankInBurst;
    if (rank == 1) {
        const bool weak = isWeakBestFrame(a);
        const std::string title = weak ? "Weak #1" : "Rank #1";
        // The tone is problem when a floor failed or the frame is weak, while the title says "Weak
        // #1" only for isWeakBestFrame; a frame can thus read "Rank #1" with a problem tone.
        const bool problem = below(a.scores.subjectScaleScore, 38) || below(a.scores.detailQualityScore, 34) || weak;
        return Summary{title, title, topOneOnlyHelp(a), problem ? Tone::problem : Tone::compare};
    }
    // Lower ranks still suggested as candidates keep the compare tone and name their rank in the
    // short title.
    if (a.suggestion == ImportAISuggestionStatus::keeperCandidate ||
        a.suggestion == ImportAISuggestionStatus::strongCandidate)
        return Summary{"Usable focus", fmt::format("Candidate #{}", rank),
                       "Usable focus, but another frame has a stronger eye. Keep this only if pose or moment is "
                       "better.",
                       Tone::compare};
    if (isWeakTone(photoVerdict(a).tone))
        return Summary{"Technical rank", fmt::format("Rank #{}", rank),
                       "Technical rank only. This is not recommended as a focus keeper.", Tone::notRecommended};
    return Summary{"Manual choice", fmt::format("Rank #{}", rank), notAutoPickedHelp, Tone::compare};
}

CombinedSummary combinedSummary(const ImportAIAnalysis& a, const std::optional<std::string>& rankTitle) {
    const Summary s = summary(a);
    const PhotoVerdict v = photoVerdict(a);
    // A caller's rank title replaces the summary's title as the first part; a score of 71.6 gives
    // "Focus score 72/100".
    const std::string rankPart = rankTitle ? *rankTitle : s.title;
    const std::string scoreTitle = v.score ? "Focus score " + compactScoreTitle(v.score) + "/100" : "Score pending";
    CombinedSummary c;
    // The line form ends with the verdict's reason and the headline form omits it; repeated
    // neighbouring parts are dropped by joinedTitleParts.
    c.lineTitle = joinedTitleParts({rankPart, v.title, scoreTitle, v.reason});
    c.headlineTitle = joinedTitleParts({rankPart, v.title, scoreTitle});
    c.help = s.help;
    c.rankTitle = rankTitle;
    c.verdictTitle = v.title;
    c.scoreTitle = scoreTitle;
    c.score = v.score;
    c.reason = v.reason;
    // The tone comes from the verdict, not the summary, while the help comes from the summary.
    c.tone = v.tone;
    return c;
}

}  // namespace ImportAIRecommendationText

}  // namespace kelvora
