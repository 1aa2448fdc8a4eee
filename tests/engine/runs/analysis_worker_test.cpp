// The per-photo worker: source checks, identity proofs, reuse from the run's
// snapshot and then from the store, forced runs, and the attempt counts and
// back-off of the records it saves. The real analysis store on a temporary
// database, a fake registry and a counting analyser.

#include <atomic>

#include <gtest/gtest.h>

#include "analysis_run_test_support.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/runtime/source_witness.h"
#include "engine/analysis/import_scanner_statics.h"
#include "engine/runs/analysis_worker.h"
#include "support/fake_identity_registry.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace analysis_worker_test {
namespace {

namespace fs = std::filesystem;
using Status = ImportAIAnalysisStatus;
using Identity = ImportPhotoIdentityStatus;

class AnalysisWorkerTest : public ::testing::Test {
protected:
    test::ScopedTempDir temp;
    // Set after temp is built, since members initialise in declaration order; it points the
    // runtime storage root at this test's own directory for the fixture's lifetime.
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", temp.path().native()};
    std::shared_ptr<test::FakeIdentityRegistry> registry = std::make_shared<test::FakeIdentityRegistry>();
    std::shared_ptr<ImportAIAnalysisStore> store;
    ManualClock clock;
    // analyses counts analyser calls, analyzerStatus is the status the fake analyser reports, and
    // duringAnalysis runs inside the analyser after the clock has moved, so a test can change the
    // registry while an analysis is under way.
    std::atomic<int> analyses{0};
    std::atomic<Status> analyzerStatus{Status::complete};
    std::function<void()> duringAnalysis;
    AnalysisRunContext context;

    AnalysisWorkerTest() {
        ImportAIAnalysisStoreOptions o;
        o.runtimeEnvironment = ImportAIFeedbackEnvironment::test;
        o.log = [](std::string) {};
        // The store must exist before the context is filled, because context.aiAnalysisStore takes
        // this same pointer, and store loads in the tests read what the worker saved through it.
        store = std::make_shared<ImportAIAnalysisStore>(temp.path() / "AIData" / "import-ai.sqlite",
                                                        std::vector<ImportAIFeedbackSource>{}, registry, o);
        context.pack = test::testPack();
        context.modelVersion = "pack-version";
        context.runID = Uuid::random();
        context.identityRegistry = registry;
        context.aiAnalysisStore = store;
        context.clock = &clock;
        // The fake analyser adds 250 ms to the manual clock on each call, which is why the tests
        // expect an analysisDuration of 0.25 and a totalDuration of 0.25 when the save takes no
        // clock time.
        context.aiAnalyzer = [this](const ImportMediaItem& item, const ActiveModelPack&, ImportPhotoIdentityRegistry&,
                                    const ImportPhotoDecodedVisualHandoff::TokenRef&) {
            ++analyses;
            clock.advance(std::chrono::milliseconds(250));
            if (duringAnalysis) duringAnalysis();
            auto a = ImportAIAnalysis::processing(item);
            a.status = analyzerStatus;
            a.modelVersion = "pack-version";
            return a;
        };
    }

