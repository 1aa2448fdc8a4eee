/*
 * Shared helpers for the verified feedback export tests. makeEvent builds feedback event number n
 * with every provenance field set and ids derived by SHA-256 from n. writeStoreDatabase saves such
 * events through the analysis database's own writer, while RawDatabase inserts rows straight into
 * feedback_events_v3 with each denormalised column under the test's control, for states the store
 * would not write. PerPhotoRegistry answers only readOnlyStatus and records every other registry
 * call as a test failure. PrivateTemporaryArea gives the exporter a runtime file manager rooted in
 * the test's directory and counts the snapshot folders in it.
 */
#pragma once
// Fixtures of the verified feedback export tests: feedback events with every
// provenance field, fixture databases written by the real analysis store (plus
// raw rows the store would refuse to write), an identity registry that answers
// per photo and counts its calls, and a private temporary area for snapshots.

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "cli/verified_feedback_export/verified_feedback_exporter.h"
#include "engine/analysis/import_ai_analysis_database.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "support/temp_dir.h"

namespace kelvora::test::verified_export {

namespace fs = std::filesystem;
namespace Exporter = ImportAIVerifiedFeedbackV2Exporter;
using ExportError = ImportAIVerifiedFeedbackV2ExporterError;
using ErrorCase = ImportAIVerifiedFeedbackV2ExporterError::Case;

// Gives 64 copies of one character, the length of a hex SHA-256 digest.
inline std::string hex64(char c) { return std::string(64, c); }

inline std::string photoID(int n) {
    const std::string digest = sha256Hex("photo-" + std::to_string(n));
    // The one digest is repeated three times after the prefix, so the same n always gives the same
    // id and different n give different ids.
    return "qv-photo-v3:" + digest + ":" + digest + ":" + digest;
}

inline std::string assetSHA(int n) { return sha256Hex("asset-" + std::to_string(n)); }

// A current prod event with a verified identity and every provenance field.
inline ImportAIFeedbackEvent makeEvent(int n) {
    ImportAIFeedbackEvent e;
    // Every per-event string includes n, so events built with different n differ in event id, path
    // and cache key.
    e.sourceCacheKey = "cache-revision-v2:key-" + std::to_string(n);
    e.sourcePath = "/photos/birds/IMG_" + std::to_string(n) + ".CR3";
    e.decision = ImportAIUserDecision::picked;
    e.rating = 3;
    e.picked = true;
    e.aiSuggestion = ImportAISuggestionStatus::strongCandidate;
    e.aiScore = 0.875;
    // The creation time grows with n, so the events sort in the order of n.
    e.createdAt = Date{700000000.0 + n};
    e.environment = ImportAIFeedbackEnvironment::prod;
    e.sessionID = "session-1";
    e.eventID = "event-" + std::to_string(n);
    e.photoID = photoID(n);
    e.burstID = "burst-1";
    e.modelReleaseID = "release-1";
    e.modelGenerationID = "generation-1";
    e.scorerVersion = "scorer-1";
    e.rankerVersion = "ranker-1";
    e.predictionBefore = ImportAIPredictionSnapshot{};
    e.positionBefore = 0;
    e.decisionOrigin = ImportAIDecisionOrigin::independentManual;
    e.eventSequence = n;
    e.identityStatus = ImportPhotoIdentityStatus::verified;
    // Status, algorithm version and a per-n asset digest together give the event a complete
    // verified identity.
    e.identityAlgorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
    e.assetSHA256 = assetSHA(n);
    return e;
}

// A database file written by the real analysis store (its schema and its own
// feedback writer), closed when this returns.
inline void writeStoreDatabase(const fs::path& path, const std::vector<ImportAIFeedbackEvent>& events) {
    fs::create_directories(path.parent_path());
    ImportAIAnalysisDatabaseOptions options;
    // The store is opened in its test runtime environment; each event's own environment field is
    // set separately by makeEvent.
    options.runtimeEnvironment = ImportAIFeedbackEnvironment::test;
    // Discards the store's log lines.
    options.log = [](std::string) {};
    auto database = ImportAIAnalysisDatabase::open(path, options);
    // An ASSERT in a void helper returns from the helper only; the caller goes on unless it checks
    // for a fatal failure.
    ASSERT_TRUE(database.has_value()) << database.error().description();
    for (const auto& event : events) {
        auto saved = (*database)->saveFeedback(event);
        ASSERT_TRUE(saved.has_value()) << saved.error().description();
    }
    // A flush must succeed before the function returns, so every saved event has been flushed
    // before the database goes out of scope.
    ASSERT_TRUE((*database)->flush().has_value());
}

// A raw connection for rows the store itself would never write.
class RawDatabase {
public:
    explicit RawDatabase(const fs::path& path) {
        // A failed open is only recorded as a failure; later exec or insert calls then report
        // their own errors.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "open " << path;
    }
    // sqlite3_close_v2 on a null handle is a no-op, so the destructor also works after a failed
    // open.
    ~RawDatabase() { sqlite3_close_v2(db_); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (message ? message : "");
        }
        // sqlite3_free on a null pointer is a no-op, so this line also runs when exec succeeded.
        sqlite3_free(message);
    }

