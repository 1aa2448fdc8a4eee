#include "engine/modelpacks/classical_search_filters.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <immintrin.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace kelvora::ClassicalPartDetectors {
namespace {

using detail::kKeptScratchPixels;
using detail::wideVectors;
using detail::widestVectors;

std::atomic<bool> scalarOnly{false};
std::atomic<bool> withoutWidest{false};

// GCC 12's AVX-512 intrinsics start from an undefined vector it then warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// to[i] = max(a[i], b[i]) for i < n, sixteen at a time (processors with
// AVX-512); `to` may be `a`. Returns the entries done.
__attribute__((target("avx512f"))) std::size_t maximaWidest(float* to, const float* a, const float* b,
                                                            std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(to + i, _mm512_max_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i)));
    return i;
}

#pragma GCC diagnostic pop

// The same eight at a time from entry `i` (processors with AVX2).
__attribute__((target("avx2"))) std::size_t maximaWide(float* to, const float* a, const float* b, std::size_t n,
                                                       std::size_t i) {
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(to + i, _mm256_max_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
    return i;
}

// to[i] = max(a[i], b[i]) for i < n; `to` may be `a`. Each narrower loop
// takes what the wider one leaves.
void maximaOf(float* to, const float* a, const float* b, std::size_t n) {
    std::size_t i = widestVectors() ? maximaWidest(to, a, b, n) : 0;
    if (wideVectors()) i = maximaWide(to, a, b, n, i);
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(to + i, _mm_max_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    for (; i < n; ++i) to[i] = std::max(a[i], b[i]);
}

// Maxima over runs of `length` values, by doubling: after the step of span
// s each entry holds the maximum of the 2 s entries from it on, and a run of
// any length is the maximum of two overlapping runs of a power of two. The
// entries are `padded` blocks of `block` floats (a block is one value along
// a row, or a whole row down the columns), -infinity outside the image so
// every run lies inside them; `out` receives padded - length + 1 blocks.
// `span` is the span the entries already hold (2 when the caller took the
// first step). The maximum of a set of numbers does not depend on the order
// it is taken in, so this gives exactly what a scan of each window gives.
void runMaxima(float* m, std::size_t block, std::size_t padded, int length, float* out, std::size_t span = 1) {
    // In place, front to back: each entry reads one further on, not yet
    // written in this step (a vector loads before it stores).
    for (; 2 * span <= static_cast<std::size_t>(length); span *= 2) {
        // Entries whose run would pass the padded end are never read again.
        const std::size_t valid = (padded - 2 * span + 1) * block;
        maximaOf(m, m, m + span * block, valid);
    }
    const std::size_t count = (padded - static_cast<std::size_t>(length) + 1) * block;
    maximaOf(out, m, m + (static_cast<std::size_t>(length) - span) * block, count);
}

}  // namespace

void detail::windowMaximum(const float* src, std::size_t srcStep, float* dst, std::size_t dstStep, int width,
                           int height, int radius) {
    if (width <= 0 || height <= 0) return;
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const auto r = static_cast<std::size_t>(std::max(radius, 0));
    const int length = 2 * static_cast<int>(r) + 1;
    constexpr float outside = -std::numeric_limits<float>::infinity();
    thread_local std::vector<float> line, columns;
    // Along each row, padded by r on both sides; the rows' maxima go into
    // the padded column image, r rows of -infinity above and below.
    line.resize(w + 2 * r);
    columns.assign((h + 2 * r) * w, outside);
    for (std::size_t y = 0; y < h; ++y) {
        const float* row = src + y * srcStep;
        float* out = columns.data() + (r + y) * w;
        if (r == 0) {
            std::copy_n(row, w, out);
            continue;
        }
        // The first step (each pair of neighbours) reads the row where it
        // lies, so the padded row is never copied; the padding's entries
        // are laid again per row, as the doubling writes over them.
        float* m = line.data();
        std::fill_n(m, r - 1, outside);
        m[r - 1] = row[0];
        maximaOf(m + r, row, row + 1, w - 1);
        m[r + w - 1] = row[w - 1];
        std::fill_n(m + r + w, r, outside);
        runMaxima(m, 1, w + 2 * r, length, out, 2);
    }
    // Down the columns, a whole row at a time.
    if (dstStep == w) {
        runMaxima(columns.data(), w, h + 2 * r, length, dst);
    } else {
        std::vector<float> packed(w * h);
        runMaxima(columns.data(), w, h + 2 * r, length, packed.data());
        for (std::size_t y = 0; y < h; ++y) std::copy_n(packed.data() + y * w, w, dst + y * dstStep);
    }
    // As the search's other working images: kept only after small ones.
    if (long(width) * height > kKeptScratchPixels) columns = {};
}

namespace {

// OpenCV's reflection of an index outside 0...len - 1 (fedcba|abcdef),
// repeated for windows wider than the image.
int reflected(int p, int len) {
    if (len == 1) return 0;
    while (p < 0 || p >= len) p = p < 0 ? -p - 1 : 2 * len - 1 - p;
    return p;
}

// The running sums along eight rows at once, one row in each lane of two
// vectors of doubles (processors with AVX2): each row's sum takes the same
// additions in the same order as one row at a time. `rows` are the image's
// rows, read with their reflected ends (column j of the extended row is
// rows[l][from[j]], j - window / 2 inside the image), `first` their first
// sums; row l's sums go to out[l][0...w).
__attribute__((target("avx2"))) void runningRowSumsEight(const float* const rows[8], const int* from,
                                                         std::size_t window, std::size_t w, const double first[8],
                                                         double* const out[8], std::vector<float>& cells,
                                                         std::vector<double>& cellSums) {
    const std::size_t extended = w + window - 1, left = window / 2;
    // The rows interleaved: eight floats (one per row) for each column; the
    // columns inside the image straight from the rows by 4 x 4 transposes.
    cells.resize(8 * extended);
    const auto byIndex = [&](std::size_t j) {
        for (std::size_t l = 0; l < 8; ++l) cells[8 * j + l] = rows[l][from[j]];
    };
    std::size_t j = 0;
    for (; j < left; ++j) byIndex(j);
    for (; j + 4 <= left + w; j += 4)
        for (std::size_t half = 0; half < 2; ++half) {
            const std::size_t x = j - left;
            __m128 a = _mm_loadu_ps(rows[4 * half] + x), b = _mm_loadu_ps(rows[4 * half + 1] + x);
            __m128 c = _mm_loadu_ps(rows[4 * half + 2] + x), d = _mm_loadu_ps(rows[4 * half + 3] + x);
            _MM_TRANSPOSE4_PS(a, b, c, d);
            float* to = cells.data() + 8 * j + 4 * half;
            _mm_storeu_ps(to, a);
            _mm_storeu_ps(to + 8, b);
            _mm_storeu_ps(to + 16, c);
            _mm_storeu_ps(to + 24, d);
        }
    for (; j < extended; ++j) byIndex(j);
    cellSums.resize(8 * w);
    double* sums = cellSums.data();
    __m256d low = _mm256_loadu_pd(first), high = _mm256_loadu_pd(first + 4);
    _mm256_storeu_pd(sums, low);
    _mm256_storeu_pd(sums + 4, high);
    const float* c = cells.data();
    for (std::size_t i = 0; i + 1 < w; ++i) {
        const float* in = c + 8 * (i + window);
        const float* out = c + 8 * i;
        const __m256d lowIn = _mm256_cvtps_pd(_mm_loadu_ps(in)), lowOut = _mm256_cvtps_pd(_mm_loadu_ps(out));
        const __m256d highIn = _mm256_cvtps_pd(_mm_loadu_ps(in + 4)), highOut = _mm256_cvtps_pd(_mm_loadu_ps(out + 4));
        low = _mm256_add_pd(low, _mm256_sub_pd(lowIn, lowOut));
        high = _mm256_add_pd(high, _mm256_sub_pd(highIn, highOut));
        _mm256_storeu_pd(sums + 8 * (i + 1), low);
        _mm256_storeu_pd(sums + 8 * (i + 1) + 4, high);
    }
    // Back to one row each, four columns at a time by 4 x 4 transposes.
    std::size_t i = 0;
    for (; i + 4 <= w; i += 4)
        for (std::size_t half = 0; half < 2; ++half) {
            const double* from = sums + 8 * i + 4 * half;
            const __m256d v0 = _mm256_loadu_pd(from), v1 = _mm256_loadu_pd(from + 8);
            const __m256d v2 = _mm256_loadu_pd(from + 16), v3 = _mm256_loadu_pd(from + 24);
            const __m256d t0 = _mm256_unpacklo_pd(v0, v1), t1 = _mm256_unpackhi_pd(v0, v1);
            const __m256d t2 = _mm256_unpacklo_pd(v2, v3), t3 = _mm256_unpackhi_pd(v2, v3);
            _mm256_storeu_pd(out[4 * half] + i, _mm256_permute2f128_pd(t0, t2, 0x20));
            _mm256_storeu_pd(out[4 * half + 1] + i, _mm256_permute2f128_pd(t1, t3, 0x20));
            _mm256_storeu_pd(out[4 * half + 2] + i, _mm256_permute2f128_pd(t0, t2, 0x31));
            _mm256_storeu_pd(out[4 * half + 3] + i, _mm256_permute2f128_pd(t1, t3, 0x31));
        }
    for (; i < w; ++i)
        for (std::size_t l = 0; l < 8; ++l) out[l][i] = sums[8 * i + l];
}

// The column step of one row of the box mean four columns at a time
// (processors with AVX2): the same operations in the same precision as the
// scalar loop. Returns the columns done.
__attribute__((target("avx2"))) std::size_t columnMeansWide(double* sum, const double* added, const double* dropped,
                                                            double scale, float* out, std::size_t width) {
    const __m256d factor = _mm256_set1_pd(scale);
    std::size_t i = 0;
    for (; i + 4 <= width; i += 4) {
        const __m256d s = _mm256_add_pd(_mm256_loadu_pd(sum + i), _mm256_loadu_pd(added + i));
        _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_mul_pd(s, factor)));
        _mm256_storeu_pd(sum + i, _mm256_sub_pd(s, _mm256_loadu_pd(dropped + i)));
    }
    return i;
}

