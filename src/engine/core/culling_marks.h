#pragma once
// The photographer's marks on one photo: a rating, the pick and the reject.
// The one value every record that carries marks hands on (photo records, the
// culling-state store, the scan's prior marks, automation snapshots), and the
// one place the keeper rule is written. Plain value; thread-safe.

#include <cstdint>

namespace kelvora {

struct CullingMarks {
    std::int64_t rating = 0;
    bool isPicked = false;
    bool isRejected = false;

    bool operator==(const CullingMarks&) const = default;

    // Picked or rated 1 or more, and not rejected.
    bool isKeeper() const { return (isPicked || rating >= 1) && !isRejected; }
    // Rejected while also picked or rated: a keeper mark the reject hides.
    bool hidesKeeperMarkUnderReject() const { return isRejected && (isPicked || rating >= 1); }
};

}  // namespace kelvora
