/*
 * Declares the evidence one runtime drill run gathers, nested under a single Report. The Report
 * holds the installed application, the expected plan, the source pack, one record per activation
 * and per inference, the immediate A-to-B switch, the corrupt-activation rollback and the safety
 * checks. An activation record holds its stages. An inference record holds a subject predictor
 * receipt, per-model execution receipts, a cache identity and per-stage executions, and the
 * report's JSON follows that nesting. Several status strings start at "passed" and several flags
 * start true, while the receipt and switch match and distinctness flags start false.
 */
#pragma once
// The records of the model-pack runtime drill's report and the one key the
// drill reads from a model root's pointer file. The records are encode-only
// values: each turns itself into a JSON object whose keys are its field names
// (absent optionals left out); the report is written pretty-printed with
// sorted keys, forward slashes escaped and one trailing line feed. Every
// timestamp is ISO 8601 UTC with milliseconds. Nothing reads a report back.
// Plain values; any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/date.h"
#include "base/json.h"

namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill {

using StringMap = std::map<std::string, std::string>;

// The fixed model keys, in the order every per-model check and map uses.
inline constexpr std::string_view modelKeys[] = {"birdness", "subject", "head", "eye"};

// One stage of an activation; a default-built stage reads as expected, executed and passed.
struct StageEvidence {
    std::string name;
    bool expected = true;
    bool executed = true;
    std::string status = "passed";
    nlohmann::json toJson() const;
};

// One pointer activation, with the ids and per-model artifact hashes the drill expected set beside
// those it observed executing.
struct ActivationEvidence {
    std::string label;
    std::string status = "passed";
    std::string expectedReleaseID;
    std::string executedReleaseID;
    std::string expectedGenerationID;
    std::string executedGenerationID;
    // Unset for an activation with nothing before it, in which case both keys are left out of the
    // JSON.
    std::optional<std::string> previousReleaseID;
    std::optional<std::string> previousGenerationID;
    std::string manifestSHA256;
    // Keyed by model key; the expected and executed maps compare equal only when they hold the
    // same keys with the same hashes.
    StringMap expectedArtifactSHA256;
    StringMap executedArtifactSHA256;
    std::vector<StageEvidence> stages;
    // A double, so sub-millisecond fractions survive into the report.
    double durationMilliseconds = 0;
    nlohmann::json toJson() const;
};

// What the subject predictor reported about its own run, set against the active pack: location
// identity under a named scheme, artifact hash, compute units, CPU fallback and how many
// suggestions it produced.
struct PredictorReceiptEvidence {
    std::string stage = "subject";
    std::string modelLocationIdentityScheme;
    std::string expectedModelLocationIdentity;
    std::string executedModelLocationIdentity;
    bool modelLocationMatchesExpectedPack = false;
    std::string expectedArtifactSHA256;
    std::string executedArtifactSHA256;
    bool artifactSHA256MatchesExpectedPack = false;
    // Requested and executed compute units can differ, for example when usedCPUFallback is set;
    // computeUnitsAreConsistent records whether they agree with that flag.
    std::string requestedComputeUnits;
    std::string executedComputeUnits;
    bool usedCPUFallback = false;
    bool computeUnitsAreConsistent = false;
    bool cpuFallbackClassifiedAsDegraded = false;
    bool cpuFallbackRecordedBySubjectStage = false;
    std::int64_t suggestionCount = 0;
    bool receiptMatchesExpectedPack = false;
    nlohmann::json toJson() const;
};

// The same comparison for one model's execution, by model URL rather than a location identity,
// with an output count instead of suggestions; InferenceEvidence keeps one per stage in
// modelExecutionReceipts.
struct ModelExecutionReceiptEvidence {
    std::string stage;
    std::string expectedModelURL;
    std::string executedModelURL;
    bool modelURLMatchesExpectedPack = false;
    std::string expectedArtifactSHA256;
    std::string executedArtifactSHA256;
    bool artifactSHA256MatchesExpectedPack = false;
    std::string requestedComputeUnits;
    std::string executedComputeUnits;
    bool usedCPUFallback = false;
    bool computeUnitsAreConsistent = false;
    std::int64_t outputCount = 0;
    bool receiptMatchesExpectedPack = false;
    nlohmann::json toJson() const;
};

// Links a photograph's cache entry to what produced it: the asset hash, the release and generation
// ids, the scorer and preview versions, the revision key and the storage key.
struct CacheIdentityEvidence {
    std::string photoID;
    std::string identityStatus;
    std::string identityAlgorithmVersion;
    std::string assetSHA256;
    std::string cacheRevisionKey;
    std::string releaseID;
    std::string generationID;
    std::string scorerVersion;
    std::string previewVersion;
    std::string storageKey;
    nlohmann::json toJson() const;
};

// One stage of an inference run. Its expected and executed model fields, failure and fallback
// kinds and detail are optional and are left out of the JSON when unset.
struct InferenceStageEvidence {
    std::string stage;
    std::optional<std::string> expectedModelVersion;
    std::optional<std::string> executedModelVersion;
    std::optional<std::string> expectedModelURL;
    std::optional<std::string> executedModelURL;
    std::optional<std::string> expectedArtifactSHA256;
    std::optional<std::string> executedArtifactSHA256;
    // Optional rather than false, so a stage without a receipt leaves the key out instead of
    // reporting a mismatch.
    std::optional<bool> receiptMatchesExpectedPack;
    // Both times are written in the timestampText form; durationMilliseconds is stored alongside
    // them.
    Date startedAt;
    Date finishedAt;
    double durationMilliseconds = 0;
    std::optional<std::string> failureKind;
    std::optional<std::string> fallbackKind;
    std::optional<std::string> detail;
    bool succeeded = false;
    nlohmann::json toJson() const;
};

// One inference run under a label. Its ids show which release and generation ran, and the receipts
// show which artifacts each model actually used.
struct InferenceEvidence {
    std::string label;
    std::string status;
    std::string expectedReleaseID;
    std::string executedReleaseID;
    std::string expectedGenerationID;
    std::string executedGenerationID;
    bool provenanceMatchesExpectedPack = false;
    std::string modelVersion;
    // Both maps are keyed by model key and hold the active pack's values, which the receipts'
    // executed hashes and locations are compared against.
    StringMap activePackArtifactSHA256;
    StringMap activePackArtifactLocationIdentity;
    PredictorReceiptEvidence subjectPredictorReceipt;
    std::vector<ModelExecutionReceiptEvidence> modelExecutionReceipts;
    CacheIdentityEvidence cacheIdentity;
    std::vector<InferenceStageEvidence> stageExecutions;
    bool completeContainsFailureOrFallback = false;
    bool terminalStatus = false;
    std::int64_t detectionCount = 0;
    double durationMilliseconds = 0;
    nlohmann::json toJson() const;
};

// Identifies the application under test by bundle, version, source revision, executable hash and
// modification time, Info.plist hash and running process id.
struct InstalledApplicationEvidence {
    std::string bundlePath;
    std::string bundleIdentifier;
    std::string version;
    std::string build;
    std::string sourceRevision;
    std::string sourceState;
    std::string executablePath;
    std::string executableSHA256;
    std::int64_t executableModificationEpoch = 0;
    std::string infoPlistSHA256;
    std::int32_t processID = 0;
    nlohmann::json toJson() const;
};

// The plan the run is checked against.
struct ExpectedEvidence {
    std::string applicationPath;
    std::string sourceOrigin = "bundled";
    std::vector<std::string> activationOrder;
    // The same four keys, in the same order, as modelKeys.
    std::vector<std::string> modelStages{"birdness", "subject", "head", "eye"};
    bool atomicPointerActivation = true;
    // B is the release that was active before the corrupt candidate.
    bool corruptCandidateRollsBackToB = true;
    std::int64_t processRestartCount = 0;
    nlohmann::json toJson() const;
};

// The built-in pack, with manifest and artifact hashes taken before and after the run; unchanged
// stays true only if both pairs match.
struct SourcePackEvidence {
    std::string modelRoot;
    std::string manifestPath;
    std::string releaseID;
    std::string generationID;
    std::string origin;
    bool manifestIntegrityVerified = true;
    std::string manifestVerification;
    std::string manifestSHA256Before;
    std::string manifestSHA256After;
    StringMap artifactSHA256Before;
    StringMap artifactSHA256After;
    bool unchanged = true;
    nlohmann::json toJson() const;
};

// Activation of B in the same process that ran inference on A, and the evidence that the next
// inference used B without a restart.
struct ImmediateSwitchEvidence {
    std::string status = "passed";
    // The one process id shared by the A and B runs.
    std::int32_t sameProcessID = 0;
    bool restartOccurred = false;
    std::string releaseA;
    std::string generationA;
    std::string releaseB;
    std::string generationB;
    bool releaseChanged = false;
    bool generationChanged = false;
    bool bResolvedImmediately = true;
    bool runtimeLocatorUsedForActivationAndInference = true;
    bool bFourModelLoadAndSmokePassed = true;
    bool aInferenceUsedExpectedPack = false;
    bool bInferenceUsedExpectedPack = false;
    bool aPredictorReceiptMatchesExpectedPack = false;
    bool bPredictorReceiptMatchesExpectedPack = false;
    bool aFourModelReceiptsMatchExpectedPack = false;
    bool bFourModelReceiptsMatchExpectedPack = false;
    bool aAndBArtifactHashesAreDistinct = false;
    bool aAndBArtifactLocationsAreDistinct = false;
    bool aAndBPredictorReceiptHashesAreDistinct = false;
    bool aAndBPredictorReceiptLocationsAreDistinct = false;
    bool aAndBFourModelReceiptHashesAreDistinct = false;
    bool aAndBFourModelReceiptLocationsAreDistinct = false;
    bool cpuFallbacksClassifiedAsDegraded = false;
    std::string bInferenceStatus;
    bool postActivationInferenceUsedB = false;
    Date bActivationCompletedAt;
    Date bInferenceStartedAt;
    // Derived from comparing bInferenceStartedAt with bActivationCompletedAt above.
    bool bInferenceStartedAfterActivation = false;
    nlohmann::json toJson() const;
};

// Mirrors RollbackOutcome: observedPointerGenerationIDs is the PointerObserver's list, and the
// before and after hashes come from its pointer bytes and active artifact maps.
struct RollbackEvidence {
    std::string status = "passed";
    std::string expectedCorruptReleaseID;
    bool corruptActivationRejected = true;
    bool corruptionAppliedAfterPreActivationSmoke = false;
    bool transientCorruptPointerObserved = true;
    std::vector<std::string> observedPointerGenerationIDs;
    std::string errorType;
    std::string errorDescription;
    std::string expectedActiveReleaseAfterFailure;
    std::string executedActiveReleaseAfterFailure;
    std::string expectedActiveGenerationAfterFailure;
    std::string executedActiveGenerationAfterFailure;
    // Hashes of the pointer file bytes read before the attempt and after the rollback.
    std::string pointerSHA256Before;
    std::string pointerSHA256After;
    bool pointerBytesRestoredExactly = true;
    StringMap activeArtifactSHA256Before;
    StringMap activeArtifactSHA256After;
    bool activeArtifactHashesRestoredExactly = true;
    bool postRollbackFourModelLoadAndSmokePassed = true;
    nlohmann::json toJson() const;
};

struct SafetyEvidence {
    // The only two places the drill claims to write.
    std::vector<std::string> writeScope{"caller-selected-report", "ephemeral-temporary-runtime"};
    std::string temporaryRootIdentifier = "kelvora-phase1-runtime-drill-<uuid>";
    bool temporaryRootRemoved = false;
    bool identityTemporaryRootRemoved = false;
    bool bundledSourceOpenedReadOnly = true;
    bool bundledSourceUnchanged = true;
    bool productionModelRootTouched = false;
    bool productionPersistentCacheTouched = false;
    bool processLocalModelCachesInvalidated = true;
    // Defaults describe one photograph read and none modified.
    std::int64_t photographsRead = 1;
    std::int64_t photographsModified = 0;
    std::string photographIdentifier;
    bool photographOpenedReadOnly = true;
    std::string photographSHA256Before;
    std::string photographSHA256After;
    bool photographUnchanged = true;
    nlohmann::json toJson() const;
};

// The top-level record. Its toJson gathers every section under its own key, and encoded turns that
// JSON into the output bytes.
struct Report {
    std::int64_t schemaVersion = 8;
    Date generatedAt;
    std::string status = "passed";
    InstalledApplicationEvidence installedApplication;
    ExpectedEvidence expected;
    SourcePackEvidence sourcePack;
    std::vector<ActivationEvidence> activations;
    std::vector<InferenceEvidence> inferences;
    ImmediateSwitchEvidence immediateSwitch;
    RollbackEvidence corruptActivationRollback;
    SafetyEvidence safety;
    nlohmann::json toJson() const;
    // The bytes written to the output: pretty, sorted keys, "\/" for every
    // slash, one trailing line feed.
    json::JsonResult<std::string> encoded() const;
};

// The part of "active-release.json" the drill reads: "generation_id" when it
// is a string. Anything unreadable gives none.
struct PointerSnapshot {
    // The one key decode looks for; any other key in the file is ignored.
    static constexpr std::string_view generationIDKey = "generation_id";
    std::optional<std::string> generationID;
    // Never fails: bytes that do not parse as JSON, or a missing or non-string value, give a
    // snapshot with no generationID.
    static PointerSnapshot decode(std::string_view bytes);
};

// "2026-12-13T06:44:07.123Z".
std::string timestampText(const Date& date);

}  // namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill
