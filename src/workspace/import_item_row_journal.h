#pragma once
// ImportItemRowJournal: the rows of the scanner's items written in place
// since a given point, so that a cached list can take the changed records
// (a culling mark) instead of being built again. Made for `aiAnalyses`, it
// holds the rows whose analysis was replaced one by one instead (a run's
// commit), and a whole replacement of the analyses starts a new epoch; an
// analysis of a photo outside the list names no row and holds none. A whole replacement of the
// items starts a new epoch: a point of an earlier epoch has no rows, and its
// list must be built afresh. The journal is bounded: when it would hold more
// than `maximumRows` rows it starts a new epoch too (one rebuild, no growth).
//
// Header-only; main thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "workspace/scanner_view.h"

namespace kelvora {

class ImportItemRowJournal {
public:
    // Enough for thousands of marks between two reads of a list.
    static constexpr std::size_t maximumRows = 1 << 16;

    struct Point {
        std::uint64_t epoch = 0;
        std::size_t position = 0;
        bool operator==(const Point&) const = default;
    };

    // `field` is ScannerField::items or ScannerField::aiAnalyses.
    explicit ImportItemRowJournal(ScannerField field = ScannerField::items) : field_(field) {}

    // Records what a scanner change wrote to the field (call it for every change).
    void noteChange(const ScannerChange& change) {
        if (!change.fields.contains(field_)) return;
        const bool analyses = field_ == ScannerField::aiAnalyses;
        const bool whole = analyses ? change.wholeAnalyses : change.wholeItems;
        const auto& rows = analyses ? change.analysisRows : change.itemRows;
        // Analyses written in place name every row of the list they reach:
        // none named, none of the list changed.
        if (analyses && !whole && rows.empty()) return;
        if (whole || rows.empty() || rows_.size() + rows.size() > maximumRows) {
            ++epoch_;
            rows_.clear();
            return;
        }
        rows_.insert(rows_.end(), rows.begin(), rows.end());
    }
    // Starts a new epoch: every earlier point has no rows.
    void invalidate() {
        ++epoch_;
        rows_.clear();
    }

    Point now() const { return {epoch_, rows_.size()}; }
    // The rows written since `since` (repeats possible), or none when the
    // items were replaced since.
    std::optional<std::span<const int>> rowsSince(const Point& since) const {
        if (since.epoch != epoch_ || since.position > rows_.size()) return std::nullopt;
        return std::span<const int>(rows_).subspan(since.position);
    }

private:
    ScannerField field_;
    std::uint64_t epoch_ = 0;
    std::vector<int> rows_;
};

}  // namespace kelvora
