#pragma once
// ImportTourOverlay: the onboarding tour drawn over the whole workspace
// ("dovi.import.onboarding-tour"), installed in the import view's tour slot
// (above the viewer, compare and quickstart layers) and shown while
// `showImportTour` holds.
//
// Each refresh resolves the current kind's available steps against the tour
// target registry: a target's rectangle is mapped into the overlay and
// clipped by the part of it that is actually visible, so a control scrolled
// away or hidden drops its step. The current step is the first visible one
// at or after `importTourStepIndex`, else the last visible one. With none
// the overlay draws nothing and lets every click through; otherwise it dims
// the window (black at 0.58) with a rounded hole and a ring per target, draws
// a pointer from the card's centre to the spotlight, places the card by its
// centre, and takes every click outside the card. When a different step
// becomes current, the step index is brought in line with it and the step
// goes to the scroll request.
//
// Refreshes are coalesced to one per turn: after state changes, a resize,
// and a move, resize, show or hide of a target or one of its ancestors.
//
// The overlay comes and goes with an opacity fade of `fadeDuration` (driven
// by the window's scheduler, so tests move time instead of waiting): shown,
// it fades in from clear; asked to hide, it keeps its last drawing, lets
// every click through and fades out, and hides at the end. Shown again
// while fading out, it fades back in from where it is. Not on screen (or
// with the animation off) it shows and hides at once.
// Main thread only; the guidance slice and the registry outlive the overlay.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QPointF>
#include <QWidget>

#include "workspace/guidance/tour_geometry.h"

class QGraphicsOpacityEffect;

namespace kelvora {

class ImportTourCard;
class ScheduledAnimation;
class RefreshCoalescer;
class TourTargetRegistry;
class GuidanceSlice;

class ImportTourOverlay final : public QWidget {
public:
    ImportTourOverlay(GuidanceSlice& guidance, TourTargetRegistry& targets, QWidget* parent = nullptr);
    ~ImportTourOverlay() override;

    static constexpr std::chrono::milliseconds fadeDuration{220};

    // The root layer shows and hides the overlay through this: both fade.
    void setVisible(bool visible) override;
    // Off: shows and hides at once (screenshots).
    void setAnimated(bool animated) { animated_ = animated; }
    // The overlay's current opacity: 0 hidden, 1 shown, between while fading.
    double opacity() const;
    bool isFadingOut() const { return fadingOut_; }

    // Recomputes the entries, the geometry and the card now (normally coalesced).
    void refresh();
    RefreshCoalescer* refresher() const { return refresher_; }

    // What the last refresh found (for tests and benchmarks).
    const std::vector<ImportTourEntry>& entries() const { return entries_; }
    const ImportTourEntry* currentEntry() const;
    std::int64_t visibleIndex() const { return visibleIndex_; }
    QPointF cardCentre() const { return cardCentre_; }
    std::optional<QPointF> pointerEnd() const { return pointerEnd_; }
    ImportTourCard* card() const { return card_; }
    std::uint64_t lastRefreshNanoseconds() const { return lastRefreshNanoseconds_; }
    std::uint64_t lastPaintNanoseconds() const { return lastPaintNanoseconds_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchTargets();
    void clear();
    void fadeTo(double from, double to);
    void applyOpacity(double value);
    void finishFadeOut();

    GuidanceSlice& guidance_;
    TourTargetRegistry& targets_;
    RefreshCoalescer* refresher_;
    ImportTourCard* card_;
    std::vector<ImportTourEntry> entries_;
    std::optional<std::size_t> current_;
    std::int64_t visibleIndex_ = 0;
    std::vector<std::int64_t> visibleOffsets_;
    QPointF cardCentre_;
    std::optional<QPointF> pointerEnd_;
    // The offset whose drawing was last shown (re-synchronisation key).
    std::optional<std::int64_t> shownOffset_;
    std::set<QObject*> watched_;
    std::uint64_t lastRefreshNanoseconds_ = 0;
    std::uint64_t lastPaintNanoseconds_ = 0;
    QGraphicsOpacityEffect* cardFade_;
    double opacity_ = 1.0;
    std::unique_ptr<ScheduledAnimation> animation_;
    bool fadingOut_ = false;
    bool animated_ = true;
};

}  // namespace kelvora
