/*
 * Checks that primaryPhotoPixelSize reports the displayed pixel size of a photo's main image from
 * its header alone, for JPEG, TIFF, TIFF-structured RAW and HEIF files. Inputs are built in
 * memory. jpegClaiming encodes a small real JPEG and rewrites the extents in its baseline
 * start-of-frame header. heifWith assembles ISO media boxes with a helper that prefixes each body
 * with its big-endian size and four-letter type. Each file is written into the fixture's temporary
 * folder and read back by path. Quarter-turn orientations swap width and height, a HEIF clean
 * aperture replaces the stored extents, and unreadable, special or incomplete files give no size.
 */
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/imaging/photo_metadata.h"
#include "support/imaging_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace primary_photo_pixel_size_test {
namespace {

using test::Bytes;
using photo_metadata::PixelSize;
using photo_metadata::primaryPhotoPixelSize;

// Four big-endian bytes, the byte order of the ISO media box sizes and fields built below.
Bytes u32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// A box's size field counts its own 8-byte header as well, so an empty body gives a size of 8.
Bytes box(const char* type, const Bytes& body) {
    Bytes t(type, type + 4);
    return cat({u32(static_cast<std::uint32_t>(body.size() + 8)), t, body});
}

// A real small JPEG with `orientation`, whose start of frame then claims
// `width` x `height` (the reader never decodes, so a 6000 x 4000 header needs
// no 24 MP of pixels).
Bytes jpegClaiming(int width, int height, std::optional<int> orientation) {
    auto image = test::storedQuadrantImage(48, 32, ImageDisplayOrientation::up);
    Bytes jpeg = test::encodeJpeg(image, {.exifOrientation = orientation});
    // The scan starts after the two-byte start-of-image marker. In a baseline frame header the
    // marker is followed by a two-byte length and a one-byte precision, so the height sits at
    // offsets 5-6 and the width at 7-8, both big-endian. The bound keeps offset 8 inside the
    // buffer.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8), jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8), jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    // Records the failure but still returns the unpatched bytes, so the calling case can go on.
    ADD_FAILURE() << "no baseline start of frame";
    return jpeg;
}

// A HEIF whose primary item carries an 'ispe' of 6000 x 4000 and the
// properties `associations` (1-based: ispe, irot 90 anti-clockwise, clap 3000 x 2000).
Bytes heifWith(const Bytes& associations) {
    // 'ispe' is a full box: four bytes of version and flags, then width 6000 and height 4000.
    const Bytes ispe = box("ispe", cat({u32(0), u32(6000), u32(4000)}));
    // Each clean-aperture field is a numerator then a denominator: width 3000/1, height 2000/1,
    // and both offsets 0/1.
    const Bytes clap = box("clap", cat({u32(3000), u32(1), u32(2000), u32(1), u32(0), u32(1), u32(0), u32(1)}));
    const Bytes ipco = box("ipco", cat({ispe, box("irot", {1}), clap}));
    // One ipma entry: item ID 1 in two bytes, a one-byte count, then one byte per association.
    // With the high bit clear, each byte is just the 1-based property index.
    Bytes entry = {0, 1, static_cast<std::uint8_t>(associations.size())};
    entry.insert(entry.end(), associations.begin(), associations.end());
    const Bytes ipma = box("ipma", cat({u32(0), u32(1), entry}));
    // pitm holds version and flags, then primary item ID 1 in two bytes, so the associations
    // mapped to item 1 belong to the primary item.
    const Bytes meta = box("meta", cat({u32(0), box("pitm", {0, 0, 0, 0, 0, 1}), box("iprp", cat({ipco, ipma}))}));
    return cat({box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1'}), meta, box("mdat", Bytes(64, 0))});
}

class PrimaryPhotoPixelSizeTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const Bytes& bytes) {
        const auto path = temp / name;
        test::writeBytes(path, bytes);
        return path;
    }
    test::ScopedTempDir temp;
};

TEST_F(PrimaryPhotoPixelSizeTest, JPEGFramesTurnWithTheirOrientation) {
    struct Case {
        std::optional<int> orientation;
        PixelSize want;
    };
    // Values 5, 6 and 8 turn the frame by a quarter, giving 4000 x 6000. Values 1 and 3 keep 6000
    // x 4000. Value 9, or no tag at all, leaves the encoded extents.
    const std::vector<Case> cases{
        {std::nullopt, {6000, 4000}}, {1, {6000, 4000}}, {3, {6000, 4000}}, {5, {4000, 6000}},
        {6, {4000, 6000}},            {8, {4000, 6000}}, {9, {6000, 4000}},  // 9 names no orientation
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation.value_or(0));
        EXPECT_EQ(primaryPhotoPixelSize(write("frame.jpg", jpegClaiming(6000, 4000, c.orientation))), c.want);
    }
    // An unpatched real file reads as encoded.
    auto small = test::storedQuadrantImage(48, 32, ImageDisplayOrientation::up);
    // The stored 48 x 32 image tagged with 6 reports 32 x 48, so a header that was never patched
    // follows the same turn.
    EXPECT_EQ(primaryPhotoPixelSize(write("small.jpg", test::encodeJpeg(small, {.exifOrientation = 6}))),
              (PixelSize{32, 48}));
}

