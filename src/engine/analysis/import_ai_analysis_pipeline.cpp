#include "engine/analysis/import_ai_analysis_pipeline.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "base/claimed_task.h"
#include "base/stable_merge_sort.h"
#include "engine/analysis/import_ai_analysis_cache_policy.h"
#include "engine/core/import_photo_identity.h"
#include "engine/imaging/image_display_orientation.h"
#include "engine/imaging/image_orientation_registry.h"
#include "engine/imaging/import_photo_visual_decoder.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/imaging/photo_decoder.h"
#include "engine/imaging/photo_metadata.h"
#include "engine/modelpacks/model_execution_receipt.h"
#include "engine/modelpacks/zuzazade_zidev_focus_measure.h"
#include "engine/runtime/file_log.h"

namespace kelvora::ImportAIAnalyzer {

namespace fs = std::filesystem;
using Stage = ImportAIAnalysisStage;
using Failure = ImportAIStageFailureKind;
using Fallback = ImportAIStageFallbackKind;
using Status = ImportAIAnalysisStatus;
using Kind = ZuzazadeZidevBoxKind;

namespace {

constexpr std::string_view noReadablePreviewText = "No readable preview available for analysis.";
constexpr std::string_view unreadableImageText = "Could not open the analysis image.";
constexpr std::string_view thumbnailFallbackText =
    "Full RAW preview extraction failed; analysis used the thumbnail preview fallback.";
constexpr std::string_view cpuFallbackText = "Preferred Core ML compute failed; inference used CPU fallback.";
constexpr std::string_view nonBirdSkipText = "Skipped by confident non-bird policy.";
constexpr std::string_view noPackText = "No verified Zuzazade Zidev model pack is active.";
constexpr std::string_view handedOverDetail = "identity_decoded_visual_reused=true";

// ------------------------------------------------------------------ the real services

class AutoLabelerFocusMeasure final : public ImportAIFocusMeasure {
public:
    std::optional<double> focusScore(const Image& image, const std::optional<ZuzazadeZidevBox>& box) const override {
        return ZuzazadeZidevFocusMeasure::focusScore(image, box, true);
    }
    std::optional<double> focusScore(const Image& image, ZuzazadeZidevPoint eyePoint,
                                      const std::optional<ZuzazadeZidevBox>& headBox,
                                      const std::optional<ZuzazadeZidevBox>& subjectBox,
                                      ZuzazadeZidevEyeCropScale scale) const override {
        return ZuzazadeZidevFocusMeasure::focusScore(image, eyePoint, headBox, subjectBox, scale, true);
    }
    std::optional<ImportAIFocusMap> focusMap(const Image& image) const override {
        return ZuzazadeZidevFocusMeasure::focusMap(image);
    }
};

std::expected<ImportPhotoVisualDecoder::AnalysisPictures, ZuzazadeZidevCoreMLError> decodeUprightImage(
    const fs::path& url, ImportPhotoVisualDecoder::WholePictureSides sides) {
    // The orientation is taken before the decode, as the viewer does, so a
    // preview registered for its source turns the same way in both.
    const auto registered = ImageOrientationRegistry::shared().registeredOrientation(url);
    const ImageDisplayOrientation orientation = registered ? *registered : metadataOrientation(url);
    // Strict and bounded: a damaged or implausibly large photo fails here
    // instead of being scored on what its damage left.
    return ImportPhotoVisualDecoder::analysisPictures(url, orientation, sides);
}

std::expected<ImportPhotoVisualDecoder::AnalysisPictures, ZuzazadeZidevCoreMLError> decodeUprightBytes(
    const NativeSourceObservation& observation, std::shared_ptr<const void> owner, const fs::path& url,
    ImportPhotoVisualDecoder::WholePictureSides sides) {
    const auto registered = ImageOrientationRegistry::shared().registeredOrientation(url);
    const auto& bytes = *observation.immutableBytes();
    // The orientation as metadataOrientation reads it, from the bytes held
    // when they are a JPEG's (no second look at the file).
    std::optional<ImageDisplayOrientation> declared;
    if (!registered && photo_decoder::sniff(bytes.bytes()) == photo_decoder::FileKind::jpeg)
        if (const auto header = photo_metadata::readJPEGHeader(bytes.bytes())) {
            declared = ImageDisplayOrientation::up;
            if (header->exifOrientation && *header->exifOrientation >= 0)
                declared = imageDisplayOrientationFromRawValue(static_cast<std::uint32_t>(*header->exifOrientation))
                               .value_or(ImageDisplayOrientation::up);
        }
    const ImageDisplayOrientation orientation = registered ? *registered : declared ? *declared : metadataOrientation(url);
    return ImportPhotoVisualDecoder::analysisPictures(bytes.bytes(), std::move(owner), url, orientation, sides);
}

// The sides the analysis decodes a photo at: its full size. The whole-photo
// models take their input by a bilinear pass over the full-size pixels
// (point samples a few pixels apart on a large photo), the focus map averages
// all of them, and birdness, detections and the burst ranking compare what
// these give with fixed thresholds: a DCT-reduced decode averages blocks
// instead, which moves photos near a threshold across it. So every stage
// reads the photo's full-size decode, as from a handed-over render.
constexpr ImportPhotoVisualDecoder::WholePictureSides kAnalysisSides{};

AnalysisServices makeDefaultServices() {
    AnalysisServices s;
    s.prepareFullPreviewArtifact = [](const ImportMediaItem& item) {
        return RawFullPreviewCache::prepareFullPreviewArtifact(item);
    };
    s.takeDecodedVisual = [](const ImportPhotoDecodedVisualHandoff::Token& token, const fs::path& url) {
        return ImportPhotoDecodedVisualHandoff::shared().take(token, url);
    };
    s.takeDecodedVisualForFile = [](const fs::path& url) { return ImportPhotoDecodedVisualHandoff::shared().take(url); };
    s.decodeUpright = decodeUprightImage;
    s.decodeUprightBytes = decodeUprightBytes;
    s.classifyWithReceipt = [](const Image& image, const fs::path& url, const ActiveModelArtifact* expected,
                               ImportAIAnalysisStage stage) {
        return ZuzazadeZidevCoreMLPredictor::classifyWithReceipt(image, url, expected, stage);
    };
    s.metadataVersionName = [](const fs::path& url) { return ZuzazadeZidevCoreMLPredictor::metadataVersionName(url); };
    s.autoLabel = [](const ZuzazadeZidevAutoLabelRequest& request) { return ZuzazadeZidevAutoLabeler::analyze(request); };
    s.focusMeasure = autoLabelerFocusMeasure();
    s.now = [] { return Date::now(); };
    s.appendLog = [](std::string line) { BuildInfo::appendLog(std::move(line)); };
    return s;
}

// ------------------------------------------------------------------ small helpers

// The present texts joined with one blank; empty when none is present.
std::string joinedPresent(std::initializer_list<std::optional<std::string>> parts) {
    std::string out;
    bool first = true;
    for (const auto& part : parts) {
        if (!part) continue;
        if (!first) out += ' ';
        out += *part;
        first = false;
    }
    return out;
}

std::optional<std::string> stageVersionName(const std::optional<fs::path>& url, const AnalysisServices& services) {
    if (!url) return std::nullopt;
    return modelVersionName(*url, services);
}

std::optional<double> finiteOrAbsent(double value) {
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

bool hasProblem(const ImportAIStageExecution& e) {
    return e.failureKind || e.fallbackKind || (e.expectedModelVersion && !e.executedModelVersion);
}

// Fields every record of the pipeline shares.
ImportAIAnalysis baseRecord(const ImportMediaItem& item, const AnalysisModels& models, std::string modelVersion) {
    ImportAIAnalysis r;
    r.sourceCacheKey = item.cacheRevisionKey;
    r.sourcePath = item.url.string();
    r.modelVersion = std::move(modelVersion);
    r.scores = ImportAIScores::empty();
    r.suggestion = ImportAISuggestionStatus::notSuggested;
    r.isTopCandidate = false;
    r.packReleaseID = models.releaseID;
    r.packGenerationID = models.generationID;
    return r;
}

ImportAIAnalysis finished(ImportAIAnalysis record, const AnalysisServices& services) {
    record.processedAt = services.now();
    return record;
}

// A handed-over image is trusted only for a photo whose identity was bound by
// the current canonical render.
bool mayUseHandedOverImage(const ImportMediaItem& item) {
    return item.claimsCurrentVerifiedIdentity();
}

// ------------------------------------------------------------------ birdness

struct BirdnessOutcome {
    std::optional<ImportAIBirdClassification> classification;
    ImportAIStageExecution execution;
};

BirdnessOutcome classifyBirdnessWithExecution(const Image& image, const std::optional<fs::path>& modelURL,
                                              const ActiveModelArtifact* expected, const AnalysisServices& services) {
    BirdnessOutcome out;
    ImportAIStageExecution& e = out.execution;
    e.stage = Stage::birdness;
    e.startedAt = services.now();
    if (!modelURL) {
        e.finishedAt = services.now();
        e.failureKind = Failure::missingModel;
        e.detail = "Birdness model is missing.";
        return out;
    }
    const std::string versionName = modelVersionName(*modelURL, services);
    e.expectedModelVersion = versionName;

    auto run = services.classifyWithReceipt(image, *modelURL, expected, Stage::birdness);
    if (!run) {
        const ZuzazadeZidevModelRunError& error = run.error();
        services.appendLog("Birdness classification failed model=" + modelURL->string() +
                           " error=" + error.description());
        e.finishedAt = services.now();
        e.failureKind = ZuzazadeZidevCoreMLPredictor::stageFailureKind(error);
        e.detail = error.description();
        if (error.coreML && error.coreML->kind == ZuzazadeZidevCoreMLError::Case::modelArtifactIntegrityMismatch)
            ImportAIModelReceiptIntegrity::apply(error.coreML->validation, e);
        return out;
    }

    const ModelExecutionReceipt& receipt = run->receipt;
    const std::optional<Fallback> fallback =
        receipt.usedCPUFallback ? std::optional<Fallback>(Fallback::cpuCompute) : std::nullopt;
    std::optional<ImportAIModelReceiptValidation> validation;
    if (expected)
        validation = ImportAIModelReceiptIntegrity::validate(Stage::birdness, *expected, receipt.modelURL,
                                                             receipt.artifactSHA256);

    if (validation && validation->failureDetail) {
        e.finishedAt = services.now();
        ImportAIModelReceiptIntegrity::apply(validation, e);  // integrity failure, its detail, the four fields
        return out;
    }
    e.executedModelVersion = versionName;
    if (run->classifications.empty()) {
        e.finishedAt = services.now();
        e.failureKind = Failure::inference;
        e.detail = "Birdness model returned no classifications.";
        ImportAIModelReceiptIntegrity::apply(validation, e);
        return out;
    }

    // A label the model repeats keeps its first, most confident value. A
    // non-finite confidence counts as absent, so the record stays storable.
    std::map<std::string, std::optional<double>, std::less<>> confidences;
    for (const auto& c : run->classifications) confidences.try_emplace(c.label, finiteOrAbsent(c.confidence));
    const auto confidenceOf = [&](std::string_view label) -> std::optional<double> {
        const auto it = confidences.find(label);
        return it == confidences.end() ? std::nullopt : it->second;
    };
    ImportAIBirdClassification classification;
    classification.label = run->classifications.front().label;
    classification.birdConfidence = confidenceOf("bird");
    classification.notBirdConfidence = confidenceOf("not_bird");
    classification.modelVersion = versionName;
    classification.source = std::string(birdClassificationSource);
    out.classification = std::move(classification);

    e.finishedAt = services.now();
    e.fallbackKind = fallback;
    if (fallback == Fallback::cpuCompute) e.detail = std::string(cpuFallbackText);
    ImportAIModelReceiptIntegrity::apply(validation, e);
    return out;
}

bool isConfidentNonBird(const std::optional<ImportAIBirdClassification>& c) {
    if (!c || c->label != "not_bird" || !c->notBirdConfidence) return false;
    const double notBird = *c->notBirdConfidence;
    return notBird >= nonBirdSkipThreshold && (!c->birdConfidence || *c->birdConfidence <= notBird);
}

// ------------------------------------------------------------------ detections

double area(const ZuzazadeZidevBox& b) { return b.width * b.height; }

// The smallest box of `kind` whose widened box holds the point; boxes of
// equal area (within the tolerance) go by confidence, then keep their order.
std::optional<ZuzazadeZidevSuggestedBox> bestContainingSuggestion(Kind kind, ZuzazadeZidevPoint p,
                                                                 const std::vector<ZuzazadeZidevSuggestedBox>& boxes) {
    std::vector<ZuzazadeZidevSuggestedBox> containing;
    for (const auto& s : boxes) {
        if (s.kind != kind) continue;
        const auto& b = s.box;
        if (b.x - eyeToBoxMargin <= p.x && p.x <= b.x + b.width + eyeToBoxMargin && b.y - eyeToBoxMargin <= p.y &&
            p.y <= b.y + b.height + eyeToBoxMargin)
            containing.push_back(s);
    }
    // The tolerance makes this no strict weak order: the merge sort stays
    // defined for it.
    stableMergeSort(containing, [](const ZuzazadeZidevSuggestedBox& a, const ZuzazadeZidevSuggestedBox& b) {
        const double difference = area(a.box) - area(b.box);
        if (std::abs(difference) > equalAreaTolerance) return difference < 0;
        return a.confidence.value_or(0) > b.confidence.value_or(0);
    });
    if (containing.empty()) return std::nullopt;
    return containing.front();
}

// The focus reading of one suggested box: an eye's window around its centre
// (with the head and subject holding it), else the box itself.
std::optional<double> detectionReading(const ZuzazadeZidevSuggestedBox& s,
                                       const std::vector<ZuzazadeZidevSuggestedBox>& boxes, const Image& image,
                                       const ImportAIFocusMeasure& focus) {
    if (s.kind == Kind::eye) {
        const ZuzazadeZidevPoint point{std::clamp(s.box.x + s.box.width * 0.5, 0.0, 1.0),
                                       std::clamp(s.box.y + s.box.height * 0.5, 0.0, 1.0)};
        const auto head = bestContainingSuggestion(Kind::head, point, boxes);
        const auto subject = bestContainingSuggestion(Kind::subject, point, boxes);
        return focus.focusScore(image, point, head ? std::optional(head->box) : std::nullopt,
                                subject ? std::optional(subject->box) : std::nullopt,
                                ZuzazadeZidevEyeCropScale::standard);
    }
    return focus.focusScore(image, s.box);
}

// Takes the readings of the placeable boxes on the worker threads, into the
// calling thread's kept readings (none open: nothing to keep them in).
void prereadDetections(const std::vector<ZuzazadeZidevSuggestedBox>& boxes, const Image& image,
                       const ImportAIFocusMeasure& focus) {
    const auto memo = ZuzazadeZidevFocusMeasure::ReadingScope::current();
    if (!memo) return;
    cv::parallel_for_(cv::Range(0, static_cast<int>(boxes.size())), [&](const cv::Range& range) {
        const ZuzazadeZidevFocusMeasure::ReadingScope shared(memo);
        for (int i = range.start; i < range.end; ++i) {
            const auto& b = boxes[static_cast<std::size_t>(i)].box;
            if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) || !std::isfinite(b.height))
                continue;
            (void)detectionReading(boxes[static_cast<std::size_t>(i)], boxes, image, focus);
        }
    });
}

std::vector<ImportAIDetection> detectionsOf(const ZuzazadeZidevAutolabelResult& result, const Image& image,
                                            const ImportAIFocusMeasure& focus) {
    std::vector<ImportAIDetection> detections;
    detections.reserve(result.suggestedBoxes.size());
    // The built-in measure's readings are independent of each other: they are
    // taken at once on the worker threads and kept for the loop below (and
    // for the scores, which read the same regions). Another measure (a test's
    // recording one) is asked in order, as before.
    if (&focus == autoLabelerFocusMeasure().get() && result.suggestedBoxes.size() > 1)
        prereadDetections(result.suggestedBoxes, image, focus);
    for (const auto& s : result.suggestedBoxes) {
        // A model's output is outside input: a box it cannot place is left
        // out and a non-finite confidence or reading is absent, so the record
        // stays storable (the JSON writer refuses non-finite numbers).
        const auto& b = s.box;
        if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) || !std::isfinite(b.height))
            continue;
        ImportAIDetection d;
        d.kind = s.kind;
        d.box = s.box;
        d.confidence = s.confidence ? finiteOrAbsent(*s.confidence) : std::nullopt;
        d.modelVersion = s.modelVersion;
        d.source = s.source;
        d.rank = s.rank;
        d.sharpness = detectionReading(s, result.suggestedBoxes, image, focus);
        if (d.sharpness) d.sharpness = finiteOrAbsent(*d.sharpness);
        detections.push_back(std::move(d));
    }
    return detections;
}

