#pragma once
// The model runtime: loads model-pack artifacts (ONNX through OpenCV's dnn
// module), fingerprints them before and after loading into an execution
// receipt, keeps loaded models in one process-wide cache keyed by artifact
// path and compute units, and runs classification and box detection on them.
//
// An artifact is either a "<name>.kmodel" folder holding "model.onnx" and
// "metadata.json" (the prepared form, whose metadata declares input, outputs
// and labels), or a bare ".onnx" file (no metadata; defaults below). A
// ".kmodel" folder whose metadata names a built-in classical detector
// ("classicalDetector") runs that detector where a network would run, on the
// CPU, fingerprinted and cached alike.
//
// All operations are static and thread-safe. One lock guards the compute-unit
// setting, the cache epoch and the cache; it is never held while hashing,
// reading or running a model. Each cache entry owns a small pool of networks
// (one per concurrent caller), since one OpenCV network cannot run on two
// threads at once.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/shared_enumerations.h"
#include "engine/core/zuzazade_zidev_box.h"
#include "engine/imaging/image.h"
#include "engine/imaging/zuzazade_zidev_core_ml_error.h"
#include "engine/modelpacks/active_model_pack.h"
#include "engine/modelpacks/confidence_calibration.h"
#include "engine/modelpacks/model_execution_receipt.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_compute_units.h"

namespace kelvora {

// An error of a model run: one of ours, or one raised by the inference engine
// while it ran a loaded model (its own text).
struct ZuzazadeZidevModelRunError {
    std::optional<ZuzazadeZidevCoreMLError> coreML;
    std::string engineDescription;  // set when `coreML` is absent

    ZuzazadeZidevModelRunError(ZuzazadeZidevCoreMLError error) : coreML(std::move(error)) {}
    static ZuzazadeZidevModelRunError engine(std::string text) {
        ZuzazadeZidevModelRunError e(ZuzazadeZidevCoreMLError{});
        e.coreML.reset();
        e.engineDescription = std::move(text);
        return e;
    }
    std::string description() const { return coreML ? coreML->description() : engineDescription; }
    friend bool operator==(const ZuzazadeZidevModelRunError&, const ZuzazadeZidevModelRunError&) = default;
};

struct ImageClassification {
    std::string label;
    double confidence = 0;
    friend bool operator==(const ImageClassification&, const ImageClassification&) = default;
};

struct ClassificationResult {
    std::vector<ImageClassification> classifications;
    ModelExecutionReceipt receipt;
};

struct PredictionResult {
    std::vector<ZuzazadeZidevSuggestedBox> suggestions;
    ModelExecutionReceipt receipt;
    // Each suggestion's score as the detector gave it, before the artifact's
    // calibration (same order as `suggestions`): what decided that the box
    // exists. Equal to its confidence when the artifact has no calibration.
    std::vector<double> detectorScores;
};

// Absent: every kind is allowed.
using ZuzazadeZidevAllowedKinds = std::optional<std::set<ZuzazadeZidevBoxKind>>;

// The kind of each column of a detector's "confidence" output; a column whose
// declared label is no kind is kept as an empty slot, so later columns keep
// their own kinds.
using ZuzazadeZidevColumnKinds = std::vector<std::optional<ZuzazadeZidevBoxKind>>;

// A detector's two raw outputs as row-major floats with their shapes.
struct RawDetectorOutputs {
    std::vector<int> confidenceShape;
    std::span<const float> confidence;
    std::vector<int> coordinatesShape;
    std::span<const float> coordinates;
};

struct LoadedModelState;  // the networks and preprocessing of one loaded model

struct LoadedCoreMLModel {
    std::shared_ptr<LoadedModelState> model;  // shared by every holder
    ModelExecutionReceipt receipt;
    std::uint64_t cacheEpoch = 0;
};

struct ZuzazadeZidevCoreMLPredictor {
    // Fixed parameters of detection.
    static constexpr float subjectMinimumScore = 0.12f;
    static constexpr float partMinimumScore = 0.08f;  // head and eye
    static constexpr double minimumBoxSide = 0.005;
    static constexpr std::size_t boxesKeptPerKind = 4;
    // Score filter and overlap of the suppression run for models without their own.
    static constexpr float suppressionScoreThreshold = 0.001f;
    static constexpr float suppressionIoUThreshold = 0.33f;
    // Limits of outside input: a model file and its metadata file are read
    // whole, and the input size decides the per-run memory.
    static constexpr std::uintmax_t maximumModelFileBytes = 1ull << 30;
    static constexpr std::uintmax_t maximumMetadataFileBytes = 1u << 20;
    static constexpr int maximumInputSide = 4096;

