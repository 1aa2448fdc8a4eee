/*
 * Gives the verified feedback export its JSON forms and the bytes it hashes and writes. Store file
 * evidence, records and the summary convert to and from nlohmann::json, and each fromJson stops at
 * the first missing or mistyped field. Output lines are compact, sorted-key JSON with "/" escaped,
 * one record per line. A direct field writer produces them first; when it refuses a value, the
 * line is rebuilt from an ordered JSON value, whose writer supplies the exact error.
 * encodeOutputPieces splits the records into chunks that each fill their own string,
 * encodeOutputLines joins them in chunk order, and the manifest hash and summary line use the same
 * write options.
 */
#include "cli/verified_feedback_export/verified_feedback_export_formats.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>

#include "base/json_sorted.h"
#include "base/sha256.h"
#include "cli/verified_feedback_export/chunked_work.h"
#include "engine/core/enum_strings.h"

namespace kelvora {

namespace {

using Error = ImportAIVerifiedFeedbackV2ExporterError;

// Compact, sorted keys, "/" as "\/": the one byte form that is hashed or written.
json::WriteOptions exportWriteOptions() {
    // Every writer in this file takes its options from here (summary line, manifest hash, both
    // line writers), so bytes that are hashed and bytes that are written cannot drift apart.
    json::WriteOptions options;
    // Only the slash escaping is set here; all other settings stay as json::WriteOptions defaults
    // them.
    options.escapeSlashes = true;
    return options;
}

// On success it moves the value into `into`; on failure it stores the error and returns false.
// Chained with || this stops at the first failing field, leaves that field's message in `error`,
// and the partly filled object is then thrown away by the caller.
template <class T> bool take(json::JsonResult<T>&& result, T& into, json::JsonError& error) {
    if (!result) {
        error = std::move(result.error());
        return false;
    }
    into = std::move(*result);
    return true;
}

// Entries keep manifest order and are not sorted, so reordering the same files changes the
// manifest bytes and therefore manifestSHA256.
nlohmann::json manifestJson(const ImportAIVerifiedFeedbackV2StoreManifest& manifest) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& evidence : manifest) array.push_back(evidence.toJson());
    return array;
}

// The key must be present and must hold an array. Elements are parsed in order and the first bad
// one's error is returned. An empty array gives an empty manifest.
json::JsonResult<ImportAIVerifiedFeedbackV2StoreManifest> manifestFromJson(const nlohmann::json& object,
                                                                           std::string_view key) {
    auto array = json::required<nlohmann::json>(object, key);
    if (!array) return std::unexpected(array.error());
    if (!array->is_array()) return std::unexpected(json::JsonError{std::string(key) + " is not an array"});
    ImportAIVerifiedFeedbackV2StoreManifest manifest;
    for (const auto& element : *array) {
        auto evidence = ImportAIVerifiedFeedbackV2StoreFileEvidence::fromJson(element);
        if (!evidence) return std::unexpected(evidence.error());
        manifest.push_back(std::move(*evidence));
    }
    return manifest;
}

}  // namespace

// ---------------------------------------------------------------- evidence

nlohmann::json ImportAIVerifiedFeedbackV2StoreFileEvidence::toJson() const {
    // An absent byteCount or sha256 is left out rather than written as null; fromJson reads both
    // back through json::optional, so an absent value survives the round trip.
    nlohmann::json object = nlohmann::json::object();
    object["component"] = component;
    object["filename"] = filename;
    object["present"] = present;
    if (byteCount) object["byteCount"] = *byteCount;
    if (sha256) object["sha256"] = *sha256;
    return object;
}

json::JsonResult<ImportAIVerifiedFeedbackV2StoreFileEvidence> ImportAIVerifiedFeedbackV2StoreFileEvidence::fromJson(
    const nlohmann::json& object) {
    // Anything but an object is refused first. The fields are then read in the order written, and
    // only the first failure is reported.
    if (auto ok = json::expectObject(object, "store file evidence"); !ok) return std::unexpected(ok.error());
    ImportAIVerifiedFeedbackV2StoreFileEvidence evidence;
    json::JsonError error;
    if (!take(json::required<std::string>(object, "component"), evidence.component, error) ||
        !take(json::required<std::string>(object, "filename"), evidence.filename, error) ||
        !take(json::required<bool>(object, "present"), evidence.present, error) ||
        !take(json::optional<std::int64_t>(object, "byteCount"), evidence.byteCount, error) ||
        !take(json::optional<std::string>(object, "sha256"), evidence.sha256, error))
        return std::unexpected(error);
    return evidence;
}

