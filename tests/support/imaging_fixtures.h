#pragma once
// Fixture generators shared by the engine and scanner tests: JPEG, TIFF and HEIF files made
// with the real libraries, and hand-built TIFF-structured RAW files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/imaging/image.h"
#include "engine/imaging/image_display_orientation.h"

namespace kelvora::test {

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
    std::uint8_t r, g, b;
};

// Corner colours of the upright test picture: its four quadrants.
inline constexpr Rgb kTopLeft{230, 20, 20}, kTopRight{20, 200, 20}, kBottomLeft{20, 20, 230}, kBottomRight{240, 240, 240};

// An upright quadrant picture of w x h, turned so that applying `o` makes it
// upright again (what a camera stores with Orientation = o).
Image storedQuadrantImage(int w, int h, ImageDisplayOrientation o);

// Sample the centre of each quadrant of an (upright) image and compare with
// the quadrant colours within `tolerance` per channel.
::testing::AssertionResult hasUprightQuadrants(const Image& image, int tolerance);

enum class JpegKind { rgb, gray, cmykAdobe, progressive };

struct JpegOptions {
    JpegKind kind = JpegKind::rgb;
    int quality = 95;
    std::optional<int> exifOrientation;
    // Luma sampling factors of colour JPEGs (chroma is 1 x 1): 2 x 2 is
    // 4:2:0, 2 x 1 is 4:2:2, 1 x 1 is 4:4:4.
    int lumaHorizontalSampling = 2;
    int lumaVerticalSampling = 2;
};

Bytes encodeJpeg(const Image& rgb, const JpegOptions& options = {});

// A TIFF written by libtiff: 8 or 16 bits, 1 (grey), 3 (RGB) or 4 (RGBA,
// unassociated alpha) samples, optionally with an Orientation tag.
void writeTiff(const std::filesystem::path& path, const Image& rgb, int bits, int samples,
               std::optional<int> orientation = std::nullopt, bool planarSeparate = false);

// A HEIF with the given orientation written as 'irot'/'imir'; false when no
// HEVC encoder is available.
bool writeHeif(const std::filesystem::path& path, const Image& upright, ImageDisplayOrientation orientation);

// Builder of TIFF-structured files: IFDs with chosen entries at chosen
// offsets, and payloads placed at chosen offsets.
class TiffBuilder {
public:
    explicit TiffBuilder(bool bigEndian = false);
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    // Writes an IFD at `offset` with `entries` and `next`; returns offset.
    std::uint32_t ifd(std::uint32_t offset, const std::vector<Entry>& entries, std::uint32_t next = 0);
    void raw(std::uint32_t offset, const Bytes& bytes);
    void u32(std::uint32_t offset, std::uint32_t value);
    void setFirstIFD(std::uint32_t offset);
    void resize(std::size_t size);
    Bytes bytes;

private:
    bool big_;
    void put16(std::size_t at, std::uint16_t v);
    void put32(std::size_t at, std::uint32_t v);
};

// A fake JPEG of exactly `length` bytes: FF D8 FF E0, filler without FF,
// FF D9 at the end.
Bytes fakeJpeg(std::size_t length, std::uint8_t fill = 0x11);

void writeBytes(const std::filesystem::path& path, const Bytes& bytes);
Bytes readBytes(const std::filesystem::path& path);

}  // namespace kelvora::test

namespace kelvora::test {
// Inserts comment segments after SOI until the JPEG is at least `minSize` bytes
// (embedded previews must exceed 64 KiB to count as candidates).
Bytes padJpeg(const Bytes& jpeg, std::size_t minSize);
}  // namespace kelvora::test

namespace kelvora::test {
// A minimal CR3 (ISO base media file, brand "crx "): "ftyp", then "moov"
// holding Canon's "uuid" box with a "CMT1" TIFF block (IFD0) that states
// `orientation` (none when absent), and `payload` in an "mdat" box.
Bytes makeCr3(std::optional<int> orientation, const Bytes& payload = {});
// A minimal RAF: the Fujifilm header whose words at 84 and 88 locate `jpeg`,
// which follows it.
Bytes makeRaf(const Bytes& jpeg);
}  // namespace kelvora::test
