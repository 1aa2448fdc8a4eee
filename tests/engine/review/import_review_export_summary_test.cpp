/*
 * Tests the export audit that ImportReviewExportSummary::make builds from burst summaries,
 * per-photo AI analyses, saved review states and optional moment info. A small Source builder adds
 * bursts whose photos start with a passing current analysis, and whose state is stored under the
 * key the state store derives for the /card root. Each case then edits or removes single analyses
 * before building the summary. The tests pin the blocker's order and texts, each group's warning
 * reasons, the summary's warning lines and AI completeness, the card titles and the keeper order.
 * The last test runs the scan grouping, the ranker and the state store end to end.
 */
#include "engine/review/import_burst_review_state_store.h"
#include "engine/review/import_review_export_summary.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "engine/analysis/import_ai_ranker.h"
#include "engine/review/import_prepared_review_summaries.h"
#include "engine/review/import_service.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace import_review_export_summary_test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using State = ImportBurstReviewState;

// The model version the summary is told is current; an analysis with any other version counts as
// missing AI.
constexpr const char* kModel = "model-v1";

// Photos are undated unless seconds are given, and dated ones claim metadata as their source, as
// the last test's burst grouping needs.
ImportMediaItem photo(const std::string& name, std::int64_t rating = 0, bool picked = false, bool rejected = false,
                      std::optional<double> seconds = std::nullopt) {
    ImportMediaItem item;
    item.url = "/card/DCIM/" + name;
    item.id = item.url;
    item.cacheRevisionKey = "key-" + name;
    item.rating = rating;
    item.isPicked = picked;
    item.isRejected = rejected;
    if (seconds) {
        item.captureDate = Date{*seconds};
        item.captureDateSource = ImportCaptureDateSource::metadata;
    }
    return item;
}

// A keeper here is picked with no rating; an unpicked photo rated above 0 also counts, as the
// later-group blocker case shows.
ImportMediaItem keeper(const std::string& name) { return photo(name, 0, true); }

// A current analysis whose top-photo checks all pass.
ImportAIAnalysis goodAnalysis() {
    // Eye and head confidences of 0.9 sit well above the 0.34 and 0.44 that the warning test shows
    // failing, and no winner confidence is set, so Compare top only appears when a case sets one.
    ImportAIAnalysis a;
    a.status = ImportAIAnalysisStatus::complete;
    a.modelVersion = kModel;
    a.scores.technicalScore = 80;
    a.scores.eyeVisible = true;
    a.scores.eyeConfidence = 0.9;
    a.scores.headVisible = true;
    a.scores.headConfidence = 0.9;
    return a;
}

// Ranked order equals scan order, so the first item is both the representative and the top photo
// whose analysis the top-photo checks read; ids and indexes count from 0.
ImportBurstSummary makeBurst(std::int64_t index, std::vector<ImportMediaItem> items) {
    ImportBurstSummary burst;
    burst.id = "burst-" + std::to_string(index);
    burst.index = index;
    burst.items = std::move(items);
    burst.rankedItems = burst.items;
    if (!burst.items.empty()) burst.representativeItem = burst.items.front();
    return burst;
}

// Bursts and analyses of one source; every photo gets a good current
// analysis unless a case changes or removes it.
struct Source {
    std::vector<ImportBurstSummary> bursts;
    ImportAIAnalysesByID analyses;
    ImportReviewStatesByKey states;