// ---------------------------------------------------------------- record

nlohmann::json ImportAIVerifiedFeedbackV2Record::toJson() const {
    // Keys are inserted in field order, but nlohmann::json keeps its keys sorted, so this value
    // and appendLine's produce the same key order.
    nlohmann::json object = nlohmann::json::object();
    object["schemaVersion"] = schemaVersion;
    object["sourceTable"] = sourceTable;
    object["sourceEventID"] = sourceEventID;
    object["identityStatus"] = std::string(toString(identityStatus));
    object["identityAlgorithmVersion"] = identityAlgorithmVersion;
    object["assetSHA256"] = assetSHA256;
    // The event's own form keeps field order; the line is written with sorted
    // keys at every level, so it is converted (nlohmann::json sorts).
    object["event"] = nlohmann::json(event.toJson());
    return object;
}

json::JsonResult<ImportAIVerifiedFeedbackV2Record> ImportAIVerifiedFeedbackV2Record::fromJson(
    const nlohmann::json& object) {
    if (auto ok = json::expectObject(object, "verified feedback record"); !ok) return std::unexpected(ok.error());
    ImportAIVerifiedFeedbackV2Record record;
    json::JsonError error;
    nlohmann::json event;
    // The event is parsed in two steps: it is first taken as a raw JSON value and then passed to
    // ImportAIFeedbackEvent::fromJson. identityStatus must be a known enum string read through
    // requiredEnum.
    if (!take(json::required<std::int64_t>(object, "schemaVersion"), record.schemaVersion, error) ||
        !take(json::required<std::string>(object, "sourceTable"), record.sourceTable, error) ||
        !take(json::required<std::string>(object, "sourceEventID"), record.sourceEventID, error) ||
        !take(requiredEnum<ImportPhotoIdentityStatus>(object, "identityStatus"), record.identityStatus, error) ||
        !take(json::required<std::string>(object, "identityAlgorithmVersion"), record.identityAlgorithmVersion,
              error) ||
        !take(json::required<std::string>(object, "assetSHA256"), record.assetSHA256, error) ||
        !take(json::required<nlohmann::json>(object, "event"), event, error) ||
        !take(ImportAIFeedbackEvent::fromJson(event), record.event, error))
        return std::unexpected(error);
    return record;
}

// ---------------------------------------------------------------- summary

nlohmann::json ImportAIVerifiedFeedbackV2Summary::toJson() const {
    // Every field is written unconditionally, and the four manifests are written as arrays through
    // manifestJson. fromJson requires every one of these keys, so a summary missing any of them
    // cannot be read back.
    nlohmann::json o = nlohmann::json::object();
    o["schemaVersion"] = schemaVersion;
    o["databasePath"] = databasePath;
    o["outputPath"] = outputPath;
    o["databaseSHA256Before"] = databaseSHA256Before;
    o["databaseSHA256After"] = databaseSHA256After;
    o["scannedEvents"] = scannedEvents;
    o["exportedEvents"] = exportedEvents;
    o["unknownEvents"] = unknownEvents;
    o["ambiguousEvents"] = ambiguousEvents;
    o["legacyEvents"] = legacyEvents;
    o["readOnly"] = readOnly;
    o["sqliteOpenMode"] = sqliteOpenMode;
    o["sqliteOpenedSource"] = sqliteOpenedSource;
    o["identityLookupMode"] = identityLookupMode;
    o["sourceStoreManifestBefore"] = manifestJson(sourceStoreManifestBefore);
    o["sourceStoreManifestAfter"] = manifestJson(sourceStoreManifestAfter);
    o["sourceStoreManifestSHA256Before"] = sourceStoreManifestSHA256Before;
    o["sourceStoreManifestSHA256After"] = sourceStoreManifestSHA256After;
    o["snapshotManifestBeforeOpen"] = manifestJson(snapshotManifestBeforeOpen);
    o["snapshotManifestAfterRead"] = manifestJson(snapshotManifestAfterRead);
    o["snapshotManifestSHA256BeforeOpen"] = snapshotManifestSHA256BeforeOpen;
    o["snapshotManifestSHA256AfterRead"] = snapshotManifestSHA256AfterRead;
    o["snapshotByteExact"] = snapshotByteExact;
    o["snapshotReadOnlyUnchanged"] = snapshotReadOnlyUnchanged;
    o["snapshotDirectoryMode"] = snapshotDirectoryMode;
    o["snapshotRemoved"] = snapshotRemoved;
    o["outputWriteMode"] = outputWriteMode;
    o["outputPathRevalidatedBeforeCommit"] = outputPathRevalidatedBeforeCommit;
    o["outputFinalDescriptorPathVerified"] = outputFinalDescriptorPathVerified;
    return o;
}

