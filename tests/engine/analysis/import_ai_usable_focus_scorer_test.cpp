/*
 * Pins down the focus scorer's behaviour through table-driven cases. The cases cover calibration
 * of raw sharpness readings, the assessment that picks eye, head or subject evidence with a score,
 * band and detail text, the technical-score cap drawn from that assessment, and the JSON form of
 * the assessment. Every expected value is a fixed number, so a change to any anchor point,
 * threshold or blend weight in the scorer shows up here as a failing row.
 */
#include "engine/analysis/import_ai_usable_focus_scorer.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"

namespace kelvora {
namespace import_ai_usable_focus_scorer_test {
namespace {

using Band = ImportAIUsableFocusBand;
using Evidence = ImportAIUsableFocusEvidence;
namespace Scorer = ImportAIUsableFocusScorer;

// Calibration maps a raw reading onto 0–100. An absent reading stays absent, anything at or below
// 0 gives 0, and anything at or above 2500 gives 100. The rows in between pin the curve at fixed
// points.
TEST(ImportAIUsableFocusScorerTest, CalibratesRawReadings) {
    struct Case {
        std::optional<double> raw;
        std::optional<double> expected;
    };
    // The rows are fixed points on the curve; the assessment test below depends on several of them
    // (120→38, 300→59.14…, 700→82, 1200→92), so they must move together.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt},
        {-3, 0},
        {0, 0},
        {20, 10},
        {80, 29},
        {120, 38},
        {300, 59.142857142857146},
        {700, 82},
        {1200, 92},
        {1700, 95.07692307692308},
        {2500, 100},
        {9000, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw ? std::to_string(*c.raw) : "none");
        const auto got = Scorer::calibratedSharpness(c.raw);
        // A missing value on one side and not the other fails hard, because the dereferences below
        // would otherwise read an empty optional.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_NEAR(*got, *c.expected, 1e-9);
        }
    }
}

// Builds scores with only the three sharpness readings and eye visibility set; confidences stay at
// their defaults unless a case overrides them.
ImportAIScores readings(std::optional<double> eye, std::optional<double> head, std::optional<double> subject,
                        bool eyeVisible = true) {
    ImportAIScores s;
    s.eyeSharpness = eye;
    s.headSharpness = head;
    s.subjectSharpness = subject;
    s.eyeVisible = eyeVisible;
    return s;
}

TEST(ImportAIUsableFocusScorerTest, AssessesEvidenceBandAndDetail) {
    struct Case {
        std::string name;
        ImportAIScores scores;
        std::optional<double> score;
        Band band;
        Evidence evidence;
        std::string detail;
        std::optional<double> cap;
    };
    // The two eye confidences sit either side of 0.35. At 0.34 the detail gains ", weak eye
    // detection" and the score is the eye quality alone. At 0.35 with a head reading of 1200 the
    // score becomes 0.78 × eye quality + 0.22 × head quality.
    auto weakEye = readings(300, std::nullopt, std::nullopt);
    weakEye.eyeConfidence = 0.34;
    auto confidentEye = readings(300, 1200, std::nullopt);
    confidentEye.eyeConfidence = 0.35;
    auto subjectWithConfidence = readings(std::nullopt, std::nullopt, 2000);
    subjectWithConfidence.subjectConfidence = 0.9;
    // The first four rows straddle the band edges at raw 120 and 700. For example, 119.9 lies 0.1
    // below 120 on the 80→29, 120→38 segment (slope 9/40), giving 38 − 0.0225 = 37.9775 and band
    // low. Head-backup scores stop at 74 even when the head reading calibrates to 100, and
    // subject-only scores sit at 42.
    const std::vector<Case> cases{
        {"eye 119.9 is low", readings(119.9, std::nullopt, std::nullopt), 37.9775, Band::low, Evidence::eye,
         "No reliable eye focus", 48},
        {"eye 120 is mixed", readings(120, std::nullopt, std::nullopt), 38, Band::mixed, Evidence::eye,
         "Focus mixed", 58},
        {"eye 699.9 is mixed", readings(699.9, std::nullopt, std::nullopt), 81.995, Band::mixed, Evidence::eye,
         "Focus mixed", 82},
        {"eye 700 is strong", readings(700, std::nullopt, std::nullopt), 82, Band::strong, Evidence::eye,
         "Strong eye focus", std::nullopt},
        {"eye 300 with head 1200", confidentEye, 0.78 * 59.142857142857146 + 0.22 * 92, Band::mixed, Evidence::eye,
         "Focus mixed", 82},
        {"weak eye detection", weakEye, 59.142857142857146, Band::mixed, Evidence::eye,
         "Focus mixed, weak eye detection", 82},
        {"eye reading not visible falls to head", readings(900, 2500, std::nullopt, false), 74, Band::mixed,
         Evidence::headBackup, "Head backup only", 74},
        {"head below 700", readings(std::nullopt, 300, std::nullopt), 59.142857142857146, Band::mixed,
         Evidence::headBackup, "No reliable eye focus", 74},
        {"head low", readings(std::nullopt, 100, std::nullopt), 33.5, Band::low, Evidence::headBackup,
         "No reliable eye focus", 48},
        {"subject only", readings(std::nullopt, std::nullopt, 2000), 42, Band::low, Evidence::subjectOnly,
         "No reliable eye/head focus", 42},
        {"subject with confidence", subjectWithConfidence, 42, Band::low, Evidence::subjectOnly,
         "Subject detail only", 42},
        {"no readings", readings(std::nullopt, std::nullopt, std::nullopt), std::nullopt, Band::unknown,
         Evidence::none, "No focus reading", 36},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = Scorer::assess(c.scores);
        ASSERT_EQ(a.score.has_value(), c.score.has_value());
        if (a.score) {
            EXPECT_NEAR(*a.score, *c.score, 1e-9);
        }
        EXPECT_EQ(a.band, c.band);
        EXPECT_EQ(a.evidence, c.evidence);
        EXPECT_EQ(a.detail, c.detail);
        // The quality fields always echo the calibrated readings, even when the eye is not visible
        // and its reading plays no part in the score.
        EXPECT_EQ(a.eyeQuality, Scorer::calibratedSharpness(c.scores.eyeSharpness));
        EXPECT_EQ(a.headQuality, Scorer::calibratedSharpness(c.scores.headSharpness));
        EXPECT_EQ(a.subjectQuality, Scorer::calibratedSharpness(c.scores.subjectSharpness));
        // The cap is checked on the assessment itself, so these rows also tie each band and
        // evidence pair to its cap value.
        EXPECT_EQ(Scorer::technicalScoreCap(a), c.cap);
    }
    // The worked example rounds to 66.37.
    EXPECT_NEAR(*Scorer::assess(confidentEye).score, 66.37, 0.005);
}

// Builds assessments by hand, so evidence, band and eye quality can be combined in ways assess
// would not produce.
TEST(ImportAIUsableFocusScorerTest, CapsTechnicalScoreByEvidenceAndBand) {
    struct Case {
        Evidence evidence;
        Band band;
        std::optional<double> eyeQuality;
        std::optional<double> cap;
    };
    // Only eye evidence in the mixed band looks at eye quality. Below 45 the cap is 58, from 45 to
    // below 58 it is 68, and at 58 or above, or when absent, it is 82. Strong eye evidence has no
    // cap. Head backup caps at 74 unless the band is low (48), subject-only at 42 and none at 36,
    // whatever the band.
    const std::vector<Case> cases{
        {Evidence::eye, Band::unknown, 50, 44},       {Evidence::eye, Band::low, 50, 48},
        {Evidence::eye, Band::mixed, 44.9, 58},       {Evidence::eye, Band::mixed, 45, 68},
        {Evidence::eye, Band::mixed, 57.9, 68},       {Evidence::eye, Band::mixed, 58, 82},
        {Evidence::eye, Band::mixed, std::nullopt, 82}, {Evidence::eye, Band::strong, 90, std::nullopt},
        {Evidence::headBackup, Band::low, {}, 48},    {Evidence::headBackup, Band::mixed, {}, 74},
        {Evidence::headBackup, Band::strong, {}, 74}, {Evidence::headBackup, Band::unknown, {}, 74},
        {Evidence::subjectOnly, Band::low, {}, 42},   {Evidence::subjectOnly, Band::strong, {}, 42},
        {Evidence::none, Band::unknown, {}, 36},      {Evidence::none, Band::strong, {}, 36},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(toString(c.evidence)) + "/" + std::string(toString(c.band)));
        // Fields left unset keep their default values, so the cap must not depend on them.
        ImportAIUsableFocusAssessment a;
        a.evidence = c.evidence;
        a.band = c.band;
        a.eyeQuality = c.eyeQuality;
        EXPECT_EQ(Scorer::technicalScoreCap(a), c.cap);
    }
}

