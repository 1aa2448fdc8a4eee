// The Review & Export audit over the fake scanner: it sees the marks the
// scanner holds now, even when the source is served from summaries prepared
// before the marks were made, and its moment entries follow the same marks.
#include <gtest/gtest.h>

#include "engine/review/import_burst_review_state_store.h"
#include "engine/review/import_prepared_review_summaries.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/review_export/review_export_model.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_review_export_marks_test {
namespace {

using kelvora::test::analysesFor;
using kelvora::test::photo;
using kelvora::test::photos;
using kelvora::test::utc;

// Builds a source with one burst moment and one lone photo, plus helpers that read the audit and
// compare its keepers with the scanner's.
class ReviewExportMarksTest : public WorkspaceFixture {
protected:
    // One burst of five photos 0.5 s apart (one moment; photo 0 scores best)
    // and a single photo an hour later.
    void loadSource(bool prepared) {
        // Five photos 0.5 s apart from 15:00 form one moment; the single photo at 16:00 stands
        // alone.
        auto items = photos("b", 5, utc(2026, 3, 10, 15), 0.5);
        items.push_back(photo("single", utc(2026, 3, 10, 16)));
        auto analyses = analysesFor(items);
        // Each analysis is copied and stamped with the fixture's model version, rather than edited
        // through the pointer it came in.
        for (auto& [id, a] : analyses) {
            auto copy = std::make_shared<ImportAIAnalysis>(*a);
            copy->modelVersion = modelVersion;
            a = copy;
        }
        scanner.setItems(items);
        scanner.setAIAnalyses(analyses);
        // When prepared, summaries are built from the items as they are now, before the tests make
        // any marks. The audit must still follow later marks.
        if (prepared)
            scanner.storePreparedReviewBurstSummaries(
                ImportScannerStatics::preparedReviewBurstSummaries(scanner.items(), scanner.aiAnalyses()),
                scanner.items());
        // Sets the source root and destination that the audit summary reports.
        store.update([](SelvaneSettings& s) {
            s.rootPath = "/media/card";
            s.importDestinationPath = "/backup/keepers";
        });
    }
    const ImportMediaItem& item(std::size_t i) const { return scanner.items()[i]; }
    // The audit and its moment entries, built on this thread.
    static const ImportReviewExportSummary& summary(ReviewExportModel& audit) {
        const auto* made = audit.summary();
        EXPECT_NE(made, nullptr);
        static const ImportReviewExportSummary none;
        return made ? *made : none;
    }
    static const ImportReviewExportMomentInfoByID& moments(ReviewExportModel& audit) {
        const auto* made = audit.momentInfo();
        EXPECT_NE(made, nullptr);
        static const ImportReviewExportMomentInfoByID none;
        return made ? *made : none;
    }

