#pragma once
// Wiring between photo identity and the full-preview cache: identity renders
// RAW photos through their full-size preview, and the cache lives above the
// identity area, so the two meet here.

#include "engine/identity/import_photo_canonical_render.h"

namespace kelvora {

// The full-preview cache as the identity resolver's RAW render route. Stateless
// (the cache itself is process-wide); any thread; blocks while a preview is
// prepared.
class RawFullPreviewCacheRoute final : public RawFullPreviewProvider {
public:
    static RawFullPreviewCacheRoute& shared();

    std::optional<std::filesystem::path> preparedFullPreview(
        const std::filesystem::path& source, const std::string& cacheRevisionKey,
        const std::optional<std::string>& expectedAssetSHA256) override;

    std::optional<std::filesystem::path> preparedFullPreview(
        int readOnlySourceDescriptor, const std::string& sourceFilename, const std::string& cacheRevisionKey,
        const std::string& expectedAssetSHA256, const std::function<bool()>& sourceBindingIsValid) override;

    std::optional<ExtractedPreview> extractedFullPreview(int readOnlySourceDescriptor,
                                                         const std::string& sourceFilename,
                                                         const std::string& cacheRevisionKey,
                                                         const std::string& expectedAssetSHA256,
                                                         const std::function<bool()>& sourceBindingIsValid,
                                                         const KnownEmbeddedJPEG* knownPreview) override;
};

// The render context of the running application: the shared photo decoder,
// orientations registered by the preview machinery, the process-wide hand-off
// and the full-preview cache for RAW photos.
CanonicalRenderContext applicationCanonicalRenderContext();

}  // namespace kelvora
