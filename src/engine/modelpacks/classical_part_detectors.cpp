#include "engine/modelpacks/classical_part_detectors.h"
#include "engine/modelpacks/classical_search_filters.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <string_view>

#include <immintrin.h>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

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

// The search's working images, kept per thread (see kKeptScratchPixels).
// Every one is wholly written before it is read.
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
// GCC 12's AVX-512 intrinsics start from an undefined vector it then warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// The ring's and the face's sums and counts over pixels from..to of one
// row, eight at a time (processors with AVX-512; `step` 1): each pixel's
// squared distance and its tests are the scalar loop's. Returns the first
// pixel not taken.
__attribute__((target("avx512f"))) int irisRowWidest(const std::uint8_t* row, int from, int to, double x, double dy,
                                                     double ringIn2, double ringOut2, double reach2,
                                                     std::int64_t sums[4]) {
    const __m512d lanes = _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7);
    const __m512d dy2 = _mm512_set1_pd(dy * dy), inner = _mm512_set1_pd(ringIn2), outer = _mm512_set1_pd(ringOut2),
                  far = _mm512_set1_pd(reach2), centre = _mm512_set1_pd(x);
    __m512i ring = _mm512_setzero_si512(), face = ring;
    std::int64_t ringCount = 0, faceCount = 0;
    int px = from;
    for (; px + 8 <= to + 1; px += 8) {
        const __m512d dx = _mm512_sub_pd(_mm512_add_pd(_mm512_set1_pd(px), lanes), centre);
        const __m512d d2 = _mm512_add_pd(_mm512_mul_pd(dx, dx), dy2);
        // Kept unless d2 < ringIn2 or d2 >= reach2; in the ring where d2 < ringOut2.
        const __mmask8 kept = _mm512_cmp_pd_mask(d2, inner, _CMP_NLT_UQ) & _mm512_cmp_pd_mask(d2, far, _CMP_NGE_UQ);
        const __mmask8 inRing = kept & _mm512_cmp_pd_mask(d2, outer, _CMP_LT_OQ);
        const __mmask8 inFace = kept & static_cast<__mmask8>(~inRing);
        const __m512i v = _mm512_cvtepu8_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + px)));
        ring = _mm512_mask_add_epi64(ring, inRing, ring, v);
        face = _mm512_mask_add_epi64(face, inFace, face, v);
        ringCount += __builtin_popcount(inRing);
        faceCount += __builtin_popcount(inFace);
    }
    sums[0] += _mm512_reduce_add_epi64(ring);
    sums[1] += ringCount;
    sums[2] += _mm512_reduce_add_epi64(face);
    sums[3] += faceCount;
    return px;
}

#pragma GCC diagnostic pop