// Checks that encoding writes fields in a fixed order and drops absent optionals, that decoding
// round-trips, and that band, evidence and detail are mandatory.
TEST(ImportAIUsableFocusScorerTest, JsonKeepsFieldOrderAndRequiresBandEvidenceDetail) {
    const auto full = Scorer::assess(readings(300, 1200, 40));
    // The exact score and eye quality come from formatJsonNumber, so the text matches byte for
    // byte, while the head (1200→92) and subject (40→20) qualities are written as plain integers.
    EXPECT_EQ(*full.encoded(), R"({"score":)" + json::formatJsonNumber(*full.score) +
                                   R"(,"band":"mixed","evidence":"eye","eyeQuality":)" +
                                   json::formatJsonNumber(*full.eyeQuality) +
                                   R"(,"headQuality":92,"subjectQuality":20,"detail":"Focus mixed"})");

    const auto none = Scorer::assess(readings(std::nullopt, std::nullopt, std::nullopt));
    // With no readings every optional is omitted, leaving only the three mandatory keys.
    EXPECT_EQ(*none.encoded(), R"({"band":"unknown","evidence":"none","detail":"No focus reading"})");

    // Decoding must give back an equal assessment with an equal hash, so equality and hashing have
    // to cover the same fields.
    for (const auto& value : {full, none}) {
        const auto decoded = ImportAIUsableFocusAssessment::fromJson(nlohmann::json::parse(*value.encoded()));
        ASSERT_TRUE(decoded.has_value()) << decoded.error().description();
        EXPECT_EQ(*decoded, value);
        EXPECT_EQ(std::hash<ImportAIUsableFocusAssessment>{}(*decoded), std::hash<ImportAIUsableFocusAssessment>{}(value));
    }

    // Each text breaks one rule: a missing band, evidence or detail, an unknown band or evidence
    // name, a score given as a string, or a top-level array instead of an object.
    const std::vector<std::string> broken{
        R"({"evidence":"none","detail":"No focus reading"})",
        R"({"band":"unknown","detail":"No focus reading"})",
        R"({"band":"unknown","evidence":"none"})",
        R"({"band":"blurry","evidence":"none","detail":"x"})",
        R"({"band":"low","evidence":"nose","detail":"x"})",
        R"({"score":"42","band":"low","evidence":"subjectOnly","detail":"x"})",
        R"([])",
    };
    for (const auto& text : broken) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ImportAIUsableFocusAssessment::fromJson(nlohmann::json::parse(text)).has_value());
    }
}

}  // namespace
}  // namespace import_ai_usable_focus_scorer_test
}  // namespace kelvora
