#pragma once
// ImportContentArea: the workspace's content below the toolbar, a column of
// the first-use header slot (with its divider), the main area and the
// import bar (with its divider). The main area is a QStackedWidget whose
// page follows the screen router on every refresh, with the floating
// progress footer above it: a child over the main area, at most 760 wide,
// centred, 14 in from the sides and 10 from the top, transparent to the
// mouse, shown only while the scanner scans or background tasks run, never
// on the Review & Export screen (which also hides the header and the bar);
// it fades in and out.
//
// Pages of later stages (Review & Export, Best Shots, the Photo Review grid,
// the import bar, the first-use header) come from a page factory; the
// default factory gives placeholders carrying their objectNames.
//
// The opening placeholder runs one queued
// `ensurePrimaryPhotoReviewOpenedIfNeeded(true, false)` each time its task
// identifier changes while it is shown; hiding it cancels the pending run.
//
// Reads the workspace's model and slices; refreshes once per event-loop
// turn after the workspace's flush. Main thread only.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "workspace/screen_router.h"

class QLabel;
class QProgressBar;
class QStackedWidget;
class QFrame;

namespace kelvora {

class ImportEmptyStateView;
class OpacityFade;
class RefreshCoalescer;
class SessionDiscoveryScreen;
class SessionSelectionScreen;
class TourTargetRegistry;
class GuidanceSlice;
class PhotoReviewSurfaceModel;
class SelvaneSettingsStore;
class SessionsSlice;
class WorkspaceChangeFlush;
class WorkspaceModel;
struct GuidanceState;
class GuidanceActions;

// What the content area and its pages read and run of the workspace; all
// must outlive the area.
struct ImportContentWorkspace {
    const WorkspaceModel& model;
    GuidanceSlice& guidance;
    SessionsSlice& sessions;
    // Made on first use.
    std::function<PhotoReviewSurfaceModel&()> photoReviewSurface;
    SelvaneSettingsStore& store;
    // The first-use header's tour start (its provider, asked at each call).
    std::function<GuidanceActions&()> guidanceActions;
    // Its `changed` ends each workspace flush in which some key fired.
    WorkspaceChangeFlush& flush;
    // Opens the first Photo Review burst (forced, not during a scan).
    std::function<void()> openPrimaryPhotoReview;
};

// The pages that later stages build. Each `make...` is called once.
class ImportContentPageFactory {
public:
    virtual ~ImportContentPageFactory() = default;
    // "dovi.import.review-export-screen"
    virtual QWidget* makeReviewExportScreen(QWidget* parent);
    // "dovi.import.best-shots": the Best Shots grid for the router's candidates.
    virtual QWidget* makeBestShotsContent(QWidget* parent);
    // "dovi.import.primary-photo-review": the opened burst's Photo Review surface.
    virtual QWidget* makePhotoGridContent(QWidget* parent);
    // "dovi.import.import-bar"
    virtual QWidget* makeImportBar(QWidget* parent);
    // "dovi.import.first-use-header"; none: the workspace's own first-use
    // header (ImportFirstUseHeader over the workspace).
    virtual QWidget* makeFirstUseHeader(QWidget* parent);
    // Whether the first-use header is due (before the Review & Export rule);
    // by default `shouldShowImportCullFirstUseHeader`.
    virtual bool shouldShowFirstUseHeader(const WorkspaceModel& model, const GuidanceState& guidance) const;
};

// The floating footer's card: the scan progress strip while scanning and
// the background tasks strip while background tasks run.
// It fades in and out as it comes and goes (OpacityFade).
class SessionFooter : public QWidget {
public:
    explicit SessionFooter(QWidget* parent = nullptr);
    ~SessionFooter() override;
    void setVisible(bool visible) override;
    OpacityFade& fade() { return *fade_; }
    void refresh(const WorkspaceModel& model);
    // Puts the workspace's progress strips in place of the two placeholder
    // strips; the footer owns them and still decides which of them shows.
    void setStrips(QWidget* scanStrip, QWidget* backgroundStrip);
    QWidget* scanStrip() const { return scanStrip_; }
    QWidget* backgroundStrip() const { return backgroundStrip_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* scanStrip_;
    QLabel* scanText_;
    QProgressBar* scanBar_;
    QWidget* backgroundStrip_;
    QLabel* backgroundText_;
    bool hasPlaceholderStrips_ = true;
    std::unique_ptr<OpacityFade> fade_;
};

// The placeholder that opens the first Photo Review burst by itself.
class PrimaryPhotoReviewOpeningPlaceholder : public QWidget {
public:
    PrimaryPhotoReviewOpeningPlaceholder(const ImportContentWorkspace& workspace, QWidget* parent = nullptr);
    // Called on every refresh while it is the current page.
    void refresh();
    // Opening calls made (for tests).
    int openingRuns() const { return runs_; }
    // Replaces the opening (tests that watch the placeholder stay on it).
    void setOpenAction(std::function<void()> open) { openAction_ = std::move(open); }

protected:
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Shown and resized, it records its width as the review area's.
    void resizeEvent(QResizeEvent* event) override;

private:
    const ImportContentWorkspace& w_;
    std::string runningTaskID_;
    bool hasRunningTask_ = false;
    std::uint64_t generation_ = 0;
    int runs_ = 0;
    std::function<void()> openAction_;
};

class ImportContentArea : public QWidget {
    Q_OBJECT

public:
    ImportContentArea(ImportContentWorkspace workspace, std::unique_ptr<ImportContentPageFactory> factory = nullptr,
                      QWidget* parent = nullptr);
    ~ImportContentArea() override;

    // Idempotent: routes, shows the page and the footer.
    void refresh();
    // Runs refresh at the end of this turn (joins a pending one).
    void requestRefresh();
    // Registers the tour's targets of the content area: the session list as
    // "sessionSelection", the first-use header's source notice as "safetyStrip".
    void registerTourTargets(TourTargetRegistry& registry);

    WorkspaceScreen screen() const { return screen_; }
    QStackedWidget* stack() const { return stack_; }
    QWidget* currentPage() const;
    SessionFooter* footer() const { return footer_; }
    ImportEmptyStateView* emptyState() const { return emptyState_; }
    SessionSelectionScreen* sessionSelection() const { return selection_; }
    PrimaryPhotoReviewOpeningPlaceholder* openingPlaceholder() const { return opening_; }
    QWidget* importBar() const { return importBar_; }
    QWidget* firstUseHeader() const { return header_; }
    RefreshCoalescer* coalescer() const { return coalescer_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeFooter();

    ImportContentWorkspace w_;
    std::unique_ptr<ImportContentPageFactory> factory_;
    RefreshCoalescer* coalescer_;
    QWidget* header_ = nullptr;
    QFrame* headerDivider_ = nullptr;
    QWidget* main_;
    QStackedWidget* stack_;
    SessionFooter* footer_;
    QFrame* barDivider_;
    QWidget* importBar_;

    QWidget* reviewExport_;
    SessionDiscoveryScreen* discovery_;
    SessionSelectionScreen* selection_;
    ImportEmptyStateView* emptyState_;
    QWidget* bestShots_;
    QWidget* photoGrid_;
    PrimaryPhotoReviewOpeningPlaceholder* opening_;
    WorkspaceScreen screen_ = WorkspaceScreen::noPhotos;
};

}  // namespace kelvora
