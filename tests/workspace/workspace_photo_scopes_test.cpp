// The photo filter chain: sessions, capture days in a pinned time zone, the
// gallery sort and every photo filter while scanning and not.
#include <gtest/gtest.h>

#include <set>

#include "engine/review/import_workspace_list_orders.h"
#include "engine/sources/session_discovery.h"
#include "support/german_locale.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_photo_scopes.h"

namespace kelvora {
namespace workspace_photo_scopes_test {
namespace {

using namespace kelvora::test;

// Keeps the input order, so each comparison checks the order of the result as well as which photos
// it contains.
std::vector<std::string> names(const std::vector<ImportMediaItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.id.stem().string());
    return out;
}

TEST(WorkspacePhotoScopes, DateFilterModesInAPinnedZone) {
    // Pins the zone so local days do not depend on the machine running the test.
    ScopedTimeZone zone("Europe/Berlin");
    // Berlin is UTC+2 in June: local June 1 runs from May 31 22:00 to June 1 22:00 UTC.
    const std::vector<ImportMediaItem> items{
        photo("may31-late", utc(2026, 5, 31, 21, 30)),  // 23:30 local, May 31
        photo("jun1-early", utc(2026, 5, 31, 22, 30)),  // 00:30 local, June 1
        photo("jun1-last", utc(2026, 6, 1, 21, 59)),    // 23:59 local, June 1
        photo("jun2-first", utc(2026, 6, 1, 22, 0)),    // 00:00 local, June 2
        photo("jun3", utc(2026, 6, 3, 10, 0)),
        photo("undated", std::nullopt),
    };
    struct Case {
        const char* name;
        ImportDateFilterMode mode;
        std::string key;
        Date start;
        Date end;
        std::vector<std::string> expected;
    };
    // A range keeps whole local days: 12:00 to 03:00 UTC is 14:00 June 1 to 05:00 June 2 in
    // Berlin, and all three photos from those two days match. Only mode all keeps the undated
    // photo.
    const std::vector<Case> cases{
        {"all keeps undated", ImportDateFilterMode::all, "", {}, {},
         {"may31-late", "jun1-early", "jun1-last", "jun2-first", "jun3", "undated"}},
        {"one local day", ImportDateFilterMode::day, "2026-06-01", {}, {}, {"jun1-early", "jun1-last"}},
        {"empty key shows nothing", ImportDateFilterMode::day, "", {}, {}, {}},
        {"a key naming no day shows nothing", ImportDateFilterMode::day, "2026-05-32", {}, {}, {}},
        {"February 30 is not March 2", ImportDateFilterMode::day, "2026-02-30", {}, {}, {}},
        {"range includes both days", ImportDateFilterMode::range, "", utc(2026, 6, 1, 12), utc(2026, 6, 2, 3),
         {"jun1-early", "jun1-last", "jun2-first"}},
        {"reversed range is the swapped range", ImportDateFilterMode::range, "", utc(2026, 6, 2, 3),
         utc(2026, 6, 1, 12), {"jun1-early", "jun1-last", "jun2-first"}},
        {"one-day range", ImportDateFilterMode::range, "", utc(2026, 6, 3, 1), utc(2026, 6, 3, 20), {"jun3"}},
    };
    for (const auto& c : cases) {
        // Labels any failure inside this iteration with the case name.
        SCOPED_TRACE(c.name);
        const auto filter = ImportDateFilter::make(c.mode, c.key, c.start, c.end);
        EXPECT_EQ(names(ImportPhotoScopes::dateMatchedItems(items, filter)), c.expected);
    }
}

TEST(WorkspacePhotoScopes, DayBoundsFollowTheZoneAcrossClockChanges) {
    // Chile moves its clocks from 24:00 to 01:00: September 6, 2026 has no local midnight.
    ScopedTimeZone zone("America/Santiago");
    // Each photo sits one minute or less from a local day boundary on either side of the clock
    // change.
    const std::vector<ImportMediaItem> items{
        photo("sep5-late", utc(2026, 9, 6, 3, 59)),   // 23:59 local (-04), September 5
        photo("sep6-first", utc(2026, 9, 6, 4, 0)),   // 01:00 local (-03), September 6
        photo("sep6-late", utc(2026, 9, 7, 2, 59)),   // 23:59 local, September 6
        photo("sep7", utc(2026, 9, 7, 3, 0)),         // 00:00 local, September 7
    };
    // The 01:00 photo belongs to September 6 even though that day has no 00:00.
    EXPECT_EQ(ImportPhotoScopes::dateKey(items[1].captureDate.value()), "2026-09-06");
    const auto day = ImportDateFilter::make(ImportDateFilterMode::day, "2026-09-06", {}, {});
    EXPECT_EQ(names(ImportPhotoScopes::dateMatchedItems(items, day)), (std::vector<std::string>{"sep6-first", "sep6-late"}));
    // A range ending on the day before the jump ends at the first instant of September 6.
    const auto range = ImportDateFilter::make(ImportDateFilterMode::range, "", utc(2026, 9, 5, 15), utc(2026, 9, 5, 16));
    EXPECT_EQ(names(ImportPhotoScopes::dateMatchedItems(items, range)), (std::vector<std::string>{"sep5-late"}));
}

TEST(WorkspacePhotoScopes, CaptureDayOptionsAcrossMidnightAreEnglishUnderAnyLocale) {
    ScopedTimeZone zone("Europe/Berlin");
    ScopedGermanLocale german;
    // Stops the test if the German locale cannot be set, since the titles would then prove
    // nothing.
    ASSERT_TRUE(german.active());
    const std::vector<ImportMediaItem> items{
        photo("a", utc(2026, 12, 2, 22, 30)),  // 23:30 local, December 2
        photo("b", utc(2026, 12, 2, 23, 30)),  // 00:30 local, December 3
        photo("c", utc(2026, 12, 3, 9, 0)),
        photo("undated", std::nullopt),
    };
    // Options come newest day first. The undated photo adds no option and no count, and the 00:30
    // photo counts toward December 3.
    const auto options = ImportWorkspaceListOrders::captureDateOptions(items);
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].key, "2026-12-03");
    EXPECT_EQ(options[0].title, "Dec 3, 2026");
    EXPECT_EQ(options[0].count, 2);
    EXPECT_EQ(options[1].key, "2026-12-02");
    EXPECT_EQ(options[1].title, "Dec 2, 2026");
    EXPECT_EQ(options[1].count, 1);
    // Each option's key selects exactly its photos.
    for (const auto& option : options) {
        const auto filter = ImportDateFilter::make(ImportDateFilterMode::day, option.key, {}, {});
        EXPECT_EQ(static_cast<std::int64_t>(ImportPhotoScopes::dateMatchedItems(items, filter).size()), option.count);
    }
    // Photos that are all undated give no options at all.
    EXPECT_TRUE(ImportWorkspaceListOrders::captureDateOptions({photo("x", std::nullopt)}).empty());
}