// The column step of the box mean: running sums down the columns of the
// row sums, scaled to floats, as OpenCV's column sums take them.
void columnMeans(const std::vector<const double*>& rows, int window, double scale, std::vector<double>& sum, float* dst,
                 std::size_t dstStep, int width, int height) {
    const auto w = static_cast<std::size_t>(width);
    sum.assign(w, 0.0);
    for (int k = 0; k + 1 < window; ++k)
        for (std::size_t i = 0; i < w; ++i) sum[i] += rows[static_cast<std::size_t>(k)][i];
    const bool wide = wideVectors();
    for (int y = 0; y < height; ++y) {
        const double* added = rows[static_cast<std::size_t>(y + window - 1)];
        const double* dropped = rows[static_cast<std::size_t>(y)];
        float* out = dst + static_cast<std::size_t>(y) * dstStep;
        std::size_t i = wide ? columnMeansWide(sum.data(), added, dropped, scale, out, w) : 0;
        for (; i < w; ++i) {
            const double s = sum[i] + added[i];
            out[i] = static_cast<float>(s * scale);
            sum[i] = s - dropped[i];
        }
    }
}

}  // namespace

void detail::boxMean(const float* src, std::size_t srcStep, float* dst, std::size_t dstStep, int width, int height,
                     int radius) {
    if (width <= 0 || height <= 0) return;
    const int window = 2 * std::max(radius, 0) + 1, r = window / 2;
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t extended = w + static_cast<std::size_t>(window) - 1;
    thread_local std::vector<int> from;
    thread_local std::vector<float> lines;
    thread_local std::vector<double> sums, columnSum;
    thread_local std::vector<const double*> rows;
    from.resize(extended);
    for (std::size_t j = 0; j < extended; ++j) from[j] = reflected(static_cast<int>(j) - r, width);
    // Each row's sums over the window along it, in doubles, summed in the
    // order of OpenCV's row sums: three or five values added left to right,
    // longer windows as a running sum. Eight rows at a time, so the running
    // sums' additions do not wait on one another.
    constexpr std::size_t kLanes = 8;
    thread_local std::vector<float> cells;
    thread_local std::vector<double> cellSums;
    lines.resize(kLanes * extended);
    sums.resize(w * h);
    const bool wide = wideVectors();
    for (std::size_t y0 = 0; y0 < h; y0 += kLanes) {
        const std::size_t n = std::min(kLanes, h - y0);
        const auto k = static_cast<std::size_t>(window);
        if (n == kLanes && wide && window != 3 && window != 5) {
            // Eight rows read where they lie, with the same first sums.
            std::array<const float*, kLanes> in;
            std::array<double*, kLanes> out;
            std::array<double, kLanes> run{};
            for (std::size_t l = 0; l < kLanes; ++l) {
                in[l] = src + (y0 + l) * srcStep;
                out[l] = sums.data() + (y0 + l) * w;
                double s = 0;
                for (std::size_t j = 0; j < k; ++j) s += double(in[l][from[j]]);
                run[l] = s;
            }
            runningRowSumsEight(in.data(), from.data(), k, w, run.data(), out.data(), cells, cellSums);
            continue;
        }
        for (std::size_t l = 0; l < n; ++l) {
            const float* row = src + (y0 + l) * srcStep;
            float* e = lines.data() + l * extended;
            // The reflected ends by index, the row itself copied.
            const auto left = static_cast<std::size_t>(r);
            for (std::size_t j = 0; j < left; ++j) e[j] = row[from[j]];
            std::copy_n(row, w, e + left);
            for (std::size_t j = left + w; j < extended; ++j) e[j] = row[from[j]];
        }
        if (window == 3 || window == 5) {
            for (std::size_t l = 0; l < n; ++l) {
                const float* e = lines.data() + l * extended;
                double* d = sums.data() + (y0 + l) * w;
                for (std::size_t i = 0; i < w; ++i)
                    d[i] = window == 3 ? double(e[i]) + double(e[i + 1]) + double(e[i + 2])
                                       : double(e[i]) + double(e[i + 1]) + double(e[i + 2]) + double(e[i + 3]) +
                                             double(e[i + 4]);
            }
            continue;
        }
        std::array<double, kLanes> run{};
        for (std::size_t l = 0; l < n; ++l) {
            const float* e = lines.data() + l * extended;
            double s = 0;
            for (std::size_t j = 0; j < k; ++j) s += double(e[j]);
            run[l] = s;
        }
        for (std::size_t l = 0; l < n; ++l) {
            const float* e = lines.data() + l * extended;
            double* d = sums.data() + (y0 + l) * w;
            double s = run[l];
            d[0] = s;
            for (std::size_t i = 0; i + 1 < w; ++i) {
                s += double(e[i + k]) - double(e[i]);
                d[i + 1] = s;
            }
        }
    }
    // Rows above and below the image are the rows they reflect.
    rows.resize(h + static_cast<std::size_t>(window) - 1);
    for (std::size_t j = 0; j < rows.size(); ++j)
        rows[j] = sums.data() + static_cast<std::size_t>(reflected(static_cast<int>(j) - r, height)) * w;
    columnMeans(rows, window, 1. / (window * window), columnSum, dst, dstStep, width, height);
    if (long(width) * height > kKeptScratchPixels) {
        // As the search's other working images: kept only after small ones.
        sums = {};
        lines = {};
        cells = {};
        cellSums = {};
    }
}

namespace {

// OpenCV's float row and column filters work in vectors of this many floats
// (eight where it runs its AVX2 code, four otherwise) and take the last
// (width mod lanes) pixels of a row one or two at a time, adding some sums
// in another order there.
int filterLanes() {
    static const int lanes = cv::checkHardwareSupport(CV_CPU_AVX2) ? 8 : 4;
    return lanes;
}

// The second derivatives as cv::Sobel sums them: every product is by a
// power of two, so exact; what matters is the order of the sums, which is
// OpenCV's: where its vectors reach (below `vectorEnd_`), and after them
// where its one-or-two-at-a-time loops take over.
// `count` vectors of eight pixels: pixel i reads a = p[i - 1], c = p[i] and
// b = p[i + 1] and writes r[i], m[i] and t[i].
__attribute__((target("avx2"))) void derivativesAlongWide(const float* p, float* r, float* m, float* t, int count) {
    const __m256 half = _mm256_set1_ps(0.5f), quarter = _mm256_set1_ps(0.25f);
    for (int x = 0; x < 8 * count; x += 8) {
        const __m256 a = _mm256_loadu_ps(p + x - 1), c = _mm256_loadu_ps(p + x), b = _mm256_loadu_ps(p + x + 1);
        const __m256 ab = _mm256_add_ps(a, b);
        _mm256_storeu_ps(r + x, _mm256_sub_ps(ab, _mm256_add_ps(c, c)));
        _mm256_storeu_ps(m + x, _mm256_add_ps(_mm256_mul_ps(c, half), _mm256_mul_ps(ab, quarter)));
        _mm256_storeu_ps(t + x, _mm256_sub_ps(b, a));
    }
}

__attribute__((target("avx2"))) int derivativesDownWide(const float* ra, const float* rb, const float* rc,
                                                        const float* sa, const float* sb, const float* sc,
                                                        const float* ta, const float* tc, float* xx, float* yy,
                                                        float* xy, int end) {
    const __m256 zero = _mm256_setzero_ps(), half = _mm256_set1_ps(0.5f), quarter = _mm256_set1_ps(0.25f);
    int x = 0;
    for (; x < end; x += 8) {
        const __m256 outer = _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(ra + x), _mm256_loadu_ps(rc + x)), quarter);
        _mm256_storeu_ps(xx + x, _mm256_add_ps(_mm256_add_ps(outer, _mm256_mul_ps(_mm256_loadu_ps(rb + x), half)), zero));
        const __m256 middle = _mm256_loadu_ps(sb + x);
        const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(sa + x), _mm256_loadu_ps(sc + x)), zero);
        _mm256_storeu_ps(yy + x, _mm256_sub_ps(sum, _mm256_add_ps(middle, middle)));
        const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(tc + x), _mm256_loadu_ps(ta + x));
        _mm256_storeu_ps(xy + x, _mm256_add_ps(_mm256_mul_ps(d, quarter), zero));
    }
    return x;
}

}  // namespace

