// The probe's window snapshots offscreen: where the files go and how they
// are named, the labels, the 120 limit, no output, an unwritable folder,
// and the label sanitiser.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include "base/scheduler.h"
#include "engine/runtime/user_defaults.h"
#include "support/imaging_fixtures.h"
#include "support/temp_dir.h"
#include "support/ui_time_driver.h"
#include "uiprobe/ui_scroll_probe.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/probe/ui_scroll_probe.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"

namespace kelvora {
namespace ui_probe_snapshots_test {
namespace {

// Each `probe()` call builds a fresh workspace and probe that capture the shown label, so several
// probes can be tried in one test.
class UiProbeSnapshotsTest : public ::testing::Test {
protected:
    // A probe over a workspace with `configuration` and a shown 320 x 200 widget.
    InAppUIScrollProbe& probe(std::optional<ImportUIScrollProbeConfiguration> configuration) {
        WorkspaceController::Options options;
        options.scheduler = &scheduler;
        options.clock = &scheduler.clock();
        controller = std::make_unique<WorkspaceController>(store, scanner, nullptr, std::move(configuration), options);
        content.resize(320, 200);
        // The widget is shown at 320 × 200 so a capture has real pixels of a known size.
        content.show();
        made = std::make_unique<InAppUIScrollProbe>(*controller, scheduler, [this] { return &content; });
        return *made;
    }
    // A configuration with snapshots enabled and the given report path; `nullopt` means no output.
    std::optional<ImportUIScrollProbeConfiguration> configuration(std::optional<std::filesystem::path> output) {
        ImportUIScrollProbeConfiguration c;
        c.sourceURL = dir.path() / "card";
        c.outputURL = std::move(output);
        c.captureSnapshots = true;
        return c;
    }
    const std::vector<ImportUIScrollProbeSnapshotSummary>& records() const {
        return controller->probe().state().uiScrollProbe.uiScrollProbeSnapshots;
    }

    test::ScopedTempDir dir;
    test::ScopedEnv storage{"KELVORA_RUNTIME_STORAGE_ROOT", dir.path().string()};
    UserDefaults defaults{dir / "defaults.json"};
    SelvaneSettingsStore store{defaults};
    testing::FakeScannerView scanner;
    ManualScheduler scheduler;
    UiTimeDriver time{scheduler};
    QLabel content{"Kelvora"};
    std::unique_ptr<WorkspaceController> controller;
    std::unique_ptr<InAppUIScrollProbe> made;
};

TEST_F(UiProbeSnapshotsTest, WritesNumberedFilesBesideTheReportUpToTheLimit) {
    // Time advances 40 ms after the monitor starts, so the first capture reports 40 ms elapsed.
    const auto output = dir.path() / "r" / "run.json";
    auto& p = probe(configuration(output));
    p.monitor().start();
    time.advance(std::chrono::milliseconds(40));
    p.snapshots().captureSnapshot("overview-ready");
    p.snapshots().captureSnapshot("workflow-open_viewer-0", "open_viewer", 0);

    ASSERT_EQ(records().size(), 2u);
    const auto& first = records()[0];
    EXPECT_EQ(first.sequence, 0);
    EXPECT_EQ(first.label, "overview-ready");
    // Snapshots go into a "<report stem>-snapshots" folder beside the report. Each is named with a
    // three-digit sequence and the sanitised label.
    EXPECT_EQ(first.path, (dir.path() / "r" / "run-snapshots" / "000-overview-ready.png").string());
    EXPECT_EQ(first.width, 320);
    EXPECT_EQ(first.height, 200);
    EXPECT_EQ(first.byteCount, static_cast<std::int64_t>(std::filesystem::file_size(first.path)));
    EXPECT_EQ(first.startedElapsedMilliseconds, 40);
    EXPECT_FALSE(first.openedBurstTitle);
    EXPECT_FALSE(first.viewerFilename);
    EXPECT_FALSE(first.primaryViewportSnapshot);
    const QImage image(QString::fromStdString(first.path));
    EXPECT_EQ(image.size(), QSize(320, 200));
    // The recorded label gains the action and repetition, while the file name uses only the base
    // label.
    EXPECT_EQ(records()[1].label, "workflow-open_viewer-0 action=open_viewer repetition=0");
    EXPECT_EQ(std::filesystem::path(records()[1].path).filename(), "001-workflow-open_viewer-0.png");

    // Requests 2 to 124 bring the total to 125; only sequences 0–119 are recorded and written.
    for (int i = 2; i < 125; ++i) p.snapshots().captureSnapshot("final");
    EXPECT_EQ(records().size(), 120u) << "the 121st request records nothing";
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "r" / "run-snapshots" / "120-final.png"));

