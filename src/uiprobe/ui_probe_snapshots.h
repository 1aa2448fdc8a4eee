#pragma once
// UiProbeSnapshots: the UI probe's window snapshots. On a probe run with
// snapshots on and an output path, `captureSnapshot` draws the main
// window's content into a PNG beside the report ("<report without
// extension>-snapshots/%03d-<label>.png") and appends one record (size,
// times, what the workspace showed) to the probe state, at most 120 a run.
// A folder or file error sets the scanner's status line and records
// nothing; the next capture tries again with the same number.
//
// The capture is synchronous on the main thread (a full render and a PNG
// encode); its cost shows in the record's duration and in the monitor's
// stalls. Main thread only; the controller, the monitor and the widget
// source outlive it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace kelvora {

class UiProbeMonitor;
class WorkspaceController;

// A label as a file-name part: anything but letters, digits, "-" and "_"
// becomes "-", runs of "-" collapse, "-" and "_" are trimmed from both
// ends; nothing left gives "snapshot".
std::string sanitizedSnapshotLabel(std::string_view label);

class UiProbeSnapshots {
public:
    static constexpr std::size_t maximumSnapshots = 120;

    // `content` gives the widget to draw (the main window's content); null
    // while there is none.
    UiProbeSnapshots(WorkspaceController& controller, UiProbeMonitor& monitor, std::function<QWidget*()> content);

    // The snapshot folder of a report path: /runs/probe.json → /runs/probe-snapshots.
    static std::filesystem::path snapshotFolder(const std::filesystem::path& output);

    // Captures one snapshot, or does nothing (see the top of the file). The
    // record's label is `label`, then " action=<action>" and
    // " repetition=<n>" when given.
    void captureSnapshot(std::string_view label, std::optional<std::string_view> action = std::nullopt,
                         std::optional<std::int64_t> repetition = std::nullopt);

private:
    WorkspaceController& controller_;
    UiProbeMonitor& monitor_;
    std::function<QWidget*()> content_;
};

}  // namespace kelvora
