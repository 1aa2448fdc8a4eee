#include "engine/imaging/area_resize.h"

// Built with -ffp-contract=off: every product is rounded to float before it
// is added, as in OpenCV's own loop; a fused multiply-add would change bytes.

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace kelvora {
namespace {

// One axis of the average: for each destination index, the run of
// consecutive source cells it covers and their weights, in summing order.
struct AxisPlan {
    std::vector<int> first;     // first source cell of each destination index
    std::vector<int> offset;    // where its weights start; one entry more than indexes
    std::vector<float> weights;
};

// OpenCV's area table for one axis: a partial cell counts when it covers more
// than a thousandth of a cell, whole cells weigh 1 / cell width (the last
// destination cell may be narrower than the factor). False when a
// destination index would get no cell, which that table cannot express.
bool planAxis(int ssize, int dsize, double scale, AxisPlan& plan) {
    plan.first.resize(dsize);
    plan.offset.resize(dsize + 1);
    plan.weights.clear();
    plan.weights.reserve(static_cast<std::size_t>(ssize) + 2 * static_cast<std::size_t>(dsize));
    for (int d = 0; d < dsize; ++d) {
        const double fs1 = d * scale;
        const double fs2 = fs1 + scale;
        const double cellWidth = std::min(scale, ssize - fs1);
        const int s2 = std::min(cvFloor(fs2), ssize - 1);
        const int s1 = std::min(cvCeil(fs1), s2);
        plan.offset[d] = static_cast<int>(plan.weights.size());
        plan.first[d] = s1;
        if (s1 - fs1 > 1e-3) {
            plan.first[d] = s1 - 1;
            plan.weights.push_back(static_cast<float>((s1 - fs1) / cellWidth));
        }
        for (int s = s1; s < s2; ++s) plan.weights.push_back(static_cast<float>(1.0 / cellWidth));
        if (fs2 - s2 > 1e-3)
            plan.weights.push_back(static_cast<float>(std::min(std::min(fs2 - s2, 1.), cellWidth) / cellWidth));
        if (static_cast<int>(plan.weights.size()) == plan.offset[d] || plan.first[d] < 0) return false;
    }
    plan.offset[dsize] = static_cast<int>(plan.weights.size());
    return true;
}

inline std::uint32_t read4(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline std::uint32_t read3(const std::uint8_t* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, 3);
    return v;
}

// Four bytes as four floats.
inline __m128 widen(std::uint32_t bytes) {
    const __m128i zero = _mm_setzero_si128();
    __m128i v = _mm_cvtsi32_si128(static_cast<int>(bytes));
    v = _mm_unpacklo_epi8(v, zero);
    v = _mm_unpacklo_epi16(v, zero);
    return _mm_cvtepi32_ps(v);
}

// Four floats rounded (to nearest, ties to even, as cvRound) and saturated
// to bytes, as saturate_cast<uchar>.
inline std::uint32_t narrow(__m128 v) {
    __m128i i = _mm_cvtps_epi32(v);
    i = _mm_packs_epi32(i, i);
    i = _mm_packus_epi16(i, i);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(i));
}

std::atomic<int> vectorBitsLimit{512};

struct Plan {
    AxisPlan x, y;
    struct alignas(16) Quad {
        float lanes[4];
    };
    std::vector<Quad> xWeights;  // plan.x's weights, each in all four lanes
    int channels = 1;
    int tailFrom = INT_MAX;  // first destination column whose cells reach the row's last pixel
    int vectorBits = 128;    // 256 (AVX2): twice the rows per pass; 512 (AVX-512): four or five colour rows
    bool bytePermutes = false;  // five colour rows interleaved by 512-bit byte permutes (AVX512-VBMI)
    // plan.x regrouped for the sums over interleaved cells: destination
    // columns four at a time (the last group padded with empty columns), each
    // column's run lengthened with zero weights to its group's longest, so a
    // group is one loop without branches on run lengths. A zero product adds
    // nothing to a sum of non-negative values, so the sums stay exact.
    std::vector<int> groupFirst;      // first source cell of each column of each group
    std::vector<int> groupStart;      // where each group's weights start; one entry more than groups
    std::vector<float> groupWeights;  // a group's weights cell by cell, its four columns side by side
    int paddedCells = 0;              // cells past the row's last that a lengthened run reads (zeros)
};

// Fills plan.group* from plan.x for a row of `width` source cells.
void planGroups(Plan& plan, int width) {
    const AxisPlan& xp = plan.x;
    const int n = static_cast<int>(xp.first.size());
    const int groups = (n + 3) / 4;
    plan.groupFirst.assign(4 * static_cast<std::size_t>(groups), 0);
    plan.groupStart.assign(static_cast<std::size_t>(groups) + 1, 0);
    plan.groupWeights.clear();
    for (int g = 0; g < groups; ++g) {
        int longest = 0;
        for (int dx = 4 * g; dx < std::min(n, 4 * g + 4); ++dx)
            longest = std::max(longest, xp.offset[dx + 1] - xp.offset[dx]);
        plan.groupStart[g] = static_cast<int>(plan.groupWeights.size());
        plan.groupWeights.resize(plan.groupWeights.size() + 4 * static_cast<std::size_t>(longest), 0.f);
        float* w = plan.groupWeights.data() + plan.groupStart[g];
        for (int j = 0; j < 4 && 4 * g + j < n; ++j) {
            const int dx = 4 * g + j;
            plan.groupFirst[dx] = xp.first[dx];
            for (int i = 0; i < xp.offset[dx + 1] - xp.offset[dx]; ++i) w[4 * i + j] = xp.weights[xp.offset[dx] + i];
            plan.paddedCells = std::max(plan.paddedCells, xp.first[dx] + longest - width);
        }
    }
    plan.groupStart[groups] = static_cast<int>(plan.groupWeights.size());
}

template <bool Exact>
inline __m128 cellAt(const std::uint8_t* p) {
    return widen(Exact ? read3(p) : read4(p));
}

// acc += cell x weight for the cells [from, to) of one destination column.
template <int Step, bool Exact>
inline __m128 addCells(__m128 acc, const std::uint8_t* p, const __m128* w, int from, int to) {
    for (int i = from; i < to; ++i) acc = _mm_add_ps(acc, _mm_mul_ps(cellAt<Exact>(p + i * Step), w[i]));
    return acc;
}

// The horizontal sums of one row of four-lane cells `Step` bytes apart:
// out[4 * dx + lane], each lane summed from 0 in the plan's order. Four
// columns are summed side by side so their additions overlap; three-byte
// cells from `tailFrom` on are read without touching the byte after them.
template <int Step>
void sumRow(const std::uint8_t* row, const Plan& plan, float* out) {
    const AxisPlan& xp = plan.x;
    const auto* w = reinterpret_cast<const __m128*>(plan.xWeights.data());
    const int n = static_cast<int>(xp.first.size());
    const int fastEnd = Step == 3 ? std::min(n, plan.tailFrom) : n;
    const auto at = [&](int dx) { return row + static_cast<std::size_t>(xp.first[dx]) * Step; };
    int dx = 0;
    for (; dx + 4 <= fastEnd; dx += 4) {
        const std::uint8_t *p0 = at(dx), *p1 = at(dx + 1), *p2 = at(dx + 2), *p3 = at(dx + 3);
        const __m128 *w0 = w + xp.offset[dx], *w1 = w + xp.offset[dx + 1], *w2 = w + xp.offset[dx + 2],
                     *w3 = w + xp.offset[dx + 3];
        const int n0 = xp.offset[dx + 1] - xp.offset[dx], n1 = xp.offset[dx + 2] - xp.offset[dx + 1];
        const int n2 = xp.offset[dx + 3] - xp.offset[dx + 2], n3 = xp.offset[dx + 4] - xp.offset[dx + 3];
        const int common = std::min(std::min(n0, n1), std::min(n2, n3));
        __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int i = 0; i < common; ++i) {
            a0 = _mm_add_ps(a0, _mm_mul_ps(cellAt<false>(p0 + i * Step), w0[i]));
            a1 = _mm_add_ps(a1, _mm_mul_ps(cellAt<false>(p1 + i * Step), w1[i]));
            a2 = _mm_add_ps(a2, _mm_mul_ps(cellAt<false>(p2 + i * Step), w2[i]));
            a3 = _mm_add_ps(a3, _mm_mul_ps(cellAt<false>(p3 + i * Step), w3[i]));
        }
        _mm_storeu_ps(out + 4 * dx, addCells<Step, false>(a0, p0, w0, common, n0));
        _mm_storeu_ps(out + 4 * dx + 4, addCells<Step, false>(a1, p1, w1, common, n1));
        _mm_storeu_ps(out + 4 * dx + 8, addCells<Step, false>(a2, p2, w2, common, n2));
        _mm_storeu_ps(out + 4 * dx + 12, addCells<Step, false>(a3, p3, w3, common, n3));
    }
    for (; dx < n; ++dx) {
        const int count = xp.offset[dx + 1] - xp.offset[dx];
        const __m128 zero = _mm_setzero_ps();
        _mm_storeu_ps(out + 4 * dx, dx < fastEnd ? addCells<Step, false>(zero, at(dx), w + xp.offset[dx], 0, count)
                                                 : addCells<Step, true>(zero, at(dx), w + xp.offset[dx], 0, count));
    }
}

