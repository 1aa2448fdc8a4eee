// The analysis store: identity guards on the analysis cache, the quarantine
// of feedback whose identity no longer holds, retried appends, the legacy
// import on opening, and the non-production gate.

#include <algorithm>

#include <gtest/gtest.h>

#include "analysis_database_test_support.h"
#include "support/fake_identity_registry.h"
#include "base/sha256.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/analysis/import_ai_feedback_write_coordinator.h"
#include "engine/runtime/product_store_paths.h"

namespace kelvora {
namespace import_ai_analysis_store_test {
namespace {

namespace fs = std::filesystem;
using enum ImportPhotoIdentityStatus;
using Case = ImportAIAnalysisDatabaseError::Case;
using test::sqlite;

// Strips trailing newlines and spaces, so sqlite output such as "1\n" compares equal to "1";
// whitespace inside the text is kept.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Lists every path under folder recursively and sorts it, so listings taken before and after a
// step compare equal only if no entry was added or removed; file contents are not compared.
std::vector<fs::path> listing(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Each test gets its own temp folder, a runtime storage root pointed into it through the
// environment, one photo file, and one fake identity registry shared with every store it builds.
class AnalysisStoreTest : public ::testing::Test {
protected:
    test::ScopedTempDir temp;
    // Must stay declared after temp: members are built in declaration order, and this one reads
    // temp.path().
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", (temp.path() / "runtime").native()};
    // Every store built here gets this same object, so a test can flip idStatus, answer or
    // issuesProofs between calls and see how the next load or save reacts.
    std::shared_ptr<test::FakeIdentityRegistry> registry = std::make_shared<test::FakeIdentityRegistry>();
    // Receives every line the store logs through options(); the migration test counts and matches
    // these lines.
    std::vector<std::string> logLines;

    AnalysisStoreTest() {
        fs::create_directories(temp.path() / "runtime");
        fs::create_directories(photos());
        test::writeFile(photo(), "jpeg bytes");
    }

    fs::path photos() const { return temp.path() / "photos"; }
    fs::path photo() const { return photos() / "a.jpg"; }
    // The database the store is expected to create under the runtime root; tests query this file
    // directly with sqlite to see what was written.
    fs::path databasePath() const { return temp.path() / "runtime" / "AIData" / "import-ai.sqlite"; }

    // Defaults to the test environment; the non-production gate test adds a home directory to the
    // returned options.
    ImportAIAnalysisStoreOptions options(ImportAIFeedbackEnvironment environment = ImportAIFeedbackEnvironment::test) {
        ImportAIAnalysisStoreOptions result;
        result.runtimeEnvironment = environment;
        // The callback captures this, so the options must not outlive the fixture.
        result.log = [this](std::string line) { logLines.push_back(std::move(line)); };
        return result;
    }
    // sources lists older databases to import when storage is opened; the default empty list gives
    // the store nothing to import.
    std::unique_ptr<ImportAIAnalysisStore> makeStore(std::vector<ImportAIFeedbackSource> sources = {}) {
        return std::make_unique<ImportAIAnalysisStore>(databasePath(), std::move(sources), registry, options());
    }

    ImportAIAnalysis analysis(const std::string& scorer = "scorer-1") const {
        return test::verifiedAnalysis(photo().string(), scorer);
    }
    // The baseline save and load succeed with this request, so each refusal case below changes
    // exactly one thing relative to it.
    ImportPhotoIdentityRequest request() const { return {photo(), "revision-1", std::nullopt}; }

    // The events stored in feedback_events_v3, decoded, in insertion order.
    std::vector<ImportAIFeedbackEvent> storedEvents() {
        // sqlite prints one payload per line; each line is decoded in turn.
        std::vector<ImportAIFeedbackEvent> events;
        std::string rows = sqlite(databasePath(), "SELECT payload_json FROM feedback_events_v3 ORDER BY rowid");
        std::size_t start = 0;
        while (start < rows.size()) {
            // When no newline remains, end is npos: substr takes the rest, and start jumps to the
            // end so the loop stops after this piece.
            const std::size_t end = rows.find('\n', start);
            const auto line = rows.substr(start, end - start);
            start = end == std::string::npos ? rows.size() : end + 1;
            // The trailing newline leaves an empty last piece, which is skipped rather than
            // decoded.
            if (line.empty()) continue;
            auto event = ImportAIFeedbackEvent::decode(line);
            // A row that fails to decode fails the test and is left out, so a later size check
            // reports the gap as well.
            EXPECT_TRUE(event) << line;
            if (event) events.push_back(*event);
        }
        return events;
    }
    // Returns the count as text, e.g. "2", because it is compared against trimmed sqlite output.
    std::string count(const std::string& table) {
        return trimmed(sqlite(databasePath(), "SELECT COUNT(*) FROM " + table));
    }
};

TEST_F(AnalysisStoreTest, AnalysesAreFoundAgainOnlyForTheExactVerifiedIdentity) {
    auto store = makeStore();
    store->save(analysis(), request(), std::nullopt);
    ASSERT_EQ(store->load(*analysis().cacheIdentity, request(), std::nullopt), analysis());

    const struct {
        const char* name;
        std::function<void(ImportAIAnalysisCacheIdentity&, ImportPhotoIdentityRequest&)> change;
    } refusals[] = {
        {"another scorer version", [](auto& identity, auto&) { identity.scorerVersion = "scorer-2"; }},
        {"another revision key in the request", [](auto&, auto& request) { request.cacheRevisionKey = "revision-2"; }},
        {"no revision key", [](auto& identity, auto&) { identity.cacheRevisionKey.reset(); }},
        {"an older identity algorithm", [](auto& identity, auto&) { identity.identityAlgorithmVersion = "v2"; }},
        {"an upper-case digest", [](auto& identity, auto&) { identity.assetSHA256 = std::string(64, 'D'); }},
    };
    // Each case starts from fresh copies, so only the one changed field differs from what was
    // saved.
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        auto identity = *analysis().cacheIdentity;
        auto req = request();
        c.change(identity, req);
        EXPECT_EQ(store->load(identity, req, std::nullopt), std::nullopt);
    }
    // The registry no longer vouches for the id, or for the file's binding.
    registry->idStatus = ambiguous;
    EXPECT_EQ(store->load(*analysis().cacheIdentity, request(), std::nullopt), std::nullopt);
    // Restores the id status, so in the next check only the file binding is refused.
    registry->idStatus = verified;
    registry->answer = unknown;
    EXPECT_EQ(store->load(*analysis().cacheIdentity, request(), std::nullopt), std::nullopt);
}

TEST_F(AnalysisStoreTest, ARowStoredUnderTheKeyForAnotherIdentityIsNotReturned) {
    auto store = makeStore();
    store->save(analysis(), request(), std::nullopt);
    // Same storage key, other identity in the payload: only an exact match stands.
    auto other = *analysis("scorer-2").cacheIdentity;
    // The UPDATE has no WHERE clause, but the table holds only the one row saved above; that row
    // now sits under the scorer-2 key while its payload still names scorer-1.
    sqlite(databasePath(), "UPDATE analysis_cache_entries SET cache_key = '" + other.storageKey() + "'");
    EXPECT_EQ(store->load(other, request(), std::nullopt), std::nullopt);
}

// Both loads are refused before any file is touched: afterwards neither the database nor its
// AIData folder exists.
TEST_F(AnalysisStoreTest, ARefusedLoadDoesNotEvenCreateTheDatabase) {
    auto store = makeStore();
    auto identity = *analysis().cacheIdentity;
    identity.cacheRevisionKey.reset();
    EXPECT_EQ(store->load(identity, request(), std::nullopt), std::nullopt);
    identity.cacheRevisionKey = "revision-2";
    EXPECT_EQ(store->load(identity, request(), std::nullopt), std::nullopt);
    EXPECT_FALSE(fs::exists(databasePath()));
    EXPECT_FALSE(fs::exists(databasePath().parent_path()));
}

TEST_F(AnalysisStoreTest, SavesAreRefusedUnlessTheAnalysisBelongsToTheRequestedFile) {
    // The link resolves to the same photo, yet a path through it is refused, so a save is not
    // accepted by resolving links.
    fs::create_symlink(photo(), photos() / "link.jpg");
    const struct {
        const char* name;
        std::function<void(ImportAIAnalysis&, ImportPhotoIdentityRequest&)> change;
    } refusals[] = {
        {"source path through a symbolic link",
         [&](auto& a, auto&) { a.sourcePath = (photos() / "link.jpg").string(); }},
        {"request key differs from the source cache key", [](auto& a, auto&) { a.sourceCacheKey = "revision-2"; }},
        {"no cache identity", [](auto& a, auto&) { a.cacheIdentity.reset(); }},
        {"relative source path", [](auto& a, auto&) { a.sourcePath = "photos/a.jpg"; }},
    };
    auto store = makeStore();
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        auto a = analysis();
        auto req = request();
        c.change(a, req);
        store->save(a, req, std::nullopt);
    }
    registry->answer = ambiguous;  // binding no longer holds
    store->save(analysis(), request(), std::nullopt);
    registry->answer = verified;
    // With the registry vouching again, this load finds nothing, which shows that none of the four
    // refusals and none of the ambiguous-binding saves stored a row.
    EXPECT_EQ(store->load(*analysis().cacheIdentity, request(), std::nullopt), std::nullopt);

