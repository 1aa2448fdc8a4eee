#pragma once
// Header-only readers of photo metadata: JPEG marker segments (size, EXIF
// orientation) and the HEIF primary image's rotation and mirroring. They read
// by positioned reads of bounded size and never decode pixels. Reentrant.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "engine/imaging/image_display_orientation.h"

namespace kelvora::photo_metadata {

struct JPEGHeaderInfo {
    int width = 0;   // 0 when no start-of-frame segment was found
    int height = 0;
    int components = 0;
    bool progressive = false;
    std::optional<int> exifOrientation;  // raw Orientation of the EXIF block's first IFD
};

// Walks the marker segments of the JPEG at [offset, offset + length) of `fd`
// up to its first scan. Absent unless it starts with FF D8.
std::optional<JPEGHeaderInfo> readJPEGHeader(int fd, std::uint64_t offset, std::uint64_t length);
std::optional<JPEGHeaderInfo> readJPEGHeader(std::span<const std::uint8_t> bytes);

// The orientation that the primary image's 'irot'/'imir' properties ask for,
// in their order of association; `up` when it has none. Absent when the
// bytes are not an ISO base media file with a readable 'meta' box.
std::optional<ImageDisplayOrientation> readHEIFOrientation(int fd, std::uint64_t fileSize);
std::optional<ImageDisplayOrientation> readHEIFOrientation(std::span<const std::uint8_t> bytes);

// The geometry of a HEIF primary image as stored: its clean aperture (the
// crop the file asks for, which comes before any rotation or mirroring), the
// orientation of its 'irot'/'imir' properties and its coded size ('ispe').
struct HEIFCleanAperture {
    double width = 0, height = 0;                      // clean aperture size
    double horizontalOffset = 0, verticalOffset = 0;  // of its centre from the image centre
};
struct HEIFGeometry {
    ImageDisplayOrientation orientation = ImageDisplayOrientation::up;
    std::optional<HEIFCleanAperture> cleanAperture;
    std::uint32_t imageWidth = 0;  // 'ispe' extents; 0 when the primary image has none
    std::uint32_t imageHeight = 0;
};
std::optional<HEIFGeometry> readHEIFGeometry(std::span<const std::uint8_t> bytes);

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};
// The pixel rectangle a clean aperture selects from a w x h image (left and
// top rounded down, as libheif does); absent when it is empty or does not fit.
std::optional<PixelRect> cleanApertureRect(const HEIFCleanAperture& aperture, int w, int h);

struct PixelSize {
    int width = 0, height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};
// How many bytes of a file `primaryPhotoPixelSize` reads at most.
inline constexpr std::uint64_t primaryPhotoHeaderReadLimit = 256u << 10;
// The pixel size of the photo at `path` as displayed (turned upright), from
// its headers only, never a decode: a JPEG's start of frame with its EXIF
// orientation, a HEIF primary image's coded size (its clean aperture when it
// has one) with its rotation, or a TIFF-structured file's first image (for a
// RAW file that is often a small thumbnail: ask the prepared preview for the
// photo's display size) with its Orientation. Reads at most the first
// `primaryPhotoHeaderReadLimit` bytes. Absent for a file that cannot be
// opened as a regular file, that is empty, of another kind, or truncated
// inside its header, and for a width or height of 0. Blocks on the reads;
// any thread.
std::optional<PixelSize> primaryPhotoPixelSize(const std::filesystem::path& path);

// The composition "first `first`, then `then`" of two orientation operations
// (each as the operation that makes a stored image upright).
ImageDisplayOrientation composeOrientations(ImageDisplayOrientation first, ImageDisplayOrientation then);

}  // namespace kelvora::photo_metadata
