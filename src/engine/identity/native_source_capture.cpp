/*
 * Captures one observation of a photo file. It opens the canonical path without following a final
 * link and fingerprints the open descriptor. It then hashes the bytes, keeping either the whole
 * file, only the chosen embedded JPEG of a Nikon RAW, or nothing. Finally it fingerprints again,
 * so the digest belongs to one unchanged version of the file. Any failure returns null.
 */
#include "engine/identity/native_source_capture.h"

#include <fcntl.h>

#include "engine/imaging/nikon_embedded_jpeg_extractor.h"
#include "engine/imaging/photo_decoder.h"

namespace kelvora {

std::shared_ptr<const NativeSourceObservation> captureNativeSourceObservation(
    const ImportPhotoIdentityRequest& request, const std::function<void(const std::filesystem::path&)>& preparationHook,
    ObservedBytes observedBytes) {
    auto canonical = canonicalFilePath(request.url);
    if (!canonical) return nullptr;
    // O_NONBLOCK only guards the open against a FIFO; regular-file reads ignore it.
    UniqueFd fd(::open(canonical->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return nullptr;
    auto before = NativeSourceFingerprint::ofDescriptor(fd.get());
    if (!before) return nullptr;
    // The hook runs after the first fingerprint, so a change it makes to the file shows up in the
    // later comparison and yields null.
    if (preparationHook) preparationHook(*canonical);

    std::string digest;
    std::optional<FileBytes> bytes;
    KeptBytes embeddedPreview;
    std::uint64_t embeddedPreviewOffset = 0;
    // Retained Nikon RAW keeps the digest plus the embedded preview bytes. The hash-only mode or
    // any other RAW keeps the digest alone. Every other file keeps its whole bytes with the
    // digest.
    if (observedBytes == ObservedBytes::retained && NikonEmbeddedJPEGExtractor::isNikonRawExtension(request.url)) {
        // The JPEG the full preview is extracted from, kept from the hash's
        // own read so the identity can decode it without reading it again.
        KeptRange range;
        // When no JPEG is found, or the best is empty or larger than kMaxKeptEmbeddedPreviewBytes,
        // `range` stays default-constructed.
        if (auto best = NikonEmbeddedJPEGExtractor::chooseBest(NikonEmbeddedJPEGExtractor::jpegLocations(fd.get()));
            best && best->length > 0 && static_cast<std::uint64_t>(best->length) <= kMaxKeptEmbeddedPreviewBytes)
            range = {best->offset, static_cast<std::uint64_t>(best->length)};
        auto d = sha256HexOfDescriptor(fd.get(), before->byteCount, range, embeddedPreview);
        if (!d) return nullptr;
        digest = std::move(*d);
        embeddedPreviewOffset = range.offset;
    } else if (observedBytes == ObservedBytes::hashOnly || photo_decoder::isRawExtension(request.url)) {
        auto d = sha256HexOfDescriptor(fd.get(), before->byteCount);
        if (!d) return nullptr;
        digest = std::move(*d);
    } else {
        auto owned = ownedDataAndDigest(fd.get(), before->byteCount);
        if (!owned) return nullptr;
        digest = std::move(owned->sha256);
        bytes = std::move(owned->bytes);
    }
    auto after = NativeSourceFingerprint::ofDescriptor(fd.get());
    // A differing fingerprint means the file changed while it was read, so the digest could mix
    // two versions.
    if (!after || *after != *before) return nullptr;
    const bool unstable = fileSystemHasUnstableInodes(canonical->string(), fd.get());
    return std::make_shared<const NativeSourceObservation>(std::move(fd), std::move(*canonical), *before,
                                                           std::move(digest), std::move(bytes), unstable,
                                                           std::move(embeddedPreview), embeddedPreviewOffset);
}

}  // namespace kelvora
