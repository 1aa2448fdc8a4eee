/*
 * Hydrates the AI analyses for a window of the scanned photos and chooses keepers from them.
 * `sample` cuts the window; `smokeAnalyses` runs each photo in order through `PhotoAnalysisStep`,
 * loading from and saving to the pool's cache store, or falls back to `withoutPack` when no model
 * pack is active. One progress line is written per photo. The `analyze` closure and the loop share
 * the `verifiedAtInference` flag, which detects a photo whose identity stopped being verified
 * during its analysis. `selectedKeeperIDs` then orders the photos that have scores to pick the
 * keepers.
 */
#include "cli/review_export_smoke/import_review_export_smoke_hydration.h"

#include <algorithm>
#include <cmath>

#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/runs/photo_analysis_step.h"
#include "engine/sources/source_keys.h"

namespace kelvora::ImportReviewExportSmoke {

namespace {

using Status = ImportPhotoIdentityStatus;

// 1-based: i = 0 with n = 4 gives "1/4 " followed by the file name.
std::string position(std::size_t i, std::size_t n, const ImportMediaItem& item) {
    return std::to_string(i + 1) + "/" + std::to_string(n) + " " + item.url.filename().string();
}

ImportAIAnalysesByID withoutPack(const std::vector<ImportMediaItem>& photos, const ImportAIProbe::RunServices& services) {
    ImportAIAnalysesByID analyses;
    std::shared_ptr<ImportPhotoIdentityRegistry> registry;
    for (const auto& photo : photos) {
        // The locator is asked again for each photo: a pack may have appeared.
        if (const auto pack = services.activeModelPack()) {
            // The registry is fetched once, only when a pack is first found.
            if (!registry) registry = services.pool.identityRegistry();
            analyses[photo.id] = std::make_shared<const ImportAIAnalysis>(
                services.pool.analyze(photo, *pack, *registry, nullptr));
        } else {
            // Without a pack, each photo gets an unavailable-pack analysis that carries the
            // failure cause when the services can give one.
            const auto cause = services.packResolutionFailure ? services.packResolutionFailure() : std::nullopt;
            analyses[photo.id] =
                std::make_shared<const ImportAIAnalysis>(ImportAIAnalyzer::unavailableModelPackAnalysis(photo, cause));
        }
    }
    return analyses;
}

// The pick score, else the technical score; none when neither is a number.
std::optional<double> keeperScore(const ImportAIAnalysis& analysis) {
    // Takes the burst pick score when it holds a value; otherwise the technical score, which may
    // also be empty.
    const auto score = analysis.burstPickScore ? analysis.burstPickScore : analysis.scores.technicalScore;
    // A score that is not a number cannot be ordered; it counts as none.
    if (!score || std::isnan(*score)) return std::nullopt;
    return score;
}

}  // namespace

std::vector<ImportMediaItem> sample(const std::vector<ImportMediaItem>& items, std::int64_t offset,
                                    std::int64_t aiLimit) {
    // A negative offset or limit counts as 0. With 10 items, offset 8 and limit 4: skip 8, take
    // min(2, 4) = 2, so items 8 and 9; offset 12 skips all 10 and takes none.
    const auto skip = std::min<std::size_t>(items.size(), static_cast<std::size_t>(std::max<std::int64_t>(offset, 0)));
    const auto take = std::min<std::size_t>(items.size() - skip, static_cast<std::size_t>(std::max<std::int64_t>(aiLimit, 0)));
    return {items.begin() + static_cast<std::ptrdiff_t>(skip), items.begin() + static_cast<std::ptrdiff_t>(skip + take)};
}

std::expected<ImportAIAnalysesByID, ImportReviewExportSmokeError> smokeAnalyses(
    const std::vector<ImportMediaItem>& items, std::int64_t offset, std::int64_t aiLimit, bool forceAI,
    const Progress& progress, const ImportAIProbe::RunServices& services) {
    const auto photos = sample(items, offset, aiLimit);
    // An empty window returns no analyses without asking for a pack; keeper choice then falls back
    // to the scan order.
    if (photos.empty()) return ImportAIAnalysesByID{};

    const auto pack = services.activeModelPack();
    if (!pack) return withoutPack(photos, services);

    const auto& pool = services.pool;
    // The models are preloaded once, before the loop.
    pool.preloadModels(*pack);
    const auto registry = pool.identityRegistry();
    const auto store = pool.openCache(registry);

    // Whether the photo handed to the analyser was verified: the binding
    // must still hold after the analysis.
    bool verifiedAtInference = false;
    PhotoAnalysisStep::Context step{
        .pack = &*pack,
        .identityRegistry = registry.get(),
        .analyze =
            [&](const ImportMediaItem& item, const ActiveModelPack& active, ImportPhotoIdentityRegistry& identities,
                const ImportPhotoDecodedVisualHandoff::TokenRef& handoff) {
                // Records whether the item handed to the analyser was verified; the flag stays
                // false when the step reuses a stored analysis without calling this closure.
                verifiedAtInference = item.identityStatus == Status::verified;
                return pool.analyze(item, active, identities, handoff);
            },
        .load = PhotoAnalysisStep::loadFrom(*store),
        .save = PhotoAnalysisStep::saveTo(*store),
        .cacheIdentity = pool.cacheIdentity,
        .canReuse = [&pool](const ImportAIAnalysis& analysis, const ImportAIAnalysisCacheIdentity& cacheIdentity,
                            Date now) { return pool.canReuse(analysis, cacheIdentity, false, now); },
        .clock = pool.clock ? pool.clock : &systemClock(),
        .options = {.force = forceAI},
    };

    ImportAIAnalysesByID analyses;
    const std::size_t n = photos.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& photo = photos[i];
        // Reset for each photo, so a cached result never inherits the previous photo's flag.
        verifiedAtInference = false;
        auto result = PhotoAnalysisStep::run(step, photo);
        if (!result)  // only a stopped step gives none, and this one has no stop token
            return std::unexpected(ImportReviewExportSmokeError{
                .kind = ImportReviewExportSmokeError::Case::service,
                .value = "The analysis of " + photo.url.string() + " ended without a result."});
        // A photo verified when it was analysed but no longer verified afterwards fails the whole
        // run with `identityChanged`; its analysis is not kept.
        if (verifiedAtInference && result->item.identityStatus != Status::verified)
            return std::unexpected(ImportReviewExportSmokeError{
                .kind = ImportReviewExportSmokeError::Case::identityChanged, .value = photo.url.string()});
        if (result->cached) {
            progress("ai cached " + position(i, n, photo));
        } else {
            progress("ai analyzed " + position(i, n, photo) + " " + std::string(toString(result->analysis.status)));
        }
        analyses[photo.id] = std::make_shared<const ImportAIAnalysis>(std::move(result->analysis));
    }
    return analyses;
}

