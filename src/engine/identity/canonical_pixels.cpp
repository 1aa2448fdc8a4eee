#include "engine/identity/canonical_pixels.h"

#include <algorithm>
#include <future>
#include <system_error>
#include <cmath>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "base/sha256.h"

namespace kelvora::canonical_pixels {

namespace {

inline std::uint8_t premultiply(std::uint32_t c, std::uint32_t a) {
    // c x a / 255 is never exactly half way (255 is odd), so +127 rounds to nearest.
    return static_cast<std::uint8_t>((c * a + 127) / 255);
}

// Exact area-average downscale fed one premultiplied RGBA8 source row at a time.
// Source column i covers [i*w, (i+1)*w) and target column x covers
// [x*W, (x+1)*W) on a common integer axis; the overlap lengths are the weights,
// so every target pixel's weights sum to W*H and the result is the rounded
// integer mean. Because w <= W and h <= H, a source row touches at most two
// target rows.
class AreaDownscaler {
public:
    AreaDownscaler(std::int64_t W, std::int64_t H, std::int64_t w, std::int64_t h)
        : W_(W), H_(H), w_(w), h_(h), spans_(static_cast<std::size_t>(w)), hrow_(static_cast<std::size_t>(w * 4)),
          acc0_(static_cast<std::size_t>(w * 4)), acc1_(static_cast<std::size_t>(w * 4)),
          out_(static_cast<std::size_t>(w * h * 4)) {
        const auto uW = static_cast<std::uint64_t>(W), uw = static_cast<std::uint64_t>(w);
        for (std::uint64_t x = 0; x < uw; ++x) {
            const std::uint64_t start = x * uW, end = (x + 1) * uW;  // [start, end) on the common axis
            const std::uint64_t first = start / uw, last = (end - 1) / uw;
            Span& s = spans_[x];
            s.first = static_cast<std::uint32_t>(first);
            s.last = static_cast<std::uint32_t>(last);
            if (first == last) {
                s.firstWeight = static_cast<std::uint32_t>(uW);
                s.lastWeight = 0;
            } else {
                s.firstWeight = static_cast<std::uint32_t>((first + 1) * uw - start);
                s.lastWeight = static_cast<std::uint32_t>(end - last * uw);
            }
        }
    }

    void addRow(const std::uint8_t* rgba) {
        // Target column x: the partial first and last source columns with their
        // overlaps, and the whole columns between them with weight w each.
        const auto fullWeight = static_cast<std::uint32_t>(w_);
        std::uint32_t* t = hrow_.data();
        for (const Span& s : spans_) {
            const std::uint8_t* p = rgba + static_cast<std::size_t>(s.first) * 4;
            const std::uint8_t* q = rgba + static_cast<std::size_t>(s.last) * 4;
            std::uint32_t m0 = 0, m1 = 0, m2 = 0, m3 = 0;
            for (const std::uint8_t* r = p + 4; r < q; r += 4) {
                m0 += r[0];
                m1 += r[1];
                m2 += r[2];
                m3 += r[3];
            }
            t[0] = s.firstWeight * p[0] + s.lastWeight * q[0] + fullWeight * m0;
            t[1] = s.firstWeight * p[1] + s.lastWeight * q[1] + fullWeight * m1;
            t[2] = s.firstWeight * p[2] + s.lastWeight * q[2] + fullWeight * m2;
            t[3] = s.firstWeight * p[3] + s.lastWeight * q[3] + fullWeight * m3;
            t += 4;
        }
        const auto uH = static_cast<std::uint64_t>(H_), uh = static_cast<std::uint64_t>(h_);
        std::uint64_t start = nextSourceRow_ * uh;
        std::uint64_t y0 = start / uH;
        std::uint64_t wt0 = std::min((y0 + 1) * uH, start + uh) - start;
        std::uint64_t wt1 = uh - wt0;
        while (currentRow_ < y0) finishCurrentRow();
        const std::size_t m = hrow_.size();
        for (std::size_t k = 0; k < m; ++k) acc0_[k] += wt0 * hrow_[k];
        if (wt1)
            for (std::size_t k = 0; k < m; ++k) acc1_[k] += wt1 * hrow_[k];
        ++nextSourceRow_;
    }

    RGBA8Buffer finish() {
        while (currentRow_ < static_cast<std::uint64_t>(h_)) finishCurrentRow();
        return RGBA8Buffer{std::move(out_), w_, h_};
    }

private:
    // The source columns under one target column. When first == last the
    // whole target lies in one source column (no scaling): weight W, and the
    // last term adds nothing.
    struct Span {
        std::uint32_t first, last;
        std::uint32_t firstWeight, lastWeight;
    };

