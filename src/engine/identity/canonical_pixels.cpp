#include "engine/identity/canonical_pixels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <future>
#include <memory>
#include <system_error>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

#include "base/sha256.h"

namespace kelvora::canonical_pixels {

namespace {

inline std::uint8_t premultiply(std::uint32_t c, std::uint32_t a) {
    // c x a / 255 is never exactly half way (255 is odd), so +127 rounds to nearest.
    return static_cast<std::uint8_t>((c * a + 127) / 255);
}

std::atomic<bool> scalarRowSumsOnly{false};

// The source columns under one target column of the area downscale. When
// first == last the whole target lies in one source column (no scaling):
// weight W, and the last term adds nothing.
struct ColumnSpan {
    std::uint32_t first, last;
    std::uint32_t firstWeight, lastWeight;
};

// What reducing one target row across its columns needs: the spans, the
// weight of a source column wholly inside a target column (w), and the sum
// of every target pixel's weights (W x H).
struct RowReduction {
    const ColumnSpan* spans;
    std::size_t count;
    std::uint64_t fullWeight;
    std::uint64_t total;
};

// One target row from the column sums `col` (`C` sums per source column):
// each channel's weighted sum over its span, divided by the total with
// halves rounded up, as RGBA8 (opaque layouts get alpha 255, grey is
// replicated into R, G and B).
template <int C>
void reduceRowPlain(const RowReduction& r, const std::uint32_t* col, std::uint8_t* dst) {
    const std::uint64_t total = r.total;
    const std::uint64_t half = total / 2;
    const double reciprocal = 1.0 / static_cast<double>(total);
    for (const ColumnSpan* s = r.spans; s < r.spans + r.count; ++s) {
        const std::uint32_t* p = col + static_cast<std::size_t>(s->first) * C;
        const std::uint32_t* q = col + static_cast<std::size_t>(s->last) * C;
        std::uint64_t m[C] = {};
        for (const std::uint32_t* c = p + C; c < q; c += C)
            for (int k = 0; k < C; ++k) m[k] += c[k];
        for (int k = 0; k < C; ++k) {
            const std::uint64_t sum =
                std::uint64_t{s->firstWeight} * p[k] + std::uint64_t{s->lastWeight} * q[k] + r.fullWeight * m[k];
            // floor((sum + half) / total), estimated in floating point and
            // corrected to the exact integer quotient.
            const std::uint64_t n = sum + half;
            auto quotient = static_cast<std::uint64_t>(static_cast<double>(n) * reciprocal);
            while (quotient * total > n) --quotient;
            while ((quotient + 1) * total <= n) ++quotient;
            dst[k] = static_cast<std::uint8_t>(quotient);
        }
        if constexpr (C == 1) dst[1] = dst[2] = dst[0];
        // Opaque sources: every weight times 255 over the weights' sum.
        if constexpr (C < 4) dst[3] = 255;
        dst += 4;
    }
}

// The work of the area downscale, per source row over `n` bytes (any channel
// layout: the sums are per byte) and per target row. `addWhole` adds bytes
// into 16-bit sums; `addSplit` adds weight x byte into the 32-bit sums of one
// target row and writes them over those of the next (which hold nothing yet:
// one source row at most straddles a boundary); `flushWhole` adds weight x
// the 16-bit sums into 32-bit ones and clears them. Index 1 of `addSplit` and
// `flushWhole` writes over the first 32-bit sums instead of adding to them,
// for a target row that has none yet, so no sums are ever cleared in a pass
// of their own. `reduceRow[C]` reduces a target row of C channels, where
// a kernel set has one for C (else the plain one serves), and only where
// `reducesExactly` holds for the sums' bounds. Integer results, so every
// implementation gives the same bytes.
struct RowSumKernels {
    using Reduce = void (*)(const RowReduction&, const std::uint32_t*, std::uint8_t*);
    using AddSplit = void (*)(const std::uint8_t* src, std::uint32_t* a, std::uint32_t* b, std::size_t n,
                              std::uint32_t wa, std::uint32_t wb);
    using FlushWhole = void (*)(std::uint16_t* whole, std::uint32_t* sums, std::size_t n, std::uint32_t weight);
    void (*addWhole)(const std::uint8_t* src, std::uint16_t* sums, std::size_t n);
    AddSplit addSplit[2];
    FlushWhole flushWhole[2];
    Reduce reduceRow[5];
};

void addWholePlain(const std::uint8_t* src, std::uint16_t* sums, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) sums[k] = static_cast<std::uint16_t>(sums[k] + src[k]);
}

// `value` added to `sum`, or written over it.
template <bool Over>
inline void put(std::uint32_t& sum, std::uint32_t value) {
    sum = Over ? value : sum + value;
}

template <bool Over>
void addSplitPlain(const std::uint8_t* src, std::uint32_t* a, std::uint32_t* b, std::size_t n, std::uint32_t wa,
                   std::uint32_t wb) {
    for (std::size_t k = 0; k < n; ++k) {
        put<Over>(a[k], wa * src[k]);
        b[k] = wb * src[k];
    }
}

template <bool Over>
void flushWholePlain(std::uint16_t* whole, std::uint32_t* sums, std::size_t n, std::uint32_t weight) {
    for (std::size_t k = 0; k < n; ++k) put<Over>(sums[k], weight * whole[k]);
    std::fill(whole, whole + n, std::uint16_t{0});
}

constexpr RowSumKernels kPlainKernels{addWholePlain,
                                      {addSplitPlain<false>, addSplitPlain<true>},
                                      {flushWholePlain<false>, flushWholePlain<true>},
                                      {nullptr, reduceRowPlain<1>, nullptr, reduceRowPlain<3>, reduceRowPlain<4>}};

#if defined(__x86_64__) || defined(__i386__)
#define KELVORA_ROW_SUMS_AVX2 __attribute__((target("avx2")))

KELVORA_ROW_SUMS_AVX2 void addWholeWide(const std::uint8_t* src, std::uint16_t* sums, std::size_t n) {
    std::size_t k = 0;
    for (; k + 32 <= n; k += 32) {
        const __m256i lo = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)));
        const __m256i hi = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k + 16)));
        auto* p = reinterpret_cast<__m256i*>(sums + k);
        _mm256_storeu_si256(p, _mm256_add_epi16(_mm256_loadu_si256(p), lo));
        _mm256_storeu_si256(p + 1, _mm256_add_epi16(_mm256_loadu_si256(p + 1), hi));
    }
    addWholePlain(src + k, sums + k, n - k);
}

