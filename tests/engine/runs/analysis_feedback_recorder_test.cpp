// Decision feedback: the prepared event's stamps and prediction, the
// identity settled in the write chain (proved, quarantined, or as the caller
// resolved it), the write-back of a proved identity and its skip for a
// re-keyed photo. The real analysis store; rows checked with sqlite3.

#include <cstdio>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "analysis_run_test_support.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/analysis/import_ai_feedback_write_coordinator.h"
#include "engine/runs/analysis_feedback_recorder.h"
#include "support/fake_identity_registry.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace analysis_feedback_recorder_test {
namespace {

namespace fs = std::filesystem;
using Identity = ImportPhotoIdentityStatus;
using Decision = ImportAIUserDecision;

// The stored events, in insertion order, read with the sqlite3 tool.
std::vector<ImportAIFeedbackEvent> storedEvents(const fs::path& database) {
    // Reads the payload column ordered by rowid, which here follows insertion order. The database
    // path is wrapped in single quotes for the shell.
    const std::string command =
        "/usr/bin/sqlite3 '" + database.string() + "' 'SELECT payload_json FROM feedback_events_v3 ORDER BY rowid'";
    std::vector<ImportAIFeedbackEvent> events;
    // popen runs the command through the shell and returns its standard output as a stream.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        // Records a failure without stopping and returns no events, so the caller's size checks
        // fail as well.
        ADD_FAILURE() << "sqlite3 did not start";
        return events;
    }
    std::string text;
    // Output is read in 4096-byte chunks and appended to `text`, so a row longer than one chunk is
    // joined back together.
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    // pclose returns the tool's exit status, which is zero when the query ran.
    EXPECT_EQ(pclose(pipe), 0);
    std::size_t start = 0;
    // Splits the output on newlines. When there is no final newline, the rest of the text is the
    // last line. The empty line after a trailing newline is skipped.
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const auto line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (line.empty()) continue;
        // Each row holds one JSON payload. A row that does not decode is reported with its text
        // and left out of the result.
        auto event = ImportAIFeedbackEvent::decode(line);
        EXPECT_TRUE(event) << line;
        if (event) events.push_back(*event);
    }
    return events;
}

// Members are built in declaration order, so the temporary folder and the storage-root variable
// that points at it exist before the constructor creates the store under AIData.
class FeedbackRecorderTest : public ::testing::Test {
protected:
    test::ScopedTempDir temp;
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", temp.path().native()};
    std::shared_ptr<test::FakeIdentityRegistry> registry = std::make_shared<test::FakeIdentityRegistry>();
    // The file that the store writes and storedEvents reads back with sqlite3.
    fs::path database = temp.path() / "AIData" / "import-ai.sqlite";
    std::shared_ptr<ImportAIAnalysisStore> store;
    ManualClock clock;
    ManualScheduler scheduler;
    std::vector<std::string> logLines;
    std::mutex logMutex;
    std::unique_ptr<ImportAIFeedbackWriteCoordinator> coordinator;
    test::MainQueue main;
    test::FakeRunHost host;
    AnalysisRunServices services;
    std::optional<ActiveModelPack> pack;
    std::unique_ptr<AnalysisFeedbackRecorder> recorder;

    FeedbackRecorderTest() {
        ImportAIAnalysisStoreOptions o;
        o.runtimeEnvironment = ImportAIFeedbackEnvironment::test;
        o.log = [](std::string) {};
        // The store gets no feedback sources and the fake registry. Each test steers the registry
        // through its answer fields.
        store = std::make_shared<ImportAIAnalysisStore>(database, std::vector<ImportAIFeedbackSource>{}, registry, o);
        ImportAIFeedbackWriteCoordinator::Options co;
        // The coordinator schedules its writes on the manual scheduler, and only flush forces them
        // out.
        co.scheduler = &scheduler;
        co.log = [](std::string) {};
        coordinator = std::make_unique<ImportAIFeedbackWriteCoordinator>(co);
        // The provider returns the fixture's pack as it is at call time, so a test can set `pack`
        // after construction.
        services.activeModelPackProvider = [this] { return pack; };
        AnalysisRunCollaborators collaborators;
        collaborators.identityRegistry = registry;
        collaborators.aiAnalysisStore = store;
        collaborators.clock = &clock;
        collaborators.feedbackCoordinator = coordinator.get();
        // File-log lines are appended under the mutex, so calls from several threads do not write
        // logLines at the same moment.
        collaborators.fileLog = [this](std::string line) {
            std::lock_guard lock(logMutex);
            logLines.push_back(std::move(line));
        };
        recorder = std::make_unique<AnalysisFeedbackRecorder>(host, collaborators, services);
        // Three photos at rows 0 to 2, named IMG_100 to IMG_102 in the temporary folder, with keys
        // key-0 to key-2. Any other row names no photo.
        for (int i = 0; i < 3; ++i) {
            ImportMediaItem item;
            item.id = item.url = temp.path() / ("IMG_" + std::to_string(100 + i) + ".JPG");
            item.cacheRevisionKey = "key-" + std::to_string(i);
            host.itemList.push_back(item);
        }
    }
    // The destructor body runs before any member is destroyed, so the coordinator is gone before
    // the recorder that was given its raw pointer.
    ~FeedbackRecorderTest() override { coordinator.reset(); }

