#pragma once
// JPEG encoding of decoded images through TurboJPEG: baseline JPEG, 4:2:0
// colour subsampling, grey images as single-channel JPEGs, alpha dropped (the
// colour bytes kept as they are). Re-entrant; any thread; one TurboJPEG
// handle per call. Failure is an absent result.

#include <optional>
#include <string>

#include "engine/imaging/image.h"

namespace kelvora {

// The JPEG bytes of `image` at `quality` (1...100, clamped); none for a null
// image or when the encoder fails.
std::optional<std::string> encodeJPEG(const Image& image, int quality);

}  // namespace kelvora