// Eight bytes widened to 32-bit lanes.
KELVORA_ROW_SUMS_AVX2 inline __m256i widen8(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// values x weight added to the eight sums, or written over them.
template <bool Over>
KELVORA_ROW_SUMS_AVX2 inline void putProduct(std::uint32_t* sums, __m256i values, __m256i weight) {
    auto* p = reinterpret_cast<__m256i*>(sums);
    const __m256i product = _mm256_mullo_epi32(values, weight);
    _mm256_storeu_si256(p, Over ? product : _mm256_add_epi32(_mm256_loadu_si256(p), product));
}

template <bool Over>
KELVORA_ROW_SUMS_AVX2 void addSplitWide(const std::uint8_t* src, std::uint32_t* a, std::uint32_t* b, std::size_t n,
                                        std::uint32_t wa, std::uint32_t wb) {
    const __m256i va = _mm256_set1_epi32(static_cast<int>(wa)), vb = _mm256_set1_epi32(static_cast<int>(wb));
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i v = widen8(src + k);
        putProduct<Over>(a + k, v, va);
        putProduct<true>(b + k, v, vb);
    }
    addSplitPlain<Over>(src + k, a + k, b + k, n - k, wa, wb);
}

template <bool Over>
KELVORA_ROW_SUMS_AVX2 void flushWholeWide(std::uint16_t* whole, std::uint32_t* sums, std::size_t n,
                                          std::uint32_t weight) {
    const __m256i w = _mm256_set1_epi32(static_cast<int>(weight));
    const __m256i zero = _mm256_setzero_si256();
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        auto* h = reinterpret_cast<__m256i*>(whole + k);
        const __m256i v = _mm256_loadu_si256(h);
        putProduct<Over>(sums + k, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(v)), w);
        putProduct<Over>(sums + k + 8, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1)), w);
        _mm256_storeu_si256(h, zero);
    }
    flushWholePlain<Over>(whole + k, sums + k, n - k, weight);
}