    // A verified photo file with a key bound to its current revision.
    ImportMediaItem verifiedPhoto(const std::string& name = "a.jpg") {
        const auto path = temp.path() / "photos" / name;
        fs::create_directories(path.parent_path());
        test::writeFile(path, "pixels of " + name);
        ImportMediaItem item;
        item.id = item.url = path;
        // The key is made after the file is written, so it is bound to these contents; rewriting
        // the file afterwards (as the first test does) leaves the key describing an older
        // revision.
        item.cacheRevisionKey = *makeVerifiedRevisionKey("0123abcd", path);
        item.stablePhotoID = test::stableID('a');
        item.identityStatus = Identity::verified;
        item.identityAlgorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
        item.assetSHA256 = std::string(64, 'd');
        return item;
    }
    ImportAIAnalysisCacheIdentity cacheIdentity(const ImportMediaItem& item) {
        // The cache identity depends on the registry's current answer, so callers compute it while
        // the registry answers verified.
        return *ImportScannerStatics::cacheIdentity(item, context.pack, *registry);
    }
    ImportAIAnalysis storedAnalysis(const ImportMediaItem& item, Status status, std::int64_t attempts,
                                    std::optional<Date> expiresAt) {
        auto a = ImportAIAnalysis::processing(item);
        a.status = status;
        a.modelVersion = "pack-version";
        a.cacheIdentity = cacheIdentity(item);
        a.attemptCount = attempts;
        a.expiresAt = expiresAt;
        return a;
    }
    void save(const ImportMediaItem& item, const ImportAIAnalysis& a) {
        // Saves under the item's url and revision key with no binding proof; loads in the tests
        // use the same triple to find the record again.
        store->save(a, {item.url, item.cacheRevisionKey, std::nullopt}, std::nullopt);
    }
    std::optional<AIAnalysisTaskResult> run(const ImportMediaItem& item) {
        // The token comes from a source nobody stops, so these runs are never cancelled.
        return runAnalysisWorker(context, item, std::stop_source().get_token());
    }
};

TEST_F(AnalysisWorkerTest, AFileThatChangedOrCannotProveItsRevisionIsNeverAnalysed) {
    auto touched = verifiedPhoto("touched.jpg");
    // Different, longer contents make the file no longer match the revision its key was made from.
    test::writeFile(touched.url, "other, longer pixels after the scan");
    auto unverified = verifiedPhoto("unverified.jpg");
    // The two keys with an unverified prefix, like the rewritten file, cannot show their revision
    // and must end in the same source-changed failure.
    unverified.cacheRevisionKey = "cache-revision-unverified:abc";
    auto rawUnverified = verifiedPhoto("raw.nef");
    rawUnverified.cacheRevisionKey = "raw-full-unverified:abc";
    for (const auto& item : {touched, unverified, rawUnverified}) {
        SCOPED_TRACE(item.cacheRevisionKey);
        const auto result = run(item);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->identityStatus, Identity::unknown);
        EXPECT_FALSE(result->stablePhotoID);
        EXPECT_FALSE(result->cached);
        EXPECT_EQ(result->analysis.status, Status::retryableFailure);
        EXPECT_EQ(result->analysis.errorMessage, "Source changed during AI analysis; rescan before retrying.");
        EXPECT_EQ(result->analysis.modelVersion, "pack-version");
        EXPECT_EQ(result->analysis.packReleaseID, "release-1");
        EXPECT_FALSE(result->analysis.cacheIdentity);
    }
    // Zero analyses shows the source check happens before the analyser is called, not after.
    EXPECT_EQ(analyses, 0);
    // Any other key passes without a file test.
    auto other = verifiedPhoto("other.jpg");
    // A key without a recognised prefix skips the file test entirely, so even a url to a file that
    // does not exist is analysed.
    other.cacheRevisionKey = "legacy-key";
    other.url = other.id = temp.path() / "missing.jpg";
    ASSERT_TRUE(run(other));
    EXPECT_EQ(analyses, 1);
}

TEST_F(AnalysisWorkerTest, AProofThatFailsAfterTheAnalysisGivesTheIdentityFailureAndSavesNothing) {
    const auto item = verifiedPhoto();
    // The registry answer flips inside the analyser, so the identity proof taken after the
    // analysis fails even though the one before it passed.
    duringAnalysis = [this] { registry->answer = Identity::ambiguous; };
    const auto result = run(item);
    ASSERT_TRUE(result);
    EXPECT_EQ(analyses, 1);
    EXPECT_EQ(result->identityStatus, Identity::ambiguous);
    EXPECT_EQ(result->identityAlgorithmVersion, std::string(kCanonicalVisualAlgorithmVersion));
    EXPECT_EQ(result->analysis.errorMessage,
              "Photo identity became ambiguous during AI analysis; quarantine before retrying.");
    EXPECT_DOUBLE_EQ(result->analysisDuration, 0.25);
    // Nothing is saved, so no save time is recorded, while the analysis keeps its 250 ms.
    EXPECT_EQ(result->saveDuration, 0);
    // Restored so cacheIdentity is computed for a verified photo, the key a save would have used;
    // the load then shows no record exists.
    registry->answer = Identity::verified;
    EXPECT_FALSE(store->load(cacheIdentity(item), {item.url, item.cacheRevisionKey, std::nullopt}, std::nullopt));
}

