#pragma once
// StatusStrip: the workspace's one-line summary ("dovi.import.status"). A
// row (spacing 10, padded 9 by 5) on a rounded rectangle (radius 7, the
// quaternary colour at 18 %): the symbol and title, the three Photo Review
// position chips while an opened burst shows in Photo Review, the detail
// line (taking all the width the others leave, left-aligned), the selection
// pill for two or more selected photos, and the scanner's status line when
// nothing else runs (its own width up to `scannerStatusMaximumWidth`,
// right-aligned). The title is cut at its end, the detail and the status
// line in their middle; where the strip is short of room the status line
// gives way first (the detail keeps up to 240 of its own width).
// The texts are the workspace model's; every text is plain, so a file name
// in the status line shows as typed. The strip's tooltip is the model's help.
//
// Refreshes once per event-loop turn after a workspace change to a key it
// shows or a settings change; it has no timer of its own. Main thread only; the model and the
// change flush must outlive the strip.

#include <array>
#include <cstdint>

#include <QWidget>

#include "ui/kit/plain_text.h"
#include "workspace/workspace_review_status.h"

class QHBoxLayout;
class QLabel;

namespace kelvora {

class RefreshCoalescer;
class WorkspaceChangeFlush;
class WorkspaceModel;

// A painted position chip: symbol, title (secondary) and value (bold), on a
// capsule of the quaternary colour at 18 %, padded 7 by 3, spacing 5.
class StatusChip final : public QWidget {
public:
    explicit StatusChip(QWidget* parent = nullptr);
    void setChip(const ImportReviewStatusChip& chip);
    const ImportReviewStatusChip& chip() const { return chip_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ImportReviewStatusChip chip_;
};

// The painted selection pill: "N selected" with "checkmark.square", in the
// accent colour on the accent at 12 % (radius 6), padded 7 by 3.
class SelectionCountPill final : public QWidget {
public:
    explicit SelectionCountPill(QWidget* parent = nullptr);
    void setPill(const ImportSelectionCountPill& pill);
    const ImportSelectionCountPill& pill() const { return pill_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ImportSelectionCountPill pill_;
};

class StatusStrip final : public QWidget {
public:
    static constexpr int scannerStatusMaximumWidth = 360;

    StatusStrip(const WorkspaceModel& model, WorkspaceChangeFlush& flush, QWidget* parent = nullptr);

    // Idempotent: reads the model and the scanner and updates every child.
    void refresh();

    QLabel* titleLabel() const { return title_; }
    QLabel* symbolLabel() const { return symbol_; }
    ElidedLabel* detailLabel() const { return detail_; }
    ElidedLabel* scannerStatusLabel() const { return scannerStatus_; }
    const std::array<StatusChip*, 3>& chips() const { return chips_; }
    SelectionCountPill* selectionPill() const { return pill_; }
    RefreshCoalescer* refresher() const { return refresher_; }
    // How long the last refresh took, in nanoseconds (for benchmarks).
    std::uint64_t lastRefreshNanoseconds() const { return lastRefreshNanoseconds_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshNow();
    void updateSymbol();

    const WorkspaceModel& model_;
    QHBoxLayout* row_;
    QLabel* symbol_;
    ElidedLabel* title_;
    std::array<StatusChip*, 3> chips_{};
    ElidedLabel* detail_;
    SelectionCountPill* pill_;
    ElidedLabel* scannerStatus_;
    RefreshCoalescer* refresher_;
    std::uint64_t lastRefreshNanoseconds_ = 0;
};

}  // namespace kelvora