std::set<std::filesystem::path> selectedKeeperIDs(const std::vector<ImportMediaItem>& items,
                                                  const ImportAIAnalysesByID& analysesByID, std::int64_t count) {
    struct Candidate {
        const ImportMediaItem* item;
        double score;
    };
    std::vector<Candidate> candidates;
    for (const auto& item : items) {
        const auto found = analysesByID.find(item.id);
        // Photos outside the sample, or with a null analysis, are not candidates.
        if (found == analysesByID.end() || !found->second) continue;
        if (const auto score = keeperScore(*found->second)) candidates.push_back({&item, *score});
    }
    // Highest score first; equal scores are ordered by capture date and then name. NaN scores were
    // dropped earlier, so the comparison stays a strict order.
    std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) return a.score > b.score;
        return ImportScannerStatics::compareByCaptureDateThenName(*a.item, *b.item);
    });
    std::vector<const ImportMediaItem*> pool;
    // With no scored candidate, every scanned item in scan order forms the pool, so a run without
    // usable scores still picks the first items.
    if (candidates.empty()) {
        for (const auto& item : items) pool.push_back(&item);
    } else {
        for (const auto& c : candidates) pool.push_back(c.item);
    }
    // A count below 1 counts as 1: a count of 0 picks one photo, and a count of 2 with five
    // candidates picks the top two.
    const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(count, 1));
    std::set<std::filesystem::path> chosen;
    // Collected into a set of ids; photos with the same id collapse into one entry.
    for (std::size_t i = 0; i < pool.size() && i < wanted; ++i) chosen.insert(pool[i]->id);
    return chosen;
}

}  // namespace kelvora::ImportReviewExportSmoke
