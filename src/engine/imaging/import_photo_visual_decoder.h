#pragma once
// ImportPhotoVisualDecoder: the shared photo decoder of the photo-identity
// renderer, the analysis engine, the auto-labeler and the model-pack drill.
//
// rawImage (the documents' `rawCGImage(from:)`) decodes image 0 of a file at
// full size WITHOUT applying any orientation. Callers then turn it upright
// once: ImageOrientationRegistry::shared().registeredOrientation(path), else
// metadataOrientation(path), then applying(orientation, image).
//
// Decoding tries two ways: first the file's own format by content (JPEG,
// TIFF, HEIF; RAW extensions through their largest embedded JPEG), then a
// lenient second way (libtiff's generic RGBA reader; any embedded JPEG a
// TIFF structure or marker scan finds). When both fail:
// ZuzazadeZidevCoreMLError::unreadableImage(path), whose description() is
// "Could not read image for Core ML: " + path.
//
// Any thread, several at once; blocks on file reads and decoding.

#include <expected>
#include <filesystem>

#include "engine/imaging/image.h"
#include "engine/imaging/image_display_orientation.h"
#include "engine/imaging/photo_decoder.h"
#include "engine/imaging/zuzazade_zidev_core_ml_error.h"

namespace kelvora::ImportPhotoVisualDecoder {

// Identity renders pass failOnCorruptData, so a damaged photo is unreadable
// rather than decoded in part.
std::expected<Image, ZuzazadeZidevCoreMLError> rawImage(const std::filesystem::path& path,
                                                        photo_decoder::DecodeOptions options = {});

// Compressed bytes an image needs at the least per this many pixels: no
// encoder packs real content tighter (a flat JPEG takes a byte per few
// hundred pixels), so a 632-byte file claiming 16000 x 16000 is refused
// before a gigabyte is allocated for it.
inline constexpr std::int64_t maximumPixelsPerEncodedByte = 8192;

// A decode for the models, as rawImage but strict: damaged data (a premature
// end, a corrupt scan, a TIFF strip that cannot be read, rows missing) fails
// with UnreadableImageCause::damaged; an image whose pixel count its
// compressed size cannot plausibly hold, or whose pixels (4 bytes each) do
// not fit the process-wide DecodeMemoryBudget, fails with tooLarge before its
// pixels are allocated; a file that cannot be read fails with readFailed.
// The result is turned upright by `orientation` and holds its share of the
// budget until its last handle is gone. Blocks while other analyses hold the
// budget.
std::expected<Image, ZuzazadeZidevCoreMLError> analysisImage(const std::filesystem::path& path,
                                                             ImageDisplayOrientation orientation);

}  // namespace kelvora::ImportPhotoVisualDecoder
