// Batch extraction: the embedded JPEG of each file first, then one exiftool
// run per tag for the files still without a preview, inside a private working
// folder of the cache folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unique_fd.h"
#include "base/uuid.h"
#include "engine/core/import_media_item.h"
#include "engine/imaging/checked_folder.h"
#include "engine/imaging/exiftool_runner.h"
#include "engine/imaging/nikon_embedded_jpeg_extractor.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/imaging/raw_full_preview_cache_internal.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora {

using namespace raw_full_preview_detail;
namespace storage = KelvoraRuntimeStorage;

namespace {

using Source = std::pair<std::filesystem::path, std::string>;

std::optional<PreparedRawFullPreview> prepareNikonPreview(CacheFolder& folder, const std::filesystem::path& source,
                                                          const std::string& key) {
    // The extractor declines every other kind at once; so does this step.
    if (!NikonEmbeddedJPEGExtractor::isNikonRawExtension(source)) return std::nullopt;
    if (!revisionKeyAllows(source, key)) return std::nullopt;
    // One file's steps share one set of protected roots (the copy takes milliseconds).
    storage::ProductStoreOperationScope step;
    auto* root = folder.root(true);
    if (!root) return std::nullopt;
    const auto temporary = temporaryCacheURL(folder.url(), ".nikon-extract-");
    struct Cleanup {
        CacheFolder& folder;
        const std::filesystem::path& url;
        ~Cleanup() { folder.remove(url); }
    } cleanup{folder, temporary};
    auto relative = folder.relative(temporary);
    if (!relative) return std::nullopt;
    {
        UniqueFd out = root->createExclusiveFile(*relative, true, 0600);
        if (!out || !NikonEmbeddedJPEGExtractor::extractBestJPEG(source, out.get())) return std::nullopt;
        struct stat st {};
        if (::fstat(out.get(), &st) != 0 || st.st_size < RawFullPreviewCache::minimumPreviewBytes) return std::nullopt;
    }
    if (!revisionKeyAllows(source, key)) return std::nullopt;
    PreparedRawFullPreview prepared{
        folder.url() / pathBoundPreviewName(source, key, RawFullPreviewSource::nikonEmbeddedJPEG),
        RawFullPreviewSource::nikonEmbeddedJPEG};
    folder.remove(prepared.url);
    auto to = folder.relative(prepared.url);
    if (!to || !root->moveFile(*relative, *to)) return std::nullopt;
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

    // exiftool runs inside the folder; the descriptor must name exactly the
    // folder just made (its parent is the 0700 cache folder) and lie outside
    // the product stores.
    auto override = currentOverride();
    UniqueFd batchFd = imaging_io::openCheckedFolder(
        batch->url(), override && override->fileManager ? *override->fileManager : RuntimeFileManager::defaultManager(),
        override ? override->homeDirectory : std::nullopt);
    if (!batchFd) return {};

    std::vector<std::string> arguments{"-b", tag, "-w!", "%f.jpg"};
    for (const auto* item : allowed) arguments.push_back(item->first.string());
    if (!ExifToolRunner::runInDirectory(arguments, batchFd.get(), allowed.size())) return {};

    std::set<std::filesystem::path> prepared;
    for (const auto* item : allowed) {
        const auto& [source, key] = *item;
        storage::ProductStoreOperationScope step;  // this file's publication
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
        folder.remove(preview.url);
        auto to = folder.relative(preview.url);
        if (!to || !root->moveFile(batchName + "/" + output, *to)) continue;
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
        CacheFolder folder;
        for (const auto& item : sources) {
            if (prepareNikonPreview(folder, item.first, item.second)) any = true;
            else pending.push_back(item);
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