    // The finish copies the monitor's figures into the same probe state.
    time.advance(std::chrono::milliseconds(16));
    // Stopping the monitor copies its tick count and start time into the probe state, next to the
    // snapshot records.
    p.stopMonitor();
    const auto& state = controller->probe().state().uiScrollProbe;
    EXPECT_EQ(state.uiScrollProbeMainThreadTickCount, p.monitor().tickCount());
    EXPECT_GT(state.uiScrollProbeMainThreadTickCount, 0);
    EXPECT_EQ(state.uiScrollProbeStartedAt, p.monitor().startedAt());
    EXPECT_EQ(state.uiScrollProbeSnapshots.size(), 120u);
}

TEST_F(UiProbeSnapshotsTest, NothingWithoutAnOutputOrWithSnapshotsOff) {
    auto& p = probe(configuration(std::nullopt));
    p.snapshots().captureSnapshot("final");
    EXPECT_TRUE(records().empty());
    auto off = configuration(dir.path() / "off" / "run.json");
    off->captureSnapshots = false;
    // A second `probe()` replaces the workspace, so `records()` reads the new one. With snapshots
    // off, no folder is created.
    auto& q = probe(off);
    q.snapshots().captureSnapshot("final");
    EXPECT_TRUE(records().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "off"));
}

// A file where the snapshot folder should be, and a folder where the image
// should be: both are reported on the status line and record nothing.
TEST_F(UiProbeSnapshotsTest, AFolderOrFileErrorSetsTheStatusAndRecordsNothing) {
    // "blocked" has a file where the snapshot folder goes; "taken" has a folder where the first
    // image file goes.
    std::filesystem::create_directories(dir.path() / "blocked");
    test::writeBytes(dir.path() / "blocked" / "run-snapshots", {});
    std::filesystem::create_directories(dir.path() / "taken" / "run-snapshots" / "000-final.png");
    for (const auto& output : {dir.path() / "blocked" / "run.json", dir.path() / "taken" / "run.json"}) {
        SCOPED_TRACE(output.string());
        scanner.setStatus("");
        auto& p = probe(configuration(output));
        p.snapshots().captureSnapshot("final");
        EXPECT_TRUE(records().empty());
        EXPECT_TRUE(scanner.status().starts_with("Could not capture UI probe snapshot: ")) << scanner.status();
        // The message carries error detail after the fixed prefix.
        EXPECT_GT(scanner.status().size(), std::string("Could not capture UI probe snapshot: ").size());
    }
}

TEST(UiProbeSnapshotLabel, IsSanitisedForFileNames) {
    struct Case {
        const char* label;
        const char* expected;
    };
    // Runs of spaces and punctuation become one hyphen. Leading and trailing separators are
    // dropped, underscores inside are kept and UTF-8 letters pass through. A label with nothing
    // left becomes "snapshot".
    for (const auto& row : {Case{"a: b /c", "a-b-c"}, Case{"!!!", "snapshot"}, Case{"-x_", "x"},
                            Case{"Overview Ready", "Overview-Ready"}, Case{"a--b__c", "a-b__c"},
                            Case{"Fl\xC3\xBCgel 2", "Fl\xC3\xBCgel-2"}, Case{"", "snapshot"}}) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(sanitizedSnapshotLabel(row.label), row.expected);
    }
    // The snapshot folder sits in the report's directory and is named after the report's stem plus
    // "-snapshots".
    EXPECT_EQ(UiProbeSnapshots::snapshotFolder("/runs/probe.json"), "/runs/probe-snapshots");
}

}  // namespace
}  // namespace ui_probe_snapshots_test
}  // namespace kelvora
