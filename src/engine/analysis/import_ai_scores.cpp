// The score record of one photo: detection choice, focus readings, size,
// framing, pose, detail, the usable-focus assessment and the two technical
// weightings.

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/analysis/import_ai_analyzer.h"
#include "engine/imaging/image_display_orientation.h"
#include "engine/imaging/image_orientation_registry.h"
#include "engine/imaging/import_photo_visual_decoder.h"

namespace kelvora::ImportAIAnalyzer {

namespace {

double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

double smooth(double t) {
    t = clamp(t, 0, 1);
    return t * t * (3 - 2 * t);
}

// A weighted mean built from the terms that are present.
struct WeightedMean {
    double sum = 0;
    double weight = 0;
    // An absent term adds to neither the sum nor the weight, so the weights that remain are in
    // effect renormalised: with weights 0.68 and 0.32 and only the first value present, the mean
    // is that value alone.
    void add(const std::optional<double>& value, double w) {
        if (!value) return;
        sum += w * *value;
        weight += w;
    }
    // None when no term was added, which callers pass on as an absent score rather than as 0.
    std::optional<double> mean() const {
        if (weight <= 0) return std::nullopt;
        return sum / weight;
    }
};

std::optional<double> finite(std::optional<double> v) {
    if (v && !std::isfinite(*v)) return std::nullopt;
    return v;
}

// The right and bottom edges are checked too, because two large finite values can add up to
// infinity.
bool isFinite(const ZuzazadeZidevBox& b) {
    return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height) &&
           std::isfinite(b.x + b.width) && std::isfinite(b.y + b.height);
}

// A model may report NaN or infinity: such a confidence or reading counts as
// absent, and a box that is not finite drops its detection, so that every
// score stays finite and the record stays storable.
std::vector<ImportAIDetection> finiteDetections(const std::vector<ImportAIDetection>& detections) {
    std::vector<ImportAIDetection> out;
    out.reserve(detections.size());
    // Taken by value so each kept copy can have its fields cleared and be moved into the result
    // without touching the input.
    for (auto d : detections) {
        if (!isFinite(d.box)) continue;
        d.confidence = finite(d.confidence);
        d.sharpness = finite(d.sharpness);
        out.push_back(std::move(d));
    }
    return out;
}

// The file decoded at full size and turned upright; none on a decoding error.
std::optional<Image> decodeUpright(const std::filesystem::path& url) {
    auto raw = ImportPhotoVisualDecoder::rawImage(url);
    if (!raw) return std::nullopt;
    // An orientation registered for this path wins over the one read from the file's metadata.
    auto orientation = ImageOrientationRegistry::shared().registeredOrientation(url);
    return applying(orientation ? *orientation : metadataOrientation(url), *raw);
}

// A reading on the working image, or, when that gives none or there is no
// working image, once more on a fresh decode.
std::optional<double> readWithRetry(const std::optional<Image>& working, const std::filesystem::path& url,
                                    const std::function<std::optional<double>(const Image&)>& read) {
    if (working) {
        // A non-finite reading counts as none, and that is what sends the read on to a fresh
        // decode.
        if (auto v = finite(read(*working))) return v;
    }
    // The fresh decode is made anew on each call that reaches this line and dropped after one
    // reading, so several failed readings each decode the file again.
    if (auto fresh = decodeUpright(url)) return finite(read(*fresh));
    return std::nullopt;
}

// Takes a side length (the square root of an area ratio): linear up to 15 at 0.035, then eased
// rises to 55 at 0.105 and to 100 at 0.24; e.g. s = 0.07 gives t = 0.5, smooth 0.5, score 35.
double subjectSizeScore(double s) {
    if (s <= 0.035) return 15 * s / 0.035;
    if (s < 0.105) return 15 + 40 * smooth((s - 0.035) / (0.105 - 0.035));
    if (s < 0.24) return 55 + 45 * smooth((s - 0.105) / 0.135);
    return 100;
}

// Same shape as the subject curve with smaller steps (0.012, 0.035, 0.085); e.g. s = 0.06 gives t
// = 0.5 and 55 + 22.5 = 77.5.
double headSizeScore(double s) {
    if (s <= 0.012) return 15 * s / 0.012;
    if (s < 0.035) return 15 + 40 * smooth((s - 0.012) / (0.035 - 0.012));
    if (s < 0.085) return 55 + 45 * smooth((s - 0.035) / 0.05);
    return 100;
}

// None without a subject. t is the space in front as a share of 0.22, at most 1. With an eye the
// range is 82..100 when facing left or right, else 90 or 82; without an eye the ceilings are 50
// with a head detection and 35 without. E.g. eye, facing right, space 0.11 gives t = 0.5 and 91.
std::optional<double> poseScore(bool hasSubject, bool eyeChosen, bool hasHeadDetection,
                                ImportAIFacingDirection facing, std::optional<double> spaceInFront) {
    if (!hasSubject) return std::nullopt;
    const bool known = facing == ImportAIFacingDirection::left || facing == ImportAIFacingDirection::right;
    double t = 0;
    if (spaceInFront && *spaceInFront > 0) t = std::min(*spaceInFront, 0.22) / 0.22;
    if (eyeChosen) {
        if (known) return std::min(82 + 18 * t, 100.0);
        return hasHeadDetection ? 90.0 : 82.0;
    }
    if (hasHeadDetection) return known ? std::min(50.0, 42 + 8 * t) : 46.0;
    return known ? std::min(35.0, 28 + 8 * t) : 28.0;
}

// The confidence is clamped to 0..1 before scaling, so 1.3 gives 100 and -0.2 gives 0.
std::optional<double> percent(const std::optional<double>& confidence) {
    if (!confidence) return std::nullopt;
    return clamp(*confidence, 0, 1) * 100;
}

std::optional<double> clamped100(const std::optional<double>& v) {
    if (!v) return std::nullopt;
    return clamp(*v, 0, 100);
}

}  // namespace

// Follows the smallest gap between the box and any image edge: a gap of 0.08 or more scores 100,
// 0.04 scores 50, and a box touching or crossing an edge scores 0.
std::optional<double> cropSafetyScore(const std::optional<ZuzazadeZidevBox>& b) {
    if (!b) return std::nullopt;
    const double margin = std::min({b->x, b->y, 1 - (b->x + b->width), 1 - (b->y + b->height)});
    return clamp(100 * margin / 0.08, 0, 100);
}

// E.g. subject area 0.0049 gives side 0.07 and 35, head area 0.0036 gives side 0.06 and 77.5, and
// the mean is 0.68 * 35 + 0.32 * 77.5 = 48.6.
std::optional<double> subjectScaleScore(std::optional<double> subjectAreaRatio, std::optional<double> headAreaRatio) {
    WeightedMean m;
    if (subjectAreaRatio) m.add(clamp(subjectSizeScore(std::sqrt(clamp(*subjectAreaRatio, 0, 1))), 0, 100), 0.68);
    if (headAreaRatio) m.add(clamp(headSizeScore(std::sqrt(clamp(*headAreaRatio, 0, 1))), 0, 100), 0.32);
    const auto mean = m.mean();
    if (!mean) return std::nullopt;
    return clamp(*mean, 0, 100);
}

// The weights sum to 1.0 either way, because the sharpness weight falls from 0.84 to 0.68 exactly
// when a detail score takes 0.16; a cut-off subject loses a tenth of the mean.
std::optional<double> subjectQualityScore(std::optional<double> subjectSharpness,
                                          std::optional<double> subjectConfidence, bool subjectCutOff,
                                          std::optional<double> detailQualityScore) {
    WeightedMean m;
    m.add(clamped100(normalizedSharpness(subjectSharpness)), detailQualityScore ? 0.68 : 0.84);
    m.add(clamped100(detailQualityScore), 0.16);
    m.add(percent(subjectConfidence), 0.16);
    auto mean = m.mean();
    if (!mean) return std::nullopt;
    if (subjectCutOff) *mean *= 0.9;
    return clamp(*mean, 0, 100);
}

std::optional<double> legacyTechnicalScore(const LegacyTechnicalScoreInputs& in) {
    WeightedMean m;
    m.add(clamped100(normalizedSharpness(in.eyeSharpness)), 0.42);
    m.add(clamped100(normalizedSharpness(in.headSharpness)), in.eyeVisible ? 0.22 : 0.34);
    m.add(clamped100(normalizedSharpness(in.subjectSharpness)), 0.14);
    m.add(percent(in.eyeConfidence), 0.07);
    m.add(percent(in.headConfidence), 0.04);
    m.add(clamped100(in.poseScore), 0.06);
    m.add(clamped100(in.cropSafetyScore), 0.05);
    auto mean = m.mean();
    if (!mean) return std::nullopt;
    double l = *mean;

    if (in.subjectQualityScore) {
        const double q = *in.subjectQualityScore;
        // A bonus of 0.07 per point above 72, at most 2, given only when an eye is seen; e.g. q =
        // 90 adds 1.26.
        if (in.eyeVisible) l += clamp((q - 72) * 0.07, 0, 2);
        if (q < 35) l -= std::min((35 - q) * 0.16, 4.0);
    }
    // E.g. scale 40 takes off 18 * 0.16 = 2.88; the limit of 7 is reached at about 14.
    if (in.subjectScaleScore && *in.subjectScaleScore < 58) l -= std::min((58 - *in.subjectScaleScore) * 0.16, 7.0);
    if (in.detailQualityScore) {
        const double d = *in.detailQualityScore;
        if (d < 48) {
            l -= std::min((48 - d) * 0.14, 5.5);
        } else if (in.eyeVisible) {
            l += clamp((d - 82) * 0.035, 0, 1);
        }
    }
    // An eye sharpness below 70 caps the score in steps: below 35 gives 44, below 50 gives 56,
    // below 60 gives 66, else 74; e.g. 55 caps at 66.
    if (in.eyeVisible) {
        if (const auto n = normalizedSharpness(in.eyeSharpness); n && *n < 70) {
            const double c = *n < 35 ? 44 : *n < 50 ? 56 : *n < 60 ? 66 : 74;
            l = std::min(l, c);
        }
    } else {
        // Without an eye the cap is 44 if any head reading exists, 36 if only subject readings do,
        // and 30 otherwise.
        double c = 30;
        if (in.headSharpness || in.headConfidence) {
            c = 44;
        } else if (in.subjectSharpness || in.subjectConfidence) {
            c = 36;
        }
        l = std::min(l, c);
    }
    // Applied after the caps, so a cut-off photo ends below them; e.g. 74 becomes 65.12.
    if (in.subjectCutOff) l *= 0.88;
    return clamp(l, 0, 100);
}

