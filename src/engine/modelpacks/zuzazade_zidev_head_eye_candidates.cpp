/*
 * Finds head and eye candidates for a bird photo and ranks them. The detection model runs in
 * several ways: on a crop of the subject to find heads, on a crop around each head to find eyes,
 * and on overlapping tiles of the subject to place estimated heads around the eyes it finds.
 * mappedOut then returns each crop-relative box to whole-photo coordinates. Eyes are filtered and
 * ranked by confidence and by their place in the head. headFocusMetrics stores focus readings per
 * head in a map keyed by the whole candidate. headScore, nonMaxSuppressedHeadCandidates and
 * bestHeadCandidate read that map, so it must be filled first; a head with no entry gets no focus
 * credit.
 */
#include "engine/modelpacks/zuzazade_zidev_head_eye_candidates.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "engine/modelpacks/classical_part_detectors.h"
#include "engine/modelpacks/zuzazade_zidev_focus_measure.h"

namespace kelvora {
namespace {

using Rules = ZuzazadeZidevHeadEyeRules;
using Box = ZuzazadeZidevBox;

double clampUnit(double v) { return std::clamp(v, 0.0, 1.0); }
// Keeps divisors at least 1e-6, so ratios of empty boxes stay finite: an intersection of 0 over an
// area of 0 gives 0.
double floorTiny(double v) { return v <= 1e-6 ? 1e-6 : v; }
// Confidence used only as a tie-breaker; a missing suggestion or confidence counts as 0.
double confidenceOrZero(const std::optional<ZuzazadeZidevSuggestedBox>& s) {
    return s && s->confidence ? *s->confidence : 0.0;
}
// A head estimated around an eye stays marked as an estimate; a detected
// head is marked by the stage that found it.
std::string headSource(const ZuzazadeZidevSuggestedBox& s) {
    // Only the estimated-head source is kept; every other source is reported under the
    // subject-crop label.
    if (s.source == ClassicalPartDetectors::estimatedHeadSource) return s.source;
    return "coreml-head-subject-crop";
}

// The largest of the four sides, the scale that centre-distance limits are set against.
double maxSide(const Box& a, const Box& b) { return std::max({a.width, a.height, b.width, b.height}); }

// The subject list a head's eye is looked up against: its own subject box,
// else the fallback given.
std::vector<Box> eyeSubjects(const ZuzazadeZidevHeadCandidate& h, const std::optional<Box>& fallback) {
    // The head's own subject box wins over the fallback. An empty list makes
    // compatibleEyeCandidates skip its subject test.
    if (h.subjectBox) return {*h.subjectBox};
    if (fallback) return {*fallback};
    return {};
}

}  // namespace

// Linear search on full candidate equality. The pointer points into `entries`, so it stays valid
// only until set() appends.
const ZuzazadeZidevHeadFocusMetrics* ZuzazadeZidevHeadFocusMetricsMap::find(const ZuzazadeZidevHeadCandidate& h) const {
    for (const auto& [k, v] : entries)
        if (k == h) return &v;
    return nullptr;
}

// An equal key is overwritten in place, so each distinct candidate has one entry and the last
// set() wins.
void ZuzazadeZidevHeadFocusMetricsMap::set(const ZuzazadeZidevHeadCandidate& h, ZuzazadeZidevHeadFocusMetrics m) {
    for (auto& [k, v] : entries)
        if (k == h) {
            v = m;
            return;
        }
    entries.emplace_back(h, m);
}

double Rules::area(const Box& a) { return a.width * a.height; }

// Overlap widths drop to 0 for boxes that do not meet. Example: (0,0,0.4,0.4) and
// (0.2,0.2,0.4,0.4) overlap 0.2 by 0.2, which is 0.04.
double Rules::intersection(const Box& a, const Box& b) {
    const double w = std::max(0.0, std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x));
    const double h = std::max(0.0, std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y));
    return w * h;
}

// Continuing the example: the union is 0.16+0.16-0.04=0.28, so the IoU is about 0.14.
double Rules::iou(const Box& a, const Box& b) {
    const double i = intersection(a, b);
    return i / floorTiny(area(a) + area(b) - i);
}