    // --- loading and cache -------------------------------------------------
    // Loads through the cache. The integrity comparison runs only when both
    // `expected` and `stage` are given.
    static std::expected<LoadedCoreMLModel, ZuzazadeZidevCoreMLError> loadCoreMLModel(
        const std::filesystem::path& url, const ActiveModelArtifact* expected = nullptr,
        std::optional<ImportAIAnalysisStage> stage = std::nullopt);
    // Loads each present path once (standardized, duplicates removed); errors ignored.
    static void preloadModels(std::span<const std::optional<std::filesystem::path>> urls);
    static void useComputeUnits(ZuzazadeZidevCoreMLComputeUnits units);
    static ZuzazadeZidevCoreMLComputeUnits computeUnits();
    static void clearCache();
    static std::uint64_t cacheEpoch();
    static std::size_t cachedModelCount();
    // Whether an OpenCL device can run models; null restores the real probe
    // (OpenCV's OpenCL runtime).
    static void setOpenCLProbe(std::function<bool()> probe);
    // Runs between the first fingerprint and the network creation of every
    // cache miss; for tests that change an artifact or reset the cache
    // mid-load. Null removes it.
    static void setLoadHookForTesting(std::function<void(const std::filesystem::path&)> hook);
    // Makes every OpenCL load attempt fail with `cause` (a device that refuses
    // the model), so the CPU fallback can be seen where a device exists; none
    // removes it.
    static void setOpenCLLoadFailureForTesting(std::optional<std::string> cause);

    // --- metadata and versions ---------------------------------------------
    // The parsed "metadata.json" of a ".kmodel" folder (the first object of a
    // top-level array), else absent.
    static std::optional<nlohmann::json> compiledMetadata(const std::filesystem::path& url);
    static std::optional<std::string> metadataVersionName(const std::filesystem::path& url);
    // The version that labels results of the model at `url`; never empty.
    static std::string modelVersion(const std::filesystem::path& url);
    // The longer side of the input a model reads the photo at (its metadata's
    // "inputShape"; 299 when it declares none). Reads the metadata file.
    static int inputSide(const std::filesystem::path& url);
    static ImportAIStageFailureKind stageFailureKind(const ZuzazadeZidevModelRunError& error);

    // --- one forward pass per network and input -----------------------------
    // While a scope is open on a thread, networks run on that thread keep
    // their passes: an artifact whose network (the same model.onnx bytes, on
    // the same target) is fed the same input as an earlier run in the scope
    // reads that pass's outputs instead of running again. A pass computes all
    // of the network's outputs, so the birdness classifier and the subject
    // detector of a pack whose artifacts hold one network cost one pass per
    // photo. The analysis opens one scope per photo; scopes nest.
    class ForwardPassScope {
    public:
        struct Pass;
        // Passes kept per scope, oldest dropped first (each holds its input tensor).
        static constexpr std::size_t maximumPasses = 4;
        ForwardPassScope();
        ~ForwardPassScope();
        ForwardPassScope(const ForwardPassScope&) = delete;
        ForwardPassScope& operator=(const ForwardPassScope&) = delete;
        std::vector<Pass>& passes();
        std::size_t passCount() const;
        // Input tensors made in this scope, so two artifacts reading the same
        // photo at the same input size scale it once.
        struct Input;
        std::vector<Input>& inputs();
        std::size_t inputCount() const;