// Step 13's message: the texts of every execution that had a problem.
std::optional<std::string> problemMessage(const std::vector<ImportAIStageExecution>& executions) {
    std::string out;
    bool any = false;
    for (const auto& e : executions) {
        if (!hasProblem(e)) continue;
        if (any) out += ' ';
        out += e.detail ? *e.detail : std::string(toString(e.stage)) + " did not complete normally.";
        any = true;
    }
    return any ? std::optional<std::string>(std::move(out)) : std::nullopt;
}

}  // namespace

// ------------------------------------------------------------------ public

std::shared_ptr<const ImportAIFocusMeasure> autoLabelerFocusMeasure() {
    static const std::shared_ptr<const ImportAIFocusMeasure> measure = std::make_shared<AutoLabelerFocusMeasure>();
    return measure;
}

const AnalysisServices& defaultServices() {
    static const AnalysisServices services = makeDefaultServices();
    return services;
}

AnalysisModels AnalysisModels::of(const ActiveModelPack& pack) {
    AnalysisModels m;
    m.birdness = pack.birdness.url;
    m.subject = pack.subject.url;
    if (pack.head) m.head = pack.head->url;
    if (pack.eye) m.eye = pack.eye->url;
    m.releaseID = pack.releaseID;
    m.generationID = pack.generationID;
    m.expectedPack = &pack;
    return m;
}

