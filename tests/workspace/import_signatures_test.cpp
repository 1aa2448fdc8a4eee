// The three signature makers: what moves a signature and what does not.
// No hash value is asserted (the seed changes per run).
#include "engine/core/import_ai_analysis.h"
#include "workspace/import_signatures.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workspace/workspace_photo_generator.h"

namespace kelvora::testing {
namespace import_signatures_test {
namespace {

// Swaps two ranked photos of `s` (their entries).
void swapRanked(ImportBurstSummary& s, std::size_t a, std::size_t b) {
    // Holds entry `a` first, because the next replace overwrites it; the two replace calls then
    // put each entry at the other's position, and every other rank stays where it was.
    const auto held = s.rankedItems.entry(a);
    s.rankedItems.replace(a, s.rankedItems.entry(b));
    s.rankedItems.replace(b, held);
}

std::shared_ptr<const ImportAIAnalysis> analysisWith(const std::function<void(ImportAIAnalysis&)>& change) {
    ImportAIAnalysis analysis;
    analysis.status = ImportAIAnalysisStatus::complete;
    analysis.scores.technicalScore = 71.25;
    analysis.burstPickScore = 0.5;
    analysis.burstSize = 4;
    change(analysis);
    return std::make_shared<const ImportAIAnalysis>(std::move(analysis));
}

// Fixture with one generated shoot of six photos and `base`, the list, structure and photos
// signatures of that shoot unchanged; each test builds a changed input and compares its signatures
// against `base`, never against a fixed number.
class ItemListSignature : public ::testing::Test {
protected:
    GeneratedShoot shoot = generateShoot({.photoCount = 6, .seed = 9});
    ImportItemListSignatures base = ImportItemListSignature::makeBoth(shoot.items, shoot.analyses);