// reduceRowPlain with one target pixel's channels in the lanes of a vector
// of doubles. The sums are exact in doubles and the quotient is estimated by
// a multiplication with the reciprocal, then corrected by one step either
// way, which holds while every column sum and every span's middle sum is
// below 2^31 and the total below 2^44 (reducesExactly). Reads four sums at
// each column, one past the last column's for C = 3.
template <int C>
KELVORA_ROW_SUMS_AVX2 void reduceRowWide(const RowReduction& r, const std::uint32_t* col, std::uint8_t* dst) {
    const __m256d total = _mm256_set1_pd(static_cast<double>(r.total));
    const __m256d half = _mm256_set1_pd(static_cast<double>(r.total / 2));
    const __m256d reciprocal = _mm256_set1_pd(1.0 / static_cast<double>(r.total));
    const __m256d fullWeight = _mm256_set1_pd(static_cast<double>(r.fullWeight));
    const __m256d one = _mm256_set1_pd(1.0);
    const std::uint32_t opaque = C == 4 ? 0u : 0xFF000000u;
    for (const ColumnSpan* s = r.spans; s < r.spans + r.count; ++s) {
        const std::uint32_t* p = col + static_cast<std::size_t>(s->first) * C;
        const std::uint32_t* q = col + static_cast<std::size_t>(s->last) * C;
        __m128i middle = _mm_setzero_si128();
        for (const std::uint32_t* c = p + C; c < q; c += C)
            middle = _mm_add_epi32(middle, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
        const __m256d first = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        const __m256d last = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
        __m256d n = _mm256_mul_pd(_mm256_cvtepi32_pd(middle), fullWeight);
        n = _mm256_add_pd(n, _mm256_mul_pd(first, _mm256_set1_pd(static_cast<double>(s->firstWeight))));
        n = _mm256_add_pd(n, _mm256_mul_pd(last, _mm256_set1_pd(static_cast<double>(s->lastWeight))));
        n = _mm256_add_pd(n, half);
        __m256d quotient = _mm256_floor_pd(_mm256_mul_pd(n, reciprocal));
        const __m256d over = _mm256_cmp_pd(_mm256_mul_pd(quotient, total), n, _CMP_GT_OQ);
        quotient = _mm256_sub_pd(quotient, _mm256_and_pd(over, one));
        const __m256d next = _mm256_add_pd(quotient, one);
        const __m256d under = _mm256_cmp_pd(_mm256_mul_pd(next, total), n, _CMP_LE_OQ);
        quotient = _mm256_add_pd(quotient, _mm256_and_pd(under, one));
        const __m128i lanes = _mm256_cvttpd_epi32(quotient);
        const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(lanes, lanes), _mm_setzero_si128());
        const std::uint32_t pixel = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes)) | opaque;
        std::memcpy(dst, &pixel, 4);
        dst += 4;
    }
}

constexpr RowSumKernels kWideKernels{addWholeWide,
                                     {addSplitWide<false>, addSplitWide<true>},
                                     {flushWholeWide<false>, flushWholeWide<true>},
                                     {nullptr, reduceRowPlain<1>, nullptr, reduceRowWide<3>, reduceRowWide<4>}};
#undef KELVORA_ROW_SUMS_AVX2
#endif

const RowSumKernels& rowSumKernels() {
#if defined(__x86_64__) || defined(__i386__)
    if (!scalarRowSumsOnly.load(std::memory_order_relaxed) && __builtin_cpu_supports("avx2")) return kWideKernels;
#endif
    return kPlainKernels;
}