    // Numbers the burst by its position and stores its state under the key the store derives for
    // root /card, which is why make defaults its source to /card. The returned reference points
    // into bursts, so use it before the next add, which may reallocate the vector.
    ImportBurstSummary& add(std::vector<ImportMediaItem> items, State state = State::reviewed) {
        for (const auto& item : items) analyses[item.id] = std::make_shared<const ImportAIAnalysis>(goodAnalysis());
        bursts.push_back(makeBurst(static_cast<std::int64_t>(bursts.size()), std::move(items)));
        states[ImportBurstReviewStateStore::key(bursts.back().items, "/card")] = state;
        return bursts.back();
    }
    // Analyses are shared pointers to const, so an edit copies the current one, or a good one if
    // it was erased, applies the change and stores a new pointer.
    void change(const ImportMediaItem& item, const std::function<void(ImportAIAnalysis&)>& edit) {
        auto a = analyses.count(item.id) ? *analyses.at(item.id) : goodAnalysis();
        edit(a);
        analyses[item.id] = std::make_shared<const ImportAIAnalysis>(a);
    }
    ImportReviewExportSummary make(const std::string& destination = "/export", const std::string& source = "/card",
                                   const ImportReviewExportMomentInfoByID& moments = {}) const {
        return ImportReviewExportSummary::make(bursts, analyses, states, moments, destination, source, kModel);
    }
};

// The blocker is the first rule that applies, in a fixed order, and its texts.
TEST(ImportReviewExportSummaryTest, ExportBlockerFollowsItsFixedOrder) {
    // As the cases show, the blocker checks culling conflicts first, then the lack of keepers,
    // then an empty or blank destination, then a destination inside the source.
    test::ScopedTempDir dir;
    const std::string card = (dir / "card").string();
    const std::string outside = (dir / "export").string();
    fs::create_directories(card);
    const std::string inside = "Choose a destination outside the source/card.";
    const std::string noKeeper = "Select at least one keeper before export.";

    struct Case {
        const char* name;
        std::vector<std::vector<ImportMediaItem>> bursts;
        std::string destination;
        std::string source;
        std::optional<std::string> blocker;
        std::optional<std::string> issue;
    };
    // Picked and rejected at once is a conflict, as is a rated reject; the two-group case adds one
    // conflict from each group to reach 2.
    const auto conflict = photo("C.NEF", 0, true, true);
    // card + "2" is not inside card even though its text starts with it, so containment goes by
    // path components; with an empty source there is no destination issue at all.
    const std::vector<Case> cases{
        {"no bursts, destination set", {}, outside, card, noKeeper, {}},
        {"no keepers anywhere", {{photo("A.NEF")}, {photo("B.NEF", 0, false, true)}}, outside, card, noKeeper, {}},
        {"a rated reject is a conflict, before no keepers and a blank destination",
         {{photo("A.NEF", 2, false, true)}}, "", card, "Resolve 1 hidden culling conflict before export.", {}},
        {"conflicts summed over groups win over the destination issue",
         {{keeper("A.NEF"), conflict}, {photo("D.NEF", 3, true, true)}}, card + "/out", card,
         "Resolve 2 hidden culling conflicts before export.", inside},
        {"keeper, empty destination", {{keeper("A.NEF")}}, "", card, "Choose an export destination.", {}},
        {"keeper, blank destination", {{keeper("A.NEF")}}, " \n\u00a0\t", card, "Choose an export destination.", {}},
        {"destination inside the source", {{keeper("A.NEF")}}, card + "/DCIM/out", card, inside, inside},
        {"destination equals the source", {{keeper("A.NEF")}}, card + "/", card, inside, inside},
        {"destination beside the source", {{keeper("A.NEF")}}, outside, card, {}, {}},
        {"sibling with the source as name prefix", {{keeper("A.NEF")}}, card + "2", card, {}, {}},
        {"no source folder: no destination issue", {{keeper("A.NEF")}}, card + "/out", "", {}, {}},
        {"a keeper in a later group is enough", {{photo("A.NEF")}, {photo("B.NEF", 1)}}, outside, card, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Source source;
        for (const auto& items : c.bursts) source.add(items);
        const auto summary = source.make(c.destination, c.source);
        EXPECT_EQ(summary.exportBlocker(), c.blocker);
        EXPECT_EQ(summary.destinationIssue, c.issue);
        EXPECT_EQ(summary.destinationPath, c.destination) << "kept untrimmed";
    }

    // No photos at all: no warnings, and nothing to measure AI against.
    const auto empty = Source{}.make(outside, card);
    EXPECT_EQ(empty.totalPhotos, 0);
    EXPECT_TRUE(empty.warnings().empty());
    EXPECT_EQ(empty.aiCompletenessTitle(), "No photos");
}

// The summary refuses exactly what the copy refuses, in the copy's words: a
// destination anywhere on the removable volume that holds the source.
TEST(ImportReviewExportSummaryTest, DestinationOnTheSourcesRemovableVolumeIsTheCopysRefusal) {
    test::ScopedTempDir dir;
    test::ScopedEnv storage{"KELVORA_RUNTIME_STORAGE_ROOT", (dir / "storage").string()};
    const fs::path volume = dir / "media" / "u" / "CARD";
    fs::create_directories(volume / "DCIM");
    // The volume that holds the source is listed second, so the match has to search the whole
    // mount table, not take its first entry.
    const std::vector<fs::path> mounted{dir / "media" / "u" / "OTHER", volume};
    const std::string source = (volume / "DCIM").string();
    const std::string onCard = (volume / "backup").string();
    const std::string offCard = (dir / "export").string();

    Source photos;
    photos.add({keeper("A.NEF")});
    auto make = [&](const std::string& destination) {
        return ImportReviewExportSummary::make(photos.bursts, photos.analyses, photos.states, {}, destination, source,
                                               kModel, mounted);
    };
    const auto refused = make(onCard);
    // The expected text names both the destination and the volume root rather than the source
    // folder.
    const std::string text =
        "Choose a destination outside the source. " + onCard + " is inside " + volume.string() + ".";
    EXPECT_EQ(refused.destinationIssue, text);
    EXPECT_EQ(refused.exportBlocker(), text);
    EXPECT_EQ(make(offCard).exportBlocker(), std::nullopt);
    // A folder inside the source is also on the volume, yet it gets the shorter inside-the-source
    // text, so that check comes before the volume check.
    EXPECT_EQ(make(source + "/out").exportBlocker(), "Choose a destination outside the source/card.");

    // The copy, given the same mount table, refuses with the same text.
    ImportCopyOptions options;
    options.removableVolumeRoots = mounted;
    // No keepers are passed; the copy still refuses on the destination alone, and its error
    // description has to equal the summary's blocker word for word.
    auto copy = ImportService::importKeepers({}, source, onCard, {}, options);
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error().description(), *refused.exportBlocker());
}

