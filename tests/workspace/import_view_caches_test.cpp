// The bounded caches: hits, misses, recency and eviction.
#include "workspace/import_view_caches.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workspace/workspace_photo_generator.h"

namespace kelvora::testing {
namespace import_view_caches_test {
namespace {

using SummaryKey = ImportBurstSummaryCache::CacheKey;
using CandidateKey = ImportBestShotCandidateCache::CacheKey;

std::vector<ImportBurstSummary> summariesNamed(const std::string& id) {
    ImportBurstSummary summary;
    summary.id = id;
    return {summary};
}

SummaryKey summaryKey(std::int64_t signature) {
    return {signature, ImportBurstSortOrder::captureDate, false, true};
}

// A mark patch finds the stored list of the same photos in the same order
// and moves it to the new key: the old key is gone, the list is current.
TEST(BurstSummaryCache, PatchableListsMoveToTheirNewKey) {
    ImportBurstSummaryCache cache;
    const ImportBurstSummaryCache::Origin origin{.structure = 77, .point = {}, .photos = 5, .analysisPoint = {}};
    cache.store(summaryKey(1), summariesNamed("capture"), origin);
    SummaryKey rating{1, ImportBurstSortOrder::rating, false, true};
    cache.store(rating, summariesNamed("rating"), origin);
    cache.store(summaryKey(2), summariesNamed("other photos"),
                {.structure = 78, .point = {}, .photos = 6, .analysisPoint = {}});
    cache.store(summaryKey(3), summariesNamed("no origin"));

    // Same order fields and structure: the capture-order list; another
    // structure, another order or no origin: none.
    const auto found = cache.patchable(summaryKey(9), 77);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->key, summaryKey(1));
    EXPECT_EQ(found->summaries->front().id, "capture");
    EXPECT_FALSE(cache.patchable(summaryKey(9), 79).has_value());
    EXPECT_FALSE(cache.patchable({9, ImportBurstSortOrder::rating, true, true}, 77).has_value());
    // After analysis changes the photos signature finds the list instead.
    ASSERT_TRUE(cache.patchableForPhotos(summaryKey(9), 6).has_value());
    EXPECT_EQ(cache.patchableForPhotos(summaryKey(9), 6)->summaries->front().id, "other photos");
    EXPECT_EQ(cache.patchableForPhotos(rating, 5)->key, rating);
    EXPECT_FALSE(cache.patchableForPhotos(summaryKey(9), 7).has_value());

