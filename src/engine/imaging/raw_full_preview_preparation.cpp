// Full-preview preparation: the extraction chain, single flight with a short
// memory of failures, and descriptor-bound preparation.

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>

#include "base/sha256.h"
#include "base/unique_fd.h"
#include "base/uuid.h"
#include "engine/core/import_media_item.h"
#include "engine/runtime/source_witness.h"
#include "engine/imaging/exiftool_runner.h"
#include "engine/imaging/image_display_orientation.h"
#include "engine/imaging/image_orientation_registry.h"
#include "engine/imaging/nikon_embedded_jpeg_extractor.h"
#include "engine/imaging/photo_file_io.h"
#include "engine/imaging/preview_flush_lane.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/imaging/raw_full_preview_cache_internal.h"
#include "engine/runtime/product_store_paths.h"

namespace kelvora {

using namespace raw_full_preview_detail;
// One short step of a preparation (a lookup, the publication after an
// extraction): the product-store checks inside it share one set of roots.
// Never held across an extraction.
using StorageStep = KelvoraRuntimeStorage::ProductStoreOperationScope;

namespace {

const Clock& memoryClock() {
    const Clock* c = state().clock;
    return c ? *c : systemClock();
}

// Removes the temporary file on every way out.
class TemporaryCacheFile {
public:
    TemporaryCacheFile(CacheFolder& folder, std::string_view prefix)
        : folder_(folder), url_(temporaryCacheURL(folder.url(), prefix)) {}
    ~TemporaryCacheFile() { folder_.remove(url_); }
    TemporaryCacheFile(const TemporaryCacheFile&) = delete;
    TemporaryCacheFile& operator=(const TemporaryCacheFile&) = delete;
    const std::filesystem::path& url() const { return url_; }

private:
    CacheFolder& folder_;
    std::filesystem::path url_;
};

void cacheDirectoryBarrier() {
    std::lock_guard guard(state().cacheDirectoryLock);
}

// Creates (replacing) the destination inside the cache folder, mode 0600.
UniqueFd createDestination(CacheFolder& folder, const std::filesystem::path& url) { return folder.create(url); }

std::int64_t writtenSize(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
}

bool hasNikonExtension(const std::filesystem::path& name) { return NikonEmbeddedJPEGExtractor::isNikonRawExtension(name); }

// One exiftool run into the destination. exiftool's own success (exit 0 in
// time, at least one byte) is not enough to end the chain: an output the
// cache would never serve (1,024 bytes or less) lets the next tag try.
bool extractWithExifTool(CacheFolder& folder, const std::vector<std::string>& arguments,
                         const std::filesystem::path& destination, int sourceDescriptor = -1) {
    UniqueFd out = createDestination(folder, destination);
    if (!out) return false;
    bool ran = sourceDescriptor >= 0
                   ? ExifToolRunner::extractFromDescriptor(arguments, sourceDescriptor, out.get())
                   : ExifToolRunner::extractToDescriptor(arguments, out.get());
    return ran && writtenSize(out.get()) >= RawFullPreviewCache::minimumPreviewBytes;
}

// The three tags asked of this thread's persistent exiftool in one request,
// each written to its own file in the cache folder; the chain's order then
// decides among them exactly as one run per tag would (the first output of
// more than 1,024 bytes wins). The source is read by its path, or, for a
// descriptor, through the descriptor's alias path, which reaches the very
// file held open. Outer none: the worker failed or could not be asked, and
// the caller runs the tags one by one as before; inner none: no tag gave a
// usable preview.
std::optional<std::optional<RawFullPreviewSource>> extractWithExifToolWorker(CacheFolder& folder,
                                                                             const std::filesystem::path& source,
                                                                             int descriptor,
                                                                             const std::filesystem::path& destination) {
    auto* root = folder.root(true);
    if (!root) return std::nullopt;
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
    const std::string prefix = ".raw-tags-" + Uuid::random().lowercased();
    std::vector<std::string> tags;
    std::vector<std::filesystem::path> outputs;
    for (const auto& step : exifToolSteps) {
        tags.emplace_back(step.tag);
        outputs.push_back(folder.url() / (prefix + "." + std::string(step.tag + 1)));
    }
    struct Cleanup {
        CacheFolder& folder;
        const std::vector<std::filesystem::path>& outputs;
        ~Cleanup() {
            for (const auto& output : outputs) folder.remove(output);
        }
    } cleanup{folder, outputs};
    const std::string sourceArgument = descriptor >= 0 ? self + std::to_string(descriptor) : source.string();
    if (!ExifToolRunner::extractTagsWithWorker(sourceArgument, tags,
                                               self + std::to_string(root->descriptor()) + "/" + prefix))
        return std::nullopt;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        auto size = folder.size(outputs[i]);
        if (!size || *size < RawFullPreviewCache::minimumPreviewBytes) continue;
        // exiftool created the file with its umask; the cache holds 0600 files.
        UniqueFd written(::openat(root->descriptor(), outputs[i].filename().c_str(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!written || ::fchmod(written.get(), 0600) != 0) continue;
        if (folder.move(outputs[i], destination)) return exifToolSteps[i].source;
    }
    return std::optional<RawFullPreviewSource>();
}

using CopyDigests = NikonEmbeddedJPEGExtractor::CopyDigests;

// What the extraction chain hashes while our own extractor copies: nothing
// (no provenance to write), the preview, or the preview and the whole source
// (the path-bound identity route must hash the source anyway).
enum class CopyHashing { none, preview, previewAndSource };

// The chain: our own embedded-JPEG extractor for NEF and NRW (any embedded
// JPEG) and other TIFF-family RAWs (declared previews only), then exiftool's
// JpgFromRaw, OtherImage and PreviewImage. With a descriptor, our parser reads
// it directly and exiftool reads it as standard input ("-"). `digests` is set
// only when our extractor produced the preview with hashing asked for;
// `retained` (may be null) then receives the preview's bytes from a descriptor,
// and stays empty otherwise. `known` (may be null): the chosen JPEG's bytes,
// read by the caller from the same descriptor; when they are the JPEG our
// extractor chooses, they are written instead of being read again.
std::optional<RawFullPreviewSource> extractJpegFromRaw(CacheFolder& folder, const std::filesystem::path& source,
                                                       int descriptor, const std::filesystem::path& destination,
                                                       CopyHashing hashing, std::optional<CopyDigests>& digests,
                                                       std::vector<std::uint8_t>* retained = nullptr,
                                                       const KnownEmbeddedJPEG* known = nullptr) {
    digests.reset();
    if (retained) retained->clear();
    cacheDirectoryBarrier();
    if (descriptor >= 0 && ::lseek(descriptor, 0, SEEK_SET) != 0) return std::nullopt;
    const bool nikon = hasNikonExtension(source);
    if (nikon || NikonEmbeddedJPEGExtractor::isOtherTIFFRawExtension(source)) {
        // Our own extractor reads the descriptor, or the source opened once
        // here. Other TIFF-family RAWs (DNG and the like) use only the JPEGs
        // their IFDs declare as displayable previews; whatever the walk cannot
        // find is left to exiftool below.
        std::optional<imaging_io::OpenedFile> opened;
        int readFd = descriptor;
        if (readFd < 0 && (opened = imaging_io::openRegularFile(source))) readFd = opened->fd.get();
        std::optional<EmbeddedJPEGLocation> best;
        if (readFd >= 0)
            best = NikonEmbeddedJPEGExtractor::chooseBest(
                nikon ? NikonEmbeddedJPEGExtractor::jpegLocations(readFd)
                      : NikonEmbeddedJPEGExtractor::validatedPreviewLocations(readFd));
        UniqueFd out = best ? createDestination(folder, destination) : UniqueFd();
        if (out) {
            // Copied unflushed; the flush lane puts it on stable storage
            // before the caller names it.
            const bool wholeSource = hashing == CopyHashing::previewAndSource;
            if (known && descriptor >= 0 && hashing == CopyHashing::preview && known->location == *best)
                digests = NikonEmbeddedJPEGExtractor::writeKnownHashing(*best, known->bytes, out.get(), retained,
                                                                        false);
            else if (hashing != CopyHashing::none)
                digests = NikonEmbeddedJPEGExtractor::extractHashing(*best, readFd, out.get(), wholeSource, retained,
                                                                     false);
            const bool copied = hashing != CopyHashing::none
                                    ? digests.has_value()
                                    : NikonEmbeddedJPEGExtractor::extract(*best, readFd, out.get(), false);
            if (copied && writtenSize(out.get()) >= RawFullPreviewCache::minimumPreviewBytes &&
                PreviewFlushLane::flush(out.get()))
                return RawFullPreviewSource::nikonEmbeddedJPEG;
            digests.reset();
            if (retained) retained->clear();
            out.reset();
            folder.remove(destination);
        }
    }
    if (ExifToolRunner::stayOpenEnabled())
        if (auto answered = extractWithExifToolWorker(folder, source, descriptor, destination)) return *answered;
    for (const auto& step : exifToolSteps) {
        std::vector<std::string> arguments{"-b", step.tag, descriptor >= 0 ? std::string("-") : source.string()};
        if (extractWithExifTool(folder, arguments, destination, descriptor)) return step.source;
        folder.remove(destination);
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

    // Ends the flight on every way out, so no waiter is left behind.
    struct EndFlight {
        CacheState& s;
        const std::string& key;
        const std::string& attempt;
        std::uint64_t memoryNs;
        Flight& flight;
        bool succeeded = false;
        ~EndFlight() {
            {
                std::lock_guard guard(s.preparationLock);
                s.preparationGroups.erase(key);
                const auto now = memoryClock().uptimeNanoseconds();
                if (succeeded) {
                    s.recentFailures.erase(attempt);
                } else {
                    // Forget expired failures now and then, so the memory stays small.
                    if (s.recentFailures.size() >= 1024)
                        std::erase_if(s.recentFailures, [&](const auto& e) { return now - e.second >= memoryNs; });
                    s.recentFailures.insert_or_assign(attempt, now);
                }
            }
            {
                std::lock_guard done(flight.mutex);
                flight.done = true;
                flight.succeeded = succeeded;
            }
            flight.finished.notify_all();
        }
    } end{s, key, attempt, memoryNs, *flight};

    std::optional<PreparedRawFullPreview> result = prepare();
    end.succeeded = result.has_value();
    return result;
}

// Moves the extracted file to its final name; none when the folder stopped
// being the cache folder during the extraction (redirected, moved, cleared)
// or the move fails. The folder is not resolved again: its descriptor still
// names the folder the temporary file lies in.
std::optional<PreparedRawFullPreview> moveIntoPlace(CacheFolder& folder, const std::filesystem::path& temporary,
                                                    const std::string& finalName, RawFullPreviewSource kind) {
    if (!folder.stillCurrent()) return std::nullopt;
    PreparedRawFullPreview prepared{folder.url() / finalName, kind};
    folder.remove(provenanceURL(prepared.url));
    if (!folder.move(temporary, prepared.url)) return std::nullopt;
    return prepared;
}

// `before` is the folder as the caller's lookup resolved it a moment ago.
std::optional<PreparedRawFullPreview> preparePathBound(CacheFolder& before, const std::filesystem::path& source,
                                                       const std::string& key,
                                                       const std::optional<std::string>& expected) {
    if (!revisionKeyAllows(source, key)) return std::nullopt;
    std::optional<StorageStep> step(std::in_place);
    if (auto found = lookup(before, source, key, expected)) return found;
    if (!before.root(true)) return std::nullopt;
    TemporaryCacheFile temporary(before, ".raw-extract-");
    step.reset();

    std::optional<CopyDigests> digests;
    auto kind = extractJpegFromRaw(before, source, -1, temporary.url(),
                                   expected ? CopyHashing::previewAndSource : CopyHashing::none, digests);
    if (!kind) return std::nullopt;
    if (!revisionKeyAllows(source, key)) return std::nullopt;
    if (expected) {
        countSourceProvenanceRevalidation();
        // Our extractor hashed the whole source in the pass it copied the
        // preview from, so the preview comes from exactly the bytes hashed;
        // exiftool's output needs the source read once more.
        auto digest = digests ? std::optional<std::string>(digests->sourceSHA256) : sourceFileSHA256(source);
        if (!digest || *digest != *expected) return std::nullopt;
    }

    // The folder may have been cleared or redirected during a long
    // extraction: the move checks that it is still the cache folder.
    step.emplace();
    auto prepared = moveIntoPlace(before, temporary.url(), pathBoundPreviewName(source, key, *kind), *kind);
    if (!prepared) return std::nullopt;
    if (!revisionKeyAllows(source, key)) {
        before.remove(prepared->url);
        return std::nullopt;
    }
    if (expected && !persistProvenance(before, *prepared, key, *expected,
                                       digests ? std::optional<std::string>(digests->jpegSHA256) : std::nullopt)) {
        invalidate(before, *prepared, source, key);
        return std::nullopt;
    }
    remember(before, *prepared, source, key);
    noteWritten(before, prepared->url);
    return prepared;
}

// Registers the source's orientation for a descriptor-bound preview; nothing
// when it is unknown (the preview's own metadata then applies).
void registerOrientation(const std::optional<ImageDisplayOrientation>& orientation,
                         const std::filesystem::path& preview) {
    if (orientation) ImageOrientationRegistry::shared().registerOrientation(*orientation, preview);
}

std::optional<PreparedRawFullPreview> descriptorBoundLookup(CacheFolder& folder, const std::filesystem::path& source,
                                                            const std::string& key, const std::string& asset,
                                                            const std::optional<ImageDisplayOrientation>& orientation) {
    for (auto kind : allSources) {
        PreparedRawFullPreview candidate{
            folder.url() / descriptorBoundPreviewName(source, key, asset, kind), kind};
        auto size = folder.size(candidate.url);
        if (size && *size >= RawFullPreviewCache::minimumPreviewBytes &&
            hasExpectedProvenance(folder, candidate, key, asset)) {
            noteServed(folder, candidate.url);
            registerOrientation(orientation, candidate.url);
            setRemembered(folder.previewIdentity(source, key), candidate);
            return candidate;
        }
        if (folder.exists(candidate.url)) invalidate(folder, candidate, source, key);
    }
    return std::nullopt;
}

std::optional<PreparedRawFullPreview> descriptorBoundRememberedFullPreview(const std::filesystem::path& source,
                                                                           const std::string& key,
                                                                           const std::string& asset,
                                                                           const std::optional<ImageDisplayOrientation>& orientation) {
    StorageStep step;
    CacheFolder folder;
    return descriptorBoundLookup(folder, source, key, asset, orientation);
}

std::optional<PreparedRawFullPreview> prepareDescriptorBound(int descriptor, const std::filesystem::path& source,
                                                             const std::string& key, const std::string& asset,
                                                             const std::optional<ImageDisplayOrientation>& orientation,
                                                             const std::function<bool()>& bindingIsValid,
                                                             std::vector<std::uint8_t>* extractedBytes,
                                                             const KnownEmbeddedJPEG* known) {
    if (!bindingIsValid()) return std::nullopt;
    std::optional<StorageStep> step(std::in_place);
    CacheFolder before;
    if (auto found = descriptorBoundLookup(before, source, key, asset, orientation)) return found;
    if (!before.root(true)) return std::nullopt;
    TemporaryCacheFile temporary(before, ".raw-descriptor-extract-");
    step.reset();
    if (!bindingIsValid()) return std::nullopt;

    std::optional<CopyDigests> digests;
    std::vector<std::uint8_t> copied;
    auto kind = extractJpegFromRaw(before, source, descriptor, temporary.url(), CopyHashing::preview, digests,
                                   extractedBytes ? &copied : nullptr, known);
    if (!kind || !bindingIsValid()) return std::nullopt;

    step.emplace();
    if (!bindingIsValid()) return std::nullopt;
    auto prepared =
        moveIntoPlace(before, temporary.url(), descriptorBoundPreviewName(source, key, asset, *kind), *kind);
    if (!prepared) return std::nullopt;
    const auto previewDigest = digests ? std::optional<std::string>(digests->jpegSHA256) : std::nullopt;
    if (!bindingIsValid() || !persistProvenance(before, *prepared, key, asset, previewDigest) || !bindingIsValid()) {
        invalidate(before, *prepared, source, key);
        return std::nullopt;
    }
    noteWritten(before, prepared->url);
    if (before.exists(prepared->url)) {
        registerOrientation(orientation, prepared->url);
        setRemembered(before.previewIdentity(source, key), *prepared);
        if (extractedBytes && digests) *extractedBytes = std::move(copied);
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

std::optional<std::filesystem::path> RawFullPreviewCache::prepareFullPreview(const ImportMediaItem& item) {
    if (!isRawURL(item.url)) return item.url;
    auto prepared = prepareFullPreviewArtifact(item);
    if (!prepared) return std::nullopt;
    return prepared->url;
}

std::optional<PreparedRawFullPreview> RawFullPreviewCache::prepareFullPreviewArtifact(const ImportMediaItem& item) {
    if (!isRawURL(item.url)) return std::nullopt;
    return prepareFullPreview(item.url, item.cacheRevisionKey, std::nullopt);
}

std::filesystem::path raw_full_preview_detail::descriptorSourceURL(std::string_view sourceFilename) {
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
    const std::string key(cacheKey);
    std::optional<StorageStep> step(std::in_place);
    CacheFolder folder;
    if (auto found = lookup(folder, source, key, sourceAssetSHA256)) return found;
    const std::string work = folder.url() / folder.previewIdentity(source, key);
    step.reset();
    return coordinatedFullPreviewPreparation(
        work, sourceAssetSHA256.value_or(""),
        [&] { return rememberedFullPreview(source, key, sourceAssetSHA256); },
        [&] { return preparePathBound(folder, source, key, sourceAssetSHA256); });
}

std::optional<PreparedRawFullPreview> RawFullPreviewCache::prepareFullPreview(
    int readOnlySourceDescriptor, std::string_view sourceFilename, std::string_view cacheKey,
    std::string_view sourceAssetSHA256, const std::function<bool()>& sourceBindingIsValid,
    std::vector<std::uint8_t>* extractedPreviewBytes, const KnownEmbeddedJPEG* knownPreview) {
    if (extractedPreviewBytes) extractedPreviewBytes->clear();
    if (readOnlySourceDescriptor < 0 || !isLowerHexSha256(sourceAssetSHA256)) return std::nullopt;
    if (sourceFilename.empty() || sourceFilename == "." || sourceFilename == ".." ||
        sourceFilename.find('/') != std::string_view::npos || sourceFilename.find('\0') != std::string_view::npos)
        return std::nullopt;
    if (cacheKey.find('/') != std::string_view::npos || cacheKey.find('\0') != std::string_view::npos)
        return std::nullopt;
    const auto source = descriptorSourceURL(sourceFilename);
    if (!isRawURL(source) || !sourceBindingIsValid) return std::nullopt;

    const std::string key(cacheKey);
    const std::string asset(sourceAssetSHA256);
    const int descriptor = readOnlySourceDescriptor;
    const auto& binding = sourceBindingIsValid;
    if (!binding()) return std::nullopt;
    // The orientation comes from the very bytes being prepared, read through
    // the descriptor itself; unknown when they cannot be read.
    const auto orientation = rawSourceOrientation(descriptor, source);
    if (!binding()) return std::nullopt;
    const std::string work = (fullPreviewCacheDirectory() / descriptorPreviewIdentity(source, key, asset)).string();
    return coordinatedFullPreviewPreparation(
        work, asset, [&] { return descriptorBoundRememberedFullPreview(source, key, asset, orientation); },
        [&] {
            return prepareDescriptorBound(descriptor, source, key, asset, orientation, binding, extractedPreviewBytes,
                                          knownPreview);
        });
}

}  // namespace kelvora