// The same sums with 256-bit vectors, for processors with AVX2, over cells
// of eight bytes: two interleaved colour rows (row A's channels in lanes 0-3,
// row B's in 4-7) or eight interleaved grey rows. Each cell is one widening
// load.
#define KELVORA_WIDE __attribute__((target("avx2")))

KELVORA_WIDE inline __m256 wideCell(const std::uint8_t* cells, int i) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cells + 8 * i));
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(v));
}

// The source rows of the block after the one being summed: the sums ask for
// them into the cache a few lines per group, so the next interleave finds
// them there while memory and arithmetic overlap.
struct NextRows {
    const std::uint8_t* rows[8] = {};
    int count = 0;
    int lines = 0;  // cache lines a row spans, counted from its first byte

    void fetch(int group, int groups) const {
        const int from = lines * group / groups, to = lines * (group + 1) / groups;
        for (int r = 0; r < count; ++r)
            for (int line = from; line < to; ++line)
                _mm_prefetch(reinterpret_cast<const char*>(rows[r] + 64 * static_cast<std::size_t>(line)), _MM_HINT_T1);
    }
};

// The sums of every column of plan's groups (a multiple of four): lane l of
// column dx at out[8 * dx + l], or, `ByRow` (colour cells), row A's four
// lanes at out[4 * dx] and row B's at out[rowStride + 4 * dx].
template <bool ByRow>
KELVORA_WIDE void sumCellsWide(const std::uint8_t* cells, const Plan& plan, const NextRows& next, float* out,
                               std::size_t rowStride = 0) {
    const int groups = static_cast<int>(plan.groupStart.size()) - 1;
    for (int g = 0; g < groups; ++g) {
        const float* w = plan.groupWeights.data() + plan.groupStart[g];
        const int count = (plan.groupStart[g + 1] - plan.groupStart[g]) / 4;
        const int* first = plan.groupFirst.data() + 4 * g;
        const std::uint8_t *a0 = cells + 8 * static_cast<std::size_t>(first[0]),
                           *a1 = cells + 8 * static_cast<std::size_t>(first[1]),
                           *a2 = cells + 8 * static_cast<std::size_t>(first[2]),
                           *a3 = cells + 8 * static_cast<std::size_t>(first[3]);
        next.fetch(g, groups);
        __m256 c0 = _mm256_setzero_ps(), c1 = c0, c2 = c0, c3 = c0;
        for (int i = 0; i < count; ++i, w += 4) {
            c0 = _mm256_add_ps(c0, _mm256_mul_ps(wideCell(a0, i), _mm256_broadcast_ss(w)));
            c1 = _mm256_add_ps(c1, _mm256_mul_ps(wideCell(a1, i), _mm256_broadcast_ss(w + 1)));
            c2 = _mm256_add_ps(c2, _mm256_mul_ps(wideCell(a2, i), _mm256_broadcast_ss(w + 2)));
            c3 = _mm256_add_ps(c3, _mm256_mul_ps(wideCell(a3, i), _mm256_broadcast_ss(w + 3)));
        }
        const __m256 c[4] = {c0, c1, c2, c3};
        for (int j = 0; j < 4; ++j) {
            if constexpr (ByRow) {
                _mm_storeu_ps(out + 16 * g + 4 * j, _mm256_castps256_ps128(c[j]));
                _mm_storeu_ps(out + rowStride + 16 * g + 4 * j, _mm256_extractf128_ps(c[j], 1));
            } else {
                _mm256_storeu_ps(out + 32 * g + 8 * j, c[j]);
            }
        }
    }
}

