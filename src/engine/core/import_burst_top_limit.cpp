/*
 * Names each top filter for display and turns a fractional limit into a photo count for one burst.
 * The count is made in whole percent through percentCount and then held to 1...burstSize.
 */
#include "engine/core/import_burst_top_limit.h"

#include <algorithm>
#include <cmath>

#include "base/count_text.h"
#include "base/number_format.h"

namespace kelvora {

std::string title(ImportBurstTopLimit limit, std::int64_t scoreThreshold) {
    switch (limit) {
    case ImportBurstTopLimit::all: return "All";
    case ImportBurstTopLimit::top1: return "Top 1";
    case ImportBurstTopLimit::top3: return "Top 3";
    case ImportBurstTopLimit::top5: return "Top 5";
    case ImportBurstTopLimit::top5Percent: return "Top 5%";
    case ImportBurstTopLimit::top20Percent: return "Top 20%";
    case ImportBurstTopLimit::top50Percent: return "Top 50%";
    case ImportBurstTopLimit::scoreThreshold: return "Score >= " + formatInteger(scoreThreshold);
    }
    // Reached only for a value outside the enumerated cases; it gives an empty title.
    return {};
}

std::int64_t percentageLimit(double fraction, std::int64_t burstSize) {
    if (burstSize <= 0) return 0;
    // A fraction that is not a number counts as 0 (one photo).
    const double percent = std::isnan(fraction) ? 0.0 : std::clamp(std::round(fraction * 100.0), 0.0, 100.0);
    // Example: 0.2 of a burst of 7 is 20 percent, and rounding 1.4 up keeps 2; a fraction of 0
    // still keeps 1 because of the lower clamp.
    return std::clamp<std::int64_t>(percentCount(static_cast<std::int64_t>(percent), burstSize), 1, burstSize);
}

}  // namespace kelvora
