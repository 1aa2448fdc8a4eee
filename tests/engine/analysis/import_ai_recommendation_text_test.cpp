/*
 * Checks the text layer that turns an import analysis record into a one-photo verdict, a burst
 * summary and a combined display line. Small builders make the records: analysis() gives a
 * complete record with raw focus readings, withStatus() changes only the status of a strong-eye
 * record, and topPick() and ranked() add the burst fields. The verdict and summary tests are
 * tables: each row's record goes through photoVerdict or summary, and its title, reason or badge
 * and help, and tone are compared. BuildingBlocks pins the rounding and joining helpers.
 * CombinedSummary checks how rank title, verdict title, score and reason are joined, and which
 * tone wins.
 */
#include "engine/analysis/import_ai_recommendation_text.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvora {
namespace import_ai_recommendation_text_test {
namespace {

namespace Text = ImportAIRecommendationText;
using Tone = ImportAIRecommendationTone;
using Status = ImportAIAnalysisStatus;
using Suggestion = ImportAISuggestionStatus;

// Separator that joinedTitleParts and combinedSummary put between parts, as the expected strings
// below show.
const std::string kDot = " \xC2\xB7 ";  // blank, U+00B7, blank

// A complete analysis with the given raw readings (eye readings visible).
ImportAIAnalysis analysis(std::optional<double> eye, std::optional<double> head = std::nullopt,
                          std::optional<double> subject = std::nullopt, std::optional<double> technical = 70) {
    ImportAIAnalysis a;
    a.status = Status::complete;
    a.scores.eyeSharpness = eye;
    // Visibility follows the eye argument, so passing nullopt makes the eye both unread and not
    // visible; the technical score defaults to 70, above the 68 that row 16 needs.
    a.scores.eyeVisible = eye.has_value();
    a.scores.headSharpness = head;
    a.scores.subjectSharpness = subject;
    a.scores.technicalScore = technical;
    return a;
}

ImportAIAnalysis withStatus(Status status) {
    // Starts from a sharp eye reading of 800, so any row built with it differs only in status; the
    // tables show that a non-complete status decides the text before any reading is looked at.
    auto a = analysis(800);
    a.status = status;
    return a;
}

// Sets every field that row 15 relies on for "Best eye focus": the top-candidate flag, a strong
// suggestion, and rank 1 in a burst of 3.
ImportAIAnalysis topPick(ImportAIAnalysis a) {
    a.isTopCandidate = true;
    a.suggestion = Suggestion::strongCandidate;
    a.burstSize = 3;
    a.technicalRankInBurst = 1;
    return a;
}

TEST(ImportAIRecommendationTextTest, VerdictTable) {
    struct Case {
        std::string row;
        ImportAIAnalysis analysis;
        std::string title;
        std::string reason;
        Tone tone;
    };
    // Both small-subject and soft-detail records keep an eye reading of 800, so rows 5 and 6 show
    // that these problems win over a sharp eye.
    auto smallSubject = analysis(800);
    smallSubject.scores.subjectScaleScore = 37.9;
    auto softDetail = analysis(800);
    softDetail.scores.detailQualityScore = 33.9;
    auto storedEyeQuality = analysis(300);     // calibrated 59, but the stored quality reads 40
    storedEyeQuality.scores.eyeFocusQuality = 40;
    // The 67.9 and 68 pair pins the keeper boundary: 68 reads "Keeper candidate" (row 16), while
    // 67.9 reads "Usable focus" (row 17).
    auto technical67 = analysis(800, std::nullopt, std::nullopt, 67.9);
    auto technical68 = analysis(800, std::nullopt, std::nullopt, 68);
    // The eye reading of 900 stays, but visibility is cleared; row "9 eye not visible" expects the
    // same text as having no eye at all, so an eye reading without visibility is not trusted.
    auto headBackupStrongEye = analysis(900, 2500);
    headBackupStrongEye.scores.eyeVisible = false;
    // Rows follow the verdict's order of checks, from status failures down to the usable-focus
    // fallback; the row label goes into SCOPED_TRACE so a failure names its row.
    const std::vector<Case> cases{
        {"1", withStatus(Status::degraded), "Partial analysis", "A model failed or fallback evidence was used.",
         Tone::manual},
        {"2 retryable", withStatus(Status::retryableFailure), "Could not analyze",
         "Retry or inspect the photo manually.", Tone::problem},
        {"2 permanent", withStatus(Status::permanentFailure), "Could not analyze",
         "Retry or inspect the photo manually.", Tone::problem},
        {"3", withStatus(Status::skippedByPolicy), "Not analyzed by policy",
         "Detailed focus stages were skipped by the explicit non-bird policy.", Tone::manual},
        {"4 pending", withStatus(Status::pending), "Analyzing", "Focus analysis is still running.", Tone::pending},
        {"4 processing", withStatus(Status::processing), "Analyzing", "Focus analysis is still running.",
         Tone::pending},
        {"5", smallSubject, "Subject too small", "Eye detail is too small to judge reliably.", Tone::problem},
        {"6", softDetail, "Soft frame", "Fine feather detail is soft.", Tone::problem},
        {"7", analysis(std::nullopt, std::nullopt, 300), "Manual review", "No reliable eye or head detail found.",
         Tone::manual},
        {"8", analysis(std::nullopt), "Manual review", "No reliable focus reading.", Tone::manual},
        {"9", analysis(std::nullopt, 300), "Check head", "Head detail is usable; eye is uncertain.", Tone::compare},
        {"9 eye not visible", headBackupStrongEye, "Check head", "Head detail is usable; eye is uncertain.",
         Tone::compare},
        {"10", analysis(std::nullopt, 100), "Soft frame", "No reliable eye detail found.", Tone::problem},
        {"11", analysis(100), "Soft frame", "Eye detail looks soft.", Tone::problem},
        {"12", analysis(150), "Inspect eye", "Eye detail looks soft. Compare nearby frames.", Tone::compare},
        {"12 stored quality", storedEyeQuality, "Inspect eye", "Eye detail looks soft. Compare nearby frames.",
         Tone::compare},
        {"13", analysis(300, 700), "Inspect eye", "Head is sharper than the eye.", Tone::compare},
        {"14", analysis(300, 400), "Borderline focus", "Compare nearby frames at 100%.", Tone::compare},
        {"15", topPick(analysis(800)), "Best eye focus", "Sharpest reliable eye in this burst.", Tone::reliable},
        {"16", technical68, "Keeper candidate", "Eye detail is sharp.", Tone::candidate},
        {"17", technical67, "Usable focus", "Eye detail is acceptable.", Tone::compare},
        {"17 no technical score", analysis(800, std::nullopt, std::nullopt, std::nullopt), "Usable focus",
         "Eye detail is acceptable.", Tone::compare},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("row " + c.row);
        const auto v = Text::photoVerdict(c.analysis);
        EXPECT_EQ(v.title, c.title);
        EXPECT_EQ(v.reason, c.reason);
        EXPECT_EQ(v.tone, c.tone);
        // A score is expected only for complete records; records from withStatus still carry a
        // technical score of 70, but the verdict must leave it empty.
        const auto expectedScore =
            c.analysis.status == Status::complete ? c.analysis.scores.technicalScore : std::nullopt;
        EXPECT_EQ(v.score, expectedScore);
    }
}

// Leaves the top-candidate flag false, so rows built here test rank-based text and never reach
// "Best eye focus"; the burst size defaults to 5.
ImportAIAnalysis ranked(ImportAIAnalysis a, std::int64_t rank, Suggestion suggestion, std::int64_t size = 5) {
    a.burstSize = size;
    a.technicalRankInBurst = rank;
    a.suggestion = suggestion;
    return a;
}

TEST(ImportAIRecommendationTextTest, SummaryTable) {
    struct Case {
        std::string row;
        ImportAIAnalysis analysis;
        std::string title;
        std::string badge;
        std::string help;
        Tone tone;
    };
    const std::string notAutoPicked =
        "Not auto-picked as Best eye focus. Focus reads usable; choose it if pose, moment, or composition is better.";
    const std::string bestHelp =
        "Best eye focus is the strongest reliable focus pick in this burst. It does not judge pose, composition, "
        "light, or background.";
    const std::string candidateHelp = "Usable quality, but not a clear burst winner. Compare if the pose matters.";

    // The pick score of 72.5, confidence of 64 and margin of 12.5 show up in row 1's help as 73%,
    // 64% and 13 points, so halves round up to whole numbers.
    auto topWithTitles = topPick(analysis(800));
    topWithTitles.burstPickScore = 72.5;
    topWithTitles.burstWinnerConfidence = 64;
    topWithTitles.burstWinnerMargin = 12.5;
    // Without a rank, the badge falls back to "Best" and not "Top 1/3".
    auto topUnranked = topPick(analysis(800));
    topUnranked.technicalRankInBurst.reset();
    // A burst of one: rank 1 here reads as a plain candidate (row "11 single photo"), not as "Rank
    // #1".
    auto single = ranked(analysis(800), 1, Suggestion::keeperCandidate, 1);
    auto rank1Solid = ranked(analysis(800), 1, Suggestion::keeperCandidate);
    // Variants of a solid rank-1 frame: subject scale 30 makes the tone a problem, a pick score of
    // 44.6 shows as "45%" with a "Weak #1" badge, margin 0.4 reads as a tie, and margin 3 reads
    // "Only 3 points ahead".
    auto smallRank1 = rank1Solid;
    smallRank1.scores.subjectScaleScore = 30;
    auto weakPick = rank1Solid;
    weakPick.burstPickScore = 44.6;
    auto closeTie = rank1Solid;
    closeTie.burstPickScore = 60;
    closeTie.burstWinnerConfidence = 40;
    closeTie.burstWinnerMargin = 0.4;
    auto closeLead = closeTie;
    closeLead.burstWinnerMargin = 3;

    const std::vector<Case> cases{
        {"1", topWithTitles, "Best eye focus", "Top 1/3",
         bestHelp + " Pick confidence: 73%. Lead confidence: 64%. Lead over #2: 13 points.", Tone::reliable},
        {"1 without rank", topUnranked, "Best eye focus", "Best", bestHelp, Tone::reliable},
        {"2", withStatus(Status::degraded), "Partial analysis", "Partial",
         "One or more AI stages failed or used a fallback. Review this photo manually.", Tone::manual},
        {"3", withStatus(Status::permanentFailure), "Could not analyze", "Could not analyze",
         "Kelvora could not complete this photo. Retry the analysis or review it manually.", Tone::problem},
        {"4", withStatus(Status::skippedByPolicy), "Not analyzed by policy", "Skipped",
         "Kelvora skipped the detailed focus stages under its explicit non-bird policy.", Tone::manual},
        {"5", withStatus(Status::processing), "Analyzing", "Analyzing",
         "Still analyzing this photo. Rank and score may change.", Tone::pending},
        {"6", ranked(analysis(800), 1, Suggestion::keeperCandidate, 1), "Usable focus", "Candidate", candidateHelp,
         Tone::compare},
        {"7", ranked(analysis(800), 1, Suggestion::strongCandidate, 1), "Keeper candidate", "Strong", candidateHelp,
         Tone::candidate},
        {"8", ranked(analysis(800), 1, Suggestion::lowConfidence, 1), "Uncertain", "Uncertain",
         "Weak AI read. Use the eye/head crop before deciding.", Tone::manual},
        {"9", analysis(std::nullopt), "Manual review", "Manual",
         "Not auto-picked. Focus evidence is weak or incomplete; review only if the moment is unique.",
         Tone::manual},
        {"10", analysis(800), "Not auto-picked", "Manual", notAutoPicked, Tone::compare},
        {"11 single photo", single, "Usable focus", "Candidate", candidateHelp, Tone::compare},
        {"11", rank1Solid, "Rank #1", "Rank #1",
         "Top score, but eye evidence is not strong enough for Best eye focus. Compare before selecting.",
         Tone::compare},
        {"11 small subject", smallRank1, "Rank #1", "Rank #1",
         "Top score, but the subject is too small for reliable eye detail. Review at 100% before selecting.",
         Tone::problem},
        {"11 weak pick", weakPick, "Weak #1", "Weak #1",
         "Top score, but pick confidence is only 45%. Review the eye crop before selecting.", Tone::problem},
        {"11 tied", closeTie, "Rank #1", "Rank #1",
         "Top score, but #2 is essentially tied. Choose by eye crop, pose, and moment.", Tone::compare},
        {"11 close", closeLead, "Rank #1", "Rank #1", "Only 3 points ahead of #2. Compare #1 and #2 at 100%.",
         Tone::compare},
        {"11 not suggested", ranked(analysis(800), 1, Suggestion::notSuggested), "Weak #1", "Weak #1",
         "Top score, but eye evidence is not strong enough for Best eye focus. Compare before selecting.",
         Tone::problem},
        {"12", ranked(analysis(800), 2, Suggestion::strongCandidate, 7), "Usable focus", "Candidate #2",
         "Usable focus, but another frame has a stronger eye. Keep this only if pose or moment is better.",
         Tone::compare},
        {"13", ranked(analysis(100), 3, Suggestion::notSuggested), "Technical rank", "Rank #3",
         "Technical rank only. This is not recommended as a focus keeper.", Tone::notRecommended},
        {"14", ranked(analysis(800), 4, Suggestion::lowConfidence), "Manual choice", "Rank #4", notAutoPicked,
         Tone::compare},
    };
    // Every row checks all four fields, so a change to any wording or tone fails the row it
    // belongs to.
    for (const auto& c : cases) {
        SCOPED_TRACE("row " + c.row);
        const auto s = Text::summary(c.analysis);
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.badgeTitle, c.badge);
        EXPECT_EQ(s.help, c.help);
        EXPECT_EQ(s.tone, c.tone);
    }
}

TEST(ImportAIRecommendationTextTest, BuildingBlocks) {
    // Margin 0.4 reads as a tie, 0.6 rounds to a singular "1 point", a missing margin gets generic
    // wording, and 12.5 rounds up to 13.
    EXPECT_EQ(Text::marginHelpSentence(0.4), "Essentially tied with #2. Choose by pose, moment, or background.");
    EXPECT_EQ(Text::marginHelpSentence(0.6), "Lead over #2: 1 point.");
    EXPECT_EQ(Text::marginHelpSentence(std::nullopt), "Lead over #2: a small margin.");
    EXPECT_EQ(Text::marginHelpSentence(12.5), "Lead over #2: 13 points.");
    // 1.49 rounds down to 1 and 2.5 rounds up to 3, with the plural chosen after rounding.
    EXPECT_EQ(Text::marginTitle(1.49), "1 point");
    EXPECT_EQ(Text::marginTitle(2.5), "3 points");

    // A missing score prints "--"; 69.5 rounds up to 70 and 44.4 down to 44.
    EXPECT_EQ(Text::compactScoreTitle(std::nullopt), "--");
    EXPECT_EQ(Text::compactScoreTitle(69.5), "70");
    EXPECT_EQ(Text::compactScoreTitle(44.4), "44");

    // Empty parts are dropped and only neighbouring repeats collapse: "a", "", "a" becomes one
    // "a", but the later "a" after "b" stays; all-empty input joins to an empty string.
    EXPECT_EQ(Text::joinedTitleParts({"a", "", "a", "b", "b", "a"}), "a" + kDot + "b" + kDot + "a");
    EXPECT_EQ(Text::joinedTitleParts({"", ""}), "");

    // A rank badge needs both a burst size and a rank, and a burst bigger than one; rank 2 of 7
    // gives "Top 2/7", and the same rank in a burst of 1 gives nothing.
    auto a = analysis(800);
    EXPECT_FALSE(Text::rankBadgeTitle(a).has_value());
    a.burstSize = 7;
    EXPECT_FALSE(Text::rankBadgeTitle(a).has_value());
    a.technicalRankInBurst = 2;
    EXPECT_EQ(Text::rankBadgeTitle(a), "Top 2/7");
    a.burstSize = 1;
    EXPECT_FALSE(Text::rankBadgeTitle(a).has_value());

    // Problem, manual, pending and notRecommended count as weak; reliable, candidate and compare
    // do not.
    EXPECT_TRUE(isWeakTone(Tone::problem) && isWeakTone(Tone::manual) && isWeakTone(Tone::pending) &&
                isWeakTone(Tone::notRecommended));
    EXPECT_FALSE(isWeakTone(Tone::reliable) || isWeakTone(Tone::candidate) || isWeakTone(Tone::compare));
}

TEST(ImportAIRecommendationTextTest, CombinedSummary) {
    // A pending record has no verdict score, so "Score pending" takes the score's place in both
    // the line and the headline, and there is no rank title.
    const auto pending = Text::combinedSummary(withStatus(Status::pending), std::nullopt);
    EXPECT_EQ(pending.lineTitle, "Analyzing" + kDot + "Score pending" + kDot + "Focus analysis is still running.");
    EXPECT_EQ(pending.headlineTitle, "Analyzing" + kDot + "Score pending");
    EXPECT_EQ(pending.scoreTitle, "Score pending");
    EXPECT_EQ(pending.tone, Tone::pending);
    EXPECT_FALSE(pending.rankTitle.has_value());

    // A degraded record also shows "Score pending", although it carries a technical score of 70,
    // because the verdict gives a score only for complete records.
    const auto degraded = Text::combinedSummary(withStatus(Status::degraded), std::nullopt);
    EXPECT_EQ(degraded.scoreTitle, "Score pending");
    EXPECT_EQ(degraded.tone, Tone::manual);
    EXPECT_EQ(Text::summary(withStatus(Status::degraded)).badgeTitle, "Partial");

    // A rank title leads the line; the tone is the verdict's, not the summary's.
    auto second = ranked(analysis(800, std::nullopt, std::nullopt, 69.5), 2, Suggestion::notSuggested, 7);
    // Technical 69.5 clears the 68 keeper boundary and prints as 70/100; the tone is the verdict's
    // candidate, while the summary's own tone is compare and its help is reused as it is.
    const auto c = Text::combinedSummary(second, std::string("Top 2/7"));
    EXPECT_EQ(c.lineTitle, "Top 2/7" + kDot + "Keeper candidate" + kDot + "Focus score 70/100" + kDot +
                               "Eye detail is sharp.");
    EXPECT_EQ(c.headlineTitle, "Top 2/7" + kDot + "Keeper candidate" + kDot + "Focus score 70/100");
    EXPECT_EQ(c.rankTitle, "Top 2/7");
    EXPECT_EQ(c.verdictTitle, "Keeper candidate");
    EXPECT_EQ(c.score, 69.5);
    EXPECT_EQ(c.reason, "Eye detail is sharp.");
    EXPECT_EQ(c.tone, Tone::candidate);
    EXPECT_EQ(c.help, Text::summary(second).help);
    EXPECT_EQ(Text::summary(second).tone, Tone::compare);
    // Without a rank title the summary's title leads.
    EXPECT_EQ(Text::combinedSummary(second, std::nullopt).headlineTitle,
              "Manual choice" + kDot + "Keeper candidate" + kDot + "Focus score 70/100");
}

}  // namespace
}  // namespace import_ai_recommendation_text_test
}  // namespace kelvora
