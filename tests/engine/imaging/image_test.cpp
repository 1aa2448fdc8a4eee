#include "engine/imaging/image.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace kelvora {
namespace image_test {
namespace {

// Released large pixel buffers serve the next image of about their size that
// its creator overwrites whole; the pool keeps at most two, a much smaller
// image gets a buffer of its own, and plain allocations never get one.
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

    // Three released at once: only two are kept.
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
    EXPECT_EQ(Image::pooledBufferBytes(), 2 * capacity);
    auto again = Image::allocateOverwritten(2000, 2000, Image::Format::rgba8);
    EXPECT_EQ(Image::pooledBufferBytes(), capacity);
    Image::releasePooledBuffers();
    EXPECT_EQ(Image::pooledBufferBytes(), 0u);
}

}  // namespace
}  // namespace image_test
}  // namespace kelvora
