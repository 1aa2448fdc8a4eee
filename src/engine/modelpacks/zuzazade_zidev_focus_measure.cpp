#include "engine/modelpacks/zuzazade_zidev_focus_measure.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <mutex>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/imaging/area_resize.h"
#include "engine/imaging/on_demand_picture.h"

namespace kelvora {
namespace {

double clampUnit(double v) { return std::clamp(v, 0.0, 1.0); }

// Head, subject and fixed pixel sizes of the eye window per crop scale.
struct EyeScaleFactors {
    double head;
    double subject;
    double fixedPixels;
};

EyeScaleFactors factors(ZuzazadeZidevEyeCropScale scale) {
    return scale == ZuzazadeZidevEyeCropScale::tight ? EyeScaleFactors{0.18, 0.055, 36}
                                                     : EyeScaleFactors{0.28, 0.085, 54};
}

// A double pixel coordinate clamped to the int range a side can have, so that
// absurd or non-finite boxes give an empty rectangle instead of overflow.
double boundedPixels(double v) {
    if (!std::isfinite(v)) return v > 0 ? Image::maxSide * 2.0 : -Image::maxSide * 2.0;
    return std::clamp(v, -Image::maxSide * 2.0, Image::maxSide * 2.0);
}

}  // namespace

// ------------------------------------------------------------------ kept readings

class ZuzazadeZidevFocusMeasure::ReadingMemo {
public:
    struct Entry {
        Image image;  // keeps the pixels the key names alive
        ZuzazadeZidevPixelRect rect;
        bool matchNoise = false;
        std::optional<double> reading;
    };
    // Readings of one photo's analysis: a few per detection kind.
    static constexpr std::size_t maximumEntries = 64;

    std::optional<std::optional<double>> find(const Image& image, const ZuzazadeZidevPixelRect& rect, bool matchNoise) {
        std::lock_guard guard(lock_);
        for (const auto& e : entries_)
            if (names(e, image, rect, matchNoise)) return e.reading;
        return std::nullopt;
    }
    void keep(const Image& image, const ZuzazadeZidevPixelRect& rect, bool matchNoise, std::optional<double> reading) {
        std::lock_guard guard(lock_);
        ++taken_;
        for (const auto& e : entries_)
            if (names(e, image, rect, matchNoise)) return;  // read at once on two threads: the same value
        if (entries_.size() >= maximumEntries) entries_.erase(entries_.begin());
        entries_.push_back({image, rect, matchNoise, reading});
    }
    std::size_t taken() const {
        std::lock_guard guard(lock_);
        return taken_;
    }

    // A region's small grey crop: the plain and the noise-matched readings of
    // one region start from the same pixels, which are then made once.
    struct Grey {
        std::vector<std::uint8_t> pixels;
        int width = 0;
        int height = 0;
    };
    std::shared_ptr<const Grey> findGrey(const Image& image, const ZuzazadeZidevPixelRect& rect) {
        std::lock_guard guard(lock_);
        for (const auto& g : greys_)
            if (names(g, image, rect)) return g.grey;
        return nullptr;
    }
    void keepGrey(const Image& image, const ZuzazadeZidevPixelRect& rect, std::shared_ptr<const Grey> grey) {
        std::lock_guard guard(lock_);
        for (const auto& g : greys_)
            if (names(g, image, rect)) return;
        // The most recent crops only (each at most ~640x640): a region's two
        // readings come within a few regions of each other.
        if (greys_.size() >= maximumGreys) greys_.erase(greys_.begin());
        greys_.push_back({image, rect, std::move(grey)});
    }

private:
    struct GreyEntry {
        Image image;  // keeps the pixels the key names alive
        ZuzazadeZidevPixelRect rect;
        std::shared_ptr<const Grey> grey;
    };
    static constexpr std::size_t maximumGreys = 16;

