#pragma once
// ImportAIAnalyzer's per-photo pipeline: one photo and the active model pack
// become a finished analysis record. Stages run in a fixed order: preview
// (which image is read, decoded once), birdness, the confident non-bird
// policy, then the auto-labeler's subject, head and eye stages, the focus
// readings and the scores. Every stage leaves one execution record with its
// times, model versions and receipt.
//
// Nothing here throws and nothing returns nothing: every failure ends in a
// record whose status, stage executions and error text say what went wrong.
// The functions keep no state and may run on several threads at once; a call
// blocks its thread until every stage has run, so callers use background
// threads. Side effects are those of the services (a handed-over image is
// consumed, a full RAW preview may be extracted into its cache, models are
// loaded into the predictor's cache) and the log line of a failed birdness
// classification. Nothing is stored: the caller stores the record.
//
// The services are reached through `AnalysisServices`, whose defaults are the
// real ones; tests replace single members.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/date.h"
#include "engine/analysis/import_ai_analyzer.h"
#include "engine/analysis/import_ai_focus_measure.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_media_item.h"
#include "engine/core/shared_enumerations.h"
#include "engine/identity/import_photo_decoded_visual_handoff.h"
#include "engine/imaging/image.h"
#include "engine/imaging/import_photo_visual_decoder.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/imaging/zuzazade_zidev_core_ml_error.h"
#include "engine/modelpacks/active_model_pack.h"
#include "engine/modelpacks/zuzazade_zidev_auto_labeler.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"

namespace kelvora {

class ImportPhotoIdentityRegistry;
class NativeSourceObservation;

namespace ImportAIAnalyzer {

// `modelVersion` of analyses made without a pack.
inline constexpr std::string_view noActiveModelPackVersion =
    "no-active-model-pack+import-ai-v25-frontal-eye-pair";
// Stands in for the model names of a version string when no model URL is known.
inline constexpr std::string_view modelNamesWithoutModels = "dovi-preview-saliency-motion-focus-v3";
// The version name of a model called "current" without a metadata version.
inline constexpr std::string_view currentModelFallbackName = "dovi-focus-v0";
// `source` of every bird classification made here.
inline constexpr std::string_view birdClassificationSource = "coreml";
// A "not_bird" verdict at least this confident (and not below the bird
// confidence) stops the pipeline before the detection stages.
inline constexpr double nonBirdSkipThreshold = 0.95;
// An eye belongs to a box widened by this much on each side.
inline constexpr double eyeToBoxMargin = 0.025;
// Box areas this close count as equal when choosing an eye's head or subject.
inline constexpr double equalAreaTolerance = 0.000001;

// The image the models read.
struct AnalysisImageSource {
    std::filesystem::path url;  // the photo, its full-size RAW preview or the scanner's thumbnail
    std::optional<ImportAIStageFallbackKind> fallbackKind;  // set for a lesser substitute of the photo
    std::optional<std::string> detail;                       // copied into the preview stage's record

    bool operator==(const AnalysisImageSource&) const = default;
};

// The services the pipeline calls. Every member must be set (the defaults
// set all); each may be called from several threads at once.
struct AnalysisServices {
    // The full-size preview of a RAW item, from the cache or extracted now
    // (blocks); none when none can be had.
    std::function<std::optional<PreparedRawFullPreview>(const ImportMediaItem&)> prepareFullPreviewArtifact;
    // The decoded, upright image identity resolution handed over for the
    // token's publication and file, consumed; none when gone or stale.
    std::function<std::optional<Image>(const ImportPhotoDecodedVisualHandoff::Token&, const std::filesystem::path&)>
        takeDecodedVisual;
    // Whatever was handed over for the file, consumed; none when gone or stale.
    std::function<std::optional<Image>(const std::filesystem::path&)> takeDecodedVisualForFile;
    // The file decoded and turned upright by its registered orientation,
    // else its own: whole at the given sides at least, and at full stored
    // size (within the decoder's pixel limit) where a reader asks for it
    // (ImportPhotoVisualDecoder::analysisPictures).
    std::function<std::expected<ImportPhotoVisualDecoder::AnalysisPictures, ZuzazadeZidevCoreMLError>(
        const std::filesystem::path&, ImportPhotoVisualDecoder::WholePictureSides)>
        decodeUpright;
    // The same from the file's bytes already read (the identity's
    // observation, which keeps them alive).
    std::function<std::expected<ImportPhotoVisualDecoder::AnalysisPictures, ZuzazadeZidevCoreMLError>(
        const NativeSourceObservation&, std::shared_ptr<const void>, const std::filesystem::path&,
        ImportPhotoVisualDecoder::WholePictureSides)>
        decodeUprightBytes;
    // The predictor's classification with its execution receipt.
    std::function<std::expected<ClassificationResult, ZuzazadeZidevModelRunError>(
        const Image&, const std::filesystem::path&, const ActiveModelArtifact*, ImportAIAnalysisStage)>
        classifyWithReceipt;
    // The "version" of a model's metadata; none when missing, empty or "current".
    std::function<std::optional<std::string>(const std::filesystem::path&)> metadataVersionName;
    // The auto-labeler's detection stages.
    std::function<std::expected<ZuzazadeZidevAutolabelResult, ZuzazadeZidevModelRunError>(
        const ZuzazadeZidevAutoLabelRequest&)>
        autoLabel;
    // The focus readings of detections and scores (the auto-labeler's measure).
    std::shared_ptr<const ImportAIFocusMeasure> focusMeasure;
    // The clock of stage times, `processedAt` and the retry times.
    std::function<Date()> now;
    // The process log.
    std::function<void(std::string)> appendLog;
};

// The auto-labeler's focus measure behind the scores' interface.
std::shared_ptr<const ImportAIFocusMeasure> autoLabelerFocusMeasure();

// The real services: the full-preview cache, the process-wide hand-over,
// the shared photo decoder with the orientation registry, the model runtime,
// the auto-labeler and its focus measure, the system clock and the file log.
const AnalysisServices& defaultServices();

// The models one pipeline run uses; absent URLs are models the pack lacks.
struct AnalysisModels {
    std::optional<std::filesystem::path> birdness;
    std::optional<std::filesystem::path> subject;
    std::optional<std::filesystem::path> head;
    std::optional<std::filesystem::path> eye;
    std::optional<std::string> releaseID;
    std::optional<std::string> generationID;
    // The pack whose artifacts the receipts must match; null checks nothing.
    const ActiveModelPack* expectedPack = nullptr;

    // The pack's four artifact URLs and ids, with the pack as expected pack
    // (which must outlive the models value).
    static AnalysisModels of(const ActiveModelPack& pack);
};

// The analysis of one photo with the active pack. Runs the pipeline; when the
// photo's identity is verified beyond doubt (stable id, status verified,
// algorithm "canonical-visual-rgba8-v3", a lower-case 64-digit SHA-256, and
// the registry answers verified) the record also gets its cache identity,
// the pack's ids, attempt count 1 and its retry and expiry times; otherwise
// it has none of these. `decodedVisualHandoff` is the token of the identity
// resolution's decoded image, when it published one. Blocks; never fails.
ImportAIAnalysis analyze(const ImportMediaItem& item, const ActiveModelPack& pack,
                         ImportPhotoIdentityRegistry& identityRegistry,
                         const ImportPhotoDecodedVisualHandoff::TokenRef& decodedVisualHandoff = nullptr,
                         const AnalysisServices& services = defaultServices());

// Whether the analysis's preview stage used the image decoded for the
// photo's identity (the stage's detail says so in the stored record).
bool reusedDecodedVisual(const ImportAIAnalysis& analysis);

// `analyze` as a value the runs hold as their analyser, which they recognise
// (std::function::target) to begin a photo's analysis on the image its
// identity render has just decoded, before the identity is settled. Any
// thread, several at once; `services` (null: the defaults) must outlive it.
class Pipeline {
public:
    explicit Pipeline(const AnalysisServices* services = nullptr) : services_(services) {}

    ImportAIAnalysis operator()(const ImportMediaItem& item, const ActiveModelPack& pack,
                                ImportPhotoIdentityRegistry& identityRegistry,
                                const ImportPhotoDecodedVisualHandoff::TokenRef& decodedVisualHandoff) const;