    struct Row {
        std::string sourceStoreID = "store-a";
        std::string sourceTable = "feedback_events_v3";
        std::string sourceEventID;
        std::optional<std::int64_t> sourceEventOrder;
        std::optional<std::string> eventID, sessionID;
        std::optional<std::int64_t> eventSequence;
        std::optional<std::string> environment, stablePhotoID, cacheRevisionKey;
        std::string payload;
        std::optional<std::string> payloadSHA;  // default: the right digest
        std::string createdAt = "2023-03-07T10:00:00Z";
    };

    // The denormalised columns of `event` as the store would write them.
    static Row rowFor(const ImportAIFeedbackEvent& event) {
        Row row;
        // Dereferences eventID, so the event must have one; makeEvent always sets it.
        row.sourceEventID = *event.eventID;
        row.sourceEventOrder = event.eventSequence;
        row.eventID = event.eventID;
        row.sessionID = event.sessionID;
        row.eventSequence = event.eventSequence;
        if (event.environment) row.environment = std::string(toString(*event.environment));
        row.stablePhotoID = event.photoID;
        row.cacheRevisionKey = event.sourceCacheKey;
        // The payload is the event's encoded form, also dereferenced. insert stores its digest
        // unless payloadSHA overrides it.
        row.payload = *event.encoded();
        row.createdAt = event.createdAt.iso8601();
        return row;
    }