    template <class E>
    static bool names(const E& e, const Image& image, const ZuzazadeZidevPixelRect& rect) {
        return e.rect == rect && e.image.sharesPixelsWith(image) && e.image.width() == image.width() &&
               e.image.height() == image.height() && e.image.stride() == image.stride() &&
               e.image.format() == image.format();
    }
    static bool names(const Entry& e, const Image& image, const ZuzazadeZidevPixelRect& rect, bool matchNoise) {
        return e.matchNoise == matchNoise && names(e, image, rect);
    }
    mutable std::mutex lock_;
    std::vector<Entry> entries_;
    std::vector<GreyEntry> greys_;
    std::size_t taken_ = 0;
};

namespace {
thread_local ZuzazadeZidevFocusMeasure::ReadingScope* activeReadingScope = nullptr;
}  // namespace

ZuzazadeZidevFocusMeasure::ReadingScope::ReadingScope() : ReadingScope(std::make_shared<ReadingMemo>()) {}

ZuzazadeZidevFocusMeasure::ReadingScope::ReadingScope(std::shared_ptr<ReadingMemo> memo)
    : memo_(memo ? std::move(memo) : std::make_shared<ReadingMemo>()), previous_(activeReadingScope) {
    activeReadingScope = this;
}

ZuzazadeZidevFocusMeasure::ReadingScope::~ReadingScope() { activeReadingScope = previous_; }

std::shared_ptr<ZuzazadeZidevFocusMeasure::ReadingMemo> ZuzazadeZidevFocusMeasure::ReadingScope::current() {
    return activeReadingScope ? activeReadingScope->memo_ : nullptr;
}

std::size_t ZuzazadeZidevFocusMeasure::ReadingScope::readingsTaken() const { return memo_->taken(); }

// ------------------------------------------------------------------ readings

ZuzazadeZidevPixelRect ZuzazadeZidevFocusMeasure::pixelRect(const ZuzazadeZidevBox& b, int W, int H) {
    if (W <= 0 || H <= 0 || std::isnan(b.x) || std::isnan(b.y) || std::isnan(b.width) || std::isnan(b.height))
        return {};
    const int x0 = static_cast<int>(std::floor(boundedPixels(W * b.x)));
    const int y0 = static_cast<int>(std::floor(boundedPixels(H * b.y)));
    const int w0 = static_cast<int>(std::ceil(boundedPixels(std::max(W * b.width, 3.0))));
    const int h0 = static_cast<int>(std::ceil(boundedPixels(std::max(H * b.height, 3.0))));
    ZuzazadeZidevPixelRect r;
    r.x = std::max(x0, 0);
    r.y = std::max(y0, 0);
    r.width = std::max(std::min(w0, W - r.x), 0);
    r.height = std::max(std::min(h0, H - r.y), 0);
    if (r.width == 0 || r.height == 0) return {r.x, r.y, 0, 0};
    return r;
}

std::optional<Image> ZuzazadeZidevFocusMeasure::crop(const Image& image, const ZuzazadeZidevBox& box) {
    if (image.isNull()) return std::nullopt;
    const auto r = pixelRect(box, image.width(), image.height());
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    if (!OnDemandPicture::ensure(image, r.x, r.y, r.width, r.height)) return std::nullopt;
    return image.view(r.x, r.y, r.width, r.height);
}

std::optional<Image> ZuzazadeZidevFocusMeasure::modelCrop(const Image& image, const Image* reduced,
                                                          const ZuzazadeZidevBox& box, int inputSide) {
    if (reduced && !reduced->isNull() && !reduced->sharesPixelsWith(image)) {
        const auto r = pixelRect(box, reduced->width(), reduced->height());
        if (std::max(r.width, r.height) >= inputSide) return crop(*reduced, box);
    }
    return crop(image, box);
}

namespace {

// Integer work below is written once and compiled for processors with AVX2
// and for all others, the grey rows also for AVX-512, and the Laplacian sums
// have AVX-512 code of their own: integer sums and counts are exact, so every
// way gives the same values.
#define KELVORA_FOCUS_INLINE inline __attribute__((always_inline))
#define KELVORA_FOCUS_WIDE __attribute__((target("avx2")))
#define KELVORA_FOCUS_WIDEST __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq")))

std::atomic<int> vectorBitsLimit{512};

// The widest vectors the processor has, within the limit tests may set.
int vectorBits() {
    static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const int limit = vectorBitsLimit.load(std::memory_order_relaxed);
    if (avx512 && limit >= 512) return 512;
    if (avx2 && limit >= 256) return 256;
    return 128;
}

// Grey by the luma rule of Image::converted to gray8 from pixels `Bpp` bytes
// apart whose first three bytes are red, green and blue (alpha plays no part).
template <int Bpp>
KELVORA_FOCUS_INLINE void greyRow(const std::uint8_t* s, int w, std::uint8_t* d) {
    for (int x = 0; x < w; ++x)
        d[x] = static_cast<std::uint8_t>((s[Bpp * x] * 306u + s[Bpp * x + 1] * 601u + s[Bpp * x + 2] * 117u + 512u) >> 10);
}

KELVORA_FOCUS_INLINE void greyRows(const Image& image, std::uint8_t* out) {
    const int w = image.width(), h = image.height(), bpp = image.bytesPerPixel();
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = image.row(y);
        std::uint8_t* d = out + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        if (bpp == 1) std::copy_n(s, w, d);
        else if (bpp == 3) greyRow<3>(s, w, d);
        else if (bpp == 4) greyRow<4>(s, w, d);
        else
            for (int x = 0; x < w; ++x, s += bpp)
                d[x] = static_cast<std::uint8_t>((s[0] * 306u + s[1] * 601u + s[2] * 117u + 512u) >> 10);
    }
}

KELVORA_FOCUS_WIDEST void greyRowsWidest(const Image& image, std::uint8_t* out) { greyRows(image, out); }
KELVORA_FOCUS_WIDE void greyRowsWide(const Image& image, std::uint8_t* out) { greyRows(image, out); }
void greyRowsNarrow(const Image& image, std::uint8_t* out) { greyRows(image, out); }

// The image's grey values, rows packed tightly, made in one pass without an
// intermediate image.
std::vector<std::uint8_t> packedGrey(const Image& image) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()));
    switch (vectorBits()) {
    case 512: greyRowsWidest(image, out.data()); break;
    case 256: greyRowsWide(image, out.data()); break;
    default: greyRowsNarrow(image, out.data()); break;
    }
    return out;
}

