/*
 * Serializes the drill's report and each of its evidence records to JSON, and reads a generation
 * ID back from a pointer's bytes. Report::toJson nests each section's own toJson, while listJson
 * and mapJson turn record vectors and string maps into arrays and objects, so one call builds the
 * whole tree. encoded writes that tree as pretty text. PointerSnapshot::decode turns any input it
 * cannot use into a default snapshot instead of an error.
 */
#include "cli/runtime_drill/drill_report.h"

namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill {

namespace {

using Json = nlohmann::json;

// An empty optional leaves the key out entirely rather than writing null, so readers must treat a
// missing key as absent.
template <class T> void putOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

// Always returns an object, so an empty map is written as {} rather than null.
Json mapJson(const StringMap& map) {
    Json object = Json::object();
    for (const auto& [key, value] : map) object[key] = value;
    return object;
}

// Always returns an array, so a record list with no entries is written as []. Each element comes
// from the record's own toJson, in vector order.
template <class Record> Json listJson(const std::vector<Record>& records) {
    Json list = Json::array();
    for (const auto& record : records) list.push_back(record.toJson());
    return list;
}

}  // namespace

// Every timestamp in the report uses this ISO 8601 form with fractional seconds, so times from
// different sections can be compared as text of one shape.
std::string timestampText(const Date& date) { return date.iso8601WithFractionalSeconds(); }

Json StageEvidence::toJson() const {
    // An nlohmann::json object stores its keys in sorted order by default, so the key order of the
    // written output does not follow the order listed in any of these initializers.
    return Json{{"name", name}, {"expected", expected}, {"executed", executed}, {"status", status}};
}

Json ActivationEvidence::toJson() const {
    // The fixed keys are always present, and the two artifact maps become objects even when empty.
    // The previous-pack keys are added below only when known.
    Json o{{"label", label},
           {"status", status},
           {"expectedReleaseID", expectedReleaseID},
           {"executedReleaseID", executedReleaseID},
           {"expectedGenerationID", expectedGenerationID},
           {"executedGenerationID", executedGenerationID},
           {"manifestSHA256", manifestSHA256},
           {"expectedArtifactSHA256", mapJson(expectedArtifactSHA256)},
           {"executedArtifactSHA256", mapJson(executedArtifactSHA256)},
           {"stages", listJson(stages)},
           {"durationMilliseconds", durationMilliseconds}};
    // Left out, not written as null, when there was no previous release or generation.
    putOptional(o, "previousReleaseID", previousReleaseID);
    putOptional(o, "previousGenerationID", previousGenerationID);
    return o;
}

Json PredictorReceiptEvidence::toJson() const {
    // One flat object per predictor receipt. Each match flag sits next to the expected and
    // executed values it summarizes, so a reader can check the flag against the raw strings.
    return Json{{"stage", stage},
                {"modelLocationIdentityScheme", modelLocationIdentityScheme},
                {"expectedModelLocationIdentity", expectedModelLocationIdentity},
                {"executedModelLocationIdentity", executedModelLocationIdentity},
                {"modelLocationMatchesExpectedPack", modelLocationMatchesExpectedPack},
                {"expectedArtifactSHA256", expectedArtifactSHA256},
                {"executedArtifactSHA256", executedArtifactSHA256},
                {"artifactSHA256MatchesExpectedPack", artifactSHA256MatchesExpectedPack},
                {"requestedComputeUnits", requestedComputeUnits},
                {"executedComputeUnits", executedComputeUnits},
                {"usedCPUFallback", usedCPUFallback},
                {"computeUnitsAreConsistent", computeUnitsAreConsistent},
                {"cpuFallbackClassifiedAsDegraded", cpuFallbackClassifiedAsDegraded},
                {"cpuFallbackRecordedBySubjectStage", cpuFallbackRecordedBySubjectStage},
                {"suggestionCount", suggestionCount},
                {"receiptMatchesExpectedPack", receiptMatchesExpectedPack}};
}

Json ModelExecutionReceiptEvidence::toJson() const {
    // Shaped like the predictor receipt record but keyed by model URL, with an output count
    // instead of a suggestion count and no fallback-classification flags.
    return Json{{"stage", stage},
                {"expectedModelURL", expectedModelURL},
                {"executedModelURL", executedModelURL},
                {"modelURLMatchesExpectedPack", modelURLMatchesExpectedPack},
                {"expectedArtifactSHA256", expectedArtifactSHA256},
                {"executedArtifactSHA256", executedArtifactSHA256},
                {"artifactSHA256MatchesExpectedPack", artifactSHA256MatchesExpectedPack},
                {"requestedComputeUnits", requestedComputeUnits},
                {"executedComputeUnits", executedComputeUnits},
                {"usedCPUFallback", usedCPUFallback},
                {"computeUnitsAreConsistent", computeUnitsAreConsistent},
                {"outputCount", outputCount},
                {"receiptMatchesExpectedPack", receiptMatchesExpectedPack}};
}

Json CacheIdentityEvidence::toJson() const {
    // Every field is written, including empty strings, so the key set of this object never varies.
    return Json{{"photoID", photoID},
                {"identityStatus", identityStatus},
                {"identityAlgorithmVersion", identityAlgorithmVersion},
                {"assetSHA256", assetSHA256},
                {"cacheRevisionKey", cacheRevisionKey},
                {"releaseID", releaseID},
                {"generationID", generationID},
                {"scorerVersion", scorerVersion},
                {"previewVersion", previewVersion},
                {"storageKey", storageKey}};
}

Json InferenceStageEvidence::toJson() const {
    // The start and finish times go through timestampText. The ten optional fields below appear
    // only when set, so a stage that ran no model has neither versions nor receipts.
    Json o{{"stage", stage},
           {"startedAt", timestampText(startedAt)},
           {"finishedAt", timestampText(finishedAt)},
           {"durationMilliseconds", durationMilliseconds},
           {"succeeded", succeeded}};
    putOptional(o, "expectedModelVersion", expectedModelVersion);
    putOptional(o, "executedModelVersion", executedModelVersion);
    putOptional(o, "expectedModelURL", expectedModelURL);
    putOptional(o, "executedModelURL", executedModelURL);
    putOptional(o, "expectedArtifactSHA256", expectedArtifactSHA256);
    putOptional(o, "executedArtifactSHA256", executedArtifactSHA256);
    putOptional(o, "receiptMatchesExpectedPack", receiptMatchesExpectedPack);
    putOptional(o, "failureKind", failureKind);
    putOptional(o, "fallbackKind", fallbackKind);
    putOptional(o, "detail", detail);
    return o;
}

Json InferenceEvidence::toJson() const {
    // Nests the subject receipt, the cache identity and two record lists, and writes both artifact
    // maps as objects, so one inference record carries all of its evidence in one place.
    return Json{{"label", label},
                {"status", status},
                {"expectedReleaseID", expectedReleaseID},
                {"executedReleaseID", executedReleaseID},
                {"expectedGenerationID", expectedGenerationID},
                {"executedGenerationID", executedGenerationID},
                {"provenanceMatchesExpectedPack", provenanceMatchesExpectedPack},
                {"modelVersion", modelVersion},
                {"activePackArtifactSHA256", mapJson(activePackArtifactSHA256)},
                {"activePackArtifactLocationIdentity", mapJson(activePackArtifactLocationIdentity)},
                {"subjectPredictorReceipt", subjectPredictorReceipt.toJson()},
                {"modelExecutionReceipts", listJson(modelExecutionReceipts)},
                {"cacheIdentity", cacheIdentity.toJson()},
                {"stageExecutions", listJson(stageExecutions)},
                {"completeContainsFailureOrFallback", completeContainsFailureOrFallback},
                {"terminalStatus", terminalStatus},
                {"detectionCount", detectionCount},
                {"durationMilliseconds", durationMilliseconds}};
}

Json InstalledApplicationEvidence::toJson() const {
    // A flat object in which every field is always written.
    return Json{{"bundlePath", bundlePath},
                {"bundleIdentifier", bundleIdentifier},
                {"version", version},
                {"build", build},
                {"sourceRevision", sourceRevision},
                {"sourceState", sourceState},
                {"executablePath", executablePath},
                {"executableSHA256", executableSHA256},
                {"executableModificationEpoch", executableModificationEpoch},
                {"infoPlistSHA256", infoPlistSHA256},
                {"processID", processID}};
}

Json ExpectedEvidence::toJson() const {
    // The drill's stated expectations, written as stored.
    return Json{{"applicationPath", applicationPath},
                {"sourceOrigin", sourceOrigin},
                {"activationOrder", activationOrder},
                {"modelStages", modelStages},
                {"atomicPointerActivation", atomicPointerActivation},
                {"corruptCandidateRollsBackToB", corruptCandidateRollsBackToB},
                {"processRestartCount", processRestartCount}};
}

Json SourcePackEvidence::toJson() const {
    // The before and after hashes of the manifest and of each artifact sit beside the unchanged
    // flag that summarizes them.
    return Json{{"modelRoot", modelRoot},
                {"manifestPath", manifestPath},
                {"releaseID", releaseID},
                {"generationID", generationID},
                {"origin", origin},
                {"manifestIntegrityVerified", manifestIntegrityVerified},
                {"manifestVerification", manifestVerification},
                {"manifestSHA256Before", manifestSHA256Before},
                {"manifestSHA256After", manifestSHA256After},
                {"artifactSHA256Before", mapJson(artifactSHA256Before)},
                {"artifactSHA256After", mapJson(artifactSHA256After)},
                {"unchanged", unchanged}};
}

Json ImmediateSwitchEvidence::toJson() const {
    // The two timestamps go through timestampText; every other field is written as stored,
    // including each distinctness and match flag.
    return Json{{"status", status},
                {"sameProcessID", sameProcessID},
                {"restartOccurred", restartOccurred},
                {"releaseA", releaseA},
                {"generationA", generationA},
                {"releaseB", releaseB},
                {"generationB", generationB},
                {"releaseChanged", releaseChanged},
                {"generationChanged", generationChanged},
                {"bResolvedImmediately", bResolvedImmediately},
                {"runtimeLocatorUsedForActivationAndInference", runtimeLocatorUsedForActivationAndInference},
                {"bFourModelLoadAndSmokePassed", bFourModelLoadAndSmokePassed},
                {"aInferenceUsedExpectedPack", aInferenceUsedExpectedPack},
                {"bInferenceUsedExpectedPack", bInferenceUsedExpectedPack},
                {"aPredictorReceiptMatchesExpectedPack", aPredictorReceiptMatchesExpectedPack},
                {"bPredictorReceiptMatchesExpectedPack", bPredictorReceiptMatchesExpectedPack},
                {"aFourModelReceiptsMatchExpectedPack", aFourModelReceiptsMatchExpectedPack},
                {"bFourModelReceiptsMatchExpectedPack", bFourModelReceiptsMatchExpectedPack},
                {"aAndBArtifactHashesAreDistinct", aAndBArtifactHashesAreDistinct},
                {"aAndBArtifactLocationsAreDistinct", aAndBArtifactLocationsAreDistinct},
                {"aAndBPredictorReceiptHashesAreDistinct", aAndBPredictorReceiptHashesAreDistinct},
                {"aAndBPredictorReceiptLocationsAreDistinct", aAndBPredictorReceiptLocationsAreDistinct},
                {"aAndBFourModelReceiptHashesAreDistinct", aAndBFourModelReceiptHashesAreDistinct},
                {"aAndBFourModelReceiptLocationsAreDistinct", aAndBFourModelReceiptLocationsAreDistinct},
                {"cpuFallbacksClassifiedAsDegraded", cpuFallbacksClassifiedAsDegraded},
                {"bInferenceStatus", bInferenceStatus},
                {"postActivationInferenceUsedB", postActivationInferenceUsedB},
                {"bActivationCompletedAt", timestampText(bActivationCompletedAt)},
                {"bInferenceStartedAt", timestampText(bInferenceStartedAt)},
                {"bInferenceStartedAfterActivation", bInferenceStartedAfterActivation}};
}

Json RollbackEvidence::toJson() const {
    // The pointer's before and after hashes and the before and after artifact maps are written
    // next to the flags that summarize them, along with the generation IDs observed during the
    // attempt.
    return Json{{"status", status},
                {"expectedCorruptReleaseID", expectedCorruptReleaseID},
                {"corruptActivationRejected", corruptActivationRejected},
                {"corruptionAppliedAfterPreActivationSmoke", corruptionAppliedAfterPreActivationSmoke},
                {"transientCorruptPointerObserved", transientCorruptPointerObserved},
                {"observedPointerGenerationIDs", observedPointerGenerationIDs},
                {"errorType", errorType},
                {"errorDescription", errorDescription},
                {"expectedActiveReleaseAfterFailure", expectedActiveReleaseAfterFailure},
                {"executedActiveReleaseAfterFailure", executedActiveReleaseAfterFailure},
                {"expectedActiveGenerationAfterFailure", expectedActiveGenerationAfterFailure},
                {"executedActiveGenerationAfterFailure", executedActiveGenerationAfterFailure},
                {"pointerSHA256Before", pointerSHA256Before},
                {"pointerSHA256After", pointerSHA256After},
                {"pointerBytesRestoredExactly", pointerBytesRestoredExactly},
                {"activeArtifactSHA256Before", mapJson(activeArtifactSHA256Before)},
                {"activeArtifactSHA256After", mapJson(activeArtifactSHA256After)},
                {"activeArtifactHashesRestoredExactly", activeArtifactHashesRestoredExactly},
                {"postRollbackFourModelLoadAndSmokePassed", postRollbackFourModelLoadAndSmokePassed}};
}

Json SafetyEvidence::toJson() const {
    // Every flag and identifier is written as stored, including the before and after hashes of the
    // photograph.
    return Json{{"writeScope", writeScope},
                {"temporaryRootIdentifier", temporaryRootIdentifier},
                {"temporaryRootRemoved", temporaryRootRemoved},
                {"identityTemporaryRootRemoved", identityTemporaryRootRemoved},
                {"bundledSourceOpenedReadOnly", bundledSourceOpenedReadOnly},
                {"bundledSourceUnchanged", bundledSourceUnchanged},
                {"productionModelRootTouched", productionModelRootTouched},
                {"productionPersistentCacheTouched", productionPersistentCacheTouched},
                {"processLocalModelCachesInvalidated", processLocalModelCachesInvalidated},
                {"photographsRead", photographsRead},
                {"photographsModified", photographsModified},
                {"photographIdentifier", photographIdentifier},
                {"photographOpenedReadOnly", photographOpenedReadOnly},
                {"photographSHA256Before", photographSHA256Before},
                {"photographSHA256After", photographSHA256After},
                {"photographUnchanged", photographUnchanged}};
}

Json Report::toJson() const {
    // Builds the whole document in one pass, each section through its own toJson, with lists of
    // activations and inferences as arrays.
    return Json{{"schemaVersion", schemaVersion},
                {"generatedAt", timestampText(generatedAt)},
                {"status", status},
                {"installedApplication", installedApplication.toJson()},
                {"expected", expected.toJson()},
                {"sourcePack", sourcePack.toJson()},
                {"activations", listJson(activations)},
                {"inferences", listJson(inferences)},
                {"immediateSwitch", immediateSwitch.toJson()},
                {"corruptActivationRollback", corruptActivationRollback.toJson()},
                {"safety", safety.toJson()}};
}

json::JsonResult<std::string> Report::encoded() const {
    // Pretty output with a trailing newline and the slash-escaping write option enabled; a write
    // failure comes back through the result type instead of as text.
    return json::write(toJson(), json::WriteOptions{.pretty = true, .trailingNewline = true, .escapeSlashes = true});
}

PointerSnapshot PointerSnapshot::decode(std::string_view bytes) {
    // A parse failure or a top level that is not an object yields a default snapshot, never an
    // error.
    auto parsed = json::parse(bytes);
    if (!parsed || !parsed->is_object()) return {};
    const auto found = parsed->find(std::string(generationIDKey));
    // The generation ID key must be present and hold a string; a number or null there also yields
    // the default snapshot.
    if (found == parsed->end() || !found->is_string()) return {};
    return PointerSnapshot{found->get<std::string>()};
}

}  // namespace kelvora::ZuzazadeZidevPhase1RuntimeDrill
