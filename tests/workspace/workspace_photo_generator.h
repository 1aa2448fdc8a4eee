/*
 * Draws every value from one mt19937_64 seeded by the options, in a fixed order per photo: burst
 * size when a burst opens, cache key, preview choice, analysed share, then the analysis fields.
 * Changing any option or draw therefore shifts every later photo. generateShoot advances a running
 * capture time photo by photo and passes each analysed item to generatedAnalysis, which copies its
 * path and key from that item.
 */
#pragma once
// A seeded generator of a shoot for the workspace tests and benchmarks:
// photos in bursts (0.4 s apart inside a burst, 8 s between bursts, and a
// gap of more than 4500 s every `burstsPerSession` bursts), with complete
// analyses for a share of them. Same seed, same shoot. Header-only.

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include <fmt/format.h>

#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_media_item.h"

namespace kelvora::testing {

struct GeneratedShoot {
    std::vector<ImportMediaItem> items;
    ImportAIAnalysesByID analyses;
};

// photoCount, maximumBurstSize and burstsPerSession steer generateShoot's loop; seed fixes the
// whole sequence of draws.
struct ShootOptions {
    std::size_t photoCount = 200;
    std::uint64_t seed = 1;
    int maximumBurstSize = 12;
    int burstsPerSession = 400;
    // Share of photos with a complete analysis (0...1).
    double analysedShare = 1.0;
    // The first photo lands 8 s after this, because a burst's step is added before its first
    // photo.
    Date start = Date{800000000};
};

inline ImportAIAnalysis generatedAnalysis(const ImportMediaItem& item, std::mt19937_64& random) {
    std::uniform_real_distribution<double> score(20, 99);
    ImportAIAnalysis analysis;
    analysis.sourceCacheKey = item.cacheRevisionKey;
    analysis.sourcePath = item.url.string();
    analysis.status = ImportAIAnalysisStatus::complete;
    analysis.modelVersion = "generated-model";
    analysis.scores.technicalScore = score(random);
    // Scores come from [20, 99), so dividing by 100 gives [0.2, 0.99) and dividing by 1000 gives
    // [0.02, 0.099).
    analysis.burstRelativeScore = score(random) / 100;
    analysis.burstPickScore = score(random) / 100;
    analysis.burstWinnerMargin = score(random) / 1000;
    analysis.burstWinnerConfidence = score(random) / 100;
    // Rank is 1 to 12 and burstSize is a fixed 12, whatever burst size the loop actually drew for
    // this photo.
    analysis.technicalRankInBurst = static_cast<std::int64_t>(random() % 12) + 1;
    analysis.burstSize = 12;
    analysis.suggestion = static_cast<ImportAISuggestionStatus>(random() % 4);
    analysis.isTopCandidate = random() % 5 == 0;
    return analysis;
}

inline GeneratedShoot generateShoot(const ShootOptions& options) {
    std::mt19937_64 random(options.seed);
    GeneratedShoot shoot;
    shoot.items.reserve(options.photoCount);
    double time = options.start.secondsSinceReferenceDate;
    int leftInBurst = 0;
    int bursts = 0;
    std::uniform_real_distribution<double> share(0, 1);
    for (std::size_t i = 0; i < options.photoCount; ++i) {
        if (leftInBurst == 0) {
            // Burst size runs from 1 to maximumBurstSize: with 5, a draw leaving remainder 4 gives
            // a burst of 5.
            leftInBurst = 1 + static_cast<int>(random() % static_cast<std::uint64_t>(options.maximumBurstSize));
            ++bursts;
            // bursts counts from 1, so with burstsPerSession 6 the 6th, 12th and later multiples
            // open after 5000 s and every other burst after 8 s.
            time += (bursts % options.burstsPerSession == 0) ? 5000.0 : 8.0;
        } else {
            time += 0.4;
        }
        --leftInBurst;
        ImportMediaItem item;
        // Photo 1234 becomes /shoot/001/IMG_001234.NEF, and the id is that same path.
        item.url = fmt::format("/shoot/{:03}/IMG_{:06}.NEF", i / 1000, i);
        item.id = item.url;
        item.cacheRevisionKey = fmt::format("key-{:06}-{:016x}", i, random());
        item.captureDate = Date{time};
        item.captureDateSource = ImportCaptureDateSource::metadata;
        if (random() % 3 == 0) item.previewURL = "/cache/" + std::to_string(i) + ".jpg";
        shoot.items.push_back(item);
        // The share draw is taken for every photo, analysed or not, and an analysed photo then
        // takes further draws inside generatedAnalysis.
        if (share(random) < options.analysedShare) {
            shoot.analyses.emplace(item.id, std::make_shared<const ImportAIAnalysis>(generatedAnalysis(item, random)));
        }
    }
    return shoot;
}

}  // namespace kelvora::testing