// The sums of the interior's Laplacian, its two curvatures and the strong
// edge counts (see focusQualityComponents). Each row is summed in runs short
// enough for 32-bit lanes (|L| <= 1020, so a run of 1024 squares stays under
// 2^31), then added into the 64-bit totals.
struct LaplacianSums {
    std::int64_t sL = 0, sL2 = 0, sAbs = 0, sX = 0, sX2 = 0, sY = 0, sY2 = 0, strongL = 0, strongG = 0;
};

KELVORA_FOCUS_INLINE void addLaplacianSums(const std::uint8_t* p, int w, int h, LaplacianSums& t) {
    constexpr int kRun = 1024;
    for (int y = 1; y < h - 1; ++y) {
        const std::uint8_t* up = p + static_cast<std::size_t>(y - 1) * w;
        const std::uint8_t* row = up + w;
        const std::uint8_t* down = row + w;
        for (int x0 = 1; x0 < w - 1; x0 += kRun) {
            const int x1 = std::min(w - 1, x0 + kRun);
            std::int32_t sL = 0, sL2 = 0, sAbs = 0, sX = 0, sX2 = 0, sY = 0, sY2 = 0, strongL = 0, strongG = 0;
            for (int x = x0; x < x1; ++x) {
                const int c = row[x], l = row[x - 1], r = row[x + 1], u = up[x], d = down[x];
                const int dxx = l + r - 2 * c;
                const int dyy = u + d - 2 * c;
                const int L = dxx + dyy;
                const int absL = L < 0 ? -L : L;
                // Twice the central differences: gradient >= 13 is (2 gx)^2 + (2 gy)^2 >= 4 x 169.
                const int gx2 = r - l, gy2 = d - u;
                sL += L;
                sL2 += L * L;
                sAbs += absL;
                sX += dxx;
                sX2 += dxx * dxx;
                sY += dyy;
                sY2 += dyy * dyy;
                strongL += absL >= 10;
                strongG += gx2 * gx2 + gy2 * gy2 >= 676;
            }
            t.sL += sL;
            t.sL2 += sL2;
            t.sAbs += sAbs;
            t.sX += sX;
            t.sX2 += sX2;
            t.sY += sY;
            t.sY2 += sY2;
            t.strongL += strongL;
            t.strongG += strongG;
        }
    }
}

KELVORA_FOCUS_INLINE std::int64_t pixelSum(const std::uint8_t* p, std::size_t count) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += p[i];
    return sum;
}

// GCC 12's AVX-512 intrinsics start from an undefined vector it then warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// The bytes of `q` that `lanes` selects (of 32) in 16-bit lanes, zero in the
// others; bytes not selected are not read.
KELVORA_FOCUS_WIDEST inline __m512i widen(const std::uint8_t* q, __mmask32 lanes) {
    return _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(lanes, q));
}

// The sum of sixteen 32-bit lanes, taken in 64 bits.
KELVORA_FOCUS_WIDEST inline std::int64_t laneSum(__m512i v) {
    const __m512i low = _mm512_cvtepi32_epi64(_mm512_castsi512_si256(v));
    const __m512i high = _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(v, 1));
    return _mm512_reduce_add_epi64(_mm512_add_epi64(low, high));
}

