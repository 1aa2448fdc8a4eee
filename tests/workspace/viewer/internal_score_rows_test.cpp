// The internal-scores panel's texts: one table of photos and analyses with
// the value expected in a section's row, run in the C locale and again
// under German (decimal comma), which must not change a digit.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/analysis/import_ai_usable_focus_scorer.h"
#include "support/german_locale.h"
#include "workspace/viewer/internal_score_rows.h"

namespace kelvora {
namespace internal_score_rows_test {
namespace {

using namespace internal_score_rows;

// Builds the photo every case reads. Its id is its URL, so "File" must show only the URL's last
// component, "IMG_0042.CR3", and "Source key" must show the cache revision key "rev-42".
ImportMediaItem photo() {
    ImportMediaItem item;
    item.url = "/shoot/IMG_0042.CR3";
    item.id = item.url;
    item.cacheRevisionKey = "rev-42";
    return item;
}

// Every detection gets the same box, sharpness, source and model version, so only kind and
// confidence differ between them. The table expects the box as four values at four decimals ("x
// 0.1250 y 0.2500 w 0.5000 h 0.3750") and the sharpness 41.25 as "41.2500".
ImportAIDetection detection(ZuzazadeZidevBoxKind kind, std::optional<double> confidence) {
    ImportAIDetection d;
    d.kind = kind;
    d.box = ZuzazadeZidevBox(0.125, 0.25, 0.5, 0.375);
    d.confidence = confidence;
    d.sharpness = 41.25;
    d.source = "model";
    d.modelVersion = "parts-3";
    return d;
}

// The value of `label` in `section` ("" when absent); for detections "#N"
// gives "<kind> <confidence>" and "#N/<row>" a row of it.
std::string valueOf(const InternalScoreSheet& sheet, const std::string& section, const std::string& label) {
    // Sections are matched by exact title. Plain rows are searched before detections, and a
    // section with the right title but no match lets the search go on to later sections.
    for (const auto& s : sheet.sections) {
        if (s.title != section) continue;
        for (const auto& row : s.rows)
            if (row.label == label) return row.value;
        for (const auto& d : s.detections) {
            // A bare detection title such as "#3" gives the kind text and the confidence text
            // joined by one space, for example "Eye 50.0%".
            if (label == d.title) return d.kind + " " + d.confidence;
            for (const auto& row : d.rows)
                if (label == d.title + "/" + row.label) return row.value;
        }
    }
    // The empty result lets a case expect "" for a row the sheet must leave out, such as "Status"
    // when there is no analysis.
    return {};
}

// Joins the section titles, each followed by ";", so one string comparison checks both which
// sections are present and their order.
std::string titles(const InternalScoreSheet& sheet) {
    std::string out;
    for (const auto& s : sheet.sections) out += s.title + ";";
    return out;
}

void runTable() {
    // NaN and infinity are stored as scores to check that the sheet writes "n/a" instead of
    // formatting them.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ImportAIAnalysis full;
    full.status = ImportAIAnalysisStatus::complete;
    full.suggestion = ImportAISuggestionStatus::strongCandidate;
    full.modelVersion = "birds-7";
    // The technical score 72.25 must read "72.2/100". Subject confidence 0.876 must read "87.6%",
    // and head area 0.0123 must read "1.230%". All three must match in both locales.
    full.scores.technicalScore = 72.25;
    full.scores.subjectConfidence = 0.876;
    full.scores.headAreaRatio = 0.0123;
    full.scores.subjectSharpness = 12.5;
    full.scores.eyeSharpness = nan;
    full.scores.poseScore = std::numeric_limits<double>::infinity();
    full.scores.headVisible = true;
    full.burstSize = 7;
    full.technicalRankInBurst = 2;
    full.detections = {detection(ZuzazadeZidevBoxKind::subject, 0.9), detection(ZuzazadeZidevBoxKind::head, std::nullopt),
                       detection(ZuzazadeZidevBoxKind::eye, 0.5)};

    // A failed analysis with no detections and no stored focus fields, used to exercise every
    // fallback row.
    ImportAIAnalysis bare;  // no detections, no stored focus fields
    bare.status = ImportAIAnalysisStatus::retryableFailure;
    // A burst size of 0 makes the rank read "n/a" even though a rank of 1 is stored.
    bare.burstSize = 0;
    bare.technicalRankInBurst = 1;
    bare.scores.headSharpness = 400;
    // The expected useful-focus rows are taken from the scorer itself. The table therefore checks
    // that the sheet falls back to assessing the scores, not which numbers the scorer produces.
    const auto assessment = ImportAIUsableFocusScorer::assess(bare.scores);

    const struct {
        const char* name;
        const ImportAIAnalysis* analysis;
        std::string section, label, expected;
    } cases[] = {
        {"file", nullptr, "Photo", "File", "IMG_0042.CR3"},
        {"source key", nullptr, "Photo", "Source key", "rev-42"},
        {"no status without analysis", nullptr, "Photo", "Status", ""},
        {"status", &full, "Photo", "Status", "Analyzed"},
        {"failure", &bare, "Photo", "Status", "Could not analyze"},
        {"suggestion", &full, "Photo", "Suggestion", "Strong"},
        {"no analyzed path", &full, "Photo", "Analyzed path", "n/a"},
        {"score", &full, "Scores", "Technical", "72.2/100"},
        {"confidence", &full, "Detection Inputs", "Subject confidence", "87.6%"},
        {"area", &full, "Detection Inputs", "Head area", "1.230%"},
        {"raw sharpness", &full, "Focus Inputs", "Subject sharpness raw", "12.5000"},
        {"NaN", &full, "Focus Inputs", "Eye sharpness raw", "n/a"},
        {"NaN normalised", &full, "Focus Inputs", "Eye sharpness norm", "n/a"},
        {"infinity", &full, "Scores", "Pose", "n/a"},
        {"missing", &full, "Scores", "Crop safety", "n/a"},
        {"flag", &full, "Detection Inputs", "Head visible", "yes"},
        {"unknown facing", &full, "Detection Inputs", "Facing", "?"},
        {"rank", &full, "Burst", "Rank", "2/7"},
        {"size 0", &bare, "Burst", "Rank", "n/a"},
        {"no burst id", &bare, "Burst", "Burst ID", "n/a"},
        {"useful focus falls back", &bare, "Scores", "Useful focus", score(assessment.score)},
        {"band falls back", &bare, "Scores", "Useful focus band", std::string(toString(assessment.band))},
        {"detail falls back", &bare, "Scores", "Useful focus detail", assessment.detail},
        {"head quality falls back", &bare, "Focus Inputs", "Head focus calibrated", score(assessment.headQuality)},
        {"no detections", &bare, "Detections", "Boxes", "none"},
        {"third detection", &full, "Detections", "#3", "Eye 50.0%"},
        {"no confidence", &full, "Detections", "#2", "Head n/a"},
        {"box", &full, "Detections", "#1/Box", "x 0.1250 y 0.2500 w 0.5000 h 0.3750"},
        {"detection sharpness", &full, "Detections", "#1/Sharpness", "41.2500"},
    };
    // Each case builds a fresh sheet, so no case depends on another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(valueOf(sheet(photo(), c.analysis), c.section, c.label), c.expected);
    }