    // "." and ".." are standardised away; the save goes through.
    auto dotted = analysis();
    // The folder "sub" need not exist: ".." is resolved lexically, so the path reduces to
    // photos/a.jpg.
    dotted.sourcePath = (photos() / "." / "sub" / ".." / "a.jpg").string();
    store->save(dotted, request(), std::nullopt);
    // The load returns the analysis exactly as given, dotted path included, so it is compared with
    // dotted rather than analysis().
    EXPECT_EQ(store->load(*analysis().cacheIdentity, request(), std::nullopt), dotted);
}

// There are three routes: a proof passed to the call is validated; with none passed, a proof is
// issued if the registry can issue one; otherwise the asset itself is checked.
TEST_F(AnalysisStoreTest, BindingIsCheckedWithTheGivenProofOrAFreshOneOrTheAssetItself) {
    auto store = makeStore();
    const auto given = test::FakeIdentityRegistry::makeProof();
    store->save(analysis(), request(), given);
    // The save validated exactly the proof it was given, identified by its nonce.
    ASSERT_EQ(registry->validatedNonces(), std::vector<Uuid>{given.nonce});

    registry->issuesProofs = true;
    EXPECT_TRUE(store->load(*analysis().cacheIdentity, request(), std::nullopt));
    EXPECT_EQ(registry->issuedProofs, 1);
    // Two validations so far: the proof given to the save and the fresh one issued for this load.
    EXPECT_EQ(registry->validatedNonces().size(), 2u);
    EXPECT_EQ(registry->assetChecks, 0);

    registry->issuesProofs = false;
    EXPECT_TRUE(store->load(*analysis().cacheIdentity, request(), std::nullopt));
    // With no proof to issue, the load falls back to checking the asset itself, once.
    EXPECT_EQ(registry->assetChecks, 1);
}

TEST_F(AnalysisStoreTest, AFeedbackEventWhoseVerifiedIdentityNoLongerHoldsIsQuarantined) {
    auto store = makeStore();
    // Each event claims a verified identity with an algorithm and a 64-character lower-case
    // digest, which gives the store a claim to check against the registry.
    auto verifiedEvent = [](const std::string& id, std::int64_t sequence) {
        auto event = test::contractEvent(id, sequence);
        event.identityStatus = verified;
        event.identityAlgorithmVersion = "canonical-visual-rgba8-v3";
        event.assetSHA256 = std::string(64, 'd');
        return event;
    };
    const auto stale = verifiedEvent("e1", 1);
    // With the registry answering unknown, e1's verified claim no longer holds at save time.
    registry->answer = unknown;
    ASSERT_TRUE(store->saveFeedback(stale, std::nullopt));

    auto withAIBurst = verifiedEvent("e2", 2);
    withAIBurst.aiBurstID = "ai-burst-7";
    registry->answer = ambiguous;
    ASSERT_TRUE(store->saveFeedback(withAIBurst, std::nullopt));

    // Marked unknown: stored as it is, whatever the registry says.
    auto unknownEvent = test::contractEvent("e3", 3);
    unknownEvent.identityStatus = unknown;
    const int checksBefore = registry->assetChecks;
    ASSERT_TRUE(store->saveFeedback(unknownEvent, std::nullopt));
    EXPECT_EQ(registry->assetChecks, checksBefore);

    const auto events = storedEvents();
    ASSERT_EQ(events.size(), 3u);
    // Expected quarantine of e1: the photo ID becomes "unresolved-photo-v1:" plus the event id,
    // the status drops to unknown with no algorithm or digest, and, with no AI burst, the burst ID
    // becomes "unassigned-" plus the new photo ID.
    auto expected = stale;
    expected.photoID = "unresolved-photo-v1:e1";
    expected.identityStatus = unknown;
    expected.identityAlgorithmVersion.reset();
    expected.assetSHA256.reset();
    expected.burstID = "unassigned-unresolved-photo-v1:e1";
    EXPECT_EQ(events[0], expected);

    expected = withAIBurst;
    expected.photoID = "unresolved-photo-v1:e2";
    // Under an ambiguous answer, the status follows the registry and only the digest is dropped.
    expected.identityStatus = ambiguous;
    expected.assetSHA256.reset();
    EXPECT_EQ(events[1], expected);  // algorithm kept, burst unchanged
    EXPECT_EQ(events[2], unknownEvent);
    // The quarantined photo ID is written to the stable_photo_id column as well as to the JSON
    // payload.
    EXPECT_EQ(trimmed(sqlite(databasePath(), "SELECT stable_photo_id FROM feedback_events_v3 ORDER BY rowid LIMIT 1")),
              "unresolved-photo-v1:e1");
}

TEST_F(AnalysisStoreTest, ARepeatedAppendCountsAsSavedOnlyWithTheSameContents) {
    auto store = makeStore();
    const auto event = test::contractEvent("e1", 1);
    ASSERT_TRUE(store->saveFeedback(event, std::nullopt));
    EXPECT_TRUE(store->saveFeedback(event, std::nullopt));  // a retry of a write that had landed

    auto edited = event;
    edited.rating = 3;
    // This event has another id but reuses sequence 1, which e1 already holds.
    auto sameSequence = test::contractEvent("e2", 1);
    auto missingProvenance = test::contractEvent("e3", 3);
    // Dropping the ranker version is enough to break the feedback contract.
    missingProvenance.rankerVersion.reset();
    const struct {
        const char* name;
        ImportAIFeedbackEvent event;
        Case expected;
    } cases[] = {
        {"same id, other contents", edited, Case::feedbackEventConflict},
        {"same session and sequence", sameSequence, Case::feedbackEventConflict},
        {"missing provenance", missingProvenance, Case::invalidFeedbackContract},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = store->saveFeedback(c.event, std::nullopt);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, c.expected);
    }
    // Only the first append stands: each refused one leaves both the event table and the import
    // ledger at one row.
    EXPECT_EQ(count("feedback_events_v3"), "1");
    EXPECT_EQ(count("feedback_import_ledger"), "1");
}

TEST_F(AnalysisStoreTest, OpeningImportsLegacySourcesAndAFailedOpeningIsRepeatedWhole) {
    const fs::path legacy = temp.path() / "runtime" / "legacy" / "import-ai.sqlite";
    // The final true marks this source as required; while the file is absent, opening fails with
    // requiredSourceUnavailable.
    auto store = makeStore({{legacy, "legacy-store-1", "old-cache", true}});

    // The required source is missing: nothing opens, and the next call tries again.
    const auto first = store->prepareDurableFeedbackStorage();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, Case::requiredSourceUnavailable);
    // A failed opening writes no log line.
    EXPECT_TRUE(logLines.empty());

