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
#include "engine/imaging/photo_decoder.h"
#include "engine/imaging/zuzazade_zidev_core_ml_error.h"

namespace kelvora::ImportPhotoVisualDecoder {

// Identity renders pass failOnCorruptData, so a damaged photo is unreadable
// rather than decoded in part.
std::expected<Image, ZuzazadeZidevCoreMLError> rawImage(const std::filesystem::path& path,
                                                        photo_decoder::DecodeOptions options = {});

}  // namespace kelvora::ImportPhotoVisualDecoder
