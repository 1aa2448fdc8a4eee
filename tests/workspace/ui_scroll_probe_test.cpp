// The UI workflow probe's slice: it follows the workspace's flushes like any
// other client, only in a probe launch and only while the workspace is on screen.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workspace/bursts/bursts_state.h"
#include "workspace/probe/ui_scroll_probe.h"
#include "workspace/workspace_fixture.h"

namespace kelvora::testing {
namespace ui_scroll_probe_test {
namespace {

using UIScrollProbeSlice = WorkspaceFixture;

TEST_F(UIScrollProbeSlice, ContinuesOnTheKeysItWatchesOnlyInAProbeLaunchOnScreen) {
    for (const bool launched : {false, true}) {
        SCOPED_TRACE(launched ? "probe launch" : "ordinary launch");
        WorkspaceChangeFlush flush(scanner, 8);
        std::vector<std::string> traced;
        std::optional<ImportUIScrollProbeConfiguration> configuration;
        if (launched) configuration = ImportUIScrollProbeConfiguration{};
        UIScrollProbe probe(flush, configuration, [&](std::string_view name) { traced.emplace_back(name); });
        EXPECT_EQ(probe.configuration(), configuration);

        // Off screen nothing continues.
        flush.noteMutation(BurstsField::openedBurstID);
        flush.flush();
        EXPECT_TRUE(traced.empty());

        // Once per appearance, then on a watched key; an unwatched key does nothing.
        probe.appear();
        EXPECT_EQ(traced.size(), launched ? 1u : 0u);
        flush.noteMutation(BurstsField::filter);
        flush.flush();
        EXPECT_EQ(traced.size(), launched ? 1u : 0u);
        flush.noteMutation(BurstsField::openedBurstID);
        flush.noteMutation(ScannerField::items);
        flush.flush();
        EXPECT_EQ(traced.size(), launched ? 2u : 0u);

        probe.disappear();
        flush.noteMutation(ScannerField::isScanning);
        flush.flush();
        EXPECT_EQ(traced.size(), launched ? 2u : 0u);
        for (const auto& name : traced) EXPECT_EQ(name, "probe");
    }
}

// The run record stays out of every other table: writing it fires its own key only.
TEST_F(UIScrollProbeSlice, RecordWritesFireOnlyTheProbeKey) {
    auto controller = makeController();
    std::vector<WorkspaceChanges> flushes;
    QObject::connect(controller.get(), &WorkspaceController::changed,
                     [&](const WorkspaceChanges& changes) { flushes.push_back(changes); });
    controller->probe().update<ProbeField::uiScrollProbe>(
        [](ImportUIScrollProbeState& record) { record.uiScrollProbeNextStepIndex = 3; });
    drainMainQueue();
    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_EQ(flushes[0].names(), std::vector<std::string>{"uiScrollProbe"});
    EXPECT_EQ(controller->state(), WorkspaceState{});
}

}  // namespace
}  // namespace ui_scroll_probe_test
}  // namespace kelvora::testing