    fs::create_directories(legacy.parent_path());
    test::buildFixture(legacy, "previous_schema_store.sql");
    // The digest is taken before the import, to show afterwards that the legacy file was only
    // read.
    const auto legacyDigest = test::fileSHA256(legacy);
    const auto prepared = store->prepareDurableFeedbackStorage();
    ASSERT_TRUE(prepared) << prepared.error().description();
    EXPECT_EQ(*prepared, 2);  // the two first-generation rows
    EXPECT_EQ(trimmed(sqlite(databasePath(), "SELECT COUNT(*) FROM feedback_events_v3 WHERE source_table = "
                                             "'feedback_events'")),
              "2");
    ASSERT_EQ(logLines.size(), 1u);
    // Only the frame of the message is pinned; the number of rows preserved in the middle is not
    // checked.
    EXPECT_TRUE(logLines[0].starts_with("Feedback migration preserved ")) << logLines[0];
    EXPECT_TRUE(logLines[0].ends_with(" rows from 1 source stores; 0 conflicts quarantined.")) << logLines[0];
    EXPECT_EQ(test::fileSHA256(legacy), legacyDigest);  // read, never written

    // The import runs once per opening: the open store does not repeat it.
    EXPECT_EQ(store->prepareDurableFeedbackStorage(), 2);
    EXPECT_EQ(logLines.size(), 1u);
}

