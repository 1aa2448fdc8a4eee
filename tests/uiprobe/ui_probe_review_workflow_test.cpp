// The probe's review and Best Shots workflows as plain logic: the plans,
// the step tables and the card choice, and the actions over a real
// workspace on the fake scanner (whose culling actions count the decision
// feedback a real scanner would record).
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workspace/position/review_position.h"
#include "workspace//bursts/burst_opening.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/bursts/moment_stacks_refresh.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/position/photo_selection.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_model.h"
#include "uiprobe/ui_probe_best_shots_workflow.h"
#include "uiprobe/ui_probe_review_workflow.h"

namespace kelvora::testing {
namespace ui_probe_review_workflow_test {
namespace {

using Kind = UiProbeBestShotsStepKind;

// Bursts warm nothing up: the tests look at selection and marks only.
class NoWarmup final : public OpenedBurstPreviewWarmup {
public:
    // Calls `done` at once, so opening a burst never waits on rail previews. The check matters
    // because the callback may be empty.
    void requestRailRawPreviewsInBatches(const std::vector<ImportMediaItem>&, ImportTaskPriority, std::stop_token,
                                         std::function<void()> done) override {
        if (done) done();
    }
    void warmUpNeighborPhotoRailsForKeyboardNavigation(std::stop_token, std::function<void()> done) override {
        if (done) done();
    }
};

// Builds a real workspace over the fake scanner with manual timers and a manual grouping executor.
// Nothing runs until `settle()` drives it, so each test decides when queued work happens.
class ProbeWorkflowActions : public WorkspaceFixture {
protected:
    // Bursts of the given sizes, ten minutes apart, analysed; the first opened when asked.
    void make(const std::vector<int>& sizes, bool openFirst = true,
              std::optional<ImportUIScrollProbeConfiguration> probe = std::nullopt) {
        auto o = options();
        o.scheduler = &timers;
        controller = std::make_unique<WorkspaceController>(store, scanner, nullptr, std::move(probe), o);
        // Moment grouping goes through `grouping`, which runs only when `settle()` calls
        // `runAll()`; without this the bursts would never form.
        controller->bursts().momentStacks().setExecutor(&grouping);
        controller->bursts().opening().setPreviewWarmup(std::make_shared<NoWarmup>());
        std::vector<ImportMediaItem> items;
        // Burst b gets ids prefixed "b<b>" and starts 10·b minutes after 08:00. For example, the
        // third burst starts at 08:20, far enough apart to form separate bursts.
        for (std::size_t b = 0; b < sizes.size(); ++b) {
            auto part = test::photos("b" + std::to_string(b), sizes[b],
                                     test::utc(2026, 3, 10, 8, 10 * static_cast<int>(b)), 0.5);
            items.insert(items.end(), part.begin(), part.end());
        }
        // Items 0, 3, 6, … get rating 2, so the restore checks compare against marks that are not
        // all default.
        for (std::size_t i = 0; i < items.size(); i += 3) items[i].rating = 2;  // some marks to keep
        if (items.size() > 1) items[1].isPicked = true;
        scanner.setItems(items);
        ImportAIAnalysesByID analyses;
        // The score is decremented before each use, so the items get 89.5, 89, 88.5, … in order.
        // The scores are distinct, so ranking by score is unambiguous.
        double score = 90;
        for (const auto& item : items)
            analyses[item.id] = test::analysis(score -= 0.5, ImportAIAnalysisStatus::complete, modelVersion);
        scanner.setAIAnalyses(analyses);
        // `appear()` starts the workspace; the settle lets grouping and the main queue produce the
        // burst summaries the open below needs.
        controller->appear();
        settle();
        if (openFirst && !sizes.empty()) {
            const auto& bursts = controller->model().primaryReviewBurstSummaries();
            // Opens the first primary review burst, so the visible items are that burst's photos
            // only.
            controller->bursts().opening().openBurst(bursts.front(), bursts, "open", true, false);
            settle();
        }
    }
    // Runs grouping and drains the main queue twice. Work posted by the first round, such as
    // grouping triggered by main-queue results, then also completes before the test looks.
    void settle() {
        grouping.runAll();
        drainMainQueue();
        grouping.runAll();
        drainMainQueue();
    }
    // Collects the current marks of every scanner item keyed by id, so whole before/after maps can
    // be compared.
    std::map<std::filesystem::path, CullingMarks> marks() const {
        std::map<std::filesystem::path, CullingMarks> out;
        for (const auto& item : scanner.items()) out[item.id] = item.marks();
        return out;
    }
    // `at` throws if the id is not among the scanner's items.
    CullingMarks markOf(const std::filesystem::path& id) const { return marks().at(id); }
    const CullingState& culling() const { return controller->culling().state(); }