json::JsonResult<ImportAIVerifiedFeedbackV2Summary> ImportAIVerifiedFeedbackV2Summary::fromJson(
    const nlohmann::json& o) {
    if (auto ok = json::expectObject(o, "verified feedback summary"); !ok) return std::unexpected(ok.error());
    ImportAIVerifiedFeedbackV2Summary s;
    json::JsonError e;
    using json::required;
    // All keys are required. The order of these checks decides which single error is reported when
    // several fields are wrong.
    if (!take(required<std::int64_t>(o, "schemaVersion"), s.schemaVersion, e) ||
        !take(required<std::string>(o, "databasePath"), s.databasePath, e) ||
        !take(required<std::string>(o, "outputPath"), s.outputPath, e) ||
        !take(required<std::string>(o, "databaseSHA256Before"), s.databaseSHA256Before, e) ||
        !take(required<std::string>(o, "databaseSHA256After"), s.databaseSHA256After, e) ||
        !take(required<std::int64_t>(o, "scannedEvents"), s.scannedEvents, e) ||
        !take(required<std::int64_t>(o, "exportedEvents"), s.exportedEvents, e) ||
        !take(required<std::int64_t>(o, "unknownEvents"), s.unknownEvents, e) ||
        !take(required<std::int64_t>(o, "ambiguousEvents"), s.ambiguousEvents, e) ||
        !take(required<std::int64_t>(o, "legacyEvents"), s.legacyEvents, e) ||
        !take(required<bool>(o, "readOnly"), s.readOnly, e) ||
        !take(required<std::string>(o, "sqliteOpenMode"), s.sqliteOpenMode, e) ||
        !take(required<std::string>(o, "sqliteOpenedSource"), s.sqliteOpenedSource, e) ||
        !take(required<std::string>(o, "identityLookupMode"), s.identityLookupMode, e) ||
        !take(manifestFromJson(o, "sourceStoreManifestBefore"), s.sourceStoreManifestBefore, e) ||
        !take(manifestFromJson(o, "sourceStoreManifestAfter"), s.sourceStoreManifestAfter, e) ||
        !take(required<std::string>(o, "sourceStoreManifestSHA256Before"), s.sourceStoreManifestSHA256Before, e) ||
        !take(required<std::string>(o, "sourceStoreManifestSHA256After"), s.sourceStoreManifestSHA256After, e) ||
        !take(manifestFromJson(o, "snapshotManifestBeforeOpen"), s.snapshotManifestBeforeOpen, e) ||
        !take(manifestFromJson(o, "snapshotManifestAfterRead"), s.snapshotManifestAfterRead, e) ||
        !take(required<std::string>(o, "snapshotManifestSHA256BeforeOpen"), s.snapshotManifestSHA256BeforeOpen, e) ||
        !take(required<std::string>(o, "snapshotManifestSHA256AfterRead"), s.snapshotManifestSHA256AfterRead, e) ||
        !take(required<bool>(o, "snapshotByteExact"), s.snapshotByteExact, e) ||
        !take(required<bool>(o, "snapshotReadOnlyUnchanged"), s.snapshotReadOnlyUnchanged, e) ||
        !take(required<std::string>(o, "snapshotDirectoryMode"), s.snapshotDirectoryMode, e) ||
        !take(required<bool>(o, "snapshotRemoved"), s.snapshotRemoved, e) ||
        !take(required<std::string>(o, "outputWriteMode"), s.outputWriteMode, e) ||
        !take(required<bool>(o, "outputPathRevalidatedBeforeCommit"), s.outputPathRevalidatedBeforeCommit, e) ||
        !take(required<bool>(o, "outputFinalDescriptorPathVerified"), s.outputFinalDescriptorPathVerified, e))
        return std::unexpected(e);
    return s;
}

