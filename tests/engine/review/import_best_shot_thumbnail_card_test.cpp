/*
 * Checks the best-shot thumbnail card: which score it shows, when two cards compare equal, its
 * top-pick badge and compare letter, and which placeholder it picks while a preview loads. Each
 * test starts from card(), which has a complete analysis with a burst-pick score of 72.4 and a
 * technical score of 88, and changes one thing at a time. Equality follows what the card draws
 * rather than every field, so analysis details it does not show leave two cards equal.
 */
#include "engine/review/import_best_shot_thumbnail_card.h"

#include <limits>

#include <gtest/gtest.h>

namespace kelvora {
namespace import_best_shot_thumbnail_card_test {
namespace {

ImportBestShotThumbnailCard card() {
    ImportBestShotThumbnailCard c;
    c.item.url = "/card/DSC_0001.NEF";
    c.item.id = c.item.url;
    ImportAIAnalysis analysis;
    analysis.status = ImportAIAnalysisStatus::complete;
    analysis.burstPickScore = 72.4;
    analysis.scores.technicalScore = 88;
    c.aiAnalysis = analysis;
    return c;
}

TEST(ImportBestShotThumbnailCardTest, DisplayScore) {
    auto c = card();
    EXPECT_EQ(c.displayScore(), 72.4);
    c.aiAnalysis->burstPickScore = 0.4;  // rounds to 0: the technical score shows
    EXPECT_EQ(c.displayScore(), 88);
    c.aiAnalysis->scores.technicalScore.reset();
    // With no technical score to fall back on, the 0.4 itself is shown.
    EXPECT_EQ(c.displayScore(), 0.4);
    c.aiAnalysis->burstPickScore = 130;
    // Shown scores are clamped to 100.
    EXPECT_EQ(c.displayScore(), 100);
    c.aiAnalysis.reset();
    EXPECT_EQ(c.displayScore(), std::nullopt);
}

TEST(ImportBestShotThumbnailCardTest, ChangesThatRedrawAndChangesThatDoNot) {
    const auto base = card();
    struct Case {
        const char* name;
        std::function<void(ImportBestShotThumbnailCard&)> change;
        bool equal;
    };
    // Each case changes one field of a copy and says whether the copy must still equal the
    // original. Only changes that alter what is drawn break equality.
    const std::vector<Case> cases{
        {"rating", [](auto& c) { c.item.rating = 3; }, false},
        {"picked", [](auto& c) { c.item.isPicked = true; }, false},
        {"preview", [](auto& c) { c.item.previewURL = "/cache/p.jpg"; }, false},
        {"compare slot", [](auto& c) { c.compareSlot = GalleryCompareSlot::left; }, false},
        {"display score", [](auto& c) { c.aiAnalysis->burstPickScore = 50; }, false},
        {"preview status", [](auto& c) { c.previewStatus = ImportRawPreviewStatus::ready; }, false},
        {"top suggestion",
         [](auto& c) {
             c.aiAnalysis->isTopCandidate = true;
             c.aiAnalysis->suggestion = ImportAISuggestionStatus::strongCandidate;
             c.aiAnalysis->burstSize = 4;
         },
         false},
        {"not the top suggestion either way", [](auto& c) { c.aiAnalysis->burstSize = 4; }, true},
        {"unshown analysis field", [](auto& c) { c.aiAnalysis->burstID = "burst-0009"; }, true},
        {"capture date", [](auto& c) { c.item.captureDate = Date{5}; }, true},
        {"error message", [](auto& c) { c.aiAnalysis->errorMessage = "The eye stage timed out."; }, true},
        {"detections",
         [](auto& c) {
             ImportAIDetection eye;
             eye.kind = ZuzazadeZidevBoxKind::eye;
             eye.box = ZuzazadeZidevBox(0.4, 0.3, 0.05, 0.05);
             c.aiAnalysis->detections.push_back(eye);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = base;
        c.change(changed);
        EXPECT_EQ(changed == base, c.equal);
    }
}

TEST(ImportBestShotThumbnailCardTest, ScoresThatAreNotNumbersCountAsAbsent) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    auto c = card();
    // A NaN burst-pick score counts as missing, so the card falls back to the technical score,
    // just as for a score rounding to 0.
    c.aiAnalysis->burstPickScore = nan;
    EXPECT_EQ(c.displayScore(), 88);  // the technical score shows
    c.aiAnalysis->scores.technicalScore = nan;
    EXPECT_EQ(c.displayScore(), std::nullopt);
    // A card always equals its copy, so the grid keeps it drawn.
    const auto copy = c;
    EXPECT_TRUE(copy == c);
    c.aiAnalysis->scores.technicalScore = std::numeric_limits<double>::infinity();
    EXPECT_EQ(c.displayScore(), std::nullopt);
    // Infinity also counts as no score, so the NaN card and the infinite one draw alike and stay
    // equal.
    EXPECT_TRUE(copy == c);
    // Without an analysis and with an analysis in progress, as the card does not look at the status.
    c = card();
    c.aiAnalysis->status = ImportAIAnalysisStatus::processing;
    c.aiAnalysis->burstPickScore.reset();
    c.aiAnalysis->scores.technicalScore = 58;
    EXPECT_EQ(c.displayScore(), 58);
}

TEST(ImportBestShotThumbnailCardTest, TopPickBadgeAndCompareLetter) {
    auto c = card();
    EXPECT_FALSE(c.isTopPick());
    EXPECT_EQ(c.compareLetter(), std::nullopt);
    // With all four of these set, the card is a top pick.
    c.aiAnalysis->isTopCandidate = true;
    c.aiAnalysis->suggestion = ImportAISuggestionStatus::strongCandidate;
    c.aiAnalysis->burstSize = 4;
    c.aiAnalysis->technicalRankInBurst = 1;
    c.compareSlot = GalleryCompareSlot::left;
    EXPECT_TRUE(c.isTopPick());
    // The left slot reads A and the right reads B; with no slot there is no letter.
    EXPECT_EQ(c.compareLetter(), "A");
    c.compareSlot = GalleryCompareSlot::right;
    EXPECT_EQ(c.compareLetter(), "B");
    c.aiAnalysis.reset();
    EXPECT_FALSE(c.isTopPick());
}

TEST(ImportBestShotThumbnailCardTest, PlaceholderTable) {
    struct Case {
        bool hasPreviewURL;
        ImportRawPreviewStatus status;
        bool decodeFailed;
        const char* label;
        const char* symbol;
    };
    using S = ImportRawPreviewStatus;
    // Each row gives whether a preview file exists, the RAW preview state and whether decoding
    // failed, then the expected label and symbol. A preview file with a failed RAW state still
    // reads Loading image, while the same failed state without a file reads Preview unavailable.
    const std::vector<Case> cases{
        {true, S::failed, false, "Loading image", "photo.on.rectangle"},
        {false, S::notRequested, false, "Preview pending", "photo.on.rectangle"},
        {false, S::loading, false, "Loading preview", "photo.on.rectangle"},
        {false, S::ready, false, "Loading image", "photo.on.rectangle"},
        {false, S::failed, false, "Preview unavailable", "exclamationmark.triangle"},
        // A preview that could not be decoded ends the wait, whatever the RAW state.
        {true, S::ready, true, "Preview unavailable", "exclamationmark.triangle"},
        {true, S::notRequested, true, "Preview unavailable", "exclamationmark.triangle"},
        // Without a preview file there is nothing to decode: the state decides.
        {false, S::loading, true, "Loading preview", "photo.on.rectangle"},
    };
    for (const auto& k : cases) {
        // The trace adds the flags, because several rows share a label.
        SCOPED_TRACE(::testing::Message() << k.label << " " << k.hasPreviewURL << " " << k.decodeFailed);
        auto c = card();
        if (k.hasPreviewURL) c.item.previewURL = "/cache/preview.jpg";
        c.previewStatus = k.status;
        EXPECT_EQ(c.placeholder(k.decodeFailed), (ImportBestShotPlaceholder{k.label, k.symbol}));
    }
}

}  // namespace
}  // namespace import_best_shot_thumbnail_card_test
}  // namespace kelvora
