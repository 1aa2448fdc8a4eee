#pragma once
// The built-in classical part detectors that a model-pack artifact may name
// in its metadata instead of holding a network: an eye detector (dark,
// round blobs, for the eye stage's head crops) and a head estimator (the
// strongest eye-like blob of a subject crop and a square head box around it).
//
// Both look for a pupil on V = max(R, G, B), since a pupil is dark in every
// channel: over a range of radii, the scale-normalised Laplacian of Gaussian
// times the isotropy of the Hessian (which rejects edges and ridges), plus the
// darkness of a disk against the ring around it; then soft priors on place and
// size, local maxima and suppression of overlapping blobs. A logistic mapping
// turns a blob's score into a confidence.
//
// Pure functions of their arguments; any thread. Work is bounded by the image
// size (the caller scales it to the input size first) and the radius count.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/core/zuzazade_zidev_box.h"

namespace kelvora {

// What a classical artifact's metadata names, checked and completed with
// the defaults of its kind.
struct ClassicalDetectorSettings {
    enum class Kind { eyeBlob, headFromEye };
    static constexpr int currentVersion = 1;
    // Largest input side a classical detector accepts: with the radius bounds
    // it keeps one run to a bounded amount of filtering.
    static constexpr int maximumInputSide = 1024;

    Kind kind = Kind::eyeBlob;
    int version = currentVersion;

    // Blob search, in pixels of the (scaled) input image.
    double minimumRadius = 3;
    double maximumRadius = 20;
    int radiusCount = 9;
    double contrastWeight = 1.0;  // weight of the disk-against-ring darkness
    // Weight w of the pupil's enclosure: a blob's score is scaled by
    // (1 + w e) / (1 + w), where e (0...1) is the share of its contrast that
    // the darkest sector of its ring keeps (PupilCues). 0: not measured.
    double enclosureWeight = 0;
    // Weight u of a coloured iris or eye ring: a blob's score is scaled by
    // 1 + u c, where c (0...1) is how much more colourful (chroma, max less
    // min of R, G, B) its ring (1.2...2.5 radii) is than the face around it
    // (2.5...4 radii). 0: not measured.
    double irisWeight = 0;
    int candidateCount = 4;       // rows returned at most

    // Priors, as fractions of the image. Eye: a Gaussian around the centre;
    // head: full weight in the upper part, fading below it.
    double centreSigma = 0.3;
    double upperFraction = 0.35;
    double lowerFade = 0.12;
    // Radii outside this band (fractions of the image's longer side) fade out.
    double minimumRadiusFraction = 0.012;
    double maximumRadiusFraction = 0.06;

    // Head box: side = headRadii x blob radius, at least minimumHeadFraction
    // of the image's longer side.
    double headRadii = 7;
    double minimumHeadFraction = 0.10;

    // Confidence = 1 / (1 + exp(-slope x (score - midpoint))).
    double logisticSlope = 8;
    double logisticMidpoint = 0.42;

    // The "classicalDetector" object of a metadata map: {"kind", "version",
    // "parameters"}. Unknown kind, unsupported version, unknown parameter or a
    // value out of its range: the error text.
    static std::expected<ClassicalDetectorSettings, std::string> fromJson(const nlohmann::json& descriptor);
    static std::string_view kindName(Kind kind);
    // The one kind of box it finds.
    ZuzazadeZidevBoxKind boxKind() const {
        return kind == Kind::headFromEye ? ZuzazadeZidevBoxKind::head : ZuzazadeZidevBoxKind::eye;
    }
};

// An 8-bit RGB image, rows top first.
struct ClassicalDetectorImage {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
};

// A blob in pixels of the image, with its score after the priors.
struct ClassicalBlob {
    double x = 0;
    double y = 0;
    double radius = 0;
    double score = 0;
};

// What sets a pupil apart from any dark spot, measured on V = max(R, G, B)
// (0...1, unblurred) around a blob: the mean of its core (0.7 radii) against
// the ring around it (1.2...2.5 radii) in eight sectors, each read at the
// brightest of three bands, since an iris or eye ring lies nearer or farther
// as the blob covers less or more of the eye. A pupil is enclosed by a
// brighter iris, eye ring or face on every side; a dark spot where dark
// plumage meets a bright beak, or a gap between feathers, is bright on one
// side only.
struct PupilCues {
    double contrast = 0;   // mean of the sectors, less the core's mean
    double enclosure = 0;  // the darkest sector, less the core's mean
    double core = 0;       // the core's mean
    double highlight = 0;  // brightest pixel within 0.8 radii above the core's mean (a catchlight)
};

// One output row: a box as fractions of the image and its confidence.
struct ClassicalDetection {
    ZuzazadeZidevBoxKind kind = ZuzazadeZidevBoxKind::eye;
    ZuzazadeZidevBox box;  // unclipped; the caller's decoding clamps it
    double confidence = 0;
};

namespace ClassicalPartDetectors {

// The source of every head the head estimator emits: a head estimated around
// an eye, not detected.
inline constexpr std::string_view estimatedHeadSource = "estimated-eye-context";

// Blobs found by the settings's search and priors, strongest first, overlapping
// ones suppressed, at most candidateCount.
std::vector<ClassicalBlob> blobs(const ClassicalDetectorImage& image, const ClassicalDetectorSettings& settings);

double confidence(double score, const ClassicalDetectorSettings& settings);

// The pupil cues of a blob of `image`; all zero for a blob whose ring leaves
// the image.
PupilCues pupilCues(const ClassicalDetectorImage& image, const ClassicalBlob& blob);

// The rows of the settings's kind: eyes (box = the blob's circle) or heads
// (a square box around each blob), strongest first.
std::vector<ClassicalDetection> detect(const ClassicalDetectorImage& image, const ClassicalDetectorSettings& settings);

}  // namespace ClassicalPartDetectors

}  // namespace kelvora
