#include "engine/modelpacks/classical_part_detectors.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string_view>

#include <immintrin.h>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace kelvora {
namespace {

using Settings = ClassicalDetectorSettings;

// Local maxima kept per radius before the priors and suppression; bounds the
// work on a busy texture.
constexpr std::size_t kMaximaPerRadius = 24;
// Bounds of every parameter; metadata outside them is refused, so a pack
// cannot ask for unbounded work.
constexpr double kMaximumRadius = 64;
constexpr int kMaximumRadiusCount = 16;
constexpr int kMaximumCandidates = 16;
// Blobs (strongest first, before suppression) whose enclosure is measured.
constexpr std::size_t kEnclosureRescored = 64;

struct NumberParameter {
    double Settings::*field;
    double low;
    double high;
};

const std::map<std::string_view, NumberParameter>& numberParameters() {
    static const std::map<std::string_view, NumberParameter> table{
        {"minimumRadius", {&Settings::minimumRadius, 0.5, kMaximumRadius}},
        {"maximumRadius", {&Settings::maximumRadius, 0.5, kMaximumRadius}},
        {"contrastWeight", {&Settings::contrastWeight, 0, 100}},
        {"enclosureWeight", {&Settings::enclosureWeight, 0, 100}},
        {"irisWeight", {&Settings::irisWeight, 0, 100}},
        {"centreSigma", {&Settings::centreSigma, 0.01, 100}},
        {"upperFraction", {&Settings::upperFraction, 0, 1}},
        {"lowerFade", {&Settings::lowerFade, 0.001, 100}},
        {"minimumRadiusFraction", {&Settings::minimumRadiusFraction, 0, 1}},
        {"maximumRadiusFraction", {&Settings::maximumRadiusFraction, 0, 1}},
        {"headRadii", {&Settings::headRadii, 1, 100}},
        {"minimumHeadFraction", {&Settings::minimumHeadFraction, 0, 1}},
        {"logisticSlope", {&Settings::logisticSlope, 0.001, 1000}},
        {"logisticMidpoint", {&Settings::logisticMidpoint, -100, 100}},
    };
    return table;
}

Settings defaultsOf(Settings::Kind kind) {
    Settings s;
    s.kind = kind;
    if (kind == Settings::Kind::headFromEye) {
        s.minimumRadiusFraction = 0.004;
        s.maximumRadiusFraction = 0.03;
        s.centreSigma = 100;  // no pull to the centre: the upper-part prior rules
        // A subject crop holds many dark spots besides the eye; its estimate
        // stays below the reliable-head mark unless the blob is outstanding.
        s.logisticSlope = 4;
        s.logisticMidpoint = 0.55;
    } else {
        s.upperFraction = 1;  // no vertical prior
    }
    return s;
}

double softBand(double value, double low, double high) {
    // 1 inside [low, high], falling off by the ratio outside it.
    if (value < low && low > 0) return std::pow(value / low, 2);
    if (value > high && value > 0) return std::pow(high / value, 2);
    return 1;
}

}  // namespace

std::string_view ClassicalDetectorSettings::kindName(Kind kind) {
    return kind == Kind::eyeBlob ? "eye-blob" : "head-from-eye";
}

std::expected<ClassicalDetectorSettings, std::string> ClassicalDetectorSettings::fromJson(const nlohmann::json& d) {
    if (!d.is_object()) return std::unexpected("The classical detector description is not an object.");
    auto kindIt = d.find("kind");
    if (kindIt == d.end() || !kindIt->is_string()) return std::unexpected("The classical detector names no kind.");
    const auto& kindText = kindIt->get_ref<const std::string&>();
    Kind kind;
    if (kindText == kindName(Kind::eyeBlob)) kind = Kind::eyeBlob;
    else if (kindText == kindName(Kind::headFromEye)) kind = Kind::headFromEye;
    else return std::unexpected("Unknown classical detector kind \"" + kindText + "\".");
    Settings settings = defaultsOf(kind);
    auto versionIt = d.find("version");
    if (versionIt == d.end() || !versionIt->is_number_integer() || versionIt->get<std::int64_t>() != currentVersion)
        return std::unexpected("Unsupported version of the classical detector \"" + kindText + "\".");
    settings.version = currentVersion;
    if (auto p = d.find("parameters"); p != d.end()) {
        if (!p->is_object()) return std::unexpected("The classical detector parameters are not an object.");
        for (const auto& [name, value] : p->items()) {
            if (name == "radiusCount" || name == "candidateCount") {
                const int high = name == "radiusCount" ? kMaximumRadiusCount : kMaximumCandidates;
                if (!value.is_number_integer() || value.get<std::int64_t>() < 1 || value.get<std::int64_t>() > high)
                    return std::unexpected("The classical detector parameter " + name + " is out of range.");
                (name == "radiusCount" ? settings.radiusCount : settings.candidateCount) = value.get<int>();
                continue;
            }
            auto it = numberParameters().find(name);
            if (it == numberParameters().end())
                return std::unexpected("Unknown classical detector parameter " + name + ".");
            if (!value.is_number()) return std::unexpected("The classical detector parameter " + name + " is not a number.");
            const double v = value.get<double>();
            if (!(v >= it->second.low && v <= it->second.high))
                return std::unexpected("The classical detector parameter " + name + " is out of range.");
            settings.*(it->second.field) = v;
        }
    }
    if (settings.minimumRadius > settings.maximumRadius)
        return std::unexpected("The classical detector's minimum radius exceeds its maximum radius.");
    return settings;
}