// Each group's reasons, in their fixed order, from its state, keepers,
// analyses, top photo and conflicts.
TEST(ImportReviewExportSummaryTest, GroupWarningReasonsComeInTheirFixedOrder) {
    using Edit = std::function<void(ImportAIAnalysis&)>;
    // Only A is a keeper; B and C are unrated and unpicked.
    const auto a = keeper("A.NEF"), b = photo("B.NEF"), c = photo("C.NEF");
    struct Case {
        const char* name;
        State state;
        std::vector<ImportMediaItem> items;
        Edit top;  // applied to the analysis of the first ranked photo, A
        std::optional<double> burstConfidence;
        Strings expected;
    };
    const auto none = Edit([](ImportAIAnalysis&) {});
    // Winner confidence below 45 asks to compare the top. A hidden eye, eye confidence 0.34 or no
    // eye confidence asks to check the eye. A head fails when hidden or at 0.44, not when its
    // confidence is absent. A reviewed group without keepers raises nothing, and a degraded top
    // skips every top check.
    const std::vector<Case> cases{
        {"reviewed, all well", State::reviewed, {a, b}, none, {}, {}},
        {"reviewed without keepers", State::reviewed, {b, c}, none, {}, {}},
        {"not reviewed without keepers", State::notReviewed, {b, c}, none, {}, {"Not reviewed", "No keepers selected"}},
        {"in review without keepers", State::inReview, {b}, none, {}, {"Review started, not finished", "No keepers selected"}},
        {"in review with a keeper", State::inReview, {a}, none, {}, {"Review started, not finished"}},
        {"winner confidence 45", State::reviewed, {a, b}, [](auto& x) { x.burstWinnerConfidence = 45; }, {}, {}},
        {"winner confidence 44.99", State::reviewed, {a, b}, [](auto& x) { x.burstWinnerConfidence = 44.99; }, {},
         {"Compare top"}},
        {"the burst's confidence stands in", State::reviewed, {a, b}, none, 30.0, {"Compare top"}},
        {"the analysis's confidence wins over the burst's", State::reviewed, {a, b},
         [](auto& x) { x.burstWinnerConfidence = 60; }, 30.0, {}},
        {"eye not visible", State::reviewed, {a}, [](auto& x) { x.scores.eyeVisible = false; }, {}, {"Check eye"}},
        {"eye confidence 0.35", State::reviewed, {a}, [](auto& x) { x.scores.eyeConfidence = 0.35; }, {}, {}},
        {"eye confidence 0.34", State::reviewed, {a}, [](auto& x) { x.scores.eyeConfidence = 0.34; }, {}, {"Check eye"}},
        {"no eye measures", State::reviewed, {a}, [](auto& x) { x.scores.eyeConfidence.reset(); }, {}, {"Check eye"}},
        {"eye sharpness alone", State::reviewed, {a},
         [](auto& x) { x.scores.eyeConfidence.reset(), x.scores.eyeSharpness = 0.2; }, {}, {}},
        {"head not visible", State::reviewed, {a}, [](auto& x) { x.scores.headVisible = false; }, {}, {"Check head"}},
        {"visible head without confidence", State::reviewed, {a}, [](auto& x) { x.scores.headConfidence.reset(); },
         {}, {}},
        {"head confidence 0.44", State::reviewed, {a}, [](auto& x) { x.scores.headConfidence = 0.44; }, {},
         {"Check head"}},
        {"all three come out sorted", State::reviewed, {a, b},
         [](auto& x) { x.burstWinnerConfidence = 10, x.scores.headVisible = false, x.scores.eyeVisible = false; }, {},
         {"Check eye", "Check head", "Compare top"}},
        {"a degraded top raises no top checks", State::reviewed, {a, b},
         [](auto& x) { x.status = ImportAIAnalysisStatus::degraded, x.scores.eyeVisible = false, x.burstWinnerConfidence = 1; },
         {}, {"1 missing AI", "1 partial AI analysis"}},
        {"another model version is missing AI but not a state", State::reviewed, {a},
         [](auto& x) { x.modelVersion = "model-v0"; }, {}, {"1 missing AI"}},
        {"an unsafe fallback is missing AI", State::reviewed, {a},
         [](auto& x) {
             // A stage that fell back to CPU compute makes the photo count as missing AI even
             // though its status stays complete.
             ImportAIStageExecution stage;
             stage.fallbackKind = ImportAIStageFallbackKind::cpuCompute;
             x.stageExecutions = std::vector<ImportAIStageExecution>{stage};
         },
         {}, {"1 missing AI"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Source source;
        // topWinnerConfidence set on the burst is read only when the top analysis carries no
        // winner confidence of its own.
        auto& burst = source.add(k.items, k.state);
        burst.topWinnerConfidence = k.burstConfidence;
        // Each case edits the first item because ranked order equals scan order, which makes it
        // the top photo.
        source.change(k.items.front(), k.top);
        const auto summary = source.make();
        ASSERT_EQ(summary.groups.size(), 1u);
        EXPECT_EQ(summary.groups[0].warningReasons, k.expected);
        EXPECT_EQ(summary.groupsWithWarningsCount(), k.expected.empty() ? 0 : 1);
    }

    // Everything at once, counted: state, no keepers, missing AI (one photo
    // without any analysis), the AI states (one-form texts), the top photo,
    // then the conflicts (plural).
    Source source;
    // T is the top photo, D1 and D2 become degraded, F1 and F2 fail, S is skipped by policy, R1
    // and R2 are conflicts and N loses its analysis.
    const std::vector<ImportMediaItem> items{photo("T.NEF"),          photo("D1.NEF"), photo("D2.NEF"),
                                             photo("F1.NEF"),         photo("F2.NEF"), photo("S.NEF"),
                                             photo("R1.NEF", 1, false, true), photo("R2.NEF", 0, true, true),
                                             photo("N.NEF")};
    source.add(items, State::notReviewed);
    source.analyses.erase(items[8].id);
    source.change(items[0], [](auto& x) { x.scores.headConfidence = 0.1; });
    for (int i : {1, 2}) source.change(items[i], [](auto& x) { x.status = ImportAIAnalysisStatus::degraded; });
    source.change(items[3], [](auto& x) { x.status = ImportAIAnalysisStatus::retryableFailure; });
    source.change(items[4], [](auto& x) { x.status = ImportAIAnalysisStatus::permanentFailure; });
    source.change(items[5], [](auto& x) { x.status = ImportAIAnalysisStatus::skippedByPolicy; });
    const auto summary = source.make();
    // The 6 missing AI are N, which has no analysis, plus D1, D2, F1, F2 and S; both failure
    // statuses fall under the could-not-be-analyzed line.
    EXPECT_EQ(summary.groups[0].warningReasons,
              (Strings{"Not reviewed", "No keepers selected", "6 missing AI", "2 partial AI analysis",
                       "2 could not be analyzed", "1 not analyzed by policy", "Check head",
                       "2 hidden culling conflicts"}));
    EXPECT_EQ(summary.groups[0].rejectConflictCount, 2);
    EXPECT_TRUE(summary.groups[0].keepers.empty()) << "conflicting photos are on no card";
}

// The summary's warning lines and the AI completeness figure.
TEST(ImportReviewExportSummaryTest, WarningLinesAndAICompleteness) {
    struct Case {
        const char* name;
        std::vector<State> states;  // one group per state
        int staleFromPhoto;         // photos 0..n-1 of the first group made not current in three ways
        std::string completeness;
        Strings warnings;
    };
    const std::vector<Case> cases{
        {"all current and reviewed", {State::reviewed, State::reviewed}, 0, "Complete", {}},
        {"10 photos, 2 not current", {State::reviewed, State::reviewed}, 2, "8/10",
         {"1 group has warnings", "2 photos missing current AI"}},
        {"1 photo not current, 1 group not reviewed", {State::inReview, State::reviewed}, 1, "9/10",
         {"1 group not reviewed", "1 group has warnings", "1 photo missing current AI"}},
        {"3 not current, 2 groups not reviewed", {State::notReviewed, State::inReview}, 3, "7/10",
         {"2 groups not reviewed", "2 groups have warnings", "3 photos missing current AI"}},
    };
    // The three ways a photo stops being current are another model version, a failed inference
    // stage and a status still processing.
    const std::vector<std::function<void(ImportAIAnalysis&)>> stale{
        [](auto& x) { x.modelVersion = "model-v0"; },
        [](auto& x) {
            ImportAIStageExecution stage;
            stage.failureKind = ImportAIStageFailureKind::inference;
            x.stageExecutions = std::vector<ImportAIStageExecution>{stage};
        },
        [](auto& x) { x.status = ImportAIAnalysisStatus::processing; },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Source source;
        std::vector<ImportMediaItem> first, second;
        // Ten keepers in all, six in the first group and four in the second, so completeness reads
        // as the current count over 10.
        for (int i = 0; i < 6; ++i) first.push_back(keeper("A" + std::to_string(i) + ".NEF"));
        for (int i = 0; i < 4; ++i) second.push_back(keeper("B" + std::to_string(i) + ".NEF"));
        source.add(first, c.states[0]);
        source.add(second, c.states[1]);
        // The stale photos sit behind the top photo, so only their count shows.
        for (int i = 0; i < c.staleFromPhoto; ++i) source.change(first[static_cast<std::size_t>(i) + 1], stale[i]);
        const auto summary = source.make();
        EXPECT_EQ(summary.totalPhotos, 10);
        EXPECT_EQ(summary.aiCompletePhotoCount(), 10 - c.staleFromPhoto);
        EXPECT_EQ(summary.aiCompletenessTitle(), c.completeness);
        // A group not reviewed always has warnings, and a reviewed group with stale photos gets
        // one through its missing-AI reason; lines with a zero count are left out.
        EXPECT_EQ(summary.warnings(), c.warnings);
        EXPECT_EQ(summary.reviewedGroupCount() + summary.unreviewedGroupCount(), 2);
    }
}

// Titles of groups and cards, and what a card carries.
TEST(ImportReviewExportSummaryTest, TitlesOfGroupsCardsAndDestination) {
    Source source;
    // Four unrated, unpicked singles hold no keepers and push the rated single to index 4, titled
    // Single 5, and the four-photo burst to index 5, titled Burst 6.
    for (int i = 0; i < 4; ++i) source.add({photo("X" + std::to_string(i) + ".NEF")});
    source.add({photo("S.NEF", 1)});
    source.add({photo("P.NEF", 5), photo("Q.NEF", 0, true), photo("R.NEF", 2), photo("U.NEF", 3)});
    // P's pick score of 72.5 rounds to 73 and carries rank 2. Q falls back to its technical 72.4.
    // R is left with neither score, and U has no analysis at all.
    source.change(source.bursts[5].items[0], [](auto& x) { x.burstPickScore = 72.5, x.technicalRankInBurst = 2; });
    source.change(source.bursts[5].items[1], [](auto& x) { x.burstPickScore.reset(), x.scores.technicalScore = 72.4; });
    source.change(source.bursts[5].items[2], [](auto& x) { x.scores.technicalScore.reset(); });
    source.analyses.erase(source.bursts[5].items[3].id);
    const ImportReviewExportMomentInfoByID moments{{source.bursts[5].items[0].id, {"Moment 2", true, false}}};

    const auto summary = source.make("/export", "/card", moments);
    const auto& single = summary.groups[4];
    EXPECT_EQ(single.title(), "Single 5");
    ASSERT_EQ(single.keepers.size(), 1u);
    EXPECT_EQ(single.keepers[0].groupTitle, "Single 5");
    EXPECT_EQ(single.keepers[0].groupKindTitle, "Single");
    EXPECT_EQ(single.keepers[0].ratingTitle(), "1 star");
    EXPECT_EQ(single.keepers[0].aiTitle(), "AI 80") << "the technical score without a pick score";

    const auto& burst = summary.groups[5];
    EXPECT_EQ(burst.title(), "Burst 6");
    struct Card {
        const char* file;
        const char* rating;
        const char* ai;
    };
    // Cards sort by rating, 5, 3, 2 and then none, not in scan order.
    const std::vector<Card> expected{{"P.NEF", "5 stars", "AI 73 \u00b7 Rank 2"},
                                     {"U.NEF", "3 stars", "AI --"},
                                     {"R.NEF", "2 stars", "AI --"},
                                     {"Q.NEF", "No rating", "AI 72"}};
    ASSERT_EQ(burst.keepers.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].file);
        const auto& card = burst.keepers[i];
        EXPECT_EQ(card.item.url.filename(), expected[i].file);
        EXPECT_EQ(card.ratingTitle(), expected[i].rating);
        EXPECT_EQ(card.aiTitle(), expected[i].ai);
        EXPECT_EQ(card.groupID, burst.id);
        EXPECT_EQ(card.groupTitle, "Burst 6");
        EXPECT_EQ(card.groupKindTitle, "Burst");
        EXPECT_FALSE(card.hasRejectConflict);
        EXPECT_EQ(card.momentInfo.has_value(), i == 0);
    }
    EXPECT_EQ(burst.keepers[0].momentInfo, (ImportReviewExportMomentInfo{"Moment 2", true, false}));
    EXPECT_FALSE(burst.keepers[1].aiRank.has_value()) << "no rank without an analysis";

    // Scores that are not finite, and the rounding of halves and negatives.
    ImportReviewExportKeeperCard card;
    // Halves round upward, so 0.5 gives 1 and 99.5 gives 100, and -0.4 gives 0; NaN and infinity
    // show as --.
    for (const auto& [score, title] : std::vector<std::pair<std::optional<double>, std::string>>{
             {std::numeric_limits<double>::quiet_NaN(), "AI --"},
             {std::numeric_limits<double>::infinity(), "AI --"},
             {0.5, "AI 1"},
             {-0.4, "AI 0"},
             {99.5, "AI 100"}}) {
        card.aiScore = score;
        EXPECT_EQ(card.aiTitle(), title);
    }

    for (const auto& [destination, title] : std::vector<std::pair<std::string, std::string>>{
             {"", "Not set"}, {" \n\u2028", "Not set"}, {" /export ", " /export "}}) {
        // Blank text, including a line separator, reads Not set; any other text is shown
        // untrimmed.
        EXPECT_EQ(source.make(destination).destinationTitle(), title);
    }
}

