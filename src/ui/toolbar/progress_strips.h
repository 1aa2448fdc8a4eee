#pragma once
// The workspace's progress strips, hosted by the floating footer:
//
// BackgroundTasksStrip ("dovi.import.background-tasks"): the header
// "Background tasks" and one chip per running task (visible RAW thumbnails,
// the analysis run) in an ImportToolbarFlow (spacing 8, row spacing 5,
// re-measuring every pass), so the chips wrap when the width is short.
//
// ScanProgressStrip ("dovi.import.scan-progress"): the title, the count of
// photos found, the source's name, an indeterminate bar in the accent colour
// and the rate and elapsed-time pills, on the accent at 14 % with a 1-point
// accent outline at 58 %.
//
// Both refresh once per event-loop turn after a workspace or settings change
// and once a second on a repeating MainThreadTimer of the window's scheduler
// that runs only while the strip is shown; "now" is the workspace model's
// clock. Which strip shows is the host's decision. All texts are plain.
// Main thread only; what `ProgressStripInputs` names must outlive the strips.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "workspace/toolbar/progress_strips.h"

class QLabel;
class QProgressBar;

namespace kelvora {

class ElidedLabel;
class ImportToolbarFlow;
class MainThreadTimer;
class RefreshCoalescer;
class WorkspaceChangeFlush;
class WorkspaceModel;
struct ImportAnalysisRequestProgress;

// What the strips read: the workspace model, the record of the analysis the
// photographer asked for, and the flush whose `changed` refreshes them.
struct ProgressStripInputs {
    const WorkspaceModel& model;
    const ImportAnalysisRequestProgress& analysis;
    WorkspaceChangeFlush& flush;
};

// A row of painted metric pills (spacing 6; each caption-2 semibold,
// padded 6 by 2, on a capsule of the quaternary colour at 22 %).
class ProgressMetricRow final : public QWidget {
public:
    explicit ProgressMetricRow(QWidget* parent = nullptr);
    void setMetrics(const std::vector<std::string>& metrics);
    const std::vector<std::string>& metrics() const { return metrics_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<std::string> metrics_;
    std::vector<int> widths_;
};

// One task chip: a title with its symbol, a 150-wide bar (0...1000) and the
// detail; below them the metric pills when there are any. Padded 9 by 5 on
// a rounded rectangle (radius 7, the quaternary colour at 26 %). Its
// accessible name is the title, detail and metrics joined as one element.
class BackgroundProgressChip final : public QWidget {
public:
    static constexpr int barWidth = 150;

    explicit BackgroundProgressChip(QWidget* parent = nullptr);
    void setChip(const ImportBackgroundTaskChip& chip);
    const ImportBackgroundTaskChip& chip() const { return chip_; }
    QProgressBar* bar() const { return bar_; }
    QLabel* detailLabel() const { return detail_; }
    ProgressMetricRow* metricRow() const { return metrics_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ImportBackgroundTaskChip chip_;
    QLabel* symbol_;
    QLabel* title_;
    QProgressBar* bar_;
    QLabel* detail_;
    ProgressMetricRow* metrics_;
};

// The common refresh of both strips: coalesced workspace and settings
// changes, and the one-second beat while shown.
class ProgressStripBase : public QWidget {
public:
    static constexpr std::chrono::seconds beatInterval{1};

    ~ProgressStripBase() override;
    virtual void refresh() = 0;
    RefreshCoalescer* refresher() const { return refresher_; }
    bool isBeating() const;
    // Refreshes since creation (for tests).
    int refreshCount() const { return refreshCount_; }
    std::uint64_t lastRefreshNanoseconds() const { return lastRefreshNanoseconds_; }

protected:
    ProgressStripBase(const ProgressStripInputs& inputs, QWidget* parent);
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Runs refresh() timed and counted.
    void refreshTimed();

    ProgressStripInputs inputs_;

private:
    RefreshCoalescer* refresher_;
    std::unique_ptr<MainThreadTimer> beat_;
    int refreshCount_ = 0;
    std::uint64_t lastRefreshNanoseconds_ = 0;
};

class BackgroundTasksStrip final : public ProgressStripBase {
public:
    explicit BackgroundTasksStrip(const ProgressStripInputs& inputs, QWidget* parent = nullptr);
    void refresh() override;

    QLabel* header() const { return header_; }
    BackgroundProgressChip* rawPreviewChip() const { return chips_[0]; }
    BackgroundProgressChip* aiChip() const { return chips_[1]; }
    ImportToolbarFlow* flow() const { return flow_; }

private:
    QLabel* header_;
    BackgroundProgressChip* chips_[2];
    ImportToolbarFlow* flow_;
};

class ScanProgressStrip final : public ProgressStripBase {
public:
    explicit ScanProgressStrip(const ProgressStripInputs& inputs, QWidget* parent = nullptr);
    void refresh() override;

    QLabel* countLabel() const { return count_; }
    ElidedLabel* sourceLabel() const { return source_; }
    QProgressBar* bar() const { return bar_; }
    ProgressMetricRow* metricRow() const { return metrics_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* count_;
    ElidedLabel* source_;
    QProgressBar* bar_;
    ProgressMetricRow* metrics_;
};

}  // namespace kelvora
