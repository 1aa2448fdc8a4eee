/*
 * Checks the bird-classification predicates, and the AI-best and top-suggestion predicates, at the
 * edges of their thresholds. Each table starts from one baseline and changes one field per case,
 * traced with SCOPED_TRACE, so a failure points to the single change that flipped the result.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/analysis/import_ai_analyzer.h"
#include "engine/analysis/import_scanner_statics.h"

namespace kelvora {
namespace import_ai_predicates_test {
namespace {

namespace A = ImportAIAnalyzer;

// Fixes the model version and source, so only the label and the two confidences vary.
std::optional<ImportAIBirdClassification> classification(const std::string& label, std::optional<double> bird,
                                                          std::optional<double> notBird) {
    ImportAIBirdClassification c;
    c.label = label;
    c.birdConfidence = bird;
    c.notBirdConfidence = notBird;
    c.modelVersion = "birdness-v1";
    c.source = "coreml";
    return c;
}

TEST(ImportAIPredicatesTest, BirdPredicates) {
    struct Case {
        std::optional<ImportAIBirdClassification> c;
        bool likelyBird;
        bool likelyNonBird;
    };
    // Per the expected values, a missing classification is neither bird nor non-bird. A "bird"
    // label counts unless not-bird outweighs bird, or only not-bird is given. "not_bird" counts
    // only with a clear lead: 0.6 over 0.4 passes, while 0.6 over 0.5, 0.59 alone, or bird above
    // not-bird do not.
    const std::vector<Case> cases{
        {std::nullopt, false, false},
        {classification("bird", 0.8, 0.2), true, false},
        {classification("bird", 0.5, 0.5), true, false},
        {classification("bird", 0.4, 0.6), false, false},
        {classification("bird", std::nullopt, std::nullopt), true, false},
        {classification("bird", std::nullopt, 0.1), false, false},
        {classification("not_bird", 0.4, 0.6), false, true},
        {classification("not_bird", std::nullopt, 0.6), false, true},
        {classification("not_bird", 0.5, 0.6), false, false},   // margin below 0.15
        {classification("not_bird", std::nullopt, 0.59), false, false},
        {classification("not_bird", 0.7, 0.65), false, false},  // bird above not-bird
        {classification("not_bird", std::nullopt, std::nullopt), false, false},
        {classification("Bird", 0.9, 0.1), false, false},       // labels are exact
    };
    // The cases have no names, so the trace carries the case index.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(A::isLikelyBird(cases[i].c), cases[i].likelyBird);
        EXPECT_EQ(A::isLikelyNonBird(cases[i].c), cases[i].likelyNonBird);
    }
}

TEST(ImportAIPredicatesTest, ReliableAIBest) {
    // A baseline that passes: technical score 58, head and eye visible, eye sharpness 800.
    ImportAIScores good;
    good.technicalScore = 58;
    good.headVisible = true;
    good.eyeVisible = true;
    good.eyeSharpness = 800;
    EXPECT_TRUE(A::isReliableAIBest(good));

    struct Case {
        std::string name;
        void (*change)(ImportAIScores&);
        bool expected;
    };
    // Each threshold is tested on both sides. Technical 58, eye confidence 0.35, head confidence
    // 0.45, subject scale 38 and detail 34 pass, and values just under each fail. Eye confidence
    // alone is enough when eye sharpness is missing.
    const std::vector<Case> cases{
        {"technical 57.9", [](ImportAIScores& s) { s.technicalScore = 57.9; }, false},
        {"no technical score", [](ImportAIScores& s) { s.technicalScore.reset(); }, false},
        {"head not visible", [](ImportAIScores& s) { s.headVisible = false; }, false},
        {"eye not visible", [](ImportAIScores& s) { s.eyeVisible = false; }, false},
        {"no eye evidence", [](ImportAIScores& s) { s.eyeSharpness.reset(); }, false},
        {"eye confidence only", [](ImportAIScores& s) { s.eyeSharpness.reset(); s.eyeConfidence = 0.35; }, true},
        {"eye confidence 0.34", [](ImportAIScores& s) { s.eyeConfidence = 0.34; }, false},
        {"head confidence 0.45", [](ImportAIScores& s) { s.headConfidence = 0.45; }, true},
        {"head confidence 0.44", [](ImportAIScores& s) { s.headConfidence = 0.44; }, false},
        {"scale 38", [](ImportAIScores& s) { s.subjectScaleScore = 38; }, true},
        {"scale 37.9", [](ImportAIScores& s) { s.subjectScaleScore = 37.9; }, false},
        {"detail 34", [](ImportAIScores& s) { s.detailQualityScore = 34; }, true},
        {"detail 33.9", [](ImportAIScores& s) { s.detailQualityScore = 33.9; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes its own copy of the baseline, so the cases do not leak into each
        // other.
        auto s = good;
        c.change(s);
        EXPECT_EQ(A::isReliableAIBest(s), c.expected);
    }
}

TEST(ImportAIPredicatesTest, TopAISuggestion) {
    // A complete top candidate with a keeper-candidate suggestion in a burst of three passes.
    ImportAIAnalysis top;
    top.status = ImportAIAnalysisStatus::complete;
    top.isTopCandidate = true;
    top.suggestion = ImportAISuggestionStatus::keeperCandidate;
    top.burstSize = 3;
    EXPECT_TRUE(ImportScannerStatics::isTopAISuggestion(top));

    struct Case {
        std::string name;
        void (*change)(ImportAIAnalysis&);
        bool expected;
    };
    // Rank 1 or a strong candidate still passes. Rank 2, a burst of one, no burst size, a weaker
    // suggestion or a degraded status fails.
    const std::vector<Case> cases{
        {"ranked first", [](ImportAIAnalysis& a) { a.technicalRankInBurst = 1; }, true},
        {"strong candidate", [](ImportAIAnalysis& a) { a.suggestion = ImportAISuggestionStatus::strongCandidate; }, true},
        {"ranked second", [](ImportAIAnalysis& a) { a.technicalRankInBurst = 2; }, false},
        {"burst of one", [](ImportAIAnalysis& a) { a.burstSize = 1; }, false},
        {"no burst", [](ImportAIAnalysis& a) { a.burstSize.reset(); }, false},
        {"not top candidate", [](ImportAIAnalysis& a) { a.isTopCandidate = false; }, false},
        {"low confidence", [](ImportAIAnalysis& a) { a.suggestion = ImportAISuggestionStatus::lowConfidence; }, false},
        {"not suggested", [](ImportAIAnalysis& a) { a.suggestion = ImportAISuggestionStatus::notSuggested; }, false},
        {"degraded", [](ImportAIAnalysis& a) { a.status = ImportAIAnalysisStatus::degraded; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = top;
        c.change(a);
        EXPECT_EQ(ImportScannerStatics::isTopAISuggestion(a), c.expected);
    }
}

}  // namespace
}  // namespace import_ai_predicates_test
}  // namespace kelvora
