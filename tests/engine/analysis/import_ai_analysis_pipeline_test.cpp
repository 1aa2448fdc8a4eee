// The per-photo pipeline with fake services: one row per outcome, the
// non-bird policy, the choice of an eye's head and subject, the version
// strings and the entry's cache bookkeeping.

#include "engine/analysis/import_ai_analysis_pipeline.h"

#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/analysis/import_ai_analysis_cache_policy.h"
#include "base/scheduler.h"
#include "engine/analysis/import_ai_ranker.h"
#include "support/fake_identity_registry.h"
#include "support/ai_detection_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace import_ai_analysis_pipeline_test {
namespace {

namespace fs = std::filesystem;
namespace A = ImportAIAnalyzer;
using Stage = ImportAIAnalysisStage;
using Status = ImportAIAnalysisStatus;
using Failure = ImportAIStageFailureKind;
using Fallback = ImportAIStageFallbackKind;
using Kind = ZuzazadeZidevBoxKind;

// Fixed clock returned by services.now, so every record's processedAt, stage start and finish
// times, and the entry's retryAfter and expiresAt can be compared exactly against it or against
// testNow.addingSeconds(n).
const Date testNow{800'000'000};
// Shared digest for every pack artifact and every clean receipt; otherSHA is a second 64-character
// digest that differs from it, used to make a receipt disagree with the pack.
const std::string sha(64, 'a');
const std::string otherSHA(64, 'b');

// Uniform RGB image, 3 bytes per pixel per row. Decodes return the default 64 x 48 image, while
// hand-overs use 32-wide images, so the display image's width shows which path supplied the
// pixels.
Image grey(int w = 64, int h = 48) {
    auto image = Image::allocate(w, h, Image::Format::rgb8);
    for (int y = 0; y < h; ++y) std::fill_n(image->mutableRow(y), 3 * w, std::uint8_t{120});
    return *image;
}

using test_support::detectionBox;

// Wraps a box in a suggestion with fixed model and runtime names; confidence may be absent, and
// tests set it to NaN or infinity to check filtering.
ZuzazadeZidevSuggestedBox suggested(Kind kind, ZuzazadeZidevBox b, std::optional<double> confidence,
                                    std::int64_t rank = 0) {
    return {kind, b, confidence, "fake-model", "coreml", rank};
}

// Each artifact lives at "/models/<key>.kmodel", so its path stem is the key and the default
// versionName maps it to "<key>-v1", e.g. "birdness" gives "birdness-v1".
ActiveModelArtifact artifact(const std::string& key) { return {key, "/models/" + key + ".kmodel", sha}; }

// A pack with all four models; its release "r1" and generation "g1" show up in packReleaseID,
// packGenerationID, the cache identity and the model version string.
ActiveModelPack fakePack() {
    ActiveModelPack pack;
    pack.releaseID = "r1";
    pack.generationID = "g1";
    pack.birdness = artifact("birdness");
    pack.subject = artifact("subject");
    pack.head = artifact("head");
    pack.eye = artifact("eye");
    return pack;
}

// A detection stage that ran its pack artifact cleanly.
ImportAIStageExecution cleanStage(Stage stage, const std::string& key) {
    // Expected and executed fields agree on version, URL and digest, and there is no failure or
    // fallback. completedStatus counts such a stage as clean, and clearing or changing any
    // executed field degrades it.
    ImportAIStageExecution e;
    e.stage = stage;
    e.expectedModelVersion = e.executedModelVersion = key + "-v1";
    e.startedAt = e.finishedAt = testNow;
    e.expectedModelURL = e.executedModelURL = "/models/" + key + ".kmodel";
    e.expectedArtifactSHA256 = e.executedArtifactSHA256 = sha;
    return e;
}

// Unverified by default, so the pipeline never asks for a hand-over and the entry gives it no
// cache identity.
ImportMediaItem jpegItem() {
    ImportMediaItem item;
    item.id = item.url = "/photos/IMG_0001.JPG";
    item.cacheRevisionKey = "cache-revision-v2:1:" + sha;
    return item;
}

// Only the path changes. With no full preview and no previewURL, such an item has nothing readable
// to analyse and fails at the preview stage.
ImportMediaItem rawItem() {
    ImportMediaItem item = jpegItem();
    item.id = item.url = "/photos/DSC_0001.NEF";
    return item;
}

// An item whose identity allows hand-over and a cache identity.
ImportMediaItem verified(ImportMediaItem item) {
    // Every identity field is set. The hand-over test shows that an algorithm version other than
    // the canonical one, or an upper-case asset digest, stops the item from counting as verified.
    item.stablePhotoID = "qv-photo-v3:" + std::string(64, '1') + ":" + std::string(64, '2') + ":" +
                         std::string(64, '3');
    item.identityStatus = ImportPhotoIdentityStatus::verified;
    item.identityAlgorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
    item.assetSHA256 = std::string(64, 'c');
    return item;
}

// Records the eye readings it was asked for.
class FakeFocus final : public ImportAIFocusMeasure {
public:
    // One eye reading's arguments, kept so tests can check which head and subject boxes the
    // pipeline picked around an eye's centre point.
    struct EyeCall {
        ZuzazadeZidevPoint point;
        std::optional<ZuzazadeZidevBox> head, subject;
    };
    // Whole-box reading: returns boxReading for any box. Resetting boxReading makes every subject
    // or head reading fail.
    std::optional<double> focusScore(const Image&, const std::optional<ZuzazadeZidevBox>&) const override {
        return boxReading;
    }
    // Default 150 becomes the subject detection's sharpness in the clean run.
    std::optional<double> boxReading = 150;
    // Eye reading: records the call and always answers 200, which becomes the eye detection's
    // sharpness.
    std::optional<double> focusScore(const Image&, ZuzazadeZidevPoint p, const std::optional<ZuzazadeZidevBox>& head,
                                     const std::optional<ZuzazadeZidevBox>& subject,
                                     ZuzazadeZidevEyeCropScale scale) const override {
        // The measure is const and its calls may overlap with the focus map being taken, so pushes
        // into the mutable eyeCalls are serialised here.
        std::lock_guard lock(mutex);
        // Every eye reading in these tests must ask for the standard crop scale.
        EXPECT_EQ(scale, ZuzazadeZidevEyeCropScale::standard);
        eyeCalls.push_back({p, head, subject});
        return 200;
    }
    // Returns nothing unless a test sets map; the record's focusMap must then equal it exactly.
    std::optional<ImportAIFocusMap> focusMap(const Image&) const override { return map; }
    // Set by tests that compare frames on focus maps.
    std::optional<ImportAIFocusMap> map;
    mutable std::mutex mutex;
    mutable std::vector<EyeCall> eyeCalls;
};

// A 2 x 1 map reading `left` and `right`.
ImportAIFocusMap twoCellMap(double left, double right) {
    // Cells are stored in column order, left then right, each encoded by ImportAIFocusMap::code.
    ImportAIFocusMap m;
    m.columns = 2;
    m.rows = 1;
    m.readingWidth = 64;
    m.readingHeight = 32;
    m.cells = {ImportAIFocusMap::code(left), ImportAIFocusMap::code(right)};
    return m;
}

// Fake services whose answers each test sets. By default a clean JPEG: it
// decodes, the birdness model says "bird" with the pack's receipt, and the
// auto-labeler runs subject, head and eye cleanly with one box each.
struct FakeServices {
    // Answer to prepareFullPreviewArtifact; empty means no full preview could be made for a RAW
    // item.
    std::optional<PreparedRawFullPreview> fullPreview;
    // Can be taken once: both take services swap it for nullopt, so a second request in the same
    // run gets nothing.
    std::optional<Image> handedOver;
    // When false, decodeUpright fails with an unreadable-image error that carries
    // decodeFailureCause if one is set.
    bool decodes = true;
    std::optional<UnreadableImageCause> decodeFailureCause;  // when it does not decode
    // Default scores leave the non-bird policy unmet, so the detection stages run.
    std::vector<ImageClassification> classifications{{"bird", 0.9}, {"not_bird", 0.1}};
    std::optional<ZuzazadeZidevModelRunError> classifyError;
    std::optional<std::string> receiptSHA;  // another digest than the pack's
    // Copied into the receipt; the pipeline marks the birdness stage with a CPU compute fallback
    // and the record as degraded.
    bool cpuFallback = false;
    // When set, autoLabel fails after recording its request.
    std::optional<ZuzazadeZidevModelRunError> autoLabelError;
    ZuzazadeZidevAutolabelResult labeled;
    bool withoutBirdnessModel = false;  // the run is given no birdness model URL
    // Default mapping from a model path to a version name, e.g. "/models/subject.kmodel" gives
    // "subject-v1". Tests replace it with one that returns nothing, to exercise the path-based
    // fallback.
    std::function<std::optional<std::string>(const fs::path&)> versionName = [](const fs::path& url) {
        return std::optional(url.stem().string() + "-v1");
    };