namespace ClassicalPartDetectors {

double confidence(double score, const Settings& settings) {
    return 1 / (1 + std::exp(-settings.logisticSlope * (score - settings.logisticMidpoint)));
}

namespace {

// The search's working images, kept per thread: the crops of one run are of
// similar sizes, so later searches write into pages already faulted in.
// Every one is wholly written before it is read. Kept only after searches of
// at most 512 x 512 pixels (about 9 MiB), so a thread holds little.
constexpr long kKeptScratchPixels = 512L * 512;
struct SearchScratch {
    std::vector<cv::Mat> planes;
    cv::Mat v8, chroma8, value, innerMean, outerMean, response, dilated;
};

SearchScratch& searchScratch() {
    thread_local SearchScratch scratch;
    return scratch;
}

// The pupil cues on an 8-bit V image; the ring's bands are 1.2...1.6,
// 1.6...2.0 and 2.0...2.5 radii.
PupilCues cuesOnValue(const cv::Mat& v8, double x, double y, double radius) {
    PupilCues cues;
    constexpr int kSectors = 8, kBands = 3;
    const double ringOut = 2.5 * radius;
    const auto squared = [&](double radii) { return (radii * radius) * (radii * radius); };
    const double core2 = squared(0.7), catchlight2 = squared(0.8), ringIn2 = squared(1.2), band1 = squared(1.6),
                 band2 = squared(2.0), ringOut2 = squared(2.5);
    const int x0 = std::max(0, int(std::floor(x - ringOut))), x1 = std::min(v8.cols - 1, int(std::ceil(x + ringOut)));
    const int y0 = std::max(0, int(std::floor(y - ringOut))), y1 = std::min(v8.rows - 1, int(std::ceil(y + ringOut)));
    // A pixel's value by table: the same quotient as row[px] / 255.0.
    static const std::array<double, 256> unit = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = i / 255.0;
        return t;
    }();
    double coreSum = 0, coreCount = 0, brightest = 0;
    std::array<std::array<double, kBands>, kSectors> sum{}, count{};
    for (int py = y0; py <= y1; ++py) {
        const std::uint8_t* row = v8.ptr<std::uint8_t>(py);
        const double dy = py - y;
        // Only pixels inside the ring's outer circle add anything; the row
        // is read over the span holding them, widened by a pixel each side
        // so that rounding never leaves one out (the test below decides).
        const double reach2 = ringOut2 - dy * dy;
        if (reach2 < 0) continue;
        const double reach = std::sqrt(reach2) + 1;
        const int from = std::max(x0, int(std::floor(x - reach))), to = std::min(x1, int(std::ceil(x + reach)));
        for (int px = from; px <= to; ++px) {
            const double dx = px - x, d2 = dx * dx + dy * dy, v = unit[row[px]];
            if (d2 <= catchlight2) brightest = std::max(brightest, v);
            if (d2 <= core2) {
                coreSum += v;
                ++coreCount;
            } else if (d2 >= ringIn2 && d2 < ringOut2) {
                // Octant by the signs and the larger of |dx| and |dy|.
                const int sector = (dx < 0) * 4 + (dy < 0) * 2 + (std::abs(dx) < std::abs(dy));
                const int band = d2 < band1 ? 0 : d2 < band2 ? 1 : 2;
                sum[sector][band] += v;
                ++count[sector][band];
            }
        }
    }
    if (coreCount == 0) return cues;
    const double coreMean = coreSum / coreCount;
    std::array<double, kSectors> sectorMeans{};
    int sectors = 0;
    for (int k = 0; k < kSectors; ++k) {
        double best = -1;
        for (int b = 0; b < kBands; ++b)
            if (count[k][b] > 0) best = std::max(best, sum[k][b] / count[k][b]);
        if (best >= 0) sectorMeans[sectors++] = best;
    }
    // A ring mostly outside the image says little.
    if (sectors < 6) return cues;
    double meanSum = 0, darkest = sectorMeans[0];
    for (int k = 0; k < sectors; ++k) {
        meanSum += sectorMeans[k];
        darkest = std::min(darkest, sectorMeans[k]);
    }
    cues.contrast = meanSum / sectors - coreMean;
    cues.enclosure = darkest - coreMean;
    cues.highlight = brightest - coreMean;
    cues.core = coreMean;
    return cues;
}

// How much more colourful the ring of a blob (1.2...2.5 radii) is than the
// face around it (2.5...4 radii), on the 8-bit chroma image; 0 where either
// is empty or the ring is the duller. Both means are read on a grid of a
// quarter radius (every pixel up to 8 pixels of radius), which bounds the
// work per blob.
double irisColour(const cv::Mat& chroma8, double x, double y, double radius) {
    const double reach = 4 * radius;
    const double ringIn2 = std::pow(1.2 * radius, 2), ringOut2 = std::pow(2.5 * radius, 2), reach2 = reach * reach;
    const int step = std::max(1, int(radius / 4));
    const int x0 = std::max(0, int(std::floor(x - reach))), x1 = std::min(chroma8.cols - 1, int(std::ceil(x + reach)));
    const int y0 = std::max(0, int(std::floor(y - reach))), y1 = std::min(chroma8.rows - 1, int(std::ceil(y + reach)));
    double ring = 0, ringCount = 0, face = 0, faceCount = 0;
    for (int py = y0; py <= y1; py += step) {
        const std::uint8_t* row = chroma8.ptr<std::uint8_t>(py);
        const double dy = py - y;
        for (int px = x0; px <= x1; px += step) {
            const double dx = px - x, d2 = dx * dx + dy * dy;
            if (d2 < ringIn2 || d2 >= reach2) continue;
            if (d2 < ringOut2) {
                ring += row[px];
                ++ringCount;
            } else {
                face += row[px];
                ++faceCount;
            }
        }
    }
    if (ringCount == 0 || faceCount == 0) return 0;
    return std::clamp((ring / ringCount - face / faceCount) / 255.0, 0.0, 1.0);
}

// The blob response of one row, from its second derivatives and the means
// of the disk and of the square around it.
struct ResponseRow {
    const float *xx, *yy, *xy, *innerMean, *outerMean;
    float* out;
};
struct ResponseTerms {
    double norm;  // sigma squared
    double contrastWeight, innerArea, outerArea;
};

std::atomic<bool> scalarResponseOnly{false};

bool wideResponse() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && !scalarResponseOnly.load(std::memory_order_relaxed);
}