std::string ImportAIVerifiedFeedbackV2Summary::encodedLine() const {
    // Every value is a finite number, a boolean or text from valid paths and
    // hex digits; a path that is not UTF-8 is the one way writing can fail.
    auto line = json::write(toJson(), exportWriteOptions());
    // The normal case: paths that are valid UTF-8 write directly.
    if (line) return *line;
    // The JSON is rebuilt, and only the two path fields are swapped for their json::encodePath
    // forms, so the counts and hashes stay exact.
    nlohmann::json safe = toJson();
    safe["databasePath"] = json::encodePath(databasePath);
    safe["outputPath"] = json::encodePath(outputPath);
    auto fallback = json::write(safe, exportWriteOptions());
    // The method always returns a line and never an error; "{}" covers the case where even the
    // encoded form cannot be written.
    return fallback ? *fallback : std::string("{}");
}

// ---------------------------------------------------------------- error

Error Error::databaseMissing(std::string path) { return {Case::databaseMissing, std::move(path), {}}; }
// This is the only case that fills both texts: the output path goes in `text` and the store name
// in `protectedStore`. The other factories leave the second empty, and the three without arguments
// leave both empty and rely on fixed wording in description().
Error Error::unsafeProductStoreOutput(std::string outputPath, std::string protectedStore) {
    return {Case::unsafeProductStoreOutput, std::move(outputPath), std::move(protectedStore)};
}
Error Error::openFailed(std::string message) { return {Case::openFailed, std::move(message), {}}; }
Error Error::queryFailed(std::string message) { return {Case::queryFailed, std::move(message), {}}; }
Error Error::snapshotCreationFailed(std::string message) {
    return {Case::snapshotCreationFailed, std::move(message), {}};
}
Error Error::snapshotIntegrityFailed(std::string message) {
    return {Case::snapshotIntegrityFailed, std::move(message), {}};
}
Error Error::snapshotCleanupFailed(std::string message) {
    return {Case::snapshotCleanupFailed, std::move(message), {}};
}
Error Error::secureOutputWriteFailed(std::string message) {
    return {Case::secureOutputWriteFailed, std::move(message), {}};
}
Error Error::installedProductionRequired() { return {Case::installedProductionRequired, {}, {}}; }
Error Error::unsafePathCollision() { return {Case::unsafePathCollision, {}, {}}; }
Error Error::databaseChangedDuringExport() { return {Case::databaseChangedDuringExport, {}, {}}; }

// Each case joins a fixed prefix with `text`. The trailing return is reached only by a `kind`
// value outside the listed cases.
std::string Error::description() const {
    switch (kind) {
    case Case::databaseMissing: return "Feedback database does not exist: " + text;
    case Case::unsafeProductStoreOutput:
        // The protected store appears in parentheses before the refused output path.
        return "Export output is inside protected Kelvora product state (" + protectedStore + "): " + text;
    case Case::openFailed: return "Could not open feedback database read-only: " + text;
    case Case::queryFailed: return "Could not read verified feedback: " + text;
    case Case::snapshotCreationFailed: return "Could not create private feedback snapshot: " + text;
    case Case::snapshotIntegrityFailed: return "Feedback snapshot failed byte-exact integrity validation: " + text;
    case Case::snapshotCleanupFailed: return "Could not remove private feedback snapshot: " + text;
    case Case::secureOutputWriteFailed:
        return "Could not write verified feedback through the secure output path: " + text;
    case Case::installedProductionRequired:
        return "Verified feedback v2 export requires the exact installed production /opt/kelvora/bin/kelvora "
               "process and its canonical product database.";
    case Case::unsafePathCollision:
        return "Export output resolves to the feedback database or one of its SQLite sidecars.";
    case Case::databaseChangedDuringExport:
        return "Feedback database or a SQLite sidecar changed during the read-only export.";
    }
    return {};
}

// ---------------------------------------------------------------- byte forms