// Overlap over the smaller area. It is 1 when one box lies inside the other; in the example it is
// 0.04/0.16=0.25.
double Rules::containment(const Box& a, const Box& b) {
    return intersection(a, b) / floorTiny(std::min(area(a), area(b)));
}

// Measured in normalised units, so x and y distances are in the photo's width and height
// respectively.
double Rules::centreDistance(const Box& a, const Box& b) {
    const auto p = a.centerPoint(), q = b.centerPoint();
    return std::hypot(p.x - q.x, p.y - q.y);
}

// The test includes the box edges, and margin `m` widens every side by the same normalised amount.
bool Rules::inside(ZuzazadeZidevPoint p, const Box& a, double m) {
    return a.x - m <= p.x && p.x <= a.x + a.width + m && a.y - m <= p.y && p.y <= a.y + a.height + m;
}

// A head belongs to a subject when its centre lies within 0.03 of the subject box, or at least 45%
// of the head's area lies inside it.
bool Rules::headInSubject(const Box& h, const Box& s) {
    return inside(h.centerPoint(), s, 0.03) || intersection(h, s) / floorTiny(area(h)) >= 0.45;
}

// Two subject boxes are the same subject when they are equal, overlap by IoU ≥ 0.45, or nest
// (containment ≥ 0.84) with centres within 0.42 of the larger side.
bool Rules::sameSubject(const Box& t, const Box& s) {
    return t == s || iou(t, s) >= 0.45 || (containment(t, s) >= 0.84 && centreDistance(t, s) <= 0.42 * maxSide(t, s));
}

// `r` is relative to crop `c`. Example: c=(0.2,0.1,0.5,0.4) and r=(0.5,0.5,0.2,0.25) give
// (0.45,0.3,0.1,0.1). Sizes are cut so the box ends by 1, and negative sizes become 0.
Box Rules::mappedOut(const Box& r, const Box& c) {
    Box out;
    out.x = clampUnit(c.x + c.width * r.x);
    out.y = clampUnit(c.y + c.height * r.y);
    out.width = std::min(std::max(c.width * r.width, 0.0), 1 - out.x);
    out.height = std::min(std::max(c.height * r.height, 0.0), 1 - out.y);
    return out;
}

namespace {
// The detector's own score of a run's i-th suggestion, when the run gives it.
std::optional<double> detectorScore(const PredictionResult& result, std::size_t i) {
    // A run that returns fewer scores than suggestions leaves the later ones without a detector
    // score.
    if (i < result.detectorScores.size()) return result.detectorScores[i];
    return std::nullopt;
}
}  // namespace

// Grows the head by 45% of its size on each side (1.9 times its width and height), clipped to the
// photo. Example: h=(0.4,0.4,0.2,0.2) gives left 0.31, right 0.69, width 0.38.
Box Rules::eyeCropBox(const Box& h) {
    const double left = clampUnit(std::max(h.x - 0.45 * h.width, 0.0));
    const double top = clampUnit(std::max(h.y - 0.45 * h.height, 0.0));
    const double right = std::min(h.x + h.width * 1.45, 1.0);
    const double bottom = std::min(h.y + h.height * 1.45, 1.0);
    Box c;
    c.x = left;
    c.y = top;
    c.width = std::min(std::max(right - left, 0.0), 1 - left);
    c.height = std::min(std::max(bottom - top, 0.0), 1 - top);
    return c;
}