detail::SecondDerivativeRows::SecondDerivativeRows(const float* src, std::size_t srcStep, int width, int height)
    : src_(src), srcStep_(srcStep), width_(width), height_(height), vectorEnd_(width - width % filterLanes()),
      wide_(wideVectors()) {
    buffer().resize(9 * static_cast<std::size_t>(width));
}

std::vector<float>& detail::SecondDerivativeRows::buffer() {
    thread_local std::vector<float> rows;
    return rows;
}

// Three slots of filtered rows, by source row modulo 3 (kinds: the second
// difference, the smoothing, the difference).
float* detail::SecondDerivativeRows::slot(int y, int kind) const {
    return buffer().data() +
           (static_cast<std::size_t>(y % 3) * 3 + static_cast<std::size_t>(kind)) * static_cast<std::size_t>(width_);
}

void detail::SecondDerivativeRows::row(int y, float* xx, float* yy, float* xy) {
    if (y == 0) filterAlong(0);
    if (y + 1 < height_) filterAlong(y + 1);
    const int above = std::max(y - 1, 0), below = std::min(y + 1, height_ - 1);
    const float *ra = slot(above, 0), *rb = slot(y, 0), *rc = slot(below, 0);
    const float *sa = slot(above, 1), *sb = slot(y, 1), *sc = slot(below, 1);
    const float *ta = slot(above, 2), *tc = slot(below, 2);
    int x = wide_ ? derivativesDownWide(ra, rb, rc, sa, sb, sc, ta, tc, xx, yy, xy, vectorEnd_ - vectorEnd_ % 8) : 0;
    for (; x < width_; ++x) {
        xx[x] = (0.25f * (ra[x] + rc[x]) + 0.5f * rb[x]) + 0.0f;
        // [1 -2 1] down the columns: the outer rows summed first in the
        // vectors, the upper one less twice the middle first after them.
        yy[x] = x < vectorEnd_ ? ((sa[x] + sc[x]) + 0.0f) - (sb[x] + sb[x]) : ((sa[x] - 2.0f * sb[x]) + sc[x]) + 0.0f;
        xy[x] = 0.25f * (tc[x] - ta[x]) + 0.0f;
    }
}