std::string modelVersionName(const fs::path& modelURL, const AnalysisServices& services) {
    if (auto name = services.metadataVersionName(modelURL)) return *name;
    fs::path p = modelURL;
    if (!p.has_filename()) p = p.parent_path();  // a folder artifact written with a trailing slash
    std::string stem = p.stem().string();
    if (stem == "current") return std::string(currentModelFallbackName);
    return stem;
}

std::string currentModelVersion(const AnalysisModels& models, const AnalysisServices& services) {
    std::vector<std::string> parts;
    if (models.releaseID) parts.push_back("release:" + *models.releaseID);
    if (models.generationID) parts.push_back("generation:" + *models.generationID);
    bool anyModel = false;
    for (const auto* url : {&models.birdness, &models.subject, &models.head, &models.eye}) {
        if (!*url) continue;
        parts.push_back(modelVersionName(**url, services));
        anyModel = true;
    }
    if (!anyModel) parts.emplace_back(modelNamesWithoutModels);
    parts.emplace_back(scorerVersion);
    parts.emplace_back(previewVersion);
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '+';
        out += parts[i];
    }
    return out;
}

std::string currentModelVersion(const ActiveModelPack* pack, const AnalysisServices& services) {
    if (!pack) return std::string(noActiveModelPackVersion);
    return currentModelVersion(AnalysisModels::of(*pack), services);
}