    // The pipeline on `decoded`, the upright image the identity render of the
    // photo (a non-RAW file) decoded, taken as analyze takes a handed-over
    // image; the record has nothing that depends on the identity. Blocks.
    ImportAIAnalysis startOnDecoded(const ImportMediaItem& item, const ActiveModelPack& pack,
                                    const Image& decoded) const;
    // What analyze(item, pack, identityRegistry, token) gives, from a record
    // startOnDecoded made of `decoded`, once the identity has settled: when
    // the item claims its verified identity and the token's hand-over is
    // `decoded` itself and can be taken (it is taken then, as analyze would),
    // `started` completed as analyze completes its record. None otherwise,
    // with the hand-over left as it was unless it was taken and failed: then
    // analyze meets what it would have met.
    std::optional<ImportAIAnalysis> adopt(ImportAIAnalysis started, const Image& decoded, const ImportMediaItem& item,
                                          const ActiveModelPack& pack, ImportPhotoIdentityRegistry& identityRegistry,
                                          const ImportPhotoDecodedVisualHandoff::TokenRef& token) const;

private:
    const AnalysisServices& services() const;
    const AnalysisServices* services_;
};

// The pipeline alone: a record without cache identity, attempt count or
// retry times. For runs with a chosen set of models (the entry above, the
// drill); blocks; never fails. `identityRegistry`, when given, may hold the
// bytes it has just read of the photo's file (observedSource): a photo
// analysed from its own file decodes them instead of reading it again.
ImportAIAnalysis analyzeWithoutCacheIdentity(const ImportMediaItem& item, const AnalysisModels& models,
                                             const ImportPhotoDecodedVisualHandoff::TokenRef& decodedVisualHandoff =
                                                 nullptr,
                                             const AnalysisServices& services = defaultServices(),
                                             ImportPhotoIdentityRegistry* identityRegistry = nullptr);

// The record of a photo when no verified pack is active: `retryableFailure`,
// "No verified Zuzazade Zidev model pack is active." (followed by one blank
// and the cause when a cause is given, even an empty one), one failed subject
// stage. Only the clock of `services` is used.
ImportAIAnalysis unavailableModelPackAnalysis(const ImportMediaItem& item,
                                              const std::optional<std::string>& resolutionCause,
                                              const AnalysisServices& services = defaultServices());

// The image the models read for `item`: the photo itself; for a RAW file its
// full-size preview (a lesser preview kind marked as a fallback), else the
// scanner's thumbnail (a fallback); none when nothing can be read. May
// extract a RAW preview (blocks).
std::optional<AnalysisImageSource> analysisImageSource(const ImportMediaItem& item,
                                                       const AnalysisServices& services = defaultServices());

// Status after a confident non-bird stop: `degraded` when an execution so far
// failed or fell back, else `skippedByPolicy`.
ImportAIAnalysisStatus policySkipStatus(std::span<const ImportAIStageExecution> executions);
// Status of a finished run: `degraded` when an execution failed, fell back,
// expected a model version and ran none, or ran another artifact than
// expected; else `complete` (also for none).
ImportAIAnalysisStatus completedStatus(std::span<const ImportAIStageExecution> executions);

// The version name of a model: its metadata version, else its file name
// without extension ("current" becoming "dovi-focus-v0").
std::string modelVersionName(const std::filesystem::path& modelURL,
                             const AnalysisServices& services = defaultServices());

// "release:<id>+generation:<id>+<model names>+<scorer version>+<preview
// version>", parts left out when absent; the model names are those of the
// present URLs in the order birdness, subject, head, eye, or
// "dovi-preview-saliency-motion-focus-v3" when none is present.
std::string currentModelVersion(const AnalysisModels& models, const AnalysisServices& services = defaultServices());
// The version string of a pack; "no-active-model-pack+…" for none (null).
std::string currentModelVersion(const ActiveModelPack* pack, const AnalysisServices& services = defaultServices());

}  // namespace ImportAIAnalyzer

}  // namespace kelvora
