/*
 * Produces the suggested boxes, stage records and sharpness of one photo by chaining model stages.
 * First a birdness classification decides whether heads and eyes are searched at all. The subject
 * model then runs on the whole picture, with a second look and a concurrent saliency fallback when
 * it finds no subject. The head model searches up to four subject crops, and the eye model
 * searches the heads, with a closer eye-tile look per crop when no eye is reliable. Each stage
 * appends one record to stageExecutions and its model version to the parts joined by
 * pipelineVersion. A failing stage either aborts analyze or is recorded when
 * allowModelFailureFallback is set.
 */
#include "engine/modelpacks/zuzazade_zidev_auto_labeler.h"

#include <algorithm>

#include "base/claimed_task.h"
#include "base/date.h"
#include "engine/imaging/image_display_orientation.h"
#include "engine/imaging/image_orientation_registry.h"
#include "engine/imaging/import_photo_visual_decoder.h"
#include "engine/modelpacks/model_execution_receipt.h"
#include "engine/modelpacks/zuzazade_zidev_coherence.h"
#include "engine/modelpacks/zuzazade_zidev_focus_measure.h"
#include "engine/modelpacks/zuzazade_zidev_head_eye_candidates.h"
#include "engine/modelpacks/zuzazade_zidev_subject_finders.h"

