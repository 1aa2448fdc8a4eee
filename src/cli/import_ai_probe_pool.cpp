// The AI probe's scanner and analysis pool: identity (short way through a
// proof of the record's own verified identity, else a full resolution),
// reuse of a stored analysis, a fresh analysis, the binding check after it
// and the save, for each photo on a fixed pool of at most four threads.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "base/thread_pool.h"
#include "cli/import_ai_probe.h"
#include "engine/sources/source_enumeration.h"
#include "engine/sources/source_keys.h"

namespace kelvora::ImportAIProbe {

namespace {

using SteadyClock = std::chrono::steady_clock;
using Status = ImportPhotoIdentityStatus;

bool isLowercaseHex64(const std::optional<std::string>& value) {
    return value && value->size() == 64 &&
           std::ranges::all_of(*value, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A record that claims a current verified identity in its own fields.
bool claimsCurrentVerifiedIdentity(const ImportMediaItem& item) {
    return item.identityStatus == Status::verified && item.identityAlgorithmVersion == identityAlgorithmVersion &&
           item.stablePhotoID && ImportPhotoIdentity::validFourComponentID(*item.stablePhotoID) &&
           isLowercaseHex64(item.assetSHA256);
}

// A proof for the ids and its validation, or a full re-verification when no
// proof can be issued.
Status provenBinding(ImportPhotoIdentityRegistry& registry, const ImportPhotoIdentityRequest& request,
                     const std::optional<std::string>& stablePhotoID, const std::optional<std::string>& assetSHA256,
                     std::optional<ImportPhotoIdentityBindingProof>& proof) {
    proof = registry.bindingProof(request, stablePhotoID, assetSHA256);
    if (proof) return registry.validateBindingProof(*proof, request, stablePhotoID, assetSHA256);
    return registry.verifyCurrentAssetBinding(request, stablePhotoID, assetSHA256);
}

void demote(ImportMediaItem& item, Status status) {
    item.stablePhotoID.reset();
    item.assetSHA256.reset();
    item.identityStatus = status;
    if (status == Status::ambiguous) item.identityAlgorithmVersion = std::string(identityAlgorithmVersion);
    else item.identityAlgorithmVersion.reset();
}

ItemResult analyzeOne(const ImportMediaItem& input, const ActiveModelPack& pack, bool force, AnalysisCache& cache,
                      ImportPhotoIdentityRegistry& registry, const Services& services) {
    const auto start = SteadyClock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(SteadyClock::now() - start).count(); };
    ImportMediaItem item = input;
    const ImportPhotoIdentityRequest request{
        .url = item.url, .cacheRevisionKey = item.cacheRevisionKey, .sourceContentWitness = std::nullopt};
    std::optional<ImportPhotoIdentityBindingProof> proof;
    ImportPhotoDecodedVisualHandoff::TokenRef handoff;

    // Identity: the short way when the record already claims it.
    bool verifiedShortWay = false;
    if (claimsCurrentVerifiedIdentity(item))
        verifiedShortWay =
            provenBinding(registry, request, item.stablePhotoID, item.assetSHA256, proof) == Status::verified;
    if (!verifiedShortWay) {
        auto resolution = registry.resolveResolution(request);
        proof = resolution.bindingProof;
        handoff = resolution.decodedVisualHandoff;
        Status effective = resolution.status;
        if (resolution.identity) {
            const auto& identity = *resolution.identity;
            const auto registered = registry.status(identity.stablePhotoID, identity.assetSHA256);
            if (resolution.status == Status::verified) effective = registered;
            if (effective == Status::verified && !proof)
                effective = provenBinding(registry, request, identity.stablePhotoID, identity.assetSHA256, proof);
            if (effective == Status::verified && identity.isInternallyValid()) {
                item.stablePhotoID = identity.stablePhotoID;
                item.assetSHA256 = identity.assetSHA256;
                item.identityAlgorithmVersion = identity.algorithmVersion;
                item.identityStatus = Status::verified;
            } else {
                demote(item, effective);
            }
        } else {
            demote(item, effective);
        }
    }

    // Reuse.
    const auto cacheIdentity = services.cacheIdentity(item, pack, registry);
    if (!force && cacheIdentity) {
        auto stored = cache.load(*cacheIdentity, request, proof);
        if (stored && services.canReuse(stored, *cacheIdentity, false, services.clock->now())) {
            stored->sourcePath = item.url.string();
            return {.item = item, .analysis = std::move(*stored), .cached = true, .durationSeconds = elapsed()};
        }
    }

    // Fresh analysis, then the binding check it must pass to be saved.
    auto analysis = services.analyze(item, pack, registry, handoff);
    Status check = Status::unknown;
    std::optional<ImportPhotoIdentityBindingProof> secondProof;
    if (item.identityStatus == Status::verified) {
        check = provenBinding(registry, request, item.stablePhotoID, item.assetSHA256, secondProof);
        if (check != Status::verified) demote(item, check);
    }
    if (cacheIdentity && item.identityStatus == Status::verified && check == Status::verified)
        cache.save(analysis, request, secondProof);
    return {.item = item, .analysis = std::move(analysis), .cached = false, .durationSeconds = elapsed()};
}

// A photo whose analysis threw still gets its one result.
ItemResult analyzeGuarded(const ImportMediaItem& item, const ActiveModelPack& pack, bool force, AnalysisCache& cache,
                          ImportPhotoIdentityRegistry& registry, const Services& services) {
    try {
        return analyzeOne(item, pack, force, cache, registry, services);
    } catch (const std::exception& error) {
        auto analysis = ImportAIAnalysis::processing(item);
        analysis.status = ImportAIAnalysisStatus::retryableFailure;
        analysis.errorMessage = std::string("The analysis failed: ") + error.what();
        return {.item = item, .analysis = std::move(analysis)};
    }
}

}  // namespace

std::string Error::description() const {
    if (kind == Case::noActiveModelPack) return "No verified Zuzazade Zidev model pack is active.";
    return "Source folder or file not found: " + path;
}

std::expected<std::vector<ImportMediaItem>, Error> scanItems(const std::filesystem::path& url,
                                                            SourcePhotoListing* listing) {
    auto items = ImportPipelineProbe::scanItems(url, {}, VolumeNameRules::current(), listing);
    if (!items) return std::unexpected(Error{.kind = Error::Case::sourceNotFound, .path = items.error().path});
    return std::move(*items);
}

std::size_t workerCount(std::int64_t concurrency) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(concurrency, 1, 4));
}

std::vector<ItemResult> analyze(const std::vector<ImportMediaItem>& items, const ActiveModelPack& activeModelPack,
                                bool force, std::int64_t concurrency, const Progress& progress,
                                const Services& services) {
    if (items.empty()) return {};
    const auto registry = services.identityRegistry();
    const auto cache = services.openCache(registry);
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
        ThreadPool pool("ai-probe", workerCount(concurrency));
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
        for (std::size_t i = 0; i < workerCount(concurrency); ++i) enqueueNext();
        while (results.size() < items.size()) {
            ItemResult result;
            {
                std::unique_lock lock(mutex);
                finished.wait(lock, [&] { return !done.empty(); });
                result = std::move(done.front());
                done.pop_front();
            }
            results.push_back(std::move(result));
            const auto& last = results.back();
            progress(std::to_string(results.size()) + "/" + std::to_string(items.size()) + " " +
                     last.item.url.filename().string() + " " + std::string(toString(last.analysis.status)));
            enqueueNext();
        }
    }
    std::ranges::stable_sort(results, [](const ItemResult& a, const ItemResult& b) {
        return ImportScannerStatics::compareByCaptureDateThenName(a.item, b.item);
    });
    return results;
}

}  // namespace kelvora::ImportAIProbe
