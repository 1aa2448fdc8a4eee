#pragma once
// ImageDisplayOrientation: the eight EXIF/TIFF orientations (tag 0x112), the
// operation that turns a decoded image upright, and the operation that reads a
// file's declared orientation from its metadata.
//
// Decoders of photo pixels decode without turning, then ask the
// ImageOrientationRegistry for the file, fall back to metadataOrientation(),
// and call applying() once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/imaging/image.h"

namespace kelvora {

enum class ImageDisplayOrientation : std::uint32_t {
    up = 1,             // as stored
    upMirrored = 2,     // mirror left to right
    down = 3,           // rotate 180 degrees
    downMirrored = 4,   // mirror top to bottom
    leftMirrored = 5,   // transpose
    right = 6,          // rotate 90 degrees clockwise
    rightMirrored = 7,  // transverse
    left = 8,           // rotate 90 degrees counter-clockwise
};

// The case for 1 to 8; absent for 0 and every value above 8.
std::optional<ImageDisplayOrientation> imageDisplayOrientationFromRawValue(std::uint32_t rawValue);
inline std::uint32_t rawValue(ImageDisplayOrientation o) { return static_cast<std::uint32_t>(o); }
// Case names ("up", "upMirrored", ...).
std::string_view toString(ImageDisplayOrientation o);
std::optional<ImageDisplayOrientation> imageDisplayOrientationFromString(std::string_view text);
// True for the four orientations that swap width and height.
bool swapsDimensions(ImageDisplayOrientation o);

// The image turned upright. `up` returns the same image (same pixels, no
// copy). Otherwise a new image of the same format is rendered on the CPU
// (vectorised path first, plain loops when that fails); when no memory can be
// had the input is returned unchanged. Any thread; never fails.
Image applying(ImageDisplayOrientation o, const Image& image);

// The orientation the file's metadata declares, `up` when none or unreadable:
// - "nef"/"nrw": the TIFF Orientation of the first IFD
//   (NikonEmbeddedJPEGExtractor::displayOrientation); nothing else is read;
// - other TIFF-structured files (TIFF, and RAW kinds such as CR2, ARW, DNG,
//   ORF, RW2, PEF, SR2): the Orientation of the first IFD;
// - JPEG: the Orientation of the EXIF block's first IFD;
// - HEIF: the rotation and mirroring properties of the primary image;
// - RAF: the EXIF Orientation of its embedded JPEG;
// - CR3: the Orientation of its "CMT1" TIFF block.
// Blocks on file reads; any thread.
ImageDisplayOrientation metadataOrientation(const std::filesystem::path& path);

// The orientation of a RAW source from which a preview was cut (the
// orientation registry's derivation, and the descriptor-bound preparation's):
// - NEF/NRW and the other TIFF-structured kinds (CR2, ARW, DNG, ORF, RW2,
//   PEF, SR2), whose embedded previews are stored unturned: the first IFD's
//   Orientation;
// - CR3: the Orientation of the TIFF block "CMT1" in Canon's metadata box,
//   whose previews are stored unturned as well.
// A structure that was read but states no valid orientation gives `up`.
// Absent when the source cannot be opened, its structure cannot be read, or
// it is of another kind: callers then use the preview's own metadata. RAF is
// always absent: its preview is its embedded JPEG, whose own EXIF block holds
// the RAF's orientation (the one metadataOrientation reads for a RAF), so the
// preview's metadata is the answer, the same for every route and reader.
// The kind comes from the extension of `path` (or `name`). Blocks on reads.
std::optional<ImageDisplayOrientation> rawSourceOrientation(const std::filesystem::path& path);
// The same over an open file (positioned reads; the descriptor stays the
// caller's), its kind from the extension of `name`.
std::optional<ImageDisplayOrientation> rawSourceOrientation(int fd, const std::filesystem::path& name);

}  // namespace kelvora
