/*
 * Image is a non-owning view of pixel rows, kept alive by a shared `owner_`: either a recycler
 * buffer handed back when the last copy goes, or any owner passed to `wrap`. Fresh images always
 * have strides rounded up to a multiple of 4. `cropped` and `view` share the parent's buffer where
 * they can, while `converted` writes a new buffer, which is why it may take a recycled one.
 */
#include "engine/imaging/image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/imaging/large_buffer_recycler.h"

namespace kelvora {

int Image::bytesPerPixel(Format format) {
    switch (format) {
        case Format::gray8: return 1;
        case Format::rgb8: return 3;
        case Format::rgba8:
        case Format::rgba8Premultiplied: return 4;
    }
    return 4;
}

// Rows are padded to a multiple of 4 bytes; for example, width 5 in rgb8 gives raw 15, rounded to
// 16.
std::size_t Image::alignedStride(int width, Format format) {
    const std::size_t raw = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel(format));
    return (raw + 3) & ~std::size_t{3};
}

void Image::releasePooledBuffers() { LargeBufferRecycler::shared().releaseAll(); }

std::size_t Image::pooledBufferBytes() { return LargeBufferRecycler::shared().keptBytes(); }

std::optional<Image> Image::allocate(int width, int height, Format format) {
    return allocateBuffer(width, height, format, false);
}

std::optional<Image> Image::allocateOverwritten(int width, int height, Format format) {
    return allocateBuffer(width, height, format, true);
}

// With `reuse`, the recycler may hand back a kept buffer with old contents, so only callers that
// write every byte pass true; `allocate` always gets a fresh one.
std::optional<Image> Image::allocateBuffer(int width, int height, Format format, bool reuse) {
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide) return std::nullopt;
    if (static_cast<std::int64_t>(width) * height > maxPixelCount) return std::nullopt;
    const std::size_t stride = alignedStride(width, format);
    const std::size_t bytes = stride * static_cast<std::size_t>(height);
    // Large buffers come from the recycler and go back to it when the last
    // handle is gone; only a creator that overwrites them may get a kept one.
    auto& recycler = LargeBufferRecycler::shared();
    const auto buffer = reuse ? recycler.take(bytes) : recycler.takeFresh(bytes);
    if (!buffer.memory) return std::nullopt;
    void* memory = buffer.memory;
    Image image;
    // The deleter holds `buffer` by value, so copies, crops and views share one owner, and the
    // memory goes back to the recycler only when the last of them is gone.
    image.owner_ = std::shared_ptr<const void>(memory, [buffer](const void*) { LargeBufferRecycler::shared().give(buffer); });
    image.pixels_ = static_cast<const std::uint8_t*>(memory);
    image.width_ = width;
    image.height_ = height;
    image.stride_ = stride;
    image.format_ = format;
    return image;
}

Image Image::wrap(std::shared_ptr<const void> owner, const std::uint8_t* pixels, int width, int height,
                  std::size_t stride, Format format) {
    Image image;
    image.owner_ = std::move(owner);
    image.pixels_ = pixels;
    image.width_ = width;
    image.height_ = height;
    image.stride_ = stride;
    image.format_ = format;
    return image;
}

namespace {

// Rounded product over 255; for example, 200 × 128 gives (25600 + 127) / 255 = 100.
inline std::uint8_t mulDiv255(unsigned a, unsigned b) { return static_cast<std::uint8_t>((a * b + 127) / 255); }

}  // namespace

std::optional<Image> Image::converted(Format target) const {
    if (isNull()) return std::nullopt;
    if (target == format_) return *this;
    auto out = allocateOverwritten(width_, height_, target);  // every pixel written below
    if (!out) return std::nullopt;
    const int inBpp = bytesPerPixel();
    const int outBpp = bytesPerPixel(target);
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* s = row(y);
        std::uint8_t* d = out->mutableRow(y);
        for (int x = 0; x < width_; ++x, s += inBpp, d += outBpp) {
            // Alpha defaults to opaque for gray and RGB sources, so converting them to an alpha
            // format gives 255.
            unsigned r, g, b, a = 255;
            if (format_ == Format::gray8) {
                r = g = b = s[0];
            } else {
                r = s[0], g = s[1], b = s[2];
                if (inBpp == 4) a = s[3];
            }
            if (target == Format::rgba8Premultiplied && format_ == Format::rgba8) {
                r = mulDiv255(r, a), g = mulDiv255(g, a), b = mulDiv255(b, a);
            } else if (target == Format::rgba8 && format_ == Format::rgba8Premultiplied && a != 0 && a != 255) {
                r = std::min(255u, (r * 255 + a / 2) / a);
                g = std::min(255u, (g * 255 + a / 2) / a);
                b = std::min(255u, (b * 255 + a / 2) / a);
            }
            switch (target) {
                case Format::gray8:
                    // Rec. 601 luma with integer weights summing to 1024.
                    d[0] = static_cast<std::uint8_t>((r * 306 + g * 601 + b * 117 + 512) >> 10);
                    break;
                case Format::rgb8: d[0] = r, d[1] = g, d[2] = b; break;
                case Format::rgba8:
                case Format::rgba8Premultiplied: d[0] = r, d[1] = g, d[2] = b, d[3] = a; break;
            }
        }
    }
    return out;
}

std::optional<Image> Image::cropped(int x, int y, int w, int h) const {
    // Writing the bounds as `x > width_ - w` avoids overflowing `x + w`; for example, width 10, x
    // = 8 and w = 3 is refused.
    if (isNull() || x < 0 || y < 0 || w <= 0 || h <= 0 || x > width_ - w || y > height_ - h) return std::nullopt;
    const std::size_t offset = static_cast<std::size_t>(y) * stride_ + static_cast<std::size_t>(x) * bytesPerPixel();
    // Because the stride is a multiple of 4, the offset is aligned only when x times the bytes per
    // pixel is, so rgb8 and gray8 crops share the buffer only when x is a multiple of 4.
    if (offset % 4 == 0 && reinterpret_cast<std::uintptr_t>(pixels_) % 4 == 0)
        return wrap(owner_, pixels_ + offset, w, h, stride_, format_);
    auto out = allocateOverwritten(w, h, format_);  // every row copied below
    if (!out) return std::nullopt;
    for (int row = 0; row < h; ++row)
        std::memcpy(out->mutableRow(row), this->row(y + row) + static_cast<std::size_t>(x) * bytesPerPixel(),
                    static_cast<std::size_t>(w) * bytesPerPixel());
    return out;
}

// Unlike `cropped`, this always aliases, so its first pixel may sit off a 4-byte boundary.
std::optional<Image> Image::view(int x, int y, int w, int h) const {
    if (isNull() || x < 0 || y < 0 || w <= 0 || h <= 0 || x > width_ - w || y > height_ - h) return std::nullopt;
    const std::size_t offset = static_cast<std::size_t>(y) * stride_ + static_cast<std::size_t>(x) * bytesPerPixel();
    return wrap(owner_, pixels_ + offset, w, h, stride_, format_);
}

std::string_view toString(Image::Format format) {
    switch (format) {
        case Image::Format::gray8: return "gray8";
        case Image::Format::rgb8: return "rgb8";
        case Image::Format::rgba8: return "rgba8";
        case Image::Format::rgba8Premultiplied: return "rgba8Premultiplied";
    }
    return "rgba8";
}

}  // namespace kelvora