namespace ImportAIVerifiedFeedbackV2Exporter {

namespace {

// The line's sorted-key bytes straight from the event's own (field-ordered)
// form: the same bytes as writing toJson(), without building a sorted copy
// of every event.
json::JsonResult<void> appendLine(std::string& out, const ImportAIVerifiedFeedbackV2Record& record) {
    // The record keys go in field order, and the event's own ordered form is nested as is.
    // appendSorted then writes every level with sorted keys, so this route reaches the same bytes
    // as the direct writer by a different path.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["schemaVersion"] = record.schemaVersion;
    object["sourceTable"] = record.sourceTable;
    object["sourceEventID"] = record.sourceEventID;
    object["identityStatus"] = std::string(toString(record.identityStatus));
    object["identityAlgorithmVersion"] = record.identityAlgorithmVersion;
    object["assetSHA256"] = record.assetSHA256;
    object["event"] = record.event.toJson();
    if (auto written = json::appendSorted(out, object, exportWriteOptions()); !written) return written;
    // Each record ends with a newline, so the output is one JSON object per line, the same
    // terminator appendRecord writes.
    out.push_back('\n');
    return {};
}

// The same bytes written straight from the fields, without building any
// JSON value: the keys of each object are listed once with a writer for
// their value and sorted once. Every key and value here mirrors the event's
// toJson() (tests compare the two forms on full and sparse events). Returns
// false, with `out` unchanged, for what the writer refuses (text that is not
// UTF-8, a non-finite number); the caller then takes the value route, which
// gives the exact error.
class DirectLineWriter {
public:
    // The starting size is saved so that a refusal partway through a line can be cut back. A
    // half-written line never stays in `out`, and the fallback appends from a clean end.
    bool append(std::string& out, const ImportAIVerifiedFeedbackV2Record& record) const {
        const std::size_t size = out.size();
        if (appendRecord(out, record)) return true;
        out.resize(size);
        return false;
    }

    // This is a function-local static, built once on first use; C++ makes that first construction
    // thread-safe. After that the tables are only read, which lets the chunks in
    // encodeOutputPieces share one writer.
    static const DirectLineWriter& shared() {
        static const DirectLineWriter writer;
        return writer;
    }

private:
    // `present` decides whether the key is written at all (absent optionals produce no key, not
    // null). `write` appends only the value. Captureless lambdas convert to these function
    // pointers.
    template <class T> struct Member {
        std::string_view key;
        bool (*present)(const T&);
        bool (*write)(std::string&, const T&);
    };
    using EventMember = Member<ImportAIFeedbackEvent>;
    using PredictionMember = Member<ImportAIPredictionSnapshot>;

    // Keys also pass through here, so keys and values get the same escaping and UTF-8 check. The
    // options are built once per process.
    static bool text(std::string& out, std::string_view value) {
        static const json::WriteOptions options = exportWriteOptions();
        return json::appendString(out, value, options);
    }
    // 24 bytes holds any int64 in decimal; the longest, the minimum value with its minus sign, is
    // 20 characters. to_chars therefore cannot run out of room, and this never fails: -42 becomes
    // "-42".
    static bool integer(std::string& out, std::int64_t value) {
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, result.ptr);
        return true;
    }
    // NaN and infinities have no JSON form. Returning false rolls back the whole line, and the
    // value route then reports the error.
    static bool number(std::string& out, double value) {
        if (!std::isfinite(value)) return false;
        out += json::formatJsonNumber(value);
        return true;
    }
    static bool boolean(std::string& out, bool value) {
        out += value ? "true" : "false";
        return true;
    }

    // Members are walked in table order, which sorted() fixed at construction. Absent ones are
    // skipped, and a comma goes before every written member but the first; with none present the
    // result is "{}". Returning false mid-object leaves a partial object that append() cuts back.
    template <class T> static bool writeObject(std::string& out, const T& value, const std::vector<Member<T>>& members) {
        out.push_back('{');
        bool first = true;
        for (const auto& member : members) {
            if (!member.present(value)) continue;
            if (!first) out.push_back(',');
            first = false;
            if (!text(out, member.key)) return false;
            out.push_back(':');
            if (!member.write(out, value)) return false;
        }
        out.push_back('}');
        return true;
    }

