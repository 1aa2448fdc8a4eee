#pragma once
// PhotoReviewSurface ("dovi.import.primary-photo-review"): Photo Review with
// a burst opened. At the left the rails column, as wide as the thumbnail
// setting makes it: the burst rail's slot (width B), a 1-point divider and
// the photo rail's slot (width P), and under them, only while the current
// photo has a featured focus pair, a divider and the compact focus panel
// (184 high). Then a divider and the main photo canvas, or, while the
// review's completion flag is set, the review completion screen in its
// slot (its statistics read at every refresh). Five invisible 1 x 1 automation markers
// lie in the top-left corner and take no mouse input.
//
// While on screen it runs one keyed task, one event-loop turn after its
// identity changes: the warm-up of the photos about to be seen; the compact
// panel's crop request follows the panel's crop key. Hiding it cancels the
// task not yet run. Refreshes are coalesced to one per turn after a
// workspace flush that fired a key the surface shows, an image publication
// or a crop publication.
//
// Main thread only; the services must outlive the surface.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <QWidget>

#include "ui/review/primary_photo_canvas.h"

class QFrame;

namespace kelvora {

class PrimaryPhotoCompactFocusPanel;
class PrimaryReviewCompletionScreen;
class RefreshCoalescer;

class PhotoReviewSurface final : public QWidget {
public:
    static constexpr int markerCount = 5;
    static constexpr std::array<const char*, markerCount> markerNames{
        "dovi.import.photo-review.previous-photo", "dovi.import.photo-review.next-photo",
        "dovi.import.photo-review.previous-burst", "dovi.import.photo-review.next-burst",
        "dovi.import.photo-review.eye-detail"};

    PhotoReviewSurface(PhotoReviewSurfaceServices services, QWidget* parent = nullptr);
    ~PhotoReviewSurface() override;

    // Idempotent.
    void refresh();
    void requestRefresh();

    QWidget* railsColumn() const { return railsColumn_; }
    // Where the burst rail and the photo rail go (empty until they are built).
    QWidget* burstRailSlot() const { return burstRailSlot_; }
    QWidget* photoRailSlot() const { return photoRailSlot_; }
    QFrame* compactPanelDivider() const { return panelDivider_; }
    PrimaryPhotoCompactFocusPanel* compactPanel() const { return compactPanel_; }
    PrimaryPhotoCanvas* canvas() const { return canvas_; }
    QWidget* completionSlot() const { return completionSlot_; }
    PrimaryReviewCompletionScreen* completionScreen() const { return completionScreen_; }
    const std::array<QWidget*, markerCount>& markers() const { return markers_; }
    // Runs of the warm-up (for tests).
    int warmupRuns() const { return warmupRuns_; }
    RefreshCoalescer* coalescer() const { return coalescer_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void runTasks();

    PhotoReviewSurfaceServices s_;
    QWidget* railsColumn_;
    QWidget* burstRailSlot_;
    QFrame* railsDivider_;
    QWidget* photoRailSlot_;
    QFrame* panelDivider_;
    PrimaryPhotoCompactFocusPanel* compactPanel_;
    QFrame* mainDivider_;
    PrimaryPhotoCanvas* canvas_;
    QWidget* completionSlot_;
    PrimaryReviewCompletionScreen* completionScreen_;
    std::array<QWidget*, markerCount> markers_{};
    RefreshCoalescer* coalescer_;

    std::optional<std::string> warmupTaskID_;
    bool warmupDue_ = false;
    bool tasksPosted_ = false;
    std::uint64_t generation_ = 0;
    int warmupRuns_ = 0;
};

}  // namespace kelvora