TEST_F(AnalysisStoreTest, AStoreNeverImportsItself) {
    ASSERT_TRUE(makeStore()->saveFeedback(test::contractEvent("e1", 1), std::nullopt));
    // The source is the store's own database spelled with an extra "." component, so the
    // self-check has to compare normalised paths.
    auto store = makeStore({{temp.path() / "runtime" / "AIData" / "." / "import-ai.sqlite", std::nullopt, "self", true}});
    // Nothing is imported, although the database already holds e1 from the first store.
    EXPECT_EQ(store->prepareDurableFeedbackStorage(), 0);
    EXPECT_EQ(count("feedback_source_observations"), "0");  // an import would have observed the source
}

TEST_F(AnalysisStoreTest, ClearingTheCacheKeepsEveryFeedbackRow) {
    auto store = makeStore();
    store->save(analysis(), request(), std::nullopt);
    ASSERT_TRUE(store->saveFeedback(test::contractEvent("e1", 1), std::nullopt));
    ASSERT_TRUE(store->saveFeedback(test::contractEvent("e2", 2), std::nullopt));
    // Clears only the analysis cache; both feedback tables are checked afterwards.
    ASSERT_TRUE(store->clearAnalysisCache());
    EXPECT_EQ(store->load(*analysis().cacheIdentity, request(), std::nullopt), std::nullopt);
    EXPECT_EQ(count("analysis_cache_entries"), "0");
    EXPECT_EQ(count("feedback_events_v3"), "2");
    EXPECT_EQ(count("feedback_import_ledger"), "2");
}