// The same sums with 512-bit vectors, for processors with AVX-512, over
// sixteen-byte cells of `Rows` interleaved colour rows: four rows of four
// bytes (row r's channels in lanes 4r to 4r + 3) or five three-channel rows
// of three bytes (row r's in lanes 3r to 3r + 2, lane 15 a zero).
#define KELVORA_WIDEST __attribute__((target("avx512f")))
// GCC 12's AVX-512 conversions start from an undefined vector it then warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

KELVORA_WIDEST inline __m512 widestCell(const std::uint8_t* cells, int i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + 16 * i));
    return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(v));
}

// The sums of every column of plan's groups (a multiple of four): row r's
// lanes of column dx at out[r * rowStride + 4 * dx], four floats whatever
// the cell (a five-row cell's rows get the zero lane's sum, 0, fourth).
template <int Rows>
KELVORA_WIDEST void sumCellsWidest(const std::uint8_t* cells, const Plan& plan, const NextRows& next, float* out,
                                   std::size_t rowStride) {
    static_assert(Rows == 4 || Rows == 5);
    // Rows 0-3 of a five-row cell's sums moved to four floats each, the zero lane's sum after each row's three.
    const __m512i rowsApart = _mm512_setr_epi32(0, 1, 2, 15, 3, 4, 5, 15, 6, 7, 8, 15, 9, 10, 11, 15);
    const int groups = static_cast<int>(plan.groupStart.size()) - 1;
    for (int g = 0; g < groups; ++g) {
        const float* w = plan.groupWeights.data() + plan.groupStart[g];
        const int count = (plan.groupStart[g + 1] - plan.groupStart[g]) / 4;
        const int* first = plan.groupFirst.data() + 4 * g;
        const std::uint8_t *a0 = cells + 16 * static_cast<std::size_t>(first[0]),
                           *a1 = cells + 16 * static_cast<std::size_t>(first[1]),
                           *a2 = cells + 16 * static_cast<std::size_t>(first[2]),
                           *a3 = cells + 16 * static_cast<std::size_t>(first[3]);
        next.fetch(g, groups);
        __m512 c0 = _mm512_setzero_ps(), c1 = c0, c2 = c0, c3 = c0;
        for (int i = 0; i < count; ++i, w += 4) {
            c0 = _mm512_add_ps(c0, _mm512_mul_ps(widestCell(a0, i), _mm512_set1_ps(w[0])));
            c1 = _mm512_add_ps(c1, _mm512_mul_ps(widestCell(a1, i), _mm512_set1_ps(w[1])));
            c2 = _mm512_add_ps(c2, _mm512_mul_ps(widestCell(a2, i), _mm512_set1_ps(w[2])));
            c3 = _mm512_add_ps(c3, _mm512_mul_ps(widestCell(a3, i), _mm512_set1_ps(w[3])));
        }
        const __m512 c[4] = {c0, c1, c2, c3};
        for (int j = 0; j < 4; ++j) {
            float* column = out + 16 * g + 4 * j;
            // Row 4's three lanes and the zero lane are already the last quarter.
            if constexpr (Rows == 5) _mm_storeu_ps(column + 4 * rowStride, _mm512_extractf32x4_ps(c[j], 3));
            const __m512 rows = Rows == 5 ? _mm512_permutexvar_ps(rowsApart, c[j]) : c[j];
            _mm_storeu_ps(column, _mm512_castps512_ps128(rows));
            _mm_storeu_ps(column + rowStride, _mm512_extractf32x4_ps(rows, 1));
            _mm_storeu_ps(column + 2 * rowStride, _mm512_extractf32x4_ps(rows, 2));
            _mm_storeu_ps(column + 3 * rowStride, _mm512_extractf32x4_ps(rows, 3));
        }
    }
}
#pragma GCC diagnostic pop

// The bytes of a cell of `Rows` colour rows of `Cn` channels, and of each
// row's slot in it: up to four rows take four bytes each (a three-channel
// pixel padded with a zero); five three-channel rows take three bytes each
// of sixteen, the last byte a zero.
template <int Cn, int Rows>
struct CellLayout {
    static_assert(Rows <= 4 || (Cn == 3 && Rows == 5));
    static constexpr int slotBytes = Rows <= 4 ? 4 : Cn;
    static constexpr int cellBytes = Rows <= 4 ? 4 * Rows : 16;
};

