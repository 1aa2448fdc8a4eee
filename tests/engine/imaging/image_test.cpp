#include "engine/imaging/image.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/imaging/imaging_fixtures.h"
#include "engine/imaging/photo_decoder.h"

namespace kelvora {
namespace image_test {
namespace {

// Released large pixel buffers serve the next image of about their size that
// its creator overwrites whole; several released at once are all kept, a much
// smaller image gets a buffer of its own, and plain allocations never get one.
TEST(Image, ReleasedLargeBuffersAreReusedWithinTheirBounds) {
    Image::releasePooledBuffers();
    const std::uint8_t* first = nullptr;
    {
        auto a = Image::allocateOverwritten(3000, 2000, Image::Format::rgb8);  // 18 MB
        ASSERT_TRUE(a);
        first = a->data();
        a->mutableRow(1999)[8999] = 7;
    }
    auto small = Image::allocateOverwritten(1000, 1000, Image::Format::rgb8);  // 3 MB: under 3/4 of the kept buffer
    ASSERT_TRUE(small);
    EXPECT_NE(small->data(), first);
    auto plain = Image::allocate(3000, 2000, Image::Format::rgb8);
    ASSERT_TRUE(plain);
    EXPECT_NE(plain->data(), first);
    auto b = Image::allocateOverwritten(2900, 2000, Image::Format::rgb8);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->data(), first);
    EXPECT_EQ(b->stride(), Image::alignedStride(2900, Image::Format::rgb8));
    // Every row of the reused buffer is writable.
    for (int y = 0; y < b->height(); y += 499) b->mutableRow(y)[b->width() * 3 - 1] = 1;

    // Three released at once: all kept (well within the byte cap).
    const std::size_t capacity = 8 << 21;  // 16 MB in whole 2 MiB pages
    {
        std::vector<Image> images;
        for (int i = 0; i < 3; ++i) {
            auto image = Image::allocateOverwritten(2000, 2000, Image::Format::rgba8);
            ASSERT_TRUE(image);
            images.push_back(*image);
        }
        EXPECT_EQ(Image::pooledBufferBytes(), 0u);
    }
    EXPECT_EQ(Image::pooledBufferBytes(), 3 * capacity);
    auto again = Image::allocateOverwritten(2000, 2000, Image::Format::rgba8);
    EXPECT_EQ(Image::pooledBufferBytes(), 2 * capacity);
    Image::releasePooledBuffers();
    EXPECT_EQ(Image::pooledBufferBytes(), 0u);
}

// A picture whose every pixel differs from its neighbours' and from the
// other seed's, so bytes left from another photo show.
Image stripedPicture(int w, int h, int seed) {
    auto image = Image::allocate(w, h, Image::Format::rgb8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            image->mutableRow(y)[x] = static_cast<std::uint8_t>((x * (7 + seed) + y * (3 + 2 * seed)) % 251);
    return *image;
}

// A JPEG decoded into the recycled buffer of another photo (still holding
// that photo's pixels) gives the very pixels of a decode into fresh memory,
// also when the data ends early and rows are left undecoded.
TEST(Image, ADecodeIntoARecycledBufferEqualsAFreshDecode) {
    struct Case {
        const char* name;
        test::JpegOptions options;
        bool truncated;
    } cases[] = {
        {"colour", {.kind = test::JpegKind::rgb, .quality = 90}, false},
        {"grey", {.kind = test::JpegKind::gray, .quality = 90}, false},
        {"cmyk", {.kind = test::JpegKind::cmykAdobe, .quality = 90}, false},
        {"progressive", {.kind = test::JpegKind::progressive, .quality = 90}, false},
        {"colour, data ending early", {.kind = test::JpegKind::rgb, .quality = 90}, true},
    };
    // Large enough for the recycler even as grey (over 2 MiB).
    const int w = 2048, h = 1200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto photo = test::encodeJpeg(stripedPicture(w, h, 1), c.options);
        if (c.truncated) photo.resize(photo.size() / 2);
        const auto other = test::encodeJpeg(stripedPicture(w, h, 2), c.options);

        Image::releasePooledBuffers();
        const auto fresh = photo_decoder::decodeJPEG(photo);
        ASSERT_TRUE(fresh);
        const std::vector<std::uint8_t> expected(fresh->data(), fresh->data() + fresh->stride() * fresh->height());
        Image::releasePooledBuffers();

        const std::uint8_t* otherAddress = nullptr;
        {
            auto first = photo_decoder::decodeJPEG(other);
            ASSERT_TRUE(first);
            otherAddress = first->data();
        }
        const auto reused = photo_decoder::decodeJPEG(photo);
        ASSERT_TRUE(reused);
        EXPECT_EQ(reused->data(), otherAddress) << "not decoded into the other photo's buffer";
        ASSERT_EQ(reused->stride(), fresh->stride());
        ASSERT_EQ(reused->height(), fresh->height());
        const std::size_t rowBytes = static_cast<std::size_t>(reused->width()) * reused->bytesPerPixel();
        for (int y = 0; y < reused->height(); ++y) {
            if (std::memcmp(reused->row(y), expected.data() + static_cast<std::size_t>(y) * fresh->stride(), rowBytes) != 0) {
                ADD_FAILURE() << "row " << y << " differs from the fresh decode";
                break;
            }
        }
    }
    Image::releasePooledBuffers();
}

}  // namespace
}  // namespace image_test
}  // namespace kelvora