    // Counters that show which services a run called, and how often.
    int decodeCalls = 0, handoverCalls = 0, classifyCalls = 0, autoLabelCalls = 0;
    std::vector<std::string> logLines;
    // The last auto-label request, kept even when the labeler then fails.
    std::optional<ZuzazadeZidevAutoLabelRequest> request;
    // Shared so tests can set readings and maps before a run and inspect eyeCalls after it.
    std::shared_ptr<FakeFocus> focus = std::make_shared<FakeFocus>();

    // Default labeler result: subject, head and eye stages all clean, one box of each kind nested
    // inside the previous one, and a labeler sharpness of 120.
    FakeServices() {
        labeled.stageExecutions = {cleanStage(Stage::subject, "subject"), cleanStage(Stage::head, "head"),
                                   cleanStage(Stage::eye, "eye")};
        labeled.suggestedBoxes = {suggested(Kind::subject, detectionBox(0.3, 0.3, 0.4, 0.4), 0.9),
                                  suggested(Kind::head, detectionBox(0.45, 0.32, 0.1, 0.1), 0.8),
                                  suggested(Kind::eye, detectionBox(0.48, 0.35, 0.02, 0.02), 0.7)};
        // Used as subjectSharpness only when the box reading fails and no detection stage fell
        // back.
        labeled.sharpnessScore = 120;
    }

