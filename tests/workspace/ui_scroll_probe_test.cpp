// The UI workflow probe's slice: it follows the workspace's flushes like any
// other client, only in a probe launch and only while the workspace is on screen.
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/scheduler.h"
#include "workspace/bursts/bursts_state.h"
#include "workspace/probe/ui_scroll_probe.h"
#include "workspace/workspace_fixture.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace ui_scroll_probe_test {
namespace {

using UIScrollProbeSlice = WorkspaceFixture;

TEST_F(UIScrollProbeSlice, ContinuesOnTheKeysItWatchesOnlyInAProbeLaunchOnScreen) {
    for (const bool launched : {false, true}) {
        SCOPED_TRACE(launched ? "probe launch" : "ordinary launch");
        WorkspaceChangeFlush flush(scanner, 8);
        ManualScheduler scheduler;
        std::vector<std::string> traced;
        std::optional<ImportUIScrollProbeConfiguration> configuration;
        if (launched) configuration = ImportUIScrollProbeConfiguration{};
        UIScrollProbe probe(flush, scheduler, configuration, [&](std::string_view name) { traced.emplace_back(name); });
        EXPECT_EQ(probe.configuration(), configuration);
        // A continuation waits on the scheduler, then hops to the main thread.
        const auto settle = [&] {
            scheduler.runDue();
            drainMainQueue();
        };

        // Off screen nothing continues.
        flush.noteMutation(PositionField::openedBurstID);
        flush.flush();
        settle();
        EXPECT_TRUE(traced.empty());

        // Once per appearance, then on a watched key; an unwatched key does nothing.
        probe.appear();
        settle();
        EXPECT_EQ(traced.size(), launched ? 1u : 0u);
        flush.noteMutation(BurstsField::filter);
        flush.flush();
        settle();
        EXPECT_EQ(traced.size(), launched ? 1u : 0u);
        flush.noteMutation(PositionField::openedBurstID);
        flush.noteMutation(ScannerField::items);
        flush.flush();
        settle();
        EXPECT_EQ(traced.size(), launched ? 2u : 0u);

        probe.disappear();
        flush.noteMutation(ScannerField::isScanning);
        flush.flush();
        settle();
        EXPECT_EQ(traced.size(), launched ? 2u : 0u);
        for (const auto& name : traced) EXPECT_EQ(name, "probe");
    }
}

// Requests while one continuation is pending run once, at the earliest
// time asked; a later one waits for its own time; delays are clamped.
TEST_F(UIScrollProbeSlice, PendingContinuationsCoalesceToTheEarliest) {
    WorkspaceChangeFlush flush(scanner, 8);
    ManualScheduler scheduler;
    int runs = 0;
    UIScrollProbe probe(flush, scheduler, ImportUIScrollProbeConfiguration{}, {});
    probe.seams().continueProbe = [&] { ++runs; };
    const auto advance = [&](int ms) {
        scheduler.advance(std::chrono::milliseconds(ms));
        drainMainQueue();
    };

    probe.scheduleContinuation(std::chrono::milliseconds(500));
    probe.scheduleContinuation(std::chrono::milliseconds(120));
    probe.scheduleContinuation(std::chrono::milliseconds(2500));
    advance(119);
    EXPECT_EQ(runs, 0);
    advance(1);
    EXPECT_EQ(runs, 1) << "one continuation for the three requests";
    advance(5000);
    EXPECT_EQ(runs, 1);
    probe.scheduleContinuation(std::chrono::milliseconds(-5));
    advance(0);
    EXPECT_EQ(runs, 2) << "a negative delay is now";

    EXPECT_EQ(UIScrollProbe::delayOfMilliseconds(-1), std::chrono::nanoseconds{0});
    EXPECT_EQ(UIScrollProbe::delayOfMilliseconds(250), std::chrono::milliseconds(250));
    EXPECT_EQ(UIScrollProbe::delayOfMilliseconds(std::numeric_limits<std::int64_t>::max()).count(),
              std::numeric_limits<std::int64_t>::max() / 1'000'000 * 1'000'000);
}

// The run record stays out of every other table: writing it fires its own key only.
TEST_F(UIScrollProbeSlice, RecordWritesFireOnlyTheProbeKey) {
    auto controller = makeController();
    std::vector<WorkspaceChanges> flushes;
    QObject::connect(controller.get(), &WorkspaceController::changed,
                     [&](const WorkspaceChanges& changes) { flushes.push_back(changes); });
    WorkspaceStateTestAccess::update<ProbeField::uiScrollProbe>(controller->probe(),
        [](ImportUIScrollProbeState& record) { record.uiScrollProbeNextStepIndex = 3; });
    drainMainQueue();
    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_EQ(flushes[0].names(), std::vector<std::string>{"uiScrollProbe"});
    EXPECT_EQ(controller->state(), WorkspaceState{});
}

}  // namespace
}  // namespace ui_scroll_probe_test
}  // namespace kelvora::testing