void detail::SecondDerivativeRows::filterAlong(int y) {
    const float* s = src_ + static_cast<std::size_t>(y) * srcStep_;
    // Pixel j - 1 of the row, its edges reflected.
    const auto e = [&](int j) { return j == 0 ? s[0] : j <= width_ ? s[j - 1] : s[width_ - 1]; };
    float *r = slot(y, 0), *m = slot(y, 1), *t = slot(y, 2);
    const int end = wide_ ? vectorEnd_ - vectorEnd_ % 8 : 0;
    int x = 0;
    // Vectors read the row where it lies; one reaching past either end
    // reads a copy of its ten pixels with the reflected one.
    const auto edgeVector = [&](int at) {
        float edge[10];
        for (int j = 0; j < 10; ++j) edge[j] = e(at + j);
        derivativesAlongWide(edge + 1, r + at, m + at, t + at, 1);
    };
    if (end > 0) {
        edgeVector(0);
        // Vectors from x = 8 whose last read, pixel x + 8, lies in the row.
        const int inside = width_ >= 17 ? std::min((end - 8) / 8, (width_ - 17) / 8 + 1) : 0;
        derivativesAlongWide(s + 8, r + 8, m + 8, t + 8, inside);
        for (x = 8 + 8 * inside; x < end; x += 8) edgeVector(x);
    }
    // After OpenCV's vectors, pixels go in pairs and a last odd one
    // alone; the pairs sum the second difference in another order.
    const int pairsEnd = vectorEnd_ + (width_ - vectorEnd_) / 2 * 2;
    for (; x < width_; ++x) {
        const float a = e(x), c = e(x + 1), b = e(x + 2);
        const bool paired = x >= vectorEnd_ && x < pairsEnd;
        r[x] = paired ? (a - 2.0f * c) + b : (a + b) - (c + c);
        m[x] = 0.5f * c + 0.25f * (a + b);
        t[x] = x >= pairsEnd ? 0.0f * c + (b - a) : b - a;
    }
}

void detail::secondDerivatives(const float* src, std::size_t srcStep, float* xx, float* yy, float* xy,
                               std::size_t dstStep, int width, int height) {
    if (width <= 0 || height <= 0) return;
    SecondDerivativeRows rows(src, srcStep, width, height);
    for (int y = 0; y < height; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * dstStep;
        rows.row(y, xx + at, yy + at, xy + at);
    }
}

