/*
 * Builds full-size upright images whose pixels are filled in only when a reader asks for them.
 * make allocates a stored buffer and, unless the orientation is up, a separate upright one. It
 * registers the upright pixel range in a process-wide registry and returns an Image whose owner
 * handle keeps the Picture alive. ensure maps any image sharing those pixels, such as a crop, back
 * to its Picture by address and clips the rectangle. ensureUpright then decodes the missing stored
 * rows in one decoder run and copies each new run, turned, into the upright buffer. The registry
 * lock guards the map, and each Picture's lock serialises its decoding and ready flags.
 */
#include "engine/imaging/on_demand_picture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace kelvora {

namespace {

class Picture;

// Every live on-demand picture by the address range of its upright pixels, so
// that a crop (which shares the pixels at an offset) finds its picture.
struct Registry {
    // end is one past the last byte, base + stride × height; stride and bytesPerPixel turn a byte
    // offset into a column and row. The pointer is weak, so the registry never keeps a picture
    // alive; the destructor removes the entry.
    struct Entry {
        std::uintptr_t end = 0;
        std::size_t stride = 0;
        int bytesPerPixel = 0;
        std::weak_ptr<Picture> picture;
    };
    std::mutex lock;
    std::map<std::uintptr_t, Entry> entries;  // by first byte
    // Lets find return at once, without taking the lock, while no picture exists.
    std::atomic<int> live{0};                 // entries.size(), read without the lock
    // Process-wide counters for totals(); they only grow.
    std::atomic<std::int64_t> rows{0};
    std::atomic<std::int64_t> runs{0};

    static Registry& shared() {
        // Never deleted, so a Picture destroyed during static destruction still reaches a valid
        // registry and lock.
        static auto* registry = new Registry();  // lives for the whole process
        return *registry;
    }
};

// A picture found for an image, with where the image starts inside it.
struct Found {
    std::shared_ptr<Picture> picture;
    int column = 0;
    int row = 0;
};

class Picture {
public:
    // ready_ starts with one zero flag per stored row, so no row counts as decoded.
    Picture(std::unique_ptr<StoredRowDecoder> decoder, ImageDisplayOrientation orientation, Image stored, Image upright)
        : decoder_(std::move(decoder)), orientation_(orientation), stored_(std::move(stored)),
          upright_(std::move(upright)), ready_(static_cast<std::size_t>(stored_.height()), 0) {}

    // Erases by the upright base, the key make registered; live drops only when an entry was
    // really removed.
    ~Picture() {
        auto& registry = Registry::shared();
        std::lock_guard guard(registry.lock);
        if (registry.entries.erase(reinterpret_cast<std::uintptr_t>(upright_.data())) > 0)
            registry.live.fetch_sub(1, std::memory_order_relaxed);
    }

    const Image& upright() const { return upright_; }

    // Makes the upright rectangle readable (already clipped, not empty).
    bool ensureUpright(int x, int y, int w, int h) {
        // Clips nothing: the caller has already clipped and converted to upright coordinates.
        const auto [first, last] = storedRows(x, y, w, h);
        std::lock_guard guard(lock_);
        // Brackets the not-ready rows. Ready rows inside the bracket are decoded again but
        // dropped, because the destination callback gives them a null pointer. Example: rows 10–20
        // wanted with 12–14 ready gives one run over stored rows 10–20.
        int missingFirst = -1, missingLast = -1;
        for (int r = first; r < last; ++r) {
            if (ready_[static_cast<std::size_t>(r)]) continue;
            if (missingFirst < 0) missingFirst = r;
            missingLast = r;
        }
        // Already ready rows answer true even after a failure; only missing rows depend on
        // failed_.
        if (missingFirst < 0) return true;
        // After one failure, missing rows are never retried.
        if (failed_) return false;
        Registry::shared().runs.fetch_add(1, std::memory_order_relaxed);
        // One decoder run covers the whole bracket; the callback checks ready_ under the same
        // lock, so no decoded row is ever written twice.
        const bool ok = decoder_->decodeRows(missingFirst, missingLast + 1, [this](int row) -> std::uint8_t* {
            return ready_[static_cast<std::size_t>(row)] ? nullptr : stored_.mutableRow(row);
        });
        if (!ok) {
            failed_ = true;
            return false;
        }
        // The rows just decoded, as runs, turned into the upright picture.
        for (int r = missingFirst; r <= missingLast;) {
            if (ready_[static_cast<std::size_t>(r)]) {
                ++r;
                continue;
            }
            // end becomes exclusive: the first ready row after r, or missingLast + 1.
            int end = r;
            while (end <= missingLast && !ready_[static_cast<std::size_t>(end)]) ++end;
            // A failed turn marks the picture failed, but runs already turned stay ready.
            if (!turnInto(r, end)) {
                failed_ = true;
                return false;
            }
            // Rows are flagged only after their upright copy is written, so a later caller never
            // reads an unwritten upright row.
            std::fill(ready_.begin() + r, ready_.begin() + end, 1);
            decoded_ += end - r;
            Registry::shared().rows.fetch_add(end - r, std::memory_order_relaxed);
            r = end;
        }
        return true;
    }