// Exact area-average downscale fed one source row at a time, each row
// `channels` bytes per pixel: 4 for premultiplied RGBA8; 3 for opaque RGB and
// 1 for grey, whose alpha is 255 everywhere (grey is replicated into R, G and
// B when a target pixel is written). Source column i covers [i*w, (i+1)*w)
// and target column x covers [x*W, (x+1)*W) on a common integer axis (rows
// likewise with h and H); the overlap lengths are the weights, so every
// target pixel's weights sum to W*H and the result is the rounded integer
// mean. Because w <= W and h <= H, a source row touches at most two target
// rows.
//
// The sum is taken columns first: each source row is added into per-column
// sums of the target row(s) it touches, and a target row is reduced across
// columns once, when it is complete. Integer sums do not depend on their
// order, so this is exactly the weighted mean. A source row wholly inside one
// target row has weight h, so such rows are summed unweighted in 16 bits and
// multiplied by h when those sums are folded into the 32-bit ones (before
// they could overflow, and when the target row is complete).
class AreaDownscaler {
public:
    // At most this many bytes of 255 fit a 16-bit sum.
    static constexpr int kWholeRowsPerFlush = 65535 / 255;

    AreaDownscaler(std::int64_t W, std::int64_t H, std::int64_t w, std::int64_t h, int channels)
        : W_(W), H_(H), w_(w), h_(h), spans_(static_cast<std::size_t>(w)),
          whole_(static_cast<std::size_t>(W * channels)),
          // One sum more than the columns hold: the vector reduction reads
          // four sums at the last column.
          part0_(static_cast<std::size_t>(W * channels + 1)), part1_(static_cast<std::size_t>(W * channels + 1)) {
        // Grown a row at a time as rows are reduced into it, so its pages are
        // written once.
        out_.reserve(static_cast<std::size_t>(w * h * 4));
        const auto uW = static_cast<std::uint64_t>(W), uw = static_cast<std::uint64_t>(w);
        std::uint64_t widestMiddle = 0;
        for (std::uint64_t x = 0; x < uw; ++x) {
            const std::uint64_t start = x * uW, end = (x + 1) * uW;  // [start, end) on the common axis
            const std::uint64_t first = start / uw, last = (end - 1) / uw;
            ColumnSpan& s = spans_[x];
            s.first = static_cast<std::uint32_t>(first);
            s.last = static_cast<std::uint32_t>(last);
            if (first == last) {
                s.firstWeight = static_cast<std::uint32_t>(uW);
                s.lastWeight = 0;
            } else {
                s.firstWeight = static_cast<std::uint32_t>((first + 1) * uw - start);
                s.lastWeight = static_cast<std::uint32_t>(end - last * uw);
            }
            widestMiddle = std::max<std::uint64_t>(widestMiddle, last - first);
        }
        const RowSumKernels& kernels = rowSumKernels();
        addWhole_ = kernels.addWhole;
        addSplit_[0] = kernels.addSplit[0];
        addSplit_[1] = kernels.addSplit[1];
        flushWhole_[0] = kernels.flushWhole[0];
        flushWhole_[1] = kernels.flushWhole[1];
        // A column sum is at most 255 x H, a span's middle sum that times its
        // columns; the vector reduction needs them below 2^31 and W x H
        // below 2^44 (far beyond any photo), else the plain one serves.
        const std::uint64_t total = uW * static_cast<std::uint64_t>(H);
        const bool reducesExactly = 255 * static_cast<std::uint64_t>(H) * std::max<std::uint64_t>(widestMiddle, 1) <
                                        (std::uint64_t{1} << 31) &&
                                    total < (std::uint64_t{1} << 44);
        reduceRow_ = reducesExactly ? kernels.reduceRow[channels] : kPlainKernels.reduceRow[channels];
        reduction_ = RowReduction{spans_.data(), spans_.size(), uw, total};
    }