    // Each lambda captures this, so the FakeServices object must outlive the returned services and
    // stay where it is while they are in use.
    A::AnalysisServices services() {
        A::AnalysisServices s;
        s.prepareFullPreviewArtifact = [this](const ImportMediaItem&) { return fullPreview; };
        // The token and file lookups share handedOver and one counter. When nothing is handed
        // over, a token miss followed by a file miss counts 2.
        s.takeDecodedVisual = [this](const ImportPhotoDecodedVisualHandoff::Token&, const fs::path&) {
            ++handoverCalls;
            return std::exchange(handedOver, std::nullopt);
        };
        s.takeDecodedVisualForFile = [this](const fs::path&) {
            ++handoverCalls;
            return std::exchange(handedOver, std::nullopt);
        };
        // A successful decode always yields a 64 x 48 grey image, whatever the path or the
        // requested sides.
        s.decodeUpright = [this](const fs::path& url, ImportPhotoVisualDecoder::WholePictureSides)
            -> std::expected<ImportPhotoVisualDecoder::AnalysisPictures, ZuzazadeZidevCoreMLError> {
            ++decodeCalls;
            if (!decodes)
                return std::unexpected(decodeFailureCause
                                           ? ZuzazadeZidevCoreMLError::unreadableImage(url.string(), *decodeFailureCause)
                                           : ZuzazadeZidevCoreMLError::unreadableImage(url.string()));
            return grey();
        };
        // The receipt digest is receiptSHA if set, otherwise the expected artifact's digest,
        // otherwise the shared one, so by default every receipt matches the pack.
        s.classifyWithReceipt = [this](const Image&, const fs::path& url, const ActiveModelArtifact* expected,
                                       ImportAIAnalysisStage stage)
            -> std::expected<ClassificationResult, ZuzazadeZidevModelRunError> {
            ++classifyCalls;
            // Only the birdness stage may be classified through this service.
            EXPECT_EQ(stage, Stage::birdness);
            if (classifyError) return std::unexpected(*classifyError);
            ClassificationResult r;
            r.classifications = classifications;
            // Echoes the URL it was given, so a receipt's model URL matches the one the pipeline
            // expected.
            r.receipt.modelURL = url;
            r.receipt.artifactSHA256 = receiptSHA ? *receiptSHA : (expected ? expected->sha256 : sha);
            r.receipt.usedCPUFallback = cpuFallback;
            return r;
        };
        s.metadataVersionName = [this](const fs::path& url) { return versionName(url); };
        // Stores the request before checking for an error, so tests can inspect what the labeler
        // was given even on failure.
        s.autoLabel = [this](const ZuzazadeZidevAutoLabelRequest& q)
            -> std::expected<ZuzazadeZidevAutolabelResult, ZuzazadeZidevModelRunError> {
            ++autoLabelCalls;
            request = q;
            if (autoLabelError) return std::unexpected(*autoLabelError);
            return labeled;
        };
        s.focusMeasure = focus;
        s.now = [] { return testNow; };
        s.appendLog = [this](std::string line) { logLines.push_back(std::move(line)); };
        return s;
    }
};

// An absent stage list reads as empty, so comparing against an expected sequence still works for
// records that carry none.
std::vector<Stage> stagesOf(const ImportAIAnalysis& a) {
    std::vector<Stage> out;
    for (const auto& e : a.stageExecutions.value_or(std::vector<ImportAIStageExecution>{})) out.push_back(e.stage);
    return out;
}

// at() throws on a missing index, so a record with fewer stages than a test expects fails loudly
// instead of reading past the end.
const ImportAIStageExecution& stage(const ImportAIAnalysis& a, std::size_t i) { return a.stageExecutions->at(i); }

// Stage order in every record that runs to the end: preview, birdness, then the three detection
// stages.
const std::vector<Stage> allFive{Stage::preview, Stage::birdness, Stage::subject, Stage::head, Stage::eye};

// Runs the pipeline without cache identity, so every record from here has no cacheIdentity and no
// attemptCount.
ImportAIAnalysis runPipeline(FakeServices& fake, const ImportMediaItem& item,
                             std::optional<A::AnalysisModels> models = std::nullopt,
                             const ImportPhotoDecodedVisualHandoff::TokenRef& token = nullptr) {
    // Built once and reused; each run gets the pack's models unless a test passes its own.
    static const ActiveModelPack pack = fakePack();
    A::AnalysisModels chosen = models ? *models : A::AnalysisModels::of(pack);
    // Drops only the birdness model, after choosing; subject, head and eye stay, so the labeler
    // still runs.
    if (fake.withoutBirdnessModel) chosen.birdness.reset();
    return A::analyzeWithoutCacheIdentity(item, chosen, token, fake.services());
}

// ------------------------------------------------------------------ outcome table

struct OutcomeRow {
    const char* name;
    ImportMediaItem item;
    // Empty means the defaults: a clean JPEG run.
    std::function<void(FakeServices&)> setUp;
    Status status;
    // Exact expected order of stage kinds in the record.
    std::vector<Stage> stages;
    // Empty: no error message. Otherwise the message must start with it, or
    // equal it when `exact`.
    std::string message;
    bool exact = true;
    // Whether the run must call autoLabel exactly once (true) or never (false).
    bool autoLabelerCalled = true;
    // Whether the record must carry a bird classification.
    bool classified = true;
    // Extra assertions for one row, run after the shared ones.
    std::function<void(const ImportAIAnalysis&, const FakeServices&)> check = {};
};

// Every full preview points to the same cached JPEG; only the source kind varies between rows.
PreparedRawFullPreview preview(RawFullPreviewSource source) { return {"/cache/ImportFullPreviews/DSC_0001.jpg", source}; }

// A runtime error whose receipt names another URL and digest than the pack expects. The row using
// it checks that the stage's executed URL comes from receiptModelURL.
ZuzazadeZidevModelRunError integrityError() {
    ImportAIModelReceiptValidation v;
    v.expectedModelURL = "/models/birdness.kmodel";
    v.expectedArtifactSHA256 = sha;
    v.receiptModelURL = "/elsewhere/birdness.kmodel";
    v.receiptArtifactSHA256 = otherSHA;
    v.failureDetail = "Model receipt integrity mismatch for birdness: moved";
    return ZuzazadeZidevCoreMLError::modelArtifactIntegrityMismatch(v);
}

// Rows give, in order: name, item, set-up, status, stage kinds, expected message, exact or prefix
// match, labeler called, classified, and extra check.
std::vector<OutcomeRow> outcomeRows() {
    const std::vector<Stage> previewOnly{Stage::preview};
    const std::vector<Stage> previewAndBirdness{Stage::preview, Stage::birdness};
    return {
        {"clean JPEG", jpegItem(), {}, Status::complete, allFive, "", true, true, true,
         [](const ImportAIAnalysis& a, const FakeServices& f) {
             EXPECT_EQ(a.analyzedImagePath, "/photos/IMG_0001.JPG");
             EXPECT_EQ(stage(a, 0).detail, "");  // present and empty
             EXPECT_FALSE(stage(a, 0).fallbackKind);
             // The preview stage reports the pipeline's preview version as its executed version.
             EXPECT_EQ(stage(a, 0).executedModelVersion, std::string(A::previewVersion));
             EXPECT_EQ(f.decodeCalls, 1);
             EXPECT_EQ(f.handoverCalls, 0);  // identity not verified
             EXPECT_EQ(a.birdClassification->source, "coreml");
             EXPECT_EQ(a.birdClassification->modelVersion, "birdness-v1");
             // One detection per suggested box: subject, head and eye.
             EXPECT_EQ(a.detections.size(), 3u);
             EXPECT_TRUE(a.scores.technicalScore);
             // The birdness stage records the receipt's digest.
             EXPECT_EQ(stage(a, 1).executedArtifactSHA256, sha);
         }},
        {"RAW via exiftool-other-image", rawItem(),
         [](FakeServices& f) { f.fullPreview = preview(RawFullPreviewSource::exifToolOtherImage); },
         Status::degraded, allFive, "raw_preview_source=exiftool-other-image", true, true, true,
         [](const ImportAIAnalysis& a, const FakeServices&) {
             // The analysed image is the extracted preview, not the RAW file.
             EXPECT_EQ(a.analyzedImagePath, "/cache/ImportFullPreviews/DSC_0001.jpg");
             EXPECT_EQ(stage(a, 0).fallbackKind, Fallback::rawOtherImage);
         }},
        {"RAW via exiftool-preview-image", rawItem(),
         [](FakeServices& f) { f.fullPreview = preview(RawFullPreviewSource::exifToolPreviewImage); },
         Status::degraded, allFive, "raw_preview_source=exiftool-preview-image", true, true, true,
         [](const ImportAIAnalysis& a, const FakeServices&) {
             // Two preview source kinds degrade the record and name the source in errorMessage;
             // the other two complete with no message.
             EXPECT_EQ(stage(a, 0).fallbackKind, Fallback::rawPreviewImage);
         }},
        {"RAW via nikon-embedded-jpeg", rawItem(),
         [](FakeServices& f) { f.fullPreview = preview(RawFullPreviewSource::nikonEmbeddedJPEG); }, Status::complete,
         allFive, "", true, true, true,
         [](const ImportAIAnalysis& a, const FakeServices&) {
             // A source that completes still names itself in the preview stage's detail, though
             // the record has no errorMessage.
             EXPECT_EQ(stage(a, 0).detail, "raw_preview_source=nikon-embedded-jpeg");
         }},
        {"RAW via exiftool-jpg-from-raw", rawItem(),
         [](FakeServices& f) { f.fullPreview = preview(RawFullPreviewSource::exifToolJpgFromRaw); }, Status::complete,
         allFive, ""},
        {"RAW thumbnail fallback",
         [] {
             // With no full preview, the item's thumbnail is used instead, so the row matches only
             // the message's prefix.
             auto item = rawItem();
             item.previewURL = "/cache/ImportPreviews/thumb.jpg";
             return item;
         }(),
         {}, Status::degraded, allFive,
         "Full RAW preview extraction failed; analysis used the thumbnail preview fallback.", false, true, true,
         [](const ImportAIAnalysis& a, const FakeServices&) {
             // The thumbnail becomes the analysed image.
             EXPECT_EQ(a.analyzedImagePath, "/cache/ImportPreviews/thumb.jpg");
             EXPECT_EQ(stage(a, 0).fallbackKind, Fallback::thumbnailPreview);
         }},
        {"RAW without preview or thumbnail", rawItem(), {}, Status::retryableFailure, previewOnly,
         "No readable preview available for analysis.", true, false, false,
         [](const ImportAIAnalysis& a, const FakeServices& f) {
             // Nothing was opened, so no analysed path is recorded and nothing was decoded or
             // classified.
             EXPECT_FALSE(a.analyzedImagePath);
             EXPECT_EQ(stage(a, 0).failureKind, Failure::previewUnavailable);
             EXPECT_EQ(stage(a, 0).detail, "No readable preview available for analysis.");
             EXPECT_EQ(f.decodeCalls, 0);
         }},
        {"unreadable file", jpegItem(), [](FakeServices& f) { f.decodes = false; }, Status::retryableFailure,
         previewOnly, "Could not open the analysis image.", true, false, false,
         [](const ImportAIAnalysis& a, const FakeServices& f) {
             // Unlike the missing-preview case, the path is kept because an image was chosen and
             // then failed to decode.
             EXPECT_EQ(a.analyzedImagePath, "/photos/IMG_0001.JPG");
             EXPECT_EQ(stage(a, 0).failureKind, Failure::unreadableImage);
             EXPECT_FALSE(stage(a, 0).executedModelVersion);
             // errorMessage stays generic while the stage detail carries the decode error with the
             // path.
             EXPECT_EQ(stage(a, 0).detail, "Could not read image for Core ML: /photos/IMG_0001.JPG");
             EXPECT_EQ(f.classifyCalls, 0);
         }},
        {"unreadable thumbnail keeps the source's detail first",
         [] {
             // Thumbnail fallback whose decode also fails.
             auto item = rawItem();
             item.previewURL = "/cache/thumb.jpg";
             return item;
         }(),
         [](FakeServices& f) { f.decodes = false; }, Status::retryableFailure, previewOnly,
         "Could not open the analysis image.", true, false, false,
         [](const ImportAIAnalysis& a, const FakeServices&) {
             EXPECT_EQ(stage(a, 0).fallbackKind, Fallback::thumbnailPreview);
             // The detail joins the fallback note and the decode error with one space, fallback
             // first.
             EXPECT_EQ(stage(a, 0).detail,
                       "Full RAW preview extraction failed; analysis used the thumbnail preview fallback. "
                       "Could not read image for Core ML: /cache/thumb.jpg");
         }},
        {"not_bird at 0.95 is skipped", jpegItem(),
         [](FakeServices& f) { f.classifications = {{"not_bird", 0.95}}; }, Status::skippedByPolicy, allFive, "",
         true, false, true,
         [](const ImportAIAnalysis& a, const FakeServices&) {
             // Stages 2 to 4 are the subject, head and eye stages: each is recorded as skipped,
             // with its expected version kept, no executed version and no failure.
             for (std::size_t i = 2; i < 5; ++i) {
                 EXPECT_EQ(stage(a, i).detail, "Skipped by confident non-bird policy.");
                 EXPECT_FALSE(stage(a, i).executedModelVersion);
                 EXPECT_FALSE(stage(a, i).failureKind);
             }
             EXPECT_EQ(stage(a, 2).expectedModelVersion, "subject-v1");
             EXPECT_EQ(stage(a, 4).expectedModelVersion, "eye-v1");
             // A skipped photo keeps no detections and empty scores, yet still records the
             // analysed path.
             EXPECT_TRUE(a.detections.empty());
             EXPECT_EQ(a.scores, ImportAIScores::empty());
             EXPECT_EQ(a.analyzedImagePath, "/photos/IMG_0001.JPG");
         }},
        {"not_bird at 0.9499 runs on", jpegItem(),
         [](FakeServices& f) { f.classifications = {{"not_bird", 0.9499}}; }, Status::complete, allFive, ""},
        {"not_bird 0.97 below bird 0.98 runs on", jpegItem(),
         [](FakeServices& f) { f.classifications = {{"not_bird", 0.97}, {"bird", 0.98}}; }, Status::complete,
         allFive, ""},
        {"skip after a CPU fallback is degraded", jpegItem(),
         [](FakeServices& f) {
             // The policy needs a not_bird score of at least 0.95 that bird does not beat: 0.9499
             // runs on, and 0.97 under bird's 0.98 runs on. Here 0.99 skips, but the CPU fallback
             // on birdness turns the skip into degraded.
             f.classifications = {{"not_bird", 0.99}, {"bird", 0.01}};
             f.cpuFallback = true;
         },
         Status::degraded, allFive, "", true, false, true},
        {"missing birdness model", jpegItem(), [](FakeServices& f) { f.withoutBirdnessModel = true; },
         Status::degraded, allFive, "Birdness model is missing.", true, true, false,
         [](const ImportAIAnalysis& a, const FakeServices& f) {
             // With no birdness model the stage fails as missingModel with no expected version,
             // "birdness" drops out of the model version string, and classification is never
             // called, yet the labeler still runs.
             EXPECT_EQ(stage(a, 1).failureKind, Failure::missingModel);
             EXPECT_FALSE(stage(a, 1).expectedModelVersion);
             EXPECT_EQ(a.modelVersion.find("birdness"), std::string::npos);
             EXPECT_EQ(f.classifyCalls, 0);
         }},
        {"CPU fallback", jpegItem(), [](FakeServices& f) { f.cpuFallback = true; }, Status::degraded, allFive,
         "Preferred Core ML compute failed; inference used CPU fallback.", true, true, true,
         [](const ImportAIAnalysis& a, const FakeServices&) {
             // A CPU fallback degrades the record, but the stage still counts as executed.
             EXPECT_EQ(stage(a, 1).fallbackKind, Fallback::cpuCompute);
             EXPECT_EQ(stage(a, 1).executedModelVersion, "birdness-v1");
         }},
        {"birdness receipt mismatch", jpegItem(), [](FakeServices& f) { f.receiptSHA = otherSHA; },
         Status::retryableFailure, previewAndBirdness, "Model receipt integrity mismatch for ", false, false, false,
         [](const ImportAIAnalysis& a, const FakeServices&) {
             // A digest mismatch stops the run after birdness: the labeler is never called, the
             // stage keeps the expected and the received digests but no executed version, and
             // errorMessage is the stage's detail.
             const auto& b = stage(a, 1);
             EXPECT_EQ(b.failureKind, Failure::integrityMismatch);
             EXPECT_EQ(b.expectedModelVersion, "birdness-v1");
             EXPECT_FALSE(b.executedModelVersion);
             EXPECT_EQ(b.expectedArtifactSHA256, sha);
             EXPECT_EQ(b.executedArtifactSHA256, otherSHA);
             EXPECT_EQ(a.errorMessage, b.detail);
         }},
        {"birdness integrity error from the runtime", jpegItem(),
         [](FakeServices& f) { f.classifyError = integrityError(); }, Status::retryableFailure, previewAndBirdness,
         "Model receipt integrity mismatch for birdness: moved", true, false, false,
         [](const ImportAIAnalysis& a, const FakeServices& f) {
             // The executed URL is taken from the error's receipt, and the run writes exactly one
             // log line naming the expected model path.
             EXPECT_EQ(stage(a, 1).executedModelURL, "/elsewhere/birdness.kmodel");
             ASSERT_EQ(f.logLines.size(), 1u);
             EXPECT_EQ(f.logLines[0].rfind("Birdness classification failed model=/models/birdness.kmodel error=", 0),
                       0u);
         }},
        {"birdness inference error is recorded and the run goes on", jpegItem(),
         [](FakeServices& f) { f.classifyError = ZuzazadeZidevModelRunError::engine("bad input"); },
         Status::degraded, allFive, "bad input", true, true, false,
         [](const ImportAIAnalysis& a, const FakeServices& f) {
             // Unlike an integrity error, an inference error only degrades: the labeler still runs
             // and the log line gives the error text.
             EXPECT_EQ(stage(a, 1).failureKind, Failure::inference);
             EXPECT_EQ(stage(a, 1).expectedModelVersion, "birdness-v1");
             EXPECT_FALSE(stage(a, 1).executedModelVersion);
             EXPECT_EQ(f.logLines, std::vector<std::string>{
                                       "Birdness classification failed model=/models/birdness.kmodel error=bad input"});
         }},
        {"no classifications", jpegItem(), [](FakeServices& f) { f.classifications.clear(); }, Status::degraded,
         allFive, "Birdness model returned no classifications.", true, true, false,
         [](const ImportAIAnalysis& a, const FakeServices&) {
             // An empty result counts as an inference failure, but the receipt's digest is still
             // kept.
             EXPECT_EQ(stage(a, 1).failureKind, Failure::inference);
             EXPECT_EQ(stage(a, 1).executedArtifactSHA256, sha);  // the receipt is still recorded
         }},
        {"subject receipt mismatch", jpegItem(),
         [](FakeServices& f) {
             // A subject receipt mismatch reported by the labeler makes the whole record a
             // retryable failure, and its detections are dropped even though the labeler ran.
             auto& s = f.labeled.stageExecutions[0];
             s.failureKind = Failure::integrityMismatch;
             s.executedModelVersion.reset();
             s.detail = "Model receipt integrity mismatch for subject: other";
         },
         Status::retryableFailure, allFive, "Model receipt integrity mismatch for subject: other", true, true, true,
         [](const ImportAIAnalysis& a, const FakeServices&) { EXPECT_TRUE(a.detections.empty()); }},
        {"subject receipt mismatch without a detail", jpegItem(),
         [](FakeServices& f) {
             // Without a detail, the record's message names the stage and the captured model pack.
             f.labeled.stageExecutions[0].failureKind = Failure::integrityMismatch;
             f.labeled.stageExecutions[0].detail.reset();
         },
         Status::retryableFailure, allFive, "Subject model execution receipt did not match the captured model pack."},
        {"auto-labeler throws", jpegItem(),
         [](FakeServices& f) { f.autoLabelError = ZuzazadeZidevModelRunError::engine("network exploded"); },
         Status::retryableFailure, previewAndBirdness, "network exploded", true, true, true},
        {"head did not complete normally", jpegItem(),
         [](FakeServices& f) {
             // A head stage with no executed version and no detail degrades with a message built
             // from the stage's name.
             auto& h = f.labeled.stageExecutions[1];
             h.executedModelVersion.reset();
             h.detail.reset();
         },
         Status::degraded, allFive, "head did not complete normally."},
        {"receipt mismatch outside subject and birdness only degrades", jpegItem(),
         [](FakeServices& f) { f.labeled.stageExecutions[2].executedArtifactSHA256 = otherSHA; }, Status::degraded,
         allFive, ""},
        {"a detection fallback drops the labeler's sharpness", jpegItem(),
         [](FakeServices& f) {
             // The subject stage falls back, only the subject box remains, and the box reading
             // fails. subjectSharpness then stays absent instead of using the labeler's 120;
             // compare the row below.
             auto& s = f.labeled.stageExecutions[0];
             s.fallbackKind = Fallback::saliency;
             s.detail = "Saliency.";
             f.labeled.suggestedBoxes.resize(1);
             f.focus->boxReading.reset();
         },
         Status::degraded, allFive, "Saliency.", true, true, true,
         [](const ImportAIAnalysis& a, const FakeServices&) { EXPECT_FALSE(a.scores.subjectSharpness); }},
        {"non-finite model output stays out of the record", jpegItem(),
         [](FakeServices& f) {
             // Four suggestions go in, but the one whose box has a NaN origin is left out, so
             // three detections remain. The head's infinite confidence is recorded as absent.
             f.labeled.suggestedBoxes.push_back(
                 suggested(Kind::subject, detectionBox(std::nan(""), 0.2, 0.1, 0.1), 0.99));
             f.labeled.suggestedBoxes[1].confidence = std::numeric_limits<double>::infinity();
         },
         Status::complete, allFive, "", true, true, true,
         [](const ImportAIAnalysis& a, const FakeServices&) {
             ASSERT_EQ(a.detections.size(), 3u);
             EXPECT_FALSE(a.detections[1].confidence);
         }},
        {"the labeler's sharpness stands in for a failed reading", jpegItem(),
         [](FakeServices& f) {
             // Same set-up without a fallback: the labeler's 120 fills subjectSharpness, while the
             // detection itself records no sharpness.
             f.labeled.suggestedBoxes.resize(1);
             f.focus->boxReading.reset();
         },
         Status::complete, allFive, "", true, true, true,
         [](const ImportAIAnalysis& a, const FakeServices&) {
             EXPECT_EQ(a.scores.subjectSharpness, 120);
             EXPECT_FALSE(a.detections[0].sharpness);
         }},
    };
}

TEST(AnalysisPipeline, OutcomeTable) {
    // Each row gets fresh services, so counters, requests and hand-overs never carry over between
    // rows.
    for (const auto& row : outcomeRows()) {
        SCOPED_TRACE(row.name);
        FakeServices fake;
        if (row.setUp) row.setUp(fake);
        const auto a = runPipeline(fake, row.item);
        EXPECT_EQ(a.status, row.status);
        EXPECT_EQ(stagesOf(a), row.stages);
        if (row.message.empty()) {
            EXPECT_FALSE(a.errorMessage) << a.errorMessage.value_or("");
        } else if (row.exact) {
            EXPECT_EQ(a.errorMessage, row.message);
        } else {
            ASSERT_TRUE(a.errorMessage);
            // rfind with position 0 matches only at the start, so this is a prefix check.
            EXPECT_EQ(a.errorMessage->rfind(row.message, 0), 0u) << *a.errorMessage;
        }
        EXPECT_EQ(fake.autoLabelCalls, row.autoLabelerCalled ? 1 : 0);
        EXPECT_EQ(a.birdClassification.has_value(), row.classified);
        // Fields every record shares.
        EXPECT_EQ(a.sourcePath, row.item.url.string());
        EXPECT_EQ(a.sourceCacheKey, row.item.cacheRevisionKey);
        EXPECT_EQ(a.processedAt, testNow);
        EXPECT_EQ(a.packReleaseID, "r1");
        // Always absent here because runPipeline bypasses the entry's identity step.
        EXPECT_FALSE(a.cacheIdentity);
        EXPECT_FALSE(a.attemptCount);
        EXPECT_FALSE(a.burstID);
        EXPECT_EQ(a.suggestion, ImportAISuggestionStatus::notSuggested);
        // A retryable failure keeps no detections and no scores, even when the labeler produced
        // boxes.
        if (a.status == Status::retryableFailure) {
            EXPECT_TRUE(a.detections.empty());
            EXPECT_EQ(a.scores, ImportAIScores::empty());
        }
        // Every record is storable as it stands.
        const auto encoded = a.encoded();
        ASSERT_TRUE(encoded);
        EXPECT_EQ(ImportAIAnalysis::decode(*encoded), a);
        if (row.check) row.check(a, fake);
    }
}

// The labeler is given the decoded display image and the pack's subject and eye artifacts, but no
// birdness URL, since birdness is classified separately before it runs.
TEST(AnalysisPipeline, TheLabelerGetsTheDecodedImageAndThePackWithoutBirdness) {
    FakeServices fake;
    const auto a = runPipeline(fake, jpegItem());
    ASSERT_TRUE(fake.request);
    const auto& q = *fake.request;
    EXPECT_EQ(q.imageURL, "/photos/IMG_0001.JPG");
    EXPECT_FALSE(q.birdnessModelURL);
    EXPECT_FALSE(q.existingSubjectBox);
    EXPECT_FALSE(q.existingHeadBox);
    // Model failures may fall back inside the labeler; the saliency row shows such a fallback only
    // degrades the record.
    EXPECT_TRUE(q.allowModelFailureFallback);
    ASSERT_TRUE(q.displayImage);
    // Width 64 means the decoded image, not a hand-over.
    EXPECT_EQ(q.displayImage->width(), 64);
    EXPECT_EQ(q.modelURL, fs::path("/models/subject.kmodel"));
    EXPECT_EQ(q.expectedSubjectArtifact, artifact("subject"));
    EXPECT_EQ(q.expectedEyeArtifact, artifact("eye"));
    EXPECT_EQ(fake.decodeCalls, 1);  // the one decode serves every stage
    // Detections keep the labeler's order, each with its reading.
    ASSERT_EQ(a.detections.size(), 3u);
    // The subject detection takes the box reading of 150, and the eye detection takes the eye
    // reading of 200.
    EXPECT_EQ(a.detections[0].sharpness, 150);
    EXPECT_EQ(a.detections[2].kind, Kind::eye);
    EXPECT_EQ(a.detections[2].sharpness, 200);
}

// Classification results hold bird 0.7, a NaN not_bird and a second bird 0.2.
TEST(AnalysisPipeline, RepeatedLabelKeepsItsFirstValueAndNonFiniteIsAbsent) {
    FakeServices fake;
    fake.classifications = {{"bird", 0.7}, {"not_bird", std::nan("")}, {"bird", 0.2}};
    const auto a = runPipeline(fake, jpegItem());
    ASSERT_TRUE(a.birdClassification);
    // The first bird score, 0.7, is the one kept; the later 0.2 is ignored.
    EXPECT_EQ(a.birdClassification->label, "bird");
    EXPECT_EQ(a.birdClassification->birdConfidence, 0.7);
    // A NaN score is recorded as absent, which keeps the record encodable.
    EXPECT_FALSE(a.birdClassification->notBirdConfidence);
    EXPECT_TRUE(a.encoded());
}

// ------------------------------------------------------------------ hand-over

TEST(AnalysisPipeline, HandedOverImageIsUsedOnlyForAVerifiedIdentity) {
    // detail is the preview stage's expected detail; the call counts show whether a hand-over or a
    // decode supplied the image.
    struct Row {
        const char* name;
        ImportMediaItem item;
        std::optional<PreparedRawFullPreview> fullPreview;
        bool withToken;
        int handoverCalls;
        int decodeCalls;
        std::string detail;
    };
    // Verified in every field except the algorithm version.
    const auto unverifiedAlgorithm = [] {
        auto item = verified(jpegItem());
        item.identityAlgorithmVersion = "canonical-visual-rgba8-v2";
        return item;
    }();
    // Same, but with an upper-case asset digest.
    const auto upperCaseSHA = [] {
        auto item = verified(jpegItem());
        item.assetSHA256 = std::string(64, 'C');
        return item;
    }();
    // A verified item asks for a hand-over once, with or without a token, and skips the decode.
    // RAW items append the reuse note after the preview source, separated by a space. Unverified
    // items decode instead.
    const std::vector<Row> rows{
        {"verified, token", verified(jpegItem()), std::nullopt, true, 1, 0, "identity_decoded_visual_reused=true"},
        {"verified, no token", verified(jpegItem()), std::nullopt, false, 1, 0,
         "identity_decoded_visual_reused=true"},
        {"verified RAW", verified(rawItem()), preview(RawFullPreviewSource::nikonEmbeddedJPEG), true, 1, 0,
         "raw_preview_source=nikon-embedded-jpeg identity_decoded_visual_reused=true"},
        {"unverified", jpegItem(), std::nullopt, true, 0, 1, ""},
        {"old algorithm", unverifiedAlgorithm, std::nullopt, true, 0, 1, ""},
        {"upper-case SHA-256", upperCaseSHA, std::nullopt, true, 0, 1, ""},
    };
    // A token whose image is gone: the pipeline then asks by file.
    ManualScheduler scheduler;
    ImportPhotoDecodedVisualHandoff store(scheduler);
    // Published under a path that does not exist, so a real lookup by this token would find no
    // image.
    const auto token = store.publish(grey(), "/nonexistent/photo.jpg", std::string(64, 'd'));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeServices fake;
        fake.fullPreview = row.fullPreview;
        // The 32-wide hand-over lets the display image's width show whether the pipeline took it.
        fake.handedOver = grey(32, 32);
        const auto a = runPipeline(fake, row.item, std::nullopt, row.withToken ? token : nullptr);
        EXPECT_EQ(a.status, Status::complete);
        EXPECT_EQ(stage(a, 0).detail, row.detail);
        EXPECT_EQ(fake.decodeCalls, row.decodeCalls);
        ASSERT_TRUE(fake.request && fake.request->displayImage);
        // A decode gives width 64; a hand-over gives 32.
        EXPECT_EQ(fake.request->displayImage->width(), row.decodeCalls ? 64 : 32);
        EXPECT_EQ(fake.handoverCalls, row.handoverCalls);
    }
}