TEST_F(AnalysisWorkerTest, AnUnverifiedPhotoIsAnalysedButNotSaved) {
    auto item = verifiedPhoto();
    // With an unknown identity the analysis still runs, but the result carries no cache identity
    // or attempt count, the fields a stored record needs.
    item.identityStatus = Identity::unknown;  // the fake's resolution answers unknown too
    const auto result = run(item);
    ASSERT_TRUE(result);
    EXPECT_EQ(analyses, 1);
    EXPECT_EQ(result->identityStatus, Identity::unknown);
    EXPECT_EQ(result->analysis.status, Status::complete);
    EXPECT_FALSE(result->analysis.cacheIdentity);
    EXPECT_FALSE(result->analysis.attemptCount);
}

TEST_F(AnalysisWorkerTest, ReusesTheSnapshotThenTheStoreAndAForcedRunAnalysesAgain) {
    const auto item = verifiedPhoto();
    auto inSnapshot = storedAnalysis(item, Status::complete, 1, std::nullopt);
    // The snapshot record names an old path; reuse rewrites sourcePath to the item's current url
    // and takes stablePhotoID from the item.
    inSnapshot.sourcePath = "/old/place/a.jpg";
    context.analysesSnapshot[item.id] = std::make_shared<const ImportAIAnalysis>(inSnapshot);
    auto result = run(item);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->cached);
    EXPECT_EQ(result->analysis.sourcePath, item.url.string());
    EXPECT_EQ(result->stablePhotoID, item.stablePhotoID);
    EXPECT_EQ(analyses, 0);
    EXPECT_EQ(result->analysisDuration, 0);

    // Not in the snapshot: the store's copy.
    context.analysesSnapshot.clear();
    // With no expiry given, a stored permanent failure is reused as is and the analyser is not
    // called.
    save(item, storedAnalysis(item, Status::permanentFailure, 1, std::nullopt));
    result = run(item);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->cached);
    EXPECT_EQ(result->analysis.status, Status::permanentFailure);
    EXPECT_EQ(analyses, 0);

    // Forced: analysed again and stored as a first attempt.
    context.force = true;
    result = run(item);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->cached);
    EXPECT_EQ(analyses, 1);
    EXPECT_EQ(result->analysis.attemptCount, 1);
    EXPECT_EQ(result->analysis.cacheIdentity, cacheIdentity(item));
    context.force = false;
    // Unforced again, the complete record found shows the forced run's result replaced the
    // permanent failure in the store.
    result = run(item);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->cached);
    EXPECT_EQ(result->analysis.status, Status::complete);
}

TEST_F(AnalysisWorkerTest, RetriesBackOffFromFiveSecondsToFifteenMinutesAndDegradedWaitsFive) {
    const auto item = verifiedPhoto();
    analyzerStatus = Status::retryableFailure;
    // Each delay is 5 s doubled per earlier attempt and capped at 900: previous 7 gives 5 × 2^7 =
    // 640, previous 8 would give 1280 and is cut to 900.
    const double delays[] = {5, 10, 20, 40, 80, 160, 320, 640, 900, 900};
    for (std::int64_t previous = 0; previous < 10; ++previous) {
        SCOPED_TRACE(previous);
        // The stored failure has expired, so the photo is analysed again.
        save(item, storedAnalysis(item, Status::retryableFailure, previous, clock.now().addingSeconds(-1)));
        const auto result = run(item);
        ASSERT_TRUE(result);
        // Read after the run, so the 250 ms the analyser added is included; retryAfter and
        // expiresAt are measured from this moment.
        const Date t = clock.now();
        EXPECT_EQ(result->analysis.attemptCount, previous + 1);
        EXPECT_EQ(result->analysis.retryAfter, t.addingSeconds(delays[previous]));
        EXPECT_EQ(result->analysis.expiresAt, result->analysis.retryAfter);
        // Times come from the run's clock: the analyser took its 250 ms, the
        // save none of the fake clock's time.
        EXPECT_DOUBLE_EQ(result->analysisDuration, 0.25);
        EXPECT_DOUBLE_EQ(result->saveDuration, 0.0);
        EXPECT_DOUBLE_EQ(result->totalDuration, 0.25);
    }
    analyzerStatus = Status::degraded;
    // A degraded result waits a fixed 300 s after its fifth attempt, where a retryable failure
    // after four earlier attempts would wait only 80.
    save(item, storedAnalysis(item, Status::degraded, 4, clock.now().addingSeconds(-1)));
    auto result = run(item);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->analysis.attemptCount, 5);
    EXPECT_EQ(result->analysis.retryAfter, clock.now().addingSeconds(300));
    EXPECT_EQ(result->analysis.expiresAt, clock.now().addingSeconds(300));
    // The saved record is what a later worker finds (within its 300 s).
    clock.advance(std::chrono::seconds(299));
    result = run(item);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->cached);
}

