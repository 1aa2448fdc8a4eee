#include "engine/imaging/image.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace kelvora {

namespace {
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Released large pixel buffers, kept for the next image of about their size:
// a run of photos then decodes into pages already faulted in and zeroed once,
// instead of the kernel clearing tens of megabytes for each. Bounded: a few
// buffers, 256 MiB together; a buffer is reused only for an image needing at
// least 3/4 of it.
class LargeBufferPool {
public:
    static constexpr std::size_t maxBuffers = 2;
    static constexpr std::size_t maxTotalBytes = 256u << 20;

    LargeBufferPool() { free_.reserve(maxBuffers); }  // give() never allocates

    // A kept buffer of at least `bytes` and its capacity; none when no kept one fits.
    std::optional<std::pair<void*, std::size_t>> take(std::size_t bytes) {
        std::lock_guard guard(lock_);
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->second >= bytes && it->second / 4 * 3 <= bytes) {
                auto buffer = *it;
                totalBytes_ -= it->second;
                free_.erase(it);
                return buffer;
            }
        }
        return std::nullopt;
    }

    // Keeps `memory` (of `capacity` bytes) for reuse, or frees it when the pool is full.
    void give(void* memory, std::size_t capacity) {
        {
            std::lock_guard guard(lock_);
            if (free_.size() < maxBuffers && totalBytes_ + capacity <= maxTotalBytes) {
                free_.emplace_back(memory, capacity);
                totalBytes_ += capacity;
                return;
            }
        }
        std::free(memory);
    }

    std::size_t keptBytes() {
        std::lock_guard guard(lock_);
        return totalBytes_;
    }

    void releaseAll() {
        std::lock_guard guard(lock_);
        for (auto& buffer : free_) std::free(buffer.first);
        free_.clear();
        totalBytes_ = 0;
    }

private:
    std::mutex lock_;
    std::vector<std::pair<void*, std::size_t>> free_;
    std::size_t totalBytes_ = 0;
};

LargeBufferPool& largeBufferPool() {
    static auto* pool = new LargeBufferPool();  // never destroyed: images may be released at exit
    return *pool;
}
}  // namespace

int Image::bytesPerPixel(Format format) {
    switch (format) {
        case Format::gray8: return 1;
        case Format::rgb8: return 3;
        case Format::rgba8:
        case Format::rgba8Premultiplied: return 4;
    }
    return 4;
}

std::size_t Image::alignedStride(int width, Format format) {
    const std::size_t raw = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel(format));
    return (raw + 3) & ~std::size_t{3};
}

void Image::releasePooledBuffers() { largeBufferPool().releaseAll(); }

std::size_t Image::pooledBufferBytes() { return largeBufferPool().keptBytes(); }

std::optional<Image> Image::allocate(int width, int height, Format format) {
    return allocateBuffer(width, height, format, false);
}

std::optional<Image> Image::allocateOverwritten(int width, int height, Format format) {
    return allocateBuffer(width, height, format, true);
}

std::optional<Image> Image::allocateBuffer(int width, int height, Format format, bool reuse) {
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide) return std::nullopt;
    if (static_cast<std::int64_t>(width) * height > maxPixelCount) return std::nullopt;
    const std::size_t stride = alignedStride(width, format);
    const std::size_t bytes = stride * static_cast<std::size_t>(height);
    // Large buffers are placed on transparent huge pages where the kernel
    // offers them: a 24-megapixel image otherwise takes ~18,000 page faults on
    // first write, which costs more than decoding it on a virtual machine.
    const bool large = bytes >= kHugePageBytes;
    const std::size_t alignment = large ? kHugePageBytes : 64;
    const std::size_t rounded = (bytes + alignment - 1) & ~(alignment - 1);
    Image image;
    void* memory = nullptr;
    if (large) {
        std::size_t capacity = rounded;
        if (auto kept = reuse ? largeBufferPool().take(rounded) : std::nullopt) {
            std::tie(memory, capacity) = *kept;
        } else {
            memory = std::aligned_alloc(alignment, rounded);
            if (!memory) return std::nullopt;
            ::madvise(memory, rounded, MADV_HUGEPAGE);
        }
        image.owner_ = std::shared_ptr<const void>(
            memory, [capacity](const void* p) { largeBufferPool().give(const_cast<void*>(p), capacity); });
    } else {
        memory = std::aligned_alloc(alignment, rounded);
        if (!memory) return std::nullopt;
        image.owner_ = std::shared_ptr<const void>(memory, [](const void* p) { std::free(const_cast<void*>(p)); });
    }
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

inline std::uint8_t mulDiv255(unsigned a, unsigned b) { return static_cast<std::uint8_t>((a * b + 127) / 255); }

}  // namespace

std::optional<Image> Image::converted(Format target) const {
    if (isNull()) return std::nullopt;
    if (target == format_) return *this;
    auto out = allocate(width_, height_, target);
    if (!out) return std::nullopt;
    const int inBpp = bytesPerPixel();
    const int outBpp = bytesPerPixel(target);
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* s = row(y);
        std::uint8_t* d = out->mutableRow(y);
        for (int x = 0; x < width_; ++x, s += inBpp, d += outBpp) {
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
    if (isNull() || x < 0 || y < 0 || w <= 0 || h <= 0 || x > width_ - w || y > height_ - h) return std::nullopt;
    const std::size_t offset = static_cast<std::size_t>(y) * stride_ + static_cast<std::size_t>(x) * bytesPerPixel();
    if (offset % 4 == 0 && reinterpret_cast<std::uintptr_t>(pixels_) % 4 == 0)
        return wrap(owner_, pixels_ + offset, w, h, stride_, format_);
    auto out = allocate(w, h, format_);
    if (!out) return std::nullopt;
    for (int row = 0; row < h; ++row)
        std::memcpy(out->mutableRow(row), this->row(y + row) + static_cast<std::size_t>(x) * bytesPerPixel(),
                    static_cast<std::size_t>(w) * bytesPerPixel());
    return out;
}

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