    void insert(const Row& row) {
        sqlite3_stmt* statement = nullptr;
        const char* sql =
            "INSERT INTO feedback_events_v3 (source_store_id, source_table, source_event_id, source_event_order, "
            "event_id, session_id, event_sequence, environment, stable_photo_id, cache_revision_key, payload_json, "
            "payload_sha256, created_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)";
        // If preparing fails, the ASSERT returns from insert before anything is bound or stepped.
        ASSERT_EQ(sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        auto text = [&](int i, const std::optional<std::string>& v) {
            // SQLITE_TRANSIENT makes sqlite copy the text, because values such as the digest made
            // for column 12 are temporaries that are gone before sqlite3_step runs.
            if (v) sqlite3_bind_text(statement, i, v->c_str(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
            else sqlite3_bind_null(statement, i);
        };
        auto integer = [&](int i, const std::optional<std::int64_t>& v) {
            if (v) sqlite3_bind_int64(statement, i, *v);
            else sqlite3_bind_null(statement, i);
        };
        // Parameters bind in the order of the INSERT's column list, 1 to 13; a plain std::string
        // converts to an engaged optional.
        text(1, row.sourceStoreID);
        text(2, row.sourceTable);
        text(3, row.sourceEventID);
        integer(4, row.sourceEventOrder);
        text(5, row.eventID);
        text(6, row.sessionID);
        integer(7, row.eventSequence);
        text(8, row.environment);
        text(9, row.stablePhotoID);
        text(10, row.cacheRevisionKey);
        text(11, row.payload);
        // An empty payloadSHA stores the correct digest of the payload; setting it lets a test
        // store a digest that does not match.
        text(12, row.payloadSHA ? *row.payloadSHA : sha256Hex(row.payload));
        text(13, row.createdAt);
        // EXPECT instead of ASSERT, so the statement is still finalized when the insert fails.
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db_);
        sqlite3_finalize(statement);
    }

    sqlite3* get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Answers read-only status per stable photo id (default: verified) and counts
// those calls; every other call is a fault of the export (it only reads).
class PerPhotoRegistry final : public ImportPhotoIdentityRegistry {
public:
    std::map<std::string, ImportPhotoIdentityStatus> statusByPhoto;
    // Atomic because readOnlyStatus may be called from several workers at once.
    std::atomic<int> readOnlyCalls{0};
    std::function<void()> onReadOnlyStatus;  // runs in every call (from any worker)

    ImportPhotoIdentityStatus readOnlyStatus(const std::optional<std::string>& id,
                                             const std::optional<std::string>&) override {
        ++readOnlyCalls;
        if (onReadOnlyStatus) onReadOnlyStatus();
        // A missing id, and any id not listed in statusByPhoto, get verified.
        if (id) {
            auto it = statusByPhoto.find(*id);
            if (it != statusByPhoto.end()) return it->second;
        }
        return ImportPhotoIdentityStatus::verified;
    }

    ImportPhotoIdentityResolution resolveResolution(const ImportPhotoIdentityRequest&) override { return fault(); }
    std::optional<ImportPhotoIdentity> resolve(const ImportPhotoIdentityRequest&) override {
        fault();
        return std::nullopt;
    }
    ImportPhotoIdentityStatus status(const std::optional<std::string>&) override { return fault().status; }
    ImportPhotoIdentityStatus status(const std::optional<std::string>&, const std::optional<std::string>&) override {
        return fault().status;
    }
    std::optional<ImportPhotoIdentityBindingProof> bindingProof(const ImportPhotoIdentityRequest&,
                                                                const std::optional<std::string>&,
                                                                const std::optional<std::string>&) override {
        fault();
        return std::nullopt;
    }
    ImportPhotoIdentityStatus validateBindingProof(const ImportPhotoIdentityBindingProof&,
                                                   const ImportPhotoIdentityRequest&, const std::optional<std::string>&,
                                                   const std::optional<std::string>&) override {
        return fault().status;
    }
    ImportPhotoIdentityStatus verifyCurrentAssetBinding(const ImportPhotoIdentityRequest&,
                                                        const std::optional<std::string>&,
                                                        const std::optional<std::string>&) override {
        return fault().status;
    }

private:
    // Returns unknown so that every override still has a value to return; the recorded failure is
    // what the test reports.
    static ImportPhotoIdentityResolution fault() {
        ADD_FAILURE() << "the export may only ask the registry's read-only status";
        return ImportPhotoIdentityResolution::unknown();
    }
};

// A temporary area of the test's own where snapshot folders are made.
class PrivateTemporaryArea {
public:
    // The manager is built from the area, with a fallback folder inside it, before the body
    // creates the area, because members are initialised first.
    explicit PrivateTemporaryArea(const fs::path& area) : area_(area), manager_(area, area / "fallback") {
        fs::create_directories(area);
    }
    const RuntimeFileManager& manager() const { return manager_; }
    // The snapshot folders present now.
    int snapshotFolderCount() const {
        // No temporary directory, or one not yet created, counts as zero snapshot folders.
        const auto folder = manager_.temporaryDirectory();
        if (!folder || !fs::exists(*folder)) return 0;
        int count = 0;
        for (const auto& entry : fs::directory_iterator(*folder))
            if (entry.path().filename().native().starts_with(Exporter::snapshotDirectoryPrefix)) ++count;
        return count;
    }

private:
    fs::path area_;
    RuntimeFileManager manager_;
};

inline std::string errorText(const ExportError& error) { return error.description(); }

}  // namespace kelvora::test::verified_export
