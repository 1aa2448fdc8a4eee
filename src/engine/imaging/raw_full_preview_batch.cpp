// Batch extraction: the embedded JPEG of each file first, then one exiftool
// run per tag for the files still without a preview, inside a private working
// folder of the cache folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <vector>

#include "base/unique_fd.h"
#include "base/uuid.h"
#include "engine/core/import_media_item.h"
#include "engine/imaging/exiftool_runner.h"
#include "engine/imaging/nikon_embedded_jpeg_extractor.h"
#include "engine/imaging/photo_file_io.h"
#include "engine/imaging/preview_flush_lane.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/imaging/raw_full_preview_cache_internal.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora {

using namespace raw_full_preview_detail;
namespace storage = KelvoraRuntimeStorage;

namespace {

using Source = std::pair<std::filesystem::path, std::string>;

// The embedded-JPEG step of a batch for one file: the largest embedded JPEG
// copied into a temporary file of the cache folder and verified, but not yet
// flushed; the descriptor goes to the flush lane, whose answer is `flushed`.
std::optional<std::filesystem::path> copyNikonPreview(CacheFolder& folder, PreviewFlushLane::Pending& flushed,
                                                      const std::filesystem::path& source, const std::string& key) {
    // The extractor declines every other kind at once; so does this step.
    if (!NikonEmbeddedJPEGExtractor::isNikonRawExtension(source)) return std::nullopt;
    if (!revisionKeyAllows(source, key)) return std::nullopt;
    if (!folder.root(true)) return std::nullopt;
    const auto temporary = temporaryCacheURL(folder.url(), ".nikon-extract-");
    UniqueFd out = folder.create(temporary);
    bool copied = false;
    if (out) {
        if (auto file = imaging_io::openRegularFile(source)) {
            auto best = NikonEmbeddedJPEGExtractor::chooseBest(NikonEmbeddedJPEGExtractor::jpegLocations(file->fd.get()));
            struct stat st {};
            copied = best && NikonEmbeddedJPEGExtractor::extract(*best, file->fd.get(), out.get(), false) &&
                     ::fstat(out.get(), &st) == 0 && st.st_size >= RawFullPreviewCache::minimumPreviewBytes;
        }
    }
    if (!copied) {
        folder.remove(temporary);
        return std::nullopt;
    }
    flushed = PreviewFlushLane::submit(std::move(out));
    return temporary;
}

// Names a flushed preview: moved into place only once it is on stable
// storage, so no crash can leave a preview under its final name whose bytes
// never reached the disk.
std::optional<PreparedRawFullPreview> publishNikonPreview(CacheFolder& folder, const std::filesystem::path& temporary,
                                                          bool flushed, const std::filesystem::path& source,
                                                          const std::string& key) {
    struct Cleanup {
        CacheFolder& folder;
        const std::filesystem::path& url;
        ~Cleanup() { folder.remove(url); }
    } cleanup{folder, temporary};
    if (!flushed || !revisionKeyAllows(source, key)) return std::nullopt;
    PreparedRawFullPreview prepared{
        folder.url() / pathBoundPreviewName(source, key, RawFullPreviewSource::nikonEmbeddedJPEG),
        RawFullPreviewSource::nikonEmbeddedJPEG};
    if (!folder.move(temporary, prepared.url)) return std::nullopt;
    if (!revisionKeyAllows(source, key)) {
        folder.remove(prepared.url);
        return std::nullopt;
    }
    remember(folder, prepared, source, key);
    noteWritten(folder, prepared.url);
    return prepared;
}

// One exiftool run over the sources for one tag; the sources whose previews
// were prepared.
std::set<std::filesystem::path> extractBatchWithExifTool(const std::string& tag, const std::vector<Source>& items,
                                                         RawFullPreviewSource kind) {
    // Files sharing a stem would write the same "<stem>.jpg", and one would be
    // given the other's preview: they stay pending for one-by-one preparation.
    std::vector<std::filesystem::path> urls;
    for (const auto& item : items) urls.push_back(item.first);
    const auto duplicates = RawFullPreviewCache::duplicateNameStems(urls);
    std::vector<const Source*> allowed;
    for (const auto& item : items)
        if (item.first.is_absolute() && !duplicates.contains(item.first.stem().string()) &&
            revisionKeyAllows(item.first, item.second))
            allowed.push_back(&item);
    if (allowed.empty()) return {};

    const std::string batchName = "_Batch-" + Uuid::random().uppercased();
    CacheFolder folder;
    auto root = folder.root(true);
    if (!root || root->fileExists(batchName)) return {};
    auto batch = root->subdirectory(batchName, true);
    if (!batch) return {};
    struct Cleanup {
        storage::SecureDirectory* root;
        const std::string& name;
        ~Cleanup() { root->removeDirectoryRecursively(name); }
    } cleanup{root, batchName};

    // exiftool runs inside the folder just made (its parent is the 0700 cache
    // folder), which its secure directory checked to lie outside the product
    // stores when it opened it.
    UniqueFd batchFd(::fcntl(batch->descriptor(), F_DUPFD_CLOEXEC, 0));
    if (!batchFd) return {};

    std::vector<std::string> arguments{"-b", tag, "-w!", "%f.jpg"};
    for (const auto* item : allowed) arguments.push_back(item->first.string());
    if (!ExifToolRunner::runInDirectory(arguments, batchFd.get(), allowed.size())) return {};

    std::set<std::filesystem::path> prepared;
    for (const auto* item : allowed) {
        const auto& [source, key] = *item;
        const std::string output = source.stem().string() + ".jpg";
        struct stat st {};
        if (::fstatat(batchFd.get(), output.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_nlink != 1 || st.st_size < RawFullPreviewCache::minimumPreviewBytes)
            continue;
        // exiftool created the output with its umask; the cache holds 0600 files.
        {
            UniqueFd written(::openat(batchFd.get(), output.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat held {};
            if (!written || ::fstat(written.get(), &held) != 0 || held.st_ino != st.st_ino ||
                ::fchmod(written.get(), 0600) != 0)
                continue;
        }
        if (!revisionKeyAllows(source, key)) continue;
        PreparedRawFullPreview preview{folder.url() / pathBoundPreviewName(source, key, kind),
                                       kind};
        // Moved out of the working folder by its descriptor: renameat between
        // the two folders this batch opened and checked.
        struct stat existing {};
        if (::fstatat(root->descriptor(), preview.url.filename().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
            !(S_ISREG(existing.st_mode) && existing.st_nlink == 1))
            continue;
        if (::renameat(batchFd.get(), output.c_str(), root->descriptor(), preview.url.filename().c_str()) != 0)
            continue;
        if (!revisionKeyAllows(source, key)) {
            folder.remove(preview.url);
            continue;
        }
        remember(folder, preview, source, key);
        noteWritten(folder, preview.url);
        prepared.insert(source);
    }
    return prepared;
}

}  // namespace

std::set<std::string> RawFullPreviewCache::duplicateNameStems(const std::vector<std::filesystem::path>& urls) {
    std::set<std::string> seen, duplicates;
    for (const auto& url : urls) {
        std::string stem = url.stem().string();
        if (!seen.insert(stem).second) duplicates.insert(stem);
    }
    return duplicates;
}

bool RawFullPreviewCache::extractJpegFromRawBatch(const std::vector<ImportMediaItem>& items) {
    std::vector<Source> sources;
    sources.reserve(items.size());
    for (const auto& item : items) sources.emplace_back(item.url, item.cacheRevisionKey);
    if (sources.empty()) return true;
    bool any = false;
    std::vector<Source> pending;
    {
        // Copy files while those before are flushed (several at once on the
        // shared flush lane); name each preview once its own flush has ended.
        // At most `kUnflushed` copies wait (bounded memory of dirty pages).
        // Failures stay pending in their order.
        constexpr std::size_t kUnflushed = 8;
        CacheFolder folder;
        std::vector<bool> prepared(sources.size(), false);
        struct InFlight {
            std::size_t index;
            std::filesystem::path temporary;
            PreviewFlushLane::Pending flushed;
        };
        std::deque<InFlight> inFlight;
        auto finishOldest = [&] {
            auto oldest = std::move(inFlight.front());
            inFlight.pop_front();
            const bool flushed = oldest.flushed.wait();
            prepared[oldest.index] = publishNikonPreview(folder, oldest.temporary, flushed,
                                                         sources[oldest.index].first, sources[oldest.index].second)
                                         .has_value();
        };
        for (std::size_t i = 0; i < sources.size(); ++i) {
            PreviewFlushLane::Pending flushed;
            if (auto copied = copyNikonPreview(folder, flushed, sources[i].first, sources[i].second))
                inFlight.push_back({i, std::move(*copied), std::move(flushed)});
            while (inFlight.size() > kUnflushed) finishOldest();
        }
        while (!inFlight.empty()) finishOldest();
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (prepared[i]) any = true;
            else pending.push_back(sources[i]);
        }
    }
    for (const auto& [tag, kind] : exifToolSteps) {
        if (pending.empty()) break;
        auto done = extractBatchWithExifTool(tag, pending, kind);
        if (done.empty()) continue;
        any = true;
        std::erase_if(pending, [&](const Source& s) { return done.contains(s.first); });
    }
    return any;
}

}  // namespace kelvora
