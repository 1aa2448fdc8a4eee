// The kept Review & Export audit: which edits rebuild one group, which only
// the destination, which the whole audit (on the worker), and that after a
// long run of random edits it equals an audit made afresh.
#include <gtest/gtest.h>

#include <random>

#include "engine/core/import_ai_analysis.h"
#include "workspace/review_export/review_export_model.h"
#include "workspace/review_export/review_export_texts.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/review_export/review_export.h"
#include "workspace/workspace_fixture.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace review_export_summary_cache_test {
namespace {

// Holds a workspace over a generated shoot. Each test makes an edit through the fake scanner, the
// bursts state or the settings store, then compares the kept ReviewExportModel audit with fresh().
class ReviewExportSummaryCache : public WorkspaceFixture {
protected:
    // Seed 11 keeps the shoot, and so the group list, the same on every run. The root and
    // destination are stored before makeController, so the controller starts with them;
    // /backup/keepers lies outside /media/card and raises no blocker.
    void load(std::size_t count = 160) {
        const auto shoot = generateShoot({.photoCount = count, .seed = 11, .maximumBurstSize = 8});
        modelVersion = "generated-model";
        scanner.setItems(shoot.items);
        scanner.setAIAnalyses(shoot.analyses);
        store.update([](SelvaneSettings& s) {
            s.rootPath = "/media/card";
            s.importDestinationPath = "/backup/keepers";
        });
        controller = makeController();
    }
    // The audit made afresh: a whole build of a new model on this thread.
    ImportReviewExportSummary fresh() {
        // With no executor the build is there as soon as summary() is read, as the first test also
        // relies on; the same roots as the kept model keep both audits comparable.
        ReviewExportModel made(controller->model(), nullptr);
        made.setRemovableVolumeRoots(roots);
        const auto* summary = made.summary();
        EXPECT_NE(summary, nullptr);
        // An empty summary when the build is missing keeps the caller's comparison failing instead
        // of dereferencing null.
        return summary ? *summary : ImportReviewExportSummary{};
    }
    const ImportMediaItem& item(std::size_t i) const { return scanner.items()[i]; }
    void setDestination(const std::string& path) {
        store.update([&](SelvaneSettings& s) { s.importDestinationPath = path; });
    }

