#pragma once
// The fixed orders of the workspace's small lists: review-state keys and
// session ids, thumbnail positions, warm-up indices around an anchor, relink
// candidates after regrouping, and capture days newest first. Every order is
// stable. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/date.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"

namespace kelvora {

struct ImportRelinkCandidate {
    ImportBurstSummary burst;
    std::int64_t overlap = 0;

    bool operator==(const ImportRelinkCandidate&) const = default;
};

struct CaptureDateOption {
    std::string key;    // "YYYY-MM-DD" of the local day
    std::string title;  // "MMM d, yyyy"
    Date date;          // the local day's start
    std::int64_t count = 0;

    bool operator==(const CaptureDateOption&) const = default;
};

namespace ImportWorkspaceListOrders {

// Ascending by UTF-8 byte order (keys here are ASCII, so upper case first).
std::vector<std::string> sortedTextKeys(std::vector<std::string> keys);
std::vector<std::int64_t> sortedPositions(const std::set<std::int64_t>& positions);
// Nearer to `anchor` first; of two at equal distance, the one after the anchor first.
std::vector<std::int64_t> sortedByDistance(std::vector<std::int64_t> indices, std::int64_t anchor);
// Larger overlap first, then the burst with more photos.
std::vector<ImportRelinkCandidate> sortedRelinkCandidates(std::vector<ImportRelinkCandidate> candidates);
// The local day start of a date in the process's time zone.
Date captureDayStart(Date date);
// "YYYY-MM-DD" of the local calendar day holding `date`; "0000-00-00" for a
// date with no such day (a missing component counts as 0).
std::string dayKey(Date date);
// One option per local capture day, newest day first; undated photos take no part.
std::vector<CaptureDateOption> captureDateOptions(const std::vector<ImportMediaItem>& items);
// The same over photos held elsewhere (each pointer names one photo).
std::vector<CaptureDateOption> captureDateOptionsOf(std::span<const ImportMediaItem* const> items);

}  // namespace ImportWorkspaceListOrders

// Remembers the last capture-day options under their revision and session ids.
class ImportDateOptionsCache {
public:
    struct Key {
        std::int64_t itemRevision = 0;
        std::vector<std::string> selectedSessionIDs;  // ascending
        bool operator==(const Key&) const = default;
    };

    static Key makeKey(std::int64_t itemRevision, const std::set<std::string>& sessionIDs);
    // The stored options for an equal key; otherwise computes, stores and returns them.
    const std::vector<CaptureDateOption>& options(const Key& key, const std::vector<ImportMediaItem>& items);
    // The same over photos held elsewhere (each pointer names one photo).
    const std::vector<CaptureDateOption>& optionsOf(const Key& key, std::span<const ImportMediaItem* const> items);
    // Whether the stored options are those of `key` (then no photos need be passed).
    bool holds(const Key& key) const { return key_ && *key_ == key; }
    // Stores options counted elsewhere for `key`, and returns them.
    const std::vector<CaptureDateOption>& store(const Key& key, std::vector<CaptureDateOption> options) {
        options_ = std::move(options);
        key_ = key;
        return options_;
    }

private:
    std::optional<Key> key_;
    std::vector<CaptureDateOption> options_;
};

}  // namespace kelvora