    // The next source row: W x channels bytes.
    void addRow(const std::uint8_t* row) {
        const auto uH = static_cast<std::uint64_t>(H_), uh = static_cast<std::uint64_t>(h_);
        const std::uint64_t start = nextSourceRow_ * uh;
        const std::uint64_t y0 = start / uH;
        const auto wt0 = static_cast<std::uint32_t>(std::min((y0 + 1) * uH, start + uh) - start);
        const auto wt1 = static_cast<std::uint32_t>(uh - wt0);
        while (currentRow_ < y0) finishCurrentRow();
        const std::size_t m = whole_.size();
        // Column sums stay within 255 x H per target row (its weights sum to
        // H), which fits 32 bits for the sides accepted.
        if (wt1 == 0) {
            if (wholeRows_ == kWholeRowsPerFlush) flushWhole();
            addWhole_(row, whole_.data(), m);
            ++wholeRows_;
        } else {
            addSplit_[part0Empty_](row, part0_.data(), part1_.data(), m, wt0, wt1);
            part0Empty_ = false;
            part1Empty_ = false;
        }
        ++nextSourceRow_;
    }

    RGBA8Buffer finish() {
        while (currentRow_ < static_cast<std::uint64_t>(h_)) finishCurrentRow();
        return RGBA8Buffer{std::move(out_), w_, h_};
    }

private:
    void flushWhole() {
        if (wholeRows_ == 0) return;
        flushWhole_[part0Empty_](whole_.data(), part0_.data(), whole_.size(), static_cast<std::uint32_t>(h_));
        part0Empty_ = false;
        wholeRows_ = 0;
    }

    void finishCurrentRow() {
        flushWhole();
        if (part0Empty_) std::fill(part0_.begin(), part0_.end(), 0u);  // no row reached it (never so for h <= H)
        const std::size_t at = out_.size();
        out_.resize(at + static_cast<std::size_t>(w_) * 4);
        reduceRow_(reduction_, part0_.data(), out_.data() + at);
        std::swap(part0_, part1_);
        part0Empty_ = part1Empty_;
        part1Empty_ = true;
        ++currentRow_;
    }

    std::int64_t W_, H_, w_, h_;
    std::vector<ColumnSpan> spans_;
    RowReduction reduction_{};
    decltype(RowSumKernels::addWhole) addWhole_;
    RowSumKernels::AddSplit addSplit_[2];
    RowSumKernels::FlushWhole flushWhole_[2];
    RowSumKernels::Reduce reduceRow_;
    std::vector<std::uint16_t> whole_;          // unweighted sums of rows wholly in the current target row
    std::vector<std::uint32_t> part0_, part1_;  // weighted sums of the current target row, and of the next one
    bool part0Empty_ = true, part1Empty_ = true;  // holding nothing yet (their contents are stale)
    std::vector<std::uint8_t> out_;
    int wholeRows_ = 0;                          // rows summed in whole_ since it was last folded into part0_
    std::uint64_t nextSourceRow_ = 0;
    std::uint64_t currentRow_ = 0;
};

#if defined(__x86_64__) || defined(__i386__)
// The CPU's byte shuffle (SSSE3) and 256-bit integer vectors (AVX2), asked once.
bool hasByteShuffle() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

bool hasWideShuffle() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// convertRGBRowByShuffle with 256-bit vectors: each 32-byte load holds eight
// pixels and eight bytes more, whose 32-bit words 0-3 and 3-6 are spread
// into the two 128-bit lanes, where one byte shuffle makes four RGBA pixels.
// Returns the pixels written (a multiple of 16); every load stays within the
// row, the rest is left to the caller.
__attribute__((target("avx2"))) std::int64_t convertRGBRowByWideShuffle(const std::uint8_t* row, std::int64_t width,
                                                                       std::uint8_t* out) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                            5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    std::int64_t x = 0;
    // The second load of 16 pixels reads bytes 24-55: 19 pixels must remain.
    for (; x + 19 <= width; x += 16) {
        const std::uint8_t* s = row + x * 3;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 24));
        auto* o = reinterpret_cast<__m256i*>(out + x * 4);
        const __m256i pa = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(a, lanes), spread);
        const __m256i pb = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(b, lanes), spread);
        _mm256_storeu_si256(o, _mm256_or_si256(pa, alpha));
        _mm256_storeu_si256(o + 1, _mm256_or_si256(pb, alpha));
    }
    return x;
}