std::expected<ZuzazadeZidevHeadCropResult, ZuzazadeZidevModelRunError> Rules::predictHeadsFromSubjectCrop(
    const Image& image, const Box& subjectBox, const std::filesystem::path& url, const ActiveModelArtifact* expected,
    const ConfidenceContext& context, const Image* reduced) {
    // The same box `c` is both cut out and used to map results back, so the two must stay the same
    // box.
    const Box c = subjectBox.expanded(0.03);
    auto crop = ZuzazadeZidevFocusMeasure::modelCrop(image, reduced, c, ZuzazadeZidevCoreMLPredictor::inputSide(url));
    // When no crop can be cut, the model is not run and the result is empty rather than an error.
    if (!crop) return ZuzazadeZidevHeadCropResult{};
    const auto version = ZuzazadeZidevCoreMLPredictor::modelVersion(url);
    auto result = ZuzazadeZidevCoreMLPredictor::predictWithReceipt(*crop, url, std::set{ZuzazadeZidevBoxKind::head},
                                                                   expected, ImportAIAnalysisStage::head, context);
    // A failed model run is passed on to the caller unchanged.
    if (!result) return std::unexpected(result.error());
    ZuzazadeZidevHeadCropResult out;
    out.receipt = result->receipt;
    for (std::size_t i = 0; i < result->suggestions.size(); ++i) {
        const auto& s = result->suggestions[i];
        const Box box = mappedOut(s.box, c);
        // An estimated head whose centre falls below the upper share of the subject is dropped.
        // The share is measured on the unexpanded subject box.
        if (s.source == ClassicalPartDetectors::estimatedHeadSource &&
            box.centerPoint().y > subjectBox.y + estimatedHeadUpperShare * subjectBox.height)
            continue;
        // The source index is the suggestion's position in this run, and the detector score is
        // read at the same index.
        out.candidates.push_back({box,
                                  ZuzazadeZidevSuggestedBox{ZuzazadeZidevBoxKind::head, box, s.confidence, version,
                                                            headSource(s), s.rank},
                                  static_cast<std::int64_t>(i), subjectBox, detectorScore(*result, i)});
    }
    return out;
}

std::expected<ZuzazadeZidevEyeCropResult, ZuzazadeZidevModelRunError> Rules::predictEyesFromHeadCrops(
    const Image& image, const std::vector<Head>& heads, const std::filesystem::path& url,
    const ActiveModelArtifact* expected, const std::vector<ConfidenceContext>& contexts, const Image* reduced) {
    ZuzazadeZidevEyeCropResult out;
    if (heads.empty()) return out;
    const auto version = ZuzazadeZidevCoreMLPredictor::modelVersion(url);
    const int inputSide = ZuzazadeZidevCoreMLPredictor::inputSide(url);
    // Each head's crop is searched on its own (on the worker threads when
    // there are several); the answers are taken in the heads' order, up to
    // the first failure, as one after the other would give them.
    using Run = std::optional<std::expected<PredictionResult, ZuzazadeZidevModelRunError>>;
    // One slot per head, so parallel workers never write the same element. A slot stays empty when
    // its head gave no crop.
    std::vector<Run> runs(heads.size());
    const auto search = [&](std::size_t i) {
        if (auto crop = ZuzazadeZidevFocusMeasure::modelCrop(image, reduced, eyeCropBox(heads[i].box), inputSide))
            runs[i] = ZuzazadeZidevCoreMLPredictor::predictWithReceipt(
                *crop, url, std::set{ZuzazadeZidevBoxKind::eye}, expected, ImportAIAnalysisStage::eye,
                i < contexts.size() ? contexts[i] : ConfidenceContext{});
    };
    // A single head is searched on the calling thread.
    if (heads.size() == 1) {
        search(0);
    } else {
        cv::parallel_for_(cv::Range(0, static_cast<int>(heads.size())), [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) search(static_cast<std::size_t>(i));
        });
    }
    // Results are read in head order. Heads without a crop are skipped, and the first failed run
    // returns its error and drops everything gathered so far.
    for (std::size_t i = 0; i < heads.size(); ++i) {
        if (!runs[i]) continue;
        auto& result = *runs[i];
        if (!result) return std::unexpected(result.error());
        const auto& h = heads[i];
        // Recomputes the same crop box the search used, so eyes map back into the photo correctly.
        const Box c = eyeCropBox(h.box);
        out.receipts.push_back(result->receipt);
        for (std::size_t j = 0; j < result->suggestions.size(); ++j) {
            const auto& s = result->suggestions[j];
            // Each eye carries its head; compatibleEyeCandidates later matches the eye to the head
            // by source index and box.
            out.candidates.push_back({h,
                                      ZuzazadeZidevSuggestedBox{ZuzazadeZidevBoxKind::eye, mappedOut(s.box, c),
                                                                s.confidence, version, "coreml-eye-crop", s.rank},
                                      detectorScore(*result, j)});
        }
    }
    return out;
}

