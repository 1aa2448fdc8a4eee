#include "engine/review/import_best_shot_thumbnail_card.h"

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
    EXPECT_EQ(c.displayScore(), 0.4);
    c.aiAnalysis->burstPickScore = 130;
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = base;
        c.change(changed);
        EXPECT_EQ(changed == base, c.equal);
    }
}

}  // namespace
}  // namespace import_best_shot_thumbnail_card_test
}  // namespace kelvora
