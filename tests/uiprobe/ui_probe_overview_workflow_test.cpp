// The probe's overview workflow: the pass of steps over the overview list
// for each position of the target, and whole workflows over the fake
// scanner with manual time (the recorded steps, the selection they leave,
// repetitions, settle times and the run's continuation at the end).
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "uiprobe/ui_probe_overview_workflow.h"
#include "uiprobe/ui_probe_step_recorder.h"
#include "ui_probe_run_fixture.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/position/review_position.h"

namespace kelvora {
namespace ui_probe_overview_workflow_test {
namespace {

using namespace std::chrono_literals;

// Ids and indexes line up here: burst-i at index i.
std::vector<ImportBurstSummary> overviewList(int count) {
    std::vector<ImportBurstSummary> list;
    for (int i = 0; i < count; ++i) {
        ImportBurstSummary burst;
        burst.id = "burst-" + std::to_string(i);
        burst.index = i;
        list.push_back(std::move(burst));
    }
    return list;
}

// This lets the id differ from the list entry at the same index, which shows the target is located
// by its index while its own id is what gets selected.
ImportBurstSummary burstWith(std::string id, std::int64_t index) {
    ImportBurstSummary burst;
    burst.id = std::move(id);
    burst.index = index;
    return burst;
}

// A pass selects the target, then the next burst if one exists, then the previous one if one
// exists, then the target again, then all visible bursts, and finally restores the target. A
// target whose index is not in the list is treated as position 0, so it gets burst-1 as "next" and
// no "previous". A list of one or zero bursts has no neighbours at all.
TEST(UiProbeOverviewWorkflowPass, StepsForEachPositionOfTheTarget) {
    using Step = UiProbeOverviewStep;
    // Selection steps carry `false` and the burst id. Only `select_visible_bursts` carries `true`
    // and no id.
    const auto select = [](const char* action, std::string id) { return Step{action, false, std::move(id)}; };
    const Step visible{"select_visible_bursts", true, {}};
    struct Case {
        const char* name;
        int count;
        ImportBurstSummary target;
        std::vector<Step> pass;
    };
    const Case cases[] = {
        {"first of ten", 10, burstWith("burst-0", 0),
         {select("select_target_burst", "burst-0"), select("select_next_burst", "burst-1"),
          select("select_target_burst_again", "burst-0"), visible,
          select("restore_target_burst_selection", "burst-0")}},
        {"last of ten", 10, burstWith("burst-9", 9),
         {select("select_target_burst", "burst-9"), select("select_previous_burst", "burst-8"),
          select("select_target_burst_again", "burst-9"), visible,
          select("restore_target_burst_selection", "burst-9")}},
        {"middle, found by its burst index", 10, burstWith("renamed", 4),
         {select("select_target_burst", "renamed"), select("select_next_burst", "burst-5"),
          select("select_previous_burst", "burst-3"), select("select_target_burst_again", "renamed"), visible,
          select("restore_target_burst_selection", "renamed")}},
        {"not in the list: position 0", 3, burstWith("elsewhere", 40),
         {select("select_target_burst", "elsewhere"), select("select_next_burst", "burst-1"),
          select("select_target_burst_again", "elsewhere"), visible,
          select("restore_target_burst_selection", "elsewhere")}},
        {"one burst", 1, burstWith("burst-0", 0),
         {select("select_target_burst", "burst-0"), select("select_target_burst_again", "burst-0"), visible,
          select("restore_target_burst_selection", "burst-0")}},
        {"empty list", 0, burstWith("gone", 2),
         {select("select_target_burst", "gone"), select("select_target_burst_again", "gone"), visible,
          select("restore_target_burst_selection", "gone")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pass is computed from the list and the target alone, with no workflow run.
        EXPECT_EQ(uiProbeOverviewWorkflowPass(overviewList(c.count), c.target), c.pass);
    }
}

// The run fixture supplies what the tests use: `controller`, `scanner`, `time`, `driver()`,
// `record()` and `continuations`.
class UiProbeOverviewWorkflowTest : public ::testing::Test, public test::UiProbeRunFixture {
protected:
    // A probe over three bursts (3, 5 and 4 photos) in the overview.
    void prepare(std::int64_t repeat, std::int64_t settleMs) {
        auto c = configuration();
        c.exerciseOverviewWorkflow = true;
        c.overviewWorkflowRepeatCount = repeat;
        c.workflowActionSettleMilliseconds = settleMs;
        make(c);
        // `finishScan` makes the three bursts of 3, 5 and 4 photos the overview list that `list`
        // captures below.
        finishScan(bursts({3, 5, 4}));
        list = controller->model().burstSummaries();
        ASSERT_EQ(list.size(), 3u);
        // The in-progress flag is set up front, so the tests can see the workflow clear it when
        // its last step is recorded.
        driver().mutateState([](ImportUIScrollProbeState& s) { s.uiScrollProbeOverviewWorkflowInProgress = true; });
        // The count is reset here, so the tests only see continuations from the workflow itself.
        continuations = 0;
    }
    // These are the recorded action names in order, used to follow how far a settling workflow has
    // got.
    std::vector<std::string> actions() const {
        std::vector<std::string> names;
        for (const auto& step : record().uiScrollProbeOverviewWorkflowSteps) names.push_back(step.action);
        return names;
    }
    std::vector<ImportBurstSummary> list;
};

TEST_F(UiProbeOverviewWorkflowTest, WithoutSettleTheWholeWorkflowRunsAtOnce) {
    prepare(3, 0);
    // `list[1]` is in the middle of three, so its pass has both neighbours: six steps.
    const auto& target = list[1];
    // With a settle time of 0 the whole run is synchronous, so every step is recorded before this
    // call returns.
    runUiProbeOverviewWorkflow(driver(), target);
    EXPECT_FALSE(driver().stepRecorder().isSettling()) << "no timers";
    EXPECT_FALSE(record().uiScrollProbeOverviewWorkflowInProgress);
    EXPECT_EQ(scanner.status().find("UI overview probe"), std::string::npos) << "the selections set their own texts";

    const auto& steps = record().uiScrollProbeOverviewWorkflowSteps;
    // Three repetitions of a six-step pass give 18 steps. `sequence` runs across all of them,
    // while `repetition` is the pass number.
    ASSERT_EQ(steps.size(), 18u) << "three passes of six";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].sequence, static_cast<std::int64_t>(i));
        // For example, step 7 has 7 / 6 = 1, so it belongs to the second pass.
        EXPECT_EQ(steps[i].repetition, static_cast<std::int64_t>(i / 6));
        EXPECT_EQ(steps[i].settleMilliseconds, 0);
    }
    EXPECT_EQ(steps[1].action, "select_next_burst");
    // Step 1 selects the next burst, `list[2]`, which has 4 photos.
    EXPECT_EQ(steps[1].burstTitle, list[2].title());
    EXPECT_EQ(steps[1].visiblePhotoCount, 4);
    // Step 2 selects the previous burst, `list[0]`.
    EXPECT_EQ(steps[2].burstTitle, list[0].title());
    EXPECT_EQ(steps[17].action, "restore_target_burst_selection");
    EXPECT_EQ(steps[17].burstTitle, target.title());
    // The last step restores the target, which has 5 photos.
    EXPECT_EQ(steps[17].visiblePhotoCount, 5);
    // The target is the single selection at the end; the run continues.
    EXPECT_EQ(controller->position().state().selectedBurstID, target.id);
    EXPECT_EQ(controller->position().state().selectedBurstIDs, ImportTextSet{target.id});
    // The run's continuation is posted, not called. It only runs when time is driven, even by
    // zero.
    EXPECT_EQ(continuations, 0);
    time.advance(0ms);
    EXPECT_EQ(continuations, 1);
}

TEST_F(UiProbeOverviewWorkflowTest, EachStepWaitsItsSettleTime) {
    // The target `list[0]` has no previous burst, so one repetition gives five steps, each waiting
    // 180 ms.
    prepare(1, 180);
    runUiProbeOverviewWorkflow(driver(), list[0]);
    // While waiting, the probe shows its own status text and nothing is recorded yet.
    EXPECT_EQ(scanner.status(), "UI overview probe exercising burst selection...");
    EXPECT_EQ(actions(), std::vector<std::string>{});
    EXPECT_TRUE(driver().stepRecorder().isSettling());
    time.advance(180ms);
    EXPECT_EQ(actions(), std::vector<std::string>{"select_target_burst"});
    // The next step's body runs as soon as a step is recorded.
    time.advance(2 * 180ms);
    ASSERT_EQ(actions().back(), "select_target_burst_again");
    EXPECT_EQ(controller->position().state().selectedBurstIDs.size(), 3u) << "all visible bursts selected";
    EXPECT_EQ(scanner.status(), "Selected 3 visible bursts.");
    time.advance(180ms);
    // After the visible step is recorded the restore step is still settling, so the workflow stays
    // in progress.
    EXPECT_TRUE(record().uiScrollProbeOverviewWorkflowInProgress);
    time.advance(180ms);
    // The list has no previous-burst step because the target is first in the list.
    EXPECT_EQ(actions(), (std::vector<std::string>{"select_target_burst", "select_next_burst",
                                                   "select_target_burst_again", "select_visible_bursts",
                                                   "restore_target_burst_selection"}));
    for (const auto& step : record().uiScrollProbeOverviewWorkflowSteps) {
        EXPECT_EQ(step.settleMilliseconds, 180);
        // The manual clock moves exactly by the settle time, so each duration equals it and the
        // lag is 0.
        EXPECT_EQ(step.durationMilliseconds, 180);
        EXPECT_EQ(step.lagMilliseconds, 0);
    }
    EXPECT_FALSE(record().uiScrollProbeOverviewWorkflowInProgress);
    // The final step, recorded by a timer, lets the continuation run in the same advance.
    EXPECT_EQ(continuations, 1);
}

}  // namespace
}  // namespace ui_probe_overview_workflow_test
}  // namespace kelvora