std::expected<ZuzazadeZidevHeadCropResult, ZuzazadeZidevModelRunError> Rules::predictHeadsFromEyeTiles(
    const Image& image, const Box& subjectBox, const std::filesystem::path& url, const ActiveModelArtifact* expected,
    std::vector<ModelExecutionReceipt>& receipts, const Image* reduced) {
    ZuzazadeZidevHeadCropResult out;
    const int inputSide = ZuzazadeZidevCoreMLPredictor::inputSide(url);
    // A null image or an input side that is not positive gives an empty result with no model runs.
    if (image.isNull() || inputSide <= 0) return out;
    const double W = image.width(), H = image.height();
    // The subject crop in photo pixels, clipped to the photo.
    const Box c = subjectBox.expanded(0.03);
    const double x0 = c.x * W, y0 = c.y * H, cw = c.width * W, ch = c.height * H;
    // Tiling only happens when the crop's longer side reaches closerLookReduction times the
    // model's input side.
    if (std::max(cw, ch) < closerLookReduction * inputSide) return out;

    // Square tiles overlapping by a quarter, as few as cover the crop; a
    // larger tile (a coarser look) where more would be needed.
    double tile = inputSide / closerLookScale;
    // Number of tiles needed so that each tile starts at most 0.75 tile after the last. Example:
    // side 1000 and tile 400 give ceil(600/300)+1=3 tiles, at 0, 300 and 600.
    const auto across = [&](double side) { return side <= tile ? 1 : int(std::ceil((side - tile) / (0.75 * tile))) + 1; };
    while (across(cw) * across(ch) > closerLookMaximumTiles) tile *= 1.25;
    const int nx = across(cw), ny = across(ch);
    std::vector<Box> tiles;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            // Tiles are cut down to the crop's size and spread evenly, so the first starts at the
            // crop's edge and the last ends at its far edge.
            const double tw = std::min(tile, cw), th = std::min(tile, ch);
            const double tx = x0 + (nx == 1 ? 0 : i * (cw - tw) / (nx - 1));
            const double ty = y0 + (ny == 1 ? 0 : j * (ch - th) / (ny - 1));
            tiles.push_back({tx / W, ty / H, tw / W, th / H});
        }

    struct Found {
        Box eye;
        double score;
        double tileSide;  // photo pixels
    };
    std::vector<Found> found;
    for (const auto& t : tiles) {
        auto crop = ZuzazadeZidevFocusMeasure::modelCrop(image, reduced, t, inputSide);
        if (!crop) continue;
        auto result = ZuzazadeZidevCoreMLPredictor::predictWithReceipt(
            *crop, url, std::set{ZuzazadeZidevBoxKind::eye}, expected, ImportAIAnalysisStage::eye, {});
        // A failed tile aborts the search. Receipts of earlier tiles stay in the caller's vector.
        if (!result) return std::unexpected(result.error());
        receipts.push_back(result->receipt);
        for (std::size_t j = 0; j < result->suggestions.size(); ++j) {
            // The detector's own score is preferred over the confidence, with the same 0.2 floor
            // as compatibleEyeCandidates.
            const auto score = detectorScore(*result, j) ? detectorScore(*result, j) : result->suggestions[j].confidence;
            // The candidates' floor of the eye stage.
            if (!score || *score < 0.2) continue;
            found.push_back({mappedOut(result->suggestions[j].box, t), *score, std::max(t.width * W, t.height * H)});
        }
    }
    // The strongest first; one per place (tiles overlap).
    std::ranges::stable_sort(found, std::greater{}, &Found::score);
    const auto version = ZuzazadeZidevCoreMLPredictor::modelVersion(url);
    std::vector<Found> kept;
    for (const auto& f : found) {
        const auto p = f.eye.centerPoint();
        const bool near = std::ranges::any_of(kept, [&](const Found& k) {
            const auto q = k.eye.centerPoint();
            // Pixel distance between centres is compared with the wider of the two eyes. A closer
            // eye is taken as the same eye seen again in an overlapping tile, and the weaker one
            // is dropped.
            return std::hypot((p.x - q.x) * W, (p.y - q.y) * H) < std::max(f.eye.width * W, k.eye.width * W);
        });
        if (near) continue;
        kept.push_back(f);
        // A square head around the eye, a share of the tile's side.
        const double side = closerLookHeadShare * f.tileSide;
        // Square in pixels: the side is divided by W and by H separately, and the square is
        // centred on the eye.
        const Box head(p.x - side / W / 2, p.y - side / H / 2, side / W, side / H);
        // Rank and source index are the eye's position among the kept eyes.
        const auto rank = static_cast<std::int64_t>(kept.size() - 1);
        out.candidates.push_back({head,
                                  ZuzazadeZidevSuggestedBox{ZuzazadeZidevBoxKind::head, head, f.score, version,
                                                            std::string(ClassicalPartDetectors::estimatedHeadSource), rank},
                                  rank, subjectBox, f.score});
        if (kept.size() >= closerLookCandidates) break;
    }
    // The receipt is the last tile's. It stays empty when no tile could be cut.
    if (!receipts.empty()) out.receipt = receipts.back();
    return out;
}