ImportAIAnalysisStatus policySkipStatus(std::span<const ImportAIStageExecution> executions) {
    for (const auto& e : executions)
        if (e.failureKind || e.fallbackKind) return Status::degraded;
    return Status::skippedByPolicy;
}

ImportAIAnalysisStatus completedStatus(std::span<const ImportAIStageExecution> executions) {
    for (const auto& e : executions)
        if (hasProblem(e) || !e.receiptMatchesExpectedArtifact()) return Status::degraded;
    return Status::complete;
}

std::optional<AnalysisImageSource> analysisImageSource(const ImportMediaItem& item, const AnalysisServices& services) {
    if (!photo_decoder::isRawExtension(item.url)) return AnalysisImageSource{item.url, std::nullopt, std::nullopt};
    if (auto preview = services.prepareFullPreviewArtifact(item)) {
        std::optional<Fallback> fallback;
        if (preview->source == RawFullPreviewSource::exifToolOtherImage) fallback = Fallback::rawOtherImage;
        if (preview->source == RawFullPreviewSource::exifToolPreviewImage) fallback = Fallback::rawPreviewImage;
        return AnalysisImageSource{preview->url, fallback,
                                   "raw_preview_source=" + std::string(toString(preview->source))};
    }
    if (item.previewURL)
        return AnalysisImageSource{*item.previewURL, Fallback::thumbnailPreview, std::string(thumbnailFallbackText)};
    return std::nullopt;
}

