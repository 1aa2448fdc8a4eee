// The AI probe's scanner and analysis pool: the per-photo analysis step for
// each photo on a fixed pool of at most four threads.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "base/thread_pool.h"
#include "cli/import_ai_probe.h"
#include "engine/runs/photo_analysis_step.h"
#include "engine/sources/source_enumeration.h"
#include "engine/sources/source_keys.h"

namespace kelvora::ImportAIProbe {

namespace {

// Builds the shared per-photo step from the services and this worker's cache and registry. The
// reuse callback always hands `false` as the force flag to `services.canReuse`; the caller's
// `force` reaches the step only through `options`. The step's outcome becomes one `ItemResult`,
// with `durationSeconds` taken from the step's total duration.
ItemResult analyzeOne(const ImportMediaItem& input, const ActiveModelPack& pack, bool force, AnalysisCache& cache,
                      ImportPhotoIdentityRegistry& registry, const Services& services) {
    const PhotoAnalysisStep::Context step{
        .pack = &pack,
        .identityRegistry = &registry,
        .analyze = services.analyze,
        .early = PhotoAnalysisStep::earlyAnalyzerOf(services.analyze),
        .load = PhotoAnalysisStep::loadFrom(cache),
        .save = PhotoAnalysisStep::saveTo(cache),
        .cacheIdentity = services.cacheIdentity,
        .canReuse = [&services](const ImportAIAnalysis& analysis, const ImportAIAnalysisCacheIdentity& cacheIdentity,
                                Date now) { return services.canReuse(analysis, cacheIdentity, false, now); },
        .clock = services.clock,
        .options = {.force = force},
    };
    auto outcome = PhotoAnalysisStep::run(step, input);
    return {.item = std::move(outcome->item),
            .analysis = std::move(outcome->analysis),
            .cached = outcome->cached,
            .decodedVisualReused = outcome->decodedVisualReused,
            .durationSeconds = outcome->totalDuration};
}

// A photo whose analysis threw still gets its one result.
ItemResult analyzeGuarded(const ImportMediaItem& item, const ActiveModelPack& pack, bool force, AnalysisCache& cache,
                          ImportPhotoIdentityRegistry& registry, const Services& services) {
    // Only exceptions derived from `std::exception` are turned into a result here. Each photo that
    // is caught this way still counts once toward the loop in `analyze`.
    try {
        return analyzeOne(item, pack, force, cache, registry, services);
    } catch (const std::exception& error) {
        // The failure result keeps the input record unchanged and has `cached` false and a zero
        // duration. Its status is a retryable failure, so the run's failure count includes it.
        auto analysis = ImportAIAnalysis::processing(item);
        analysis.status = ImportAIAnalysisStatus::retryableFailure;
        analysis.errorMessage = std::string("The analysis failed: ") + error.what();
        return {.item = item, .analysis = std::move(analysis)};
    }
}

}  // namespace

std::string Error::description() const {
    if (kind == Case::noActiveModelPack) {
        std::string text = "No verified Zuzazade Zidev model pack is active.";
        // The cause is added only when it is present and not empty, after one space. An empty
        // cause gives the bare sentence.
        if (cause && !cause->empty()) text += " " + *cause;
        return text;
    }
    return "Source folder or file not found: " + path;
}

std::expected<std::vector<ImportMediaItem>, Error> scanItems(const std::filesystem::path& url,
                                                            SourcePhotoListing* listing) {
    // Scans with an empty second argument and the current volume-name rules. From a failure, only
    // the path is kept; the cause stays empty because it is read only for the missing-pack case.
    auto items = ImportPipelineProbe::scanItems(url, {}, VolumeNameRules::current(), listing);
    if (!items) return std::unexpected(Error{.kind = Error::Case::sourceNotFound, .path = items.error().path, .cause = std::nullopt});
    return std::move(*items);
}

std::size_t workerCount(std::int64_t concurrency) {
    // For example, concurrency 0 or -3 gives one worker, 3 gives three, and 8 gives four.
    return static_cast<std::size_t>(std::clamp<std::int64_t>(concurrency, 1, 4));
}

std::vector<ItemResult> analyze(const std::vector<ImportMediaItem>& items, const ActiveModelPack& activeModelPack,
                                bool force, std::int64_t concurrency, const Progress& progress,
                                const Services& services) {
    // This check comes first, so an empty list never asks for the registry, opens a store or
    // preloads models.
    if (items.empty()) return {};
    const auto registry = services.identityRegistry();
    // One registry and one cache serve every worker at once, which is why `AnalysisCache` must
    // accept calls from several threads.
    const auto cache = services.openCache(registry);
    // The models are loaded before the first task is posted, so no photo starts on an unloaded
    // pack.
    services.preloadModels(activeModelPack);

    // Finished results come back through this queue; only this thread reads
    // it, sends progress and feeds the pool, so lines never interleave.
    std::mutex mutex;
    std::condition_variable finished;
    std::deque<ItemResult> done;
    std::vector<ItemResult> results;
    results.reserve(items.size());
    std::size_t next = 0;
    {
        // The pool lives in this block so that it ends before the sort. By then every task has
        // pushed its result, because the loop below leaves only after collecting one result per
        // input.
        ThreadPool pool("ai-probe", workerCount(concurrency));
        // `next` is read and advanced only on this thread. The task captures `item` as a reference
        // into `items`, which outlives the pool.
        auto enqueueNext = [&] {
            if (next >= items.size()) return;
            const ImportMediaItem& item = items[next++];
            pool.post([&] {
                auto result = analyzeGuarded(item, activeModelPack, force, *cache, *registry, services);
                std::lock_guard lock(mutex);
                done.push_back(std::move(result));
                finished.notify_one();
            });
        };
        // Primes the pool with one task per worker. For example, 40 items at concurrency 4 post
        // four tasks, and then one more per finished result, so at most four are ever in flight.
        // With 2 items, only two are posted, because `enqueueNext` stops at the end of the list.
        for (std::size_t i = 0; i < workerCount(concurrency); ++i) enqueueNext();
        while (results.size() < items.size()) {
            ItemResult result;
            {
                std::unique_lock lock(mutex);
                // The predicate covers results pushed before this thread starts waiting, as well
                // as spurious wakeups.
                finished.wait(lock, [&] { return !done.empty(); });
                result = std::move(done.front());
                done.pop_front();
            }
            results.push_back(std::move(result));
            const auto& last = results.back();
            // The counter follows the order in which photos finish, not their input order. The
            // line is sent after the lock is released, so a slow progress sink never blocks the
            // workers.
            progress(std::to_string(results.size()) + "/" + std::to_string(items.size()) + " " +
                     last.item.url.filename().string() + " " + std::string(toString(last.analysis.status)));
            enqueueNext();
        }
    }
    // Finish order varies from run to run, so the results are put back into capture-date-then-name
    // order. Photos with equal keys keep the order in which they finished.
    std::ranges::stable_sort(results, [](const ItemResult& a, const ItemResult& b) {
        return ImportScannerStatics::compareByCaptureDateThenName(a.item, b.item);
    });
    return results;
}

}  // namespace kelvora::ImportAIProbe