ConfidenceContext Rules::eyeContext(const Head& h, const std::vector<ZuzazadeZidevSuggestedBox>& subjects,
                                    const std::optional<Box>& drawnSubject, std::optional<double> bird) {
    ConfidenceContext c;
    // A head with no suggestion is a given box and counts as fully confident.
    c.head = h.suggestion ? h.suggestion->confidence : std::optional<double>(1.0);
    c.bird = bird;
    if (drawnSubject) {
        c.subject = 1.0;
    } else if (h.subjectBox) {
        for (const auto& s : subjects)
            if (s.kind == ZuzazadeZidevBoxKind::subject && s.box == *h.subjectBox) {
                c.subject = s.confidence;
                break;
            }
    } else {
        // Otherwise the subject value is the highest confidence among subject suggestions that
        // hold the head.
        for (const auto& s : subjects)
            if (s.kind == ZuzazadeZidevBoxKind::subject && s.confidence && headInSubject(h.box, s.box))
                c.subject = std::max(c.subject.value_or(0), *s.confidence);
    }
    return c;
}

std::vector<ZuzazadeZidevHeadCandidate> Rules::eyeHeadCandidates(
    const std::optional<Box>& existingHeadBox, const std::vector<ZuzazadeZidevSuggestedBox>& suggestions) {
    // A given head box yields one candidate with no suggestion and source index 0, and detection
    // is ignored.
    if (existingHeadBox) return {Head{*existingHeadBox, std::nullopt, 0, std::nullopt, std::nullopt}};
    std::vector<ZuzazadeZidevSuggestedBox> heads;
    for (const auto& s : suggestions)
        if (s.kind == ZuzazadeZidevBoxKind::head) heads.push_back(s);
    // Stable sort, highest confidence first, with a missing confidence counted as 0. At most the
    // top four are kept, and each one's index is its rank.
    std::stable_sort(heads.begin(), heads.end(),
                     [](const auto& a, const auto& b) { return a.confidence.value_or(0) > b.confidence.value_or(0); });
    std::vector<Head> out;
    for (std::size_t i = 0; i < heads.size() && i < 4; ++i)
        out.push_back({heads[i].box, heads[i], static_cast<std::int64_t>(i), std::nullopt, std::nullopt});
    return out;
}

// Position inside the box as fractions of its sides. Points outside are pulled to the edge:
// x=b.x+b.width/4 gives 0.25.
ZuzazadeZidevPoint Rules::normalizedPoint(ZuzazadeZidevPoint p, const Box& b) {
    ZuzazadeZidevPoint out;
    out.x = clampUnit((p.x - b.x) / floorTiny(b.width));
    out.y = clampUnit((p.y - b.y) / floorTiny(b.height));
    return out;
}