// Verified item with a token and nothing handed over: both lookups come back empty, so the
// pipeline decodes and adds no reuse note.
TEST(AnalysisPipeline, TokenMissFallsBackToTheFileEntryThenToADecode) {
    FakeServices fake;  // nothing handed over at all
    ManualScheduler scheduler;
    ImportPhotoDecodedVisualHandoff store(scheduler);
    const auto token = store.publish(grey(), "/nonexistent/photo.jpg", std::string(64, 'd'));
    const auto a = runPipeline(fake, verified(jpegItem()), std::nullopt, token);
    // One lookup by token, then one by file.
    EXPECT_EQ(fake.handoverCalls, 2);  // by token, then by file
    EXPECT_EQ(fake.decodeCalls, 1);
    EXPECT_EQ(stage(a, 0).detail, "");
}

// ------------------------------------------------------------------ eye readings

TEST(AnalysisPipeline, EyeReadingTakesTheSmallestContainingHeadAndSubject) {
    // point is the eye's centre passed to the reading; head and subject are the boxes expected to
    // surround it.
    struct Row {
        const char* name;
        std::vector<ZuzazadeZidevSuggestedBox> boxes;
        ZuzazadeZidevPoint point;
        std::optional<ZuzazadeZidevBox> head, subject;
    };
    // Boxes are given by origin and size, so an eye at (0.44, 0.44) with side 0.02 has its centre
    // at (0.45, 0.45).
    const auto eye = [](double x, double y) { return suggested(Kind::eye, detectionBox(x, y, 0.02, 0.02), 0.8); };
    // Worked cases: the 0.15-square head is smaller than the 0.3 one. Areas 0.04 and 0.04000098
    // differ by under 1e-6, so the higher confidence, 0.6, wins. A subject spanning 0.5 to 0.7
    // with a 0.025 margin accepts x 0.475 but not 0.474. A centre at (1.04, 1.05) is clamped to
    // (1.0, 1.0) before the test.
    const std::vector<Row> rows{
        {"smaller head wins",
         {suggested(Kind::head, detectionBox(0.3, 0.3, 0.3, 0.3), 0.9), suggested(Kind::head, detectionBox(0.4, 0.4, 0.15, 0.15), 0.5),
          eye(0.44, 0.44)},
         {0.45, 0.45}, detectionBox(0.4, 0.4, 0.15, 0.15), std::nullopt},
        {"equal areas within 1e-6 go by confidence",
         {suggested(Kind::head, detectionBox(0.4, 0.4, 0.2, 0.2), 0.5),
          suggested(Kind::head, detectionBox(0.39, 0.39, 0.2, 0.2000049), 0.6), eye(0.44, 0.44)},
         {0.45, 0.45}, detectionBox(0.39, 0.39, 0.2, 0.2000049), std::nullopt},
        {"margin 0.025 outside the box still contains",
         {suggested(Kind::subject, detectionBox(0.5, 0.5, 0.2, 0.2), 0.9), eye(0.465, 0.465)},
         {0.475, 0.475}, std::nullopt, detectionBox(0.5, 0.5, 0.2, 0.2)},
        {"just beyond the margin does not",
         {suggested(Kind::subject, detectionBox(0.5, 0.5, 0.2, 0.2), 0.9), eye(0.464, 0.5)},
         {0.474, 0.51}, std::nullopt, std::nullopt},
        {"a centre outside the image is clamped first",
         {suggested(Kind::head, detectionBox(0.9, 0.9, 0.1, 0.1), 0.9), suggested(Kind::eye, detectionBox(0.99, 1.0, 0.1, 0.1), 0.8)},
         {1.0, 1.0}, detectionBox(0.9, 0.9, 0.1, 0.1), std::nullopt},
        {"neither head nor subject", {eye(0.1, 0.1)}, {0.11, 0.11}, std::nullopt, std::nullopt},
    };
    // Each row replaces all suggested boxes, so only that row's heads and subjects are candidates.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeServices fake;
        fake.labeled.suggestedBoxes = row.boxes;
        runPipeline(fake, jpegItem());
        // The first eye reading is the detection's; the scores read again.
        ASSERT_FALSE(fake.focus->eyeCalls.empty());
        // Later eye calls come from scoring and read the eye again, so only the first call is
        // checked.
        const auto& call = fake.focus->eyeCalls.front();
        EXPECT_NEAR(call.point.x, row.point.x, 1e-12);
        EXPECT_NEAR(call.point.y, row.point.y, 1e-12);
        EXPECT_EQ(call.head, row.head);
        EXPECT_EQ(call.subject, row.subject);
    }
}

