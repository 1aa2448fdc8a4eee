// The workflow step recorder over the fake scanner with manual time: the
// timings of a step with and without a settle time, the description each
// flavour gives of the burst and photo (with its fallbacks), the sequence
// of each list and the snapshot a step asks for.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "uiprobe/ui_probe_step_recorder.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/position/photo_selection.h"
#include "workspace/position/review_position.h"
#include "ui_probe_run_fixture.h"

namespace kelvora {
namespace ui_probe_step_recorder_test {
namespace {

using namespace std::chrono_literals;
using Flavour = UiProbeStepFlavour;

// Each test starts from a driver built from the default configuration, with a recorder over it.
// The step helper turns the body's duration into manual clock time, so a step's timings come out
// as exact, predictable numbers.
class UiProbeStepRecorderTest : public ::testing::Test, public test::UiProbeRunFixture {
protected:
    void SetUp() override {
        // The recorder is constructed over driver(), so make has to run first.
        make(configuration());
        recorder = std::make_unique<UiProbeStepRecorder>(driver());
    }
    // Records one step; returns whether `done` ran before `record` returned.
    bool step(Flavour flavour, const std::string& action, std::int64_t repetition, std::chrono::nanoseconds settle,
              std::chrono::nanoseconds bodyTakes = 0ms) {
        // The done callback sees `returned` still false only while it runs inside record. That is
        // how a step finished at once, with no settle, is told apart from one finished later by
        // the settle timer.
        bool returned = false;
        // Reset on every call, so a flag left by an earlier step cannot make a later one look
        // synchronous.
        doneBeforeReturn = false;
        recorder->record(
            flavour, action, repetition, settle, [&] { scheduler.manualClock().advance(bodyTakes); },
            [this, &returned] {
                // doneCount grows across all steps of a test, so checks compare it with a value
                // read just before the step.
                ++doneCount;
                if (!returned) doneBeforeReturn = true;
            });
        returned = true;
        return doneBeforeReturn;
    }
    std::unique_ptr<UiProbeStepRecorder> recorder;
    int doneCount = 0;
    bool doneBeforeReturn = false;
};

TEST_F(UiProbeStepRecorderTest, TimingsWithAndWithoutSettle) {
    struct Case {
        const char* name;
        std::chrono::milliseconds settle, body, mainThreadBusyDuringSettle;
        std::int64_t mutation, duration, lag;
    };
    // The expected numbers follow duration = body + settle + main-thread time past the settle, and
    // lag = duration − settle. For example, slow body gives 25 + 180 = 205 and lag 205 − 180 = 25,
    // while no settle gives duration 25 and lag 25 − 0 = 25.
    const Case cases[] = {
        // No settle: no timer, done before `record` returns, lag is the whole step.
        {"no settle", 0ms, 25ms, 0ms, 25, 25, 25},
        // A free main thread during the settle: lag 0.
        {"free settle", 180ms, 0ms, 0ms, 0, 180, 0},
        // A slow body shows as lag beyond the settle.
        {"slow body", 180ms, 25ms, 0ms, 25, 205, 25},
    };
    // This is the expected index in the workflow list, since every case appends exactly one step
    // to it.
    std::int64_t sequence = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int doneBefore = doneCount;
        // Read before the step starts, so the recorded start, mutation-end and end elapsed values
        // can be checked as offsets from it.
        const auto startedElapsed = driver().monitor().elapsedMilliseconds(scheduler.clock().uptimeNanoseconds());
        const bool synchronous = step(Flavour::workflow, "act", 0, c.settle, c.body);
        EXPECT_EQ(synchronous, c.settle == 0ms);
        EXPECT_EQ(recorder->isSettling(), c.settle > 0ms);
        if (c.settle > 0ms) {
            EXPECT_EQ(doneCount, doneBefore);
            // Stopping 1 ms short of the settle pins that done waits for the whole settle; the
            // final 1 ms fires it.
            time.advance(c.settle - 1ms);
            EXPECT_EQ(doneCount, doneBefore) << "done waits for the settle time";
            time.advance(1ms);
        }
        // ASSERT rather than EXPECT, because the lines after it read back() and the expected
        // count.
        ASSERT_EQ(doneCount, doneBefore + 1);
        ASSERT_EQ(record().uiScrollProbeWorkflowSteps.size(), static_cast<std::size_t>(sequence + 1));
        const auto& s = record().uiScrollProbeWorkflowSteps.back();
        EXPECT_EQ(s.sequence, sequence++);
        EXPECT_EQ(s.mutationMilliseconds, c.mutation);
        EXPECT_EQ(s.durationMilliseconds, c.duration);
        EXPECT_EQ(s.lagMilliseconds, c.lag);
        EXPECT_EQ(s.settleMilliseconds, c.settle.count());
        EXPECT_EQ(s.startedElapsedMilliseconds, startedElapsed);
        EXPECT_EQ(s.mutationEndedElapsedMilliseconds, startedElapsed + c.mutation);
        EXPECT_EQ(s.endedElapsedMilliseconds, startedElapsed + c.duration);
        // The expected start date is rebuilt as now minus the step's whole-millisecond duration,
        // through the same monitor the recorder uses.
        EXPECT_EQ(s.startedAt, driver().monitor().dateAt(scheduler.clock().uptimeNanoseconds() -
                                                         static_cast<std::uint64_t>(c.duration) * 1'000'000)
                                   .iso8601WithFractionalSeconds());
        EXPECT_LT(s.startedAt, s.endedAt);
    }