// Distance to the nearest side in box fractions: 0.5 at the centre, 0 on or outside an edge.
double Rules::edgeMargin(ZuzazadeZidevPoint p, const Box& b) {
    const auto n = normalizedPoint(p, b);
    return std::min({n.x, 1 - n.x, n.y, 1 - n.y});
}

namespace {

double scoreAt(const ZuzazadeZidevHeadEyeCandidate& e, ZuzazadeZidevPoint placedAt, const Box& headBox) {
    const double margin = Rules::edgeMargin(placedAt, headBox);
    // Placement rises from 0 at a margin of 0.05 to 1 at a margin of 0.27. Example: confidence 0.8
    // and margin 0.16 give 0.52+0.325=0.845; a missing confidence counts as 0.5.
    const double placement = std::clamp((margin - 0.05) / 0.22, 0.0, 1.0);
    return 0.65 * e.eye.confidence.value_or(0.5) + 0.65 * placement;
}

}  // namespace

// Placement is read at the eye's own centre, without looking for a front-facing pair.
double Rules::eyeScore(const Eye& e, const Box& headBox) { return scoreAt(e, e.eye.box.centerPoint(), headBox); }

std::vector<double> Rules::eyeScores(const std::vector<Eye>& eyes, const Box& headBox) {
    // Where each candidate's placement is read: its own centre, unless it
    // belongs to a face seen from the front.
    const std::size_t n = eyes.size();
    std::vector<ZuzazadeZidevPoint> placedAt(n);
    std::vector<bool> between(n, false);
    for (std::size_t i = 0; i < n; ++i) placedAt[i] = eyes[i].eye.box.centerPoint();
    // Eye boxes are square in pixels, so their sides give the photo's height
    // over its width; distances are taken in widths of the photo.
    const auto heightOverWidth = [](const Eye& e) {
        return e.eye.box.width > 1e-9 && e.eye.box.height > 1e-9 ? e.eye.box.width / e.eye.box.height : 1.0;
    };
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b) {
            const auto& ea = eyes[a].eye.box;
            const auto& eb = eyes[b].eye.box;
            const auto pa = ea.centerPoint(), pb = eb.centerPoint();
            // The ratio is taken from eye `a` only and converts the vertical gap into photo
            // widths.
            const double k = heightOverWidth(eyes[a]);
            const double dx = std::abs(pa.x - pb.x), dy = std::abs(pa.y - pb.y) * k;
            const double ra = ea.width, rb = eb.width;
            // A pair: about level, of like size, set apart by a quarter to
            // four fifths of the head's width.
            if (dy > 0.25 * dx || dx < 0.25 * headBox.width || dx > 0.8 * headBox.width) continue;
            // The wider eye may be at most twice the width of the narrower one.
            if (std::max(ra, rb) > 2 * std::min(ra, rb)) continue;
            const ZuzazadeZidevPoint middle{(pa.x + pb.x) / 2, (pa.y + pb.y) / 2};
            // ... with a third blob near its middle: the bill's base of a
            // bird facing the camera.
            bool face = false;
            for (std::size_t c = 0; c < n; ++c) {
                if (c == a || c == b) continue;
                const auto pc = eyes[c].eye.box.centerPoint();
                // A third blob counts when it lies within a quarter of dx from the pair's
                // midpoint. It is then scored on confidence alone.
                if (std::hypot(pc.x - middle.x, (pc.y - middle.y) * k) > 0.25 * dx) continue;
                between[c] = true;
                face = true;
            }
            if (!face) continue;
            // Both eyes of a front-facing pair read their placement at the midpoint, which lies
            // nearer the head's centre. A later pair may overwrite this point.
            placedAt[a] = middle;
            placedAt[b] = middle;
        }
    std::vector<double> scores(n);
    for (std::size_t i = 0; i < n; ++i)
        scores[i] = between[i] ? 0.65 * eyes[i].eye.confidence.value_or(0.5) : scoreAt(eyes[i], placedAt[i], headBox);
    return scores;
}

