#pragma once
// What the identity resolver needs of the canonical render and of the RAW
// full-preview cache, as a set of functions. The resolver never decodes by
// itself: it calls these routes, so the composition root wires the real
// renderer, the full-preview cache and the orientation registry, and tests
// inject their own (a fake RAW preview provider, a counting renderer).
//
// Every route may be called from any thread, several at once, and must not
// call back into the resolver. An empty route counts as "not available": the
// resolution that needs it fails the way a failed render does.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/identity/import_photo_identity.h"

namespace kelvora {

// The token under which the decoded display image was handed on to the
// analysis engine. Owned by the hand-off; the resolver only passes it along.
namespace ImportPhotoDecodedVisualHandoff {
class Token;
}
using DecodedVisualHandoffToken = std::shared_ptr<const ImportPhotoDecodedVisualHandoff::Token>;

// The canonical renders of one decoded, upright image: RGBA8 premultiplied,
// rows packed, top row first. Verification, collision and guard renders are
// the evidence render (long side at most 1024); the primary render is its
// reduction to a long side of at most 256.
struct CanonicalRenderEvidence {
    std::vector<std::uint8_t> primaryPixels;
    std::int64_t primaryWidth = 0;
    std::int64_t primaryHeight = 0;
    std::vector<std::uint8_t> verificationPixels;
    std::int64_t verificationWidth = 0;
    std::int64_t verificationHeight = 0;
    std::vector<std::uint8_t> collisionPixels;
    std::int64_t collisionWidth = 0;
    std::int64_t collisionHeight = 0;
    std::vector<std::uint8_t> guardPixels;
    std::int64_t guardWidth = 0;
    std::int64_t guardHeight = 0;
    std::int64_t sourcePixelWidth = 0;
    std::int64_t sourcePixelHeight = 0;
    // SHA-256 hex of the full-resolution rows; none when it could not be computed.
    std::optional<std::string> fullVisualDigest;
    // The published display image, when the render published one.
    DecodedVisualHandoffToken decodedVisualHandoff;
};

using CanonicalRenderResult = std::expected<CanonicalRenderEvidence, ImportPhotoIdentityError>;

struct ImportPhotoIdentityRenderRoutes {
    // Renders a prepared RAW full preview at `previewURL` and publishes the
    // decoded image for the RAW photo at `photoURL` (so the analysis of the
    // RAW photo finds it under its own path).
    std::function<CanonicalRenderResult(const std::filesystem::path& previewURL,
                                        const std::filesystem::path& photoURL)>
        renderPreviewFile;

    // Renders encoded bytes already read from `handoffURL`, applying
    // `orientationOverride` (EXIF 1-8) when given, else the bytes' own
    // orientation, and publishes the decoded image for `handoffURL`.
    std::function<CanonicalRenderResult(std::span<const std::uint8_t> bytes, const std::filesystem::path& handoffURL,
                                        std::optional<std::uint32_t> orientationOverride)>
        renderBytes;

    // The full-preview cache, descriptor route: a prepared full-size preview
    // (a JPEG file) of the RAW file open at `descriptor`, or none. The
    // descriptor stays the caller's. `sourceBindingIsValid` answers true only
    // while the caller's view of the file is current.
    std::function<std::optional<std::filesystem::path>(int descriptor, const std::string& sourceFilename,
                                                       const std::string& cacheKey,
                                                       const std::string& expectedAssetSHA256,
                                                       const std::function<bool()>& sourceBindingIsValid)>
        preparedFullPreviewFromDescriptor;

    // The full-preview cache, URL route (collision guards re-examining a file).
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& sourceURL,
                                                       const std::string& cacheKey,
                                                       const std::optional<std::string>& expectedAssetSHA256)>
        preparedFullPreview;

    // The orientation (EXIF 1-8) registered for a file by the preview
    // machinery, or none.
    std::function<std::optional<std::uint32_t>(const std::filesystem::path& url)> registeredOrientation;

    // Decodes the visual source at `url`, turns it upright and returns its
    // full-resolution visual digest; none when it cannot be decoded.
    std::function<std::optional<std::string>(const std::filesystem::path& url)> fullVisualDigestOfFile;
};

}  // namespace kelvora