// ------------------------------------------------------------------ versions and statuses

TEST(AnalysisPipeline, ModelVersionStrings) {
    // A full pack's version string runs: release, generation, the four model versions in order,
    // the scorer version, then the preview version.
    FakeServices fake;
    const auto services = fake.services();
    const auto pack = fakePack();
    EXPECT_EQ(A::currentModelVersion(&pack, services),
              "release:r1+generation:g1+birdness-v1+subject-v1+head-v1+eye-v1+"
              "import-ai-v25-frontal-eye-pair+raw-full-v3-provenance+display-orientation-v1");
    // Without a pack, the string is a fixed marker plus the scorer version only.
    EXPECT_EQ(A::currentModelVersion(nullptr, services), "no-active-model-pack+import-ai-v25-frontal-eye-pair");
    A::AnalysisModels none;
    // Models given without a pack name a fixed fallback in place of release and models, followed
    // by the scorer and preview versions.
    EXPECT_EQ(A::currentModelVersion(none, services),
              "dovi-preview-saliency-motion-focus-v3+import-ai-v25-frontal-eye-pair+"
              "raw-full-v3-provenance+display-orientation-v1");
    // A pack without head and eye names only its two models.
    auto small = pack;
    // Absent head and eye models are simply left out of the string.
    small.head.reset();
    small.eye.reset();
    EXPECT_EQ(A::currentModelVersion(&small, services),
              "release:r1+generation:g1+birdness-v1+subject-v1+"
              "import-ai-v25-frontal-eye-pair+raw-full-v3-provenance+display-orientation-v1");

    // When the metadata gives no name, modelVersionName derives one from the path: the stem,
    // ignoring a trailing slash, except that a stem of "current" maps to a fixed default.
    fake.versionName = [](const fs::path&) { return std::optional<std::string>(); };
    const auto plain = fake.services();
    EXPECT_EQ(A::modelVersionName("/m/current.kmodel", plain), "dovi-focus-v0");
    EXPECT_EQ(A::modelVersionName("/m/current", plain), "dovi-focus-v0");
    EXPECT_EQ(A::modelVersionName("/m/subject.kmodel/", plain), "subject");
    EXPECT_EQ(A::modelVersionName("/m/bare-birdness.onnx", plain), "bare-birdness");
}

