#pragma once
// ImportBurstPhotoIndex: which burst of a list of burst summaries holds each
// photo, made with the list (on the thread that groups it), so that a change
// to a few photos (a culling mark, a new analysis) touches only their bursts
// instead of reading every photo of every burst.
//
// Photos are found by a hash of their id's text: a lookup may name a burst
// that does not hold the photo (equal hashes), so callers compare the ids of
// the bursts it names. The index describes one list in one order: it checks
// each burst it names against the list (its length, and the burst's grouping
// `index` at that position) and says when it no longer applies, and after
// the same bursts were sorted again `follow` moves it to their new order.
//
// A value: copies share the photo table and copy only the bursts' positions.
// Any thread; one copy is not written by two threads at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/analysis/import_burst_summary.h"

namespace kelvora {

class ImportBurstPhotoIndex {
public:
    // An index that describes no list.
    ImportBurstPhotoIndex() = default;
    // The index of `bursts` in their order: every photo of each burst's items.
    explicit ImportBurstPhotoIndex(const std::vector<ImportBurstSummary>& bursts);

    // Whether it was made for a list (of any length).
    bool isMade() const { return photos_ != nullptr; }
    // Appends to `positions` the positions in `bursts` of the bursts that may
    // hold the photo `id` (each at most once per call). False when the index
    // does not describe `bursts` (never made, another length, or a burst
    // named is not the one indexed there); `positions` is then as it was.
    bool positionsOf(std::string_view id, const std::vector<ImportBurstSummary>& bursts,
                     std::vector<std::size_t>& positions) const;
    // After `bursts`, the same bursts, were put in another order: each burst
    // is followed to its new position by its grouping index. An index that
    // cannot follow (a grouping index missing or repeated) describes no list.
    void follow(const std::vector<ImportBurstSummary>& bursts);

    static std::size_t idHash(std::string_view id);

private:
    struct Photo {
        std::size_t hash = 0;
        std::uint32_t slot = 0;  // the burst's position when the index was made
    };
    // Sorted by hash.
    std::shared_ptr<const std::vector<Photo>> photos_;
    // Each slot's grouping index (`ImportBurstSummary::index`).
    std::shared_ptr<const std::vector<std::int64_t>> groupingIndexOfSlot_;
    // Each slot's position in the list now.
    std::vector<std::uint32_t> positionOfSlot_;
};

}  // namespace kelvora
