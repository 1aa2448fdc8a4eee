// A process killed at any moment loses no write the store had acknowledged:
// a child process (spawned, not forked from this threaded binary) appends
// events and reports each one after `saveFeedback` returned; the test kills
// it with SIGKILL while it writes, then checks the file from outside with the
// sqlite3 tool and reopens it through a store. Both database shapes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "../identity/identity_resolver_fixture.h"
#include "analysis_database_test_support.h"
#include "support/fake_identity_registry.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "engine/analysis/import_ai_analysis_store.h"

// Needed so that the child's environment can be built from this process's environment plus the two
// child variables.
extern char** environ;

namespace kelvora {
namespace import_ai_analysis_store_crash_test {
namespace {

namespace fs = std::filesystem;
using Env = ImportAIFeedbackEnvironment;
using namespace std::chrono_literals;

// Set only in the spawned child's environment; when both are present, the child test runs.
constexpr const char* childDatabaseVariable = "KELVORA_STORE_CRASH_CHILD_DATABASE";
constexpr const char* childShapeVariable = "KELVORA_STORE_CRASH_CHILD_SHAPE";
// The parent maps its pipe onto this descriptor in the child, so each report reaches the parent's
// read end.
constexpr int childReportDescriptor = 3;
// The parent sends SIGKILL once at least this many "saved" reports have arrived.
constexpr int eventsBeforeKill = 40;

const std::string photoPath = "/photos/crash.jpg";

ImportAIAnalysisStoreOptions storeOptions(Env shape) {
    ImportAIAnalysisStoreOptions options;
    options.runtimeEnvironment = shape;
    // Log messages are discarded.
    options.log = [](std::string) {};
    return options;
}

ImportPhotoIdentityRequest photoRequest() { return {photoPath, "revision-1", std::nullopt}; }

// Called only after a save returned, so every "saved" line marks an acknowledged write. The
// write's result is ignored.
void report(const std::string& line) {
    const std::string text = line + "\n";
    (void)::write(childReportDescriptor, text.data(), text.size());
}

// The child's side: runs only when the crash test spawns this binary with
// the child's variables set.
TEST(AnalysisStoreCrashChild, AppendsUntilKilled) {
    const char* database = std::getenv(childDatabaseVariable);
    const char* shape = std::getenv(childShapeVariable);
    // Without the variables, ordinary test runs skip this test.
    if (!database || !shape) GTEST_SKIP() << "runs only as the crash test's child process";
    ImportAIAnalysisStore store(database, {}, std::make_shared<test::FakeIdentityRegistry>(),
                                storeOptions(std::string(shape) == "prod" ? Env::prod : Env::test));
    // The analysis is saved before any feedback, and its report lets the parent require the
    // analysis to load after the kill.
    store.save(test::verifiedAnalysis(photoPath), photoRequest(), std::nullopt);
    report("analysis");
    // The bound is far beyond the number of events written before the kill.
    for (int i = 1; i < 1'000'000; ++i) {
        const std::string id = "e" + std::to_string(i);
        const auto saved = store.saveFeedback(test::contractEvent(id, i), std::nullopt);
        // A failure line matches neither "analysis" nor "saved", so the parent records it and
        // fails the test.
        if (!saved) {
            report("failed " + saved.error().description());
            return;
        }
        report("saved " + id);
    }
}

// On error the result is an empty path string, which the parent asserts against before spawning.
std::string selfExecutable() {
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error).string();
}

class StoreCrashTest : public ::testing::TestWithParam<Env> {
protected:
    test::ScopedTempDir temp;
    test::ScopedEnv root{"KELVORA_RUNTIME_STORAGE_ROOT", temp.path().native()};
    fs::path database() const { return temp.path() / "AIData" / "import-ai.sqlite"; }
};

TEST_P(StoreCrashTest, EveryAcknowledgedWriteSurvivesSigkill) {
    const bool production = GetParam() == Env::prod;
    int pipeFds[2];
    // O_CLOEXEC keeps both ends from being inherited; the child gets only the write end, through
    // the dup2 below.
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    UniqueFd readEnd(pipeFds[0]);
    // Well above 3, so the child's dup2 onto 3 always clears close-on-exec.
    UniqueFd writeEnd(::fcntl(pipeFds[1], F_DUPFD_CLOEXEC, 10));
    ::close(pipeFds[1]);
    ASSERT_TRUE(writeEnd.valid());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), childReportDescriptor);
    // The child's stdout goes to /dev/null so its test output stays out of the parent's.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string program = selfExecutable();
    ASSERT_FALSE(program.empty());
    std::vector<std::string> arguments{program, "--gtest_filter=AnalysisStoreCrashChild.AppendsUntilKilled"};
    std::vector<std::string> environment;
    // The parent's variables are copied first, then the two child variables are appended.
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    environment.push_back(std::string(childDatabaseVariable) + "=" + database().string());
    environment.push_back(std::string(childShapeVariable) + "=" + (production ? "prod" : "test"));
    std::vector<char*> argv, envp;
    // argv and envp point into the strings of arguments and environment, which must stay alive
    // until posix_spawn returns.
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    // Closing the parent's copy of the write end lets read return 0 once the child dies; otherwise
    // the loop would never see end of file.
    writeEnd.reset();