    // Without an analysis, the sheet has only the Photo section with its two rows (file and source
    // key), plus the no-analysis text.
    const auto none = sheet(photo(), nullptr);
    EXPECT_EQ(titles(none), "Photo;");
    EXPECT_EQ(none.sections.front().rows.size(), 2u);
    EXPECT_EQ(none.noAnalysisText, "No AI analysis is available for this photo yet.");
    const auto some = sheet(photo(), &full);
    EXPECT_EQ(titles(some), "Photo;Scores;Focus Inputs;Detection Inputs;Burst;Detections;");
    EXPECT_FALSE(some.noAnalysisText);
    EXPECT_EQ(rankTitle(std::nullopt, 7), "n/a");
    // rankTitle formats any rank and size as given, even a rank above the burst size.
    EXPECT_EQ(rankTitle(9, 7), "9/7") << "whatever the rank's value";
}

TEST(InternalScoreRows, EveryRowInTheCLocaleAndUnderGerman) {
    runTable();
    test::ScopedGermanLocale german;  // decimal comma
    // The assertion stops the test when the locale cannot be installed, so the second pass never
    // runs silently in the C locale. Identical expected strings in both passes show that the
    // decimal comma never leaks into a value.
    ASSERT_TRUE(german.active()) << "the de_DE.UTF-8 locale is missing: run scripts/bootstrap";
    runTable();
}

}  // namespace
}  // namespace internal_score_rows_test
}  // namespace kelvora