// The Laplacian sums with 32 pixels in 16-bit lanes (every term fits: |L|
// <= 1020): the squares and the plain sums by pairwise multiply-adds into
// 32-bit lanes, added into the 64-bit totals after each row (a row of up
// to 2^15 pixels adds at most 2^10 pairs of at most 2 x 1020^2 to a lane,
// under 2^31; wider rows take the loop above), the counts by mask bits. A row's last pixels are one vector with the lanes past its
// end zero: all five neighbours zero add nothing to any sum or count.
KELVORA_FOCUS_WIDEST void laplacianSumsWidest(const std::uint8_t* p, int w, int h, LaplacianSums& t,
                                              std::int64_t& sum) {
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    __m512i bytes = _mm512_setzero_si512();
    std::size_t i = 0;
    for (; i + 64 <= count; i += 64)
        bytes = _mm512_add_epi64(bytes, _mm512_sad_epu8(_mm512_loadu_si512(p + i), _mm512_setzero_si512()));
    sum = _mm512_reduce_add_epi64(bytes) + pixelSum(p + i, count - i);
    if (w > 32768) {
        addLaplacianSums(p, w, h, t);
        return;
    }
    const __m512i ones = _mm512_set1_epi16(1), ten = _mm512_set1_epi16(10), strongGradient = _mm512_set1_epi32(676);
    for (int y = 1; y < h - 1; ++y) {
        const std::uint8_t* up = p + static_cast<std::size_t>(y - 1) * w;
        const std::uint8_t* row = up + w;
        const std::uint8_t* down = row + w;
        __m512i sL = _mm512_setzero_si512(), sL2 = sL, sAbs = sL, sX = sL, sX2 = sL, sY = sL, sY2 = sL;
        std::int64_t strongL = 0, strongG = 0;
        for (int x = 1; x < w - 1; x += 32) {
            const int n = std::min(32, w - 1 - x);
            const __mmask32 lanes = n == 32 ? ~__mmask32{0} : (__mmask32{1} << n) - 1;
            const __m512i c = widen(row + x, lanes), l = widen(row + x - 1, lanes), r = widen(row + x + 1, lanes);
            const __m512i u = widen(up + x, lanes), d = widen(down + x, lanes);
            const __m512i twice = _mm512_add_epi16(c, c);
            const __m512i dxx = _mm512_sub_epi16(_mm512_add_epi16(l, r), twice);
            const __m512i dyy = _mm512_sub_epi16(_mm512_add_epi16(u, d), twice);
            const __m512i L = _mm512_add_epi16(dxx, dyy);
            const __m512i absL = _mm512_abs_epi16(L);
            sL = _mm512_add_epi32(sL, _mm512_madd_epi16(L, ones));
            sL2 = _mm512_add_epi32(sL2, _mm512_madd_epi16(L, L));
            sAbs = _mm512_add_epi32(sAbs, _mm512_madd_epi16(absL, ones));
            sX = _mm512_add_epi32(sX, _mm512_madd_epi16(dxx, ones));
            sX2 = _mm512_add_epi32(sX2, _mm512_madd_epi16(dxx, dxx));
            sY = _mm512_add_epi32(sY, _mm512_madd_epi16(dyy, ones));
            sY2 = _mm512_add_epi32(sY2, _mm512_madd_epi16(dyy, dyy));
            strongL += __builtin_popcount(_mm512_cmpge_epi16_mask(absL, ten));
            // Each pixel's two differences side by side: one multiply-add gives gx2^2 + gy2^2.
            const __m512i gx2 = _mm512_sub_epi16(r, l), gy2 = _mm512_sub_epi16(d, u);
            const __m512i g0 = _mm512_unpacklo_epi16(gx2, gy2), g1 = _mm512_unpackhi_epi16(gx2, gy2);
            strongG += __builtin_popcount(_mm512_cmpge_epi32_mask(_mm512_madd_epi16(g0, g0), strongGradient)) +
                       __builtin_popcount(_mm512_cmpge_epi32_mask(_mm512_madd_epi16(g1, g1), strongGradient));
        }
        t.sL += laneSum(sL);
        t.sL2 += laneSum(sL2);
        t.sAbs += laneSum(sAbs);
        t.sX += laneSum(sX);
        t.sX2 += laneSum(sX2);
        t.sY += laneSum(sY);
        t.sY2 += laneSum(sY2);
        t.strongL += strongL;
        t.strongG += strongG;
    }
}
#pragma GCC diagnostic pop

KELVORA_FOCUS_WIDE void laplacianSumsWide(const std::uint8_t* p, int w, int h, LaplacianSums& t, std::int64_t& sum) {
    sum = pixelSum(p, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    addLaplacianSums(p, w, h, t);
}
void laplacianSumsNarrow(const std::uint8_t* p, int w, int h, LaplacianSums& t, std::int64_t& sum) {
    sum = pixelSum(p, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    addLaplacianSums(p, w, h, t);
}

// The absolute responses of the noise mask on one interior row, x = 1 ... w - 2
// at out[0 ... w - 3].
KELVORA_FOCUS_INLINE void noiseResponses(const std::uint8_t* up, const std::uint8_t* row, const std::uint8_t* down,
                                         int w, std::uint16_t* out) {
    for (int x = 1; x < w - 1; ++x) {
        const int v = up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1] - 2 * (up[x] + down[x] + row[x - 1] + row[x + 1]) +
                      4 * row[x];
        out[x - 1] = static_cast<std::uint16_t>(v < 0 ? -v : v);
    }
}

KELVORA_FOCUS_WIDE void noiseResponsesWide(const std::uint8_t* up, const std::uint8_t* row, const std::uint8_t* down,
                                           int w, std::uint16_t* out) {
    noiseResponses(up, row, down, w, out);
}
void noiseResponsesNarrow(const std::uint8_t* up, const std::uint8_t* row, const std::uint8_t* down, int w,
                          std::uint16_t* out) {
    noiseResponses(up, row, down, w, out);
}

#undef KELVORA_FOCUS_INLINE
#undef KELVORA_FOCUS_WIDE
#undef KELVORA_FOCUS_WIDEST

}  // namespace

