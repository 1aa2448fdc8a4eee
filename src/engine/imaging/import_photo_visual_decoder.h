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
#include <memory>
#include <span>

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

// The pictures an analysis reads of one photo, both upright:
// - `whole`, for the stages that look at all of it (the models' whole-photo
//   input, the saliency map, a look around the whole photo): a JPEG decoded
//   at the smallest DCT scale whose sides still reach the sizes asked for;
// - `full`, the photo at full size for its crops and focus readings: for a
//   JPEG an on-demand picture (on_demand_picture.h) whose regions are decoded
//   when a reader first asks for them; otherwise the whole decode, which is
//   then `whole` too.
// An Image converts to pictures whose `whole` and `full` are that one image.
struct AnalysisPictures {
    AnalysisPictures() = default;
    AnalysisPictures(Image image) : whole(image), full(std::move(image)) {}  // NOLINT: one picture for both
    AnalysisPictures(Image reduced, Image fullSize) : whole(std::move(reduced)), full(std::move(fullSize)) {}
    Image whole;
    Image full;
};

// The smallest sides `whole` may have: its long side at least `longSide`,
// its short side at least `shortSide` (both 0: full size).
struct WholePictureSides {
    int longSide = 0;
    int shortSide = 0;
};

// The pictures of an upright photo decoded whole (the image the identity's
// render hands over): `full` the image itself, `whole` its average over
// blocks of 8, 4 or 2 pixels, the largest that keeps `sides` (what a DCT-
// scaled decode would be, up to rounding); the image itself when no block
// keeps them.
AnalysisPictures picturesOf(const Image& full, WholePictureSides sides);

// analysisImage's pictures: the same checks, failures and budget (the share
// of the full size, held by both pictures), the same upright turn. A JPEG is
// read once, entropy-decoded for `whole` and again, from the same bytes, for
// the regions `full` is asked for; its strict decode of `whole` already meets
// any damage, so a region of an accepted photo decodes as cleanly.
std::expected<AnalysisPictures, ZuzazadeZidevCoreMLError> analysisPictures(const std::filesystem::path& path,
                                                                          ImageDisplayOrientation orientation,
                                                                          WholePictureSides sides);
// The same from the file's bytes already read (`owner` keeps them alive);
// `path` names the photo in errors and picks RAW handling by its extension
// (a RAW file's bytes are not decoded here: the file is read instead).
std::expected<AnalysisPictures, ZuzazadeZidevCoreMLError> analysisPictures(std::span<const std::uint8_t> bytes,
                                                                          std::shared_ptr<const void> owner,
                                                                          const std::filesystem::path& path,
                                                                          ImageDisplayOrientation orientation,
                                                                          WholePictureSides sides);

}  // namespace kelvora::ImportPhotoVisualDecoder