// Pixels [from, to) of a row, one at a time.
void responseRow(const ResponseRow& row, int from, int to, const ResponseTerms& t) {
    for (int x = from; x < to; ++x) {
        const double trace = row.xx[x] + row.yy[x];
        const double det = double(row.xx[x]) * row.yy[x] - double(row.xy[x]) * row.xy[x];
        const double isotropy = std::min(std::max(4 * det / (trace * trace), 0.0), 1.0);
        // A dark blob bends upwards in both directions.
        const double curved = t.norm * trace * isotropy;
        const double bend = trace > 0 ? curved : 0.0;
        const double ring =
            (row.outerMean[x] * t.outerArea - row.innerMean[x] * t.innerArea) / (t.outerArea - t.innerArea);
        const double darkness = ring - row.innerMean[x];
        const float value = static_cast<float>(bend + t.contrastWeight * darkness);
        row.out[x] = darkness > 0 ? value : 0.0f;
    }
}

// The same values four pixels at a time (processors with AVX2): the same
// operations in the same order and precision, the branches as masks, the
// bounds as max and min taking the scalar's side on NaN. Returns the pixels
// done; the rest are left to responseRow.
__attribute__((target("avx2"))) int responseRowWide(const ResponseRow& row, int width, const ResponseTerms& t) {
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), four = _mm256_set1_pd(4.0);
    const __m256d norm = _mm256_set1_pd(t.norm), weight = _mm256_set1_pd(t.contrastWeight);
    const __m256d outerArea = _mm256_set1_pd(t.outerArea), innerArea = _mm256_set1_pd(t.innerArea);
    const __m256d areaDifference = _mm256_set1_pd(t.outerArea - t.innerArea);
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128 xx = _mm_loadu_ps(row.xx + x), yy = _mm_loadu_ps(row.yy + x), xy = _mm_loadu_ps(row.xy + x);
        // The trace is summed in single precision, as in the scalar loop.
        const __m256d trace = _mm256_cvtps_pd(_mm_add_ps(xx, yy));
        const __m256d dxy = _mm256_cvtps_pd(xy);
        const __m256d det =
            _mm256_sub_pd(_mm256_mul_pd(_mm256_cvtps_pd(xx), _mm256_cvtps_pd(yy)), _mm256_mul_pd(dxy, dxy));
        // max(0, v) keeps v when v is NaN, as std::max(v, 0.0); min(1, v) likewise.
        __m256d isotropy = _mm256_div_pd(_mm256_mul_pd(four, det), _mm256_mul_pd(trace, trace));
        isotropy = _mm256_min_pd(one, _mm256_max_pd(zero, isotropy));
        const __m256d curved = _mm256_mul_pd(_mm256_mul_pd(norm, trace), isotropy);
        const __m256d bend = _mm256_and_pd(_mm256_cmp_pd(trace, zero, _CMP_GT_OQ), curved);
        const __m256d im = _mm256_cvtps_pd(_mm_loadu_ps(row.innerMean + x));
        const __m256d om = _mm256_cvtps_pd(_mm_loadu_ps(row.outerMean + x));
        const __m256d ring =
            _mm256_div_pd(_mm256_sub_pd(_mm256_mul_pd(om, outerArea), _mm256_mul_pd(im, innerArea)), areaDifference);
        const __m256d darkness = _mm256_sub_pd(ring, im);
        const __m256d value = _mm256_add_pd(bend, _mm256_mul_pd(weight, darkness));
        // Not dark: +0 in double becomes +0 in float.
        const __m256d kept = _mm256_and_pd(_mm256_cmp_pd(darkness, zero, _CMP_GT_OQ), value);
        _mm_storeu_ps(row.out + x, _mm256_cvtpd_ps(kept));
    }
    return x;
}