// RGB to RGBA with alpha 255, sixteen pixels at a time by byte shuffles; the
// same bytes as the scalar loop. Returns the pixels written (a multiple of
// 16); every load stays within the row, the rest is left to the caller.
__attribute__((target("ssse3"))) std::int64_t convertRGBRowByShuffle(const std::uint8_t* row, std::int64_t width,
                                                                    std::uint8_t* out) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    std::int64_t x = 0;
    // 48 source bytes hold 16 pixels: four loads of 16 bytes, the last one
    // ending at the 48th byte and shifted down by 4 bytes.
    for (; x + 16 <= width; x += 16) {
        const std::uint8_t* s = row + x * 3;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));       // pixels 0-3
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12));  // pixels 4-7
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 24));  // pixels 8-11
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));  // pixels 12-15 from byte 4
        __m128i* o = reinterpret_cast<__m128i*>(out + x * 4);
        _mm_storeu_si128(o, _mm_or_si128(_mm_shuffle_epi8(a, spread), alpha));
        _mm_storeu_si128(o + 1, _mm_or_si128(_mm_shuffle_epi8(b, spread), alpha));
        _mm_storeu_si128(o + 2, _mm_or_si128(_mm_shuffle_epi8(c, spread), alpha));
        _mm_storeu_si128(o + 3, _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(d, 4), spread), alpha));
    }
    return x;
}
#endif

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
#if defined(__x86_64__) || defined(__i386__)
        if (hasWideShuffle()) {
            const std::int64_t done = convertRGBRowByWideShuffle(row, width, out);
            row += done * 3;
            out += done * 4;
            width -= done;
        }
        if (hasByteShuffle()) {
            const std::int64_t done = convertRGBRowByShuffle(row, width, out);
            row += done * 3;
            out += done * 4;
            width -= done;
        }
#endif
        if constexpr (std::endian::native == std::endian::little) {
            // Four bytes are read per pixel and the fourth (the next pixel's
            // red) is replaced by alpha; the last pixel is copied by bytes so
            // nothing past the row is read.
            for (; width > 1; --width) {
                std::uint32_t v;
                std::memcpy(&v, row, 4);
                v |= 0xFF000000u;
                std::memcpy(out, &v, 4);
                row += 3;
                out += 4;
            }
        }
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

namespace {

std::string fullVisualHeader(std::int64_t width, std::int64_t height) {
    return fmt::format("kelvora-full-visual-rgba8-v1|width={}|height={}|source-space|", width, height);
}

// Rows converted at a time for the digest: as many as fit in 256 KiB, which
// stays in cache between the conversion and the hash.
std::int64_t digestRowsPerChunk(std::int64_t width) {
    return std::max<std::int64_t>(1, 262144 / (width * 4));
}

}  // namespace

struct FullVisualDigester::State {
    State(std::int64_t width, std::int64_t height, SourceLayout sourceLayout)
        : W(width), H(height), layout(sourceLayout), rowsPerChunk(std::min(digestRowsPerChunk(width), height)),
          bytesPerRow(static_cast<std::size_t>(width) * 4),
          // Not zeroed: rows are converted into it before it is hashed.
          chunk(std::make_unique_for_overwrite<std::uint8_t[]>(bytesPerRow * static_cast<std::size_t>(rowsPerChunk))) {
        digest.update(fullVisualHeader(W, H));
    }

    const std::int64_t W, H;
    const SourceLayout layout;
    const std::int64_t rowsPerChunk;
    const std::size_t bytesPerRow;
    std::unique_ptr<std::uint8_t[]> chunk;
    Sha256 digest;
    std::int64_t rowsAdded = 0;
};

FullVisualDigester::FullVisualDigester(std::unique_ptr<State> state) : state_(std::move(state)) {}
FullVisualDigester::FullVisualDigester(FullVisualDigester&&) noexcept = default;
FullVisualDigester& FullVisualDigester::operator=(FullVisualDigester&&) noexcept = default;
FullVisualDigester::~FullVisualDigester() = default;

