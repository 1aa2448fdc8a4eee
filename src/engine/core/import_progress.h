#pragma once
// Progress of the workspace's long-running work: the scan of a source, an
// analysis run and the preparation of RAW thumbnails. Plain values, never
// stored; the scanner holds one of each on the main thread and skips notifying
// observers when a writer sets an equal record. Every operation takes the
// current time from its caller and never reads the clock. Texts are the same
// under every locale.

#include <cstdint>
#include <optional>
#include <string>

#include "base/date.h"

namespace kelvora {

struct ImportScanProgress {
    std::int64_t found = 0;  // supported photos found so far
    bool isActive = false;
    std::optional<Date> startedAt;
    std::optional<Date> updatedAt;  // last change by the writer; counts for equality

    // found / elapsed seconds, elapsed counted as at least 0.1 s; none without
    // `startedAt`.
    std::optional<double> photosPerSecond(Date now) const;
    // "250 photos found so far · 25.0 photos/s · elapsed 10s" and so on.
    std::string detailTitle(Date now) const;

    friend bool operator==(const ImportScanProgress&, const ImportScanProgress&) = default;
};

struct ImportAIProgress {
    std::int64_t total = 0;      // photos in the run
    std::int64_t processed = 0;  // photos finished so far
    std::int64_t cached = 0;     // stored analyses reused
    std::int64_t failed = 0;     // unreadable photos
    std::int64_t degraded = 0;   // photos analysed only in part
    bool isActive = false;
    std::optional<Date> startedAt;
    std::optional<Date> updatedAt;

    // processed / elapsed seconds, elapsed counted as at least 0.1 s; none
    // without `startedAt`. A rate of 0 is a value.
    std::optional<double> itemsPerSecond(Date now) const;
    // (total - processed) / rate, unrounded; none when the run is complete, has
    // no start or has processed nothing yet.
    std::optional<double> estimatedRemainingSeconds(Date now) const;
    // "30/120 · 0.5 photos/s · elapsed 1m · remaining 3m · cache 5 · partial 2".
    std::string detailTitle(Date now) const;

    // Compact duration: "1s" ... "59s", "1m" ... "59m", then hours with one
    // decimal ("1.0h", "2.5h"). Seconds round halves away from zero, at least
    // 1s; hours come from the rounded minutes. A NaN or negative infinity gives
    // "1s", positive infinity "infh".
    static std::string formatDuration(double seconds);

    friend bool operator==(const ImportAIProgress&, const ImportAIProgress&) = default;
};

struct ImportPreviewProgress {
    std::int64_t total = 0;  // RAW thumbnails requested
    std::int64_t ready = 0;
    std::int64_t failed = 0;
    bool isActive = false;

    friend bool operator==(const ImportPreviewProgress&, const ImportPreviewProgress&) = default;
};

}  // namespace kelvora
