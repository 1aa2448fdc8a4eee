#pragma once
// The capture of a native source observation for the identity: the file
// opened once, fingerprinted, hashed (keeping its bytes, or a Nikon RAW
// file's embedded JPEG, when the identity will decode them) and fingerprinted
// again. Re-entrant; blocks on file I/O; never throws.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "engine/core/import_photo_identity.h"
#include "engine/runtime/source_witness.h"

namespace kelvora {

// Whether an observation keeps the bytes it hashed (to decode them) or only
// their digest (to re-verify a cached identity).
enum class ObservedBytes { retained, hashOnly };

// Opens and observes the request's file. `preparationHook` (may be empty) runs
// once with the canonical path between the first fingerprint and the reading.
// RAW files (by the extension of the URL as requested) and hash-only
// observations are hashed without keeping their bytes; other files keep them.
// A NEF or NRW file observed to be decoded keeps its largest embedded JPEG
// (at most kMaxKeptEmbeddedPreviewBytes) from the same pass.
// No value when the file cannot be opened, is not a non-empty regular file, a
// read comes up short, or the file changes between the two fingerprints.
inline constexpr std::uint64_t kMaxKeptEmbeddedPreviewBytes = 64ull << 20;
std::shared_ptr<const NativeSourceObservation> captureNativeSourceObservation(
    const ImportPhotoIdentityRequest& request,
    const std::function<void(const std::filesystem::path&)>& preparationHook = {},
    ObservedBytes observedBytes = ObservedBytes::retained);

}  // namespace kelvora
