// The review and Best Shots passes of a probe run through the driver's step
// recorder, over the fake scanner with manual time: each step settles and is
// recorded in its own list, the pass ends the run, and the report the finish
// writes carries the steps; the probe's marks are back as they were and none
// became decision feedback.
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "uiprobe/ui_probe_report_codec.h"
#include "uiprobe/ui_probe_review_workflow.h"
#include "uiprobe/ui_probe_workflows.h"
#include "ui_probe_run_fixture.h"
#include "workspace/bursts/burst_opening.h"

namespace kelvora {
namespace ui_probe_workflow_run_test {
namespace {

using namespace std::chrono_literals;

class UiProbeWorkflowRun : public ::testing::Test, public test::UiProbeRunFixture {
protected:
    // The marks of every scanned item by id, so the run can be checked to leave them as they were.
    std::map<std::filesystem::path, CullingMarks> marks() const {
        std::map<std::filesystem::path, CullingMarks> out;
        for (const auto& item : scanner.items()) out[item.id] = item.marks();
        return out;
    }
    ImportUIScrollProbeSummary report() const {
        // Reads the report the finish wrote to the configured output file.
        std::ifstream in(*controller->probe().configuration()->outputURL);
        std::stringstream text;
        text << in.rdbuf();
        auto decoded = decodeUIScrollProbeReport(text.str());
        // A report that does not decode fails here and returns an empty summary, so the later
        // comparisons fail instead of throwing.
        EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().message);
        return decoded.value_or(ImportUIScrollProbeSummary{});
    }
    static std::vector<std::string> actionsOf(const std::vector<ImportUIWorkflowProbeStepSummary>& steps) {
        std::vector<std::string> out;
        for (const auto& step : steps) out.push_back(step.action);
        return out;
    }
};

TEST_F(UiProbeWorkflowRun, ReviewPassSettlesEachStepThenEndsTheRun) {
    auto c = configuration();
    c.exerciseWorkflow = true;
    make(c);
    auto items = bursts({4, 3});
    // A rating and a pick give the run marks that must come back unchanged.
    items[0].rating = 4;
    items[2].isPicked = true;
    finishScan(items);
    const auto& list = controller->model().primaryReviewBurstSummaries();
    ASSERT_EQ(list.size(), 2u);
    // Opens the first review burst; the zero advance lets the queued open work run before the
    // marks are read.
    controller->bursts().opening().openBurst(list.front(), list, "open", true, false);
    time.advance(0ms);
    const auto before = marks();

    // Marks the workflow as in progress before it starts; the end of the run is expected to clear
    // it.
    driver().mutateState([](ImportUIScrollProbeState& s) { s.uiScrollProbeWorkflowInProgress = true; });
    UiProbeWorkflows{}.runReviewWorkflow(driver());
    EXPECT_TRUE(record().uiScrollProbeWorkflowSteps.empty()) << "the first step settles before it is recorded";
    // Advances one default 180 ms settle at a time, at most 40 times, until the run completes.
    for (int turns = 0; turns < 40 && !record().uiScrollProbeCompleted; ++turns) time.advance(180ms);

    std::vector<std::string> expected = uiProbeReviewDefaultActions();
    for (const auto& action : uiProbeReviewClosingActions()) expected.push_back(action);
    const auto& steps = record().uiScrollProbeWorkflowSteps;
    EXPECT_EQ(actionsOf(steps), expected);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].sequence, static_cast<std::int64_t>(i));
        EXPECT_EQ(steps[i].repetition, 0);
        EXPECT_EQ(steps[i].settleMilliseconds, 180);
        EXPECT_GE(steps[i].durationMilliseconds, 180);
    }
    ASSERT_GE(steps.size(), 14u);
    // The first step sees the 4 photos of the burst opened above.
    EXPECT_EQ(steps[0].visiblePhotoCount, 4);
    EXPECT_FALSE(controller->model().isBestShotsSurface()) << "the close returned to Photo Review";
    EXPECT_FALSE(record().uiScrollProbeWorkflowInProgress);
    EXPECT_TRUE(record().uiScrollProbeCompleted);
    // The marks are back as they were and none became decision feedback.
    EXPECT_EQ(marks(), before);
    EXPECT_EQ(scanner.recordedFeedback, 0);

    // The finish's report carries the pass.
    const auto written = report();
    EXPECT_EQ(actionsOf(written.workflowSteps), expected);
    EXPECT_FALSE(written.error);
}

TEST_F(UiProbeWorkflowRun, BestShotsPassOverThreeCardsTwice) {
    auto c = configuration();
    c.exerciseBestShotsWorkflow = true;
    c.bestShotsWorkflowRepeatCount = 2;
    // A settle of 0 lets the whole pass run within the single zero advance below.
    c.workflowActionSettleMilliseconds = 0;
    make(c);
    finishScan(bursts({3, 3, 3}));
    const std::vector<ImportBestShotCandidate> cards = controller->model().bestShotsCandidates().makeBestShotCandidates();
    ASSERT_EQ(cards.size(), 3u);

    driver().mutateState([](ImportUIScrollProbeState& s) { s.uiScrollProbeBestShotsWorkflowInProgress = true; });
    UiProbeWorkflows{}.runBestShotsWorkflow(driver(), cards);
    time.advance(0ms);

    const std::vector<std::string> first{"select_best_shot", "select_next_best_shot", "select_previous_best_shot",
                                         "sort_score", "sort_burst_score", "limit_top3", "limit_top1",
                                         "open_photo_review", "close_photo_review"};
    std::vector<std::string> expected = first;
    for (const auto& action : first)
        if (action != "select_next_best_shot") expected.push_back(action);  // s = 2 is the last card
    const auto& steps = record().uiScrollProbeBestShotsWorkflowSteps;
    EXPECT_EQ(actionsOf(steps), expected);
    ASSERT_EQ(steps.size(), 17u);
    // Step 8 is the last of the first repetition and step 9 the first of the second.
    EXPECT_EQ(steps[8].repetition, 0);
    EXPECT_EQ(steps[9].repetition, 1);
    EXPECT_TRUE(controller->model().isBestShotsSurface()) << "closing returned to Best Shots";
    EXPECT_FALSE(record().uiScrollProbeBestShotsWorkflowInProgress);
    EXPECT_TRUE(record().uiScrollProbeCompleted);
    EXPECT_EQ(actionsOf(report().bestShotsWorkflowSteps), expected);
}

}  // namespace
}  // namespace ui_probe_workflow_run_test
}  // namespace kelvora
