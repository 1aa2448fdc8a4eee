/*
 * Tests how the import AI cache policy builds a cache identity for a photo and decides how long an
 * analysis outcome is kept. A fake identity registry answers a settable status and records each
 * call, so the tests can show that the checks on the item alone run before the registry is asked.
 * The persistence tests trace a status and a stored attempt count to a new attempt count and one
 * delay, which is used for both the retry date and the expiry date. The last tests build analyses
 * from stage receipts and check that only outcomes another run could not change are kept like
 * complete ones and reused by the scanner.
 */
#include "engine/analysis/import_ai_analysis_cache_policy.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/analysis/import_ai_analyzer.h"
#include "engine/analysis/import_scanner_statics.h"
#include "engine/identity/import_photo_identity_resolver.h"

namespace kelvora {
namespace import_ai_analysis_cache_policy_test {
namespace {

namespace Policy = ImportAIAnalysisCachePolicy;
using Status = ImportAIAnalysisStatus;

// Answers `answer` to every status question and counts them.
class FakeRegistry final : public ImportPhotoIdentityRegistry {
public:
    // The status that both overloads of status return; tests set it to unknown or ambiguous to see
    // an otherwise valid item rejected.
    ImportPhotoIdentityStatus answer = ImportPhotoIdentityStatus::verified;
    // Counts only the two-argument status calls; a count of zero shows that an item check rejected
    // the item before the registry was consulted.
    int statusCalls = 0;
    // The last id and SHA-256 passed in, so a test can check that the registry was asked with the
    // item's stable photo id and digest, not its path.
    std::optional<std::string> askedID;
    std::optional<std::string> askedSHA256;

    ImportPhotoIdentityStatus status(const std::optional<std::string>& id,
                                     const std::optional<std::string>& sha) override {
        ++statusCalls;
        askedID = id;
        askedSHA256 = sha;
        return answer;
    }
    // A call to this overload records a test failure but still answers, so the wrong overload
    // shows up as a failure rather than a crash.
    ImportPhotoIdentityStatus status(const std::optional<std::string>&) override {
        ADD_FAILURE() << "the identity rule asks with the SHA-256";
        return answer;
    }
    // The resolution, binding-proof and validation methods play no part in the identity rule, so
    // they give empty or unknown answers.
    ImportPhotoIdentityResolution resolveResolution(const ImportPhotoIdentityRequest&) override { return {}; }
    std::optional<ImportPhotoIdentity> resolve(const ImportPhotoIdentityRequest&) override { return std::nullopt; }
    ImportPhotoIdentityStatus readOnlyStatus(const std::optional<std::string>&,
                                             const std::optional<std::string>&) override {
        ADD_FAILURE() << "unexpected readOnlyStatus";
        return answer;
    }
    std::optional<ImportPhotoIdentityBindingProof> bindingProof(const ImportPhotoIdentityRequest&,
                                                                const std::optional<std::string>&,
                                                                const std::optional<std::string>&) override {
        return std::nullopt;
    }
    ImportPhotoIdentityStatus validateBindingProof(const ImportPhotoIdentityBindingProof&,
                                                   const ImportPhotoIdentityRequest&, const std::optional<std::string>&,
                                                   const std::optional<std::string>&) override {
        return ImportPhotoIdentityStatus::unknown;
    }
    ImportPhotoIdentityStatus verifyCurrentAssetBinding(const ImportPhotoIdentityRequest&,
                                                        const std::optional<std::string>&,
                                                        const std::optional<std::string>&) override {
        return ImportPhotoIdentityStatus::unknown;
    }
};


// Builds an item that passes every check made on the item alone: a stable photo id, verified
// status, the expected algorithm version and a 64-character lower-case hex digest; each order-test
// case breaks exactly one of these.
ImportMediaItem verifiedItem() {
    ImportMediaItem item;
    item.id = "/photos/a.nef";
    item.url = "/photos/a.nef";
    item.cacheRevisionKey = "cache-revision-v2:abc:def";
    item.stablePhotoID = "photo-1";
    item.identityStatus = ImportPhotoIdentityStatus::verified;
    item.identityAlgorithmVersion = "canonical-visual-rgba8-v3";
    // 16 characters plus 48 'f' make 64 characters, the required length; the order test shows that
    // 63 and 65 are both refused.
    item.assetSHA256 = "0123456789abcdef" + std::string(48, 'f');
    return item;
}

// Fixes the release to release-1 and gives defaults for generation and scorer, so each call varies
// only the argument under study.
std::optional<ImportAIAnalysisCacheIdentity> identityOf(const ImportMediaItem& item, FakeRegistry& registry,
                                                        const std::string& generation = "gen-1",
                                                        const std::string& scorer = "import-ai-v25-frontal-eye-pair") {
    return Policy::identity(item, "release-1", generation, scorer, registry);
}

TEST(ImportAIAnalysisCachePolicyTest, IdentityOfAVerifiedPhoto) {
    FakeRegistry registry;
    const auto item = verifiedItem();
    const auto id = identityOf(item, registry);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->photoID, "photo-1");
    EXPECT_EQ(id->cacheRevisionKey, item.cacheRevisionKey);
    EXPECT_EQ(id->releaseID, "release-1");
    EXPECT_EQ(id->generationID, "gen-1");
    EXPECT_EQ(id->scorerVersion, "import-ai-v25-frontal-eye-pair");
    // The preview version is not an argument; the policy supplies it.
    EXPECT_EQ(id->previewVersion, "raw-full-v3-provenance+display-orientation-v1");
    EXPECT_EQ(id->identityStatus, ImportPhotoIdentityStatus::verified);
    EXPECT_EQ(id->identityAlgorithmVersion, "canonical-visual-rgba8-v3");
    EXPECT_EQ(id->assetSHA256, item.assetSHA256);
    // One registry question per identity, asked with the stable photo id rather than the item's
    // path id.
    EXPECT_EQ(registry.statusCalls, 1);
    EXPECT_EQ(registry.askedID, "photo-1");
    EXPECT_EQ(registry.askedSHA256, item.assetSHA256);
    // The identity takes the verified (nine-field) storage key.
    EXPECT_TRUE(id->storageKey().starts_with("import-ai-cache-v5"));

