// Prepares a fixture home for the verified feedback export run end to end:
// the analysis database written by the real store, with two events whose
// identities the production registry will verify (their collision guards are
// written where the registry of that home reads them), one whose identity is
// unknown to it and one stored as ambiguous; and the JSON Lines file the
// export must write for it.
//   verified_export_fixture HOME EXPECTED_JSONL
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/sha256.h"
#include "cli/verified_feedback_export/verified_feedback_export_formats.h"
#include "engine/analysis/import_ai_analysis_database.h"
#include "engine/identity/import_photo_identity_resolver.h"

namespace fs = std::filesystem;
using namespace kelvora;

namespace {

// Builds the n-th event with every varying text derived from n, so the events differ in cache key,
// path, event ID, photo ID and asset digest. createdAt is 700000000.5 + n, so event 2 gets
// 700000002.5.
ImportAIFeedbackEvent event(int n) {
    const std::string digest = sha256Hex("e2e-photo-" + std::to_string(n));
    ImportAIFeedbackEvent e;
    e.sourceCacheKey = "cache-revision-v2:e2e-" + std::to_string(n);
    e.sourcePath = "/media/card/DCIM/IMG_" + std::to_string(n) + ".JPG";
    e.decision = ImportAIUserDecision::picked;
    e.rating = 4;
    e.picked = true;
    e.createdAt = Date{700000000.5 + n};
    e.environment = ImportAIFeedbackEnvironment::prod;
    e.sessionID = "e2e-session";
    e.eventID = "e2e-event-" + std::to_string(n);
    // The photo ID repeats a single digest three times in the qv-photo-v3 shape. writeGuard relies
    // on this when it takes the part after the last colon as the full visual digest.
    e.photoID = "qv-photo-v3:" + digest + ":" + digest + ":" + digest;
    e.burstID = "burst-1";
    e.modelReleaseID = "release-1";
    e.modelGenerationID = "generation-1";
    e.scorerVersion = "scorer-1";
    e.rankerVersion = "ranker-1";
    e.predictionBefore = ImportAIPredictionSnapshot{};
    e.positionBefore = n;
    e.decisionOrigin = ImportAIDecisionOrigin::independentManual;
    e.eventSequence = n;
    // Every event starts out verified; main changes the fourth one to ambiguous afterwards.
    e.identityStatus = ImportPhotoIdentityStatus::verified;
    e.identityAlgorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
    e.assetSHA256 = sha256Hex("e2e-asset-" + std::to_string(n));
    return e;
}

// Creates the folder, then sets mode 0700 on each folder while walking upward. The walk stops at
// the first component named .local, which is left unchanged. For HOME/.local/share/Kelvora/AIData
// it changes AIData, Kelvora and share.
void makePrivateDirectories(const fs::path& folder) {
    fs::create_directories(folder);
    for (fs::path p = folder; p.has_relative_path() && p.filename() != ".local"; p = p.parent_path())
        ::chmod(p.c_str(), 0700);
}

// Stores one collision guard for the event's photo ID at folder/version/first two hex characters
// of the SHA-256 of the ID/full hash plus .json. It returns false only when encoding fails.
bool writeGuard(const fs::path& home, const ImportAIFeedbackEvent& e) {
    CollisionGuardRecord record;
    record.stablePhotoID = *e.photoID;
    CollisionGuardEntry entry;
    entry.collisionProbe = "e2e-probe";
    entry.cacheRevisionKeyHash = sha256Hex(e.sourceCacheKey);
    entry.sourcePath = e.sourcePath;
    entry.sourceContentWitness = "e2e-witness";
    entry.canonicalGuardDigest = "e2e-guard";
    entry.assetSHA256 = e.assetSHA256;
    // This is the last colon-separated part of the photo ID, which event() made equal to the
    // digest of "e2e-photo-n".
    entry.fullVisualDigest = e.photoID->substr(e.photoID->rfind(':') + 1);
    record.entries.push_back(entry);
    auto data = record.encoded();
    if (!data) return false;
    const std::string name = sha256Hex(record.stablePhotoID);
    const fs::path folder = home / ".local/share/Kelvora/ImportPhotoIdentityGuards" /
                            std::string(kCanonicalVisualAlgorithmVersion) / name.substr(0, 2);
    makePrivateDirectories(folder);
    const fs::path file = folder / (name + ".json");
    std::ofstream(file, std::ios::binary) << *data;
    ::chmod(file.c_str(), 0600);
    return true;
}

}  // namespace

// Exits 2 on a usage error and 1 on any failure to build the fixture.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: verified_export_fixture HOME EXPECTED_JSONL\n");
        return 2;
    }
    const fs::path home = argv[1];
    const fs::path database = home / ".local/share/Kelvora/AIData/import-ai.sqlite";
    makePrivateDirectories(database.parent_path());

    // Indices 0 to 3 hold events 1 to 4. The fourth is stored as ambiguous, so it must stay out of
    // the expected output.
    std::vector<ImportAIFeedbackEvent> events{event(1), event(2), event(3), event(4)};
    events[3].identityStatus = ImportPhotoIdentityStatus::ambiguous;
    {
        ImportAIAnalysisDatabaseOptions options;
        // The store is opened for the test environment while the events carry prod. The empty log
        // lambda drops every message.
        options.runtimeEnvironment = ImportAIFeedbackEnvironment::test;
        options.log = [](std::string) {};
        auto store = ImportAIAnalysisDatabase::open(database, options);
        if (!store) {
            std::fprintf(stderr, "open: %s\n", store.error().description().c_str());
            return 1;
        }
        // A single failed save or a failed flush abandons the fixture.
        for (const auto& e : events)
            if (!(*store)->saveFeedback(e)) return 1;
        if (!(*store)->flush()) return 1;
    }
    // Events 1 and 2 verify; event 3 has no guard (unknown).
    std::vector<ImportAIVerifiedFeedbackV2Record> expected;
    // Only events 1 and 2 get a guard and an expected record, in that order. Event 3 is left
    // unknown to the registry.
    for (int i : {0, 1}) {
        if (!writeGuard(home, events[i])) return 1;
        ImportAIVerifiedFeedbackV2Record record;
        record.sourceTable = "feedback_events_v3";
        record.sourceEventID = *events[i].eventID;
        record.assetSHA256 = *events[i].assetSHA256;
        record.event = events[i];
        expected.push_back(record);
    }
    // The expected text comes from the exporter's own line encoder, so the end-to-end run is
    // compared against that encoding of these two records.
    auto content = ImportAIVerifiedFeedbackV2Exporter::encodeOutputLines(expected);
    if (!content) return 1;
    std::ofstream(argv[2], std::ios::binary) << *content;
    return 0;
}
