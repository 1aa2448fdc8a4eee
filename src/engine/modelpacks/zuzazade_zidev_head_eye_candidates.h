#pragma once
// Head and eye candidates of the auto-labeler and the rules that judge them:
// heads found in crops around subjects, eyes found in crops around heads
// (both mapped back to whole-image coordinates), which subject a head belongs
// to, which eye belongs to a head and how well it sits, how sharp head and eye
// are, and how heads are scored, suppressed as duplicates and chosen. Pure
// functions of their arguments apart from model runs; any thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/core/zuzazade_zidev_box.h"
#include "engine/imaging/image.h"
#include "engine/modelpacks/active_model_pack.h"
#include "engine/modelpacks/confidence_calibration.h"
#include "engine/modelpacks/model_execution_receipt.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"

namespace kelvora {

struct ZuzazadeZidevHeadCandidate {
    ZuzazadeZidevBox box;                                // whole-image coordinates
    std::optional<ZuzazadeZidevSuggestedBox> suggestion;  // absent for a caller's head region
    std::int64_t sourceIndex = 0;                        // position in the list it came from
    std::optional<ZuzazadeZidevBox> subjectBox;          // subject whose crop produced it
    // The head detector's own score before the artifact's calibration; the
    // coherence pass's head floor reads it (absent: the suggestion's value).
    std::optional<double> detectorScore;
    friend bool operator==(const ZuzazadeZidevHeadCandidate&, const ZuzazadeZidevHeadCandidate&) = default;
};

struct ZuzazadeZidevHeadEyeCandidate {
    ZuzazadeZidevHeadCandidate head;  // the head whose crop produced the eye
    ZuzazadeZidevSuggestedBox eye;    // kind eye, whole-image coordinates
    // The eye detector's own score before the artifact's calibration; the
    // candidate floor reads it (absent: the eye's confidence), so a
    // calibration changes the eye's value, not whether it is a candidate.
    std::optional<double> detectorScore;
    friend bool operator==(const ZuzazadeZidevHeadEyeCandidate&, const ZuzazadeZidevHeadEyeCandidate&) = default;
};

// Sharpness of a head and of its eye, 0...100.
struct ZuzazadeZidevHeadFocusMetrics {
    std::optional<double> headQuality;
    std::optional<double> eyeQuality;
    friend bool operator==(const ZuzazadeZidevHeadFocusMetrics&, const ZuzazadeZidevHeadFocusMetrics&) = default;
};

// Metrics per head candidate; equal candidates share one entry. The lists are
// a handful long, so a flat list with equality look-up serves as the map.
struct ZuzazadeZidevHeadFocusMetricsMap {
    std::vector<std::pair<ZuzazadeZidevHeadCandidate, ZuzazadeZidevHeadFocusMetrics>> entries;
    const ZuzazadeZidevHeadFocusMetrics* find(const ZuzazadeZidevHeadCandidate& head) const;
    void set(const ZuzazadeZidevHeadCandidate& head, ZuzazadeZidevHeadFocusMetrics metrics);
};

struct ZuzazadeZidevHeadCropResult {
    std::vector<ZuzazadeZidevHeadCandidate> candidates;
    std::optional<ModelExecutionReceipt> receipt;
};

struct ZuzazadeZidevEyeCropResult {
    std::vector<ZuzazadeZidevHeadEyeCandidate> candidates;
    std::vector<ModelExecutionReceipt> receipts;
};

class ZuzazadeZidevHeadEyeRules {
public:
    using Box = ZuzazadeZidevBox;
    using Head = ZuzazadeZidevHeadCandidate;
    using Eye = ZuzazadeZidevHeadEyeCandidate;
    using Metrics = ZuzazadeZidevHeadFocusMetricsMap;

    // An estimated head (one the head stage marks as estimated around an eye)
    // counts only when its centre lies in this upper share of its subject
    // box: a bird's head is in its upper part, and a dark round spot lower
    // down is plumage, a leg or the background.
    static constexpr double estimatedHeadUpperShare = 0.5;
    // The confidence an eye needs to count as evidence (the analysis's eye
    // floor); the closer look keeps only heads with such an eye.
    static constexpr double reliableEyeConfidence = 0.35;
    // The closer look runs on a subject crop at least this many times the
    // eye model's input side (where the head stage saw a small eye as a few
    // pixels), in tiles of the photo seen at `closerLookScale` model pixels
    // per photo pixel (fewer when more than `closerLookMaximumTiles` would
    // be needed), keeping the `closerLookCandidates` strongest eyes.
    static constexpr double closerLookReduction = 2;
    static constexpr double closerLookScale = 0.75;
    static constexpr int closerLookMaximumTiles = 16;
    static constexpr std::size_t closerLookCandidates = 4;
    // An estimated head around an eye found by the closer look spans this
    // share of its tile's side.
    static constexpr double closerLookHeadShare = 0.15;

    // --- geometry ---
    static double area(const Box& a);
    static double intersection(const Box& a, const Box& b);
    static double iou(const Box& a, const Box& b);
    static double containment(const Box& a, const Box& b);
    static double centreDistance(const Box& a, const Box& b);
    static bool inside(ZuzazadeZidevPoint p, const Box& a, double margin);
    static bool headInSubject(const Box& head, const Box& subject);
    static bool sameSubject(const Box& t, const Box& s);
    // A crop-relative box mapped out of the crop box into the whole image.
    static Box mappedOut(const Box& relative, const Box& crop);
    // The crop box around a head that the eye model looks at.
    static Box eyeCropBox(const Box& head);