ImportAIAnalysis unavailableModelPackAnalysis(const ImportMediaItem& item,
                                              const std::optional<std::string>& resolutionCause,
                                              const AnalysisServices& services) {
    // Made for every photo of a run without a pack (thousands at once, on
    // the main thread): each text is built in its place, never copied twice.
    std::string message;
    message.reserve(noPackText.size() + (resolutionCause ? 1 + resolutionCause->size() : 0));
    message += noPackText;
    if (resolutionCause) {
        message += ' ';
        message += *resolutionCause;
    }
    ImportAIAnalysis r;
    r.sourceCacheKey = item.cacheRevisionKey;
    r.sourcePath = item.url.string();
    r.status = Status::retryableFailure;
    r.scores = ImportAIScores::empty();
    r.modelVersion = std::string(noActiveModelPackVersion);
    r.errorMessage = message;
    const Date moment = services.now();
    auto& e = r.stageExecutions.emplace().emplace_back();
    e.stage = Stage::subject;
    e.startedAt = e.finishedAt = moment;
    e.failureKind = Failure::missingModel;
    e.detail = std::move(message);
    r.processedAt = moment;
    return r;
}

namespace {

// The pipeline; `decoded`, when given, is the photo's upright image already
// in hand, used as a handed-over image is.
ImportAIAnalysis runPipeline(const ImportMediaItem& item, const AnalysisModels& models,
                             const ImportPhotoDecodedVisualHandoff::TokenRef& decodedVisualHandoff,
                             const AnalysisServices& services, ImportPhotoIdentityRegistry* identityRegistry,
                             const Image* decoded) {
    // Birdness and subject may hold one network: it then runs once per photo.
    ZuzazadeZidevCoreMLPredictor::ForwardPassScope forwardPasses;
    // Each region's focus reading is taken once, whichever stages ask for it.
    const ZuzazadeZidevFocusMeasure::ReadingScope focusReadings;
    ImportAIAnalysis record = baseRecord(item, models, currentModelVersion(models, services));
    std::vector<ImportAIStageExecution> executions;
    const auto fail = [&](std::string message) {
        record.status = Status::retryableFailure;
        record.errorMessage = std::move(message);
        record.detections.clear();
        record.scores = ImportAIScores::empty();
        record.stageExecutions = executions;
        return finished(std::move(record), services);
    };

    // 1. The image source.
    const auto source = analysisImageSource(item, services);
    if (!source) {
        ImportAIStageExecution e;
        e.stage = Stage::preview;
        e.expectedModelVersion = std::string(previewVersion);
        e.startedAt = e.finishedAt = services.now();
        e.failureKind = Failure::previewUnavailable;
        e.detail = std::string(noReadablePreviewText);
        executions.push_back(std::move(e));
        return fail(std::string(noReadablePreviewText));
    }
    const std::string sourcePath = source->url.string();
    record.analyzedImagePath = sourcePath;

    // 2-3. One image: the identity render's upright decode when it was handed
    // over for this unchanged file, else a full-size decode of the source
    // (from the bytes its identity has just read when they are held).
    const Date previewStart = services.now();
    std::optional<ImportPhotoVisualDecoder::AnalysisPictures> pictures;
    bool handedOver = false;
    if (decoded) {
        pictures = ImportPhotoVisualDecoder::AnalysisPictures(*decoded);
        handedOver = true;
    } else if (mayUseHandedOverImage(item)) {
        std::optional<Image> image;
        if (decodedVisualHandoff) image = services.takeDecodedVisual(*decodedVisualHandoff, source->url);
        if (!image) image = services.takeDecodedVisualForFile(source->url);
        if (image) pictures = ImportPhotoVisualDecoder::AnalysisPictures(std::move(*image));
        handedOver = pictures.has_value();
    }
    // The photo's own file, read moments ago by its identity: those bytes.
    std::shared_ptr<const NativeSourceObservation> observed;
    if (!pictures && identityRegistry && services.decodeUprightBytes && source->url == item.url)
        observed = identityRegistry->observedSource({item.url, item.cacheRevisionKey, std::nullopt});
    if (!pictures && observed) {
        auto decoded = services.decodeUprightBytes(*observed, observed, source->url, kAnalysisSides);
        if (decoded) pictures = std::move(*decoded);
    }
    if (!pictures) {
        auto decoded = services.decodeUpright(source->url, kAnalysisSides);
        if (!decoded) {
            ImportAIStageExecution e;
            e.stage = Stage::preview;
            e.expectedModelVersion = std::string(previewVersion);
            e.startedAt = previewStart;
            e.finishedAt = services.now();
            // A file that could not be read may read next time; a photo that
            // does not decode will not.
            e.failureKind = decoded.error().unreadableCause == UnreadableImageCause::readFailed
                                ? Failure::transientIO
                                : Failure::unreadableImage;
            e.fallbackKind = source->fallbackKind;
            e.detail = joinedPresent({source->detail, decoded.error().description()});
            executions.push_back(std::move(e));
            return fail(std::string(unreadableImageText));
        }
        pictures = std::move(*decoded);
    }
    const Image& image = pictures->full;

    // 4. The preview stage.
    {
        ImportAIStageExecution e;
        e.stage = Stage::preview;
        e.expectedModelVersion = e.executedModelVersion = std::string(previewVersion);
        e.startedAt = previewStart;
        e.finishedAt = services.now();
        e.fallbackKind = source->fallbackKind;
        e.detail = joinedPresent(
            {source->detail, handedOver ? std::optional<std::string>(handedOverDetail) : std::nullopt});
        executions.push_back(std::move(e));
    }

    // The frame's focus over every place, for the burst ranking's comparison:
    // it reads only the decoded picture, so it is taken on the side lane
    // while birdness and the detection stages run. A confident non-bird
    // drops it (unstarted, it never runs).
    ClaimedTask<std::optional<ImportAIFocusMap>> focusMap(
        [measure = services.focusMeasure, image] { return measure->focusMap(image); });

    // 5. Birdness, checked against the pack's artifact.
    const ActiveModelPack* pack = models.expectedPack;
    auto birdness =
        classifyBirdnessWithExecution(pictures->whole, models.birdness, pack ? &pack->birdness : nullptr, services);
    executions.push_back(birdness.execution);
    if (birdness.execution.failureKind == Failure::integrityMismatch) {
        return fail(birdness.execution.detail.value_or(
            "Birdness model execution receipt did not match the captured model pack."));
    }
    record.birdClassification = birdness.classification;

    // 6. A confident non-bird stops before the detection stages.
    if (isConfidentNonBird(birdness.classification)) {
        record.status = policySkipStatus(executions);
        const Date moment = services.now();
        for (const auto& [stage, url] : {std::pair{Stage::subject, &models.subject}, std::pair{Stage::head, &models.head},
                                         std::pair{Stage::eye, &models.eye}}) {
            ImportAIStageExecution e;
            e.stage = stage;
            e.expectedModelVersion = stageVersionName(*url, services);
            e.startedAt = e.finishedAt = moment;
            e.detail = std::string(nonBirdSkipText);
            executions.push_back(std::move(e));
        }
        record.stageExecutions = std::move(executions);
        return finished(std::move(record), services);
    }

    // 7. The auto-labeler's subject, head and eye stages on the same image.
    ZuzazadeZidevAutoLabelRequest request;
    request.imageURL = source->url;
    request.modelURL = models.subject;
    request.headModelURL = models.head;
    request.eyeModelURL = models.eye;
    request.displayImage = image;
    request.wholeImage = pictures->whole;
    request.birdClassification = birdness.classification;
    request.allowModelFailureFallback = true;
    if (pack) {
        request.expectedSubjectArtifact = pack->subject;
        request.expectedHeadArtifact = pack->head;
        request.expectedEyeArtifact = pack->eye;
    }
    auto labeled = services.autoLabel(request);
    if (!labeled) return fail(labeled.error().description());

    // 8. Its records, in its order; a subject that ran another artifact ends here.
    executions.insert(executions.end(), labeled->stageExecutions.begin(), labeled->stageExecutions.end());
    for (const auto& e : labeled->stageExecutions) {
        if (e.stage == Stage::subject && e.failureKind == Failure::integrityMismatch)
            return fail(e.detail.value_or("Subject model execution receipt did not match the captured model pack."));
    }

    // 9-11. Detections with their readings, then the scores.
    const ImportAIFocusMeasure& focus = *services.focusMeasure;
    record.detections = detectionsOf(*labeled, image, focus);
    const bool anyFallback = std::any_of(labeled->stageExecutions.begin(), labeled->stageExecutions.end(),
                                         [](const ImportAIStageExecution& e) { return e.fallbackKind.has_value(); });
    const std::optional<double> fallbackSharpness = anyFallback ? std::nullopt : labeled->sharpnessScore;
    record.scores = makeScores(source->url, std::optional<Image>(image), record.detections, fallbackSharpness, focus);
    record.focusMap = focusMap.take();

    // 12-14.
    record.status = completedStatus(executions);
    record.errorMessage = problemMessage(executions);
    record.stageExecutions = std::move(executions);
    return finished(std::move(record), services);
}

// The pipeline's record completed for a verified identity (see analyze).
ImportAIAnalysis withCacheIdentity(ImportAIAnalysis record, const ImportMediaItem& item, const ActiveModelPack& pack,
                                   ImportPhotoIdentityRegistry& identityRegistry, const AnalysisServices& services) {
    auto identity = ImportAIAnalysisCachePolicy::identity(item, pack.releaseID, pack.generationID,
                                                          std::string(scorerVersion), identityRegistry);
    if (!identity) return record;
    record.cacheIdentity = std::move(identity);
    record.packReleaseID = pack.releaseID;
    record.packGenerationID = pack.generationID;
    const auto persistence = ImportAIAnalysisCachePolicy::persistence(record, 0, services.now());
    record.attemptCount = persistence.attemptCount;
    record.retryAfter = persistence.retryAfter;
    record.expiresAt = persistence.expiresAt;
    return record;
}

}  // namespace