    // A new generation or scorer makes a different identity and key.
    const auto otherGeneration = identityOf(item, registry, "gen-2");
    // The same registry serves these calls too, so statusCalls rises past 1; only the identities
    // and their keys are compared here.
    const auto otherScorer = identityOf(item, registry, "gen-1", "import-ai-v20");
    // Both the identity values and the storage keys derived from them must differ when only the
    // generation or only the scorer changes.
    EXPECT_NE(*otherGeneration, *id);
    EXPECT_NE(otherGeneration->storageKey(), id->storageKey());
    EXPECT_NE(*otherScorer, *id);
    EXPECT_NE(otherScorer->storageKey(), id->storageKey());
}

// Checks 1 to 4 run on the item alone; the registry is asked only after them.
TEST(ImportAIAnalysisCachePolicyTest, ChecksRunInOrderAndTheRegistryLast) {
    // Each case breaks one field of the verified item through a lambda without captures, which
    // converts to the plain function pointer.
    struct Case {
        std::string name;
        void (*change)(ImportMediaItem&);
    };
    const std::vector<Case> cases{
        {"no stable photo id", [](ImportMediaItem& i) { i.stablePhotoID.reset(); }},
        {"status unknown", [](ImportMediaItem& i) { i.identityStatus = ImportPhotoIdentityStatus::unknown; }},
        {"status ambiguous", [](ImportMediaItem& i) { i.identityStatus = ImportPhotoIdentityStatus::ambiguous; }},
        {"another algorithm", [](ImportMediaItem& i) { i.identityAlgorithmVersion = "canonical-visual-rgba8-v2"; }},
        {"no algorithm", [](ImportMediaItem& i) { i.identityAlgorithmVersion.reset(); }},
        {"no SHA-256", [](ImportMediaItem& i) { i.assetSHA256.reset(); }},
        {"63 characters", [](ImportMediaItem& i) { i.assetSHA256 = std::string(63, 'a'); }},
        {"65 characters", [](ImportMediaItem& i) { i.assetSHA256 = std::string(65, 'a'); }},
        {"upper-case hex", [](ImportMediaItem& i) { i.assetSHA256 = std::string(63, 'a') + "A"; }},
        {"not hex", [](ImportMediaItem& i) { i.assetSHA256 = std::string(63, 'a') + "g"; }},
    };
    // Every item-level failure must yield no identity while leaving statusCalls at 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRegistry registry;
        auto item = verifiedItem();
        c.change(item);
        EXPECT_FALSE(identityOf(item, registry).has_value());
        EXPECT_EQ(registry.statusCalls, 0);
    }
    // Here the item is valid but the registry answers unknown or ambiguous: exactly one call is
    // made and no identity results.
    for (auto answer : {ImportPhotoIdentityStatus::unknown, ImportPhotoIdentityStatus::ambiguous}) {
        SCOPED_TRACE(std::string(toString(answer)));
        FakeRegistry registry;
        registry.answer = answer;
        EXPECT_FALSE(identityOf(verifiedItem(), registry).has_value());
        EXPECT_EQ(registry.statusCalls, 1);
    }
}

// Persistence maps a status and the stored attempt count to the next count and one delay used for
// both retryAfter and expiresAt.
TEST(ImportAIAnalysisCachePolicyTest, Persistence) {
    const Date now{1000};
    struct Case {
        Status status;
        std::int64_t previous;
        std::int64_t attempt;
        // nullopt means no retry date and no expiry, as for complete, permanentFailure and
        // skippedByPolicy.
        std::optional<double> delay;  // seconds after now for both dates
    };
    // Retryable delays follow 5 × 2^(attempt − 1): attempt 1 gives 5 s, 2 gives 10, 4 gives 40 and
    // 8 gives 640; attempt 9 would give 1280, so it is capped at 900, as is attempt 21. Degraded
    // stays at 300 s whatever the count, and pending and processing retry at once.
    const std::vector<Case> cases{
        {Status::pending, 0, 1, 0},
        {Status::processing, 2, 3, 0},
        {Status::complete, 0, 1, std::nullopt},
        {Status::permanentFailure, 5, 6, std::nullopt},
        {Status::skippedByPolicy, 0, 1, std::nullopt},
        {Status::degraded, 0, 1, 300},
        {Status::degraded, 40, 41, 300},
        {Status::retryableFailure, 0, 1, 5},
        {Status::retryableFailure, 1, 2, 10},
        {Status::retryableFailure, 3, 4, 40},
        {Status::retryableFailure, 7, 8, 640},
        {Status::retryableFailure, 8, 9, 900},
        {Status::retryableFailure, 20, 21, 900},
        {Status::retryableFailure, -4, 1, 5},  // a negative stored count counts as 0
        // A stored count is outside input: the addition saturates.
        {Status::retryableFailure, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(),
         900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(toString(c.status)) + " after " + std::to_string(c.previous));
        // This is the status overload; the analysis overload, tested below, lets some degraded or
        // failed analyses persist like complete ones.
        const auto p = Policy::persistence(c.status, c.previous, now);
        EXPECT_EQ(p.attemptCount, c.attempt);
        const std::optional<Date> expected =
            c.delay ? std::optional<Date>(now.addingSeconds(*c.delay)) : std::nullopt;
        EXPECT_EQ(p.retryAfter, expected);
        EXPECT_EQ(p.expiresAt, expected);
    }
}

// Equality compares all three fields, with an empty date counting as different from a set one.
TEST(ImportAIAnalysisCachePolicyTest, PersistenceEquality) {
    const Policy::Persistence base{2, Date{10}, Date{20}};
    EXPECT_EQ(base, (Policy::Persistence{2, Date{10}, Date{20}}));
    EXPECT_NE(base, (Policy::Persistence{3, Date{10}, Date{20}}));
    EXPECT_NE(base, (Policy::Persistence{2, std::nullopt, Date{20}}));
    EXPECT_NE(base, (Policy::Persistence{2, Date{10}, Date{21}}));
    EXPECT_EQ((Policy::Persistence{1, std::nullopt, std::nullopt}), (Policy::Persistence{1, std::nullopt, std::nullopt}));
}

// Builds a stage receipt that ran the model version it expected, with no failure or fallback.
ImportAIStageExecution execution(ImportAIAnalysisStage stage) {
    ImportAIStageExecution e;
    e.stage = stage;
    e.expectedModelVersion = "model-v1";
    e.executedModelVersion = "model-v1";
    return e;
}

// Builds a stage receipt whose model was missing: failure kind missingModel, a detail text, and
// neither an expected nor an executed version.
ImportAIStageExecution absentModel(ImportAIAnalysisStage stage) {
    ImportAIStageExecution e;
    e.stage = stage;
    e.failureKind = ImportAIStageFailureKind::missingModel;
    e.detail = "Eye model is missing.";
    return e;
}

// A pack without head and eye models gives a degraded analysis that another
// run cannot change: it persists like a complete one. Any other problem keeps
// the 300 s.
TEST(ImportAIAnalysisCachePolicyTest, DegradationByAbsentModelsPersistsLikeComplete) {
    using Stage = ImportAIAnalysisStage;
    const Date now{50};
    auto analysis = [](std::vector<ImportAIStageExecution> executions) {
        ImportAIAnalysis a;
        a.status = Status::degraded;
        a.stageExecutions = std::move(executions);
        return a;
    };
    // clean is an initializer list of three receipts that ran normally; each vector built from it
    // gets its own copy.
    const auto clean = {execution(Stage::preview), execution(Stage::birdness), execution(Stage::subject)};

    // The preview, birdness and subject stages ran, while head and eye lacked their models: the
    // one shape the predicate accepts.
    std::vector<ImportAIStageExecution> absentHeadEye(clean);
    absentHeadEye.push_back(absentModel(Stage::head));
    absentHeadEye.push_back(absentModel(Stage::eye));
    const auto stable = analysis(absentHeadEye);
    EXPECT_TRUE(Policy::isDegradedOnlyByAbsentModels(stable));
    // From a stored count of 0 this gives attempt 1 with no retry and no expiry, exactly what a
    // complete status gives.
    EXPECT_EQ(Policy::persistence(stable, 0, now), (Policy::Persistence{1, std::nullopt, std::nullopt}));

    struct Case {
        std::string name;
        ImportAIStageExecution extra;
    };
    // Each case adds one receipt that spoils the rule: a named expected version, a fallback, a
    // missing preview model, an inference failure, or an expected model that never executed.
    auto withExpected = absentModel(Stage::eye);
    withExpected.expectedModelVersion = "eye-v2";  // the pack names a model that did not load
    auto withFallback = absentModel(Stage::eye);
    withFallback.fallbackKind = ImportAIStageFallbackKind::saliency;
    auto previewMissing = absentModel(Stage::preview);
    auto inference = execution(Stage::eye);
    inference.failureKind = ImportAIStageFailureKind::inference;
    auto notRun = execution(Stage::eye);
    notRun.executedModelVersion.reset();
    const std::vector<Case> cases{
        {"expected version named", withExpected},
        {"fallback", withFallback},
        {"preview stage", previewMissing},
        {"inference failure", inference},
        {"expected but not executed", notRun},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies the stable set so each case differs from it by one receipt only.
        auto executions = absentHeadEye;
        executions.push_back(c.extra);
        const auto a = analysis(executions);
        EXPECT_FALSE(Policy::isDegradedOnlyByAbsentModels(a));
        // Once spoiled, the degraded analysis falls back to the flat 300 s for both the retry and
        // the expiry.
        EXPECT_EQ(Policy::persistence(a, 0, now),
                  (Policy::Persistence{1, now.addingSeconds(300), now.addingSeconds(300)}));
    }
    // Other statuses and analyses without a problem are not this case.
    auto complete = stable;
    complete.status = Status::complete;
    EXPECT_FALSE(Policy::isDegradedOnlyByAbsentModels(complete));
    EXPECT_FALSE(Policy::isDegradedOnlyByAbsentModels(analysis({execution(Stage::preview)})));
    EXPECT_FALSE(Policy::isDegradedOnlyByAbsentModels(ImportAIAnalysis{}));
    auto failed = stable;
    failed.status = Status::retryableFailure;
    // Status decides first: the same receipts under retryableFailure get the 5 s first-attempt
    // delay.
    EXPECT_EQ(Policy::persistence(failed, 0, now).retryAfter, now.addingSeconds(5));
}

// Outcomes a second analysis of the same bytes with the same pack cannot
// change are kept and reused like complete ones; timeouts, read errors and
// CPU fallbacks are analysed again after their delay.
TEST(ImportAIAnalysisCachePolicyTest, ReproducibleOutcomesAreKeptAndTransientOnesRetried) {
    using Stage = ImportAIAnalysisStage;
    using Failure = ImportAIStageFailureKind;
    const Date now{50};
    // Every analysis carries a cache identity because the reuse check below is passed the
    // dereferenced identity.
    auto analysis = [](Status status, std::vector<ImportAIStageExecution> executions) {
        ImportAIAnalysis a;
        a.status = status;
        a.stageExecutions = std::move(executions);
        a.cacheIdentity = ImportAIAnalysisCacheIdentity{};
        a.cacheIdentity->photoID = "photo";
        return a;
    };
    // A subject stage that fell back to saliency without any failure; on its own this outcome is
    // expected to be reproducible.
    auto saliency = execution(Stage::subject);
    saliency.fallbackKind = ImportAIStageFallbackKind::saliency;
    saliency.detail = "Core ML found no subject; saliency fallback used.";
    // The same fallback differs only in a detail text that reports a CPU fallback of the preferred
    // compute; the cases below expect it to be retried.
    auto saliencyOnCPU = saliency;
    saliencyOnCPU.detail = "Preferred Core ML compute failed; inference used CPU fallback. " + *saliency.detail;
    // Builds receipts for a stage skipped because an earlier stage gave no subject candidate.
    auto upstream = [](Stage stage) {
        ImportAIStageExecution e;
        e.stage = stage;
        e.expectedModelVersion = "model-v1";
        e.failureKind = Failure::upstreamUnavailable;
        e.detail = "Skipped because no subject candidate was available.";
        return e;
    };
    // The same skip, but the expected and executed model URLs and artifact digests disagree.
    auto upstreamMismatch = upstream(Stage::eye);
    upstreamMismatch.expectedModelURL = "/pack/eye.kmodel";
    upstreamMismatch.expectedArtifactSHA256 = std::string(64, 'a');
    upstreamMismatch.executedModelURL = "/elsewhere/eye.kmodel";
    upstreamMismatch.executedArtifactSHA256 = std::string(64, 'b');
    // Builds a preview stage that could not decode the photo; the caller picks the failure kind,
    // and unreadableImage is expected to be kept while transientIO is retried.
    auto undecodable = [](Failure failure) {
        ImportAIStageExecution e;
        e.stage = Stage::preview;
        e.expectedModelVersion = "preview-v1";
        e.failureKind = failure;
        e.detail = "The photo file is damaged or incomplete.";
        return e;
    };
    // The same unreadable image met while only a thumbnail preview was used is expected to be
    // retried.
    auto thumbnailUndecodable = undecodable(Failure::unreadableImage);
    thumbnailUndecodable.fallbackKind = ImportAIStageFallbackKind::thumbnailPreview;
    // An inference failure whose detail reports a timeout.
    auto timeout = execution(Stage::subject);
    timeout.failureKind = Failure::inference;
    timeout.detail = "The model run timed out.";
    const auto clean = {execution(Stage::preview), execution(Stage::birdness)};
    // Puts the clean preview and birdness receipts in front of the given extra receipts.
    auto with = [&](std::vector<ImportAIStageExecution> extra) {
        std::vector<ImportAIStageExecution> all(clean);
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    // reproducible is both the expected predicate result and whether a later pass may reuse the
    // stored record.
    struct Case {
        std::string name;
        ImportAIAnalysis analysis;
        bool reproducible;
    } cases[] = {
        {"saliency fallback", analysis(Status::degraded, with({saliency, execution(Stage::head)})), true},
        {"upstream unavailable, clean receipts",
         analysis(Status::degraded, with({saliency, upstream(Stage::head), upstream(Stage::eye)})), true},
        {"absent models", analysis(Status::degraded, with({execution(Stage::subject), absentModel(Stage::head)})), true},
        {"damaged file", analysis(Status::retryableFailure, {undecodable(Failure::unreadableImage)}), true},
        {"saliency after a CPU fallback", analysis(Status::degraded, with({saliencyOnCPU})), false},
        {"upstream unavailable with a receipt mismatch", analysis(Status::degraded, with({upstreamMismatch})), false},
        {"undecodable thumbnail stand-in", analysis(Status::retryableFailure, {thumbnailUndecodable}), false},
        {"read error", analysis(Status::retryableFailure, {undecodable(Failure::transientIO)}), false},
        {"timeout", analysis(Status::degraded, with({timeout})), false},
        {"timeout beside a saliency fallback", analysis(Status::degraded, with({saliency, timeout})), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Policy::isReproducibleOutcome(c.analysis), c.reproducible);
        // Copies the persistence outcome onto the analysis, as a saved record would carry it,
        // before the scanner's reuse check reads it.
        auto persisted = c.analysis;
        const auto p = Policy::persistence(c.analysis, 0, now);
        persisted.attemptCount = p.attemptCount;
        persisted.retryAfter = p.retryAfter;
        persisted.expiresAt = p.expiresAt;
        // A second pass a day later reuses only what it could not change.
        EXPECT_EQ(ImportScannerStatics::canReuseCurrentAIAnalysis(&persisted, *c.analysis.cacheIdentity, false,
                                                                  now.addingSeconds(86400)),
                  c.reproducible);
        // A day later lies past both the 5 s and the 300 s retry dates, so records that are not
        // reproducible are expected to go back for analysis.
        if (c.reproducible) {
            EXPECT_EQ(p, (Policy::Persistence{1, std::nullopt, std::nullopt}));
        } else {
            EXPECT_TRUE(p.retryAfter);
        }
    }
}

}  // namespace
}  // namespace import_ai_analysis_cache_policy_test
}  // namespace kelvora
