#pragma once
// The canonical render of a photo: fixed-format premultiplied RGBA8 buffers
// at bounded sizes computed from the decoded, upright pixels, the digest of
// the full-resolution pixels, and the token under which the decoded image is
// handed on to the analysis engine. Also the digest inputs of the stable photo
// id, the collision-guard digest and the substitute full-visual digest.
//
// The pixels come from our own integer pipeline (canonical_pixels.h), so the
// same decoded picture gives the same bytes, and the same ids, on every run
// and machine of this build.
//
// Every function may run on any thread, several at once; they block on file
// reads and decoding and keep no shared state apart from the hand-off store
// and the diagnostic counters.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/identity/import_photo_decoded_visual_handoff.h"
#include "engine/core/import_photo_identity.h"
#include "engine/imaging/image.h"
#include "engine/imaging/image_display_orientation.h"
#include "engine/imaging/nikon_embedded_jpeg_extractor.h"

namespace kelvora {

inline constexpr std::int64_t kCanonicalEvidenceMaxPixelSize = 1024;
inline constexpr std::int64_t kCanonicalPrimaryMaxPixelSize = 256;

struct ImportPhotoCanonicalRender {
    std::vector<std::uint8_t> primaryPixels;
    std::int64_t primaryWidth = 0;
    std::int64_t primaryHeight = 0;
    // The evidence render: the pixels of the verification, collision and
    // guard renders, which are one and the same, held once.
    std::vector<std::uint8_t> evidencePixels;
    std::int64_t verificationWidth = 0;
    std::int64_t verificationHeight = 0;
    std::int64_t collisionWidth = 0;
    std::int64_t collisionHeight = 0;
    std::int64_t guardWidth = 0;
    std::int64_t guardHeight = 0;
    std::int64_t sourcePixelWidth = 0;
    std::int64_t sourcePixelHeight = 0;
    std::optional<std::string> fullVisualDigest;
    // Compared by identity.
    ImportPhotoDecodedVisualHandoff::TokenRef decodedVisualHandoff;

    bool operator==(const ImportPhotoCanonicalRender&) const = default;
};

// The full-size preview of a RAW file, prepared by the full-preview cache.
// RAW files are rendered from it. Implemented above this area and wired by
// the composition root. Any thread; may block while the preview is prepared.
class RawFullPreviewProvider {
public:
    virtual ~RawFullPreviewProvider() = default;
    // The prepared preview's JPEG file, or none (refused key, wrong expected
    // SHA-256, failed preparation).
    virtual std::optional<std::filesystem::path> preparedFullPreview(
        const std::filesystem::path& source, const std::string& cacheRevisionKey,
        const std::optional<std::string>& expectedAssetSHA256) = 0;

    // The preview made from exactly the bytes behind an open read-only
    // descriptor (left open) whose whole-file digest is `expectedAssetSHA256`.
    // `sourceBindingIsValid` answers true only while the caller's view of the
    // file is current; a false answer at any step gives none. The default
    // offers no descriptor-bound preparation.
    virtual std::optional<std::filesystem::path> preparedFullPreview(
        int readOnlySourceDescriptor, const std::string& sourceFilename, const std::string& cacheRevisionKey,
        const std::string& expectedAssetSHA256, const std::function<bool()>& sourceBindingIsValid) {
        (void)readOnlySourceDescriptor, (void)sourceFilename, (void)cacheRevisionKey, (void)expectedAssetSHA256,
            (void)sourceBindingIsValid;
        return std::nullopt;
    }

    // A descriptor-bound preview and, when this call extracted it, its bytes
    // exactly as in the file (empty: read the file).
    struct ExtractedPreview {
        std::filesystem::path url;
        std::vector<std::uint8_t> bytes;
    };
    // As the descriptor-bound preparedFullPreview, handing over the bytes the
    // extraction copied so the caller decodes them without reading the
    // preview again. `knownPreview` (may be null): an embedded JPEG the
    // caller read through the descriptor while hashing the file, which the
    // extraction may write instead of reading it again. The default gives
    // the file only.
    virtual std::optional<ExtractedPreview> extractedFullPreview(int readOnlySourceDescriptor,
                                                                 const std::string& sourceFilename,
                                                                 const std::string& cacheRevisionKey,
                                                                 const std::string& expectedAssetSHA256,
                                                                 const std::function<bool()>& sourceBindingIsValid,
                                                                 const KnownEmbeddedJPEG* knownPreview) {
        (void)knownPreview;
        auto url = preparedFullPreview(readOnlySourceDescriptor, sourceFilename, cacheRevisionKey, expectedAssetSHA256,
                                       sourceBindingIsValid);
        if (!url) return std::nullopt;
        return ExtractedPreview{std::move(*url), {}};
    }
};

// What a canonical render needs from outside this area.
struct CanonicalRenderContext {
    using Decoder = std::function<std::optional<Image>(const std::filesystem::path&)>;
    using OrientationLookup = std::function<std::optional<ImageDisplayOrientation>(const std::filesystem::path&)>;

    // Decodes image 0 of a file without orientation; empty: the shared photo
    // decoder, refusing damaged data.
    Decoder decoder;
    // The orientation the preview machinery registered for a file; consulted
    // before the file's own metadata. Empty: nothing is registered.
    OrientationLookup registeredOrientation;
    // Where display images are published; null: the process-wide store.
    ImportPhotoDecodedVisualHandoff* handoff = nullptr;
    // RAW previews; null: RAW files cannot be rendered.
    RawFullPreviewProvider* rawFullPreview = nullptr;
};

// Renders an upright decoded image: evidence (long side at most 1024, exact
// area average, premultiplied), primary (nearest reduction to 256), the
// source size and the full-visual digest. No token.
std::expected<ImportPhotoCanonicalRender, ImportPhotoIdentityError> canonicalRender(const Image& displayImage);

// The full-visual digest of an upright image on its own (the collision guards
// re-examine files with it); none for an image without pixels.
std::optional<std::string> canonicalFullVisualEvidenceDigest(const Image& image);

// A render together with the upright image it was made from, not yet handed
// over: the caller publishes the image once the render's identity is accepted,
// so a render that ends unknown or ambiguous never evicts an image from the
// hand-off store.
struct UprightCanonicalRender {
    ImportPhotoCanonicalRender render;
    Image display;
    // The file's revision witness as observed before decoding (renders of a
    // file only).
    std::optional<std::string> revisionWitness;
};

// Decodes image 0 of the file at `url` for an identity (damaged data makes it
// unreadable rather than decoded in part) and turns it upright: the
// registered orientation, else the file's metadata. None when it cannot be
// decoded.
std::optional<Image> decodeUprightForIdentity(const std::filesystem::path& url, const CanonicalRenderContext& context);

// The one render of a file, used for photos and for RAW full previews alike:
// decodes it (decodeUprightForIdentity), renders it, and checks that its
// revision witness did not change meanwhile. Fails with unreadableImage(path)
// when the file cannot be observed or decoded, canonicalRenderFailed when the
// witness changed. Publishes nothing.
std::expected<UprightCanonicalRender, ImportPhotoIdentityError> renderFile(const std::filesystem::path& url,
                                                                           const CanonicalRenderContext& context);

// The render of a RAW photo's prepared preview: from the bytes its extraction
// handed over when there are any and no decoder is injected (decoded and
// turned upright exactly as renderFile would decode the file: the registered
// orientation of the preview's path, else the bytes' own metadata), else
// renderFile of the preview. Publishes nothing.
std::expected<UprightCanonicalRender, ImportPhotoIdentityError> renderPreview(
    const RawFullPreviewProvider::ExtractedPreview& preview, const CanonicalRenderContext& context);

// A decode begun before the orientation it is turned by is known (a RAW
// photo's preview, decoded while its cache file is prepared): the image as
// stored and, when asked for, its render taken as upright, made while it was
// decoded.
struct EarlyDecode {
    Image decoded;
    std::optional<std::expected<ImportPhotoCanonicalRender, ImportPhotoIdentityError>> renderAsStored;
};
// None when the bytes cannot be decoded for an identity (damaged data included).
std::optional<EarlyDecode> decodeEarly(std::span<const std::uint8_t> bytes, bool renderAsStored);
// The render of an early decode turned by `orientation`: the one made while
// decoding when that is `up`, else made now. Equal to renderBytes of the same
// bytes with `orientation` as override. Publishes nothing.
std::expected<UprightCanonicalRender, ImportPhotoIdentityError> renderEarlyDecode(EarlyDecode early,
                                                                                  ImageDisplayOrientation orientation);
// The orientation renderPreview turns `preview` by: the one registered for
// its path, else the one its bytes declare (its file's, when it has no bytes).
ImageDisplayOrientation previewOrientation(const RawFullPreviewProvider::ExtractedPreview& preview,
                                           const CanonicalRenderContext& context);

// renderFile, then the display image is published for `url` under the witness
// observed before decoding.
std::expected<ImportPhotoCanonicalRender, ImportPhotoIdentityError> canonicalRender(
    const std::filesystem::path& url, const CanonicalRenderContext& context = {});

// Called with the upright image of a render as soon as its decode has
// returned, while the render's digests are still being taken: on the decoding
// thread, at most once, never for a decode that failed. The image is the
// render's `display`. It must return soon (it may hand the image to other
// threads, which only read it).
using DecodedImageHook = std::function<void(const Image&)>;

// Renders encoded bytes already read (through a native observation) from
// `handoffURL`, for an identity (damaged data is unreadableImage). The
// orientation is `orientationOverride` when given, else the one the bytes
// declare (values outside 1...8 render upright). Publishes nothing. An
// upright JPEG, rendered while it is decoded, is shown to `onDecoded` (when
// set) once its decode returned; other renders are not.
std::expected<UprightCanonicalRender, ImportPhotoIdentityError> renderBytes(
    std::span<const std::uint8_t> immutableData, const std::filesystem::path& handoffURL,
    std::optional<ImageDisplayOrientation> orientationOverride, const DecodedImageHook& onDecoded = {});

// renderBytes, then the display image is published for `handoffURL` under
// `revisionWitness` (pass the witness of the file as the bytes were read, so
// pixels of an older version are never handed out for a newer one), else
// under the file's current one.
std::expected<ImportPhotoCanonicalRender, ImportPhotoIdentityError> canonicalRender(
    std::span<const std::uint8_t> immutableData, const std::filesystem::path& handoffURL,
    std::optional<ImageDisplayOrientation> orientationOverride, const CanonicalRenderContext& context = {},
    const std::optional<std::string>& revisionWitness = std::nullopt);

// The hand-off store of a context (its own, else the process-wide one).
ImportPhotoDecodedVisualHandoff& handoffStore(const CanonicalRenderContext& context);

struct VisualIdentityDigests {
    std::string primary;
    std::string verification;
    std::vector<std::uint8_t> primaryInput;
    std::vector<std::uint8_t> verificationInput;
};

// The primary and verification digests with their inputs:
// "kelvora-photo-v3|canonical-visual-rgba8-v3|visual=WxH|rgba8|" + primary pixels, and
// "kelvora-photo-v3-verify|canonical-visual-rgba8-v3|visual=WxH|rgba8|" + evidence pixels.
VisualIdentityDigests visualIdentityDigests(const ImportPhotoCanonicalRender& render);
// The same inputs without their digests (for digesters of the caller's own).
VisualIdentityDigests visualIdentityDigestInputs(const ImportPhotoCanonicalRender& render);
// The SHA-256 hex of each input above, hashed from its text and the render's
// pixels in place (no copy of the pixels); equal to visualIdentityDigests'.
std::string primaryVisualDigest(const ImportPhotoCanonicalRender& render);
std::string verificationVisualDigest(const ImportPhotoCanonicalRender& render);

// "kelvora-canonical-guard-v3|visual=WxH|sample=WxH|rgba8-source-space|" + evidence pixels.
std::string makeCanonicalGuardDigest(const ImportPhotoCanonicalRender& render);

// "kelvora-injected-full-visual-v1|visual=WxH|rgba8|" + evidence pixels.
std::string makeInjectedFullVisualDigest(const ImportPhotoCanonicalRender& render);

}  // namespace kelvora