// pshufb masks that move four `Cn`-channel pixels of one row (sixteen bytes
// loaded into both halves of a 256-bit vector) into that row's slot of each
// pixel's cell (CellLayout), the slot's and the cell's spare bytes zero.
// bytes[chunk][row]: the 32 bytes of cells `chunk` covers.
template <int Cn, int Rows>
struct CellMasks : CellLayout<Cn, Rows> {
    using CellLayout<Cn, Rows>::slotBytes;
    using CellLayout<Cn, Rows>::cellBytes;
    static constexpr int chunks = 4 * cellBytes / 32;
    alignas(32) std::int8_t bytes[chunks][Rows][32];
    constexpr CellMasks() : bytes{} {
        for (int c = 0; c < chunks; ++c)
            for (int r = 0; r < Rows; ++r)
                for (int j = 0; j < 32; ++j) {
                    const int half = j / 16, b = j % 16;
                    const int pixel = c * (32 / cellBytes) + half * (16 / cellBytes) + b / cellBytes;
                    const int slot = b % cellBytes / slotBytes, channel = b % cellBytes % slotBytes;
                    bytes[c][r][j] = slot == r && channel < Cn ? static_cast<std::int8_t>(Cn * pixel + channel) : -128;
                }
    }
};
template <int Cn, int Rows>
inline constexpr CellMasks<Cn, Rows> cellMasks{};

// `Rows` colour rows of `width` pixels interleaved into cells laid out as
// CellLayout says, one per pixel: each row's channels in turn, spare bytes
// zero; pixels from `x` on (those before it already done). Reads no byte
// past a row's last pixel.
template <int Cn, int Rows>
KELVORA_WIDE void interleaveColour(const std::uint8_t* const rows[], int width, std::uint8_t* out, int x = 0) {
    constexpr const CellMasks<Cn, Rows>& masks = cellMasks<Cn, Rows>;
    constexpr int cellBytes = masks.cellBytes, slotBytes = masks.slotBytes;
    for (; Cn * x + 16 <= Cn * width; x += 4) {
        __m256i in[Rows];
        for (int r = 0; r < Rows; ++r)
            in[r] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + Cn * x)));
        for (int c = 0; c < masks.chunks; ++c) {
            const auto* mask = reinterpret_cast<const __m256i*>(masks.bytes[c]);
            __m256i v = _mm256_shuffle_epi8(in[0], _mm256_load_si256(mask));
            for (int r = 1; r < Rows; ++r) v = _mm256_or_si256(v, _mm256_shuffle_epi8(in[r], _mm256_load_si256(mask + r)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + cellBytes * x + 32 * c), v);
        }
    }
    for (; x < width; ++x) {
        std::uint8_t* cell = out + cellBytes * x;
        std::memset(cell, 0, cellBytes);
        for (int r = 0; r < Rows; ++r)
            for (int ch = 0; ch < Cn; ++ch) cell[slotBytes * r + ch] = rows[r][Cn * x + ch];
    }
}

// Byte permutes for five three-channel rows interleaved sixteen pixels at a
// time (48 bytes of each row) into four 64-byte vectors of cells: vector k
// (pixels 4k to 4k + 3) takes rows 0 and 1 by one two-source permute, rows 2
// and 3 by another and row 4 by a one-source permute, each zeroing the bytes
// that are not its rows' (the cells' last byte among them).
struct FiveRowPermutes {
    alignas(64) std::uint8_t pairs[2][4][64];  // [rows 0-1 or 2-3][k]: byte j's source, +64 for the second row
    alignas(64) std::uint8_t last[4][64];      // [k]: row 4's byte for byte j
    std::uint64_t pairBytes[2] = {}, lastBytes = 0;
    constexpr FiveRowPermutes() : pairs{}, last{} {
        for (int j = 0; j < 64; ++j) {
            const int b = j % 16, slot = b / 3;
            if (b == 15) continue;
            if (slot < 4) pairBytes[slot / 2] |= std::uint64_t{1} << j;
            else lastBytes |= std::uint64_t{1} << j;
            for (int k = 0; k < 4; ++k) {
                const int source = 3 * (4 * k + j / 16) + b % 3;
                if (slot < 4) pairs[slot / 2][k][j] = static_cast<std::uint8_t>(source + 64 * (slot % 2));
                else last[k][j] = static_cast<std::uint8_t>(source);
            }
        }
    }
};
inline constexpr FiveRowPermutes fiveRowPermutes{};

// interleaveColour<3, 5> for the pixels of whole blocks of sixteen, by
// 512-bit byte permutes (processors with AVX512-VBMI); each row's 48 bytes
// loaded under a mask, so nothing past them is read. Returns the pixels done.
#define KELVORA_PERMUTES __attribute__((target("avx512f,avx512bw,avx512vbmi")))
KELVORA_PERMUTES int interleaveFiveByPermutes(const std::uint8_t* const rows[], int width, std::uint8_t* out) {
    const FiveRowPermutes& t = fiveRowPermutes;
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m512i in[5];
        for (int r = 0; r < 5; ++r) in[r] = _mm512_maskz_loadu_epi8(0xFFFFFFFFFFFFull, rows[r] + 3 * x);
        for (int k = 0; k < 4; ++k) {
            const __m512i a =
                _mm512_maskz_permutex2var_epi8(t.pairBytes[0], in[0], _mm512_load_si512(t.pairs[0][k]), in[1]);
            const __m512i b =
                _mm512_maskz_permutex2var_epi8(t.pairBytes[1], in[2], _mm512_load_si512(t.pairs[1][k]), in[3]);
            const __m512i c = _mm512_maskz_permutexvar_epi8(t.lastBytes, _mm512_load_si512(t.last[k]), in[4]);
            _mm512_storeu_si512(out + 16 * x + 64 * k, _mm512_ternarylogic_epi64(a, b, c, 0xFE));  // a | b | c
        }
    }
    return x;
}

std::atomic<bool> bytePermutesAllowed{true};