ZuzazadeZidevPixelRect ZuzazadeZidevFocusMeasure::readingSize(int cw, int ch) {
    const double s = std::min(static_cast<double>(maxReadingSide) / std::max(cw, ch), 1.0);
    return {0, 0, std::max(static_cast<int>(s * cw), 3), std::max(static_cast<int>(s * ch), 3)};
}

std::optional<ZuzazadeZidevFocusQualityComponents>
ZuzazadeZidevFocusMeasure::focusQualityComponents(const std::uint8_t* p, int w, int h) {
    if (p == nullptr || w <= 2 || h <= 2) return std::nullopt;
    const auto n = static_cast<double>(w) * h;
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // Every sum but the squares around the mean is a sum of integers: kept in
    // 64-bit integers, it equals the sum in doubles exactly (all partial sums
    // stay far below 2^53 for any image the readings take) and vectorises.
    std::int64_t sum = 0;
    LaplacianSums t;
    switch (vectorBits()) {
    case 512: laplacianSumsWidest(p, w, h, t, sum); break;
    case 256: laplacianSumsWide(p, w, h, t, sum); break;
    default: laplacianSumsNarrow(p, w, h, t, sum); break;
    }
    const double mean = static_cast<double>(sum) / n;
    double squares = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double d = p[i] - mean;
        squares += d * d;
    }

    const double N = static_cast<double>(w - 2) * (h - 2);
    const auto mean2 = [N](std::int64_t s) { return static_cast<double>(s) / N; };
    ZuzazadeZidevFocusQualityComponents c;
    c.laplacianVariance = std::max(mean2(t.sL2) - mean2(t.sL) * mean2(t.sL), 0.0);
    c.meanAbsoluteLaplacian = mean2(t.sAbs);
    c.horizontalCurvatureVariance = std::max(mean2(t.sX2) - mean2(t.sX) * mean2(t.sX), 0.0);
    c.verticalCurvatureVariance = std::max(mean2(t.sY2) - mean2(t.sY) * mean2(t.sY), 0.0);
    c.strongLaplacianFraction = static_cast<double>(t.strongL) / N;
    c.strongGradientFraction = static_cast<double>(t.strongG) / N;
    c.contrast = std::sqrt(std::max(squares / n, 0.0));
    return c;
}

double ZuzazadeZidevFocusMeasure::focusQualityScore(const ZuzazadeZidevFocusQualityComponents& c) {
    const double robust = std::min(c.laplacianVariance, std::max(12 * c.meanAbsoluteLaplacian * c.meanAbsoluteLaplacian, 8.0));
    const double base = 0.28 * c.laplacianVariance + 0.72 * robust;
    const double detail = 0.52 + 0.34 * std::clamp(c.strongLaplacianFraction / 0.085, 0.0, 1.0) +
                          0.14 * std::clamp(c.strongGradientFraction / 0.2, 0.0, 1.0);
    const double a = c.horizontalCurvatureVariance, b = c.verticalCurvatureVariance;
    const double ratio = std::max(a, b) > 0 ? std::clamp(std::min(a, b) / std::max(a, b) / 0.45, 0.0, 1.0) : 1.0;
    const double balance = 0.68 + 0.32 * std::sqrt(ratio);
    const double t = (c.contrast - 4) / 22;
    const double contrastFactor = t <= 0 ? 0.6 : 0.6 + 0.4 * std::min(t, 1.0);
    const double k = (c.strongGradientFraction - 2 * c.strongLaplacianFraction) / 0.16;
    const double softness = k <= 0 ? 1.0 : 1 - 0.35 * std::min(k, 1.0);
    const double score = softness * contrastFactor * base * detail * balance;
    return score < 0 || std::isnan(score) ? 0.0 : score;
}

std::optional<double> ZuzazadeZidevFocusMeasure::focusQualityScore(const std::uint8_t* p, int w, int h) {
    auto c = focusQualityComponents(p, w, h);
    if (!c) return std::nullopt;
    return focusQualityScore(*c);
}

