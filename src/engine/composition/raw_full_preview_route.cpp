/*
 * Adapts the process-wide full-preview cache to the RawFullPreviewProvider interface that the
 * identity resolver renders RAW photos through, and builds the application's render context around
 * it. Each of the three methods forwards to RawFullPreviewCache::prepareFullPreview and keeps the
 * prepared preview's URL, and a failed preparation becomes none.
 */
#include "engine/composition/raw_full_preview_route.h"

#include "engine/imaging/image_orientation_registry.h"
#include "engine/imaging/raw_full_preview_cache.h"

namespace kelvora {

RawFullPreviewCacheRoute& RawFullPreviewCacheRoute::shared() {
    // A function-local static is made once across threads; the route carries no state, so every
    // caller shares this one object.
    static RawFullPreviewCacheRoute route;
    return route;
}

// Path-based form; here the expected hash is optional, while the descriptor forms require one.
std::optional<std::filesystem::path> RawFullPreviewCacheRoute::preparedFullPreview(
    const std::filesystem::path& source, const std::string& cacheRevisionKey,
    const std::optional<std::string>& expectedAssetSHA256) {
    auto prepared = RawFullPreviewCache::prepareFullPreview(source, cacheRevisionKey, expectedAssetSHA256);
    if (!prepared) return std::nullopt;
    return prepared->url;
}

std::optional<std::filesystem::path> RawFullPreviewCacheRoute::preparedFullPreview(
    int readOnlySourceDescriptor, const std::string& sourceFilename, const std::string& cacheRevisionKey,
    const std::string& expectedAssetSHA256, const std::function<bool()>& sourceBindingIsValid) {
    auto prepared = RawFullPreviewCache::prepareFullPreview(readOnlySourceDescriptor, sourceFilename, cacheRevisionKey,
                                                            expectedAssetSHA256, sourceBindingIsValid);
    if (!prepared) return std::nullopt;
    return prepared->url;
}

// Same call as the descriptor overload, but the cache also fills extracted.bytes and gets
// knownPreview; the bytes come back only when preparation succeeds.
std::optional<RawFullPreviewProvider::ExtractedPreview> RawFullPreviewCacheRoute::extractedFullPreview(
    int readOnlySourceDescriptor, const std::string& sourceFilename, const std::string& cacheRevisionKey,
    const std::string& expectedAssetSHA256, const std::function<bool()>& sourceBindingIsValid,
    const KnownEmbeddedJPEG* knownPreview) {
    ExtractedPreview extracted;
    auto prepared = RawFullPreviewCache::prepareFullPreview(readOnlySourceDescriptor, sourceFilename, cacheRevisionKey,
                                                            expectedAssetSHA256, sourceBindingIsValid, &extracted.bytes,
                                                            knownPreview);
    if (!prepared) return std::nullopt;
    extracted.url = prepared->url;
    return extracted;
}

CanonicalRenderContext applicationCanonicalRenderContext() {
    CanonicalRenderContext context;
    // The orientation is looked up in the shared registry on each call, so orientations registered
    // later are seen.
    context.registeredOrientation = [](const std::filesystem::path& file) {
        return ImageOrientationRegistry::shared().registeredOrientation(file);
    };
    // Points at the static route, so copies of the context stay valid as long as that static
    // lives.
    context.rawFullPreview = &RawFullPreviewCacheRoute::shared();
    return context;
}

}  // namespace kelvora