// Eight grey rows interleaved into eight-byte cells, one per column.
void interleaveEight(const std::uint8_t* const rows[8], int width, std::uint8_t* out) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i r[8];
        for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + x));
        const __m128i ab0 = _mm_unpacklo_epi8(r[0], r[1]), ab1 = _mm_unpackhi_epi8(r[0], r[1]);
        const __m128i cd0 = _mm_unpacklo_epi8(r[2], r[3]), cd1 = _mm_unpackhi_epi8(r[2], r[3]);
        const __m128i ef0 = _mm_unpacklo_epi8(r[4], r[5]), ef1 = _mm_unpackhi_epi8(r[4], r[5]);
        const __m128i gh0 = _mm_unpacklo_epi8(r[6], r[7]), gh1 = _mm_unpackhi_epi8(r[6], r[7]);
        const __m128i lo[4] = {_mm_unpacklo_epi16(ab0, cd0), _mm_unpackhi_epi16(ab0, cd0), _mm_unpacklo_epi16(ab1, cd1),
                               _mm_unpackhi_epi16(ab1, cd1)};
        const __m128i hi[4] = {_mm_unpacklo_epi16(ef0, gh0), _mm_unpackhi_epi16(ef0, gh0), _mm_unpacklo_epi16(ef1, gh1),
                               _mm_unpackhi_epi16(ef1, gh1)};
        auto* o = reinterpret_cast<__m128i*>(out + 8 * x);
        for (int i = 0; i < 4; ++i) {
            _mm_storeu_si128(o + 2 * i, _mm_unpacklo_epi32(lo[i], hi[i]));
            _mm_storeu_si128(o + 2 * i + 1, _mm_unpackhi_epi32(lo[i], hi[i]));
        }
    }
    for (; x < width; ++x)
        for (int r = 0; r < 8; ++r) out[8 * x + r] = rows[r][x];
}

// Four grey rows interleaved into four-byte cells, one per column.
void interleaveFour(const std::uint8_t* const rows[4], int width, std::uint8_t* out) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + x));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2] + x));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[3] + x));
        const __m128i ab0 = _mm_unpacklo_epi8(a, b), ab1 = _mm_unpackhi_epi8(a, b);
        const __m128i cd0 = _mm_unpacklo_epi8(c, d), cd1 = _mm_unpackhi_epi8(c, d);
        auto* o = reinterpret_cast<__m128i*>(out + 4 * x);
        _mm_storeu_si128(o + 0, _mm_unpacklo_epi16(ab0, cd0));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(ab0, cd0));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(ab1, cd1));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(ab1, cd1));
    }
    for (; x < width; ++x)
        for (int r = 0; r < 4; ++r) out[4 * x + r] = rows[r][x];
}

// out[r * n + dx] = lanes[4 * dx + r]: four interleaved rows apart again.
void separateFour(const float* lanes, int n, float* out) {
    int dx = 0;
    for (; dx + 4 <= n; dx += 4) {
        __m128 r0 = _mm_loadu_ps(lanes + 4 * dx), r1 = _mm_loadu_ps(lanes + 4 * dx + 4);
        __m128 r2 = _mm_loadu_ps(lanes + 4 * dx + 8), r3 = _mm_loadu_ps(lanes + 4 * dx + 12);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(out + dx, r0);
        _mm_storeu_ps(out + n + dx, r1);
        _mm_storeu_ps(out + 2 * n + dx, r2);
        _mm_storeu_ps(out + 3 * n + dx, r3);
    }
    for (; dx < n; ++dx)
        for (int r = 0; r < 4; ++r) out[r * n + dx] = lanes[4 * dx + r];
}

// accumulate() for `Count` consecutive rows `rowStride` floats apart, in one
// pass over the destination row of `n` floats (a multiple of 4):
// sum [+ w[0] x row 0] + w[1] x row 1 ..., each product rounded first and
// added in row order, as one call per row would add them.
template <int Count>
KELVORA_WIDE void accumulateRows(float* sum, const float* rows, std::size_t rowStride, const float* w, int n,
                                 bool first) {
    __m256 weight[Count];
    for (int r = 0; r < Count; ++r) weight[r] = _mm256_set1_ps(w[r]);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 product = _mm256_mul_ps(weight[0], _mm256_loadu_ps(rows + i));
        __m256 s = first ? product : _mm256_add_ps(_mm256_loadu_ps(sum + i), product);
        for (int r = 1; r < Count; ++r)
            s = _mm256_add_ps(s, _mm256_mul_ps(weight[r], _mm256_loadu_ps(rows + r * rowStride + i)));
        _mm256_storeu_ps(sum + i, s);
    }
    for (; i < n; i += 4) {
        const __m128 product = _mm_mul_ps(_mm256_castps256_ps128(weight[0]), _mm_loadu_ps(rows + i));
        __m128 s = first ? product : _mm_add_ps(_mm_loadu_ps(sum + i), product);
        for (int r = 1; r < Count; ++r)
            s = _mm_add_ps(s, _mm_mul_ps(_mm256_castps256_ps128(weight[r]), _mm_loadu_ps(rows + r * rowStride + i)));
        _mm_storeu_ps(sum + i, s);
    }
}

void accumulateRows(float* sum, const float* rows, std::size_t rowStride, const float* w, int count, int n,
                    bool first) {
    switch (count) {
        case 1: return accumulateRows<1>(sum, rows, rowStride, w, n, first);
        case 2: return accumulateRows<2>(sum, rows, rowStride, w, n, first);
        case 3: return accumulateRows<3>(sum, rows, rowStride, w, n, first);
        case 4: return accumulateRows<4>(sum, rows, rowStride, w, n, first);
        default: return accumulateRows<5>(sum, rows, rowStride, w, n, first);
    }
}

// sum = beta x row for a destination row's first source row, else
// sum += beta x row (the product rounded first).
void accumulate(float* sum, const float* row, float beta, int n, bool first) {
    const __m128 b = _mm_set1_ps(beta);
    int i = 0;
    if (first) {
        for (; i + 4 <= n; i += 4) _mm_storeu_ps(sum + i, _mm_mul_ps(b, _mm_loadu_ps(row + i)));
        for (; i < n; ++i) sum[i] = beta * row[i];
    } else {
        for (; i + 4 <= n; i += 4)
            _mm_storeu_ps(sum + i, _mm_add_ps(_mm_loadu_ps(sum + i), _mm_mul_ps(b, _mm_loadu_ps(row + i))));
        for (; i < n; ++i) sum[i] += beta * row[i];
    }
}