double ZuzazadeZidevFocusMeasure::noiseLevel(const std::uint8_t* p, int w, int h) {
    if (p == nullptr || w < 3 || h < 3) return 0;
    // The 3 x 3 mask [1 -2 1; -2 4 -2; 1 -2 1] (norm 6) on every interior
    // pixel; for white noise of deviation s its response has deviation 6 s,
    // whose median absolute value is 0.6745 x 6 s.
    // The responses are integers of at most 8 x 255: their median is read
    // from a histogram (no sort, and no copy of more than a row of the
    // responses), the element a sort would put at the middle. Each row's
    // responses are computed in vectors, then counted.
    constexpr int maxResponse = 8 * 255;
    std::array<std::uint32_t, maxResponse + 1> histogram{};
    thread_local std::vector<std::uint16_t> responses;
    responses.resize(static_cast<std::size_t>(w - 2));
    const int bits = vectorBits();
    for (int y = 1; y < h - 1; ++y) {
        const std::uint8_t* up = p + static_cast<std::size_t>(y - 1) * w;
        const std::uint8_t* row = up + w;
        const std::uint8_t* down = row + w;
        if (bits >= 256) noiseResponsesWide(up, row, down, w, responses.data());
        else noiseResponsesNarrow(up, row, down, w, responses.data());
        for (std::uint16_t v : responses) ++histogram[v];
    }
    const std::uint64_t middle = static_cast<std::uint64_t>(w - 2) * static_cast<std::uint64_t>(h - 2) / 2;
    std::uint64_t seen = 0;
    int median = maxResponse;
    for (int v = 0; v <= maxResponse; ++v) {
        seen += histogram[static_cast<std::size_t>(v)];
        if (seen > middle) {
            median = v;
            break;
        }
    }
    return static_cast<float>(median) / (0.6745 * 6);
}