    void finishCurrentRow() {
        const std::uint64_t total = static_cast<std::uint64_t>(W_) * static_cast<std::uint64_t>(H_);
        const std::uint64_t half = total / 2;
        std::uint8_t* dst = out_.data() + currentRow_ * static_cast<std::uint64_t>(w_) * 4;
        for (std::size_t k = 0; k < acc0_.size(); ++k) dst[k] = static_cast<std::uint8_t>((acc0_[k] + half) / total);
        std::swap(acc0_, acc1_);
        std::fill(acc1_.begin(), acc1_.end(), 0u);
        ++currentRow_;
    }

    std::int64_t W_, H_, w_, h_;
    std::vector<Span> spans_;
    std::vector<std::uint32_t> hrow_;
    std::vector<std::uint64_t> acc0_, acc1_;
    std::vector<std::uint8_t> out_;
    std::uint64_t nextSourceRow_ = 0;
    std::uint64_t currentRow_ = 0;
};

}  // namespace

Size scaledSize(std::int64_t width, std::int64_t height, std::int64_t maxPixelSize) {
    const std::int64_t longSide = std::max(width, height);
    if (longSide <= 0) return {std::max<std::int64_t>(width, 1), std::max<std::int64_t>(height, 1)};
    const double scale = std::min(static_cast<double>(maxPixelSize) / static_cast<double>(longSide), 1.0);
    auto side = [&](std::int64_t v) {
        return std::max<std::int64_t>(1, std::llround(scale * static_cast<double>(v)));
    };
    return {side(width), side(height)};
}

void convertRow(const std::uint8_t* row, SourceLayout layout, std::int64_t width, std::uint8_t* out) {
    switch (layout) {
    case SourceLayout::gray8:
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint8_t v = row[x];
            out[0] = v;
            out[1] = v;
            out[2] = v;
            out[3] = 255;
            out += 4;
        }
        return;
    case SourceLayout::rgb8:
        for (std::int64_t x = 0; x < width; ++x) {
            out[0] = row[0];
            out[1] = row[1];
            out[2] = row[2];
            out[3] = 255;
            row += 3;
            out += 4;
        }
        return;
    case SourceLayout::rgba8:
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint32_t a = row[3];
            if (a == 255) {
                std::memcpy(out, row, 4);
            } else {
                out[0] = premultiply(row[0], a);
                out[1] = premultiply(row[1], a);
                out[2] = premultiply(row[2], a);
                out[3] = static_cast<std::uint8_t>(a);
            }
            row += 4;
            out += 4;
        }
        return;
    case SourceLayout::rgba8Premultiplied:
        std::memcpy(out, row, static_cast<std::size_t>(width) * 4);
        return;
    }
}

RGBA8Buffer downsampleRGBA8(const RGBA8Buffer& source, std::int64_t maxPixelSize) {
    const std::int64_t W = source.width, H = source.height;
    if (std::max(W, H) <= maxPixelSize) return source;
    Size target = scaledSize(W, H, maxPixelSize);
    const std::int64_t w = target.width, h = target.height;
    RGBA8Buffer out{std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4)), w, h};
    std::vector<std::int64_t> sourceColumn(static_cast<std::size_t>(w));
    for (std::int64_t x = 0; x < w; ++x) sourceColumn[static_cast<std::size_t>(x)] = std::min(x * W / w, W - 1);
    for (std::int64_t y = 0; y < h; ++y) {
        const std::int64_t sy = std::min(y * H / h, H - 1);
        const std::uint8_t* srcRow = source.pixels.data() + sy * W * 4;
        std::uint8_t* dst = out.pixels.data() + y * w * 4;
        for (std::int64_t x = 0; x < w; ++x)
            std::memcpy(dst + x * 4, srcRow + sourceColumn[static_cast<std::size_t>(x)] * 4, 4);
    }
    return out;
}

std::int64_t fullVisualRowsPerStrip(std::int64_t width) {
    const std::int64_t bytesPerRow = width * 4;
    if (bytesPerRow <= 16384) return 256;
    if (bytesPerRow <= 4194304) return 4194304 / bytesPerRow;
    return 1;
}