    std::int64_t decodedRows() {
        std::lock_guard guard(lock_);
        return decoded_;
    }

private:
    // The stored rows that hold an upright rectangle.
    std::pair<int, int> storedRows(int x, int y, int w, int h) const {
        // For left and right the sides swap, so an upright column is a stored row. For down, H =
        // 100 and upright rows 10–15 map to stored rows 85–90. For right, H = 100 and upright
        // columns 0–10 map to stored rows 90–100.
        const int H = stored_.height();
        switch (orientation_) {
        case ImageDisplayOrientation::up:
        case ImageDisplayOrientation::upMirrored: return {y, y + h};
        case ImageDisplayOrientation::down:
        case ImageDisplayOrientation::downMirrored: return {H - (y + h), H - y};
        case ImageDisplayOrientation::leftMirrored:
        case ImageDisplayOrientation::left: return {x, x + w};
        case ImageDisplayOrientation::right:
        case ImageDisplayOrientation::rightMirrored: return {H - (x + w), H - x};
        }
        // Reached only for a value outside the listed enumerators: every stored row.
        return {0, H};
    }

    // Writes stored rows [first, last), turned, into the upright picture
    // (nothing to do when the two are one).
    bool turnInto(int first, int last) {
        // When upright, upright_ is stored_ itself, so the decoded rows are already in place.
        if (orientation_ == ImageDisplayOrientation::up) return true;
        const int W = stored_.width(), H = stored_.height();
        // A full-width band of stored rows [first, last), sharing stored_'s pixels.
        auto band = stored_.cropped(0, first, W, last - first);
        if (!band) return false;
        const Image turned = applying(orientation_, *band);
        // Where the band lands: whole rows or whole columns of the upright picture.
        int ux = 0, uy = 0;
        switch (orientation_) {
        case ImageDisplayOrientation::up:
        case ImageDisplayOrientation::upMirrored: uy = first; break;
        case ImageDisplayOrientation::down:
        // Counted from the bottom. Example: H = 100 and band 85–90 give uy = 10.
        case ImageDisplayOrientation::downMirrored: uy = H - last; break;
        case ImageDisplayOrientation::leftMirrored:
        case ImageDisplayOrientation::left: ux = first; break;
        case ImageDisplayOrientation::right:
        // For right the band lands in columns from the far side: H = 100 and band 90–100 give ux =
        // 0.
        case ImageDisplayOrientation::rightMirrored: ux = H - last; break;
        }
        // Refuses a turned image that still shares the band's pixels, or one whose landing would
        // run past the upright buffer, so the copy below stays inside upright_.
        if (turned.sharesPixelsWith(*band) || ux + turned.width() > upright_.width() ||
            uy + turned.height() > upright_.height())
            return false;  // the turn could not be made
        // Bytes per turned row; for left and right this is a vertical strip of every upright row,
        // starting offset bytes in.
        const std::size_t bytes = static_cast<std::size_t>(turned.width()) * turned.bytesPerPixel();
        const std::size_t offset = static_cast<std::size_t>(ux) * upright_.bytesPerPixel();
        for (int row = 0; row < turned.height(); ++row)
            std::memcpy(upright_.mutableRow(uy + row) + offset, turned.row(row), bytes);
        return true;
    }

