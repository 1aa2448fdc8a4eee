#pragma once
// BestShots: the workspace's side of the Best Shots grid. How many of the
// candidate cards the grid shows and how that number grows (a batch when
// the photographer has scrolled more than 80 points and the bottom row comes
// on screen; by keyboard when the focus moves past the shown cards), the
// grid's viewport width (the column count derives from it), and the card
// that has the keyboard focus on this surface.
//
// The focus lives in the focus record (ImportBestShotsFocusState in the
// view caches): writing it redraws nothing and posts no flush; a plain focus
// change publishes the card's photo as the immediate photo highlight, which
// the grid draws at once. The scanner's selected photo is never changed
// here. The shown count and the width live in the bursts slice.
//
// Main thread only. The slices and the model must outlive it.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/core/import_media_item.h"
#include "engine/core/modifier_flags.h"
#include "workspace/culling/culling_actions.h"

namespace kelvora {

class BurstsSlice;
class CullingSlice;
class ImportBestShotsFocusState;
class WorkspaceModel;

class BestShots final : public BestShotsFocus {
public:
    using Candidates = std::vector<ImportBestShotCandidate>;

    // Scrolling down by more than this (points) lets the bottom row grow the grid.
    static constexpr double userScrollThreshold = 80;
    // Thumbnail sizes the column count is computed with.
    static constexpr double minimumCardSize = 150;
    static constexpr double maximumCardSize = 340;

    BestShots(BurstsSlice& bursts, CullingSlice& culling, const WorkspaceModel& model);
    BestShots(const BestShots&) = delete;
    BestShots& operator=(const BestShots&) = delete;

    // ------------------------------------------------------------ layout and display limit
    // The thumbnail size setting clamped to 150...340.
    double cardSize() const;
    // Columns of the grid at the stored viewport width (at least 1).
    std::int64_t columnCount() const;
    // Six rows of cards, but at least 72.
    std::int64_t bestShotsDisplayExpansionBatchSize() const;
    // Stores a width that is positive, finite and more than 0.5 from the
    // stored one; ignores any other (a relayout that changes the width by a
    // fraction must not loop through the column count).
    void updateGridViewportWidth(double width);
    // Grows the shown count by one batch, up to `totalCount`; with
    // `requiresUserScroll`, only after the photographer has scrolled.
    void expandBestShotsDisplayIfNeeded(std::int64_t totalCount, bool requiresUserScroll);
    // Grows the shown count so that position `index` shows, with at least
    // half a batch (or a row) after it.
    void ensureBestShotsDisplayIncludes(std::int64_t index, std::int64_t totalCount);
    // The grid was scrolled `distance` points down from its top: past 80
    // (strictly) it counts as scrolled and the grid grows by a batch.
    void noteBestShotsScrollOffset(double distance);

    // ------------------------------------------------------------ focus
    // The list the focus moves through: empty while a scan runs, else the
    // whole candidate list (served from the candidate cache).
    const Candidates& bestShotsFocusCandidates() const;
    // The candidate of the focus record's photo, else of the scanner's
    // selected photo, else the first; none without candidates.
    std::optional<ImportBestShotCandidate> focusedBestShotCandidate() const override;
    // Moves the focus record to the candidate; without modifiers (none given,
    // or none of Shift, Ctrl, Alt, Meta held) its photo also becomes the
    // published highlight. The workspace takes the keyboard focus.
    void focusBestShotCandidate(const ImportBestShotCandidate& candidate,
                                std::optional<ModifierFlags> modifiers) override;
    // Moves the focus by `step` positions (from the first card forward or
    // the last card backward when nothing listed has the focus), growing the
    // shown count when needed and asking the grid to centre the card.
    void moveBestShotsFocusByKeyboard(std::int64_t step);
    // On the Best Shots surface: keeps the focus on its listed photo, else
    // puts it on the first candidate, and publishes it as the highlight.
    void primeBestShotsInitialFocus(const Candidates& candidates);

    ImportBestShotsFocusState& focusState() const;

private:
    std::int64_t currentLimit() const;
    std::optional<std::size_t> focusedIndex(const Candidates& candidates) const;

    BurstsSlice& bursts_;
    CullingSlice& culling_;
    const WorkspaceModel& model_;
};

}  // namespace kelvora