    std::vector<std::filesystem::path> roots;  // no removable volumes
    std::unique_ptr<WorkspaceController> controller;
};

TEST_F(ReviewExportSummaryCache, EachEditRebuildsOnlyWhatItMoves) {
    load();
    ReviewExportModel model(controller->model(), nullptr);
    model.setRemovableVolumeRoots(roots);
    const auto* summary = model.summary();
    ASSERT_NE(summary, nullptr);
    ASSERT_GT(summary->groups.size(), 3u);
    // The first summary() call makes the one full build; every later step must keep this count at
    // 1.
    EXPECT_EQ(model.fullBuildCount(), 1u);

    // One edit, with the number of group rebuilds and destination updates it is expected to cause.
    struct Step {
        const char* what;
        std::function<void()> edit;
        std::uint64_t groups;
        std::uint64_t destinations;
    };
    // Group 2 exists because of the size check above; its id is the burst key whose review state
    // the steps write.
    const std::string reviewedKey = summary->groups[2].id;
    const std::vector<Step> steps{
        {"a rating", [&] { scanner.setRating(4, item(5).id); }, 1, 0},
        {"a review state of one burst",
         [&] {
             WorkspaceStateTestAccess::set<BurstsField::burstReviewStates>(controller->bursts(), {{reviewedKey, ImportBurstReviewState::reviewed}});
         },
         1, 0},
        {"the same burst's state changed",
         [&] {
             WorkspaceStateTestAccess::set<BurstsField::burstReviewStates>(controller->bursts(), {{reviewedKey, ImportBurstReviewState::inReview}});
         },
         1, 0},
        {"the same states again", [&] {
             // Writing states equal to the current ones must rebuild nothing.
             WorkspaceStateTestAccess::set<BurstsField::burstReviewStates>(controller->bursts(), {{reviewedKey, ImportBurstReviewState::inReview}});
         }, 0, 0},
        {"a destination keystroke", [&] { setDestination("/backup/keeper"); }, 0, 1},
        {"a setting other than the destination", [&] { store.update([](SelvaneSettings& s) { s.importThumbnailSize = 220; }); }, 0, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Counters are read before each edit, so the check is on this step's delta alone.
        const auto groups = model.groupRebuildCount();
        const auto destinations = model.destinationUpdateCount();
        step.edit();
        // The counters are compared only after summary() returns, so whatever the edit led to has
        // been applied by then.
        ASSERT_NE(model.summary(), nullptr);
        EXPECT_EQ(model.groupRebuildCount() - groups, step.groups);
        EXPECT_EQ(model.destinationUpdateCount() - destinations, step.destinations);
        EXPECT_EQ(model.fullBuildCount(), 1u) << "no full build";
        // Each incrementally kept result must equal a whole build over the same state.
        EXPECT_EQ(*model.summary(), fresh());
    }
    EXPECT_EQ(model.summary()->groups[2].reviewState, ImportBurstReviewState::inReview);
    drainMainQueue();
}

TEST_F(ReviewExportSummaryCache, DestinationsThatAreNotAbsoluteBlockTheCopy) {
    load(40);
    // Picked before the model is made, so its single full build already counts this photo.
    scanner.pick(item(0).id);
    ReviewExportModel model(controller->model(), nullptr);
    model.setRemovableVolumeRoots(roots);
    struct Case {
        std::string destination;
        std::optional<std::string> blocker;
    };
    // A relative path, a leading space and an unexpanded tilde all count as not absolute. Empty
    // and whitespace-only text count as no destination. A folder under the source root is blocked
    // even though it is absolute.
    const std::vector<Case> cases{
        {"keepers", "Choose an absolute destination folder."},
        {" /x", "Choose an absolute destination folder."},
        {"~/x", "Choose an absolute destination folder."},
        {"", "Choose an export destination."},
        {" \t", "Choose an export destination."},
        {"/media/card/out", "Choose a destination outside the source/card."},
        {"/backup/keepers", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.destination + "\"");
        setDestination(c.destination);
        EXPECT_EQ(model.summary()->exportBlocker(), c.blocker);
    }
    // None of these destination edits may cause a second full build.
    EXPECT_EQ(model.fullBuildCount(), 1u);
    drainMainQueue();
}

TEST_F(ReviewExportSummaryCache, BuildsOnTheWorkerAndKeepsThePreviousAuditUntilItLands) {
    load();
    // Jobs on the manual executor run only on runAll(), so the test decides when a build finishes.
    ManualExecutor worker;
    ReviewExportModel model(controller->model(), &worker);
    model.setRemovableVolumeRoots(roots);
    int landings = 0;
    QObject::connect(&model, &ReviewExportModel::summaryLanded, [&] { ++landings; });
    EXPECT_EQ(model.summary(), nullptr) << "nothing before the first build lands";
    EXPECT_TRUE(model.isBuilding());
    // The worker computes the build and the main queue then lands it, which is when summaryLanded
    // fires.
    worker.runAll();
    drainMainQueue();
    EXPECT_EQ(landings, 1);
    ASSERT_NE(model.summary(), nullptr);
    const auto before = *model.summary();
    std::uint64_t grouped = 0;
    // Counts bursts with more than one photo; the first build makes one stack computation for each
    // of these.
    for (const auto& burst : controller->model().sourceReviewBurstSummaries()) grouped += burst.items.size() > 1;
    EXPECT_EQ(model.stackComputeCount(), grouped) << "the first build groups every burst's moments";

    // A new analysis: the previous audit stays until the build lands; a
    // mark made meanwhile is applied when it does.
    auto analysis = std::make_shared<ImportAIAnalysis>(*scanner.aiAnalyses().at(item(3).id));
    // A new analysis status for photo 3 starts a second full build rather than a group rebuild.
    analysis->status = ImportAIAnalysisStatus::permanentFailure;
    scanner.setAIAnalysis(item(3).id, analysis);
    ASSERT_NE(model.summary(), nullptr);
    // Until the worker runs, the audit shown is still the one from before the new analysis.
    EXPECT_EQ(*model.summary(), before);
    EXPECT_EQ(model.fullBuildCount(), 2u);
    scanner.pick(item(7).id);
    (void)model.summary();
    worker.runAll();
    drainMainQueue();
    // The landed audit equals a fresh one, so the pick made during the build is in it.
    EXPECT_EQ(*model.summary(), fresh());
    EXPECT_EQ(model.fullBuildCount(), 2u);
    // Only the burst holding photo 3 may be grouped again; the others keep their stacks from the
    // first build.
    EXPECT_LE(model.stackComputeCount(), grouped + 1) << "only the revised photo's burst is grouped again";
    drainMainQueue();
}

TEST_F(ReviewExportSummaryCache, RandomEditsEndEqualToAFreshAudit) {
    load(240);
    ManualExecutor worker;
    ReviewExportModel model(controller->model(), &worker);
    model.setRemovableVolumeRoots(roots);
    // A fixed seed makes the 500 steps the same on every run, so a failing step number can be
    // reproduced.
    std::mt19937 random(20261214);
    int compared = 0;
    // One destination shares a prefix with another; the others are empty, relative, and inside the
    // source root, so every blocker is reached.
    const std::vector<std::string> destinations{"/backup/a", "/backup/ab", "", "keepers", "/media/card/in"};
    for (int step = 0; step < 500; ++step) {
        const auto& items = scanner.items();
        const auto& photo = items[random() % items.size()];
        switch (random() % 6) {
        case 0: scanner.togglePick(photo.id); break;
        case 1: scanner.setRating(static_cast<std::int64_t>(random() % 6), photo.id); break;
        case 2: scanner.clear(photo.id); break;
        case 3: {
            const auto* summary = model.summary();
            // Before the worker has landed a first audit there are no group ids to choose from, so
            // the step does nothing.
            if (!summary || summary->groups.empty()) break;
            const auto& key = summary->groups[random() % summary->groups.size()].id;
            WorkspaceStateTestAccess::update<BurstsField::burstReviewStates>(controller->bursts(), [&](ImportBurstReviewStates& states) {
                // The value is one of the enum's values 0 to 2.
                states[key] = static_cast<ImportBurstReviewState>(random() % 3);
            });
            break;
        }
        case 4: setDestination(destinations[random() % destinations.size()]); break;
        case 5: {
            auto analysis = std::make_shared<ImportAIAnalysis>(*scanner.aiAnalyses().at(photo.id));
            analysis->status = random() % 2 ? ImportAIAnalysisStatus::complete : ImportAIAnalysisStatus::degraded;
            analysis->scores.technicalScore = static_cast<double>(random() % 100);
            scanner.setAIAnalysis(photo.id, analysis);
            break;
        }
        }
        (void)model.summary();
        // The worker and the main thread catch up at random moments; once
        // nothing is under way the kept audit is the fresh one.
        if (random() % 4 == 0) {
            worker.runAll();
            drainMainQueue();
            const auto* summary = model.summary();
            // Only a settled model is compared; while a build is under way the kept audit may lag
            // behind.
            if (!model.isBuilding() && summary) {
                ASSERT_EQ(*summary, fresh()) << "step " << step;
                ++compared;
            }
        }
    }
    // About one step in four drains the queues, so more than 50 comparisons shows the check ran
    // many times.
    EXPECT_GT(compared, 50);
    while (worker.runAll() + drainMainQueue() > 0 || model.isBuilding()) (void)model.summary();
    ASSERT_NE(model.summary(), nullptr);
    EXPECT_EQ(*model.summary(), fresh());
    // A nonzero count shows the group-rebuild path ran, not only full builds.
    EXPECT_GT(model.groupRebuildCount(), 0u);
}

}  // namespace
}  // namespace review_export_summary_cache_test
}  // namespace kelvora::testing