    // string_view comparison is byte-wise, so capitals sort before lower case: "sourceCacheKey"
    // ('C', 67) precedes "sourcePath" ('P', 80). The order in which entries are listed therefore
    // does not matter.
    template <class T> static std::vector<Member<T>> sorted(std::vector<Member<T>> members) {
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
        return members;
    }

// KELVORA_ALWAYS marks fields that are always written, and KELVORA_IF marks optionals, written
// only when they hold a value. Both macros are undefined right after the constructor so they do
// not leak further.
#define KELVORA_ALWAYS [](const auto&) { return true; }
#define KELVORA_IF(field) [](const auto& v) { return v.field.has_value(); }
    // A key added to or renamed in the event's or prediction's toJson needs the same entry here,
    // or the two routes stop agreeing. sourcePath is written in its json::encodePath form, and
    // createdAt goes through number(), so a non-finite date also falls back.
    DirectLineWriter()
        : prediction_(sorted<ImportAIPredictionSnapshot>({
              {"suggestion", KELVORA_IF(suggestion),
               [](std::string& o, const ImportAIPredictionSnapshot& v) { return text(o, toString(*v.suggestion)); }},
              {"score", KELVORA_IF(score), [](std::string& o, const ImportAIPredictionSnapshot& v) { return number(o, *v.score); }},
              {"rankInBurst", KELVORA_IF(rankInBurst),
               [](std::string& o, const ImportAIPredictionSnapshot& v) { return integer(o, *v.rankInBurst); }},
              {"burstID", KELVORA_IF(burstID), [](std::string& o, const ImportAIPredictionSnapshot& v) { return text(o, *v.burstID); }},
              {"modelVersion", KELVORA_IF(modelVersion),
               [](std::string& o, const ImportAIPredictionSnapshot& v) { return text(o, *v.modelVersion); }},
              {"releaseID", KELVORA_IF(releaseID),
               [](std::string& o, const ImportAIPredictionSnapshot& v) { return text(o, *v.releaseID); }},
              {"generationID", KELVORA_IF(generationID),
               [](std::string& o, const ImportAIPredictionSnapshot& v) { return text(o, *v.generationID); }},
          })),
          event_(sorted<ImportAIFeedbackEvent>({
              {"sourceCacheKey", KELVORA_ALWAYS, [](std::string& o, const ImportAIFeedbackEvent& e) { return text(o, e.sourceCacheKey); }},
              {"sourcePath", KELVORA_ALWAYS,
               [](std::string& o, const ImportAIFeedbackEvent& e) { return text(o, json::encodePath(e.sourcePath)); }},
              {"decision", KELVORA_ALWAYS, [](std::string& o, const ImportAIFeedbackEvent& e) { return text(o, toString(e.decision)); }},
              {"rating", KELVORA_ALWAYS, [](std::string& o, const ImportAIFeedbackEvent& e) { return integer(o, e.rating); }},
              {"picked", KELVORA_ALWAYS, [](std::string& o, const ImportAIFeedbackEvent& e) { return boolean(o, e.picked); }},
              {"rejected", KELVORA_ALWAYS, [](std::string& o, const ImportAIFeedbackEvent& e) { return boolean(o, e.rejected); }},
              {"aiSuggestion", KELVORA_IF(aiSuggestion),
               [](std::string& o, const ImportAIFeedbackEvent& e) { return text(o, toString(*e.aiSuggestion)); }},
              {"aiScore", KELVORA_IF(aiScore), [](std::string& o, const ImportAIFeedbackEvent& e) { return number(o, *e.aiScore); }},
              {"aiRankInBurst", KELVORA_IF(aiRankInBurst),
               [](std::string& o, const ImportAIFeedbackEvent& e) { return integer(o, *e.aiRankInBurst); }},
              {"aiBurstID", KELVORA_IF(aiBurstID), [](std::string& o, const ImportAIFeedbackEvent& e) { return text(o, *e.aiBurstID); }},
              {"aiModelVersion", KELVORA_IF(aiModelVersion),
               [](std::string& o, const ImportAIFeedbackEvent& e) { return text(o, *e.aiModelVersion); }},
              {"createdAt", KELVORA_ALWAYS,
               [](std::string& o, const ImportAIFeedbackEvent& e) { return number(o, e.createdAt.secondsSinceReferenceDate); }},
              {"environment", KELVORA_IF(environment),
               [](std::string& o, const ImportAIFeedbackEvent& e) { return text(o, toString(*e.environment)); }},
              {"sessionID", KELVORA_IF(sessionID), [](std::string& o, const ImportAIFeedbackEvent& e) { return text(o, *e.sessionID); }},
              {"eventID", KELVORA_IF(eventID), [](std::string& o, const ImportAIFeedbackEvent& e) { return text(o, *e.eventID); }},
              {"photoID", KELVORA_IF(photoID), [](std::string& o, const ImportAIFeedbackEvent& e) { return text(o, *e.photoID); }},
              {"burstID", KELVORA_IF(burstID), [](std::string& o, const ImportAIFeedbackEvent& e) { return text(o, *e.burstID); }},
              {"modelReleaseID", KELVORA_IF(modelReleaseID),
               [](std::string& o, const ImportAIFeedbackEvent& e) { return text(o, *e.modelReleaseID); }},
              {"modelGenerationID", KELVORA_IF(modelGenerationID),
               [](std::string& o, const ImportAIFeedbackEvent& e) { return text(o, *e.modelGenerationID); }},
              {"scorerVersion", KELVORA_IF(scorerVersion),
               [](std::string& o, const ImportAIFeedbackEvent& e) { return text(o, *e.scorerVersion); }},
              {"rankerVersion", KELVORA_IF(rankerVersion),
               [](std::string& o, const ImportAIFeedbackEvent& e) { return text(o, *e.rankerVersion); }},
              {"predictionBefore", KELVORA_IF(predictionBefore),
               [](std::string& o, const ImportAIFeedbackEvent& e) {
                   // The nested prediction object uses the prediction table through shared(). This
                   // lambda runs only while writing, after construction has finished, so shared()
                   // returns the fully built writer.
                   return writeObject(o, *e.predictionBefore, shared().prediction_);
               }},
              {"positionBefore", KELVORA_IF(positionBefore),
               [](std::string& o, const ImportAIFeedbackEvent& e) { return integer(o, *e.positionBefore); }},
              {"decisionOrigin", KELVORA_IF(decisionOrigin),
               [](std::string& o, const ImportAIFeedbackEvent& e) { return text(o, toString(*e.decisionOrigin)); }},
              {"eventSequence", KELVORA_IF(eventSequence),
               [](std::string& o, const ImportAIFeedbackEvent& e) { return integer(o, *e.eventSequence); }},
              {"identityStatus", KELVORA_IF(identityStatus),
               [](std::string& o, const ImportAIFeedbackEvent& e) { return text(o, toString(*e.identityStatus)); }},
              {"identityAlgorithmVersion", KELVORA_IF(identityAlgorithmVersion),
               [](std::string& o, const ImportAIFeedbackEvent& e) { return text(o, *e.identityAlgorithmVersion); }},
              {"assetSHA256", KELVORA_IF(assetSHA256),
               [](std::string& o, const ImportAIFeedbackEvent& e) { return text(o, *e.assetSHA256); }},
          })) {}
#undef KELVORA_ALWAYS
#undef KELVORA_IF