// A destination row of three-channel sums (four floats a pixel, the fourth
// unused) rounded and saturated as narrow() does, four pixels at a time.
// Returns the pixels written; the rest are left to the caller.
KELVORA_WIDE int narrowThreeChannels(const float* sum, int n, std::uint8_t* out) {
    const __m128i drop = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int dx = 0;
    for (; dx + 4 <= n; dx += 4) {
        const __m128i i0 = _mm_cvtps_epi32(_mm_loadu_ps(sum + 4 * dx));
        const __m128i i1 = _mm_cvtps_epi32(_mm_loadu_ps(sum + 4 * dx + 4));
        const __m128i i2 = _mm_cvtps_epi32(_mm_loadu_ps(sum + 4 * dx + 8));
        const __m128i i3 = _mm_cvtps_epi32(_mm_loadu_ps(sum + 4 * dx + 12));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(i0, i1), _mm_packs_epi32(i2, i3));
        const __m128i packed = _mm_shuffle_epi8(bytes, drop);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * dx), packed);
        const std::uint32_t last = static_cast<std::uint32_t>(_mm_extract_epi32(packed, 2));
        std::memcpy(out + 3 * dx + 8, &last, 4);
    }
    return dx;
}

// cv::cvtColor's 8-bit RGB2GRAY and RGBA2GRAY: (9798 R + 19235 G + 3735 B + 2^14) >> 15.
constexpr int kGreyR = 9798, kGreyG = 19235, kGreyB = 3735, kGreyShift = 15;

// pshufb masks that turn each 128-bit lane's four `Cn`-channel pixels into
// 16-bit pairs (R, G) and (B, 0).
template <int Cn>
struct GreyMasks {
    alignas(32) std::int8_t rg[32];
    alignas(32) std::int8_t b[32];
    constexpr GreyMasks() : rg{}, b{} {
        for (int i = 0; i < 32; ++i) {
            const int pixel = i % 16 / 4, slot = i % 4;
            rg[i] = slot == 0   ? static_cast<std::int8_t>(Cn * pixel)
                    : slot == 2 ? static_cast<std::int8_t>(Cn * pixel + 1)
                                : std::int8_t{-128};
            b[i] = slot == 0 ? static_cast<std::int8_t>(Cn * pixel + 2) : std::int8_t{-128};
        }
    }
};
template <int Cn>
inline constexpr GreyMasks<Cn> greyMasks{};

// The grey of eight pixels as 32-bit values: four pixels from each lane of
// `v`, each one multiply-add of its (R, G) pair and one of its (B, 0) pair.
template <int Cn>
KELVORA_WIDE inline __m256i greyOfEight(__m256i v) {
    const __m256i rg = _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(greyMasks<Cn>.rg)));
    const __m256i b = _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(greyMasks<Cn>.b)));
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(rg, _mm256_set1_epi32(kGreyG << 16 | kGreyR)),
                                         _mm256_madd_epi16(b, _mm256_set1_epi32(kGreyB)));
    return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(1 << (kGreyShift - 1))), kGreyShift);
}

// Four pixels of `Cn` channels from `p` (sixteen bytes read).
inline __m128i fourPixels(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The 8-bit grey of `width` pixels of `Cn` (3 or 4) channels, R, G and B
// first, sixteen pixels a step; never reads past the row's last pixel.
template <int Cn>
KELVORA_WIDE void greyRow(const std::uint8_t* in, int width, std::uint8_t* out) {
    int x = 0;
    for (; Cn * (x + 12) + 16 <= Cn * width; x += 16) {
        // Pixels 0-3 and 8-11 in one vector, 4-7 and 12-15 in the other, so
        // the packs leave them in order.
        const __m256i a = greyOfEight<Cn>(_mm256_setr_m128i(fourPixels(in + Cn * x), fourPixels(in + Cn * (x + 8))));
        const __m256i b =
            greyOfEight<Cn>(_mm256_setr_m128i(fourPixels(in + Cn * (x + 4)), fourPixels(in + Cn * (x + 12))));
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_setzero_si256());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0b1000)));
    }
    for (; x < width; ++x) {
        const std::uint8_t* p = in + Cn * x;
        const int sum = kGreyR * p[0] + kGreyG * p[1] + kGreyB * p[2] + (1 << (kGreyShift - 1));
        out[x] = static_cast<std::uint8_t>(sum >> kGreyShift);
    }
}

// Rows [first, first + count) of colour `src` as grey rows `stride` bytes
// apart from `out`: by greyRow with AVX2, else by cv::cvtColor.
void greyRows(const cv::Mat& src, int first, int count, bool wide, std::uint8_t* out, std::size_t stride) {
    if (wide) {
        for (int r = 0; r < count; ++r) {
            if (src.channels() == 3)
                greyRow<3>(src.ptr<std::uint8_t>(first + r), src.cols, out + r * stride);
            else
                greyRow<4>(src.ptr<std::uint8_t>(first + r), src.cols, out + r * stride);
        }
        return;
    }
    cv::Mat grey(count, src.cols, CV_8UC1, out, stride);
    cv::cvtColor(src.rowRange(first, first + count), grey,
                 src.channels() == 3 ? cv::COLOR_RGB2GRAY : cv::COLOR_RGBA2GRAY);
    CV_Assert(grey.data == out);
}

