#pragma once
// The common ground on which burst ranking compares the frames of one burst.
// Each frame's score rests on what its own detectors found (an eye in one
// frame, none in the next, an eye estimate on another spot of a reframed
// copy); compared so, a sharp frame can lose to a softer one. Here every
// frame is read at the same places instead: its focus map (ImportAIFocusMap,
// noise-matched readings over the whole frame) is averaged over the bird and,
// with extra weight, around the eye (or else the head) that the burst's best
// frame found reliably, each frame aligned to that frame first.
//
// Places: the reference frame is the best frame (highest technical score,
// then sharper subject) with a reliable eye; else the best with a reliable
// head detection; else the best frame. Its eye (or head centre) is the agreed
// place. A frame whose chosen subject box has the reference's size within
// `alignedSizeTolerance` (else, in a photo of several birds, whose reliable
// subject box of that size lies nearest the reference's) is aligned by the
// boxes' centres and scale (the bird moved, or the frame was zoomed a
// little); any other frame is taken as framed alike (bursts differ by small shifts and zooms). The bird is the
// union of the frames' subject boxes so aligned (the whole frame when no
// frame has one).
//
// The agreed eye: the eyes the aligned frames show (each one's first review
// pair's), carried into the reference frame, are grouped within
// `agreedEyeReach` of the reference subject's longer side; the place that
// most of them share (at least two, and more than half) is the burst's eye.
// Where they agree on none, the frames that show no eye offer their most
// confident eye detection at `weakEyeFloor`, and the place most of all these
// share (at least three, and more than half) is. Each aligned frame that shows no
// eye of its own, or one far from it, gets that eye: its own eye detection
// of any confidence within reach of the place carried into it, else the best
// frame's eye of the group carried over (its box scaled alike) when that
// lands inside one of the frame's subject boxes, so that what
// is shown of it looks at the eye the burst found.
//
// Pure functions of their arguments; any thread.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_ai_analysis_parts.h"
#include "engine/core/zuzazade_zidev_box.h"

namespace kelvora::ImportAIBurstEvidence {

// Where the comparison is centred: the agreed eye, the agreed head, or
// nowhere in particular (the whole bird alike).
enum class Basis { eye, head, subject };
// "eye", "head", "subject".
std::string_view toString(Basis basis);

// Weight of the agreed place's neighbourhood against one cell of the bird,
// and its spread in cells (a Gaussian): about half the figure then comes from
// around the eye, half from the whole bird.
inline constexpr double placeWeight = 4;
inline constexpr double placeSpread = 1.5;
// Subject boxes whose width and height agree within this share align frames.
inline constexpr double alignedSizeTolerance = 0.1;
// Two eyes carried into the reference frame are the same eye within this
// share of the reference subject box's longer side (in pixels): the subject
// boxes of a burst's frames differ by a few per cent, and so does what they
// align. A frame's own eye is overruled only beyond twice this reach.
inline constexpr double agreedEyeReach = 0.1;
// A frame that shows no eye offers the burst its most confident eye
// detection at this confidence (a weak eye, under the reliability floor of
// the photo's own pairs): a single reading so low is not shown, the same
// reading in most frames of a burst is.
inline constexpr double weakEyeFloor = 0.25;
// `source` of an eye carried from the burst's agreed eye into a frame.
inline constexpr std::string_view agreedEyeSource = "burst-agreed-eye";

struct Comparison {
    Basis basis = Basis::subject;
    // The agreed place in the reference frame; none for `subject`.
    std::optional<ZuzazadeZidevPoint> place;
    // The common-evidence focus of each frame, in the order given (the focus
    // measure's units: higher is sharper).
    std::vector<double> focus;
    // The agreed eye carried into each frame, in the order given, for the
    // frames whose own eye lies elsewhere or is missing; none for the others
    // and for every frame when the burst agrees on no eye.
    std::vector<std::optional<ImportAIDetection>> agreedEye;
};

// The comparison of the given frames (analyses of one burst, none null; the
// burst ranking passes its candidates in burst order). None when fewer than
// two are given, when one has no focus map, or when two maps were not read
// the same way (frames of different sizes): such frames share no evidence.
std::optional<Comparison> compare(std::span<const ImportAIAnalysis* const> frames);

}  // namespace kelvora::ImportAIBurstEvidence