TEST_F(AnalysisStoreTest, ATestStorePointedAtTheProductDatabaseWritesToQuarantine) {
    const fs::path home = temp.path() / "home";
    // The product database path under the test home; filling it with a table means any write to it
    // would change its digest.
    const fs::path product = *ImportAIFeedbackRuntime::productionDatabaseURL(home);
    fs::create_directories(product.parent_path());
    sqlite(product, "CREATE TABLE precious (x); INSERT INTO precious VALUES (1);");
    const auto digest = test::fileSHA256(product);
    // Taken before the store exists, so a new file anywhere under home makes the later comparison
    // fail.
    const auto before = listing(home);

    auto opts = options();
    opts.runtimeStorageHomeDirectory = home;
    // A store in the test environment is aimed at the product path; it redirects to a
    // rejected-injection folder instead.
    ImportAIAnalysisStore store(product, {}, registry, opts);
    EXPECT_NE(store.databaseURL(), product);
    EXPECT_NE(store.databaseURL().native().find("RejectedRuntimeStorageInjection/ImportAIAnalysisDatabase/"),
              std::string::npos)
        << store.databaseURL();
    ASSERT_TRUE(store.saveFeedback(test::contractEvent("e1", 1), std::nullopt));
    // The append landed in the redirected database, not in the product file.
    EXPECT_EQ(trimmed(sqlite(store.databaseURL(), "SELECT event_id FROM feedback_events_v3")), "e1");

    EXPECT_EQ(test::fileSHA256(product), digest);
    EXPECT_EQ(listing(home), before);
}

TEST_F(AnalysisStoreTest, UsesIdentityRegistryComparesTheObjectItself) {
    auto store = makeStore();
    EXPECT_TRUE(store->usesIdentityRegistry(*registry));
    // A second fake registry is not accepted, because the store compares object identity rather
    // than contents.
    test::FakeIdentityRegistry other;
    EXPECT_FALSE(store->usesIdentityRegistry(other));
}

// The store's appends are what the write coordinator drives: decisions
// enqueued there land in the store in order, quarantine included.
TEST_F(AnalysisStoreTest, TheWriteCoordinatorWritesThroughTheStore) {
    // Held as a shared_ptr, which is what enqueueDeferred receives.
    std::shared_ptr<ImportAIAnalysisStore> store = makeStore();
    ManualScheduler scheduler;
    std::vector<std::string> coordinatorLog;
    {
        // The block ends the coordinator's lifetime before the log and the database are inspected.
        ImportAIFeedbackWriteCoordinator coordinator({&scheduler, [&](std::string l) { coordinatorLog.push_back(l); }});
        // With an unknown answer, every verified event built below is quarantined when it is
        // written.
        registry->answer = unknown;
        for (int i = 1; i <= 3; ++i)
            coordinator.enqueueDeferred(store, [i] {
                auto event = test::contractEvent("e" + std::to_string(i), i);
                event.identityStatus = verified;
                return ImportAIFeedbackWriteCoordinator::BuiltEvent{event, std::nullopt};
            });
        // Flushing all three writes yields a result equal to a default-constructed one.
        EXPECT_EQ(coordinator.flush().get(), ImportAIFeedbackFlushResult{});
        EXPECT_FALSE(coordinator.hasPendingWork());
    }
    EXPECT_TRUE(coordinatorLog.empty());
    const auto events = storedEvents();
    ASSERT_EQ(events.size(), 3u);
    // Each event is quarantined under its own id, in enqueue order: e1, e2, e3.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(events[i].photoID, "unresolved-photo-v1:e" + std::to_string(i + 1));
}

}  // namespace
}  // namespace import_ai_analysis_store_test
}  // namespace kelvora
