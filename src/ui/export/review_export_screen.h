#pragma once
// ReviewExportScreen ("dovi.import.review-export-screen"): the audit step
// before Copy Keepers. A fixed header (the back button, the title and the
// keeper caption), one list that scrolls pixel by pixel (its first four rows
// are the summary grid, the audit messages, the destination summary and the
// filter box, as widgets; the rows after them are painted), and a fixed
// bottom block holding the copy controls' slot, the copy progress's slot
// and the status line.
//
// Reads the workspace's Review & Export state and its one audit
// (ReviewExportModel); refreshes once per event-loop turn after the
// workspace's flush and when a build of the audit lands. While no audit has
// been built yet it reads "Preparing summary…". Main thread only.

#include <QListView>
#include <QWidget>

#include <array>
#include <functional>

#include "ui/kit/widget_dump.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kelvora {

struct ImportReviewExportSummary;
class CopyDestinationControls;
class CopyProgressView;
class CopySummaryView;
class PlainLabel;
class RefreshCoalescer;
class ReviewExportAuditMessages;
class ReviewExportDestinationSummary;
class ReviewExportFilterControls;
class ReviewExportGroupRows;
class ReviewExportRowsModel;
class ReviewExportSummaryGrid;
class BurstsSlice;
class ReviewExport;
class ScannerView;
class SelvaneSettingsStore;
class WorkspaceChangeFlush;
class WorkspaceLegacyState;

inline constexpr const char* reviewExportPreparingText = "Preparing summary\u2026";

// The screen's list: rows as wide as the viewport, 14 apart, 16 in from
// every side; a row holding a widget is as high as the widget is for that width.
// The painted rows' items reach probes through the provider set here.
class ReviewExportListView : public QListView, public ProbeItemSource {
    Q_OBJECT
public:
    explicit ReviewExportListView(QWidget* parent = nullptr);
    // Lays the rows out again (a section's height changed).
    void relayoutRows();

    // Identifiers, and rectangles in the viewport's coordinates.
    void setProbeItemProvider(std::function<QStringList()> identifiers,
                              std::function<QRect(const QString&)> viewportRect);
    QStringList identifiers() const override;
    QRect itemRect(const QString& identifier) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::function<QStringList()> probeIdentifiers_;
    std::function<QRect(const QString&)> probeRect_;
};

class ReviewExportScreen : public QWidget {
    Q_OBJECT

public:
    // What the screen reads and runs of the workspace; all must outlive it.
    struct Workspace {
        ReviewExport& reviewExport;
        BurstsSlice& bursts;
        ScannerView& scanner;
        SelvaneSettingsStore& store;
        // The copy's fields (the workspace's remaining table).
        WorkspaceLegacyState& copy;
        // Its `changed` ends each workspace flush in which some key fired.
        WorkspaceChangeFlush& flush;
    };
    explicit ReviewExportScreen(Workspace workspace, QWidget* parent = nullptr);

    // Idempotent: reads the audit and the state, updates every section.
    void refresh();
    void requestRefresh();

    QPushButton* backButton() const { return back_; }
    PlainLabel* caption() const { return caption_; }
    ReviewExportListView* list() const { return list_; }
    ReviewExportSummaryGrid* summaryGrid() const { return grid_; }
    ReviewExportAuditMessages* auditMessages() const { return audit_; }
    ReviewExportDestinationSummary* destinationSummary() const { return destination_; }
    ReviewExportFilterControls* filterControls() const { return filter_; }
    // The keeper groups and the two panels (painted rows of the list).
    ReviewExportGroupRows* groupRows() const { return groupRows_; }
    PlainLabel* statusLine() const { return status_; }
    // Where the copy destination controls and the copy progress and summary go.
    QVBoxLayout* copyControlsSlot() const { return copyControlsSlot_; }
    QVBoxLayout* copyProgressSlot() const { return copyProgressSlot_; }
    CopyDestinationControls* copyControls() const { return copyControls_; }
    CopyProgressView* copyProgress() const { return copyProgress_; }
    CopySummaryView* copySummary() const { return copySummary_; }
    RefreshCoalescer* coalescer() const { return coalescer_; }

private:
    void installCopyKeepersViews(QWidget* bottom);
    void refreshCopyKeepersViews(const ImportReviewExportSummary* summary);

    Workspace w_;
    RefreshCoalescer* coalescer_;
    QPushButton* back_;
    PlainLabel* caption_;
    ReviewExportRowsModel* rows_;
    ReviewExportListView* list_;
    ReviewExportSummaryGrid* grid_;
    ReviewExportAuditMessages* audit_;
    ReviewExportDestinationSummary* destination_;
    ReviewExportFilterControls* filter_;
    ReviewExportGroupRows* groupRows_ = nullptr;
    QVBoxLayout* copyControlsSlot_;
    QVBoxLayout* copyProgressSlot_;
    CopyDestinationControls* copyControls_;
    CopyProgressView* copyProgress_;
    CopySummaryView* copySummary_;
    PlainLabel* status_;
    std::array<int, 4> rowHeights_{};
};

}  // namespace kelvora