    private:
        ForwardPassScope* previous_;
        std::vector<Pass> passes_;
        std::vector<Input> inputs_;
    };
    // Forward passes of networks run so far in this process (not of
    // classical detectors); for tests and benchmarks.
    static std::uint64_t networkForwardPassCount();

    // The networks' thread count for `photoWorkers` photos analysed at once
    // on `cores` cores: one worker gets every core; several share them, and
    // once they take half the cores or more each runs OpenCV on its own
    // thread alone. On a card of 24 MP JPEGs at 4 workers on 8 cores, one
    // thread each cost 7-10 % less CPU time per photo than two (whose second
    // thread mostly spun) at about the same photos per second, with the same
    // results; at 2 workers four threads each kept the photos per second up.
    static std::size_t networkThreadsFor(std::size_t cores, std::size_t photoWorkers);
    // Sizes the networks' own thread pool (OpenCV's, shared by the whole
    // process) by networkThreadsFor on the cores the calling thread may run
    // on (its affinity mask, not every core of the machine). Changing the
    // pool while another thread runs OpenCV is not safe: called once, before
    // any thread uses it (at start). Returns the thread count set.
    static int shareCoresAmongPhotoWorkers(std::size_t photoWorkers);

    // --- inference ---------------------------------------------------------
    static std::expected<ClassificationResult, ZuzazadeZidevModelRunError> classifyWithReceipt(
        const Image& image, const std::filesystem::path& modelURL, const ActiveModelArtifact* expected = nullptr,
        std::optional<ImportAIAnalysisStage> stage = std::nullopt);
    static std::expected<PredictionResult, ZuzazadeZidevModelRunError> predictWithReceipt(
        const Image& image, const std::filesystem::path& modelURL, const ZuzazadeZidevAllowedKinds& allowedKinds,
        const ActiveModelArtifact* expected = nullptr, std::optional<ImportAIAnalysisStage> stage = std::nullopt,
        const ConfidenceContext& context = {});
    static std::expected<std::vector<ZuzazadeZidevSuggestedBox>, ZuzazadeZidevModelRunError> predict(
        const Image& image, const std::filesystem::path& modelURL, const ZuzazadeZidevAllowedKinds& allowedKinds);
    // Per kind (subject, head, eye): by confidence (absent = 0), stable, first 4, ranks 0-3.
    static std::vector<ZuzazadeZidevSuggestedBox> rankedSuggestions(std::vector<ZuzazadeZidevSuggestedBox> boxes);

    // Declared kinds of a metadata map ("classLabels", else
    // "userDefinedMetadata" "classes"); empty when none is declared.
    static ZuzazadeZidevColumnKinds classKinds(const nlohmann::json& metadata);
    static ZuzazadeZidevColumnKinds parseClassKinds(std::string_view text);
    static ZuzazadeZidevColumnKinds outputClassKinds(const std::filesystem::path& modelURL,
                                                     const ZuzazadeZidevAllowedKinds& allowedKinds);
    // Boxes of the raw outputs, unranked (rank 0). With `suppress`, rows are
    // first filtered and suppressed per class as for models without their
    // own suppression.
    static std::vector<ZuzazadeZidevSuggestedBox> boxesFromRawOutputs(const RawDetectorOutputs& outputs,
                                                                       const ZuzazadeZidevColumnKinds& kinds,
                                                                       const ZuzazadeZidevAllowedKinds& allowedKinds,
                                                                       bool suppress, const std::string& modelVersion);

    // --- activation smoke test ---------------------------------------------
    // Loads every artifact of the pack, checks the detectors' declared kinds
    // and runs each model once on the fixture; the first failure is returned.
    static std::expected<void, ZuzazadeZidevModelRunError> strictlyLoadAndSmokeModels(const ActiveModelPack& pack);
    // 299 x 299, premultiplied RGBA, filled with red 0.42, green 0.46, blue 0.38.
    static std::expected<Image, ZuzazadeZidevCoreMLError> activationSmokeFixture();
};

}  // namespace kelvora