    // Changes one item in a copy of the item list, so `shoot` and `base` stay as they were and
    // every case starts from the same input.
    ImportItemListSignatures withItem(std::size_t row, const std::function<void(ImportMediaItem&)>& change) {
        auto items = shoot.items;
        change(items[row]);
        return ImportItemListSignature::makeBoth(items, shoot.analyses);
    }
    // Analyses are held as shared pointers to const, so the change goes into a copy that replaces
    // the row's entry in a copied map; `at` throws if the row's photo has no analysis.
    ImportItemListSignatures withAnalysis(std::size_t row, const std::function<void(ImportAIAnalysis&)>& change) {
        auto analyses = shoot.analyses;
        auto copy = *analyses.at(shoot.items[row].id);
        change(copy);
        analyses[shoot.items[row].id] = std::make_shared<const ImportAIAnalysis>(copy);
        return ImportItemListSignature::makeBoth(shoot.items, analyses);
    }
};

// An empty item list gives the same signature with or without analyses, so analyses count only
// through the items listed, and that empty signature differs from the six-photo one.
TEST_F(ItemListSignature, EmptyListsShareOneSignature) {
    const auto empty = ImportItemListSignature::make({}, {});
    EXPECT_EQ(empty, ImportItemListSignature::make({}, shoot.analyses));
    EXPECT_NE(empty, base.list);
}

// Each row names one change and which of the three signatures it must move: marks (rating, pick,
// reject) move only the list signature, signed analysis fields move list and structure, and cache
// key, preview presence and capture date move all three.
TEST_F(ItemListSignature, SignedFieldsMoveItOthersDoNot) {
    struct Case {
        const char* name;
        std::function<ImportItemListSignatures()> change;
        bool listMoves;
        bool structureMoves;
        bool photosMoves;  // the photos signature leaves marks and analyses out
    };
    // The "preview path only" row changes row 0 only if it already has a preview, and a new path
    // alone moves nothing, while "preview appears" toggles presence either way; the two score rows
    // show that a change of 0.001 is signed and one of 0.0001 is not.
    const std::vector<Case> cases = {
        {"rating", [&] { return withItem(1, [](ImportMediaItem& i) { i.rating = 4; }); }, true, false, false},
        {"pick", [&] { return withItem(1, [](ImportMediaItem& i) { i.isPicked = true; }); }, true, false, false},
        {"reject", [&] { return withItem(1, [](ImportMediaItem& i) { i.isRejected = true; }); }, true, false, false},
        {"cache key", [&] { return withItem(1, [](ImportMediaItem& i) { i.cacheRevisionKey += "x"; }); }, true, true, true},
        {"preview appears", [&] { return withItem(1, [](ImportMediaItem& i) { i.previewURL = i.previewURL ? std::nullopt : std::optional<std::filesystem::path>("/p.jpg"); }); }, true, true, true},
        {"preview path only", [&] { return withItem(0, [](ImportMediaItem& i) { if (i.previewURL) i.previewURL = "/other.jpg"; }); }, false, false, false},
        {"capture date", [&] { return withItem(1, [](ImportMediaItem& i) { i.captureDate = Date{1}; }); }, true, true, true},
        {"capture date source", [&] { return withItem(1, [](ImportMediaItem& i) { i.captureDateSource = ImportCaptureDateSource::fileSystem; }); }, false, false, false},
        {"id", [&] { return withItem(1, [](ImportMediaItem& i) { i.stablePhotoID = "stable"; }); }, false, false, false},
        {"suggestion", [&] { return withAnalysis(2, [](ImportAIAnalysis& a) { a.suggestion = ImportAISuggestionStatus::strongCandidate == a.suggestion ? ImportAISuggestionStatus::notSuggested : ImportAISuggestionStatus::strongCandidate; }); }, true, true, false},
        {"pick score by a thousandth", [&] { return withAnalysis(2, [](ImportAIAnalysis& a) { a.burstPickScore = *a.burstPickScore + 0.001; }); }, true, true, false},
        {"score under half a thousandth", [&] { return withAnalysis(2, [](ImportAIAnalysis& a) { a.scores.technicalScore = std::round(*a.scores.technicalScore * 1000) / 1000 + 0.0001; }); }, false, false, false},
        {"unsigned analysis field", [&] { return withAnalysis(2, [](ImportAIAnalysis& a) { a.modelVersion = "other"; }); }, false, false, false},
    };
    // Make the "under half a thousandth" case start from a clean thousandth.
    {
        // Rounds row 2's technical score to a whole thousandth and rebuilds `base` from it, so the
        // "under half a thousandth" case differs from `base` by exactly 0.0001; the case lambdas
        // capture by reference, so they read this updated map when they run below.
        auto copy = *shoot.analyses.at(shoot.items[2].id);
        copy.scores.technicalScore = std::round(*copy.scores.technicalScore * 1000) / 1000;
        shoot.analyses[shoot.items[2].id] = std::make_shared<const ImportAIAnalysis>(copy);
        base = ImportItemListSignature::makeBoth(shoot.items, shoot.analyses);
    }
    // Each case is checked on all three signatures, so a change that moves one signature too many
    // fails just as one that moves too few.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto changed = c.change();
        EXPECT_EQ(changed.list != base.list, c.listMoves);
        EXPECT_EQ(changed.structure != base.structure, c.structureMoves);
        EXPECT_EQ(changed.photos != base.photos, c.photosMoves);
    }
}

// Dropping row 3's analysis moves list and structure but leaves the photos signature alone, since
// that one leaves analyses out; swapping the first two items moves the list signature, so item
// order is signed.
TEST_F(ItemListSignature, MissingAnalysisAndOrderCount) {
    auto without = shoot.analyses;
    without.erase(shoot.items[3].id);
    const auto missing = ImportItemListSignature::makeBoth(shoot.items, without);
    EXPECT_NE(missing.list, base.list);
    EXPECT_NE(missing.structure, base.structure);
    EXPECT_EQ(missing.photos, base.photos);
    auto swapped = shoot.items;
    std::swap(swapped[0], swapped[1]);
    EXPECT_NE(ImportItemListSignature::make(swapped, shoot.analyses), base.list);
}

// NaN, both infinities and ±1e300 are written to three analysis scores; building the signature
// must not abort, the same input must give the same signature, and the pairs of opposite sign must
// stay distinct.
TEST_F(ItemListSignature, NonFiniteAndHugeScoresDoNotAbort) {
    const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300, -1e300};
    std::vector<std::int64_t> seen;
    for (const double value : values) {
        const auto signed_ = withAnalysis(4, [&](ImportAIAnalysis& a) {
            a.scores.technicalScore = value;
            a.burstRelativeScore = value;
            a.burstWinnerMargin = value;
        });
        // Indices follow `values`: 1 and 2 are the infinities, 3 and 4 the huge finite values;
        // NaN's entry is kept but not compared.
        seen.push_back(signed_.list);
        // Deterministic within the run.
        EXPECT_EQ(signed_, withAnalysis(4, [&](ImportAIAnalysis& a) {
                      a.scores.technicalScore = value;
                      a.burstRelativeScore = value;
                      a.burstWinnerMargin = value;
                  }));
    }
    // +inf and -inf, 1e300 and -1e300 stay apart.
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_NE(seen[3], seen[4]);
}

// One burst summary of four generated photos, ranked in item order, is the base; each case changes
// one field of a copy and says whether the best-shot signature must move.
TEST(BestShotCandidateSignature, SummaryFieldsMoveIt) {
    auto shoot = generateShoot({.photoCount = 4, .seed = 2});
    ImportBurstSummary summary;
    summary.id = "burst-1";
    summary.index = 1;
    summary.items = shoot.items;
    summary.rankedItems = shoot.items;
    summary.analyzedCount = 4;
    summary.topScore = 80.5;
    const std::vector<ImportBurstSummary> list{summary};
    const auto base = ImportBestShotCandidateSignature::make(list);
    // Same list, same signature within a run; the hash values themselves are never asserted.
    EXPECT_EQ(base, ImportBestShotCandidateSignature::make(list));

    struct Case {
        const char* name;
        std::function<void(ImportBurstSummary&)> change;
        bool moves;
    };
    // Swapping ranks 2 and 3 of four moves the signature while swapping ranks 1 and 2 does not, so
    // the middle of the ranking is left out; an empty ranking moves it, and the picked count is
    // not signed.
    const std::vector<Case> cases = {
        {"id", [](ImportBurstSummary& s) { s.id = "burst-2"; }, true},
        {"analyzed count", [](ImportBurstSummary& s) { s.analyzedCount = 3; }, true},
        {"top score", [](ImportBurstSummary& s) { s.topScore = 81.0; }, true},
        {"top suggestion", [](ImportBurstSummary& s) { s.topSuggestion = ImportAISuggestionStatus::keeperCandidate; }, true},
        {"last ranked photo", [](ImportBurstSummary& s) { swapRanked(s, 2, 3); }, true},
        {"middle ranked photos", [](ImportBurstSummary& s) { swapRanked(s, 1, 2); }, false},
        {"no ranked photos", [](ImportBurstSummary& s) { s.rankedItems.clear(); }, true},
        {"picked count", [](ImportBurstSummary& s) { s.pickedCount = 2; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto copy = summary;
        c.change(copy);
        EXPECT_EQ(ImportBestShotCandidateSignature::make({copy}) != base, c.moves);
    }
    // An empty summary list signs differently from the one-burst list.
    EXPECT_NE(ImportBestShotCandidateSignature::make({}), base);
}

// Unlike the other makers, the empty map has a fixed signature of 0; changing one burst's state or
// adding a second burst moves the signature.
TEST(ReviewStateSignature, EmptyIsZeroAndEntriesCount) {
    EXPECT_EQ(ImportReviewStateSignature::make({}), 0);
    const std::map<std::string, ImportBurstReviewState> one{{"b1", ImportBurstReviewState::reviewed}};
    const std::map<std::string, ImportBurstReviewState> other{{"b1", ImportBurstReviewState::inReview}};
    const std::map<std::string, ImportBurstReviewState> two{{"b1", ImportBurstReviewState::reviewed},
                                                            {"b2", ImportBurstReviewState::notReviewed}};
    EXPECT_EQ(ImportReviewStateSignature::make(one), ImportReviewStateSignature::make(one));
    EXPECT_NE(ImportReviewStateSignature::make(one), ImportReviewStateSignature::make(other));
    EXPECT_NE(ImportReviewStateSignature::make(one), ImportReviewStateSignature::make(two));
}

}  // namespace
}  // namespace import_signatures_test
}  // namespace kelvora::testing