TEST_F(PrimaryPhotoPixelSizeTest, TIFFAndHEIFHeaders) {
    auto image = test::storedQuadrantImage(30, 20, ImageDisplayOrientation::up);
    const auto tiff = temp / "photo.tif";
    // Only the last argument differs between the two writes. With 6 the 30 x 20 image reports 20 x
    // 30; with 3 it stays 30 x 20, matching the JPEG cases.
    test::writeTiff(tiff, image, 8, 3, 6);
    EXPECT_EQ(primaryPhotoPixelSize(tiff), (PixelSize{20, 30}));
    test::writeTiff(tiff, image, 8, 3, 3);
    EXPECT_EQ(primaryPhotoPixelSize(tiff), (PixelSize{30, 20}));

    // The first image of a TIFF-structured RAW file, with LONG extents.
    test::TiffBuilder raw;
    raw.resize(512);
    raw.setFirstIFD(8);
    // The entries carry the extents 160 and 120 as LONG values, plus a value 8 that turns them, so
    // the result is 120 x 160.
    raw.ifd(8, {{0x100, 4, 1, 160}, {0x101, 4, 1, 120}, {0x112, 3, 1, 8}});
    EXPECT_EQ(primaryPhotoPixelSize(write("photo.nef", raw.bytes)), (PixelSize{120, 160}));

    EXPECT_EQ(primaryPhotoPixelSize(write("plain.heic", heifWith({1}))), (PixelSize{6000, 4000}));
    // Adding the rotation to the extents swaps 6000 x 4000 into 4000 x 6000.
    EXPECT_EQ(primaryPhotoPixelSize(write("turned.heic", heifWith({1, 2}))), (PixelSize{4000, 6000}));
    // The clean aperture is the displayed image (it comes before the rotation).
    EXPECT_EQ(primaryPhotoPixelSize(write("cropped.heic", heifWith({1, 3, 2}))), (PixelSize{2000, 3000}));
    // With only the rotation associated there are no extents to turn, so no size.
    EXPECT_EQ(primaryPhotoPixelSize(write("no-extents.heic", heifWith({2}))), std::nullopt);
}

TEST_F(PrimaryPhotoPixelSizeTest, FilesWithoutAPixelSizeGiveNone) {
    const Bytes frame = jpegClaiming(6000, 4000, 6);
    // The loop has no break, so it keeps the last frame-marker match. That offset is used to cut
    // the file just before its frame header.
    std::size_t sof = 0;
    for (std::size_t i = 2; i + 1 < frame.size(); ++i)
        if (frame[i] == 0xFF && frame[i + 1] == 0xC0) sof = i;
    ASSERT_GT(sof, 0u);
    // A long run of comment segments pushing the frame header past the 256 KiB read.
    Bytes padded(frame.begin(), frame.begin() + 2);
    for (int k = 0; k < 5; ++k) {
        padded.insert(padded.end(), {0xFF, 0xFE, 0xFF, 0xFF});
        padded.insert(padded.end(), 0xFFFF - 2, 0x20);
    }
    padded.insert(padded.end(), frame.begin() + 2, frame.end());

    const Bytes heif = heifWith({1});
    struct Case {
        const char* name;
        std::filesystem::path path;
    };
    std::filesystem::create_directory(temp / "folder.jpg");
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here. The case
    // would hang unless the reader refuses the pipe without blocking.
    ASSERT_EQ(::mkfifo((temp / "pipe.jpg").c_str(), 0600), 0);
    const std::vector<Case> cases{
        {"text file", write("notes.jpg", Bytes{'h', 'e', 'l', 'l', 'o', '\n'})},
        {"empty file", write("empty.jpg", {})},
        {"directory", temp / "folder.jpg"},
        {"missing file", temp / "missing.jpg"},
        {"named pipe (never blocks)", temp / "pipe.jpg"},
        {"JPEG cut inside its header", write("cut.jpg", Bytes(frame.begin(), frame.begin() + static_cast<long>(sof)))},
        {"JPEG frame of zero width", write("zero.jpg", jpegClaiming(0, 4000, std::nullopt))},
        {"frame header beyond the read limit", write("padded.jpg", padded)},
        {"TIFF without extents", write("bare.tif", [] {
             test::TiffBuilder t;
             t.resize(64);
             t.setFirstIFD(8);
             t.ifd(8, {{0x112, 3, 1, 6}});
             return t.bytes;
         }())},
        {"HEIF cut inside its meta box", write("cut.heic", Bytes(heif.begin(), heif.begin() + 40))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(primaryPhotoPixelSize(c.path), std::nullopt);
    }
    // Confirms the padded file really exceeds the read limit, so its case fails for that reason
    // and not for a malformed header.
    EXPECT_GT(padded.size(), photo_metadata::primaryPhotoHeaderReadLimit);
}

}  // namespace
}  // namespace primary_photo_pixel_size_test
}  // namespace kelvora