    // Keeper ids from every audit group, sorted so they compare equal to the scanner's sorted
    // list.
    static std::vector<std::filesystem::path> auditKeepers(const ImportReviewExportSummary& summary) {
        std::vector<std::filesystem::path> ids;
        for (const auto& group : summary.groups)
            for (const auto& card : group.keepers) ids.push_back(card.id());
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Keeper ids the scanner's own isKeeper reports, sorted the same way.
    std::vector<std::filesystem::path> scannerKeepers() const {
        std::vector<std::filesystem::path> ids;
        for (const auto& i : scanner.items())
            if (i.isKeeper()) ids.push_back(i.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

TEST_F(ReviewExportMarksTest, MomentEntriesFollowCurrentMarks) {
    // Runs the same steps with prepared summaries and with the audit's own grouping.
    for (const bool prepared : {true, false}) {
        SCOPED_TRACE(prepared ? "prepared summaries" : "cached grouping");
        loadSource(prepared);
        auto controller = makeController();
        ReviewExportModel audit(controller->model(), nullptr);

        // The representative picked, the others unmarked.
        scanner.pick(item(0).id);
        // Only the five burst photos get entries; the lone photo has none.
        auto info = moments(audit);
        ASSERT_EQ(info.size(), 5u) << "the single photo has no entry";
        for (std::size_t i = 0; i < 5; ++i) {
            const auto& entry = info.at(item(i).id);
            EXPECT_EQ(entry.title, "Moment 1");
            EXPECT_EQ(entry.isRepresentative, i == 0);
            EXPECT_FALSE(entry.hasPickedInside);
        }
        // A rejected photo rated 3 is no keeper.
        scanner.setRating(3, item(2).id);
        scanner.modifyItem(2, [](ImportMediaItem& i) { i.isRejected = true; });
        for (const auto& [id, entry] : moments(audit)) EXPECT_FALSE(entry.hasPickedInside);
        // A non-representative rated 2 after the summaries were made.
        scanner.setRating(2, item(3).id);
        for (const auto& [id, entry] : moments(audit)) EXPECT_TRUE(entry.hasPickedInside);
        // Mark changes alone leave the one grouping pass as the only one.
        EXPECT_EQ(audit.stackComputeCount(), 1u) << "marks never regroup moments";
        drainMainQueue();
    }
}

// Two photos an hour apart form no burst, so there are no moment entries.
TEST_F(ReviewExportMarksTest, OnlySinglePhotosGiveNoMoments) {
    scanner.setItems({photo("a", utc(2026, 3, 10, 15)), photo("b", utc(2026, 3, 10, 16))});
    auto controller = makeController();
    ReviewExportModel audit(controller->model(), nullptr);
    EXPECT_TRUE(moments(audit).empty());
    drainMainQueue();
}

TEST_F(ReviewExportMarksTest, AuditKeepersEqualTheScannersKeepersAfterEachDecision) {
    loadSource(true);
    auto controller = makeController();
    ReviewExportModel audit(controller->model(), nullptr);

    // With nothing marked the audit has a blocker; its text is saved as the no-keeper blocker for
    // the steps below.
    auto blocker = summary(audit).exportBlocker();
    ASSERT_TRUE(blocker.has_value());
    const std::string noKeeperBlocker = *blocker;

    struct Step {
        const char* what;
        std::function<void()> act;
        bool blocked;
    };
    // Steps in order: pick photo 1, rate the lone photo 4, un-pick photo 1 (the lone photo stays a
    // keeper), then clear the lone photo, which leaves no keeper.
    const std::vector<Step> steps{
        {"pick after the scan", [&] { scanner.pick(item(1).id); }, false},
        {"rate the single photo", [&] { scanner.setRating(4, item(5).id); }, false},
        {"un-pick", [&] { scanner.togglePick(item(1).id); }, false},
        {"clear the last keeper", [&] { scanner.clear(item(5).id); }, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        const auto& made = summary(audit);
        EXPECT_EQ(auditKeepers(made), scannerKeepers());
        const auto stepBlocker = made.exportBlocker();
        // The no-keeper blocker appears exactly on the blocked step.
        EXPECT_EQ(stepBlocker == noKeeperBlocker, step.blocked) << stepBlocker.value_or("none");
        // No other blocker may appear on an unblocked step.
        EXPECT_FALSE(stepBlocker.has_value() && !step.blocked);
        // The audit's picked counts, summed over groups, must equal the scanner's picked photos.
        std::int64_t picked = 0;
        for (const auto& group : made.groups) picked += group.burst.pickedCount;
        std::int64_t scannerPicked = 0;
        for (const auto& i : scanner.items()) scannerPicked += i.isPicked ? 1 : 0;
        EXPECT_EQ(picked, scannerPicked);
    }
    drainMainQueue();
}

TEST_F(ReviewExportMarksTest, HandsOnPathsAndReviewStatesAndRereadsNothingUnchanged) {
    loadSource(true);
    // A blank destination, so the summary must report it and block the copy.
    store.update([](SelvaneSettings& s) { s.importDestinationPath = ""; });
    auto controller = makeController();
    ReviewExportModel audit(controller->model(), nullptr);
    scanner.pick(item(0).id);
    const auto* first = &summary(audit);
    EXPECT_EQ(first->destinationPath, "");
    EXPECT_EQ(first->sourceRootPath, "/media/card");
    ASSERT_TRUE(first->exportBlocker().has_value()) << "a blank destination blocks the copy";
    // Reading again with nothing changed returns the same object, not a rebuilt one.
    EXPECT_EQ(&summary(audit), first);

    ImportBurstReviewStates reviewed;
    // Marks every source burst reviewed, keyed by its items and the root path, so no group is left
    // unreviewed.
    for (const auto& burst : controller->model().sourceReviewBurstSummaries())
        reviewed[ImportBurstReviewStateStore::key(burst.items, "/media/card")] = ImportBurstReviewState::reviewed;
    WorkspaceStateTestAccess::set<BurstsField::burstReviewStates>(controller->bursts(), reviewed);
    EXPECT_EQ(summary(audit).unreviewedGroupCount(), 0);
    scanner.setPhotosNotYetMatchedCount(2);
    // The scanner's not-yet-matched count passes straight through to the summary.
    EXPECT_EQ(summary(audit).photosNotYetMatchedCount, 2);
    drainMainQueue();
}

}  // namespace
}  // namespace workspace_review_export_marks_test
}  // namespace kelvora::testing
