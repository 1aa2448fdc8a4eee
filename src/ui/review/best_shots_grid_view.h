#pragma once
// BestShotsGridView: the Best Shots grid, "dovi.import.best-shots". One
// scrolling grid of the shown candidates' cards (BestShotCardDelegate) with
// each card's rank badge at its top left, 12 between cards and rows and 6
// around them (the list's spacing on each side of a card); the cards widen to fill the columns that fit (the column
// count of the stored viewport width, which the grid keeps current).
//
// Growing: scrolling more than 80 points down grows the grid by a batch at
// once; after that, the last shown row coming on screen (after a scroll, a
// layout or an insert) grows it again. A keyboard move past the shown cards
// grows it through the workspace, and the grid centres the focused card.
//
// Clicks: a press focuses the card (the workspace's focus record and, for a
// plain click, the immediate photo highlight, which the grid draws at once
// with fill 0.14; the scanner's selection is not changed); a double click
// opens the card's burst in Photo Review. Scroll requests of the workspace
// (`gridPhotoScrollRequest`, a centred selection change) bring the card into
// view; a photo without a shown card changes nothing.
//
// While shown the grid runs one warm-up task keyed by the shown cards'
// previews: the initial focus at once, the first cards' previews after
// 180 ms, the likely next lists' first cards 3.5 s later.
//
// Refreshes once per event-loop turn after a workspace flush that fired a
// key the grid shows, while shown. Main thread only; the environment's objects must outlive the view.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/keyed_task.h"
#include "ui/kit/painted_cell_view.h"
#include "ui/kit/probe_scroll_list.h"

namespace kelvora {

class BestShots;
class BestShotsGridModel;
class CullingSlice;
class ImmediateClickHighlight;
class PaintedImageRequests;
class RefreshCoalescer;
class ReviewRailWarmup;
class Scheduler;
class WorkspaceChangeFlush;
class WorkspaceModel;

class BestShotsGridView : public PaintedCellView, public ProbeScrollList {
    Q_OBJECT

public:
    static constexpr int spacing = 12;
    static constexpr std::chrono::milliseconds previewWarmupDelay{180};
    static constexpr std::chrono::milliseconds transitionWarmupDelay{3500};

    struct Environment {
        BestShots& bestShots;
        const WorkspaceModel& model;
        CullingSlice& culling;
        // Refreshes after its flushes that fire a key the grid shows (none:
        // the owner calls refresh).
        WorkspaceChangeFlush* flush = nullptr;
        // The preview warm-ups and requests (none: no warm-up, no requests).
        ReviewRailWarmup* warmup = nullptr;
        // none: the window's.
        Scheduler* scheduler = nullptr;
        // none: the view's own.
        PaintedImageRequests* images = nullptr;
    };

    explicit BestShotsGridView(Environment environment, QWidget* parent = nullptr);
    ~BestShotsGridView() override;

    // Idempotent: the rows, the cards on screen, the warm-up task, pending scroll requests.
    void refresh();
    BestShotsGridModel& gridModel() const { return *model_; }
    ImmediateClickHighlight& highlight() const { return *highlight_; }
    const KeyedTask& warmupTask() const { return warmup_; }
    // Cards painted since creation (for benchmarks).
    std::uint64_t paintedCardCount() const { return paintedCards_; }
    // Columns laid out now.
    int columnCount() const;
    // Scrolls to the card of the photo (centred, or just into view); false
    // when it has no shown card.
    bool scrollToPhoto(const std::filesystem::path& id, ScrollHint hint);
    bool scrollPhotoToCenter(const std::filesystem::path& id) override { return scrollToPhoto(id, PositionAtCenter); }
    // The rank badge of a card whose cell is `cell` (view coordinates).
    QRect rankBadgeRect(const QModelIndex& index) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void reset() override;
    void doItemsLayout() override;

private:
    void syncRows();
    void layoutCells();
    void rowsInView(const std::vector<QModelIndex>& rows);
    void startWarmup();
    void takeScrollRequests();

    Environment env_;
    BestShotsGridModel* model_;
    class Delegate;
    Delegate* delegate_;
    std::unique_ptr<PaintedImageRequests> ownImages_;
    ImmediateClickHighlight* highlight_;
    RefreshCoalescer* coalescer_;
    KeyedTask warmup_;
    std::optional<std::filesystem::path> seenSelectedID_;
    RowPreviewRequestMemory askedPreviews_;
    int cellWidth_ = 0;
    // The first row of rows appended since the last layout, with the
    // viewport size and cell width they were appended at (noAppend: none;
    // fullLayout: something else changed the layout before the next one).
    static constexpr int noAppend = -1;
    static constexpr int fullLayout = -2;
    int appendedFrom_ = noAppend;
    QSize appendedViewport_;
    int appendedCellWidth_ = 0;
    mutable std::uint64_t paintedCards_ = 0;
};

}  // namespace kelvora
