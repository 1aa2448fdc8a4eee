#pragma once
// CompareMarks: compare of a burst's best photos and the A/B compare slots:
// the selection of the opened burst's top photos, opening the compare view
// on them, opening another burst together with its compare view in one
// step, marking a photo for slot A or B, and what the compare menus read
// (the pair to open, the slots' text). At most 3 photos are compared and at
// least 2 are needed; every impossible case gives no selection or does
// nothing, without a status text.
//
// Main thread only. Part of the culling slice, which owns the compare state.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "engine/review/import_best_shot_thumbnail_card.h"
#include "workspace/import_view_values.h"

namespace kelvora {

class CullingSlice;
struct CompareInputs;

class CompareMarks {
public:
    static constexpr std::size_t maximumComparedPhotos = 3;
    static constexpr std::size_t minimumComparedPhotos = 2;

    explicit CompareMarks(CullingSlice& culling) : culling_(culling) {}

    // A compare selection of the first three of `items`.
    static ImportCompareSelection makeCompareSelection(std::vector<ImportMediaItem> items);
    // The first min(limit, 3) ranked photos of `burst` when its score tools are
    // on, the limit is at least 2 and that many photos are analysed; else none.
    std::optional<std::vector<ImportMediaItem>> topCompareItems(const ImportBurstSummary& burst,
                                                                std::int64_t limit) const;
    // The same for the opened burst; none without one.
    std::optional<ImportCompareSelection> topBurstCompareSelection(std::int64_t limit) const;
    // The opened burst's top photos in the compare view: slots A and B hold
    // the first two, the first is selected, the keyboard focus leaves the
    // workspace. Nothing without such a selection.
    void openTopBurstCompare(std::int64_t limit);
    // Opens `burst` with its compare view: the burst becomes the opened and
    // selected one, its two best photos fill slots A and B, the first is
    // selected, and the keyboard focus leaves the workspace. Unlike opening a
    // burst it keeps the top limit, sort and sections and starts no work.
    void openBurstCompare(const ImportBurstSummary& burst, std::int64_t limit);
    // Puts `id` into a slot, taking it out of the other slot.
    void markForCompare(const ImportPhotoID& id, GalleryCompareSlot slot);
    // The slot holding `id` (the Best Shots card's badge): A before B, none outside both.
    std::optional<GalleryCompareSlot> compareSlot(const ImportPhotoID& id) const;

    // ------------------------------------------------------------ the compare view
    // Its close: the selection is cleared (the import view then hides it,
    // trims the image cache and takes the keyboard back).
    void closeCompare();
    // A keeper marked or cleared in it: a burst has been reviewed.
    void noteKeeperReviewed();
    // Its inputs for `selection`: the settings now, the two calls above.
    CompareInputs compareInputs(const ImportCompareSelection& selection) const;

    // ------------------------------------------------------------ what the menus read
    bool canOpenComparePair() const;
    // Slots A and B when both hold different photos the scanner still has;
    // else the current photo and its neighbour in the shown photos.
    std::optional<ImportCompareSelection> comparePair() const;
    // "A <file>", "B <file>", "A <file>  B <file>"; none with both slots empty.
    std::optional<std::string> compareStatusText() const;

private:
    CullingSlice& culling_;
};

}  // namespace kelvora