    // The record's own keys in byte order: assetSHA256, event,
    // identityAlgorithmVersion, identityStatus, schemaVersion, sourceEventID,
    // sourceTable.
    bool appendRecord(std::string& out, const ImportAIVerifiedFeedbackV2Record& record) const {
        // The record keys are hard-coded here in the same byte order that sorted() would give.
        // They are written as literals because they are fixed, ASCII and need no escaping.
        out += "{\"assetSHA256\":";
        if (!text(out, record.assetSHA256)) return false;
        out += ",\"event\":";
        if (!writeObject(out, record.event, event_)) return false;
        out += ",\"identityAlgorithmVersion\":";
        if (!text(out, record.identityAlgorithmVersion)) return false;
        out += ",\"identityStatus\":";
        if (!text(out, toString(record.identityStatus))) return false;
        out += ",\"schemaVersion\":";
        // integer() always succeeds, so its result is not checked.
        integer(out, record.schemaVersion);
        out += ",\"sourceEventID\":";
        if (!text(out, record.sourceEventID)) return false;
        out += ",\"sourceTable\":";
        if (!text(out, record.sourceTable)) return false;
        // The newline is part of the line here too, so both routes append identical bytes per
        // record.
        out += "}\n";
        return true;
    }

    // The sorted member table for ImportAIPredictionSnapshot; it is used only for the event's
    // predictionBefore object.
    std::vector<PredictionMember> prediction_;
    // The sorted member table for ImportAIFeedbackEvent; appendRecord writes the nested event with
    // it.
    std::vector<EventMember> event_;
};

}  // namespace