// A photo that does not decode has no identity and so no stored analysis:
// its decoding-failed record is kept from the run's snapshot while the file's
// verified revision and the pack stay the same; a read error is retried.
TEST_F(AnalysisWorkerTest, AnUndecodablePhotoKeepsItsRecordUntilItsFileChanges) {
    auto item = verifiedPhoto("damaged.jpg");
    item.identityStatus = Identity::unknown;  // the identity render refused it too
    item.stablePhotoID.reset();
    // Builds a retryable record whose preview stage failed with the given kind, the shape a failed
    // decode leaves behind.
    auto failed = [&](ImportAIStageFailureKind kind) {
        auto a = ImportAIAnalysis::processing(item);
        a.status = Status::retryableFailure;
        a.modelVersion = "pack-version";
        ImportAIStageExecution preview;
        preview.stage = ImportAIAnalysisStage::preview;
        preview.failureKind = kind;
        preview.detail = "The photo file is damaged or incomplete.";
        a.stageExecutions = std::vector{preview};
        return a;
    };
    // The unreadable-image record matches the pack version and the item's revision, so it is
    // reused even though the photo has no identity to look it up by.
    context.analysesSnapshot[item.id] =
        std::make_shared<const ImportAIAnalysis>(failed(ImportAIStageFailureKind::unreadableImage));
    auto result = run(item);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->cached);
    EXPECT_EQ(analyses, 0);

    // Another pack, a read error or a forced run: analysed again.
    auto otherPack = failed(ImportAIStageFailureKind::unreadableImage);
    // Only the model version differs, which alone is enough to discard the record.
    otherPack.modelVersion = "other-pack-version";
    // A transient read error is not a property of the file, so that record is never kept.
    auto readError = failed(ImportAIStageFailureKind::transientIO);
    for (const auto& stale : {otherPack, readError}) {
        context.analysesSnapshot[item.id] = std::make_shared<const ImportAIAnalysis>(stale);
        result = run(item);
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->cached);
    }
    EXPECT_EQ(analyses, 2);

    // The file changed since the record: analysed again.
    auto older = failed(ImportAIStageFailureKind::unreadableImage);
    // A source cache key different from the item's revision key marks the record as belonging to
    // an older file, so it is analysed again.
    older.sourceCacheKey = "cache-revision-v2:an-older-revision";
    context.analysesSnapshot[item.id] = std::make_shared<const ImportAIAnalysis>(older);
    result = run(item);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->cached);
    EXPECT_EQ(analyses, 3);
}

TEST_F(AnalysisWorkerTest, ACancelledWorkerDeliversNothing) {
    std::stop_source stop;
    // Stopping before the call means the worker delivers no result and the analyser is never
    // reached.
    stop.request_stop();
    EXPECT_FALSE(runAnalysisWorker(context, verifiedPhoto(), stop.get_token()));
    EXPECT_EQ(analyses, 0);
}

}  // namespace
}  // namespace analysis_worker_test
}  // namespace kelvora