    std::mutex lock_;
    std::unique_ptr<StoredRowDecoder> decoder_;  // guarded by lock_
    const ImageDisplayOrientation orientation_;
    const Image stored_;
    const Image upright_;                        // stored_ itself when upright
    // One byte per stored row, 0 or 1.
    std::vector<std::uint8_t> ready_;            // per stored row; guarded by lock_
    std::int64_t decoded_ = 0;                   // guarded by lock_
    bool failed_ = false;                        // guarded by lock_
};

// Accepts the picture's own image or any image whose data pointer lies inside a registered range.
std::optional<Found> find(const Image& image) {
    auto& registry = Registry::shared();
    if (image.isNull() || registry.live.load(std::memory_order_relaxed) == 0) return std::nullopt;
    const auto address = reinterpret_cast<std::uintptr_t>(image.data());
    std::lock_guard guard(registry.lock);
    // The first entry starting after the address; the one before it is the only entry whose range
    // can hold the address.
    auto it = registry.entries.upper_bound(address);
    if (it == registry.entries.begin()) return std::nullopt;
    --it;
    if (address >= it->second.end) return std::nullopt;
    // Fails while the picture is being destroyed and its entry is not yet erased.
    auto picture = it->second.picture.lock();
    if (!picture) return std::nullopt;
    // Example: stride 4000, 4 bytes per pixel, offset 8040 give row 2 and column (40 / 4) = 10.
    const std::size_t offset = address - it->first;
    return Found{std::move(picture), static_cast<int>((offset % it->second.stride) / it->second.bytesPerPixel),
                 static_cast<int>(offset / it->second.stride)};
}

}  // namespace

namespace OnDemandPicture {

std::optional<Image> make(std::unique_ptr<StoredRowDecoder> decoder, ImageDisplayOrientation orientation) {
    // An empty or zero-sized decoder makes no picture.
    if (!decoder || decoder->width() <= 0 || decoder->height() <= 0) return std::nullopt;
    // Fresh buffers (never a reused one): rows nobody asks for are never
    // touched, so they cost no memory.
    auto stored = Image::allocate(decoder->width(), decoder->height(), decoder->format());
    if (!stored) return std::nullopt;
    // For up, the upright image is the stored one, so both members refer to the same pixels.
    std::optional<Image> upright = stored;
    if (orientation != ImageDisplayOrientation::up) {
        const bool swap = swapsDimensions(orientation);
        upright = Image::allocate(swap ? stored->height() : stored->width(), swap ? stored->width() : stored->height(),
                                  stored->format());
        if (!upright) return std::nullopt;
    }
    auto picture = std::make_shared<Picture>(std::move(decoder), orientation, *stored, *upright);
    const Image& pixels = picture->upright();
    {
        auto& registry = Registry::shared();
        std::lock_guard guard(registry.lock);
        const auto base = reinterpret_cast<std::uintptr_t>(pixels.data());
        // Registered by first byte, so find can locate crops by their data pointer.
        registry.entries[base] = {base + pixels.stride() * static_cast<std::size_t>(pixels.height()), pixels.stride(),
                                  pixels.bytesPerPixel(), picture};
        registry.live.fetch_add(1, std::memory_order_relaxed);
    }
    // An aliasing owner: the returned image and its crops hold the Picture, with its decoder and
    // buffers, while pointing at its pixels. When the last one goes, the destructor unregisters
    // it.
    return Image::wrap(std::shared_ptr<const void>(picture, pixels.data()), pixels.data(), pixels.width(),
                       pixels.height(), pixels.stride(), pixels.format());
}

bool ensure(const Image& image, int x, int y, int width, int height) {
    const auto found = find(image);
    // An ordinary image needs no decoding.
    if (!found) return true;
    const int left = std::max(x, 0), top = std::max(y, 0);
    // Negative sizes count as zero. Example: x = −5 and width 20 on a 10-wide image give columns
    // 0–10.
    const int right = std::min(x + std::max(width, 0), image.width());
    const int bottom = std::min(y + std::max(height, 0), image.height());
    if (right <= left || bottom <= top) return true;
    // Adds the image's offset inside the picture, turning crop coordinates into upright ones.
    return found->picture->ensureUpright(found->column + left, found->row + top, right - left, bottom - top);
}

bool ensureAll(const Image& image) { return ensure(image, 0, 0, image.width(), image.height()); }

// True also for crops, since find matches by address.
bool isOnDemand(const Image& image) { return find(image).has_value(); }

std::int64_t decodedRowCount(const Image& image) {
    const auto found = find(image);
    // 0 for ordinary images.
    return found ? found->picture->decodedRows() : 0;
}

// Relaxed loads: the two counts need not be from the same instant.
Totals totals() {
    auto& registry = Registry::shared();
    return {registry.rows.load(std::memory_order_relaxed), registry.runs.load(std::memory_order_relaxed)};
}

}  // namespace OnDemandPicture

}  // namespace kelvora
