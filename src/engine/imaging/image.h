#pragma once
// kelvora::Image: the engine's one decoded-image type.
//
// An Image is a cheap handle to an immutable pixel buffer: copies share the
// same pixels (reference counted), so handing an image to another thread or
// cache never copies. Rows are stored top row first; `stride()` bytes apart
// (a multiple of 4, and the buffer is 64-byte aligned), so the pixels can be
// wrapped without copying:
//   QImage(img.data(), img.width(), img.height(), img.stride(), <format>)
//     gray8 -> Format_Grayscale8, rgb8 -> Format_RGB888,
//     rgba8 -> Format_RGBA8888, rgba8Premultiplied -> Format_RGBA8888_Premultiplied
//   cv::Mat(img.height(), img.width(), CV_8UC(img.bytesPerPixel()),
//           const_cast<uint8_t*>(img.data()), img.stride())   (channels in R,G,B,A order)
// Keep the Image alive for as long as such a wrapper is used.
//
// Pixels are written only by the code that creates the image (through
// `mutableData()` before the image is shared); afterwards they never change.
// All member functions are thread-safe on distinct or shared handles.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace kelvora {

class Image {
public:
    enum class Format : std::uint8_t {
        gray8,               // one byte per pixel
        rgb8,                // R, G, B
        rgba8,               // R, G, B, A; colours not multiplied by alpha
        rgba8Premultiplied,  // R, G, B, A; colours multiplied by alpha
    };

    // The null image: no pixels, width and height 0.
    Image() = default;

    // A new image with uninitialised pixels; absent when a side is not
    // positive, the size overflows or memory cannot be had.
    static std::optional<Image> allocate(int width, int height, Format format);
    // As allocate(), but a large image may get the buffer of a released one
    // (see releasePooledBuffers), still holding that image's pixels: only for
    // a creator that writes every row before the image is shared.
    static std::optional<Image> allocateOverwritten(int width, int height, Format format);

    // Wraps pixels owned elsewhere without copying; `owner` keeps them alive
    // (for example a decoder's own buffer). `stride` must be at least
    // width x bytes per pixel.
    static Image wrap(std::shared_ptr<const void> owner, const std::uint8_t* pixels, int width,
                      int height, std::size_t stride, Format format);

    bool isNull() const { return pixels_ == nullptr; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t stride() const { return stride_; }
    Format format() const { return format_; }
    int bytesPerPixel() const { return bytesPerPixel(format_); }
    bool hasAlpha() const { return format_ == Format::rgba8 || format_ == Format::rgba8Premultiplied; }

    const std::uint8_t* data() const { return pixels_; }
    const std::uint8_t* row(int y) const { return pixels_ + static_cast<std::size_t>(y) * stride_; }
    // Writable pixels, only for the creator of the image before it is shared.
    std::uint8_t* mutableData() const { return const_cast<std::uint8_t*>(pixels_); }
    std::uint8_t* mutableRow(int y) const { return mutableData() + static_cast<std::size_t>(y) * stride_; }

    // True when both handles show the very same pixel buffer.
    bool sharesPixelsWith(const Image& other) const { return pixels_ == other.pixels_; }

    // A copy converted by fixed rules: grey is replicated into R, G and B;
    // missing alpha becomes 255; premultiplying rounds c x a / 255 to nearest,
    // un-premultiplying rounds c x 255 / a (clamped); dropping alpha keeps the
    // colour bytes; grey from colour is integer Rec. 601 luma. The same format returns
    // this image itself. Absent only when memory cannot be had.
    std::optional<Image> converted(Format format) const;

    // The sub-rectangle (x, y, w, h), which must lie inside the image. Shares
    // the pixels when its first byte stays 4-byte aligned, else copies.
    // Absent when the rectangle does not fit or memory cannot be had.
    std::optional<Image> cropped(int x, int y, int w, int h) const;
    // The same sub-rectangle always sharing the pixels, whatever the
    // alignment of its first byte: for readers that wrap the pixels
    // themselves (cv::Mat), never for QImage. Absent when it does not fit.
    std::optional<Image> view(int x, int y, int w, int h) const;

    // Large pixel buffers of released images go back to the process-wide
    // LargeBufferRecycler (large_buffer_recycler.h), which serves the next
    // allocateOverwritten() they fit. Frees what it keeps (tests start from
    // an empty recycler).
    static void releasePooledBuffers();
    // Bytes the pool keeps now.
    static std::size_t pooledBufferBytes();

    static int bytesPerPixel(Format format);
    // Stride used for new images: width x bytes per pixel rounded up to 4.
    static std::size_t alignedStride(int width, Format format);

    // Largest pixel count a decoder accepts (2^28, for example 20000 x 13421).
    static constexpr std::int64_t maxPixelCount = std::int64_t{1} << 28;
    static constexpr int maxSide = 65535;

private:
    static std::optional<Image> allocateBuffer(int width, int height, Format format, bool reuse);

    std::shared_ptr<const void> owner_;
    const std::uint8_t* pixels_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::size_t stride_ = 0;
    Format format_ = Format::rgba8;
};

std::string_view toString(Image::Format format);

}  // namespace kelvora