ImportAIAnalysis analyzeWithoutCacheIdentity(const ImportMediaItem& item, const AnalysisModels& models,
                                             const ImportPhotoDecodedVisualHandoff::TokenRef& decodedVisualHandoff,
                                             const AnalysisServices& services,
                                             ImportPhotoIdentityRegistry* identityRegistry) {
    return runPipeline(item, models, decodedVisualHandoff, services, identityRegistry, nullptr);
}

ImportAIAnalysis analyze(const ImportMediaItem& item, const ActiveModelPack& pack,
                         ImportPhotoIdentityRegistry& identityRegistry,
                         const ImportPhotoDecodedVisualHandoff::TokenRef& decodedVisualHandoff,
                         const AnalysisServices& services) {
    return withCacheIdentity(
        runPipeline(item, AnalysisModels::of(pack), decodedVisualHandoff, services, &identityRegistry, nullptr), item,
        pack, identityRegistry, services);
}

const AnalysisServices& Pipeline::services() const { return services_ ? *services_ : defaultServices(); }

ImportAIAnalysis Pipeline::operator()(const ImportMediaItem& item, const ActiveModelPack& pack,
                                      ImportPhotoIdentityRegistry& identityRegistry,
                                      const ImportPhotoDecodedVisualHandoff::TokenRef& decodedVisualHandoff) const {
    return analyze(item, pack, identityRegistry, decodedVisualHandoff, services());
}