// to[i] = max(a[i], b[i]) for i < n, eight at a time; `to` may be `a`.
// Returns the entries done.
__attribute__((target("avx2"))) std::size_t maximaWide(float* to, const float* a, const float* b, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(to + i, _mm256_max_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
    return i;
}

// Maxima over runs of `length` values, by doubling: after the step of span
// s each entry holds the maximum of the 2 s entries from it on, and a run of
// any length is the maximum of two overlapping runs of a power of two. The
// entries are `padded` blocks of `block` floats (a block is one value along
// a row, or a whole row down the columns), -infinity outside the image so
// every run lies inside them; `out` receives padded - length + 1 blocks.
// The maximum of a set of numbers does not depend on the order it is taken
// in, so this gives exactly what a scan of each window gives.
void runMaxima(float* m, std::size_t block, std::size_t padded, int length, float* out) {
    const bool wide = wideResponse();
    const auto maxima = [wide](float* to, const float* a, const float* b, std::size_t n) {
        std::size_t i = wide ? maximaWide(to, a, b, n) : 0;
        for (; i + 4 <= n; i += 4) _mm_storeu_ps(to + i, _mm_max_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
        for (; i < n; ++i) to[i] = std::max(a[i], b[i]);
    };
    std::size_t span = 1;
    // In place, front to back: each entry reads one further on, not yet
    // written in this step (a vector loads before it stores).
    for (; 2 * span <= static_cast<std::size_t>(length); span *= 2) {
        // Entries whose run would pass the padded end are never read again.
        const std::size_t valid = (padded - 2 * span + 1) * block;
        maxima(m, m, m + span * block, valid);
    }
    const std::size_t count = (padded - static_cast<std::size_t>(length) + 1) * block;
    maxima(out, m, m + (static_cast<std::size_t>(length) - span) * block, count);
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
        // The doubling writes over the padding too: it is laid again per row.
        std::fill_n(line.data(), r, outside);
        std::copy_n(src + y * srcStep, w, line.data() + r);
        std::fill_n(line.data() + r + w, r, outside);
        runMaxima(line.data(), 1, w + 2 * r, length, columns.data() + (r + y) * w);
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
// additions in the same order as one row at a time. `lines` are the rows
// with their reflected ends, `first` their first sums; row l's sums go to
// out[l][0...w).
__attribute__((target("avx2"))) void runningRowSumsEight(const float* const lines[8], std::size_t window,
                                                         std::size_t w, const double first[8], double* const out[8],
                                                         std::vector<float>& cells, std::vector<double>& cellSums) {
    const std::size_t extended = w + window - 1;
    // The rows interleaved: eight floats (one per row) for each column.
    cells.resize(8 * extended);
    std::size_t j = 0;
    for (; j + 4 <= extended; j += 4)
        for (std::size_t half = 0; half < 2; ++half) {
            __m128 a = _mm_loadu_ps(lines[4 * half] + j), b = _mm_loadu_ps(lines[4 * half + 1] + j);
            __m128 c = _mm_loadu_ps(lines[4 * half + 2] + j), d = _mm_loadu_ps(lines[4 * half + 3] + j);
            _MM_TRANSPOSE4_PS(a, b, c, d);
            float* to = cells.data() + 8 * j + 4 * half;
            _mm_storeu_ps(to, a);
            _mm_storeu_ps(to + 8, b);
            _mm_storeu_ps(to + 16, c);
            _mm_storeu_ps(to + 24, d);
        }
    for (; j < extended; ++j)
        for (std::size_t l = 0; l < 8; ++l) cells[8 * j + l] = lines[l][j];
    cellSums.resize(8 * w);
    double* sums = cellSums.data();
    __m256d low = _mm256_loadu_pd(first), high = _mm256_loadu_pd(first + 4);
    _mm256_storeu_pd(sums, low);
    _mm256_storeu_pd(sums + 4, high);
    const float* c = cells.data();
    for (std::size_t i = 0; i + 1 < w; ++i) {
        const float* in = c + 8 * (i + window);
        const float* out = c + 8 * i;
        low = _mm256_add_pd(low, _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(in)), _mm256_cvtps_pd(_mm_loadu_ps(out))));
        high = _mm256_add_pd(high,
                             _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(in + 4)), _mm256_cvtps_pd(_mm_loadu_ps(out + 4))));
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
    const bool wide = wideResponse();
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
    const bool wide = wideResponse();
    for (std::size_t y0 = 0; y0 < h; y0 += kLanes) {
        const std::size_t n = std::min(kLanes, h - y0);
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
        const auto k = static_cast<std::size_t>(window);
        std::array<double, kLanes> run{};
        for (std::size_t l = 0; l < n; ++l) {
            const float* e = lines.data() + l * extended;
            double s = 0;
            for (std::size_t j = 0; j < k; ++j) s += double(e[j]);
            run[l] = s;
        }
        if (n == kLanes && wide) {
            std::array<const float*, kLanes> in;
            std::array<double*, kLanes> out;
            for (std::size_t l = 0; l < kLanes; ++l) {
                in[l] = lines.data() + l * extended;
                out[l] = sums.data() + (y0 + l) * w;
            }
            runningRowSumsEight(in.data(), k, w, run.data(), out.data(), cells, cellSums);
            continue;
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

// The second derivatives of a float image, row by row, bit for bit as
// cv::Sobel gives them (3x3 kernels, scale 0.25, reflected edges). Each
// source row is filtered along once into three rows (the second difference
// [1 -2 1], the smoothing [1 2 1] / 4 and the difference [-1 0 1]), kept for
// the three output rows that read it; an output row combines three of them
// down the columns. Every product is by a power of two, so exact; what
// matters is the order of the sums, which is OpenCV's: where its vectors
// reach (below `vectorEnd`), and after them where its one-or-two-at-a-time
// loops take over. Rows must be asked for top to bottom.
class SecondDerivativeRows {
public:
    SecondDerivativeRows(const float* src, std::size_t srcStep, int width, int height)
        : src_(src), srcStep_(srcStep), width_(width), height_(height),
          vectorEnd_(width - width % filterLanes()), wide_(wideResponse()) {
        const auto w = static_cast<std::size_t>(width);
        buffer().resize(10 * w + 2);
    }

    void row(int y, float* xx, float* yy, float* xy) {
        if (y == 0) filterAlong(0);
        if (y + 1 < height_) filterAlong(y + 1);
        const int above = std::max(y - 1, 0), below = std::min(y + 1, height_ - 1);
        const float *ra = bend(above), *rb = bend(y), *rc = bend(below);
        const float *sa = smooth(above), *sb = smooth(y), *sc = smooth(below);
        const float *ta = slope(above), *tc = slope(below);
        int x = wide_ ? columnsWide(ra, rb, rc, sa, sb, sc, ta, tc, xx, yy, xy, vectorEnd_ - vectorEnd_ % 8) : 0;
        for (; x < width_; ++x) {
            xx[x] = (0.25f * (ra[x] + rc[x]) + 0.5f * rb[x]) + 0.0f;
            // [1 -2 1] down the columns: the outer rows summed first in the
            // vectors, the upper one less twice the middle first after them.
            yy[x] = x < vectorEnd_ ? ((sa[x] + sc[x]) + 0.0f) - (sb[x] + sb[x]) : ((sa[x] - 2.0f * sb[x]) + sc[x]) + 0.0f;
            xy[x] = 0.25f * (tc[x] - ta[x]) + 0.0f;
        }
    }

private:
    static std::vector<float>& buffer() {
        thread_local std::vector<float> rows;
        return rows;
    }
    // Three slots of filtered rows, by source row modulo 3, then the
    // reflected copy of the row being filtered.
    float* slot(int y, int kind) const {
        return buffer().data() + (static_cast<std::size_t>(y % 3) * 3 + static_cast<std::size_t>(kind)) * width();
    }
    std::size_t width() const { return static_cast<std::size_t>(width_); }
    float* bend(int y) const { return slot(y, 0); }
    float* smooth(int y) const { return slot(y, 1); }
    float* slope(int y) const { return slot(y, 2); }

    void filterAlong(int y) {
        // e[x + 1] is pixel x, its edges reflected.
        float* e = buffer().data() + 9 * width();
        const float* s = src_ + static_cast<std::size_t>(y) * srcStep_;
        std::copy_n(s, width_, e + 1);
        e[0] = s[0];
        e[width_ + 1] = s[width_ - 1];
        float *r = bend(y), *m = smooth(y), *t = slope(y);
        int x = wide_ ? alongWide(e, r, m, t, vectorEnd_ - vectorEnd_ % 8) : 0;
        // After OpenCV's vectors, pixels go in pairs and a last odd one
        // alone; the pairs sum the second difference in another order.
        const int pairsEnd = vectorEnd_ + (width_ - vectorEnd_) / 2 * 2;
        for (; x < width_; ++x) {
            const float a = e[x], c = e[x + 1], b = e[x + 2];
            const bool paired = x >= vectorEnd_ && x < pairsEnd;
            r[x] = paired ? (a - 2.0f * c) + b : (a + b) - (c + c);
            m[x] = 0.5f * c + 0.25f * (a + b);
            t[x] = x >= pairsEnd ? 0.0f * c + (b - a) : b - a;
        }
    }

    __attribute__((target("avx2"))) static int alongWide(const float* e, float* r, float* m, float* t, int end) {
        const __m256 half = _mm256_set1_ps(0.5f), quarter = _mm256_set1_ps(0.25f);
        int x = 0;
        for (; x < end; x += 8) {
            const __m256 a = _mm256_loadu_ps(e + x), c = _mm256_loadu_ps(e + x + 1), b = _mm256_loadu_ps(e + x + 2);
            const __m256 ab = _mm256_add_ps(a, b);
            _mm256_storeu_ps(r + x, _mm256_sub_ps(ab, _mm256_add_ps(c, c)));
            _mm256_storeu_ps(m + x, _mm256_add_ps(_mm256_mul_ps(c, half), _mm256_mul_ps(ab, quarter)));
            _mm256_storeu_ps(t + x, _mm256_sub_ps(b, a));
        }
        return x;
    }

    __attribute__((target("avx2"))) static int columnsWide(const float* ra, const float* rb, const float* rc,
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

    const float* src_;
    std::size_t srcStep_;
    int width_, height_, vectorEnd_;
    bool wide_;
};

}  // namespace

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
        for (int i = 0; i < N; ++i) s[i] = _mm256_fmadd_ps(_mm256_loadu_ps(p + (i + 1 < N ? x + 8 * i : last)), f, s[i]);
    }
    for (int i = 0; i < N; ++i) _mm256_storeu_ps(out + (i + 1 < N ? x + 8 * i : last), s[i]);
}

template <int N>
__attribute__((target("avx2,fma"), always_inline)) inline void blurDownBlock(const float* const* p, const float* k,
                                                                             int r, int x, int last, float* out) {
    __m256 s[N];
    const __m256 f0 = _mm256_set1_ps(k[0]), zero = _mm256_setzero_ps();
    for (int i = 0; i < N; ++i) s[i] = _mm256_fmadd_ps(_mm256_loadu_ps(p[0] + (i + 1 < N ? x + 8 * i : last)), f0, zero);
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

// Calls block<n>(x, last) for the row's blocks: whole blocks of eight
// vectors, then one of as many as the rest needs, its last vector ending at
// the row's end. Rows narrower than one vector are left to the caller.
template <typename Block>
__attribute__((target("avx2,fma"), always_inline)) inline void blurBlocks(int width, Block&& block) {
    int x = 0;
    for (; x + 8 * kBlurVectors <= width; x += 8 * kBlurVectors)
        block(std::integral_constant<int, kBlurVectors>{}, x, x + 8 * (kBlurVectors - 1));
    const int rest = width - x;
    if (rest == 0) return;
    const int last = width - 8;
    switch ((rest + 7) / 8) {
        case 1: block(std::integral_constant<int, 1>{}, x, last); break;
        case 2: block(std::integral_constant<int, 2>{}, x, last); break;
        case 3: block(std::integral_constant<int, 3>{}, x, last); break;
        case 4: block(std::integral_constant<int, 4>{}, x, last); break;
        case 5: block(std::integral_constant<int, 5>{}, x, last); break;
        case 6: block(std::integral_constant<int, 6>{}, x, last); break;
        case 7: block(std::integral_constant<int, 7>{}, x, last); break;
        default: block(std::integral_constant<int, 8>{}, x, last); break;
    }
}

__attribute__((target("avx2,fma"))) void blurAlongRows(const float* src, std::size_t srcStep, float* dst, int width,
                                                       int height, const float* kernel, int taps,
                                                       std::vector<float>& line) {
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
        if (width >= 8) {
            blurBlocks(width, [&](auto n, int x, int last) __attribute__((target("avx2,fma"))) {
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

__attribute__((target("avx2,fma"))) void blurDownColumns(const float* src, float* dst, std::size_t dstStep, int width,
                                                         int height, const float* kernel, int taps,
                                                         std::vector<const float*>& rows) {
    const int r = taps / 2;
    const auto w = static_cast<std::size_t>(width);
    const float* k = kernel + r;
    rows.resize(static_cast<std::size_t>(taps));
    for (int y = 0; y < height; ++y) {
        for (int j = -r; j <= r; ++j)
            rows[static_cast<std::size_t>(j + r)] = src + static_cast<std::size_t>(reflected(y + j, height)) * w;
        const float* const* p = rows.data() + r;
        float* out = dst + static_cast<std::size_t>(y) * dstStep;
        if (width >= 8) {
            blurBlocks(width, [&](auto n, int x, int last) __attribute__((target("avx2,fma"))) { blurDownBlock<decltype(n)::value>(p, k, r, x, last, out); });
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
    if (!fused || !wideResponse() || taps <= 5 || width == 1 || height == 1) {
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

namespace {

// The row's pixels that are positive local maxima (at least the window's
// maximum `d`), eight at a time, appended left to right (processors with
// AVX2). Returns the pixels tested.
__attribute__((target("avx2"))) int maximaOfRow(const float* r, const float* d, int width, int y, double radius,
                                                std::vector<ClassicalBlob>& level) {
    const __m256 zero = _mm256_setzero_ps();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256 v = _mm256_loadu_ps(r + x);
        const __m256 peak = _mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_GT_OQ),
                                          _mm256_cmp_ps(v, _mm256_loadu_ps(d + x), _CMP_GE_OQ));
        for (int found = _mm256_movemask_ps(peak); found != 0; found &= found - 1) {
            const int at = x + std::countr_zero(static_cast<unsigned>(found));
            level.push_back({double(at), double(y), radius, double(r[at])});
        }
    }
    return x;
}

// One radius of the search: the strongest local maxima of the blob response
// on `blurred` (the image blurred for this radius), after the priors.
std::vector<ClassicalBlob> blobsAtRadius(const cv::Mat& blurred, double radius, double sigma, int width, int height,
                                         const Settings& settings, SearchScratch& scratch) {
    // Mean darkness of the disk against its ring, from square boxes of the
    // disk's area and of twice its radius.
    const int inner = std::max(1, int(std::lround(0.886 * radius)));
    const int outer = std::max(inner + 1, int(std::lround(1.772 * radius)));
    cv::Mat& innerMean = scratch.innerMean;
    cv::Mat& outerMean = scratch.outerMean;
    innerMean.create(blurred.size(), CV_32F);
    outerMean.create(blurred.size(), CV_32F);
    detail::boxMean(blurred.ptr<float>(), blurred.step1(), innerMean.ptr<float>(), innerMean.step1(), blurred.cols,
                    blurred.rows, inner);
    detail::boxMean(blurred.ptr<float>(), blurred.step1(), outerMean.ptr<float>(), outerMean.step1(), blurred.cols,
                    blurred.rows, outer);
    const double innerArea = std::pow(2 * inner + 1, 2), outerArea = std::pow(2 * outer + 1, 2);

    cv::Mat& response = scratch.response;
    response.create(blurred.size(), CV_32F);
    const ResponseTerms terms{sigma * sigma, settings.contrastWeight, innerArea, outerArea};
    const bool wide = wideResponse();
    // The second derivatives (the 3x3 Sobel kernels weigh each by 4) a row
    // at a time, read by the response while they are at hand.
    SecondDerivativeRows derivatives(blurred.ptr<float>(), blurred.step1(), blurred.cols, blurred.rows);
    thread_local std::vector<float> derivativeRows;
    derivativeRows.resize(3 * static_cast<std::size_t>(blurred.cols));
    float* const xx = derivativeRows.data();
    float* const yy = xx + blurred.cols;
    float* const xy = yy + blurred.cols;
    for (int y = 0; y < blurred.rows; ++y) {
        derivatives.row(y, xx, yy, xy);
        const ResponseRow row{xx, yy, xy, innerMean.ptr<float>(y), outerMean.ptr<float>(y), response.ptr<float>(y)};
        const int done = wide ? responseRowWide(row, blurred.cols, terms) : 0;
        responseRow(row, done, blurred.cols, terms);
    }

    // Local maxima over a window about the blob's size.
    const int window = 2 * std::max(1, int(std::lround(radius))) + 1;
    cv::Mat& dilated = scratch.dilated;
    dilated.create(response.size(), CV_32F);
    detail::windowMaximum(response.ptr<float>(), response.step1(), dilated.ptr<float>(), dilated.step1(), response.cols,
                          response.rows, (window - 1) / 2);
    std::vector<ClassicalBlob> level;
    for (int y = 0; y < blurred.rows; ++y) {
        const float* r = response.ptr<float>(y);
        const float* d = dilated.ptr<float>(y);
        // Eight or four pixels are tested at once and the few maxima taken
        // by their bits, left to right.
        int x = wide ? maximaOfRow(r, d, blurred.cols, y, radius, level) : 0;
        const __m128 zero = _mm_setzero_ps();
        for (; x + 4 <= blurred.cols; x += 4) {
            const __m128 v = _mm_loadu_ps(r + x);
            int found = _mm_movemask_ps(_mm_and_ps(_mm_cmpgt_ps(v, zero), _mm_cmpge_ps(v, _mm_loadu_ps(d + x))));
            for (; found != 0; found &= found - 1) {
                const int at = x + std::countr_zero(static_cast<unsigned>(found));
                level.push_back({double(at), double(y), radius, double(r[at])});
            }
        }
        for (; x < blurred.cols; ++x)
            if (r[x] > 0 && r[x] >= d[x]) level.push_back({double(x), double(y), radius, double(r[x])});
    }
    std::ranges::sort(level, std::greater{}, &ClassicalBlob::score);

    std::vector<ClassicalBlob> found;
    const double longSide = std::max(width, height);
    for (auto& b : level) {
        // A blob cut by the image's edge is a corner or a border, not an eye.
        if (b.x < radius || b.y < radius || b.x > blurred.cols - 1 - radius || b.y > blurred.rows - 1 - radius) continue;
        const double fx = (b.x + 0.5) / width, fy = (b.y + 0.5) / height;
        const double dx = fx - 0.5, dy = fy - 0.5;
        double prior = std::exp(-(dx * dx + dy * dy) / (2 * settings.centreSigma * settings.centreSigma));
        if (fy > settings.upperFraction) prior *= std::exp(-std::pow((fy - settings.upperFraction) / settings.lowerFade, 2));
        prior *= softBand(radius / longSide, settings.minimumRadiusFraction, settings.maximumRadiusFraction);
        b.score *= prior;
        found.push_back(b);
        if (found.size() >= kMaximaPerRadius) break;
    }
    return found;
}

}  // namespace

std::vector<ClassicalBlob> blobs(const ClassicalDetectorImage& image, const Settings& settings) {
    std::vector<ClassicalBlob> found;
    if (!image.data || image.width < 3 || image.height < 3) return found;
    const cv::Mat rgb(image.height, image.width, CV_8UC3, const_cast<std::uint8_t*>(image.data), image.stride);

    SearchScratch& scratch = searchScratch();
    // V = max(R, G, B) in 0...1.
    cv::split(rgb, scratch.planes);
    cv::max(scratch.planes[0], scratch.planes[1], scratch.v8);
    cv::max(scratch.v8, scratch.planes[2], scratch.v8);
    cv::Mat& value = scratch.value;
    scratch.v8.convertTo(value, CV_32F, 1.0 / 255);

    // Each radius blurs on from the one before, in place (Gaussians compose
    // by their variances); the darkness means read the same blurred image as
    // the derivatives.
    const int count = settings.radiusCount;
    double blurredSigma = 0;
    for (int k = 0; k < count; ++k) {
        const double t = count == 1 ? 0 : double(k) / (count - 1);
        const double radius = settings.minimumRadius * std::pow(settings.maximumRadius / settings.minimumRadius, t);
        // A dark disk of radius r answers most strongly at sigma = r / sqrt 2.
        const double sigma = radius / std::sqrt(2.0);
        const double step = std::sqrt(std::max(sigma * sigma - blurredSigma * blurredSigma, 0.0));
        if (step > 0.05) detail::gaussianBlur(value.ptr<float>(), value.step1(), value.cols, value.rows, step);
        blurredSigma = sigma;
        const auto level = blobsAtRadius(value, radius, sigma, image.width, image.height, settings, scratch);
        found.insert(found.end(), level.begin(), level.end());
    }

    // One blob per place: the strongest across radii wins.
    std::ranges::stable_sort(found, std::greater{}, &ClassicalBlob::score);
    if (settings.irisWeight > 0) {
        // A coloured iris or eye ring lifts its pupil; only the strongest
        // blobs are weighed, the rest left out.
        if (found.size() > kEnclosureRescored) found.resize(kEnclosureRescored);
        cv::Mat lowest;
        cv::min(scratch.planes[0], scratch.planes[1], lowest);
        cv::min(lowest, scratch.planes[2], lowest);
        cv::subtract(scratch.v8, lowest, scratch.chroma8);
        for (auto& b : found) b.score *= 1 + settings.irisWeight * irisColour(scratch.chroma8, b.x, b.y, b.radius);
        std::ranges::stable_sort(found, std::greater{}, &ClassicalBlob::score);
    }
    if (settings.enclosureWeight > 0) {
        // A pupil is brighter around on every side: the strongest blobs are
        // weighed by how much of their contrast the ring's darkest sector
        // keeps. Scores only fall (a blob enclosed all round keeps its
        // score), so the rest, already weaker, are dropped.
        if (found.size() > kEnclosureRescored) found.resize(kEnclosureRescored);
        const double w = settings.enclosureWeight;
        for (auto& b : found) {
            const auto cues = cuesOnValue(scratch.v8, b.x, b.y, b.radius);
            const double enclosed = std::clamp(cues.enclosure / std::max(cues.contrast, 0.05), 0.0, 1.0);
            b.score *= (1 + w * enclosed) / (1 + w);
        }
        std::ranges::stable_sort(found, std::greater{}, &ClassicalBlob::score);
    }
    if (long(image.width) * image.height > kKeptScratchPixels) scratch = SearchScratch();

    std::vector<ClassicalBlob> kept;
    for (const auto& b : found) {
        const bool overlaps = std::ranges::any_of(kept, [&](const ClassicalBlob& k) {
            return std::hypot(b.x - k.x, b.y - k.y) < std::max(b.radius, k.radius);
        });
        if (!overlaps) kept.push_back(b);
        if (kept.size() >= static_cast<std::size_t>(settings.candidateCount)) break;
    }
    return kept;
}

void detail::useScalarResponseOnly(bool scalarOnly) { scalarResponseOnly.store(scalarOnly); }

PupilCues pupilCues(const ClassicalDetectorImage& image, const ClassicalBlob& blob) {
    if (!image.data || image.width < 1 || image.height < 1) return {};
    const cv::Mat rgb(image.height, image.width, CV_8UC3, const_cast<std::uint8_t*>(image.data), image.stride);
    std::vector<cv::Mat> planes;
    cv::split(rgb, planes);
    cv::Mat v8;
    cv::max(planes[0], planes[1], v8);
    cv::max(v8, planes[2], v8);
    return cuesOnValue(v8, blob.x, blob.y, blob.radius);
}

std::vector<ClassicalDetection> detect(const ClassicalDetectorImage& image, const Settings& settings) {
    std::vector<ClassicalDetection> rows;
    const double w = image.width, h = image.height;
    for (const auto& b : blobs(image, settings)) {
        ClassicalDetection row;
        row.confidence = confidence(b.score, settings);
        const double cx = (b.x + 0.5) / w, cy = (b.y + 0.5) / h;
        row.kind = settings.boxKind();
        const double side = settings.kind == Settings::Kind::headFromEye
                                ? std::max(settings.headRadii * b.radius, settings.minimumHeadFraction * std::max(w, h))
                                : 2 * b.radius;
        row.box.x = cx - side / w / 2;
        row.box.y = cy - side / h / 2;
        row.box.width = side / w;
        row.box.height = side / h;
        rows.push_back(row);
    }
    return rows;
}

}  // namespace ClassicalPartDetectors
}  // namespace kelvora