    found->summaries->front().pickedCount = 1;
    cache.rekey(found->key, summaryKey(9),
                {.structure = 77, .point = {.epoch = 0, .position = 2}, .photos = 5, .analysisPoint = {}});
    EXPECT_EQ(cache.cachedKey(), summaryKey(9));
    EXPECT_EQ(cache.cachedSummaries().front().pickedCount, 1);
    EXPECT_EQ(cache.lookup(summaryKey(1)), nullptr);  // a mark undone finds nothing stale
    EXPECT_EQ(cache.cachedSummarySetKeys().back(), summaryKey(9));
    EXPECT_EQ(cache.cachedSummarySetKeys().size(), 4u);
    // Moving a key that is not held changes nothing.
    cache.rekey(summaryKey(1), summaryKey(10), origin);
    EXPECT_EQ(cache.cachedKey(), summaryKey(9));
}

TEST(ItemRowJournal, RowsSinceAPointUntilTheItemsAreReplaced) {
    ImportItemRowJournal journal;
    const auto start = journal.now();
    ScannerChange mark;
    mark.fields.insert(ScannerField::items);
    mark.itemRows = {4};
    journal.noteChange(mark);
    const auto middle = journal.now();
    mark.itemRows = {7, 4};
    journal.noteChange(mark);
    ScannerChange selection;
    selection.fields.insert(ScannerField::selectedID);
    journal.noteChange(selection);
    ASSERT_TRUE(journal.rowsSince(start).has_value());
    EXPECT_EQ(std::vector<int>(journal.rowsSince(start)->begin(), journal.rowsSince(start)->end()),
              (std::vector<int>{4, 7, 4}));
    EXPECT_EQ(journal.rowsSince(middle)->size(), 2u);
    EXPECT_TRUE(journal.rowsSince(journal.now())->empty());
    // A whole replacement: no earlier point has rows any more.
    ScannerChange whole;
    whole.fields.insert(ScannerField::items);
    whole.wholeItems = true;
    journal.noteChange(whole);
    EXPECT_FALSE(journal.rowsSince(middle).has_value());
    EXPECT_TRUE(journal.rowsSince(journal.now()).has_value());
}

// Made for the analyses, the journal holds the rows of analyses replaced
// one by one; a whole replacement starts a new epoch; a change that names no
// row (a photo outside the list) holds no row; item writes are not its business.
TEST(ItemRowJournal, TheAnalysisJournalHoldsAnalysisRows) {
    ImportItemRowJournal journal(ScannerField::aiAnalyses);
    const auto start = journal.now();
    ScannerChange commit;
    commit.fields.insert(ScannerField::aiAnalyses);
    commit.analysisRows = {3, 9};
    journal.noteChange(commit);
    ScannerChange mark;
    mark.fields.insert(ScannerField::items);
    mark.itemRows = {5};
    journal.noteChange(mark);
    ASSERT_TRUE(journal.rowsSince(start).has_value());
    EXPECT_EQ(std::vector<int>(journal.rowsSince(start)->begin(), journal.rowsSince(start)->end()),
              (std::vector<int>{3, 9}));
    const auto middle = journal.now();
    ScannerChange outside;  // a photo outside the list: no row named
    outside.fields.insert(ScannerField::aiAnalyses);
    journal.noteChange(outside);
    ASSERT_TRUE(journal.rowsSince(middle).has_value());
    EXPECT_TRUE(journal.rowsSince(middle)->empty());
    ASSERT_TRUE(journal.rowsSince(start).has_value());
    EXPECT_EQ(journal.rowsSince(start)->size(), 2U);
    const auto later = journal.now();
    ScannerChange whole;
    whole.fields.insert(ScannerField::aiAnalyses);
    whole.wholeAnalyses = true;
    journal.noteChange(whole);
    EXPECT_FALSE(journal.rowsSince(later).has_value());
}

// Bounded: a flood of row writes between two reads starts a new epoch
// (those lists are rebuilt once) instead of growing without end.
TEST(ItemRowJournal, AFloodOfRowsStartsANewEpoch) {
    ImportItemRowJournal journal;
    const auto start = journal.now();
    ScannerChange mark;
    mark.fields.insert(ScannerField::items);
    mark.itemRows.assign(ImportItemRowJournal::maximumRows, 1);
    journal.noteChange(mark);
    EXPECT_TRUE(journal.rowsSince(start).has_value());
    mark.itemRows = {2};
    journal.noteChange(mark);
    EXPECT_FALSE(journal.rowsSince(start).has_value());
    EXPECT_TRUE(journal.rowsSince(journal.now())->empty());
}

TEST(BurstSummaryCache, NineKeysLeaveEightAndDropTheFirst) {
    ImportBurstSummaryCache cache;
    int builds = 0;
    for (int i = 1; i <= 9; ++i) {
        cache.summaries(summaryKey(i), [&] {
            ++builds;
            return summariesNamed("s" + std::to_string(i));
        });
    }
    EXPECT_EQ(builds, 9);
    const auto keys = cache.cachedSummarySetKeys();
    ASSERT_EQ(keys.size(), 8u);
    EXPECT_EQ(keys.front(), summaryKey(2));
    EXPECT_EQ(keys.back(), summaryKey(9));
    EXPECT_EQ(cache.cachedKey(), summaryKey(9));
    EXPECT_EQ(cache.lookup(summaryKey(1)), nullptr);
    // A remembered key is a hit that becomes current and most recent.
    const auto* hit = cache.lookup(summaryKey(4));
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->front().id, "s4");
    EXPECT_EQ(cache.cachedKey(), summaryKey(4));
    EXPECT_EQ(cache.cachedSummarySetKeys().back(), summaryKey(4));
    EXPECT_EQ(cache.cachedSummarySetKeys().front(), summaryKey(2));
}

TEST(BurstSummaryCache, EveryKeyFieldCountsAndAStoredKeyIsKeptOnce) {
    ImportBurstSummaryCache cache;
    cache.store(summaryKey(1), summariesNamed("s1"));
    EXPECT_EQ(cache.lookup({1, ImportBurstSortOrder::rating, false, true}), nullptr);
    EXPECT_EQ(cache.lookup({1, ImportBurstSortOrder::captureDate, true, true}), nullptr);
    EXPECT_EQ(cache.lookup({1, ImportBurstSortOrder::captureDate, false, false}), nullptr);
    EXPECT_EQ(cache.lookup({2, ImportBurstSortOrder::captureDate, false, true}), nullptr);
    cache.store(summaryKey(2), summariesNamed("s2"));
    cache.store(summaryKey(1), summariesNamed("s1 again"));
    EXPECT_EQ(cache.cachedSummarySetKeys(), (std::vector<SummaryKey>{summaryKey(2), summaryKey(1)}));
    EXPECT_EQ(cache.lookup(summaryKey(1))->front().id, "s1 again");
}

CandidateKey candidateKey(std::int64_t signature) {
    return {signature, 1, ImportBestShotsLimit::top1, ImportBestShotsSortOrder::score};
}

std::vector<ImportBestShotCandidate> candidatesNamed(const std::string& burstID) {
    ImportBestShotCandidate candidate;
    candidate.burstID = burstID;
    return {candidate};
}

TEST(BestShotCandidateCache, ThirteenKeysLeaveTwelveAndTheCurrentGoesWithItsKey) {
    ImportBestShotCandidateCache cache;
    for (int i = 1; i <= 12; ++i) cache.store(candidateKey(i), candidatesNamed("b" + std::to_string(i)));
    // Key 1 is the least recently used; make it current through a hit, then
    // use the others so it is the oldest again while still current.
    ASSERT_NE(cache.lookup(candidateKey(1)), nullptr);
    EXPECT_EQ(cache.cachedKeyOrder().back(), candidateKey(1));
    for (int i = 2; i <= 12; ++i) cache.noteRecentUse(candidateKey(i));
    EXPECT_EQ(cache.cachedKeyOrder().front(), candidateKey(1));
    EXPECT_EQ(cache.cachedKey(), candidateKey(1));
    // A thirteenth key: 1 is evicted, and, being current, the current entry is
    // replaced by the new one (store makes it current first).
    cache.store(candidateKey(13), candidatesNamed("b13"));
    EXPECT_EQ(cache.cachedKeyOrder().size(), 12u);
    EXPECT_FALSE(cache.holds(candidateKey(1)));
    EXPECT_EQ(cache.cachedKey(), candidateKey(13));
    EXPECT_EQ(cache.lookup(candidateKey(1)), nullptr);

    // pruneIfNeeded with the current key oldest clears the current entry.
    ImportBestShotCandidateCache direct;
    for (int i = 1; i <= 12; ++i) direct.store(candidateKey(i), candidatesNamed("b"));
    ASSERT_NE(direct.lookup(candidateKey(1)), nullptr);
    for (int i = 2; i <= 12; ++i) direct.noteRecentUse(candidateKey(i));
    direct.noteRecentUse(candidateKey(99));  // a thirteenth key in the use order
    direct.pruneIfNeeded();
    EXPECT_FALSE(direct.cachedKey().has_value());
    EXPECT_TRUE(direct.cachedCandidates().empty());
}

TEST(BestShotCandidateCache, RecencyDecidesWhichKeyGoes) {
    ImportBestShotCandidateCache cache;
    for (int i = 1; i <= 12; ++i) cache.store(candidateKey(i), candidatesNamed("b" + std::to_string(i)));
    // Asking for an older key again moves it to the end: the next eviction takes key 2.
    ASSERT_NE(cache.lookup(candidateKey(1)), nullptr);
    cache.store(candidateKey(13), candidatesNamed("b13"));
    EXPECT_TRUE(cache.holds(candidateKey(1)));
    EXPECT_FALSE(cache.holds(candidateKey(2)));
    // Every key field counts.
    EXPECT_EQ(cache.lookup({1, 2, ImportBestShotsLimit::top1, ImportBestShotsSortOrder::score}), nullptr);
    EXPECT_EQ(cache.lookup({1, 1, ImportBestShotsLimit::top3, ImportBestShotsSortOrder::score}), nullptr);
    EXPECT_EQ(cache.lookup({1, 1, ImportBestShotsLimit::top1, ImportBestShotsSortOrder::burstAndScore}), nullptr);
    int builds = 0;
    const auto& built = cache.candidates(candidateKey(5), [&] {
        ++builds;
        return candidatesNamed("never");
    });
    EXPECT_EQ(builds, 0);
    EXPECT_EQ(built.front().burstID, "b5");
}

TEST(ReviewSessionOptionsCache, KeysOnTheItemsRevisionAlone) {
    auto shoot = generateShoot({.photoCount = 40, .seed = 3, .burstsPerSession = 3});
    ImportReviewSessionOptionsCache cache;
    const auto sessions = cache.sessions(shoot.items, 7);
    EXPECT_GT(sessions.size(), 1u);
    // Same revision, other items: the cached sessions (the revision is the whole key).
    EXPECT_EQ(cache.sessions({}, 7).size(), sessions.size());
    EXPECT_EQ(cache.computeCount(), 1u);
    EXPECT_TRUE(cache.sessions({}, 8).empty());
    EXPECT_EQ(cache.computeCount(), 2u);
}

TEST(DateOptionsCache, SessionIDsInAnyOrderHit) {
    auto shoot = generateShoot({.photoCount = 20, .seed = 3});
    ImportDateOptionsCache cache;
    const auto first = ImportDateOptionsCache::makeKey(5, {"s2", "s1", "s3"});
    const auto same = ImportDateOptionsCache::makeKey(5, {"s3", "s1", "s2"});
    EXPECT_EQ(first, same);
    EXPECT_EQ(first.selectedSessionIDs, (std::vector<std::string>{"s1", "s2", "s3"}));
    const auto& options = cache.options(first, shoot.items);
    EXPECT_FALSE(options.empty());
    // A hit returns the stored options even for other items.
    EXPECT_EQ(cache.options(same, {}).size(), options.size());
    EXPECT_TRUE(cache.options(ImportDateOptionsCache::makeKey(6, {"s1", "s2", "s3"}), {}).empty());
}

TEST(BestShotsFocusState, RevisionMovesOnRealChangesOnly) {
    ImportBestShotsFocusState focus;
    focus.setSelectedItemID(std::filesystem::path("/a.jpg"));
    focus.setSelectedItemID(std::filesystem::path("/a.jpg"));
    focus.setSelectedBurstID("b1");
    EXPECT_EQ(focus.revision(), 2u);
}

}  // namespace
}  // namespace import_view_caches_test
}  // namespace kelvora::testing
