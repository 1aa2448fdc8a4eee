#pragma once
// OnDemandPicture: a photo at full size whose rows are decoded the first time
// a reader asks for them. The analysis looks at the whole photo only through
// a reduced decode; its crops and focus readings need full resolution in a
// few regions. An on-demand picture is an ordinary kelvora::Image (upright,
// full size) whose pixels are valid only where `ensure` has been called: a
// reader of such an image calls `ensure` for the rectangle it is about to
// read (the crop and reading helpers of the analysis do) and reads nothing
// else. For every other image `ensure` answers true at once.
//
// Rows are decoded in the stored (not turned) order of the file, each at most
// once; already decoded rows are never written again, so readers of them need
// no lock. A decode that fails (damaged data) leaves the missing rows missing:
// `ensure` then answers false and the reader must not use them.
//
// Thread-safe: `ensure` may be called on several threads at once (one decodes
// at a time per picture; the others wait for it). Blocks while decoding.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "engine/imaging/image.h"
#include "engine/imaging/image_display_orientation.h"

namespace kelvora {

// The rows of one stored picture at full size, in any order; owned by one
// on-demand picture, which calls it under its own lock.
class StoredRowDecoder {
public:
    virtual ~StoredRowDecoder() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual Image::Format format() const = 0;
    // Decodes stored rows [first, last) into `destination(y)` (width x bytes
    // per pixel bytes each); a null destination decodes the row and drops
    // it. False when the data fails; the decoder may then be asked again
    // (a later call starts over) but must fail the same way.
    virtual bool decodeRows(int first, int last, const std::function<std::uint8_t*(int)>& destination) = 0;
};

namespace OnDemandPicture {

// The upright picture that `decoder` decodes, turned by `orientation`, with
// no row decoded yet. None when its buffers cannot be had.
std::optional<Image> make(std::unique_ptr<StoredRowDecoder> decoder, ImageDisplayOrientation orientation);

// Makes the rectangle (x, y, width, height) of `image`, in the image's own
// pixel coordinates, readable: `image` may be an on-demand picture or any
// image sharing its pixels (a crop of one). The rectangle is clipped to the
// image. True at once for ordinary images; false when rows of the rectangle
// could not be decoded.
bool ensure(const Image& image, int x, int y, int width, int height);
// All of `image`.
bool ensureAll(const Image& image);

// True for an on-demand picture and the images sharing its pixels.
bool isOnDemand(const Image& image);

// Stored rows decoded so far by the picture `image` belongs to (0 for
// ordinary images); for tests and benchmarks.
std::int64_t decodedRowCount(const Image& image);

// What every on-demand picture of the process has decoded: stored rows, and
// the decoder runs that decoded them (each run passes over the file's
// entropy-coded data up to its last row). For benchmarks.
struct Totals {
    std::int64_t rows = 0;
    std::int64_t runs = 0;
};
Totals totals();

}  // namespace OnDemandPicture

}  // namespace kelvora