namespace {

// OpenCV's float Gaussian with AVX2 and FMA: along the rows the sum of
// every tap, left to right, each added by a fused multiply-add from zero;
// down the columns the middle row's product, then the sums of each pair of
// rows at equal distance, nearest first, each by a fused multiply-add. Its
// pixel-by-pixel ends are compiled to the same fused operations, so every
// pixel takes the same steps, and a pixel may be computed in any lane of any
// vector. Here up to eight vectors of sums run side by side (a fused
// add's latency would otherwise leave the processor waiting), and a row's
// last pixels are one block whose last vector ends at the row's end,
// overlapping the one before it: both write the same values there.
constexpr int kBlurVectors = 8;

// `n` vectors of a row (1 <= n <= kBlurVectors) from column `x`: the first
// n - 1 at x, x + 8, ..., the last at `last`.
template <int N>
__attribute__((target("avx2,fma"), always_inline)) inline void blurAlongBlock(const float* e, const float* kernel,
                                                                              int taps, int x, int last, float* out) {
    __m256 s[N];
    for (int i = 0; i < N; ++i) s[i] = _mm256_setzero_ps();
    for (int k = 0; k < taps; ++k) {
        const __m256 f = _mm256_set1_ps(kernel[k]);
        const float* p = e + k;
        for (int i = 0; i < N; ++i)
            s[i] = _mm256_fmadd_ps(_mm256_loadu_ps(p + (i + 1 < N ? x + 8 * i : last)), f, s[i]);
    }
    for (int i = 0; i < N; ++i) _mm256_storeu_ps(out + (i + 1 < N ? x + 8 * i : last), s[i]);
}

// blurAlongBlock with vectors of sixteen floats (processors with AVX-512):
// the same fused steps in each lane.
#define KELVORA_BLUR_WIDEST __attribute__((target("avx2,fma,avx512f,avx512vl")))
template <int N>
KELVORA_BLUR_WIDEST inline void blurAlongBlockWidest(const float* e, const float* kernel, int taps, int x, int last,
                                                     float* out) {
    __m512 s[N];
    for (int i = 0; i < N; ++i) s[i] = _mm512_setzero_ps();
    for (int k = 0; k < taps; ++k) {
        const __m512 f = _mm512_set1_ps(kernel[k]);
        const float* p = e + k;
        for (int i = 0; i < N; ++i)
            s[i] = _mm512_fmadd_ps(_mm512_loadu_ps(p + (i + 1 < N ? x + 16 * i : last)), f, s[i]);
    }
    for (int i = 0; i < N; ++i) _mm512_storeu_ps(out + (i + 1 < N ? x + 16 * i : last), s[i]);
}

template <int N>
__attribute__((target("avx2,fma"), always_inline)) inline void blurDownBlock(const float* const* p, const float* k,
                                                                             int r, int x, int last, float* out) {
    __m256 s[N];
    const __m256 f0 = _mm256_set1_ps(k[0]), zero = _mm256_setzero_ps();
    for (int i = 0; i < N; ++i)
        s[i] = _mm256_fmadd_ps(_mm256_loadu_ps(p[0] + (i + 1 < N ? x + 8 * i : last)), f0, zero);
    for (int j = 1; j <= r; ++j) {
        const __m256 f = _mm256_set1_ps(k[j]);
        const float *below = p[j], *above = p[-j];
        for (int i = 0; i < N; ++i) {
            const int at = i + 1 < N ? x + 8 * i : last;
            s[i] = _mm256_fmadd_ps(_mm256_add_ps(_mm256_loadu_ps(below + at), _mm256_loadu_ps(above + at)), f, s[i]);
        }
    }
    for (int i = 0; i < N; ++i) _mm256_storeu_ps(out + (i + 1 < N ? x + 8 * i : last), s[i]);
}

// Calls block<n>(x, last) for the row's blocks: whole blocks of
// `MaxVectors` vectors of `Lanes` floats (8, or 16 with AVX-512), then one
// of as many as the rest needs, its last vector ending at the row's end.
// Rows narrower than one vector are left to the caller.
template <int MaxVectors, int Lanes = 8, typename Block>
__attribute__((target("avx2,fma"), always_inline)) inline void blurBlocks(int width, Block&& block) {
    static_assert(MaxVectors >= 1 && MaxVectors <= 8);
    int x = 0;
    for (; x + Lanes * MaxVectors <= width; x += Lanes * MaxVectors)
        block(std::integral_constant<int, MaxVectors>{}, x, x + Lanes * (MaxVectors - 1));
    const int rest = width - x;
    if (rest == 0) return;
    const int last = width - Lanes;
    const auto blockOf = [&](auto n) __attribute__((always_inline)) {
        if constexpr (decltype(n)::value <= MaxVectors) block(n, x, last);
    };
    switch ((rest + Lanes - 1) / Lanes) {
        case 1: blockOf(std::integral_constant<int, 1>{}); break;
        case 2: blockOf(std::integral_constant<int, 2>{}); break;
        case 3: blockOf(std::integral_constant<int, 3>{}); break;
        case 4: blockOf(std::integral_constant<int, 4>{}); break;
        case 5: blockOf(std::integral_constant<int, 5>{}); break;
        case 6: blockOf(std::integral_constant<int, 6>{}); break;
        case 7: blockOf(std::integral_constant<int, 7>{}); break;
        default: blockOf(std::integral_constant<int, 8>{}); break;
    }
}

// One row's row pass on sixteen-float vectors (width >= 16).
KELVORA_BLUR_WIDEST void blurAlongRowWidest(const float* e, const float* kernel, int taps, int width, float* out) {
    blurBlocks<kBlurVectors, 16>(width, [&](auto n, int x, int last) KELVORA_BLUR_WIDEST {
        blurAlongBlockWidest<decltype(n)::value>(e, kernel, taps, x, last, out);
    });
}

__attribute__((target("avx2,fma"))) void blurAlongRows(const float* src, std::size_t srcStep, float* dst, int width,
                                                       int height, const float* kernel, int taps,
                                                       std::vector<float>& line) {
    const bool widest = width >= 16 && widestVectors();
    const int r = taps / 2;
    const auto w = static_cast<std::size_t>(width);
    line.resize(w + static_cast<std::size_t>(taps));
    for (int y = 0; y < height; ++y) {
        const float* row = src + static_cast<std::size_t>(y) * srcStep;
        float* e = line.data();
        for (int j = 0; j < r; ++j) e[j] = row[reflected(j - r, width)];
        std::copy_n(row, width, e + r);
        for (int j = 0; j < r; ++j) e[r + width + j] = row[reflected(width + j, width)];
        float* out = dst + static_cast<std::size_t>(y) * w;
        if (widest) {
            blurAlongRowWidest(e, kernel, taps, width, out);
            continue;
        }
        if (width >= 8) {
            blurBlocks<kBlurVectors>(width, [&](auto n, int x, int last) __attribute__((target("avx2,fma"))) {
                blurAlongBlock<decltype(n)::value>(e, kernel, taps, x, last, out);
            });
            continue;
        }
        for (int x = 0; x < width; ++x) {
            float s = kernel[0] * e[x];
            for (int k = 1; k < taps; ++k) s = std::fma(kernel[k], e[x + k], s);
            out[x] = s;
        }
    }
}

// Two output rows at once down the columns (processors with AVX-512, whose
// 32 vector registers hold both rows' sums and the rows they share): row
// y + 1's pair at distance j holds row y + 1 + j, which row y's pair at
// j + 1 holds too, and row y - j + 1, which row y's pair at j - 1 held; each
// row read is loaded once for both. Each output pixel takes the same steps as in
// blurDownBlock (a sum of two values is the same whichever comes first).
#define KELVORA_BLUR_PAIR __attribute__((target("avx2,fma,avx512f,avx512vl")))
constexpr int kPairVectors = 4;

// The float vectors the two-row column pass takes: eight lanes, or sixteen
// where a row holds a vector of them.
struct EightFloats {
    using V = __m256;
    static constexpr int lanes = 8;
    KELVORA_BLUR_PAIR static V load(const float* p) { return _mm256_loadu_ps(p); }
    KELVORA_BLUR_PAIR static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    KELVORA_BLUR_PAIR static V all(float f) { return _mm256_set1_ps(f); }
    KELVORA_BLUR_PAIR static V add(V a, V b) { return _mm256_add_ps(a, b); }
    KELVORA_BLUR_PAIR static V fmadd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
};
struct SixteenFloats {
    using V = __m512;
    static constexpr int lanes = 16;
    KELVORA_BLUR_PAIR static V load(const float* p) { return _mm512_loadu_ps(p); }
    KELVORA_BLUR_PAIR static void store(float* p, V v) { _mm512_storeu_ps(p, v); }
    KELVORA_BLUR_PAIR static V all(float f) { return _mm512_set1_ps(f); }
    KELVORA_BLUR_PAIR static V add(V a, V b) { return _mm512_add_ps(a, b); }
    KELVORA_BLUR_PAIR static V fmadd(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
};

// `n` vectors (1 <= n <= kPairVectors) of rows y and y + 1 from column `x`,
// the last at `last`; p is centred on row y and reaches r + 1 rows below.
template <class F, int N>
KELVORA_BLUR_PAIR inline void blurDownPairBlock(const float* const* p, const float* k, int r, int x, int last,
                                                float* outA, float* outB) {
    using V = typename F::V;
    const auto at = [&](int i) { return i + 1 < N ? x + F::lanes * i : last; };
    V sa[N], sb[N], below[N], above[N];
    const V f0 = F::all(k[0]), zero = F::all(0.0f);
    for (int i = 0; i < N; ++i) {
        const V centre = F::load(p[0] + at(i)), next = F::load(p[1] + at(i));
        sa[i] = F::fmadd(centre, f0, zero);
        sb[i] = F::fmadd(next, f0, zero);
        below[i] = next;    // row y's row below at distance 1
        above[i] = centre;  // row y + 1's row above at distance 1
    }
    for (int j = 1; j <= r; ++j) {
        const V f = F::all(k[j]);
        const float *up = p[-j], *down = p[j + 1];
        for (int i = 0; i < N; ++i) {
            const V a = F::load(up + at(i)), b = F::load(down + at(i));
            sa[i] = F::fmadd(F::add(below[i], a), f, sa[i]);
            sb[i] = F::fmadd(F::add(b, above[i]), f, sb[i]);
            below[i] = b;
            above[i] = a;
        }
    }
    for (int i = 0; i < N; ++i) {
        F::store(outA + at(i), sa[i]);
        F::store(outB + at(i), sb[i]);
    }
}

// Rows y and y + 1 of the column pass (width >= 8), in blocks of up to
// four vectors: of sixteen floats where the row holds one, else of eight.
KELVORA_BLUR_PAIR void blurDownPair(const float* const* p, const float* k, int r, int width, float* outA, float* outB) {
    if (width >= 16) {
        blurBlocks<kPairVectors, 16>(width, [&](auto n, int x, int last) KELVORA_BLUR_PAIR {
            blurDownPairBlock<SixteenFloats, decltype(n)::value>(p, k, r, x, last, outA, outB);
        });
        return;
    }
    blurBlocks<kPairVectors>(width, [&](auto n, int x, int last) KELVORA_BLUR_PAIR {
        blurDownPairBlock<EightFloats, decltype(n)::value>(p, k, r, x, last, outA, outB);
    });
}

__attribute__((target("avx2,fma"))) void blurDownColumns(const float* src, float* dst, std::size_t dstStep, int width,
                                                         int height, const float* kernel, int taps,
                                                         std::vector<const float*>& rows) {
    const int r = taps / 2;
    const auto w = static_cast<std::size_t>(width);
    const float* k = kernel + r;
    rows.resize(static_cast<std::size_t>(taps) + 1);
    const bool paired = width >= 8 && widestVectors();
    for (int y = 0; y < height; ++y) {
        const bool pair = paired && y + 1 < height;
        for (int j = -r; j <= r + (pair ? 1 : 0); ++j)
            rows[static_cast<std::size_t>(j + r)] = src + static_cast<std::size_t>(reflected(y + j, height)) * w;
        const float* const* p = rows.data() + r;
        float* out = dst + static_cast<std::size_t>(y) * dstStep;
        if (pair) {
            blurDownPair(p, k, r, width, out, out + dstStep);
            ++y;
            continue;
        }
        if (width >= 8) {
            blurBlocks<kBlurVectors>(width, [&](auto n, int x, int last) __attribute__((target("avx2,fma"))) {
                blurDownBlock<decltype(n)::value>(p, k, r, x, last, out);
            });
            continue;
        }
        for (int x = 0; x < width; ++x) {
            float s = std::fma(k[0], p[0][x], 0.0f);
            for (int j = 1; j <= r; ++j) s = std::fma(k[j], p[j][x] + p[-j][x], s);
            out[x] = s;
        }
    }
}

}  // namespace

void detail::gaussianBlur(float* image, std::size_t step, int width, int height, double sigma) {
    if (width <= 0 || height <= 0) return;
    // OpenCV's kernel width for a float image.
    const int taps = cvRound(sigma * 4 * 2 + 1) | 1;
    static const bool fused = cv::checkHardwareSupport(CV_CPU_AVX2) && cv::checkHardwareSupport(CV_CPU_FMA3);
    if (!fused || !wideVectors() || taps <= 5 || width == 1 || height == 1) {
        // Narrow kernels and images of one row or column take other code in
        // OpenCV; so does a processor without AVX2 and FMA.
        cv::Mat m(height, width, CV_32F, image, step * sizeof(float));
        cv::GaussianBlur(m, m, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT);
        return;
    }
    const cv::Mat kernel = cv::getGaussianKernel(taps, sigma, CV_32F);
    thread_local std::vector<float> along, line;
    thread_local std::vector<const float*> rows;
    along.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    blurAlongRows(image, step, along.data(), width, height, kernel.ptr<float>(), taps, line);
    blurDownColumns(along.data(), image, step, width, height, kernel.ptr<float>(), taps, rows);
    // As the search's other working images: kept only after small ones.
    if (long(width) * height > kKeptScratchPixels) along = {};
}

bool detail::wideVectors() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && !scalarOnly.load(std::memory_order_relaxed);
}

bool detail::widestVectors() {
    static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                               __builtin_cpu_supports("avx512dq");
    return avx512 && wideVectors() && !withoutWidest.load(std::memory_order_relaxed);
}

void detail::useScalarResponseOnly(bool only) { scalarOnly.store(only); }

void detail::useSearchWithoutAvx512(bool without) { withoutWidest.store(without); }

}  // namespace kelvora::ClassicalPartDetectors