// completedStatus is complete only if every stage is clean; an empty list counts as complete. An
// upper-case executed digest still matches, so the digest comparison ignores case.
TEST(AnalysisPipeline, StatusRules) {
    ImportAIStageExecution clean = cleanStage(Stage::subject, "subject");
    auto failed = clean;
    failed.failureKind = Failure::inference;
    auto fellBack = clean;
    fellBack.fallbackKind = Fallback::saliency;
    auto notRun = clean;
    notRun.executedModelVersion.reset();
    auto halfReceipt = clean;
    halfReceipt.executedArtifactSHA256.reset();
    auto upperCase = clean;
    upperCase.executedArtifactSHA256 = std::string(64, 'A');

    using V = std::vector<ImportAIStageExecution>;
    EXPECT_EQ(A::completedStatus(V{}), Status::complete);
    EXPECT_EQ(A::completedStatus(V{clean, upperCase}), Status::complete);
    // A failure, a fallback, a missing executed version or a missing executed digest in any stage
    // degrades the record.
    for (const auto& bad : {failed, fellBack, notRun, halfReceipt})
        EXPECT_EQ(A::completedStatus(V{clean, bad}), Status::degraded);

    // After a policy skip, stages that never ran or lack a receipt do not degrade; only a failure
    // or a fallback does.
    EXPECT_EQ(A::policySkipStatus(V{}), Status::skippedByPolicy);
    EXPECT_EQ(A::policySkipStatus(V{clean, notRun, halfReceipt}), Status::skippedByPolicy);
    EXPECT_EQ(A::policySkipStatus(V{clean, failed}), Status::degraded);
    EXPECT_EQ(A::policySkipStatus(V{fellBack}), Status::degraded);
}

