// The provenance side file beside each full-size RAW preview: read on its
// own, and as the cache checks it before serving the preview. A record the
// cache writes reads back field for field.

#include <cstdint>
#include <string>

#include "base/sha256.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/imaging/raw_full_preview_cache_internal.h"
#include "fuzz/fuzz_support.h"

using namespace kelvora;
namespace detail = raw_full_preview_detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = fuzz::text(data, size);
    if (auto record = detail::decodeProvenance(bytes)) {
        const std::string written = detail::provenanceJSON(record->cacheKey, record->extractionSource,
                                                           record->sourceAssetSHA256, record->previewSHA256);
        if (!written.empty()) {
            auto again = detail::decodeProvenance(written);
            if (!again || again->cacheKey != record->cacheKey || again->extractionSource != record->extractionSource ||
                again->sourceAssetSHA256 != record->sourceAssetSHA256 || again->previewSHA256 != record->previewSHA256 ||
                again->schemaVersion != RawFullPreviewCache::provenanceSchemaVersion ||
                again->cacheVersion != RawFullPreviewCache::cacheVersion)
                fuzz::fail("a written provenance record does not read back");
        }
    }

    // The cache's own check over a preview in its folder with this side file.
    static const std::string previewBytes = "\xFF\xD8\xFF\xE0" + std::string(2048, 'p') + "\xFF\xD9";
    PreparedRawFullPreview preview;
    preview.url = RawFullPreviewCache::fullPreviewCacheDirectory() / "DSC_0001__key__full-v3-provenance.jpg";
    preview.source = RawFullPreviewSource::nikonEmbeddedJPEG;
    fuzz::writeFile(preview.url, previewBytes);
    fuzz::writeFile(detail::provenanceURL(preview.url), bytes);
    const std::string asset(64, 'a');
    (void)detail::previewHasExpectedProvenance(preview, "key", asset);
    return 0;
}