std::optional<double> technicalScore(const ImportAIScores& s, const ImportAIUsableFocusAssessment& a) {
    WeightedMean m;
    // With no focus evidence this dominant term is left out, and the mean rests on the small
    // weights that remain.
    if (a.evidence != ImportAIUsableFocusEvidence::none) m.add(clamped100(a.score), 0.68);
    m.add(percent(s.eyeConfidence), 0.06);
    // Head confidence weighs twice as much when focus came only from the head.
    m.add(percent(s.headConfidence), a.evidence == ImportAIUsableFocusEvidence::headBackup ? 0.08 : 0.04);
    m.add(clamped100(s.subjectScaleScore), 0.07);
    m.add(clamped100(s.detailQualityScore), 0.05);
    // Subject quality enters at most as 82, so a very sharp subject cannot lift the mean past that
    // share.
    if (s.subjectQualityScore) m.add(std::min(clamp(*s.subjectQualityScore, 0, 100), 82.0), 0.04);
    m.add(clamped100(s.poseScore), 0.03);
    m.add(clamped100(s.cropSafetyScore), 0.03);
    auto mean = m.mean();
    if (!mean) return std::nullopt;
    double score = *mean;
    if (s.subjectQualityScore && *s.subjectQualityScore < 35)
        score -= std::min((35 - *s.subjectQualityScore) * 0.1, 3.0);
    if (s.subjectScaleScore && *s.subjectScaleScore < 58) score -= std::min((58 - *s.subjectScaleScore) * 0.12, 6.0);
    if (s.detailQualityScore && *s.detailQualityScore < 48)
        score -= std::min((48 - *s.detailQualityScore) * 0.1, 4.0);
    // The focus cap comes after the penalties and before the cut-off factor; e.g. mixed eye focus
    // with eye quality 50 caps at 68, and a cut-off subject then gives 59.84.
    if (const auto cap = ImportAIUsableFocusScorer::technicalScoreCap(a)) score = std::min(score, *cap);
    if (s.subjectCutOff) score *= 0.88;
    return clamp(score, 0, 100);
}