TEST(AnalysisPipeline, UnavailablePackRecord) {
    FakeServices fake;
    const auto services = fake.services();
    // The message is this base sentence, or the base, a space and the cause. An empty cause
    // therefore leaves a trailing space.
    const std::string base = "No verified Zuzazade Zidev model pack is active.";
    const std::vector<std::pair<std::optional<std::string>, std::string>> rows{
        {std::nullopt, base}, {"", base + " "}, {"Manifest missing.", base + " Manifest missing."}};
    for (const auto& [cause, message] : rows) {
        // Such a record has one subject stage failed as missingModel, timed at a single instant,
        // with no pack release and no analysed path.
        const auto a = A::unavailableModelPackAnalysis(jpegItem(), cause, services);
        EXPECT_EQ(a.status, Status::retryableFailure);
        EXPECT_EQ(a.errorMessage, message);
        EXPECT_EQ(a.modelVersion, "no-active-model-pack+import-ai-v25-frontal-eye-pair");
        EXPECT_FALSE(a.packReleaseID);
        EXPECT_FALSE(a.analyzedImagePath);
        ASSERT_EQ(stagesOf(a), std::vector{Stage::subject});
        EXPECT_EQ(stage(a, 0).failureKind, Failure::missingModel);
        EXPECT_EQ(stage(a, 0).detail, message);
        EXPECT_EQ(stage(a, 0).startedAt, stage(a, 0).finishedAt);
        EXPECT_FALSE(stage(a, 0).expectedModelVersion);
    }
}

// ------------------------------------------------------------------ entry

TEST(AnalysisPipelineEntry, CacheIdentityAndPersistenceByStatus) {
    // identified means the entry attached a cache identity; retrySeconds, when set, is the delay
    // until both retryAfter and expiresAt.
    struct Row {
        const char* name;
        ImportMediaItem item;
        ImportPhotoIdentityStatus registryAnswer;
        std::function<void(FakeServices&)> setUp;
        Status status;
        bool identified;
        std::optional<double> retrySeconds;
    };
    // A cache identity needs both a verified item and a verified registry answer. Retry delays: a
    // CPU fallback retries after 300 s, a read failure after 5 s, and a damaged file, a policy
    // skip or absent head and eye models never.
    const std::vector<Row> rows{
        {"verified item, registry unknown", verified(jpegItem()), ImportPhotoIdentityStatus::unknown, {},
         Status::complete, false, std::nullopt},
        {"unverified item", jpegItem(), ImportPhotoIdentityStatus::verified, {}, Status::complete, false,
         std::nullopt},
        {"complete", verified(jpegItem()), ImportPhotoIdentityStatus::verified, {}, Status::complete, true,
         std::nullopt},
        {"degraded by a CPU fallback", verified(jpegItem()), ImportPhotoIdentityStatus::verified,
         [](FakeServices& f) { f.cpuFallback = true; }, Status::degraded, true, 300.0},
        {"retryable failure", verified(jpegItem()), ImportPhotoIdentityStatus::verified,
         [](FakeServices& f) {
             f.decodes = false;
             f.decodeFailureCause = UnreadableImageCause::readFailed;
         },
         Status::retryableFailure, true, 5.0},
        {"a photo that does not decode (kept until it changes)", verified(jpegItem()),
         ImportPhotoIdentityStatus::verified,
         [](FakeServices& f) {
             f.decodes = false;
             f.decodeFailureCause = UnreadableImageCause::damaged;
         },
         Status::retryableFailure, true, std::nullopt},
        {"skipped by policy", verified(jpegItem()), ImportPhotoIdentityStatus::verified,
         [](FakeServices& f) { f.classifications = {{"not_bird", 0.99}}; }, Status::skippedByPolicy, true,
         std::nullopt},
        {"degraded only by absent head and eye models", verified(jpegItem()), ImportPhotoIdentityStatus::verified,
         [](FakeServices& f) {
             // Replaces the head and eye stages with bare missingModel records that keep only
             // their stage kind.
             for (auto* e : {&f.labeled.stageExecutions[1], &f.labeled.stageExecutions[2]}) {
                 const auto stage = e->stage;
                 *e = ImportAIStageExecution{};
                 e->stage = stage;
                 e->failureKind = Failure::missingModel;
                 e->detail = "Model is missing.";
             }
         },
         Status::degraded, true, std::nullopt},
    };
    // One pack serves every row.
    auto pack = fakePack();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeServices fake;
        if (row.setUp) row.setUp(fake);
        test::FakeIdentityRegistry registry;
        registry.idStatus = row.registryAnswer;
        // The full entry: runs the pipeline, then, if the identity allows, adds cache identity and
        // retry bookkeeping.
        const auto a = A::analyze(row.item, pack, registry, nullptr, fake.services());
        EXPECT_EQ(a.status, row.status);
        EXPECT_EQ(a.packReleaseID, "r1");
        EXPECT_EQ(a.packGenerationID, "g1");
        if (!row.identified) {
            EXPECT_FALSE(a.cacheIdentity);
            EXPECT_FALSE(a.attemptCount);
            EXPECT_FALSE(a.retryAfter);
            EXPECT_FALSE(a.expiresAt);
            continue;
        }
        ASSERT_TRUE(a.cacheIdentity);
        // The identity pairs the stable photo ID and release with the scorer and preview versions
        // and the item's cache revision key.
        EXPECT_EQ(a.cacheIdentity->photoID, row.item.stablePhotoID);
        EXPECT_EQ(a.cacheIdentity->releaseID, "r1");
        EXPECT_EQ(a.cacheIdentity->scorerVersion, "import-ai-v25-frontal-eye-pair");
        EXPECT_EQ(a.cacheIdentity->previewVersion, "raw-full-v3-provenance+display-orientation-v1");
        EXPECT_EQ(a.cacheIdentity->cacheRevisionKey, row.item.cacheRevisionKey);
        // A first analysis counts as attempt 1.
        EXPECT_EQ(a.attemptCount, 1);
        if (row.retrySeconds) {
            EXPECT_EQ(a.retryAfter, testNow.addingSeconds(*row.retrySeconds));
            EXPECT_EQ(a.expiresAt, testNow.addingSeconds(*row.retrySeconds));
        } else {
            EXPECT_FALSE(a.retryAfter);
            EXPECT_FALSE(a.expiresAt);
        }
        // The stored form keeps the bookkeeping.
        const auto encoded = a.encoded();
        ASSERT_TRUE(encoded);
        EXPECT_EQ(ImportAIAnalysis::decode(*encoded), a);
    }
}