std::expected<FullVisualDigester, RenderFailure> FullVisualDigester::make(std::int64_t width, std::int64_t height,
                                                                          SourceLayout layout) {
    if (width <= 0 || height <= 0) return std::unexpected(RenderFailure::noPixels);
    try {
        return FullVisualDigester(std::make_unique<State>(width, height, layout));
    } catch (const std::bad_alloc&) {
        return std::unexpected(RenderFailure::allocationFailed);
    } catch (const std::length_error&) {
        return std::unexpected(RenderFailure::allocationFailed);
    }
}

void FullVisualDigester::add(const std::uint8_t* rows, std::size_t stride, std::int64_t count) {
    State& s = *state_;
    count = std::min(count, s.H - s.rowsAdded);
    while (count > 0) {
        const std::int64_t n = std::min(count, s.rowsPerChunk);
        for (std::int64_t r = 0; r < n; ++r)
            convertRow(rows + static_cast<std::size_t>(r) * stride, s.layout, s.W,
                       s.chunk.get() + static_cast<std::size_t>(r) * s.bytesPerRow);
        s.digest.update(std::span<const std::uint8_t>(s.chunk.get(), s.bytesPerRow * static_cast<std::size_t>(n)));
        rows += static_cast<std::size_t>(n) * stride;
        count -= n;
        s.rowsAdded += n;
    }
}

std::int64_t FullVisualDigester::rowsAdded() const { return state_->rowsAdded; }

std::expected<std::string, RenderFailure> FullVisualDigester::finish() {
    if (state_->rowsAdded != state_->H) return std::unexpected(RenderFailure::noPixels);
    return state_->digest.finishHex();
}

namespace {

// Bytes per pixel summed by the evidence downscale: opaque layouts are
// summed as they are, without an alpha channel; straight alpha is
// premultiplied into a row first.
int summedChannels(SourceLayout layout) {
    switch (layout) {
    case SourceLayout::gray8: return 1;
    case SourceLayout::rgb8: return 3;
    case SourceLayout::rgba8:
    case SourceLayout::rgba8Premultiplied: return 4;
    }
    return 4;
}

}  // namespace

struct EvidenceRenderer::State {
    State(std::int64_t width, std::int64_t height, SourceLayout sourceLayout, Size target, bool withDigest)
        : W(width), H(height), layout(sourceLayout),
          downscaler(width, height, target.width, target.height, summedChannels(sourceLayout)) {
        // Not zeroed: each row is converted into it before it is read.
        if (layout == SourceLayout::rgba8)
            row = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(width) * 4);
        if (withDigest) {
            auto made = FullVisualDigester::make(width, height, sourceLayout);
            if (!made) throw std::bad_alloc();
            digester.emplace(std::move(*made));
        }
    }

    const std::int64_t W, H;
    const SourceLayout layout;
    AreaDownscaler downscaler;
    std::unique_ptr<std::uint8_t[]> row;  // a premultiplied row, for straight alpha only
    std::optional<FullVisualDigester> digester;
    // Rows digested and downscaled in turn: about 128 KiB of the digest's
    // converted rows (four bytes a pixel), which stay in the cache between both.
    const std::int64_t rowsPerStep = std::max<std::int64_t>(1, 131072 / (W * 4));
    std::int64_t rowsAdded = 0;
};

EvidenceRenderer::EvidenceRenderer(std::unique_ptr<State> state) : state_(std::move(state)) {}
EvidenceRenderer::EvidenceRenderer(EvidenceRenderer&&) noexcept = default;
EvidenceRenderer& EvidenceRenderer::operator=(EvidenceRenderer&&) noexcept = default;
EvidenceRenderer::~EvidenceRenderer() = default;