// Each step reads fields filled by the ones before it: detections are cleaned, boxes chosen, focus
// read, geometry scored, then quality and pose, then the focus assessment, then the two technical
// scores.
ImportAIScores makeScores(const std::filesystem::path& imageURL, const std::optional<Image>& image,
                          const std::vector<ImportAIDetection>& rawDetections,
                          std::optional<double> fallbackSubjectSharpness, const ImportAIFocusMeasure& focusMeasure) {
    // An image passed in is used as it is; otherwise the file is decoded once here and shared by
    // every reading below.
    const std::optional<Image> working = image ? image : decodeUpright(imageURL);
    const std::vector<ImportAIDetection> detections = finiteDetections(rawDetections);
    fallbackSubjectSharpness = finite(fallbackSubjectSharpness);

    // Best subject, eye and head come from reliable detections only, while the contextual head
    // search below sees the full finite list.
    const std::vector<ImportAIDetection> reliable = reliableDetections(detections);
    const auto subject = bestDetection(ZuzazadeZidevBoxKind::subject, reliable);
    const auto eye = bestDetection(ZuzazadeZidevBoxKind::eye, reliable);
    auto headDetection = bestDetection(ZuzazadeZidevBoxKind::head, reliable);
    if (!headDetection && eye) headDetection = bestContextualHead(*eye, detections, subject);

    const std::optional<ZuzazadeZidevBox> subjectBox =
        subject ? std::optional<ZuzazadeZidevBox>(subject->box) : std::nullopt;
    std::optional<ZuzazadeZidevBox> headBox;
    if (headDetection) {
        headBox = headDetection->box;
    } else if (eye) {
        // The inferred box lets head sharpness and size be measured and sets headVisible, while
        // headDetection stays empty, so headConfidence stays none.
        headBox = inferredHeadBox(eye->box.centerPoint(), subjectBox);
    }

    ImportAIScores s;
    if (subjectBox) {
        s.subjectSharpness = readWithRetry(working, imageURL, [&](const Image& img) {
            return focusMeasure.focusScore(img, subjectBox);
        });
        // The fallback sharpness is used only when a subject box exists and neither image gave a
        // reading.
        if (!s.subjectSharpness) s.subjectSharpness = fallbackSubjectSharpness;
    }
    if (headBox) {
        s.headSharpness =
            readWithRetry(working, imageURL, [&](const Image& img) { return focusMeasure.focusScore(img, headBox); });
    }
    if (eye) {
        // An eye without a point gives no eye sharpness, although eyeVisible is still set below.
        if (const auto point = eye->point()) {
            s.eyeSharpness = readWithRetry(working, imageURL, [&](const Image& img) {
                return focusMeasure.focusScore(img, *point, headBox, subjectBox, ZuzazadeZidevEyeCropScale::standard);
            });
        }
    }

    if (subjectBox) {
        const auto& b = *subjectBox;
        // A box within 0.012 of any edge counts as cut off; e.g. x = 0.01.
        s.subjectCutOff = b.x <= 0.012 || b.y <= 0.012 || b.x + b.width >= 0.988 || b.y + b.height >= 0.988;
    }
    s.facingDirection = inferredFacingDirection(subjectBox, headBox);
    if (subjectBox) {
        // Space in front is the margin on the side the subject faces, and stays none for any other
        // facing.
        if (s.facingDirection == ImportAIFacingDirection::left) s.spaceInFrontRatio = subjectBox->x;
        if (s.facingDirection == ImportAIFacingDirection::right)
            s.spaceInFrontRatio = 1 - (subjectBox->x + subjectBox->width);
    }
    if (subjectBox) s.subjectAreaRatio = clamp(subjectBox->width * subjectBox->height, 0, 1);
    if (headBox) s.headAreaRatio = clamp(headBox->width * headBox->height, 0, 1);
    s.cropSafetyScore = cropSafetyScore(subjectBox);
    s.subjectScaleScore = subjectScaleScore(s.subjectAreaRatio, s.headAreaRatio);
    // Detail quality needs pixels, so it stays none when no image could be decoded.
    if (working) s.detailQualityScore = detailQualityScore(*working, subjectBox, headBox);
    s.subjectConfidence = subject ? subject->confidence : std::nullopt;
    s.subjectQualityScore =
        subjectQualityScore(s.subjectSharpness, s.subjectConfidence, s.subjectCutOff, s.detailQualityScore);
    s.poseScore = poseScore(subject.has_value(), eye.has_value(), headDetection.has_value(), s.facingDirection,
                            s.spaceInFrontRatio);
    s.headVisible = headBox.has_value();
    s.eyeVisible = eye.has_value();
    s.headConfidence = headDetection ? headDetection->confidence : std::nullopt;
    s.eyeConfidence = eye ? eye->confidence : std::nullopt;

    // The assessment reads the sharpness, visibility and confidence fields set above, and
    // technicalScore reads its result.
    const ImportAIUsableFocusAssessment assessment = ImportAIUsableFocusScorer::assess(s);
    s.usableFocusScore = assessment.score;
    s.usableFocusBand = assessment.band;
    s.usableFocusDetail = assessment.detail;
    s.eyeFocusQuality = ImportAIUsableFocusScorer::calibratedSharpness(s.eyeSharpness);
    s.headFocusQuality = ImportAIUsableFocusScorer::calibratedSharpness(s.headSharpness);

    s.technicalScore = technicalScore(s, assessment);
    s.legacyTechnicalScore = legacyTechnicalScore({
        .subjectSharpness = s.subjectSharpness,
        .headSharpness = s.headSharpness,
        .eyeSharpness = s.eyeSharpness,
        .subjectQualityScore = s.subjectQualityScore,
        .subjectScaleScore = s.subjectScaleScore,
        .detailQualityScore = s.detailQualityScore,
        .subjectConfidence = s.subjectConfidence,
        .headConfidence = s.headConfidence,
        .eyeConfidence = s.eyeConfidence,
        .poseScore = s.poseScore,
        .cropSafetyScore = s.cropSafetyScore,
        .subjectCutOff = s.subjectCutOff,
        .eyeVisible = s.eyeVisible,
    });
    return s;
}

}  // namespace kelvora::ImportAIAnalyzer