TEST(AnalysisPipelineEntry, AStartOnTheDecodedImageIsAdoptedOnlyAsTheHandOverOfThatVeryImage) {
    test::ScopedTempDir temp;
    const auto path = temp.path() / "IMG_0001.JPG";
    test::writeFile(path, "bytes");
    test::writeFile(temp.path() / "other.jpg", "other bytes");
    ManualScheduler scheduler;
    ImportPhotoDecodedVisualHandoff store(scheduler);
    const Image decoded = grey(40, 30);
    // Both tokens are published under real files, each with its own path.
    const auto token = store.publish(decoded, path, std::string("w"));
    const auto otherToken = store.publish(grey(40, 30), temp.path() / "other.jpg", std::string("w"));
    ASSERT_TRUE(token && otherToken);
    auto photo = jpegItem();
    photo.id = photo.url = path;
    const auto pack = fakePack();
    test::FakeIdentityRegistry registry;

    // Today's way: the analysis after the identity, with the image handed over.
    FakeServices sequential;
    sequential.handedOver = decoded;
    // The reference record: the analysis runs after the identity is settled, reusing the
    // handed-over image.
    const auto expected = A::analyze(verified(photo), pack, registry, token, sequential.services());
    ASSERT_EQ(stage(expected, 0).detail, "identity_decoded_visual_reused=true");

    struct Row {
        const char* name;
        ImportMediaItem settled;
        ImportPhotoDecodedVisualHandoff::TokenRef token;
        bool stillHandedOver;
        bool adopted;
        int handoverCalls;
    };
    // adopt succeeds only for a verified item whose token was published for this very image and
    // whose hand-over can still be taken. It asks for the hand-over once when the item is verified
    // and the token is its own, and never otherwise.
    const std::vector<Row> rows{
        {"verified, its own hand-over", verified(photo), token, true, true, 1},
        {"identity not verified: analyze would decode", photo, token, true, false, 0},
        {"a token of another image", verified(photo), otherToken, true, false, 0},
        {"no token", verified(photo), nullptr, true, false, 0},
        {"the hand-over cannot be taken (the file changed)", verified(photo), token, false, false, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeServices fake;
        const auto services = fake.services();
        const A::Pipeline pipeline(&services);
        // The identity is not known yet when the analysis starts.
        auto started = pipeline.startOnDecoded(photo, pack, decoded);
        EXPECT_EQ(fake.handoverCalls + fake.decodeCalls, 0);
        ASSERT_TRUE(fake.request && fake.request->displayImage);
        // The labeler works on the very pixels given to startOnDecoded.
        EXPECT_TRUE(fake.request->displayImage->sharesPixelsWith(decoded));
        // Rows that leave handedOver empty stand for a file that changed, so taking the hand-over
        // finds nothing.
        if (row.stillHandedOver) fake.handedOver = decoded;
        const auto adopted = pipeline.adopt(std::move(started), decoded, row.settled, pack, registry, row.token);
        EXPECT_EQ(fake.handoverCalls, row.handoverCalls);
        ASSERT_EQ(adopted.has_value(), row.adopted);
        // An adopted start must equal the record the sequential way produced.
        if (adopted) EXPECT_EQ(*adopted, expected);
    }
}

TEST(AnalysisPipelineEntry, RecordsFeedTheBurstRanking) {
    // Two photos of one burst analysed by the entry: the ranker orders them by
    // their pipeline scores and marks one winner.
    FakeServices sharp, soft;
    // The soft photo keeps only its subject box, with lower confidence.
    soft.labeled.suggestedBoxes[0].confidence = 0.45;
    soft.labeled.suggestedBoxes.resize(1);
    auto pack = fakePack();
    test::FakeIdentityRegistry registry;
    auto first = jpegItem();
    // The second photo is captured one unit later with the same metadata source; the ranker puts
    // both in one burst of size 2.
    first.captureDate = Date{100};
    first.captureDateSource = ImportCaptureDateSource::metadata;
    auto second = first;
    second.id = second.url = "/photos/IMG_0002.JPG";
    second.captureDate = Date{101};
    ImportAIAnalysesByID byID;
    byID[first.id] = std::make_shared<const ImportAIAnalysis>(A::analyze(first, pack, registry, nullptr, soft.services()));
    byID[second.id] =
        std::make_shared<const ImportAIAnalysis>(A::analyze(second, pack, registry, nullptr, sharp.services()));
    // The ranking below assumes the sharp photo scored higher.
    ASSERT_GT(byID[second.id]->scores.technicalScore.value_or(0), byID[first.id]->scores.technicalScore.value_or(0));
    const auto ranked = ImportAIRanker::rankedAnalyses({first, second}, byID);
    EXPECT_EQ(ranked.at(second.id)->technicalRankInBurst, 1);
    EXPECT_EQ(ranked.at(first.id)->technicalRankInBurst, 2);
    EXPECT_EQ(ranked.at(second.id)->burstSize, 2);
    EXPECT_EQ(ranked.at(first.id)->burstID, ranked.at(second.id)->burstID);

    // With the focus maps the measure reads, the frames are compared on them:
    // the photo with the lower score but the sharper frame ranks first.
    soft.focus->map = twoCellMap(400, 300);
    sharp.focus->map = twoCellMap(90, 60);
    byID[first.id] = std::make_shared<const ImportAIAnalysis>(A::analyze(first, pack, registry, nullptr, soft.services()));
    byID[second.id] =
        std::make_shared<const ImportAIAnalysis>(A::analyze(second, pack, registry, nullptr, sharp.services()));
    // The record keeps exactly the map the measure returned.
    EXPECT_EQ(byID[first.id]->focusMap, soft.focus->map) << "the record keeps the measure's map";
    const auto compared = ImportAIRanker::rankedAnalyses({first, second}, byID);
    EXPECT_EQ(compared.at(first.id)->technicalRankInBurst, 1);
}

TEST(AnalysisPipeline, OnlyAFinishedRecordHasAFocusMap) {
    // The map is taken beside the detection stages: an analysis that ends
    // before them, or whose labeler fails while the map is being taken,
    // neither keeps it nor waits for it.
    FakeServices finished, undecodable, labelerFails;
    // All three runs are offered the same map, but only the run that finishes may keep it.
    finished.focus->map = undecodable.focus->map = labelerFails.focus->map = twoCellMap(5, 6);
    undecodable.decodes = false;
    labelerFails.autoLabelError = ZuzazadeZidevModelRunError::engine("network exploded");
    // The map and the detection stages finish in either order, so repeating the runs exercises
    // both orders.
    for (int round = 0; round < 20; ++round) {  // the map and the stages finish in either order
        EXPECT_EQ(runPipeline(finished, jpegItem()).focusMap, finished.focus->map);
        // A decode failure ends the run before the detection stages, so no map is kept.
        EXPECT_FALSE(runPipeline(undecodable, jpegItem()).focusMap);
        const auto failed = runPipeline(labelerFails, jpegItem());
        EXPECT_EQ(failed.status, ImportAIAnalysisStatus::retryableFailure);
        // A labeler failure after the map may already be taken still leaves the record without it.
        EXPECT_FALSE(failed.focusMap);
    }
}

}  // namespace
}  // namespace import_ai_analysis_pipeline_test
}  // namespace kelvora
