#include "engine/imaging/photo_metadata.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/imaging/image.h"

namespace kelvora {
namespace photo_metadata_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using O = ImageDisplayOrientation;

Bytes u32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes box(const char* type, const Bytes& body) {
    Bytes t(type, type + 4);
    return cat({u32(static_cast<std::uint32_t>(body.size() + 8)), t, body});
}

// A minimal HEIF structure: item 1 is primary and carries the properties
// `order` (1-based indices into [clap, irot 90 anti-clockwise, imir axis 1]).
Bytes heifWith(const Bytes& associations) {
    const Bytes clap = box("clap", cat({u32(40), u32(1), u32(30), u32(1), u32(static_cast<std::uint32_t>(-4)), u32(1), u32(2), u32(1)}));
    const Bytes ipco = box("ipco", cat({clap, box("irot", {1}), box("imir", {1})}));
    Bytes entry = {0, 1, static_cast<std::uint8_t>(associations.size())};
    entry.insert(entry.end(), associations.begin(), associations.end());
    const Bytes ipma = box("ipma", cat({u32(0), u32(1), entry}));
    const Bytes meta = box("meta", cat({u32(0), box("pitm", {0, 0, 0, 0, 0, 1}), box("iprp", cat({ipco, ipma}))}));
    return cat({box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1'}), meta});
}

TEST(PhotoMetadataTest, HeifGeometryFollowsThePrimaryItemsProperties) {
    auto geometry = photo_metadata::readHEIFGeometry(heifWith({0x81, 0x82}));  // clap, then irot
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->orientation, O::left);
    ASSERT_TRUE(geometry->cleanAperture);
    EXPECT_EQ(photo_metadata::cleanApertureRect(*geometry->cleanAperture, 64, 48), (photo_metadata::PixelRect{8, 11, 40, 30}));
    // Rotation then mirroring: rotate 90 anti-clockwise, then swap left and right = transverse.
    EXPECT_EQ(photo_metadata::readHEIFGeometry(heifWith({0x82, 0x83}))->orientation, O::rightMirrored);
    // A crop listed after a rotation is out of order and not applied.
    EXPECT_FALSE(photo_metadata::readHEIFGeometry(heifWith({0x82, 0x81}))->cleanAperture);
    // An aperture larger than the image selects nothing.
    EXPECT_FALSE(photo_metadata::cleanApertureRect(*geometry->cleanAperture, 30, 20));
    // Without properties: up; not an ISO media file: absent.
    EXPECT_EQ(photo_metadata::readHEIFGeometry(heifWith({}))->orientation, O::up);
    EXPECT_FALSE(photo_metadata::readHEIFGeometry(Bytes(64, 0)));
}

TEST(PhotoMetadataTest, ImageCropSharesAlignedPixelsAndCopiesOthers) {
    auto image = Image::allocate(10, 6, Image::Format::rgb8);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 30; ++x) image->mutableRow(y)[x] = static_cast<std::uint8_t>(y * 30 + x);
    auto aligned = image->cropped(4, 2, 5, 3);  // 12 bytes into the row
    ASSERT_TRUE(aligned);
    EXPECT_EQ(aligned->data(), image->row(2) + 12);
    auto copied = image->cropped(1, 1, 3, 2);
    ASSERT_TRUE(copied);
    EXPECT_FALSE(copied->sharesPixelsWith(*image));
    EXPECT_EQ(copied->row(1)[0], image->row(2)[3]);
    EXPECT_FALSE(image->cropped(8, 0, 3, 1));
    EXPECT_FALSE(image->cropped(0, 0, 0, 1));
}

}  // namespace
}  // namespace photo_metadata_test
}  // namespace kelvora