std::expected<EvidenceRenderer, RenderFailure> EvidenceRenderer::make(std::int64_t width, std::int64_t height,
                                                                      SourceLayout layout, std::int64_t maxPixelSize,
                                                                      bool computeFullVisualDigest) {
    if (width <= 0 || height <= 0) return std::unexpected(RenderFailure::noPixels);
    // The row sums are 32-bit (255 x W must fit); no decoder yields such sides.
    if (width > (std::int64_t{1} << 24) || height > (std::int64_t{1} << 24))
        return std::unexpected(RenderFailure::allocationFailed);
    try {
        return EvidenceRenderer(std::make_unique<State>(width, height, layout, scaledSize(width, height, maxPixelSize),
                                                        computeFullVisualDigest));
    } catch (const std::bad_alloc&) {
        return std::unexpected(RenderFailure::allocationFailed);
    } catch (const std::length_error&) {
        return std::unexpected(RenderFailure::allocationFailed);
    }
}

void EvidenceRenderer::add(const std::uint8_t* rows, std::size_t stride, std::int64_t count) {
    State& s = *state_;
    count = std::min(count, s.H - s.rowsAdded);
    if (count <= 0) return;
    // With the digest, a few rows at a time: the downscale reads them while
    // the digest's conversion has just brought them into the cache.
    const std::int64_t step = s.digester ? s.rowsPerStep : count;
    for (std::int64_t done = 0; done < count; done += step) {
        const std::int64_t n = std::min(step, count - done);
        const std::uint8_t* first = rows + static_cast<std::size_t>(done) * stride;
        if (s.digester) s.digester->add(first, stride, n);
        for (std::int64_t r = 0; r < n; ++r) {
            const std::uint8_t* source = first + static_cast<std::size_t>(r) * stride;
            if (s.row) {
                convertRow(source, s.layout, s.W, s.row.get());
                s.downscaler.addRow(s.row.get());
            } else {
                s.downscaler.addRow(source);  // summed as it is
            }
        }
    }
    s.rowsAdded += count;
}

std::int64_t EvidenceRenderer::rowsAdded() const { return state_->rowsAdded; }

std::expected<EvidenceRender, RenderFailure> EvidenceRenderer::finish() {
    State& s = *state_;
    if (s.rowsAdded != s.H) return std::unexpected(RenderFailure::noPixels);
    EvidenceRender result;
    if (s.digester) {
        auto digest = s.digester->finish();
        if (!digest) return std::unexpected(digest.error());
        result.fullVisualDigest = std::move(*digest);
    }
    result.evidence = s.downscaler.finish();
    return result;
}

std::expected<EvidenceRender, RenderFailure> renderEvidence(const PixelSource& source, std::int64_t maxPixelSize,
                                                            bool computeFullVisualDigest) {
    if (source.width <= 0 || source.height <= 0 || source.data == nullptr)
        return std::unexpected(RenderFailure::noPixels);
    // A large image's digest is hashed on a helper thread while the evidence
    // is downscaled here (the source rows stay alive throughout); a small
    // one, or one without a thread to be had, in one pass here.
    std::future<std::optional<std::string>> hashing;
    if (computeFullVisualDigest && source.height > digestRowsPerChunk(source.width)) {
        try {
            hashing = std::async(std::launch::async, [&source] { return fullVisualDigest(source); });
        } catch (const std::system_error&) {
        }
    }
    auto renderer = EvidenceRenderer::make(source.width, source.height, source.layout, maxPixelSize,
                                           computeFullVisualDigest && !hashing.valid());
    if (!renderer) return std::unexpected(renderer.error());
    renderer->add(source.data, source.stride, source.height);
    auto result = renderer->finish();
    if (hashing.valid()) {
        auto digest = hashing.get();
        if (!digest) return std::unexpected(RenderFailure::allocationFailed);
        if (result) result->fullVisualDigest = std::move(digest);
    }
    return result;
}

void detail::useScalarRowSums(bool scalarOnly) { scalarRowSumsOnly.store(scalarOnly); }

std::optional<std::string> fullVisualDigest(const PixelSource& source) {
    if (source.data == nullptr) return std::nullopt;
    auto digester = FullVisualDigester::make(source.width, source.height, source.layout);
    if (!digester) return std::nullopt;
    digester->add(source.data, source.stride, source.height);
    auto digest = digester->finish();
    if (!digest) return std::nullopt;
    return std::move(*digest);
}

}  // namespace kelvora::canonical_pixels
