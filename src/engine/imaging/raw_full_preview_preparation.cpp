// Full-preview preparation: the extraction chain, single flight with a short
// memory of failures, and descriptor-bound preparation.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "base/sha256.h"
#include "base/unique_fd.h"
#include "engine/identity/source_witness.h"
#include "engine/imaging/exiftool_runner.h"
#include "engine/imaging/nikon_embedded_jpeg_extractor.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/imaging/raw_full_preview_cache_internal.h"

namespace kelvora {

using namespace raw_full_preview_detail;

namespace {

struct ExifToolStep {
    const char* tag;
    RawFullPreviewSource source;
};
constexpr ExifToolStep exifToolSteps[] = {
    {"-JpgFromRaw", RawFullPreviewSource::exifToolJpgFromRaw},
    {"-OtherImage", RawFullPreviewSource::exifToolOtherImage},
    {"-PreviewImage", RawFullPreviewSource::exifToolPreviewImage},
};

constexpr RawFullPreviewSource allSources[] = {
    RawFullPreviewSource::nikonEmbeddedJPEG,
    RawFullPreviewSource::exifToolJpgFromRaw,
    RawFullPreviewSource::exifToolOtherImage,
    RawFullPreviewSource::exifToolPreviewImage,
};

const Clock& memoryClock() {
    const Clock* c = state().clock;
    return c ? *c : systemClock();
}

// Removes the temporary file on every way out.
class TemporaryCacheFile {
public:
    explicit TemporaryCacheFile(std::filesystem::path url) : url_(std::move(url)) {}
    ~TemporaryCacheFile() { removeCacheFile(url_); }
    TemporaryCacheFile(const TemporaryCacheFile&) = delete;
    TemporaryCacheFile& operator=(const TemporaryCacheFile&) = delete;
    const std::filesystem::path& url() const { return url_; }

private:
    std::filesystem::path url_;
};

void cacheDirectoryBarrier() {
    std::lock_guard guard(state().cacheDirectoryLock);
}

// Creates (replacing) the destination inside the cache folder, mode 0600.
UniqueFd createDestination(const std::filesystem::path& url) {
    auto relative = RawFullPreviewCache::cacheRelativePath(url);
    if (!relative) return {};
    auto root = RawFullPreviewCache::secureCacheRoot(true);
    if (!root) return {};
    return root->createExclusiveFile(*relative, true, 0600);
}

bool hasNikonExtension(const std::filesystem::path& name) { return NikonEmbeddedJPEGExtractor::isNikonRawExtension(name); }

bool holdsServablePreview(const std::filesystem::path& url) {
    auto size = cacheFileSize(url);
    return size && *size >= RawFullPreviewCache::minimumPreviewBytes;
}

// Single-file exiftool run into the destination; true when exiftool exited 0
// in time and the destination holds at least one byte.
bool extractWithExifTool(const std::vector<std::string>& arguments, const std::filesystem::path& destination,
                         int sourceDescriptor = -1) {
    UniqueFd out = createDestination(destination);
    if (!out) return false;
    bool ran = sourceDescriptor >= 0
                   ? ExifToolRunner::extractFromDescriptor(arguments, sourceDescriptor, out.get())
                   : ExifToolRunner::extractToDescriptor(arguments, out.get());
    out.reset();
    if (!ran) return false;
    auto size = cacheFileSize(destination);
    return size && *size > 0;
}

std::optional<RawFullPreviewSource> extractJpegFromRaw(const std::filesystem::path& source,
                                                       const std::filesystem::path& destination) {
    cacheDirectoryBarrier();
    if (hasNikonExtension(source)) {
        if (UniqueFd out = createDestination(destination)) {
            if (NikonEmbeddedJPEGExtractor::extractBestJPEG(source, out.get()) && holdsServablePreview(destination))
                return RawFullPreviewSource::nikonEmbeddedJPEG;
            out.reset();
            removeCacheFile(destination);
        }
    }
    for (const auto& step : exifToolSteps) {
        if (extractWithExifTool({"-b", step.tag, source.string()}, destination) && holdsServablePreview(destination))
            return step.source;
        removeCacheFile(destination);
    }
    return std::nullopt;
}

// The same chain over the bytes behind an open descriptor: our own parser
// reads the descriptor directly, exiftool reads it as standard input.
std::optional<RawFullPreviewSource> extractJpegFromRaw(const std::filesystem::path& sourceName, int descriptor,
                                                       const std::filesystem::path& destination) {
    cacheDirectoryBarrier();
    if (::lseek(descriptor, 0, SEEK_SET) != 0) return std::nullopt;
    if (hasNikonExtension(sourceName)) {
        if (UniqueFd out = createDestination(destination)) {
            auto best = NikonEmbeddedJPEGExtractor::chooseBest(NikonEmbeddedJPEGExtractor::jpegLocations(descriptor));
            if (best && NikonEmbeddedJPEGExtractor::extract(*best, descriptor, out.get()) &&
                holdsServablePreview(destination))
                return RawFullPreviewSource::nikonEmbeddedJPEG;
            out.reset();
            removeCacheFile(destination);
        }
    }
    for (const auto& step : exifToolSteps) {
        if (extractWithExifTool({"-b", step.tag, "-"}, destination, descriptor) && holdsServablePreview(destination))
            return step.source;
        removeCacheFile(destination);
    }
    return std::nullopt;
}

// Single flight per key. A waiter whose flight failed returns absent at once,
// and for `failureMemorySeconds` after a failure further requests for the key
// only look up, so many requests for an unextractable file do not each run
// the whole extraction chain.
// `attempt` names what a failure says nothing beyond: the key plus the
// expected digest, so a failure for one digest never blocks another.
std::optional<PreparedRawFullPreview> coordinatedFullPreviewPreparation(
    const std::filesystem::path& work, std::string_view expected,
    const std::function<std::optional<PreparedRawFullPreview>()>& lookup,
    const std::function<std::optional<PreparedRawFullPreview>()>& prepare) {
    std::string key = work.lexically_normal().string();
    const std::string attempt = key + '\n' + std::string(expected);
    auto& s = state();
    const auto memoryNs = static_cast<std::uint64_t>(RawFullPreviewCache::failureMemorySeconds * 1e9);
    bool waitedOnce = false;

    std::unique_lock lock(s.preparationLock);
    for (;;) {
        if (auto it = s.recentFailures.find(attempt); it != s.recentFailures.end()) {
            if (memoryClock().uptimeNanoseconds() - it->second < memoryNs) {
                lock.unlock();
                return lookup();
            }
            s.recentFailures.erase(it);
        }
        auto inFlight = s.preparationGroups.find(key);
        if (inFlight == s.preparationGroups.end()) break;
        std::shared_ptr<Flight> flight = inFlight->second;
        lock.unlock();
        {
            std::unique_lock wait(flight->mutex);
            flight->finished.wait(wait, [&] { return flight->done; });
        }
        auto found = lookup();
        if (found || waitedOnce || (!flight->succeeded && flight->attempt == attempt)) return found;
        waitedOnce = true;
        lock.lock();
    }

    auto flight = std::make_shared<Flight>();
    flight->attempt = attempt;
    s.preparationGroups.emplace(key, flight);
    lock.unlock();

    std::optional<PreparedRawFullPreview> result = prepare();

    lock.lock();
    s.preparationGroups.erase(key);
    if (result) s.recentFailures.erase(attempt);
    else s.recentFailures.insert_or_assign(attempt, memoryClock().uptimeNanoseconds());
    lock.unlock();
    {
        std::lock_guard done(flight->mutex);
        flight->done = true;
        flight->succeeded = result.has_value();
    }
    flight->finished.notify_all();
    return result;
}

std::optional<PreparedRawFullPreview> preparePathBound(const std::filesystem::path& source, const std::string& key,
                                                       const std::optional<std::string>& expected) {
    if (!RawFullPreviewCache::revisionKeyAllows(source, key)) return std::nullopt;
    if (auto found = RawFullPreviewCache::rememberedFullPreview(source, key, expected)) return found;
    const auto folder = RawFullPreviewCache::fullPreviewCacheDirectory();
    if (!RawFullPreviewCache::createCacheDirectory(folder)) return std::nullopt;
    TemporaryCacheFile temporary(temporaryCacheURL(".raw-extract-"));

    auto kind = extractJpegFromRaw(source, temporary.url());
    if (!kind) return std::nullopt;
    auto size = cacheFileSize(temporary.url());
    if (!size || *size < RawFullPreviewCache::minimumPreviewBytes) return std::nullopt;
    if (!RawFullPreviewCache::revisionKeyAllows(source, key)) return std::nullopt;
    if (expected) {
        countSourceProvenanceRevalidation();
        auto digest = sourceFileSHA256(source);
        if (!digest || *digest != *expected) return std::nullopt;
    }

    PreparedRawFullPreview prepared{folder / RawFullPreviewCache::pathBoundPreviewName(source, key, *kind), *kind};
    removeCacheFile(prepared.url);
    removeCacheFile(RawFullPreviewCache::provenanceURL(prepared.url));
    auto from = RawFullPreviewCache::cacheRelativePath(temporary.url());
    auto to = RawFullPreviewCache::cacheRelativePath(prepared.url);
    auto root = RawFullPreviewCache::secureCacheRoot(true);
    if (!from || !to || !root || !root->moveFile(*from, *to)) return std::nullopt;
    if (!RawFullPreviewCache::revisionKeyAllows(source, key)) {
        removeCacheFile(prepared.url);
        return std::nullopt;
    }
    if (expected && !RawFullPreviewCache::persistProvenance(prepared, key, *expected)) {
        RawFullPreviewCache::invalidate(prepared, source, key);
        return std::nullopt;
    }
    RawFullPreviewCache::remember(prepared, source, key);
    noteWritten(prepared.url);
    return prepared;
}

std::optional<PreparedRawFullPreview> descriptorBoundRememberedFullPreview(const std::filesystem::path& source,
                                                                           const std::string& key,
                                                                           const std::string& asset) {
    const auto folder = RawFullPreviewCache::fullPreviewCacheDirectory();
    for (auto kind : allSources) {
        PreparedRawFullPreview candidate{
            folder / RawFullPreviewCache::descriptorBoundPreviewName(source, key, asset, kind), kind};
        auto size = cacheFileSize(candidate.url);
        if (size && *size >= RawFullPreviewCache::minimumPreviewBytes &&
            RawFullPreviewCache::previewHasExpectedProvenance(candidate, key, asset)) {
            noteServed(candidate.url);
            auto& s = state();
            std::lock_guard guard(s.resolvedLock);
            s.resolvedPreviews.insert_or_assign(RawFullPreviewCache::previewIdentity(source, key), candidate);
            return candidate;
        }
        if (cacheFileExists(candidate.url)) RawFullPreviewCache::invalidate(candidate, source, key);
    }
    return std::nullopt;
}

std::optional<PreparedRawFullPreview> prepareDescriptorBound(int descriptor, const std::filesystem::path& source,
                                                             const std::string& key, const std::string& asset,
                                                             const std::function<bool()>& bindingIsValid) {
    if (!bindingIsValid()) return std::nullopt;
    if (auto found = descriptorBoundRememberedFullPreview(source, key, asset)) return found;
    const auto folder = RawFullPreviewCache::fullPreviewCacheDirectory();
    if (!RawFullPreviewCache::createCacheDirectory(folder)) return std::nullopt;
    TemporaryCacheFile temporary(temporaryCacheURL(".raw-descriptor-extract-"));
    if (!bindingIsValid()) return std::nullopt;

    auto kind = extractJpegFromRaw(source, descriptor, temporary.url());
    if (!kind) return std::nullopt;
    auto size = cacheFileSize(temporary.url());
    if (!size || *size < RawFullPreviewCache::minimumPreviewBytes) return std::nullopt;
    if (!bindingIsValid()) return std::nullopt;

    PreparedRawFullPreview prepared{
        folder / RawFullPreviewCache::descriptorBoundPreviewName(source, key, asset, *kind), *kind};
    removeCacheFile(prepared.url);
    removeCacheFile(RawFullPreviewCache::provenanceURL(prepared.url));
    if (!bindingIsValid()) return std::nullopt;
    auto from = RawFullPreviewCache::cacheRelativePath(temporary.url());
    auto to = RawFullPreviewCache::cacheRelativePath(prepared.url);
    auto root = RawFullPreviewCache::secureCacheRoot(true);
    if (!from || !to || !root || !root->moveFile(*from, *to)) return std::nullopt;
    if (!bindingIsValid() || !RawFullPreviewCache::persistProvenance(prepared, key, asset) || !bindingIsValid()) {
        RawFullPreviewCache::invalidate(prepared, source, key);
        return std::nullopt;
    }
    noteWritten(prepared.url);
    if (cacheFileExists(prepared.url)) {
        auto& s = state();
        std::lock_guard guard(s.resolvedLock);
        s.resolvedPreviews.insert_or_assign(RawFullPreviewCache::previewIdentity(source, key), prepared);
    }
    return prepared;
}

}  // namespace

void RawFullPreviewCache::setClockForTesting(const Clock* clock) {
    auto& s = state();
    std::lock_guard guard(s.preparationLock);
    s.clock = clock;
    s.recentFailures.clear();
}

std::filesystem::path RawFullPreviewCache::descriptorSourceURL(std::string_view sourceFilename) {
    return std::filesystem::path("/kelvora-descriptor-source") / std::string(sourceFilename);
}

std::optional<PreparedRawFullPreview> RawFullPreviewCache::prepareFullPreview(
    const std::filesystem::path& source, std::string_view cacheKey,
    const std::optional<std::string>& sourceAssetSHA256) {
    if (sourceAssetSHA256 && !isLowerHexSha256(*sourceAssetSHA256)) return std::nullopt;
    // exiftool gets the path as an argument: only absolute paths, so that no
    // file name can be taken for an option.
    if (!source.is_absolute()) return std::nullopt;
    if (!revisionKeyAllows(source, cacheKey)) return std::nullopt;
    if (auto found = rememberedFullPreview(source, cacheKey, sourceAssetSHA256)) return found;
    const std::string key(cacheKey);
    return coordinatedFullPreviewPreparation(
        fullPreviewCacheDirectory() / previewIdentity(source, key), sourceAssetSHA256.value_or(""),
        [&] { return rememberedFullPreview(source, key, sourceAssetSHA256); },
        [&] { return preparePathBound(source, key, sourceAssetSHA256); });
}

std::optional<PreparedRawFullPreview> RawFullPreviewCache::prepareFullPreview(
    int readOnlySourceDescriptor, std::string_view sourceFilename, std::string_view cacheKey,
    std::string_view sourceAssetSHA256, const std::function<bool()>& sourceBindingIsValid) {
    if (readOnlySourceDescriptor < 0 || !isLowerHexSha256(sourceAssetSHA256)) return std::nullopt;
    if (sourceFilename.empty() || sourceFilename == "." || sourceFilename == ".." ||
        sourceFilename.find('/') != std::string_view::npos || sourceFilename.find('\0') != std::string_view::npos)
        return std::nullopt;
    if (cacheKey.find('/') != std::string_view::npos || cacheKey.find('\0') != std::string_view::npos)
        return std::nullopt;
    const auto source = descriptorSourceURL(sourceFilename);
    if (!isRawURL(source) || !sourceBindingIsValid) return std::nullopt;

    if (!sourceBindingIsValid() || ::lseek(readOnlySourceDescriptor, 0, SEEK_SET) != 0) return std::nullopt;
    if (!sourceBindingIsValid()) return std::nullopt;
    const std::string key(cacheKey);
    const std::string asset(sourceAssetSHA256);
    return coordinatedFullPreviewPreparation(
        fullPreviewCacheDirectory() / descriptorPreviewIdentity(source, key, asset), asset,
        [&] { return descriptorBoundRememberedFullPreview(source, key, asset); },
        [&] { return prepareDescriptorBound(readOnlySourceDescriptor, source, key, asset, sourceBindingIsValid); });
}

}  // namespace kelvora