// The cheap direct route is tried first. When it refuses, `out` is already restored and appendLine
// re-encodes the record; its error is wrapped as queryFailed, naming the source event.
Result<void> appendOutputLine(std::string& out, const ImportAIVerifiedFeedbackV2Record& record) {
    if (DirectLineWriter::shared().append(out, record)) return {};
    if (auto line = appendLine(out, record); !line)
        return std::unexpected(Error::queryFailed("could not encode verified feedback for source event " +
                                                  record.sourceEventID + ": " + line.error().message));
    return {};
}

// Each chunk writes only its own piece and its own failure slot, so running the chunks side by
// side needs no locking. A failing chunk stops at its bad record while the other chunks run to
// their end.
Result<std::vector<std::string>> encodeOutputPieces(const std::vector<ImportAIVerifiedFeedbackV2Record>& records) {
    const std::size_t chunks = parallelChunkCount(records.size());
    std::vector<std::string> pieces(chunks);
    std::vector<std::optional<Error>> failures(chunks);
    runChunks(records.size(), chunks, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
        std::string& content = pieces[chunk];
        for (std::size_t index = begin; index < end; ++index) {
            const auto& record = records[index];
            if (auto line = appendOutputLine(content, record); !line) {
                failures[chunk] = std::move(line.error());
                return;
            }
            // One allocation per piece: the first line sizes the rest.
            if (index == begin) content.reserve(content.size() * (end - begin) * 9 / 8 + 256);
        }
    });
    // Failures are checked in chunk order, so the reported error comes from the lowest-numbered
    // failing chunk, not from whichever failed first in time.
    for (auto& failure : failures)
        if (failure) return std::unexpected(std::move(*failure));
    return pieces;
}

// Sizes are summed first so the joined string is allocated once. Pieces are appended in chunk
// order, which gives the same bytes as encoding the records one after another.
Result<std::string> encodeOutputLines(const std::vector<ImportAIVerifiedFeedbackV2Record>& records) {
    auto pieces = encodeOutputPieces(records);
    if (!pieces) return std::unexpected(pieces.error());
    std::size_t size = 0;
    for (const auto& piece : *pieces) size += piece.size();
    std::string content;
    content.reserve(size);
    for (const auto& piece : *pieces) content += piece;
    return content;
}

std::string manifestSHA256(const ImportAIVerifiedFeedbackV2StoreManifest& manifest) {
    // Component names, file names and hex digits only: always writable, unless
    // the database file name itself is not UTF-8; then its stored path form.
    auto bytes = json::write(manifestJson(manifest), exportWriteOptions());
    // Only a file name that is not UTF-8 can make the write fail; this retry swaps each filename
    // for its json::encodePath form.
    if (!bytes) {
        nlohmann::json array = manifestJson(manifest);
        for (auto& object : array) object["filename"] = json::encodePath(object["filename"].get<std::string>());
        bytes = json::write(array, exportWriteOptions());
    }
    // If both writes fail, it hashes an empty input rather than returning an error, so callers
    // always get a digest.
    return sha256Hex(bytes ? *bytes : std::string());
}

// errno is read at the moment of the call, so this must run before anything else that could
// overwrite it.
std::string posixFailure(std::string_view operation) { return posixFailure(operation, errno); }

// The message is the operation, the error number in brackets and the system text:
// posixFailure("open", 2) gives "open [2] No such file or directory" on Linux.
std::string posixFailure(std::string_view operation, int errorNumber) {
    return std::string(operation) + " [" + std::to_string(errorNumber) + "] " +
           std::system_category().message(errorNumber);
}

}  // namespace ImportAIVerifiedFeedbackV2Exporter

}  // namespace kelvora