    // --- crop stages (errors of a model run are passed on) ---
    // Each crop's run reads its context (ConfidenceContext): a calibration
    // with context maps the crop's scores with it. `contexts` holds one per
    // head; a head without one runs without context. `reduced`, when given,
    // is the same picture smaller: a crop it still holds at the model's
    // input size is cut from it (ZuzazadeZidevFocusMeasure::modelCrop).
    static std::expected<ZuzazadeZidevHeadCropResult, ZuzazadeZidevModelRunError> predictHeadsFromSubjectCrop(
        const Image& image, const Box& subjectBox, const std::filesystem::path& headModelURL,
        const ActiveModelArtifact* expected, const ConfidenceContext& context = {}, const Image* reduced = nullptr);
    static std::expected<ZuzazadeZidevEyeCropResult, ZuzazadeZidevModelRunError> predictEyesFromHeadCrops(
        const Image& image, const std::vector<Head>& heads, const std::filesystem::path& eyeModelURL,
        const ActiveModelArtifact* expected, const std::vector<ConfidenceContext>& contexts = {},
        const Image* reduced = nullptr);

    // The closer look: the eye model searches tiles of a subject crop much
    // larger than its input at about the photo's own resolution, and an
    // estimated head (source `estimatedHeadSource`) is set around each of
    // the strongest eyes it finds, for the eye stage to search again at the
    // head's scale. Empty for a crop smaller than `closerLookReduction`
    // input sides; every run's receipt joins `receipts`. A tile `reduced`
    // still holds at the input size is cut from it. Errors of a model run
    // are passed on.
    static std::expected<ZuzazadeZidevHeadCropResult, ZuzazadeZidevModelRunError> predictHeadsFromEyeTiles(
        const Image& image, const Box& subjectBox, const std::filesystem::path& eyeModelURL,
        const ActiveModelArtifact* expected, std::vector<ModelExecutionReceipt>& receipts,
        const Image* reduced = nullptr);

    // The context of the eye stage's search in a head's crop: the head's
    // confidence (1 for a head the photographer drew), the photo's birdness,
    // and the confidence of the subject the head was found in (1 for a
    // subject the photographer drew; absent for the saliency stand-in, which
    // has none). A head found without a subject crop takes the most
    // confident subject it lies in.
    static ConfidenceContext eyeContext(const Head& head, const std::vector<ZuzazadeZidevSuggestedBox>& subjects,
                                        const std::optional<Box>& drawnSubject, std::optional<double> bird);

    // --- candidates and judgements ---
    static std::vector<Head> eyeHeadCandidates(const std::optional<Box>& existingHeadBox,
                                               const std::vector<ZuzazadeZidevSuggestedBox>& suggestions);
    static ZuzazadeZidevPoint normalizedPoint(ZuzazadeZidevPoint p, const Box& b);
    static double edgeMargin(ZuzazadeZidevPoint p, const Box& b);
    static double eyeScore(const Eye& eye, const Box& headBox);
    // The scores of a head's eye candidates read together: a bird facing the
    // camera shows both eyes, about level and of like size either side of
    // its face's middle, with the bill's base between them. Where two
    // candidates set apart by a quarter to four fifths of the head's width
    // have a third near their middle, both are placed as their middle is
    // (each eye of a face sits off its centre by nature) and the third gets
    // no credit for its place (it is the face's centre, not an eye).
    // Otherwise each is eyeScore.
    static std::vector<double> eyeScores(const std::vector<Eye>& eyes, const Box& headBox);
    static std::vector<Eye> compatibleEyeCandidates(const Head& head, const std::vector<Box>& subjectBoxes,
                                                    const std::vector<Eye>& eyes);
    static std::optional<Eye> bestEyeCandidate(const Head& head, const std::vector<Box>& subjectBoxes,
                                               const std::vector<Eye>& eyes);
    static std::optional<Box> associatedSubjectBox(const Head& head, const std::vector<Box>& subjectBoxes);

    // 0...100 from a raw focus reading: 80 gives 50, 320 and above 100.
    static double focusQuality(double rawReading);
    // Head and eye sharpness per head; empty for a null image.
    static Metrics headFocusMetrics(const std::vector<Head>& heads, const std::vector<Box>& subjectBoxes,
                                    const std::vector<Eye>& eyes, const Image& image);
    // Head score with its eye (looked up against `subjectList`).
    static double headScore(const Head& head, const std::optional<Eye>& eye, const Metrics& metrics);
    static std::vector<Head> nonMaxSuppressedHeadCandidates(const std::vector<Head>& heads,
                                                            const std::vector<Box>& subjectBoxes,
                                                            const std::vector<Eye>& eyes, const Metrics& metrics);
    static std::optional<Head> bestHeadCandidate(const std::vector<Head>& heads, const std::optional<Box>& subjectBox,
                                                 const std::vector<Eye>& eyes, const Metrics& metrics);
};

}  // namespace kelvora