    // Forces every pending event into the store and expects none to be left unsaved, then reads
    // back what the database holds.
    std::vector<ImportAIFeedbackEvent> flushed() {
        EXPECT_TRUE(coordinator->flush().get().unsavedEventIDs.empty());
        return storedEvents(database);
    }
    // Gives the photo all four fields of a proved canonical identity. Each field is written back
    // on its own.
    void prove(ImportMediaItem& item) {
        item.stablePhotoID = test::stableID('a');
        item.identityStatus = Identity::verified;
        item.identityAlgorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
        item.assetSHA256 = std::string(64, 'd');
    }
};

TEST_F(FeedbackRecorderTest, PickRateAndClearAreNumberedAndStampedAndUnprovableOnesQuarantined) {
    registry->answer = Identity::unknown;  // nothing can be bound
    host.itemList[0].isPicked = true;
    recorder->recordAIFeedback(0, Decision::picked);
    host.itemList[1].rating = 3;
    recorder->recordAIFeedback(1, Decision::rated);
    recorder->recordAIFeedback(2, Decision::cleared);
    recorder->recordAIFeedback(3, Decision::cleared);   // out of range: nothing
    recorder->recordAIFeedback(-1, Decision::cleared);  // likewise
    // One recovery cancel per in-range call. The two out-of-range rows stop before any cancel is
    // counted.
    EXPECT_EQ(host.recoveryCancels, 3);

    const auto events = flushed();
    ASSERT_EQ(events.size(), 3u);
    const Decision decisions[] = {Decision::picked, Decision::rated, Decision::cleared};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& e = events[i];
        // Sequence numbers start at 1 and follow the order of the calls.
        EXPECT_EQ(e.eventSequence, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(e.decision, decisions[i]);
        EXPECT_EQ(e.sourceCacheKey, host.itemList[i].cacheRevisionKey);
        EXPECT_EQ(e.sourcePath, host.itemList[i].url.string());
        EXPECT_EQ(e.environment, ImportAIFeedbackEnvironment::test);
        EXPECT_EQ(e.sessionID, "session-1");
        EXPECT_EQ(e.createdAt, clock.now());
        ASSERT_TRUE(e.eventID);
        // The event id has 36 characters and no upper-case hex letters.
        EXPECT_EQ(e.eventID->size(), 36u);
        EXPECT_EQ(e.eventID->find_first_of("ABCDEF"), std::string::npos) << "lower-cased";
        // With no identity bound, the photo id and the burst id are built from the event id, so
        // each quarantined event gets ids of its own.
        EXPECT_EQ(e.photoID, "unresolved-photo-v1:" + *e.eventID);
        EXPECT_EQ(e.burstID, "unassigned-unresolved-photo-v1:" + *e.eventID);
        EXPECT_EQ(e.modelReleaseID, "none");
        EXPECT_EQ(e.modelGenerationID, "none");
        EXPECT_EQ(e.scorerVersion, "import-ai-v25-frontal-eye-pair");
        EXPECT_EQ(e.rankerVersion, "import-ai-ranker-v1");
        EXPECT_EQ(e.decisionOrigin, ImportAIDecisionOrigin::independentManual);
        // The position before the decision is the photo's row.
        EXPECT_EQ(e.positionBefore, static_cast<std::int64_t>(i));
        EXPECT_FALSE(e.aiSuggestion);
        ImportAIPredictionSnapshot prediction;
        prediction.releaseID = "none";
        // With no analysis and no pack, the prediction snapshot holds only the placeholder release
        // and generation.
        prediction.generationID = "none";
        EXPECT_EQ(e.predictionBefore, prediction);
        EXPECT_EQ(e.identityStatus, Identity::unknown);
        EXPECT_FALSE(e.identityAlgorithmVersion);
        EXPECT_FALSE(e.assetSHA256);
    }
    EXPECT_TRUE(events[0].picked);
    EXPECT_EQ(events[1].rating, 3);
    // One quarantine line per event, each naming the photo's file name.
    ASSERT_EQ(logLines.size(), 3u);
    EXPECT_EQ(logLines[0], "Quarantined AI feedback for IMG_100.JPG: canonical photo identity could not be resolved.");
}