std::vector<ZuzazadeZidevHeadEyeCandidate> Rules::compatibleEyeCandidates(const Head& h,
                                                                          const std::vector<Box>& subjects,
                                                                          const std::vector<Eye>& eyes) {
    std::vector<Eye> out;
    const double m = 0.35 * std::max(h.box.width, h.box.height);
    for (const auto& e : eyes) {
        // Only eyes found in this head's own crop qualify, matched by source index and box.
        if (e.head.sourceIndex != h.sourceIndex || !(e.head.box == h.box)) continue;
        const auto c = e.eye.box.centerPoint();
        if (!inside(c, h.box, m)) continue;
        // The floor reads the detector's own score: a calibration changes
        // the eye's value, not which eyes are candidates.
        const auto score = e.detectorScore ? e.detectorScore : e.eye.confidence;
        // The edge-margin test drops any eye whose centre is outside the head box or within 5% of
        // its edge, because edgeMargin clamps outside points to 0.
        if (!e.eye.confidence || !score || *score < 0.2 || edgeMargin(c, h.box) < 0.05) continue;
        // When subject boxes are given, the eye's centre must lie within 0.03 of at least one of
        // them.
        if (!subjects.empty() &&
            std::none_of(subjects.begin(), subjects.end(), [&](const Box& s) { return inside(c, s, 0.03); }))
            continue;
        out.push_back(e);
    }
    // Scores are computed on the filtered list, so front-facing pairs are only sought among eyes
    // that passed the filters.
    const auto scores = eyeScores(out, h.box);
    std::vector<std::size_t> order(out.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable sort of indices: highest score first, and equal scores keep input order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    std::vector<Eye> sorted;
    sorted.reserve(out.size());
    for (const auto i : order) sorted.push_back(std::move(out[i]));
    return sorted;
}

std::optional<ZuzazadeZidevHeadEyeCandidate> Rules::bestEyeCandidate(const Head& h, const std::vector<Box>& subjects,
                                                                     const std::vector<Eye>& eyes) {
    auto list = compatibleEyeCandidates(h, subjects, eyes);
    if (list.empty()) return std::nullopt;
    // The highest-scoring eye; none when no eye passes the filters.
    return list.front();
}

std::optional<ZuzazadeZidevBox> Rules::associatedSubjectBox(const Head& h, const std::vector<Box>& subjects) {
    if (subjects.empty()) return std::nullopt;
    // A head's linked subject is matched by sameSubject first. Otherwise the first listed subject
    // that holds the head is used.
    if (h.subjectBox)
        for (const auto& s : subjects)
            if (sameSubject(*h.subjectBox, s)) return s;
    for (const auto& s : subjects)
        if (headInSubject(h.box, s)) return s;
    return std::nullopt;
}

double Rules::focusQuality(double q) {
    // A NaN reading scores 0.
    if (std::isnan(q)) return 0;
    // Maps a raw reading to 0..100 by the square root of q/320, reaching 100 at 320: a reading of
    // 80 gives 50, and negative readings give 0.
    return std::min(100.0, 100 * std::sqrt(std::min(std::max(q, 0.0), 420.0) / 320));
}

ZuzazadeZidevHeadFocusMetricsMap Rules::headFocusMetrics(const std::vector<Head>& heads,
                                                         const std::vector<Box>& subjects,
                                                         const std::vector<Eye>& eyes, const Image& image) {
    Metrics out;
    if (image.isNull()) return out;
    for (const auto& h : heads) {
        // The eye is chosen against the head's own subject box, or else the subject from the list
        // that the head matches.
        const auto eye = bestEyeCandidate(h, eyeSubjects(h, associatedSubjectBox(h, subjects)), eyes);
        ZuzazadeZidevHeadFocusMetrics m;
        // The head box is read without noise matching. A head with no reading leaves headQuality
        // unset.
        if (auto r = ZuzazadeZidevFocusMeasure::focusScore(image, h.box)) m.headQuality = focusQuality(*r);
        if (eye)
            if (auto r = ZuzazadeZidevFocusMeasure::focusScore(image, eye->eye.box.centerPoint(), h.box, std::nullopt,
                                                              ZuzazadeZidevEyeCropScale::standard))
                m.eyeQuality = focusQuality(*r);
        out.set(h, m);
    }
    return out;
}

double Rules::headScore(const Head& h, const std::optional<Eye>& e, const Metrics& metrics) {
    // The detection confidence is the base score, or 0.5 when there is none.
    double score = h.suggestion && h.suggestion->confidence ? *h.suggestion->confidence : 0.5;
    // Example: confidence 0.7, eyeScore 0.9, head quality 60 and eye quality 30 give
    // 0.7+1.9+0.84+0.78-0.12=4.1.
    if (e) score += 1 + eyeScore(*e, h.box);
    if (const auto* m = metrics.find(h)) {
        if (m->headQuality) score += *m->headQuality / 100 * 1.4;
        const double eq = m->eyeQuality.value_or(0);
        score += eq / 100 * 2.6;
        // An eye without a quality reading counts as 0, so it costs the full 0.42.
        if (e && eq < 42) score -= (42 - eq) / 100;
    }
    return score;
}

std::vector<ZuzazadeZidevHeadCandidate> Rules::nonMaxSuppressedHeadCandidates(const std::vector<Head>& heads,
                                                                              const std::vector<Box>& subjects,
                                                                              const std::vector<Eye>& eyes,
                                                                              const Metrics& metrics) {
    struct Scored {
        Head head;
        std::optional<Eye> eye;
        double score;
    };
    std::vector<Scored> sorted;
    for (const auto& h : heads) {
        auto eye = bestEyeCandidate(h, eyeSubjects(h, associatedSubjectBox(h, subjects)), eyes);
        sorted.push_back({h, eye, headScore(h, eye, metrics)});
    }
    // Highest score first; equal scores go to the higher detection confidence.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score > b.score;
        return confidenceOrZero(a.head.suggestion) > confidenceOrZero(b.head.suggestion);
    });
    std::vector<const Scored*> kept;
    for (const auto& c : sorted) {
        const bool suppressed = std::any_of(kept.begin(), kept.end(), [&](const Scored* k) {
            // A head is dropped when it overlaps a kept, higher-ranked head by IoU ≥ 0.35.
            if (iou(c.head.box, k->head.box) >= 0.35) return true;
            // A head is also dropped when it mostly nests in a kept head with nearby centres.
            if (containment(c.head.box, k->head.box) >= 0.72 &&
                centreDistance(c.head.box, k->head.box) <= 0.46 * maxSide(c.head.box, k->head.box))
                return true;
            // Two heads whose best eyes lie within 0.035 of each other claim the same eye, so the
            // lower one is dropped.
            return c.eye && k->eye && centreDistance(c.eye->eye.box, k->eye->eye.box) <= 0.035;
        });
        // Holds pointers into `sorted`, which does not change after the sort.
        if (!suppressed) kept.push_back(&c);
    }
    std::vector<Head> out;
    // The surviving heads are returned in score order.
    for (const auto* k : kept) out.push_back(k->head);
    return out;
}

std::optional<ZuzazadeZidevHeadCandidate> Rules::bestHeadCandidate(const std::vector<Head>& heads,
                                                                   const std::optional<Box>& subjectBox,
                                                                   const std::vector<Eye>& eyes,
                                                                   const Metrics& metrics) {
    std::optional<Head> best;
    double bestScore = 0;
    for (const auto& h : heads) {
        // Unlike nonMaxSuppressedHeadCandidates, eyes here are checked against the subject box
        // passed in.
        const auto eye = bestEyeCandidate(h, eyeSubjects(h, subjectBox), eyes);
        const double s = headScore(h, eye, metrics);
        // The first head is always taken, even with a negative score. After that, a tie goes to
        // the higher confidence and a full tie keeps the earlier head. None is returned only when
        // `heads` is empty.
        if (!best || s > bestScore ||
            (s == bestScore && confidenceOrZero(h.suggestion) > confidenceOrZero(best->suggestion))) {
            best = h;
            bestScore = s;
        }
    }
    return best;
}

}  // namespace kelvora