    // Read the child's reports; kill it mid-stream once enough writes landed,
    // then keep every report it finished before it died.
    std::vector<std::string> savedIDs;
    bool analysisSaved = false, killed = false;
    std::string pending, failure;
    // Hard deadline: if the kill threshold is never reached, the child is killed and the test
    // fails.
    const auto limit = std::chrono::steady_clock::now() + 120s;
    for (;;) {
        pollfd p{readEnd.get(), POLLIN, 0};
        if (std::chrono::steady_clock::now() > limit) {
            ::kill(child, SIGKILL);
            ADD_FAILURE() << "the child never reported enough writes";
            break;
        }
        // The one-second poll timeout lets the deadline be checked even while the child is silent.
        if (::poll(&p, 1, 1000) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        // End of file or a read error ends the loop; after the kill this drains every report
        // already in the pipe.
        if (n <= 0) break;  // the child is gone
        pending.append(buffer, static_cast<std::size_t>(n));
        // Only complete lines are handled; a report cut short by the kill stays in pending and is
        // never counted.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            if (line == "analysis")
                analysisSaved = true;
            else if (line.starts_with("saved "))
                savedIDs.push_back(line.substr(6));
            else
                failure = line;
        }
        // Killed only once; reading continues so that reports sent before death are still
        // collected.
        if (!killed && static_cast<int>(savedIDs.size()) >= eventsBeforeKill) {
            ASSERT_EQ(::kill(child, SIGKILL), 0);
            killed = true;
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(killed);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_TRUE(analysisSaved);

    // The file is checked from outside, without the store, before anything reopens it.
    EXPECT_EQ(test::sqlite(database(), "PRAGMA integrity_check"), "ok\n");
    // Every acknowledged event, with its "local" ledger row and the digest of
    // exactly the bytes the child encoded.
    std::map<std::string, std::string> stored;
    // Joins each event with its ledger row on the three source columns and keys each line by event
    // ID.
    std::istringstream rows(test::sqlite(
        database(), "SELECT e.event_id || '|' || e.payload_sha256 || '|' || l.payload_sha256 || '|' || l.status "
                    "FROM feedback_events_v3 e JOIN feedback_import_ledger l ON l.source_store_id = e.source_store_id "
                    "AND l.source_table = e.source_table AND l.source_event_id = e.source_event_id"));
    for (std::string line; std::getline(rows, line);) stored[line.substr(0, line.find('|'))] = line;
    // Acknowledged IDs must run e1, e2, ... without gaps. The expected digest is recomputed by
    // encoding the same contract event again. A missing event yields an empty entry in stored and
    // fails the comparison. Events written after the last report are not checked.
    for (std::size_t i = 0; i < savedIDs.size(); ++i) {
        const std::string& id = savedIDs[i];
        ASSERT_EQ(id, "e" + std::to_string(i + 1));
        const std::string digest = sha256Hex(*test::contractEvent(id, static_cast<std::int64_t>(i + 1)).encoded());
        EXPECT_EQ(stored[id], id + "|" + digest + "|" + digest + "|local");
    }

    // A new store over the killed child's file must still load the analysis saved first.
    ImportAIAnalysisStore reopened(database(), {}, std::make_shared<test::FakeIdentityRegistry>(),
                                   storeOptions(GetParam()));
    const auto analysis = test::verifiedAnalysis(photoPath);
    EXPECT_EQ(reopened.load(*analysis.cacheIdentity, photoRequest(), std::nullopt), analysis);
}

INSTANTIATE_TEST_SUITE_P(BothShapes, StoreCrashTest, ::testing::Values(Env::prod, Env::test),
                         [](const auto& info) { return info.param == Env::prod ? "Production" : "Snapshot"; });

// With the real resolver: an analysis saved for a resolved JPEG is found
// again, and no longer once the file's content changed.
class AnalysisStoreWithResolverTest : public test::IdentityResolverTest {};

// The identity fields are copied from the resolution, and the save passes its binding proof.
// Rewriting p.jpg with a different makeJpeg argument changes the content, so the same identity
// then loads nothing.
TEST_F(AnalysisStoreWithResolverTest, AnAnalysisIsFoundOnlyWhileTheFileIsTheOneResolved) {
    const auto path = writePhoto("p.jpg", test::makeJpeg(80, 60, 21));
    const ImportPhotoIdentityRequest request{path, "legacy-7", std::nullopt};
    auto resolver = makeResolver();
    const auto resolution = resolver->resolveResolution(request);
    ASSERT_EQ(resolution.status, ImportPhotoIdentityStatus::verified);

    auto analysis = test::verifiedAnalysis(path.string());
    analysis.sourceCacheKey = "legacy-7";
    auto& identity = *analysis.cacheIdentity;
    identity.photoID = resolution.identity->stablePhotoID;
    identity.cacheRevisionKey = "legacy-7";
    identity.assetSHA256 = resolution.identity->assetSHA256;

    ImportAIAnalysisStore store(temp_.path() / "runtime" / "AIData" / "import-ai.sqlite", {}, resolver,
                                storeOptions(Env::test));
    store.save(analysis, request, resolution.bindingProof);
    EXPECT_EQ(store.load(identity, request, std::nullopt), analysis);

    writePhoto("p.jpg", test::makeJpeg(80, 60, 22));
    EXPECT_EQ(store.load(identity, request, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace import_ai_analysis_store_crash_test
}  // namespace kelvora