// Keeper order: rating, keeper score, capture date (dated first), then file
// names with digit runs by value; ties keep the burst's order.
TEST(ImportReviewExportSummaryTest, KeepersComeInKeeperOrder) {
    Source source;
    const std::vector<ImportMediaItem> items{
        photo("DSC_10.NEF", 2, false, false, 5.0), photo("DSC_2.NEF", 2, false, false, 5.0),
        photo("late.NEF", 2, false, false, 9.0),   photo("undated.NEF", 2),
        photo("low.NEF", 2, false, false, 1.0),    photo("none.NEF", 2, false, false, 0.0),
        photo("three.NEF", 3, false, false, 50.0), photo("skip.NEF"),
        photo("rej.NEF", 0, false, true)};
    // skip and rej are not keepers. three leads on rating despite its pick score of 1. Among
    // rating 2, low wins on its higher pick score. DSC_2 and DSC_10 tie on score and date, so
    // their names decide. none goes last because it has no score, despite its early date.
    source.add(items);
    for (const auto& item : items) source.change(item, [](auto& x) { x.burstPickScore = 60; });
    source.change(items[4], [](auto& x) { x.burstPickScore = 80; });
    source.change(items[5], [](auto& x) { x.burstPickScore.reset(), x.scores.technicalScore.reset(); });
    source.change(items[6], [](auto& x) { x.burstPickScore = 1; });
    const auto summary = source.make();
    Strings order;
    for (const auto& card : summary.groups[0].keepers) order.push_back(card.item.url.filename());
    EXPECT_EQ(order, (Strings{"three.NEF", "low.NEF", "DSC_2.NEF", "DSC_10.NEF", "late.NEF", "undated.NEF",
                              "none.NEF"}));
}