TEST(WorkspacePhotoScopes, SessionsSplitOnlyAboveTheGap) {
    const Date start = utc(2026, 4, 1, 6);
    // A gap of exactly 4500 s keeps one session and 4500.001 s splits it, so only a gap strictly
    // above the threshold splits.
    for (const auto& [gap, sessionCount] : std::vector<std::pair<double, std::size_t>>{{4500, 1}, {4500.001, 2}}) {
        SCOPED_TRACE(gap);
        const std::vector<ImportMediaItem> items{photo("a", start), photo("b", start.addingSeconds(gap))};
        const auto sessions = ImportSessionDiscovery::sessions(items, ImportPhotoScopes::sessionGapThreshold);
        EXPECT_EQ(sessions.size(), sessionCount);
    }
}

TEST(WorkspacePhotoScopes, SessionScope) {
    const Date start = utc(2026, 4, 1, 6);
    // Scanner order differs from session order on purpose: the scope keeps the scanner's.
    const std::vector<ImportMediaItem> items{photo("late", start.addingSeconds(20000)), photo("early", start),
                                             photo("early2", start.addingSeconds(10)), photo("nodate", std::nullopt)};
    const auto sessions = ImportSessionDiscovery::sessions(items, ImportPhotoScopes::sessionGapThreshold);
    // Sessions come in capture order with the undated photos last, while items stay in scanner
    // order.
    ASSERT_EQ(sessions.size(), 3u);  // early, late, undated
    const std::string earlyID = sessions[0].id;
    const std::string lateID = sessions[1].id;

    struct Case {
        const char* name;
        std::set<std::string> selected;
        std::vector<std::string> expected;
        std::set<std::string> selectedIDs;
    };
    // An empty selection or one naming only unknown ids selects every session, and the matched
    // items keep the scanner's order.
    const std::vector<Case> cases{
        {"nothing selected", {}, {"late", "early", "early2", "nodate"}, {sessions[0].id, sessions[1].id, sessions[2].id}},
        {"one session", {earlyID}, {"early", "early2"}, {earlyID}},
        {"two sessions in scanner order", {lateID, earlyID}, {"late", "early", "early2"}, {earlyID, lateID}},
        {"only vanished ids fall back to every session", {"gone"}, {"late", "early", "early2", "nodate"},
         {sessions[0].id, sessions[1].id, sessions[2].id}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(names(ImportPhotoScopes::sessionMatchedItems(items, sessions, c.selected)), c.expected);
        EXPECT_EQ(ImportPhotoScopes::reviewSessionSelectedIDs(sessions, c.selected), c.selectedIDs);
    }
    // With no sessions the selection is empty even though an id was asked for.
    EXPECT_TRUE(ImportPhotoScopes::reviewSessionSelectedIDs({}, {"x"}).empty());
    // Without sessions the selected id is ignored and all four photos are returned.
    EXPECT_EQ(names(ImportPhotoScopes::sessionMatchedItems(items, {}, {earlyID})).size(), 4u);
    EXPECT_TRUE(ImportPhotoScopes::sessionMatchedItems({}, {}, {}).empty());
}

TEST(WorkspacePhotoScopes, EveryFilterWhileScanningAndNot) {
    const Date now = utc(2026, 4, 1, 12);
    const Date start = utc(2026, 4, 1, 6);
    auto keeper = photo("keeper", start);
    keeper.isPicked = true;
    auto rated = photo("rated", start.addingSeconds(1));
    rated.rating = 2;
    auto rejectedPick = photo("rejectedPick", start.addingSeconds(2));
    rejectedPick.isPicked = true;
    rejectedPick.isRejected = true;
    auto top = photo("top", start.addingSeconds(3));
    auto candidate = photo("candidate", start.addingSeconds(4));
    auto stale = photo("stale", start.addingSeconds(5));
    auto plain = photo("plain", start.addingSeconds(6));  // no analysis
    // Each photo fits one filter rule: picked, rated, picked but rejected, top candidate,
    // candidate, old model, or no analysis.
    const std::vector<ImportMediaItem> items{keeper, rated, rejectedPick, top, candidate, stale, plain};

    ImportAIAnalysesByID analyses;
    for (const auto& item : {keeper, rated, rejectedPick}) analyses[item.id] = analysis(50);
    {
        // Copies the fixture analysis so that the candidate fields can be set on a private copy.
        auto a = std::make_shared<ImportAIAnalysis>(*analysis(90));
        a->isTopCandidate = true;
        a->suggestion = ImportAISuggestionStatus::strongCandidate;
        a->burstSize = 3;
        a->technicalRankInBurst = 1;
        analyses[top.id] = a;
        auto c = std::make_shared<ImportAIAnalysis>(*analysis(70));
        c->suggestion = ImportAISuggestionStatus::keeperCandidate;
        analyses[candidate.id] = c;
        // A model version other than kModelVersion makes this analysis count as pending.
        analyses[stale.id] = analysis(60, ImportAIAnalysisStatus::complete, "model-old");
    }

    const std::vector<std::string> all{"keeper", "rated", "rejectedPick", "top", "candidate", "stale", "plain"};
    struct Case {
        ImportFilter filter;
        std::vector<std::string> idle;
        std::vector<std::string> scanning;
    };
    // While scanning, needsReview and reviewed show every photo and the narrower filters show
    // none. When idle, a rejected pick is a reject and never a keeper.
    const std::vector<Case> cases{
        {ImportFilter::culling, all, all},
        {ImportFilter::all, all, all},
        {ImportFilter::needsReview, {"rejectedPick", "top", "candidate", "stale", "plain"}, all},
        {ImportFilter::reviewed, {"keeper", "rated"}, all},
        {ImportFilter::keepers, {"keeper", "rated"}, {}},
        {ImportFilter::rejects, {"rejectedPick"}, {}},
        {ImportFilter::aiTop, {"top"}, {}},
        {ImportFilter::aiCandidates, {"top", "candidate"}, {}},
        {ImportFilter::aiPending, {"stale", "plain"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toString(c.filter));
        EXPECT_EQ(names(ImportPhotoScopes::filteredItems(items, c.filter, false, analyses, kModelVersion, now)), c.idle);
        EXPECT_EQ(names(ImportPhotoScopes::filteredItems(items, c.filter, true, analyses, kModelVersion, now)),
                  c.scanning);
    }
}

TEST(WorkspacePhotoScopes, PendingFollowsTheReuseRuleAtTheGivenTime) {
    const Date now = utc(2026, 4, 1, 12);
    auto degraded = std::make_shared<ImportAIAnalysis>(*analysis(40, ImportAIAnalysisStatus::degraded));
    degraded->expiresAt = now.addingSeconds(60);
    // A degraded analysis is reused until its expiry; at exactly the expiry instant it needs
    // analysis again.
    EXPECT_FALSE(ImportPhotoScopes::needsAIAnalysis(degraded.get(), kModelVersion, now));
    EXPECT_TRUE(ImportPhotoScopes::needsAIAnalysis(degraded.get(), kModelVersion, now.addingSeconds(60)));
    // A missing analysis or one still processing always needs analysis.
    EXPECT_TRUE(ImportPhotoScopes::needsAIAnalysis(nullptr, kModelVersion, now));
    EXPECT_TRUE(ImportPhotoScopes::needsAIAnalysis(analysis(80, ImportAIAnalysisStatus::processing).get(),
                                                   kModelVersion, now));
}

TEST(WorkspacePhotoScopes, SortedItemsReverseTheWholeSortedList) {
    const Date start = utc(2026, 4, 1, 6);
    auto a = photo("a", start);
    auto b = photo("b", start.addingSeconds(1));
    auto c = photo("c", start.addingSeconds(2));
    b.rating = 3;
    c.rating = 3;
    const std::vector<ImportMediaItem> items{a, b, c};
    // b and c share rating 3 and sit ahead of a, with the earlier b first on the tie.
    EXPECT_EQ(names(ImportPhotoScopes::sortedItems(items, ImportPhotoSortOrder::rating, false, {})),
              (std::vector<std::string>{"b", "c", "a"}));
    // Reversing gives a, c, b, so the tie order flips too; reversing only the rating key would
    // give a, b, c.
    EXPECT_EQ(names(ImportPhotoScopes::sortedItems(items, ImportPhotoSortOrder::rating, true, {})),
              (std::vector<std::string>{"a", "c", "b"}));
    // An empty input gives an empty list, even reversed.
    EXPECT_TRUE(ImportPhotoScopes::sortedItems({}, ImportPhotoSortOrder::captureDate, true, {}).empty());
}

}  // namespace
}  // namespace workspace_photo_scopes_test
}  // namespace kelvora