namespace kelvora {
namespace {

using P = ZuzazadeZidevCoreMLPredictor;
using Stage = ImportAIAnalysisStage;
using Failure = ImportAIStageFailureKind;
using Fallback = ImportAIStageFallbackKind;
using RunError = ZuzazadeZidevModelRunError;

// Detail texts that the stages append, space-separated, to a record's detail.
constexpr const char* kCpuFallbackText = "Preferred Core ML compute failed; inference used CPU fallback.";
constexpr const char* kSaliencyText = "Saliency fallback supplied the subject region.";
constexpr const char* kSecondLookText = "A second look at the best candidate's region found the subject.";

// A record of zero length (start equals finish) with no model versions; it adds nothing to the
// pipeline version.
ImportAIStageExecution missingRecord(Stage stage, const char* detail) {
    ImportAIStageExecution r;
    r.stage = stage;
    r.startedAt = r.finishedAt = Date::now();
    r.failureKind = Failure::missingModel;
    r.detail = detail;
    return r;
}

// The record of a stage whose run failed, with the receipt fields of an
// integrity mismatch carried by the error.
ImportAIStageExecution failedRecord(Stage stage, const std::string& version, Date startedAt, const RunError& error) {
    ImportAIStageExecution r;
    r.stage = stage;
    r.expectedModelVersion = version;
    r.startedAt = startedAt;
    r.finishedAt = Date::now();
    // The failure kind and text come from the run error, unless an integrity mismatch carries its
    // own detail, which then replaces both.
    r.failureKind = P::stageFailureKind(error);
    r.detail = error.description();
    if (error.coreML && error.coreML->kind == ZuzazadeZidevCoreMLError::Case::modelArtifactIntegrityMismatch) {
        const auto& validation = error.coreML->validation;
        ImportAIModelReceiptIntegrity::apply(validation, r);
        if (validation && validation->failureDetail) {
            r.failureKind = Failure::integrityMismatch;
            r.detail = validation->failureDetail;
        }
    }
    return r;
}

// Whether the birdness says the photo is likely not a bird: not_bird at least
// 0.6, at least the bird confidence and 0.15 above it, labelled not_bird.
bool likelyNonBird(const std::optional<ImportAIBirdClassification>& c) {
    if (!c || c->label != "not_bird") return false;
    const double notBird = c->notBirdConfidence.value_or(0), bird = c->birdConfidence.value_or(0);
    // A missing confidence counts as 0. For example, not_bird 0.7 with bird 0.5 passes (gap 0.2),
    // while not_bird 0.7 with bird 0.6 fails (gap 0.1).
    return notBird >= 0.6 && bird <= notBird && notBird - bird >= 0.15;
}

// The record of a part stage left out because the photo is likely not a
// bird: nothing was expected to run, so it is no problem of the analysis.
ImportAIStageExecution notABirdRecord(Stage stage) {
    // Carries no failure kind and no model version, so the skipped stage neither reports a problem
    // nor joins the pipeline version.
    ImportAIStageExecution r;
    r.stage = stage;
    r.startedAt = r.finishedAt = Date::now();
    r.detail = "Skipped because the photo is likely not a bird.";
    return r;
}

RunError unreadable(const std::filesystem::path& url) { return ZuzazadeZidevCoreMLError::unreadableImage(url.string()); }

// Record of a stage that ran over crops: executed when any receipt came back.
ImportAIStageExecution cropStageRecord(Stage stage, const std::string& version, Date startedAt,
                                       const std::vector<ModelExecutionReceipt>& receipts, const char* noInputText,
                                       const char* noReceiptText, bool hadInput) {
    ImportAIStageExecution r;
    r.stage = stage;
    r.expectedModelVersion = version;
    r.startedAt = startedAt;
    r.finishedAt = Date::now();
    // No receipt means the model never ran; hadInput picks the text for "no crops to run on" over
    // "ran but gave no receipt".
    if (receipts.empty()) {
        r.failureKind = Failure::upstreamUnavailable;
        r.detail = hadInput ? noReceiptText : noInputText;
    } else {
        // The model version counts as executed only when at least one receipt exists.
        r.executedModelVersion = version;
        r.fallbackKind = fallbackKind(receipts);
        if (r.fallbackKind == Fallback::cpuCompute) r.detail = kCpuFallbackText;
    }
    return r;
}

// The subject detector's second look (ZuzazadeZidevSubjectFinders::secondLook)
// when its first found no subject at the floor: its boxes replace the first
// look's when it finds one there. Whether they were replaced; a second look
// that fails or finds nothing more leaves the first look's boxes.
// The look reads the reduced picture when that holds as many pixels across
// the looked-at region as the look keeps (always for the whole photo, when
// there is no candidate), else the full-size picture.
bool secondLook(const Image& image, const Image& whole, const std::filesystem::path& modelURL,
                const ZuzazadeZidevAllowedKinds& kinds, const ActiveModelArtifact* expected,
                std::vector<ZuzazadeZidevSuggestedBox>& suggestions) {
    using Finders = ZuzazadeZidevSubjectFinders;
    // The most confident subject is chosen; a missing confidence counts as 0, and on ties the
    // earlier box stays.
    const ZuzazadeZidevSuggestedBox* best = nullptr;
    for (const auto& s : suggestions)
        if (s.kind == ZuzazadeZidevBoxKind::subject && (!best || s.confidence.value_or(0) > best->confidence.value_or(0)))
            best = &s;
    // A first look already at the floor needs no second look.
    if (best && best->confidence.value_or(0) >= Finders::secondLookBelow) return false;
    // Whether a picture resolves the best box enough. The box fraction times the picture side,
    // grown by a margin on both sides (1 + 2 × secondLookMargin), must reach secondLookMaximumSide
    // on its longer side. With no candidate, the whole photo is looked at, and the reduced picture
    // always qualifies.
    const auto heldBy = [&](const Image& picture) {
        if (!best) return true;
        const double grown = 1 + 2 * Finders::secondLookMargin;
        const double w = std::clamp(best->box.width, 0.0, 1.0) * picture.width() * grown;
        const double h = std::clamp(best->box.height, 0.0, 1.0) * picture.height() * grown;
        return std::max(w, h) >= Finders::secondLookMaximumSide;
    };
    const auto look = Finders::secondLook(heldBy(whole) ? whole : image, best ? std::optional(best->box) : std::nullopt);
    if (!look) return false;
    auto again = P::predictWithReceipt(look->image, modelURL, kinds, expected, expected ? std::optional(Stage::subject)
                                                                                         : std::nullopt);
    if (!again) return false;
    std::vector<ZuzazadeZidevSuggestedBox> found;
    bool reliable = false;
    for (auto s : again->suggestions) {
        // Boxes are converted through fromSecondLook against the looked-at region. Any box it
        // rejects, or one thinner or shorter than minimumBoxSide, is dropped.
        const auto box = Finders::fromSecondLook(s.box, look->region);
        if (!box || box->width < P::minimumBoxSide || box->height < P::minimumBoxSide) continue;
        s.box = *box;
        // Replacement needs at least one subject at the same floor that triggered the second look.
        reliable = reliable || (s.kind == ZuzazadeZidevBoxKind::subject && s.confidence.value_or(0) >= Finders::secondLookBelow);
        found.push_back(std::move(s));
    }
    // In every failing case, found is discarded and the caller's suggestions stay as they were.
    if (!reliable) return false;
    suggestions = P::rankedSuggestions(std::move(found));
    return true;
}

// The eye stage's closer look (ZuzazadeZidevHeadEyeRules::predictHeadsFromEyeTiles)
// at each subject crop whose heads gave no reliable eye: a small eye in a
// large subject (a flying heron's) is a few pixels where the head stage
// looks, and may sit low in the subject box, where that stage's estimates
// are not taken. The heads it sets around eyes found at about the photo's
// resolution are searched again by the eye stage, and the one whose eye it
// is surest of joins `heads` (with its context) and its eyes `eyes`, when
// that eye is reliable; every model run's receipt joins `receipts`.
std::expected<void, RunError> closerLook(const Image& image, const Image* whole,
                                         const std::vector<ZuzazadeZidevBox>& crops,
                                         std::vector<ZuzazadeZidevHeadCandidate>& heads,
                                         const std::vector<ZuzazadeZidevSuggestedBox>& suggestions,
                                         std::vector<ZuzazadeZidevHeadEyeCandidate>& eyes,
                                         std::vector<ConfidenceContext>& contexts, const std::filesystem::path& eyeURL,
                                         const ActiveModelArtifact* expected,
                                         const std::optional<ZuzazadeZidevBox>& drawnSubject, std::optional<double> bird,
                                         std::vector<ModelExecutionReceipt>& receipts) {
    using Rules = ZuzazadeZidevHeadEyeRules;
    for (const auto& crop : crops) {
        // A crop is skipped when any eye already found for a head in that crop reaches
        // reliableEyeConfidence.
        const bool reliable = std::ranges::any_of(eyes, [&](const ZuzazadeZidevHeadEyeCandidate& e) {
            return e.head.subjectBox == crop && e.eye.confidence.value_or(0) >= Rules::reliableEyeConfidence;
        });
        if (reliable) continue;
        auto found = Rules::predictHeadsFromEyeTiles(image, crop, eyeURL, expected, receipts, whole);
        // An error aborts the whole closer look, including crops not yet reached; the caller rolls
        // back the heads added so far.
        if (!found) return std::unexpected(found.error());
        if (found->candidates.empty()) continue;
        std::vector<ConfidenceContext> headContexts;
        for (const auto& h : found->candidates)
            headContexts.push_back(Rules::eyeContext(h, suggestions, drawnSubject, bird));
        auto searched =
            Rules::predictEyesFromHeadCrops(image, found->candidates, eyeURL, expected, headContexts, whole);
        if (!searched) return std::unexpected(searched.error());
        // Receipts of the eye search join even when no head ends up chosen.
        receipts.insert(receipts.end(), searched->receipts.begin(), searched->receipts.end());
        // One head per subject: the one whose eye the eye stage is surest of.
        std::optional<std::size_t> chosen;
        // Starting at the reliability floor means only a reliable eye can choose a head. With >=,
        // a later equal eye wins: confidences 0.7, 0.9 and 0.9 over a floor of 0.6 choose index 2.
        double surest = Rules::reliableEyeConfidence;
        for (std::size_t i = 0; i < found->candidates.size(); ++i) {
            const auto best = Rules::bestEyeCandidate(found->candidates[i], {crop}, searched->candidates);
            if (best && best->eye.confidence.value_or(0) >= surest) {
                chosen = i;
                surest = *best->eye.confidence;
            }
        }
        if (!chosen) continue;
        const auto& h = found->candidates[*chosen];
        heads.push_back(h);
        // The context is pushed with its head, keeping contexts index-aligned with heads for the
        // caller.
        contexts.push_back(headContexts[*chosen]);
        // Only the chosen head's eyes join; the other candidates' eyes are dropped.
        for (const auto& e : searched->candidates)
            if (e.head == h) eyes.push_back(e);
    }
    return {};
}

}  // namespace

std::string ZuzazadeZidevAutoLabeler::pipelineVersion(const std::vector<std::string>& parts) {
    // Duplicates are removed while keeping first-seen order, so {"a", "b", "a"} gives "a+b".
    std::vector<std::string> unique;
    for (const auto& p : parts)
        if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(p);
    // With no version at all, the fallback pipeline version stands in.
    if (unique.empty()) return std::string(fallbackPipelineVersion);
    std::string out = unique.front();
    for (std::size_t i = 1; i < unique.size(); ++i) out += "+" + unique[i];
    return out;
}

std::optional<Image> ZuzazadeZidevAutoLabeler::uprightDecode(const std::filesystem::path& url) {
    if (url.empty()) return std::nullopt;
    // An orientation registered for the path takes precedence over the one read from the file's
    // metadata.
    auto orientation = ImageOrientationRegistry::shared().registeredOrientation(url);
    const auto o = orientation ? *orientation : metadataOrientation(url);
    auto decoded = ImportPhotoVisualDecoder::rawImage(url);
    if (!decoded) return std::nullopt;
    // The orientation is applied after decoding, so every stage sees the picture upright.
    return applying(o, *decoded);
}

std::expected<ZuzazadeZidevAutolabelResult, ZuzazadeZidevModelRunError> ZuzazadeZidevAutoLabeler::analyze(
    const ZuzazadeZidevAutoLabelRequest& q) {
    // A given display image avoids a decode; otherwise the file is decoded upright, or nothing
    // when that fails.
    const std::optional<Image> image = q.displayImage ? q.displayImage : uprightDecode(q.imageURL);
    // What the whole-photo stages look at: the reduced picture when given.
    const std::optional<Image> whole = q.wholeImage && image ? q.wholeImage : image;
    ZuzazadeZidevAutolabelResult result;
    std::vector<std::string> parts;

    // A given classification is reused; otherwise birdness is classified on the whole picture, or
    // left empty without one.
    if (q.birdClassification) result.birdClassification = q.birdClassification;
    else if (whole) result.birdClassification = ZuzazadeZidevSubjectFinders::classifyBirdness(*whole, q.birdnessModelURL);
    // Heads and eyes are estimated only inside what may be a bird (or in a
    // head the photographer drew).
    const bool partsWanted = q.existingHeadBox || !likelyNonBird(result.birdClassification);
    // The birdness model's version is the first part of the pipeline version.
    if (result.birdClassification) parts.push_back(result.birdClassification->modelVersion);

    // Subject stage.
    std::vector<ZuzazadeZidevSuggestedBox> suggestions;
    ImportAIStageExecution subjectRecord;
    const auto anySubjectIn = [](const std::vector<ZuzazadeZidevSuggestedBox>& boxes) {
        return std::any_of(boxes.begin(), boxes.end(),
                           [](const auto& s) { return s.kind == ZuzazadeZidevBoxKind::subject; });
    };
    // The saliency map stands in when neither look finds a subject. When the
    // first finds none, it is read on the side lane while the second looks.
    std::optional<ClaimedTask<std::optional<ZuzazadeZidevBox>>> salient;
    // Without a subject model, suggestions stay empty; the saliency fallback below can still
    // supply a subject.
    if (!q.modelURL) {
        subjectRecord = missingRecord(Stage::subject, "Subject model is missing.");
    } else {
        const Date startedAt = Date::now();
        const auto v = P::modelVersion(*q.modelURL);
        // With a separate head model, the subject model offers subjects only; without one, its
        // head boxes feed the head list later.
        ZuzazadeZidevAllowedKinds kinds = q.headModelURL ? std::set{ZuzazadeZidevBoxKind::subject}
                                                         : std::set{ZuzazadeZidevBoxKind::subject, ZuzazadeZidevBoxKind::head};
        // No whole picture turns into an unreadable-image error handled like any failed run.
        auto run = whole ? P::predictWithReceipt(*whole, *q.modelURL, kinds,
                                                 q.expectedSubjectArtifact ? &*q.expectedSubjectArtifact : nullptr,
                                                 Stage::subject)
                         : std::expected<PredictionResult, RunError>(std::unexpected(unreadable(q.imageURL)));
        if (run) {
            suggestions = run->suggestions;
            subjectRecord.stage = Stage::subject;
            subjectRecord.expectedModelVersion = subjectRecord.executedModelVersion = v;
            subjectRecord.startedAt = startedAt;
            subjectRecord.finishedAt = Date::now();
            if (run->receipt.usedCPUFallback) {
                subjectRecord.fallbackKind = Fallback::cpuCompute;
                subjectRecord.detail = kCpuFallbackText;
            }
            if (q.expectedSubjectArtifact) {
                auto validation = ImportAIModelReceiptIntegrity::validate(
                    Stage::subject, *q.expectedSubjectArtifact, run->receipt.modelURL, run->receipt.artifactSHA256);
                ImportAIModelReceiptIntegrity::apply(validation, subjectRecord);
                // Boxes from an artifact that fails validation are discarded.
                if (validation.failureDetail) suggestions.clear();
            }
            // Saliency starts only when the first look found no subject and the record carries no
            // failure. It runs on its own lane during the second look and captures a copy of the
            // picture.
            if (!subjectRecord.failureKind && !q.existingSubjectBox && whole && !anySubjectIn(suggestions))
                salient.emplace([picture = *whole] { return ZuzazadeZidevSubjectFinders::detectSubjectBox(picture); });
            // Dereferencing image is valid here because this branch needs a successful run, which
            // needs whole.
            if (!subjectRecord.failureKind && secondLook(*image, *whole, *q.modelURL, kinds,
                                                         q.expectedSubjectArtifact ? &*q.expectedSubjectArtifact : nullptr,
                                                         suggestions))
                subjectRecord.detail = subjectRecord.detail ? *subjectRecord.detail + " " + kSecondLookText : kSecondLookText;
        } else {
            subjectRecord = failedRecord(Stage::subject, v, startedAt, run.error());
            // The failed record is kept only when failures may fall back; otherwise analyze ends
            // with this error.
            if (!q.allowModelFailureFallback) return std::unexpected(run.error());
        }
    }
    // Only a stage that produced suggestions contributes its version.
    if (subjectRecord.executedModelVersion) parts.push_back(*subjectRecord.executedModelVersion);

    // Saliency stands in when nothing found a subject.
    if (!q.existingSubjectBox && !anySubjectIn(suggestions) && whole) {
        // Takes the concurrent result when it was started; otherwise saliency runs now, for
        // example after a missing model or a failed run. An integrity mismatch suppresses the
        // saliency box.
        auto b = salient ? salient->take() : ZuzazadeZidevSubjectFinders::detectSubjectBox(*whole);
        if (b && subjectRecord.failureKind != Failure::integrityMismatch) {
            suggestions.push_back({ZuzazadeZidevBoxKind::subject, *b, std::nullopt,
                                   std::string(fallbackPipelineVersion), "saliency", 0});
            subjectRecord.fallbackKind = Fallback::saliency;
            subjectRecord.detail = subjectRecord.detail ? *subjectRecord.detail + " " + kSaliencyText : kSaliencyText;
        }
    }
    result.stageExecutions.push_back(subjectRecord);

    // Subject boxes in suggestion order; their indices line up with the head crops below.
    std::vector<ZuzazadeZidevSuggestedBox> subjects;
    for (const auto& s : suggestions)
        if (s.kind == ZuzazadeZidevBoxKind::subject) subjects.push_back(s);

    // Head stage.
    std::vector<ZuzazadeZidevHeadCandidate> heads;
    // The subject crops the head stage searched, for the eye stage's closer look.
    std::vector<ZuzazadeZidevBox> closerLookCrops;
    // When the photo is likely not a bird, a skip record appears only when a head model is
    // configured, and heads stay empty.
    if (!partsWanted) {
        if (q.headModelURL) result.stageExecutions.push_back(notABirdRecord(Stage::head));
    } else if (!q.existingHeadBox && q.headModelURL) {
        const Date startedAt = Date::now();
        const auto v = P::modelVersion(*q.headModelURL);
        std::vector<ZuzazadeZidevBox> crops;
        // A drawn subject replaces the detected ones; otherwise up to four subjects are searched.
        if (q.existingSubjectBox) crops.push_back(*q.existingSubjectBox);
        else
            for (std::size_t i = 0; i < subjects.size() && i < 4; ++i) crops.push_back(subjects[i].box);
        const auto* expected = q.expectedHeadArtifact ? &*q.expectedHeadArtifact : nullptr;
        std::vector<ModelExecutionReceipt> receipts;
        std::optional<RunError> error;
        // Without a picture, no crop is searched and the stage fails as unreadable.
        if (!image) error = unreadable(q.imageURL);
        const auto bird = result.birdClassification ? result.birdClassification->birdConfidence : std::nullopt;
        for (std::size_t i = 0; !error && i < crops.size(); ++i) {
            ConfidenceContext context;
            context.bird = bird;
            // A drawn subject counts as certain. Otherwise subjects[i] matches crops[i] because
            // crops were built from subjects in order.
            context.subject = q.existingSubjectBox ? std::optional(1.0) : subjects[i].confidence;
            auto run = ZuzazadeZidevHeadEyeRules::predictHeadsFromSubjectCrop(*image, crops[i], *q.headModelURL, expected,
                                                                             context, &*whole);
            if (!run) {
                error = run.error();
                break;
            }
            heads.insert(heads.end(), run->candidates.begin(), run->candidates.end());
            if (run->receipt) receipts.push_back(*run->receipt);
        }
        ImportAIStageExecution record;
        // A failed head stage contributes no heads, even ones found before the failing crop.
        if (error) {
            record = failedRecord(Stage::head, v, startedAt, *error);
            heads.clear();
            if (!q.allowModelFailureFallback) return std::unexpected(*error);
        } else {
            for (const auto& h : heads)
                if (h.suggestion) suggestions.push_back(*h.suggestion);
            // Crops are kept for the closer look only after a successful head stage.
            closerLookCrops = crops;
            record = cropStageRecord(Stage::head, v, startedAt, receipts,
                                     "Skipped because no subject candidate was available.",
                                     "No head model execution receipt was produced.", !crops.empty());
            if (q.expectedHeadArtifact) {
                auto validation = ImportAIModelReceiptIntegrity::validate(Stage::head, *q.expectedHeadArtifact, receipts);
                if (validation) {
                    ImportAIModelReceiptIntegrity::apply(validation, record);
                    if (validation->failureDetail) {
                        // An integrity failure removes every head-kind suggestion and all heads,
                        // and disables the closer look.
                        std::erase_if(suggestions, [](const auto& s) { return s.kind == ZuzazadeZidevBoxKind::head; });
                        heads.clear();
                        closerLookCrops.clear();
                    }
                }
            }
        }
        result.stageExecutions.push_back(record);
        if (record.executedModelVersion) parts.push_back(*record.executedModelVersion);
    } else {
        // Reached with a drawn head or without a head model: heads come from the drawn box or the
        // subject stage's head suggestions, and no head record is written.
        heads = ZuzazadeZidevHeadEyeRules::eyeHeadCandidates(q.existingHeadBox, suggestions);
    }

    // Eye stage.
    std::vector<ZuzazadeZidevHeadEyeCandidate> eyes;
    // A missing eye model is reported even when the photo is likely not a bird.
    if (!q.eyeModelURL) {
        result.stageExecutions.push_back(missingRecord(Stage::eye, "Eye model is missing."));
    } else if (!partsWanted) {
        result.stageExecutions.push_back(notABirdRecord(Stage::eye));
    } else {
        const Date startedAt = Date::now();
        const auto v = P::modelVersion(*q.eyeModelURL);
        // Each head's search reads what the chain knows of it: the head's
        // confidence, the photo's birdness, the subject's confidence.
        std::vector<ConfidenceContext> contexts;
        // contexts stay index-aligned with heads; the closer look appends to both together, which
        // the lookup after the run relies on.
        for (const auto& h : heads)
            contexts.push_back(ZuzazadeZidevHeadEyeRules::eyeContext(
                h, suggestions, q.existingSubjectBox,
                result.birdClassification ? result.birdClassification->birdConfidence : std::nullopt));
        auto run = image ? ZuzazadeZidevHeadEyeRules::predictEyesFromHeadCrops(
                               *image, heads, *q.eyeModelURL, q.expectedEyeArtifact ? &*q.expectedEyeArtifact : nullptr,
                               contexts, &*whole)
                         : std::expected<ZuzazadeZidevEyeCropResult, RunError>(std::unexpected(unreadable(q.imageURL)));
        ImportAIStageExecution record;
        // Heads from this index on come from the closer look and are the ones rolled back.
        const std::size_t firstCloserHead = heads.size();
        // The closer look runs only after a successful eye search and a successful head stage with
        // crops.
        if (run && image && !closerLookCrops.empty()) {
            auto closer = closerLook(*image, &*whole, closerLookCrops, heads, suggestions, run->candidates, contexts,
                                     *q.eyeModelURL, q.expectedEyeArtifact ? &*q.expectedEyeArtifact : nullptr,
                                     q.existingSubjectBox,
                                     result.birdClassification ? result.birdClassification->birdConfidence
                                                               : std::nullopt,
                                     run->receipts);
            // A closer-look failure fails the whole eye stage, and its heads and contexts are
            // trimmed back.
            if (!closer) {
                heads.resize(firstCloserHead);
                contexts.resize(firstCloserHead);
                run = std::unexpected(closer.error());
            }
        }
        if (run) {
            eyes = run->candidates;
            for (const auto& e : eyes) {
                const auto h = std::ranges::find(heads, e.head);
                // An eye whose head is not in heads gets no confidence context.
                if (h != heads.end()) result.eyeContexts.emplace_back(e.eye, contexts[h - heads.begin()]);
            }
            record = cropStageRecord(Stage::eye, v, startedAt, run->receipts,
                                     "Skipped because no head candidate was available.",
                                     "No eye model execution receipt was produced.", !heads.empty());
            if (q.expectedEyeArtifact) {
                auto validation = ImportAIModelReceiptIntegrity::validate(Stage::eye, *q.expectedEyeArtifact, run->receipts);
                if (validation) {
                    ImportAIModelReceiptIntegrity::apply(validation, record);
                    if (validation->failureDetail) {
                        eyes.clear();
                        result.eyeContexts.clear();
                        // An integrity failure drops all eyes and the closer look's heads; the
                        // first heads stay for the coherence step.
                        heads.resize(firstCloserHead);
                    }
                }
            }
        } else {
            // Eyes stay empty; the heads found earlier still reach the coherence step.
            record = failedRecord(Stage::eye, v, startedAt, run.error());
            if (!q.allowModelFailureFallback) return std::unexpected(run.error());
        }
        result.stageExecutions.push_back(record);
        if (record.executedModelVersion) parts.push_back(*record.executedModelVersion);
    }

    // Without a picture, coherence receives an empty image.
    const Image measured = image ? *image : Image{};
    result.suggestedBoxes = ZuzazadeZidevCoherence::coherentSuggestions(suggestions, q.existingSubjectBox,
                                                                         q.existingHeadBox, heads, eyes, measured);

    // Sharpness of the subject region (the centre region when there is none).
    std::optional<ZuzazadeZidevBox> region = q.existingSubjectBox;
    // A drawn subject wins; otherwise the first subject among the coherent suggestions is used,
    // and with none the region stays empty.
    if (!region)
        for (const auto& s : result.suggestedBoxes)
            if (s.kind == ZuzazadeZidevBoxKind::subject) {
                region = s.box;
                break;
            }
    if (image) result.sharpnessScore = ZuzazadeZidevFocusMeasure::focusScore(*image, region, true);
    // When the picture in hand gives no score, one fresh decode of the file is tried; an empty
    // path decodes to nothing.
    if (!result.sharpnessScore)
        if (auto again = uprightDecode(q.imageURL))
            result.sharpnessScore = ZuzazadeZidevFocusMeasure::focusScore(*again, region, true);

    // For example, parts {"b1", "s2", "b1"} give "b1+s2".
    result.modelVersion = pipelineVersion(parts);
    return result;
}

}  // namespace kelvora