TEST(ImportReviewExportSummaryTest, FilterCasesAndTheirRawValues) {
    Strings raw;
    for (const auto filter : allCases<ImportReviewExportFilter>()) raw.emplace_back(toString(filter));
    EXPECT_EQ(raw, (Strings{"allKeepers", "warnings", "unreviewed", "noKeeperGroups", "needsReview"}));
    EXPECT_EQ(fromString<ImportReviewExportFilter>("needsReview"), ImportReviewExportFilter::needsReview);
    // fromString matches raw names case-sensitively.
    EXPECT_FALSE(fromString<ImportReviewExportFilter>("NeedsReview").has_value());
}

// The scan's burst summaries and the ranker's output, with states saved by
// the review-state store, feed the audit.
TEST(ImportReviewExportSummaryTest, RankedScanBurstsAndStoredStatesFeedTheAudit) {
    test::ScopedTempDir dir;
    test::ScopedEnv env("KELVORA_RUNTIME_STORAGE_ROOT", (dir / "runtime").string());
    const std::string root = "/card";

    // Burst 1: top two close (winner confidence about 31); burst 2: a clear
    // winner; then a single photo.
    const std::vector<ImportMediaItem> items{
        photo("IMG_1.NEF", 0, true, false, 0.0),   photo("IMG_2.NEF", 0, true, false, 0.5),
        photo("IMG_3.NEF", 0, true, false, 1.0),   photo("IMG_4.NEF", 0, false, false, 30.0),
        photo("IMG_5.NEF", 4, false, false, 30.5), photo("IMG_6.NEF", 0, false, true, 100.0)};
    // Burst 1 holds IMG_1 to IMG_3 (0 to 1 s) and burst 2 holds IMG_4 and IMG_5 (30 and 30.5 s).
    // IMG_6 at 100 s stands alone as an unrated reject, so it has no keepers.
    const double scores[] = {70, 90, 88, 95, 60, 50};
    ImportAIAnalysesByID analyses;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto a = goodAnalysis();
        a.scores.technicalScore = scores[i];
        analyses[items[i].id] = std::make_shared<const ImportAIAnalysis>(a);
    }
    // Cards take their ranks and pick scores from the ranker's output, not from the hand-made
    // analyses.
    const auto ranked = ImportAIRanker::rankedAnalyses(items, analyses);
    const auto bursts = ImportScannerStatics::preparedReviewBurstSummaries(items, ranked);
    ASSERT_EQ(bursts.size(), 3u);

    // The store file lies under the runtime root set above; the single gets no saved state and
    // reads as not reviewed.
    ImportBurstReviewStateStore store(dir / "runtime" / "ImportCulling" / "burst-review-state.json");
    store.save(State::reviewed, bursts[0].items.toVector(), root);
    store.save(State::inReview, bursts[1].items.toVector(), root);
    std::vector<std::vector<ImportMediaItem>> burstItems;
    for (const auto& burst : bursts) burstItems.push_back(burst.items.toVector());
    ImportReviewStatesByKey states;
    // States are read back through the store's records, keyed as the summary expects, rather than
    // built by hand.
    for (const auto& [key, record] : store.records(burstItems, root)) states[key] = record.state;

    const auto summary = ImportReviewExportSummary::make(bursts, ranked, states, {}, "/export", root, kModel);
    ASSERT_EQ(summary.groups.size(), 3u);
    const auto& first = summary.groups[0];
    EXPECT_EQ(first.reviewState, State::reviewed);
    EXPECT_EQ(first.title(), "Burst 1");
    EXPECT_EQ(first.warningReasons, (Strings{"Compare top"}));
    ASSERT_EQ(first.keepers.size(), 3u);
    // All three keepers are picked and unrated, so keeper score orders them: 90, 88, then 70.
    EXPECT_EQ(first.keepers[0].item.url.filename(), "IMG_2.NEF");
    EXPECT_EQ(first.keepers[0].aiTitle(), "AI 90 \u00b7 Rank 1");
    EXPECT_EQ(first.keepers[1].aiTitle(), "AI 88 \u00b7 Rank 2");
    EXPECT_EQ(first.keepers[2].item.url.filename(), "IMG_1.NEF");

    EXPECT_EQ(summary.groups[1].reviewState, State::inReview);
    EXPECT_EQ(summary.groups[1].warningReasons, (Strings{"Review started, not finished"}));
    ASSERT_EQ(summary.groups[1].keepers.size(), 1u);
    // IMG_5 is burst 2's only keeper because of its rating of 4, even though IMG_4 outranks it.
    EXPECT_EQ(summary.groups[1].keepers[0].aiTitle(), "AI 15 \u00b7 Rank 2");

    EXPECT_EQ(summary.groups[2].title(), "Single 3");
    EXPECT_EQ(summary.groups[2].warningReasons, (Strings{"Not reviewed", "No keepers selected"}));
    // Burst 2, in review, and the single, never saved, both count as not reviewed, and every group
    // carries a warning.
    EXPECT_EQ(summary.warnings(), (Strings{"2 groups not reviewed", "3 groups have warnings"}));
    EXPECT_EQ(summary.aiCompletenessTitle(), "Complete");
    EXPECT_EQ(summary.exportBlocker(), std::nullopt);
}

}  // namespace
}  // namespace import_review_export_summary_test
}  // namespace kelvora