    // A step runner that runs each step at once and notes it.
    struct Step {
        std::string action;
        std::int64_t repetition;
        std::int64_t settle;
        bool operator==(const Step&) const = default;
    };
    // Runs each step synchronously: it records the action, repetition and settle time, runs the
    // body, settles, then calls `done`. A whole workflow therefore completes inside the run call.
    UiProbeStepRunner recordingRunner() {
        return [this](std::string_view action, std::int64_t repetition, std::int64_t settle, std::function<void()> body,
                      std::function<void()> done) {
            steps.push_back({std::string(action), repetition, settle});
            body();
            settle_();
            done();
        };
    }
    // The runner lambda's `settle` parameter shadows the member function, so the lambda calls the
    // member through this second name.
    void settle_() { settle(); }

    ManualScheduler timers;
    ManualExecutor grouping;
    std::unique_ptr<WorkspaceController> controller;
    std::vector<Step> steps;
    // Counts calls of the workflows' finish callback; each run must finish exactly once.
    int finishes = 0;
};

// ---------------------------------------------------------------- plans and tables

TEST(UiProbeReviewPlan, ConfigurationAndDefaults) {
    const auto& defaults = uiProbeReviewDefaultActions();
    EXPECT_EQ(defaults, (std::vector<std::string>{"select_photo", "move_photo_next", "move_photo_previous",
                                                  "rate_photo_3_and_advance", "restore_rating_culling",
                                                  "toggle_pick_and_advance", "restore_pick_culling", "open_viewer",
                                                  "close_viewer", "open_compare", "close_compare"}));
    EXPECT_EQ(uiProbeReviewClosingActions(), (std::vector<std::string>{"next_burst", "previous_burst", "close_burst"}));

    // Builds a probe configuration with the given action list, repeat count and settle time.
    const auto configured = [](std::vector<std::string> actions, std::int64_t repeat, std::int64_t settle) {
        ImportUIScrollProbeConfiguration c;
        c.workflowActions = std::move(actions);
        c.workflowRepeatCount = repeat;
        c.workflowActionSettleMilliseconds = settle;
        return std::optional<ImportUIScrollProbeConfiguration>(c);
    };
    struct Case {
        const char* name;
        std::optional<ImportUIScrollProbeConfiguration> configuration;
        std::vector<std::string> actions;
        std::int64_t repetitions, settle;
    };
    // With no configuration, the defaults apply: one repetition and 180 ms. An empty list falls
    // back to the defaults, a repeat count of 0 becomes 1 and a negative settle becomes 0. A given
    // list is kept as is.
    const Case cases[] = {
        {"none", std::nullopt, defaults, 1, 180},
        {"empty list, bad numbers", configured({}, 0, -5), defaults, 1, 0},
        {"own list", configured({"focus_main_eye", "next_burst"}, 3, 0), {"focus_main_eye", "next_burst"}, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = uiProbeReviewPlan(c.configuration);
        EXPECT_EQ(plan.actions, c.actions);
        EXPECT_EQ(plan.repetitions, c.repetitions);
        EXPECT_EQ(plan.settleMilliseconds, c.settle);
    }

    // Repetitions 0, 1, 2 over two photos start from the first, second, second.
    EXPECT_EQ(uiProbeReviewFirstItemIndex(0, 2), 0u);
    // A repetition past the last photo clamps to the last index; with no photos there is no first
    // item.
    EXPECT_EQ(uiProbeReviewFirstItemIndex(1, 2), 1u);
    EXPECT_EQ(uiProbeReviewFirstItemIndex(2, 2), 1u);
    EXPECT_EQ(uiProbeReviewFirstItemIndex(0, 0), std::nullopt);
}

TEST(UiProbeBestShotsPlan, StepsAndCardChoice) {
    // Reduces steps to their action names for comparison with the tables.
    const auto names = [](const std::vector<UiProbeBestShotsStep>& steps) {
        std::vector<std::string> out;
        for (const auto& step : steps) out.emplace_back(step.action);
        return out;
    };
    const std::vector<std::string> rest{"sort_score", "sort_burst_score", "limit_top3", "limit_top1",
                                        "open_photo_review", "close_photo_review"};
    // Appends the six fixed sort, limit and review steps after a case's focus steps.
    const auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    };
    struct Case {
        std::size_t cards;
        std::int64_t repetition;
        std::size_t chosen;
        std::vector<std::string> steps;
        std::vector<std::size_t> focused;  // the cards the focus steps act on
    };
    // In these rows the chosen card is min(repetition + 1, cards − 1). For example, 5 cards at
    // repetition 2 choose card 3; the next step focuses 4 and the previous focuses 2. At the last
    // card (4), no next step is planned. Zero cards plan no steps.
    const Case cases[] = {
        {1, 0, 0, with({"select_best_shot"}), {0}},
        {2, 0, 1, with({"select_best_shot", "select_previous_best_shot"}), {1, 0}},
        {5, 0, 1, with({"select_best_shot", "select_next_best_shot", "select_previous_best_shot"}), {1, 2, 0}},
        {5, 2, 3, with({"select_best_shot", "select_next_best_shot", "select_previous_best_shot"}), {3, 4, 2}},
        {5, 3, 4, with({"select_best_shot", "select_previous_best_shot"}), {4, 3}},
        {5, 9, 4, with({"select_best_shot", "select_previous_best_shot"}), {4, 3}},
        {0, 0, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cards) + " cards, repetition " + std::to_string(c.repetition));
        const auto steps = uiProbeBestShotsSteps(c.cards, c.repetition);
        EXPECT_EQ(names(steps), c.steps);
        // The card index is asked for only when there are cards.
        if (c.cards > 0) EXPECT_EQ(uiProbeBestShotsCardIndex(c.cards, c.repetition), c.chosen);
        std::vector<std::size_t> focused;
        // Only focus steps carry a card that matters; the fixed tail steps are left out.
        for (const auto& step : steps)
            if (step.kind == Kind::focusCard) focused.push_back(step.card);
        EXPECT_EQ(focused, c.focused);
    }