ImportAIAnalysis Pipeline::startOnDecoded(const ImportMediaItem& item, const ActiveModelPack& pack,
                                          const Image& decoded) const {
    return runPipeline(item, AnalysisModels::of(pack), nullptr, services(), nullptr, &decoded);
}

std::optional<ImportAIAnalysis> Pipeline::adopt(ImportAIAnalysis started, const Image& decoded,
                                                const ImportMediaItem& item, const ActiveModelPack& pack,
                                                ImportPhotoIdentityRegistry& identityRegistry,
                                                const ImportPhotoDecodedVisualHandoff::TokenRef& token) const {
    // analyze would look for a handed-over image only here, and read it from
    // the photo's own path.
    if (!token || !mayUseHandedOverImage(item) || photo_decoder::isRawExtension(item.url)) return std::nullopt;
    // A token of another image is left for analyze to take.
    const auto published = token->image();
    if (!published || !published->sharesPixelsWith(decoded)) return std::nullopt;
    const auto taken = services().takeDecodedVisual(*token, item.url);
    if (!taken || !taken->sharesPixelsWith(decoded)) return std::nullopt;
    return withCacheIdentity(std::move(started), item, pack, identityRegistry, services());
}

bool reusedDecodedVisual(const ImportAIAnalysis& analysis) {
    if (!analysis.stageExecutions) return false;
    return std::ranges::any_of(*analysis.stageExecutions, [](const ImportAIStageExecution& e) {
        return e.stage == Stage::preview && e.detail && e.detail->find(handedOverDetail) != std::string::npos;
    });
}

}  // namespace kelvora::ImportAIAnalyzer