// Destination rows [dy0, dy1). Grey rows are summed four at a time (eight
// with AVX2), one per lane; colour rows one at a time with the channels in
// the lanes, or, interleaved into cells first, two at a time with AVX2 and
// four (five of three channels) with AVX-512, their sums then kept row by
// row in `lanes`.
// With `fromColour`, `src` is colour and the grey rows summed are made from
// it by greyRows, a block of rows at a time into a buffer of that block's size.
void resizeRows(const cv::Mat& src, cv::Mat& dst, const Plan& plan, int dy0, int dy1, bool fromColour) {
    const int cn = plan.channels;
    const int srcW = src.cols, dstW = dst.cols;
    const bool cells = plan.vectorBits > 128;  // rows interleaved into cells, summed by plan's groups
    const bool colourCells = cn != 1 && cells;
    const bool fiveRows = cn == 3 && plan.vectorBits == 512;  // five three-channel rows fill a 16-byte cell
    const int rowsPerBlock = cn == 1 ? (cells ? 8 : 4) : fiveRows ? 5 : plan.vectorBits / 128;
    const int cellBytes = cn == 1 ? rowsPerBlock : fiveRows ? 16 : 4 * rowsPerBlock;
    const int lanesPerColumn = cn == 1 ? rowsPerBlock : 4 * rowsPerBlock;  // summed floats per destination column
    const int rowFloats = cn == 1 ? dstW : 4 * dstW;                       // one horizontal row's floats
    const int groupedW = static_cast<int>(plan.groupFirst.size());
    std::vector<float> lanes(static_cast<std::size_t>(lanesPerColumn) * (cells ? groupedW : dstW));
    const std::size_t rowStride = 4 * static_cast<std::size_t>(groupedW);  // an interleaved colour row's sums in `lanes`
    // The block's rows one after another (interleaved colour rows stay in `lanes`).
    std::vector<float> separated(colourCells ? 0 : static_cast<std::size_t>(rowsPerBlock) * rowFloats);
    // The cells of the block's rows, then the zeros lengthened runs may read.
    const int cellCount = srcW + (cells ? plan.paddedCells : 0);
    std::vector<std::uint8_t> interleaved(cn == 1 || colourCells ? static_cast<std::size_t>(cellBytes) * cellCount : 0);
    std::vector<float> sum(static_cast<std::size_t>(rowFloats));
    std::vector<std::uint8_t> greyBlock(fromColour ? static_cast<std::size_t>(rowsPerBlock) * srcW : 0);
    const AxisPlan& yp = plan.y;
    const int lastRow = yp.first[dy1 - 1] + (yp.offset[dy1] - yp.offset[dy1 - 1]) - 1;

    int blockStart = 0, blockEnd = 0;  // source rows summed horizontally now
    for (int dy = dy0; dy < dy1; ++dy) {
        for (int k = yp.offset[dy]; k < yp.offset[dy + 1]; ++k) {
            const int sy = yp.first[dy] + (k - yp.offset[dy]);
            if (sy >= blockEnd || sy < blockStart) {
                blockStart = sy;
                blockEnd = sy + rowsPerBlock;
                const std::uint8_t* rows[8];
                if (fromColour) {
                    // Only the rows this stripe reads; the block's others repeat the last.
                    const int made = std::min(rowsPerBlock, lastRow - sy + 1);
                    greyRows(src, sy, made, plan.vectorBits > 128, greyBlock.data(), srcW);
                    for (int r = 0; r < rowsPerBlock; ++r)
                        rows[r] = greyBlock.data() + static_cast<std::size_t>(std::min(r, made - 1)) * srcW;
                } else {
                    for (int r = 0; r < rowsPerBlock; ++r) rows[r] = src.ptr<std::uint8_t>(std::min(sy + r, lastRow));
                }
                float* out = separated.data();
                NextRows next;
                if (colourCells || (fromColour && cells)) {
                    next.count = rowsPerBlock;
                    next.lines = (src.channels() * srcW + 63) / 64 + 1;
                    for (int r = 0; r < rowsPerBlock; ++r)
                        next.rows[r] = src.ptr<std::uint8_t>(std::min(blockEnd + r, lastRow));
                }
                if (cn == 1 && cells) {
                    interleaveEight(rows, srcW, interleaved.data());
                    sumCellsWide<false>(interleaved.data(), plan, next, lanes.data());
                    for (int dx = 0; dx < dstW; ++dx)
                        for (int r = 0; r < 8; ++r) out[r * dstW + dx] = lanes[8 * dx + r];
                } else if (cn == 1) {
                    interleaveFour(rows, srcW, interleaved.data());
                    sumRow<4>(interleaved.data(), plan, lanes.data());
                    separateFour(lanes.data(), dstW, out);
                } else if (fiveRows) {
                    const int done = plan.bytePermutes ? interleaveFiveByPermutes(rows, srcW, interleaved.data()) : 0;
                    interleaveColour<3, 5>(rows, srcW, interleaved.data(), done);
                    sumCellsWidest<5>(interleaved.data(), plan, next, lanes.data(), rowStride);
                } else if (plan.vectorBits == 512) {
                    interleaveColour<4, 4>(rows, srcW, interleaved.data());
                    sumCellsWidest<4>(interleaved.data(), plan, next, lanes.data(), rowStride);
                } else if (colourCells) {
                    if (cn == 3)
                        interleaveColour<3, 2>(rows, srcW, interleaved.data());
                    else
                        interleaveColour<4, 2>(rows, srcW, interleaved.data());
                    sumCellsWide<true>(interleaved.data(), plan, next, lanes.data(), rowStride);
                } else if (cn == 3) {
                    sumRow<3>(rows[0], plan, out);
                } else {
                    sumRow<4>(rows[0], plan, out);
                }
            }
            const bool first = k == yp.offset[dy];
            if (colourCells) {
                // This row and the block's next ones that belong to this destination row.
                const int count = std::min(blockEnd - sy, yp.offset[dy + 1] - k);
                accumulateRows(sum.data(), lanes.data() + (sy - blockStart) * rowStride, rowStride, &yp.weights[k], count,
                               rowFloats, first);
                k += count - 1;
            } else {
                const float* row = separated.data() + static_cast<std::size_t>(sy - blockStart) * rowFloats;
                accumulate(sum.data(), row, yp.weights[k], rowFloats, first);
            }
        }
        auto* out = dst.ptr<std::uint8_t>(dy);
        if (cn == 1) {
            int dx = 0;
            for (; dx + 4 <= dstW; dx += 4) {
                const std::uint32_t v = narrow(_mm_loadu_ps(sum.data() + dx));
                std::memcpy(out + dx, &v, 4);
            }
            for (; dx < dstW; ++dx) out[dx] = cv::saturate_cast<std::uint8_t>(sum[dx]);
        } else {
            const int done = cn == 3 && plan.vectorBits > 128 ? narrowThreeChannels(sum.data(), dstW, out) : 0;
            for (int dx = done; dx < dstW; ++dx) {
                const std::uint32_t v = narrow(_mm_loadu_ps(sum.data() + 4 * dx));
                if (cn == 3)
                    std::memcpy(out + 3 * dx, &v, 3);
                else
                    std::memcpy(out + 4 * dx, &v, 4);
            }
        }
    }
}