    // The Best Shots plan clamps like the review plan: a missing configuration gives 1 repetition
    // and 180 ms, a count of 0 becomes 1 and a negative settle becomes 0.
    EXPECT_EQ(uiProbeBestShotsPlan(std::nullopt).repetitions, 1);
    EXPECT_EQ(uiProbeBestShotsPlan(std::nullopt).settleMilliseconds, 180);
    ImportUIScrollProbeConfiguration c;
    c.bestShotsWorkflowRepeatCount = 0;
    c.workflowActionSettleMilliseconds = -1;
    EXPECT_EQ(uiProbeBestShotsPlan(c).repetitions, 1);
    EXPECT_EQ(uiProbeBestShotsPlan(c).settleMilliseconds, 0);
}

// ---------------------------------------------------------------- review actions

// The default list over an opened burst: every step does what its name
// says, the marks end as they began, and none of the probe's marks is
// recorded as decision feedback.
TEST_F(ProbeWorkflowActions, DefaultPassPutsTheMarksBackWithoutFeedback) {
    // Bursts of 4 and 3 photos with the first opened, so exactly the first burst's four photos are
    // visible.
    make({4, 3});
    const auto before = marks();
    const auto visible = controller->model().visibleItems();
    ASSERT_EQ(visible.size(), 4u);
    UiProbeReviewActions actions(*controller);
    // Repetition 0 starts from the first visible photo.
    auto context = actions.makeContext(0);
    ASSERT_TRUE(context.firstItem);
    EXPECT_EQ(context.firstItem->id, visible[0].id);

    std::map<std::string, std::string> statusAfter;
    for (const auto& action : uiProbeReviewDefaultActions()) {
        actions.perform(action, context);
        // Each action's effects land on queues, so the checks below need them settled.
        settle();
        statusAfter[action] = scanner.status();
        if (action == "select_photo") {
            EXPECT_EQ(scanner.selectedID(), visible[0].id);
        } else if (action == "move_photo_next") {
            EXPECT_EQ(scanner.selectedID(), visible[1].id);
        } else if (action == "rate_photo_3_and_advance") {
            EXPECT_EQ(context.ratingRestoreItemID, visible[0].id);
            EXPECT_EQ(markOf(visible[0].id).rating, 3);
            EXPECT_EQ(context.ratingRestoreSnapshot.at(visible[0].id), before.at(visible[0].id));
        } else if (action == "toggle_pick_and_advance") {
            // The pick restore item is the rated photo rather than the one the rating advanced to,
            // because the rating restore selected that photo again.
            EXPECT_EQ(context.pickRestoreItemID, visible[0].id) << "the restore reselected the rated photo";
            EXPECT_NE(markOf(visible[0].id).isPicked, before.at(visible[0].id).isPicked);
        } else if (action == "open_viewer") {
            EXPECT_EQ(scanner.status(), "Photo details are shown in Photo Review.");
        } else if (action == "close_viewer") {
            EXPECT_FALSE(culling().viewerItem);
            EXPECT_FALSE(controller->bursts().state().activeOpenedBurstStackID);
            EXPECT_EQ(controller->position().state().selectedPhotoIDs, ImportPhotoIDSet{visible[0].id});
            EXPECT_TRUE(controller->position().state().importHasFocus);
        } else if (action == "open_compare") {
            ASSERT_TRUE(culling().compareSelection);
        } else if (action == "close_compare") {
            EXPECT_FALSE(culling().compareSelection);
            EXPECT_TRUE(controller->position().state().importHasFocus);
        }
    }
    EXPECT_EQ(statusAfter["restore_rating_culling"], "Restored 1 probe rating.");
    EXPECT_EQ(statusAfter["restore_pick_culling"], "Restored 1 probe pick.");
    // Each probe mark was undone, and none of the changes counted as decision feedback. The paused
    // count shows all four mark changes went through the probe path.
    EXPECT_EQ(marks(), before);
    EXPECT_EQ(scanner.recordedFeedback, 0);
    EXPECT_EQ(scanner.pausedMarks, 4) << "a rating, a pick and the two restores";

    // A photographer's own mark afterwards is recorded as ever.
    scanner.setRating(1, visible[2].id);
    // After the probe actions, an ordinary rating counts as feedback again.
    EXPECT_EQ(scanner.recordedFeedback, 1);
}

TEST_F(ProbeWorkflowActions, ActionsWithoutWhatTheyNeed) {
    struct Case {
        const char* name;
        std::vector<int> bursts;
        bool open;
        std::vector<std::string> actions;
        std::string status;  // after the last action ("" : unchanged)
        std::function<void(const ImportUIWorkflowProbeActionContext&)> check;
    };
    // Each row rebuilds the workspace, runs its actions and checks the status, the context and
    // that no feedback was recorded.
    const Case cases[] = {
        {"no photo: nothing selected, nothing rated", {}, false, {"select_photo", "rate_photo_3_and_advance",
                                                                 "restore_rating_culling"}, "",
         [this](const ImportUIWorkflowProbeActionContext& c) {
             EXPECT_FALSE(c.firstItem);
             EXPECT_FALSE(c.ratingRestoreItemID);
             EXPECT_FALSE(scanner.selectedID());
         }},
        {"restore twice", {3}, true, {"rate_photo_3_and_advance", "restore_rating_culling", "restore_rating_culling"},
         "No probe rating needed restore.",
         [this](const ImportUIWorkflowProbeActionContext& c) {
             EXPECT_FALSE(c.ratingRestoreSnapshot.empty()) << "the context keeps its snapshot";
             EXPECT_EQ(scanner.selectedID(), c.ratingRestoreItemID);
         }},
        {"restore before any change", {3}, true, {"restore_pick_culling"}, "", nullptr},
        {"compare without a pair", {1}, true, {"open_compare"}, "",
         [this](const ImportUIWorkflowProbeActionContext&) {
             EXPECT_FALSE(culling().compareSelection);
         }},
        {"letter case differs", {2}, true, {"Select_Photo"}, "UI workflow probe skipped unknown action: Select_Photo.",
         nullptr},
        {"next burst at the end", {2}, true, {"next_burst"}, "Reached the end of Photo Review.",
         [this](const ImportUIWorkflowProbeActionContext&) {
             EXPECT_TRUE(controller->model().openedBurst());
         }},
        {"previous burst at the start", {2, 2}, true, {"previous_burst"}, "",
         [this](const ImportUIWorkflowProbeActionContext&) {
             EXPECT_EQ(controller->model().openedBurst()->index, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scanner.setItems({});
        make(c.bursts, c.open);
        // A known status makes an untouched status line detectable.
        scanner.setStatus("before");
        const auto before = marks();
        UiProbeReviewActions actions(*controller);
        auto context = actions.makeContext(0);
        for (const auto& action : c.actions) {
            actions.perform(action, context);
            settle();
        }
        if (!c.status.empty()) EXPECT_EQ(scanner.status(), c.status);
        // An empty expected status means the line is still "before". The rating action's own
        // status is not checked when it ends a row.
        if (c.status.empty() && c.actions.back() != "rate_photo_3_and_advance") EXPECT_EQ(scanner.status(), "before");
        if (c.check) c.check(context);
        EXPECT_EQ(scanner.recordedFeedback, 0);
        // A row ending in a restore must leave every mark as it began.
        if (c.actions.back().starts_with("restore")) EXPECT_EQ(marks(), before);
    }
}

// Moving between bursts and closing: the next burst opens, the previous
// one comes back, and the close returns to Photo Review (which opens its
// first burst again), not to Best Shots.
TEST_F(ProbeWorkflowActions, ClosingStepsMoveBetweenBurstsAndClose) {
    // Three bursts with the first opened.
    make({3, 2, 2});
    UiProbeReviewActions actions(*controller);
    auto context = actions.makeContext(0);
    std::vector<std::optional<std::int64_t>> opened;
    // `perform` knows only the review actions; the closing steps run only through
    // `performClosing`.
    actions.perform("close_burst", context);
    settle();
    EXPECT_EQ(scanner.status(), "UI workflow probe skipped unknown action: close_burst.") << "a closing step only";
    for (const auto& action : uiProbeReviewClosingActions()) {
        actions.performClosing(action, context);
        settle();
        const auto burst = controller->model().openedBurst();
        opened.push_back(burst ? std::optional<std::int64_t>(burst->index) : std::nullopt);
    }
    // Next opens burst 1 and previous returns to burst 0. The close returns to Photo Review, which
    // opens burst 0 again, so the third entry is 0 rather than none.
    EXPECT_EQ(opened, (std::vector<std::optional<std::int64_t>>{1, 0, 0}));
    EXPECT_FALSE(controller->model().isBestShotsSurface());
}

// ---------------------------------------------------------------- whole passes

TEST_F(ProbeWorkflowActions, ReviewPassRunsEveryStepOnceThenFinishes) {
    struct Case {
        const char* name;
        std::optional<ImportUIScrollProbeConfiguration> probe;
        std::vector<Step> steps;
    };
    // The default pass expects every default action, then every closing action, all at repetition
    // 0 with 180 ms settle.
    std::vector<Step> defaults;
    for (const auto& action : uiProbeReviewDefaultActions()) defaults.push_back({action, 0, 180});
    for (const auto& action : uiProbeReviewClosingActions()) defaults.push_back({action, 0, 180});
    // The action list runs once per repetition, while the closing steps run once, tagged
    // repetition 0. The list has no restore, so the marks stay changed.
    ImportUIScrollProbeConfiguration twice;
    twice.workflowActions = {"focus_main_subject", "rate_photo_3_and_advance"};
    twice.workflowRepeatCount = 2;
    twice.workflowActionSettleMilliseconds = 0;
    const Case cases[] = {
        {"no configuration", std::nullopt, defaults},
        {"two repetitions, rating left unrestored", twice,
         {{"focus_main_subject", 0, 0}, {"rate_photo_3_and_advance", 0, 0}, {"focus_main_subject", 1, 0},
          {"rate_photo_3_and_advance", 1, 0}, {"next_burst", 0, 0}, {"previous_burst", 0, 0}, {"close_burst", 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        steps.clear();
        finishes = 0;
        make({4, 3}, true, c.probe);
        const auto before = marks();
        // The recording runner is synchronous, so the finish count can be checked immediately.
        runUIProbeReviewWorkflow(*controller, recordingRunner(), [this] { ++finishes; });
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(finishes, 1);
        EXPECT_FALSE(controller->model().isBestShotsSurface());
        EXPECT_EQ(scanner.recordedFeedback, 0);
        if (!c.probe) EXPECT_EQ(marks(), before);
        if (c.probe) EXPECT_NE(marks(), before) << "a list without restores leaves the marks changed";
    }
}

TEST_F(ProbeWorkflowActions, BestShotsPassMovesOneCardFurtherEachRepetition) {
    ImportUIScrollProbeConfiguration probe;
    probe.bestShotsWorkflowRepeatCount = 4;
    probe.workflowActionSettleMilliseconds = 0;
    // Five bursts of three, left unopened, so the run starts from Best Shots with one top card per
    // burst.
    make({3, 3, 3, 3, 3}, false, probe);
    const auto cards = controller->model().bestShotsCandidates().makeBestShotCandidates();
    ASSERT_EQ(cards.size(), 5u);
    runUIProbeBestShotsWorkflow(*controller, recordingRunner(), {}, [this] { ++finishes; });
    EXPECT_EQ(finishes, 1);
    std::vector<std::size_t> perRepetition(4, 0);
    std::vector<bool> hasNext(4, false);
    for (const auto& step : steps) {
        ASSERT_LT(step.repetition, 4);
        ++perRepetition[static_cast<std::size_t>(step.repetition)];
        if (step.action == "select_next_best_shot") hasNext[static_cast<std::size_t>(step.repetition)] = true;
    }
    // The top-1 limit leaves one card per burst: five cards each time.
    EXPECT_EQ(perRepetition, (std::vector<std::size_t>{9, 9, 9, 8}));
    EXPECT_EQ(hasNext, (std::vector<bool>{true, true, true, false}));

    // No card at all: no step, and the run still finishes.
    steps.clear();
    // With no items, there are no cards, so no step runs; the finish is still called once more.
    scanner.setItems({});
    settle();
    runUIProbeBestShotsWorkflow(*controller, recordingRunner(), {}, [this] { ++finishes; });
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(finishes, 2);
}

// ---------------------------------------------------------------- Best Shots steps

TEST_F(ProbeWorkflowActions, BestShotsRepetitionEndsSortedByBurstAtTopOne) {
    make({3, 3, 2}, false);
    UiProbeBestShotsActions actions(*controller);
    // Passing an empty list returns the workspace's own candidates, since at least two come back.
    const auto cards = actions.candidates({});
    ASSERT_GE(cards.size(), 2u);
    // The card repetition 0 chooses, for comparison with what the open step selects.
    const auto chosen = cards[uiProbeBestShotsCardIndex(cards.size(), 0)];

    std::optional<std::string> openedDuringReview;
    for (const auto& step : uiProbeBestShotsSteps(cards.size(), 0)) {
        actions.perform(step, cards, chosen);
        settle();
        if (step.kind == Kind::focusCard)
            EXPECT_EQ(controller->core().caches().bestShotsFocusState.selectedItemID(), cards[step.card].id());
        if (step.kind == Kind::openCard) {
            const auto burst = controller->model().openedBurst();
            if (burst) openedDuringReview = burst->id;
            // The open step selects the chosen card's photo in Photo Review, inside the chosen
            // card's burst.
            EXPECT_EQ(scanner.selectedID(), chosen.id());
        }
    }
    EXPECT_EQ(openedDuringReview, chosen.burstID);
    // Closing the review returns to Best Shots, which keeps the last sort and limit set by the
    // steps.
    EXPECT_TRUE(controller->model().isBestShotsSurface());
    EXPECT_EQ(controller->bursts().state().bestShotsSortOrder, ImportBestShotsSortOrder::burstAndScore);
    EXPECT_EQ(controller->bursts().state().bestShotsLimit, ImportBestShotsLimit::top1);
    EXPECT_EQ(scanner.recordedFeedback, 0);

    // While a scan runs, the list passed in stands; a card whose burst is
    // gone opens nothing.
    scanner.setIsScanning(true);
    // A copy of the chosen card whose burst and photo do not exist in the workspace.
    auto gone = chosen;
    gone.burstID = "gone";
    gone.item.id = gone.item.url = "/nowhere/gone.JPG";
    // While a scan runs, the list passed in comes back unchanged instead of being recomputed.
    EXPECT_EQ(actions.candidates({gone}), std::vector<ImportBestShotCandidate>{gone});
    scanner.setIsScanning(false);
    // With the scan over, opening the gone card leaves the Best Shots surface shown and does not
    // select its photo.
    actions.perform({"open_photo_review", Kind::openCard, 0}, {gone}, gone);
    settle();
    EXPECT_TRUE(controller->model().isBestShotsSurface());
    EXPECT_NE(scanner.selectedID(), gone.id());
}

}  // namespace
}  // namespace ui_probe_review_workflow_test
}  // namespace kelvora::testing