double ZuzazadeZidevFocusMeasure::suppressNoise(std::vector<std::uint8_t>& pixels, int w, int h) {
    const double noise = noiseLevel(pixels.data(), w, h);
    if (noise < quietNoiseLevel || noise > structureNoiseLevel) return noise;
    // Smoothing of about a quarter of the noise level, at most 2.5 pixels:
    // enough to bring noise under the detail of a sharp frame, so a noisy
    // frame never reads sharper than its clean twin.
    const double sigma = std::min(0.25 * noise, 2.5);
    cv::Mat m(h, w, CV_8UC1, pixels.data());
    cv::GaussianBlur(m, m, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    return noise;
}

std::optional<double> ZuzazadeZidevFocusMeasure::focusScore(const Image& image,
                                                            const std::optional<ZuzazadeZidevBox>& box,
                                                            bool matchNoise) {
    if (image.isNull()) return std::nullopt;
    const auto r = pixelRect(box.value_or(ZuzazadeZidevBox(0.25, 0.25, 0.5, 0.5)), image.width(), image.height());
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    const auto memo = ReadingScope::current();
    if (memo)
        if (auto kept = memo->find(image, r, matchNoise)) return *kept;
    auto reading = readRect(image, r, matchNoise);
    if (memo) memo->keep(image, r, matchNoise, reading);
    return reading;
}

namespace {

// A region's reading pixels: the colour crop scaled down first (area
// averaging), so no full-size grey copy is ever made; then grey by the image's
// luma rule. The scaling reads the region in place: a crop of a large photo is
// not copied first.
std::optional<ZuzazadeZidevFocusMeasure::ReadingMemo::Grey> readingGrey(const Image& image,
                                                                       const ZuzazadeZidevPixelRect& r) {
    if (!OnDemandPicture::ensure(image, r.x, r.y, r.width, r.height)) return std::nullopt;
    const auto size = ZuzazadeZidevFocusMeasure::readingSize(r.width, r.height);
    std::optional<Image> small;
    if (size.width != r.width || size.height != r.height) {
        // Written whole by the average: a recycled buffer will do.
        auto dst = Image::allocateOverwritten(size.width, size.height, image.format());
        if (!dst) return std::nullopt;
        const int type = CV_8UC(image.bytesPerPixel());
        const cv::Mat whole(image.height(), image.width(), type, image.mutableData(), image.stride());
        const cv::Mat src = whole(cv::Rect(r.x, r.y, r.width, r.height));
        cv::Mat out(dst->height(), dst->width(), type, dst->mutableData(), dst->stride());
        areaResize(src, out, out.size());
        if (out.data != dst->mutableData()) return std::nullopt;
        small = std::move(dst);
    } else {
        small = image.view(r.x, r.y, r.width, r.height);
        if (!small) return std::nullopt;
    }
    // Rows packed tightly (the statistics read rows of `width` bytes).
    return ZuzazadeZidevFocusMeasure::ReadingMemo::Grey{packedGrey(*small), small->width(), small->height()};
}

}  // namespace

std::optional<double> ZuzazadeZidevFocusMeasure::readRect(const Image& image, const ZuzazadeZidevPixelRect& r,
                                                          bool matchNoise) {
    const auto memo = ReadingScope::current();
    std::shared_ptr<const ReadingMemo::Grey> grey = memo ? memo->findGrey(image, r) : nullptr;
    if (!grey) {
        auto made = readingGrey(image, r);
        if (!made) return std::nullopt;
        grey = std::make_shared<const ReadingMemo::Grey>(std::move(*made));
        if (memo) memo->keepGrey(image, r, grey);
    }
    if (!matchNoise) return focusQualityScore(grey->pixels.data(), grey->width, grey->height);
    std::vector<std::uint8_t> pixels = grey->pixels;  // smoothed in place: the kept crop stays as made
    suppressNoise(pixels, grey->width, grey->height);
    return focusQualityScore(pixels.data(), grey->width, grey->height);
}

std::optional<ImportAIFocusMap> ZuzazadeZidevFocusMeasure::focusMap(const Image& image) {
    if (image.isNull() || image.width() < 3 || image.height() < 3) return std::nullopt;
    // The map reads every pixel of the frame at its full size.
    if (!OnDemandPicture::ensureAll(image)) return std::nullopt;
    const int W = image.width(), H = image.height();
    const double scale = std::min(1.0, static_cast<double>(focusMapReadingSide) / std::max(W, H));
    const int w = std::max(3, static_cast<int>(std::lround(W * scale)));
    const int h = std::max(3, static_cast<int>(std::lround(H * scale)));

    // The colour frame is scaled down first (area averaging) and made grey
    // after, as a single reading does: no full-size grey copy is made.
    std::optional<Image> small;
    if (w != W || h != H) {
        // Written whole by the average: a recycled buffer will do.
        auto dst = Image::allocateOverwritten(w, h, image.format());
        if (!dst) return std::nullopt;
        const int type = CV_8UC(image.bytesPerPixel());
        const cv::Mat src(H, W, type, image.mutableData(), image.stride());
        cv::Mat out(h, w, type, dst->mutableData(), dst->stride());
        areaResize(src, out, out.size());
        if (out.data != dst->mutableData()) return std::nullopt;
        small = std::move(dst);
    } else {
        small = image;
    }
    std::vector<std::uint8_t> pixels = packedGrey(*small);

    ImportAIFocusMap map;
    const int longer = std::max(w, h);
    const auto along = [&](int side) {
        const int cells = static_cast<int>(std::lround(static_cast<double>(focusMapCells) * side / longer));
        return std::clamp(std::min(cells, side / 4), 1, focusMapCells);
    };
    map.columns = along(w);
    map.rows = along(h);
    map.readingWidth = w;
    map.readingHeight = h;
    const auto cellCount = static_cast<std::size_t>(map.columns * map.rows);

    // The cells' pixels, each packed on its own; the copy smoothed below
    // is cut again the same way. Rows of cells are read on OpenCV's workers,
    // each cell into its own slot, so the map is the same however they run.
    const auto forEachCell = [&](const std::vector<std::uint8_t>& from, auto&& use) {
        cv::parallel_for_(cv::Range(0, map.rows), [&](const cv::Range& range) {
            std::vector<std::uint8_t> cell;
            for (std::int64_t r = range.start; r < range.end; ++r) {
                const int y0 = static_cast<int>(r * h / map.rows), y1 = static_cast<int>((r + 1) * h / map.rows);
                for (std::int64_t c = 0; c < map.columns; ++c) {
                    const int x0 = static_cast<int>(c * w / map.columns), x1 = static_cast<int>((c + 1) * w / map.columns);
                    cell.resize(static_cast<std::size_t>(x1 - x0) * (y1 - y0));
                    for (int y = y0; y < y1; ++y)
                        std::copy_n(from.data() + static_cast<std::size_t>(y) * w + x0, x1 - x0,
                                    cell.data() + static_cast<std::size_t>(y - y0) * (x1 - x0));
                    use(static_cast<std::size_t>(r * map.columns + c), cell, x1 - x0, y1 - y0);
                }
            }
        });
    };

    // Sensor noise lies over the whole frame, fine plumage only over parts
    // of it: the frame's noise is read where it is least (a low share of its
    // cells), so that a sharp bird's texture is not taken for noise and
    // smoothed away while its blurred twin is read as it stands. Cells
    // mostly clipped to black or white show no noise and are left out.
    std::vector<double> noiseOfCell(cellCount);
    std::vector<char> clippedCell(cellCount);
    forEachCell(pixels, [&](std::size_t i, const std::vector<std::uint8_t>& cell, int cw, int ch) {
        const auto clipped = std::ranges::count_if(cell, [](std::uint8_t v) { return v <= 1 || v >= 254; });
        clippedCell[i] = 2 * clipped > static_cast<std::ptrdiff_t>(cell.size());
        noiseOfCell[i] = noiseLevel(cell.data(), cw, ch);
    });
    std::vector<double> cellNoise, clippedNoise;
    cellNoise.reserve(cellCount);
    for (std::size_t i = 0; i < cellCount; ++i) (clippedCell[i] ? clippedNoise : cellNoise).push_back(noiseOfCell[i]);
    if (cellNoise.empty()) cellNoise = std::move(clippedNoise);
    auto quantile = cellNoise.begin() + static_cast<std::ptrdiff_t>(focusMapNoiseShare * (cellNoise.size() - 1));
    std::nth_element(cellNoise.begin(), quantile, cellNoise.end());
    const double noise = *quantile;
    if (noise >= focusMapQuietNoise && noise <= structureNoiseLevel) {
        const double sigma = std::min(focusMapSmoothingPerNoise * noise, 2.5);
        cv::Mat m(h, w, CV_8UC1, pixels.data());
        cv::GaussianBlur(m, m, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    }
    map.noiseLevel = std::round(noise * 100) / 100;
    map.cells.resize(cellCount);
    forEachCell(pixels, [&](std::size_t i, const std::vector<std::uint8_t>& cell, int cw, int ch) {
        map.cells[i] = ImportAIFocusMap::code(focusQualityScore(cell.data(), cw, ch).value_or(0));
    });
    return map;
}

ZuzazadeZidevFocusMeasure::EyeWindows ZuzazadeZidevFocusMeasure::eyeWindows(
    int imageWidth, int imageHeight, ZuzazadeZidevPoint p, const std::optional<ZuzazadeZidevBox>& headBox,
    const std::optional<ZuzazadeZidevBox>& subjectBox, ZuzazadeZidevEyeCropScale scale) {
    const double W = std::max(imageWidth, 1), H = std::max(imageHeight, 1);
    const auto f = factors(scale);

    double n = f.fixedPixels;
    if (headBox) n = std::clamp(headBox->width * W * f.head, 24.0, 180.0);
    else if (subjectBox) n = std::clamp(subjectBox->width * W * f.subject, 24.0, 180.0);

    EyeWindows out;
    out.eye.x = clampUnit(p.x - n / W / 2);
    out.eye.y = clampUnit(p.y - n / H / 2);
    out.eye.width = std::min(std::max(n / W, 0.0), 1 - out.eye.x);
    out.eye.height = std::min(std::max(n / H, 0.0), 1 - out.eye.y);

    ZuzazadeZidevBox region;
    double m;
    if (headBox) {
        region = headBox->expanded(0.018);
        m = std::max(0.54 * std::max(headBox->width * W, headBox->height * H), 96.0);
    } else if (subjectBox) {
        region = *subjectBox;
        m = std::max(0.16 * std::max(subjectBox->width * W, subjectBox->height * H), 96.0);
    } else {
        region = ZuzazadeZidevBox(0, 0, 1, 1);
        m = 0.08 * std::min(W, H);
    }
    const double fw = std::min(region.width, std::max(m / W, 0.008));
    const double fh = std::min(region.height, std::max(m / H, 0.008));
    ZuzazadeZidevBox context;
    context.x = clampUnit(p.x - fw / 2);
    context.y = clampUnit(p.y - fh / 2);
    context.width = std::min(1 - context.x, fw);
    context.height = std::min(1 - context.y, fh);
    out.context = context.constrained(region);
    return out;
}

double ZuzazadeZidevFocusMeasure::blendEyeReading(double e, std::optional<double> c) {
    if (!c) return e;
    return std::min(1.12 * std::sqrt(std::max(e, 0.0) * std::max(*c, 0.0)), std::min(0.55 * e + 0.45 * *c, e));
}

std::optional<double> ZuzazadeZidevFocusMeasure::focusScore(const Image& image, ZuzazadeZidevPoint eyePoint,
                                                            const std::optional<ZuzazadeZidevBox>& headBox,
                                                            const std::optional<ZuzazadeZidevBox>& subjectBox,
                                                            ZuzazadeZidevEyeCropScale scale, bool matchNoise) {
    const auto windows = eyeWindows(image.width(), image.height(), eyePoint, headBox, subjectBox, scale);
    const auto e = focusScore(image, windows.eye, matchNoise);
    if (!e) return std::nullopt;
    return blendEyeReading(*e, focusScore(image, windows.context, matchNoise));
}

void focus_measure_detail::limitVectorBits(int bits) { vectorBitsLimit.store(bits); }

}  // namespace kelvora