std::expected<EvidenceRender, RenderFailure> renderEvidence(const PixelSource& source, std::int64_t maxPixelSize,
                                                            bool computeFullVisualDigest) {
    const std::int64_t W = source.width, H = source.height;
    if (W <= 0 || H <= 0 || source.data == nullptr) return std::unexpected(RenderFailure::noPixels);
    // The row sums are 32-bit (255 x W must fit); no decoder yields such sides.
    if (W > (std::int64_t{1} << 24) || H > (std::int64_t{1} << 24)) return std::unexpected(RenderFailure::allocationFailed);
    try {
        const Size target = scaledSize(W, H, maxPixelSize);
        AreaDownscaler downscaler(W, H, target.width, target.height);
        std::optional<Sha256> digest;
        if (computeFullVisualDigest) {
            digest.emplace();
            digest->update(fmt::format("kelvora-full-visual-rgba8-v1|width={}|height={}|source-space|", W, H));
        }
        const std::int64_t rowsPerStrip = fullVisualRowsPerStrip(W);
        const auto bytesPerRow = static_cast<std::size_t>(W) * 4;
        const std::size_t stripBytes = bytesPerRow * static_cast<std::size_t>(std::min(rowsPerStrip, H));
        // Two strips: while one strip is hashed on a helper thread, it is
        // downscaled here and the next strip is converted into the other.
        // The digest still takes every strip whole and in order, so it is the
        // same as from one thread. Small images are done in one thread.
        const bool overlapped = digest && H > rowsPerStrip;
        std::vector<std::uint8_t> strips[2];
        strips[0].resize(stripBytes);
        if (overlapped) strips[1].resize(stripBytes);
        std::future<void> hashing;  // the digest of the previous strip
        struct Join {
            std::future<void>& f;
            ~Join() {
                if (f.valid()) f.wait();
            }
        } join{hashing};
        int current = 0;
        for (std::int64_t y = 0; y < H; y += rowsPerStrip) {
            const std::int64_t n = std::min(H - y, rowsPerStrip);
            std::uint8_t* strip = strips[current].data();
            for (std::int64_t r = 0; r < n; ++r)
                convertRow(source.data + static_cast<std::size_t>(y + r) * source.stride, source.layout, W,
                           strip + static_cast<std::size_t>(r) * bytesPerRow);
            const std::span<const std::uint8_t> rows(strip, bytesPerRow * static_cast<std::size_t>(n));
            if (overlapped) {
                if (hashing.valid()) hashing.get();
                try {
                    hashing = std::async(std::launch::async, [&digest, rows] { digest->update(rows); });
                } catch (const std::system_error&) {
                    digest->update(rows);  // no thread to be had: hash it here
                }
                current ^= 1;
            } else if (digest) {
                digest->update(rows);
            }
            for (std::int64_t r = 0; r < n; ++r) downscaler.addRow(strip + static_cast<std::size_t>(r) * bytesPerRow);
        }
        if (hashing.valid()) hashing.get();
        EvidenceRender result;
        result.evidence = downscaler.finish();
        if (digest) result.fullVisualDigest = digest->finishHex();
        return result;
    } catch (const std::bad_alloc&) {
        return std::unexpected(RenderFailure::allocationFailed);
    } catch (const std::length_error&) {
        return std::unexpected(RenderFailure::allocationFailed);
    }
}

std::optional<std::string> fullVisualDigest(const PixelSource& source) {
    const std::int64_t W = source.width, H = source.height;
    if (W <= 0 || H <= 0 || source.data == nullptr) return std::nullopt;
    try {
        Sha256 digest;
        digest.update(fmt::format("kelvora-full-visual-rgba8-v1|width={}|height={}|source-space|", W, H));
        const std::int64_t rowsPerStrip = fullVisualRowsPerStrip(W);
        const auto bytesPerRow = static_cast<std::size_t>(W) * 4;
        std::vector<std::uint8_t> strip(bytesPerRow * static_cast<std::size_t>(std::min(rowsPerStrip, H)));
        for (std::int64_t y = 0; y < H; y += rowsPerStrip) {
            const std::int64_t n = std::min(H - y, rowsPerStrip);
            for (std::int64_t r = 0; r < n; ++r)
                convertRow(source.data + static_cast<std::size_t>(y + r) * source.stride, source.layout, W,
                           strip.data() + static_cast<std::size_t>(r) * bytesPerRow);
            digest.update(std::span<const std::uint8_t>(strip.data(), bytesPerRow * static_cast<std::size_t>(n)));
        }
        return digest.finishHex();
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

}  // namespace kelvora::canonical_pixels
