/*
 * Helpers behind the analysis database tests. sqlite runs the sqlite3 tool as its own process, so
 * fixtures can be built from committed scripts and stored rows can be read back without going
 * through the store. contractEvent and verifiedAnalysis fill records so that the store's checks
 * accept them. AnalysisDatabaseTest::options sends every store log line into logLines. openOrFail
 * opens the store at the fixture's path or at a given one, and turns an open error into a
 * non-fatal test failure and a null pointer, so callers must check the pointer before they use it.
 */
#include "analysis_database_test_support.h"

#include <sys/stat.h>

#include "base/process_runner.h"
#include "base/sha256.h"
#include "engine/core/import_ai_analysis_cache_identity.h"

namespace kelvora::test {

namespace fs = std::filesystem;

// -batch and -bail make sqlite3 stop at the first failing statement. Standard error is captured
// only to word the failure message. The output is returned even when the run failed, and it is
// empty when the tool could not be started at all.
std::string sqlite(const fs::path& database, const std::string& sql) {
    ProcessRequest request;
    request.program = "/usr/bin/sqlite3";
    request.arguments = {"-batch", "-bail", database.string(), sql};
    request.standardError = ProcessOutput::capture();
    const auto result = ProcessRunner::run(request);
    if (!result) {
        ADD_FAILURE() << "sqlite3 did not run: " << result.error().description();
        return {};
    }
    if (!result->succeeded()) ADD_FAILURE() << "sqlite3 failed on " << sql << ": " << result->standardError;
    return result->standardOutput;
}

void buildFixture(const fs::path& database, const std::string& scriptName) {
    // The script is fed through the .read dot command, so a statement that fails inside it fails
    // the test through sqlite.
    const fs::path script = fs::path(KELVORA_SOURCE_DIR) / "tests/fixtures/analysis" / scriptName;
    sqlite(database, ".read " + script.string());
}

// Hashes the file's whole content, so two files compare equal only when every byte matches.
std::string fileSHA256(const fs::path& path) { return sha256Hex(readFile(path)); }

// lstat reports a symbolic link's own mode, not its target's. The 07777 mask keeps the permission
// bits together with the setuid, setgid and sticky bits. The result is 0 when the path cannot be
// examined, for example a missing file.
unsigned fileMode(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The cache key, path and photo ID are all built from eventID, so events with distinct IDs never
// share them. createdAt is 800000000 + sequence, so sequence 3 is stored at 800000003.
ImportAIFeedbackEvent contractEvent(const std::string& eventID, std::int64_t sequence, const std::string& sessionID) {
    ImportAIFeedbackEvent event;
    event.sourceCacheKey = "cache-key-" + eventID;
    event.sourcePath = "/photos/" + eventID + ".cr3";
    event.decision = ImportAIUserDecision::picked;
    event.picked = true;
    event.createdAt = Date{800'000'000.0 + static_cast<double>(sequence)};
    event.environment = ImportAIFeedbackEnvironment::test;
    event.sessionID = sessionID;
    event.eventID = eventID;
    event.photoID = "photo-" + eventID;
    event.burstID = "burst-1";
    event.modelReleaseID = "release-1";
    event.modelGenerationID = "generation-1";
    event.scorerVersion = "scorer-1";
    event.rankerVersion = "ranker-1";
    event.predictionBefore = ImportAIPredictionSnapshot{};
    event.positionBefore = 0;
    event.decisionOrigin = ImportAIDecisionOrigin::independentManual;
    event.eventSequence = sequence;
    return event;
}

// Every analysis built here carries the same identity, made of fixed 64-character digest runs, and
// only sourcePath and scorerVersion vary. sourceCacheKey repeats the identity's cacheRevisionKey
// "revision-1".
ImportAIAnalysis verifiedAnalysis(const std::string& sourcePath, const std::string& scorerVersion) {
    const std::string hex(64, 'a');
    ImportAIAnalysisCacheIdentity identity;
    identity.photoID = "qv-photo-v3:" + hex + ":" + std::string(64, 'b') + ":" + std::string(64, 'c');
    identity.cacheRevisionKey = "revision-1";
    identity.releaseID = "release-1";
    identity.generationID = "generation-1";
    identity.scorerVersion = scorerVersion;
    identity.previewVersion = "preview-1";
    identity.identityStatus = ImportPhotoIdentityStatus::verified;
    identity.identityAlgorithmVersion = "canonical-visual-rgba8-v3";
    identity.assetSHA256 = std::string(64, 'd');
    ImportAIAnalysis analysis;
    analysis.sourceCacheKey = "revision-1";
    analysis.sourcePath = sourcePath;
    analysis.status = ImportAIAnalysisStatus::complete;
    analysis.modelVersion = "pack-1";
    analysis.cacheIdentity = identity;
    return analysis;
}

ImportAIAnalysisDatabaseOptions AnalysisDatabaseTest::options(ImportAIFeedbackEnvironment environment) {
    ImportAIAnalysisDatabaseOptions result;
    result.runtimeEnvironment = environment;
    // The lambda captures this, so a store opened with these options must not log after the
    // fixture is gone.
    result.log = [this](std::string line) { logLines.push_back(std::move(line)); };
    return result;
}

std::unique_ptr<ImportAIAnalysisDatabase> AnalysisDatabaseTest::openOrFail(ImportAIFeedbackEnvironment environment) {
    return openOrFail(databasePath(), environment);
}

// The failure is reported with ADD_FAILURE, which does not stop the test; the nullptr return is
// the caller's signal.
std::unique_ptr<ImportAIAnalysisDatabase> AnalysisDatabaseTest::openOrFail(const fs::path& path,
                                                                           ImportAIFeedbackEnvironment environment) {
    auto opened = ImportAIAnalysisDatabase::open(path, options(environment));
    if (!opened) {
        ADD_FAILURE() << "open failed: " << opened.error().description();
        return nullptr;
    }
    return std::move(*opened);
}

}  // namespace kelvora::test
