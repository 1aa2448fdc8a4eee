#include "engine/core/import_burst_top_limit.h"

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
    return {};
}

}  // namespace kelvora