double irisColour(const cv::Mat& chroma8, double x, double y, double radius) {
    const double reach = 4 * radius;
    const double ringIn2 = std::pow(1.2 * radius, 2), ringOut2 = std::pow(2.5 * radius, 2), reach2 = reach * reach;
    const int step = std::max(1, int(radius / 4));
    const int x0 = std::max(0, int(std::floor(x - reach))), x1 = std::min(chroma8.cols - 1, int(std::ceil(x + reach)));
    const int y0 = std::max(0, int(std::floor(y - reach))), y1 = std::min(chroma8.rows - 1, int(std::ceil(y + reach)));
    // Sums of bytes and counts: exact in doubles as in integers, so they may
    // be taken in any order.
    double ring = 0, ringCount = 0, face = 0, faceCount = 0;
    const bool widest = step == 1 && detail::widestVectors();
    for (int py = y0; py <= y1; py += step) {
        const std::uint8_t* row = chroma8.ptr<std::uint8_t>(py);
        const double dy = py - y;
        int px = x0;
        if (widest) {
            std::int64_t sums[4] = {};
            px = irisRowWidest(row, x0, x1, x, dy, ringIn2, ringOut2, reach2, sums);
            ring += static_cast<double>(sums[0]);
            ringCount += static_cast<double>(sums[1]);
            face += static_cast<double>(sums[2]);
            faceCount += static_cast<double>(sums[3]);
        }
        for (; px <= x1; px += step) {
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

using detail::ResponseRow;
using detail::ResponseTerms;

// Pixels [from, to) of a row, one at a time.
void responseRowScalar(const ResponseRow& row, int from, int to, const ResponseTerms& t) {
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
// done; the rest are left to responseRowScalar.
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

#define KELVORA_RESPONSE_512 __attribute__((target("avx512f,avx512vl")))
// GCC 12 takes the placeholder operand of its AVX-512 intrinsics (a
// self-initialised vector) for an uninitialised one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

struct ResponseConstants512 {
    __m512d zero, one, four, norm, weight, outerArea, innerArea, areaDifference;
};

// Eight pixels' values: the operations of responseRowWide in the same order
// and precision, on eight doubles at a time. AVX-512 brings fused
// multiply-adds; the file is built without contracting products into them,
// so each product is rounded as in the other paths.
KELVORA_RESPONSE_512 inline __m256 responseOf8(__m256 xx, __m256 yy, __m256 xy, __m256 innerMean, __m256 outerMean,
                                               const ResponseConstants512& c) {
    // The trace is summed in single precision, as in the scalar loop.
    const __m512d trace = _mm512_cvtps_pd(_mm256_add_ps(xx, yy));
    const __m512d dxy = _mm512_cvtps_pd(xy);
    const __m512d det = _mm512_sub_pd(_mm512_mul_pd(_mm512_cvtps_pd(xx), _mm512_cvtps_pd(yy)), _mm512_mul_pd(dxy, dxy));
    // max(0, v) keeps v when v is NaN, as std::max(v, 0.0); min(1, v) likewise.
    __m512d isotropy = _mm512_div_pd(_mm512_mul_pd(c.four, det), _mm512_mul_pd(trace, trace));
    isotropy = _mm512_min_pd(c.one, _mm512_max_pd(c.zero, isotropy));
    const __m512d curved = _mm512_mul_pd(_mm512_mul_pd(c.norm, trace), isotropy);
    const __m512d bend = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(trace, c.zero, _CMP_GT_OQ), curved);
    const __m512d im = _mm512_cvtps_pd(innerMean), om = _mm512_cvtps_pd(outerMean);
    const __m512d ring =
        _mm512_div_pd(_mm512_sub_pd(_mm512_mul_pd(om, c.outerArea), _mm512_mul_pd(im, c.innerArea)), c.areaDifference);
    const __m512d darkness = _mm512_sub_pd(ring, im);
    const __m512d value = _mm512_add_pd(bend, _mm512_mul_pd(c.weight, darkness));
    // Not dark: +0 in double becomes +0 in float.
    return _mm512_cvtpd_ps(_mm512_maskz_mov_pd(_mm512_cmp_pd_mask(darkness, c.zero, _CMP_GT_OQ), value));
}

// The whole row eight pixels at a time (processors with AVX-512), the last
// few with masked loads and stores that touch no float past the row. The
// two divisions per pixel bound the response, and recent processors divide
// eight doubles in about the time they divide four.
KELVORA_RESPONSE_512 void responseRowWidest(const ResponseRow& row, int width, const ResponseTerms& t) {
    const ResponseConstants512 c{
        _mm512_setzero_pd(),
        _mm512_set1_pd(1.0),
        _mm512_set1_pd(4.0),
        _mm512_set1_pd(t.norm),
        _mm512_set1_pd(t.contrastWeight),
        _mm512_set1_pd(t.outerArea),
        _mm512_set1_pd(t.innerArea),
        _mm512_set1_pd(t.outerArea - t.innerArea),
    };
    const ResponseRow r = row;
    int x = 0;
    for (; x + 8 <= width; x += 8)
        _mm256_storeu_ps(r.out + x, responseOf8(_mm256_loadu_ps(r.xx + x), _mm256_loadu_ps(r.yy + x),
                                                _mm256_loadu_ps(r.xy + x), _mm256_loadu_ps(r.innerMean + x),
                                                _mm256_loadu_ps(r.outerMean + x), c));
    if (x < width) {
        const auto in = static_cast<__mmask8>((1u << (width - x)) - 1);
        _mm256_mask_storeu_ps(r.out + x, in,
                              responseOf8(_mm256_maskz_loadu_ps(in, r.xx + x), _mm256_maskz_loadu_ps(in, r.yy + x),
                                          _mm256_maskz_loadu_ps(in, r.xy + x),
                                          _mm256_maskz_loadu_ps(in, r.innerMean + x),
                                          _mm256_maskz_loadu_ps(in, r.outerMean + x), c));
    }
}

#pragma GCC diagnostic pop

}  // namespace

void detail::responseRow(const ResponseRow& row, int width, const ResponseTerms& terms) {
    if (detail::widestVectors()) return responseRowWidest(row, width, terms);
    const int done = detail::wideVectors() ? responseRowWide(row, width, terms) : 0;
    responseRowScalar(row, done, width, terms);
}

namespace {

// The row's pixels that are positive local maxima (at least the window's
// maximum `d`), sixteen at a time, appended left to right (processors with
// AVX-512). Returns the pixels tested.
__attribute__((target("avx512f"))) int maximaOfRowWidest(const float* r, const float* d, int width, int y,
                                                         double radius, std::vector<ClassicalBlob>& level) {
    const __m512 zero = _mm512_setzero_ps();
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m512 v = _mm512_loadu_ps(r + x);
        const __mmask16 peak =
            _mm512_cmp_ps_mask(v, zero, _CMP_GT_OQ) & _mm512_cmp_ps_mask(v, _mm512_loadu_ps(d + x), _CMP_GE_OQ);
        for (unsigned found = peak; found != 0; found &= found - 1) {
            const int at = x + std::countr_zero(found);
            level.push_back({double(at), double(y), radius, double(r[at])});
        }
    }
    return x;
}

// The same eight at a time from pixel `x` (processors with AVX2).
__attribute__((target("avx2"))) int maximaOfRow(const float* r, const float* d, int width, int y, double radius,
                                                std::vector<ClassicalBlob>& level, int x) {
    const __m256 zero = _mm256_setzero_ps();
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
    const bool wide = detail::wideVectors();
    const bool widest = detail::widestVectors();
    // The second derivatives (the 3x3 Sobel kernels weigh each by 4) a row
    // at a time, read by the response while they are at hand.
    detail::SecondDerivativeRows derivatives(blurred.ptr<float>(), blurred.step1(), blurred.cols, blurred.rows);
    thread_local std::vector<float> derivativeRows;
    derivativeRows.resize(3 * static_cast<std::size_t>(blurred.cols));
    float* const xx = derivativeRows.data();
    float* const yy = xx + blurred.cols;
    float* const xy = yy + blurred.cols;
    for (int y = 0; y < blurred.rows; ++y) {
        derivatives.row(y, xx, yy, xy);
        const ResponseRow row{xx, yy, xy, innerMean.ptr<float>(y), outerMean.ptr<float>(y), response.ptr<float>(y)};
        detail::responseRow(row, blurred.cols, terms);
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
        int x = widest ? maximaOfRowWidest(r, d, blurred.cols, y, radius, level) : 0;
        if (wide) x = maximaOfRow(r, d, blurred.cols, y, radius, level, x);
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
    if (long(image.width) * image.height > detail::kKeptScratchPixels) scratch = SearchScratch();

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