    // Settle in whole milliseconds, truncated; durations rounded, halves away from zero.
    step(Flavour::workflow, "fine", 0, 2'500'000ns, std::chrono::microseconds{1'499});
    time.advance(3ms);
    const auto& fine = record().uiScrollProbeWorkflowSteps.back();
    EXPECT_EQ(fine.settleMilliseconds, 2);
    EXPECT_EQ(fine.mutationMilliseconds, 1);
    EXPECT_EQ(fine.durationMilliseconds, 4) << "3.999 ms";
    EXPECT_EQ(fine.lagMilliseconds, 2);
    // Halves round up: a 1.5 ms body gives 2, and 1.5 + 2 = 3.5 ms of duration gives 4.
    step(Flavour::workflow, "half", 0, 2'000'000ns, std::chrono::microseconds{1'500});
    time.advance(2ms);
    EXPECT_EQ(record().uiScrollProbeWorkflowSteps.back().mutationMilliseconds, 2) << "1.5 ms rounds up";
    EXPECT_EQ(record().uiScrollProbeWorkflowSteps.back().durationMilliseconds, 4) << "3.5 ms rounds up";
}

// While a step settles the main thread runs other work; work that holds it
// past the settle's end shows as lag.
TEST_F(UiProbeStepRecorderTest, TheSettleLeavesTheMainThreadFree) {
    int ran = 0;
    // The 50 ms timer holds the clock until 60 ms, well inside the 180 ms settle, so it adds
    // nothing. The 175 ms timer holds it until 190 ms, 10 ms past the settle's end, and that
    // delays the settle timer.
    MainThreadTimer early(scheduler);
    MainThreadTimer late(scheduler);
    early.startSingleShot(50ms, [&] {
        ++ran;
        scheduler.manualClock().advance(10ms);
    });
    late.startSingleShot(175ms, [&] {
        ++ran;
        scheduler.manualClock().advance(15ms);
    });
    step(Flavour::overview, "select_target_burst", 0, 180ms);
    // After 100 ms only the early timer has run, and the step is still settling.
    time.advance(100ms);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(recorder->isSettling());
    time.advance(100ms);
    EXPECT_EQ(ran, 2);
    ASSERT_EQ(record().uiScrollProbeOverviewWorkflowSteps.size(), 1u);
    // 190 ms = the 175 ms start of the late timer + its 15 ms hold. The lag of 10 is 190 − 180.
    EXPECT_EQ(record().uiScrollProbeOverviewWorkflowSteps[0].durationMilliseconds, 190);
    EXPECT_EQ(record().uiScrollProbeOverviewWorkflowSteps[0].lagMilliseconds, 10);
}

TEST_F(UiProbeStepRecorderTest, EachFlavourDescribesTheBurstAndFillsItsOwnList) {
    // Nothing selected, nothing open: the fallbacks.
    struct Fallback {
        Flavour flavour;
        const char* title;
    };
    // With nothing selected and nothing open, each flavour has its own fallback title, no filename
    // and a count of 0.
    for (const auto& f : {Fallback{Flavour::overview, "No selected burst"}, Fallback{Flavour::bestShots, "Best Shots"},
                          Fallback{Flavour::workflow, "No open burst"}}) {
        const auto d = recorder->describe(f.flavour);
        EXPECT_EQ(d.burstTitle, f.title);
        EXPECT_EQ(d.filename, std::nullopt);
        EXPECT_EQ(d.visiblePhotoCount, 0);
    }

    // Two bursts of 3 and 5 photos; selecting the second one makes 5 the expected visible count.
    const auto items = bursts({3, 5});
    finishScan(items);
    const auto summaries = controller->model().burstSummaries();
    ASSERT_EQ(summaries.size(), 2u);
    selectBurst(summaries[1].id);
    // The overview shows the selected burst; Best Shots finds it among the review bursts.
    EXPECT_EQ(recorder->describe(Flavour::overview).burstTitle, summaries[1].title());
    EXPECT_EQ(recorder->describe(Flavour::overview).visiblePhotoCount, 5);
    EXPECT_EQ(recorder->describe(Flavour::bestShots).burstTitle, summaries[1].title());
    // The workflow flavour ignores a selection and only reports an opened burst, so it still falls
    // back here.
    EXPECT_EQ(recorder->describe(Flavour::workflow).burstTitle, "No open burst");
    EXPECT_EQ(recorder->describe(Flavour::workflow).visiblePhotoCount, 0);
    // An id the overview no longer lists.
    selectBurst("gone");
    EXPECT_EQ(recorder->describe(Flavour::overview).burstTitle, "No selected burst");

    // An opened burst: its title, the selected photo and the visible photos.
    controller->bursts().opening().openBurst(summaries[0].id, false, false);
    time.advance(500ms);
    ASSERT_TRUE(controller->model().openedBurst());
    for (const auto flavour : {Flavour::bestShots, Flavour::workflow}) {
        const auto d = recorder->describe(flavour);
        EXPECT_EQ(d.burstTitle, controller->model().openedBurst()->title());
        EXPECT_EQ(d.visiblePhotoCount, static_cast<std::int64_t>(controller->model().visibleItems().size()));
        EXPECT_GT(d.visiblePhotoCount, 0);
        // Whether a photo is selected after opening is not pinned here. The check accepts either
        // case and only requires that the filename matches the selection.
        if (const auto selected = controller->position().photos().selectedItem())
            EXPECT_EQ(d.filename, selected->url.filename().string());
        else
            EXPECT_EQ(d.filename, std::nullopt);
    }
    // The overview flavour gives no filename, even with a burst open.
    EXPECT_EQ(recorder->describe(Flavour::overview).filename, std::nullopt);

    // Each list counts its own sequence from 0.
    step(Flavour::workflow, "a", 0, 0ns);
    step(Flavour::workflow, "b", 0, 0ns);
    step(Flavour::bestShots, "c", 0, 0ns);
    step(Flavour::overview, "d", 0, 0ns);
    ASSERT_EQ(record().uiScrollProbeWorkflowSteps.size(), 2u);
    EXPECT_EQ(record().uiScrollProbeWorkflowSteps[1].sequence, 1);
    ASSERT_EQ(record().uiScrollProbeBestShotsWorkflowSteps.size(), 1u);
    EXPECT_EQ(record().uiScrollProbeBestShotsWorkflowSteps[0].sequence, 0);
    EXPECT_EQ(record().uiScrollProbeBestShotsWorkflowSteps[0].action, "c");
    ASSERT_EQ(record().uiScrollProbeOverviewWorkflowSteps.size(), 1u);
    EXPECT_EQ(record().uiScrollProbeOverviewWorkflowSteps[0].sequence, 0);
}

TEST_F(UiProbeStepRecorderTest, AStepAsksForItsSnapshotAfterItsEnd) {
    auto c = configuration();
    c.captureSnapshots = true;
    // The recorder was built over the old driver, so it is destroyed before drop() and rebuilt
    // after make(c).
    recorder.reset();
    drop();
    make(c);
    recorder = std::make_unique<UiProbeStepRecorder>(driver());
    step(Flavour::bestShots, "limit_top1", 0, 0ns);
    step(Flavour::overview, "select_visible_bursts", 2, 0ns);
    ASSERT_EQ(record().uiScrollProbeSnapshots.size(), 2u);
    // The label is the flavour's name ("best-shots", "overview"), the action and the repetition
    // joined by dashes, followed by action= and repetition= fields.
    EXPECT_EQ(record().uiScrollProbeSnapshots[0].label, "best-shots-limit_top1-0 action=limit_top1 repetition=0");
    EXPECT_EQ(record().uiScrollProbeSnapshots[1].label,
              "overview-select_visible_bursts-2 action=select_visible_bursts repetition=2");
    // The snapshot starts no earlier than the step's recorded end, so it is taken after the step
    // has finished.
    EXPECT_GE(record().uiScrollProbeSnapshots[0].startedAt, record().uiScrollProbeBestShotsWorkflowSteps[0].endedAt);
}

}  // namespace
}  // namespace ui_probe_step_recorder_test
}  // namespace kelvora