// The cases OpenCV sends to its fractional area path, for the types handled
// here: a two-dimensional source of `type` and `size`.
bool takesFractionalPath(int type, cv::Size size, cv::Size dsize) {
    if (type != CV_8UC1 && type != CV_8UC3 && type != CV_8UC4) return false;
    if (size.empty() || dsize.width <= 0 || dsize.height <= 0 || dsize == size) return false;
    const double scaleX = 1. / (static_cast<double>(dsize.width) / size.width);
    const double scaleY = 1. / (static_cast<double>(dsize.height) / size.height);
    if (scaleX < 1 || scaleY < 1) return false;  // OpenCV emulates these with bilinear weights
    const int wholeX = cv::saturate_cast<int>(scaleX), wholeY = cv::saturate_cast<int>(scaleY);
    const bool whole = std::abs(scaleX - wholeX) < DBL_EPSILON && std::abs(scaleY - wholeY) < DBL_EPSILON;
    return !whole;  // whole-number factors have OpenCV's own fast vectorised path
}

// The plan for a source of `type` and `size` to `dsize`, or false when that
// resize is not the fractional path's.
bool makePlan(int type, cv::Size size, cv::Size dsize, Plan& plan) {
    if (!takesFractionalPath(type, size, dsize) ||
        !planAxis(size.width, dsize.width, 1. / (static_cast<double>(dsize.width) / size.width), plan.x) ||
        !planAxis(size.height, dsize.height, 1. / (static_cast<double>(dsize.height) / size.height), plan.y))
        return false;
    plan.channels = CV_MAT_CN(type);
    const int limit = vectorBitsLimit.load(std::memory_order_relaxed);
    if (limit >= 512 && __builtin_cpu_supports("avx512f"))
        plan.vectorBits = 512;
    else if (limit >= 256 && __builtin_cpu_supports("avx2"))
        plan.vectorBits = 256;
    plan.bytePermutes = plan.vectorBits == 512 && plan.channels == 3 &&
                        bytePermutesAllowed.load(std::memory_order_relaxed) && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vbmi");
    if (plan.vectorBits > 128) planGroups(plan, size.width);
    plan.xWeights.reserve(plan.x.weights.size());
    for (float w : plan.x.weights) plan.xWeights.push_back({{w, w, w, w}});
    for (int dx = dsize.width - 1; dx >= 0; --dx) {
        if (plan.x.first[dx] + (plan.x.offset[dx + 1] - plan.x.offset[dx]) < size.width) break;
        plan.tailFrom = dx;
    }
    return true;
}

// Runs resizeRows over every destination row in stripes of about a million
// summed values each; a stripe's result does not depend on where it starts.
void resizeAll(const cv::Mat& src, cv::Mat& dst, cv::Size dsize, int type, const Plan& plan, bool fromColour) {
    const cv::Mat source = src;  // keeps the pixels if `dst` is the same matrix
    dst.create(dsize, type);
    cv::Mat target = dst;
    const double stripes = static_cast<double>(source.total()) * plan.channels / (1 << 20);
    cv::parallel_for_(
        cv::Range(0, dsize.height),
        [&](const cv::Range& range) { resizeRows(source, target, plan, range.start, range.end, fromColour); },
        std::max(1.0, stripes));
}

}  // namespace

void area_resize_detail::limitVectorBits(int bits) { vectorBitsLimit.store(bits); }

void area_resize_detail::allowBytePermutes(bool allowed) { bytePermutesAllowed.store(allowed); }

void areaResize(const cv::Mat& src, cv::Mat& dst, cv::Size dsize) {
    Plan plan;
    if (src.dims > 2 || !makePlan(src.type(), src.size(), dsize, plan)) {
        cv::resize(src, dst, dsize, 0, 0, cv::INTER_AREA);
        return;
    }
    resizeAll(src, dst, dsize, src.type(), plan, false);
}

void greyAreaResize(const cv::Mat& src, cv::Mat& dst, cv::Size dsize) {
    if (src.type() == CV_8UC1) return areaResize(src, dst, dsize);
    CV_Assert(src.type() == CV_8UC3 || src.type() == CV_8UC4);
    Plan plan;
    if (src.dims > 2 || !makePlan(CV_8UC1, src.size(), dsize, plan)) {
        cv::Mat grey;
        cv::cvtColor(src, grey, src.channels() == 3 ? cv::COLOR_RGB2GRAY : cv::COLOR_RGBA2GRAY);
        areaResize(grey, dst, dsize);
        return;
    }
    resizeAll(src, dst, dsize, CV_8UC1, plan, true);
}

void area_resize_detail::greyOf(const cv::Mat& src, cv::Mat& dst) {
    CV_Assert(src.dims <= 2 && (src.type() == CV_8UC3 || src.type() == CV_8UC4));
    dst.create(src.size(), CV_8UC1);
    const bool wide = vectorBitsLimit.load(std::memory_order_relaxed) > 128 && __builtin_cpu_supports("avx2");
    greyRows(src, 0, src.rows, wide, dst.data, dst.step);
}

}  // namespace kelvora