TEST_F(FeedbackRecorderTest, AProvedPhotoIsStoredUnderItsStableIDAndWrittenBack) {
    // Row 0 gets a proved identity and a completed analysis that names release-7.
    prove(host.itemList[0]);
    auto analysis = ImportAIAnalysis::processing(host.itemList[0]);
    analysis.status = ImportAIAnalysisStatus::complete;
    analysis.packReleaseID = "release-7";
    analysis.packGenerationID = "generation-7";
    analysis.suggestion = ImportAISuggestionStatus::strongCandidate;
    analysis.scores.technicalScore = 81;
    analysis.modelVersion = "model-7";
    host.analyses[host.itemList[0].id] = std::make_shared<const ImportAIAnalysis>(analysis);
    pack = test::testPack();  // not asked: the analysis names its pack

    recorder->recordAIFeedback(0, Decision::picked);
    const auto events = flushed();
    ASSERT_EQ(events.size(), 1u);
    const auto& e = events[0];
    EXPECT_EQ(e.photoID, test::stableID('a'));
    EXPECT_EQ(e.identityStatus, Identity::verified);
    EXPECT_EQ(e.assetSHA256, std::string(64, 'd'));
    // The burst id is the stable id with the unassigned prefix, because the analysis carries no
    // burst.
    EXPECT_EQ(e.burstID, "unassigned-" + test::stableID('a'));
    // A pick made over a strong-candidate suggestion is recorded as AI-confirmed.
    EXPECT_EQ(e.decisionOrigin, ImportAIDecisionOrigin::aiConfirmed);
    EXPECT_EQ(e.modelReleaseID, "release-7");
    EXPECT_EQ(e.aiScore, 81);
    EXPECT_EQ(e.predictionBefore->suggestion, ImportAISuggestionStatus::strongCandidate);
    // A proved identity quarantines nothing, so there is no file-log line.
    EXPECT_TRUE(logLines.empty());

    const auto revision = host.itemsRevision;
    // The write-back is posted to the main queue. Running it counts one item revision for each of
    // the four identity fields.
    main.runPending();
    EXPECT_EQ(host.itemsRevision - revision, 4);
    EXPECT_EQ(host.itemList[0].stablePhotoID, test::stableID('a'));
}

TEST_F(FeedbackRecorderTest, TheWriteBackLeavesARekeyedPhotoAlone) {
    prove(host.itemList[1]);
    recorder->recordAIFeedback(1, Decision::rated, ImportAIDecisionOrigin::automation);
    const auto events = flushed();
    ASSERT_EQ(events.size(), 1u);
    // An origin passed in by the caller is stored as given.
    EXPECT_EQ(events[0].decisionOrigin, ImportAIDecisionOrigin::automation);
    // The key changes after the event is stored but before the posted write-back runs, so the
    // write-back finds a different photo and leaves the item unchanged.
    host.itemList[1].cacheRevisionKey = "key-after-rescan";
    const auto revision = host.itemsRevision;
    main.runPending();
    EXPECT_EQ(host.itemsRevision, revision);
}

TEST_F(FeedbackRecorderTest, ADoubtfulPreResolvedIdentityIsIgnoredAndTheCallersStatusKept) {
    // The active pack is consulted because this photo has no analysis.
    pack = test::testPack();
    // The pre-resolved identity's id is ambiguous in the registry: dropped;
    // resolution was attempted already, so the given status stands.
    registry->idStatus = Identity::ambiguous;
    ImportPhotoIdentity identity;
    identity.stablePhotoID = test::stableID('a');
    // Passes a pre-resolved identity and status, with the last argument set to true, so the
    // recorder does not resolve the identity again.
    recorder->recordAIFeedback(2, Decision::picked, ImportAIDecisionOrigin::cameraProtected, identity,
                               Identity::ambiguous, true);
    const auto events = flushed();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].identityStatus, Identity::ambiguous);
    // The canonical algorithm version is still stamped on the event even though the identity was
    // dropped.
    EXPECT_EQ(events[0].identityAlgorithmVersion, std::string(kCanonicalVisualAlgorithmVersion));
    EXPECT_EQ(events[0].modelReleaseID, "release-1") << "the active pack, without an analysis";
    EXPECT_EQ(events[0].decisionOrigin, ImportAIDecisionOrigin::cameraProtected);
    // Dropping the pre-resolved identity writes one file-log line.
    EXPECT_EQ(logLines.size(), 1u);
}

}  // namespace
}  // namespace analysis_feedback_recorder_test
}  // namespace kelvora
