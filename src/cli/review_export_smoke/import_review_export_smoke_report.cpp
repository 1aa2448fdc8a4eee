/*
 * Converts the smoke report between its plain structs and JSON, and builds its review, copy and
 * verdict parts from the engine's summaries. Writing goes through one `toJson` overload per part,
 * each nested under the summary's object, and every text that names a file passes through
 * `pathText`. Reading goes through `decode`, whose helpers throw `DecodeFailure` on the first
 * missing or mistyped key; `fromJson` turns that throw into an error string, so no partial summary
 * ever escapes. The builder functions only map values and recompute the derived flags.
 */
#include "cli/review_export_smoke/import_review_export_smoke_report.h"

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "engine/review/import_review_export_summary.h"
#include "engine/review/import_service.h"

namespace kelvora {

// Each case puts a fixed sentence before `value`; `service` returns the message unchanged, and
// `noKeeperCandidates` ignores `value`.
std::string ImportReviewExportSmokeError::description() const {
    switch (kind) {
        case Case::sourceNotFound: return "Source does not exist: " + value;
        case Case::destinationInsideSource: return "Destination is inside the source: " + value;
        case Case::noSupportedPhotos: return "No supported photos found in " + value + ".";
        case Case::identityChanged: return "Photo identity changed during installed inference: " + value;
        case Case::exportBlocked: return "Review & Export smoke was blocked: " + value;
        case Case::copiedFileMissing: return "Copied file missing: " + value;
        case Case::noKeeperCandidates: return "No keeper candidates could be selected.";
        case Case::outputNotAllowed: return "Report output is not allowed: " + value;
        case Case::fullPreviewCacheInsideSource: return "Full-preview cache folder is inside the source: " + value;
        case Case::service: return value;
    }
    // Reached only when `kind` holds a value that is none of the listed enumerators.
    return value;
}

namespace ImportReviewExportSmoke {

namespace {

using Json = nlohmann::json;
namespace kj = ::kelvora::json;

// Texts that name files keep every byte: a name that is not UTF-8 takes the
// project's stored path form, so the report can always be written.
std::string pathText(const std::string& text) { return kj::encodePath(text); }

// Keys match those that `decode` requires for a keeper, so a written keeper reads back equal.
Json toJson(const ImportReviewExportSmokeKeeper& k) {
    Json o{{"filename", pathText(k.filename)},
           {"source_path", pathText(k.sourcePath)},
           {"destination_path", pathText(k.destinationPath)},
           {"rating", k.rating},
           {"picked", k.picked},
           {"group_title", k.groupTitle},
           {"group_kind", k.groupKind},
           {"copied_sha256", k.copiedSHA256}};
    // Absent optionals leave their key out rather than writing null; `decode` reads both keys with
    // `opt`, so absence survives a round trip.
    if (k.aiScore) o["ai_score"] = *k.aiScore;
    if (k.aiRank) o["ai_rank"] = *k.aiRank;
    return o;
}

// `destination` is path-encoded here and read back with `reqPath`.
Json toJson(const ImportReviewExportSmokeReviewSummary& r) {
    Json o{{"total_photos", r.totalPhotos},
           {"review_groups", r.reviewGroups},
           {"keepers", r.keepers},
           {"unreviewed_groups", r.unreviewedGroups},
           {"reviewed_groups", r.reviewedGroups},
           {"groups_with_warnings", r.groupsWithWarnings},
           {"ai_completeness", r.aiCompleteness},
           {"destination", pathText(r.destination)},
           {"warnings", r.warnings}};
    // With no blocker the key is omitted, matching `opt` in `decode`.
    if (r.exportBlocker) o["export_blocker"] = *r.exportBlocker;
    return o;
}

// `failures` is always written, as an empty array when there are none, because `decode` requires
// the key through `reqArray`.
Json toJson(const ImportReviewExportSmokeCopySummary& c) {
    Json failures = Json::array();
    for (const auto& f : c.failures)
        failures.push_back({{"filename", pathText(f.filename)}, {"message", pathText(f.message)}});
    return {{"copied_originals", c.copiedOriginals},
            {"verified_originals", c.verifiedOriginals},
            {"copied_sidecars", c.copiedSidecars},
            {"sidecars_written", c.sidecarsWritten},
            {"total_bytes", c.totalBytes},
            {"failures", std::move(failures)},
            {"was_cancelled", c.wasCancelled},
            {"is_success", c.isSuccess}};
}

// All five keys are required again by `decode`.
Json toJson(const ImportReviewExportSmokeRestoreSummary& r) {
    return {{"state_records_written", r.stateRecordsWritten},
            {"state_records_restored", r.stateRecordsRestored},
            {"grouping_algorithm_version", r.groupingAlgorithmVersion},
            {"schema_version", r.schemaVersion},
            {"restored", r.restored}};
}

// `passed` is written as stored, never recomputed from `blockingIssues`.
Json toJson(const ImportReviewExportSmokeVerdict& v) {
    return {{"passed", v.passed}, {"blocking_issues", v.blockingIssues}, {"warnings", v.warnings}};
}

// Decoding: the first failure ends the read with its message.
struct DecodeFailure {
    std::string message;
};

// Turns `kj::required`'s error into a throw, so `decode` can read field after field without
// checking each result.
template <class T> T req(const Json& o, std::string_view key) {
    auto v = kj::required<T>(o, key);
    if (!v) throw DecodeFailure{v.error().message};
    return std::move(*v);
}
// Any error from `kj::optional` becomes a throw; the value it yields is returned as it stands.
template <class T> std::optional<T> opt(const Json& o, std::string_view key) {
    auto v = kj::optional<T>(o, key);
    if (!v) throw DecodeFailure{v.error().message};
    return std::move(*v);
}
// Reads a text written through `pathText`, so names that are not UTF-8 come back with their bytes.
std::string reqPath(const Json& o, std::string_view key) {
    auto v = kj::requiredPath(o, key);
    if (!v) throw DecodeFailure{v.error().message};
    return std::move(*v);
}
// `req` returns a copy, and `v` is bound to that temporary, so the returned reference is taken
// from `o` itself; returning `v` would dangle.
const Json& reqObject(const Json& o, std::string_view key) {
    const auto& v = req<Json>(o, key);
    if (!v.is_object()) throw DecodeFailure{std::string(key) + " is not an object"};
    return o.at(std::string(key));
}
const Json& reqArray(const Json& o, std::string_view key) {
    // Called only to check the key exists and report it in `kj`'s wording; the copy it returns is
    // discarded.
    req<Json>(o, key);
    const auto& v = o.at(std::string(key));
    if (!v.is_array()) throw DecodeFailure{std::string(key) + " is not an array"};
    return v;
}
// Each element must be a string; the first that is not ends the whole decode.
std::vector<std::string> strings(const Json& o, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& e : reqArray(o, key)) {
        auto v = kj::value<std::string>(e, key);
        if (!v) throw DecodeFailure{v.error().message};
        out.push_back(std::move(*v));
    }
    return out;
}

// Reads the keys in the order `toJson` writes them; the first failure throws, and `s` is dropped
// with it.
ImportReviewExportSmokeSummary decode(const Json& o) {
    if (!o.is_object()) throw DecodeFailure{"report is not an object"};
    ImportReviewExportSmokeSummary s;
    s.appVersion = req<std::string>(o, "app_version");
    s.mode = req<std::string>(o, "mode");
    s.sourcePath = reqPath(o, "source_path");
    s.destinationPath = reqPath(o, "destination_path");
    s.scannedPhotoCount = req<std::int64_t>(o, "scanned_photo_count");
    s.reviewGroupCount = req<std::int64_t>(o, "review_group_count");
    s.keeperCount = req<std::int64_t>(o, "keeper_count");
    for (const auto& k : reqArray(o, "selected_keepers")) {
        if (!k.is_object()) throw DecodeFailure{"selected_keepers holds a non-object"};
        // Designated initializers are evaluated in order, so the failure reported is that of the
        // first bad key in field order.
        s.selectedKeepers.push_back({.filename = reqPath(k, "filename"),
                                     .sourcePath = reqPath(k, "source_path"),
                                     .destinationPath = reqPath(k, "destination_path"),
                                     .rating = req<std::int64_t>(k, "rating"),
                                     .picked = req<bool>(k, "picked"),
                                     .groupTitle = req<std::string>(k, "group_title"),
                                     .groupKind = req<std::string>(k, "group_kind"),
                                     .aiScore = opt<double>(k, "ai_score"),
                                     .aiRank = opt<std::int64_t>(k, "ai_rank"),
                                     .copiedSHA256 = req<std::string>(k, "copied_sha256")});
    }
    // A missing `review_export` and one that is not an object fail with different messages.
    const auto& r = reqObject(o, "review_export");
    s.reviewExport = {.totalPhotos = req<std::int64_t>(r, "total_photos"),
                      .reviewGroups = req<std::int64_t>(r, "review_groups"),
                      .keepers = req<std::int64_t>(r, "keepers"),
                      .unreviewedGroups = req<std::int64_t>(r, "unreviewed_groups"),
                      .reviewedGroups = req<std::int64_t>(r, "reviewed_groups"),
                      .groupsWithWarnings = req<std::int64_t>(r, "groups_with_warnings"),
                      .aiCompleteness = req<std::string>(r, "ai_completeness"),
                      .destination = reqPath(r, "destination"),
                      .exportBlocker = opt<std::string>(r, "export_blocker"),
                      .warnings = strings(r, "warnings")};
    const auto& c = reqObject(o, "copy");
    s.copy.copiedOriginals = req<std::int64_t>(c, "copied_originals");
    s.copy.verifiedOriginals = req<std::int64_t>(c, "verified_originals");
    s.copy.copiedSidecars = req<std::int64_t>(c, "copied_sidecars");
    s.copy.sidecarsWritten = req<std::int64_t>(c, "sidecars_written");
    s.copy.totalBytes = req<std::int64_t>(c, "total_bytes");
    for (const auto& f : reqArray(c, "failures")) {
        if (!f.is_object()) throw DecodeFailure{"failures holds a non-object"};
        // `message` is read as a path, matching `pathText` in the writer.
        s.copy.failures.push_back({.filename = reqPath(f, "filename"), .message = reqPath(f, "message")});
    }
    s.copy.wasCancelled = req<bool>(c, "was_cancelled");
    s.copy.isSuccess = req<bool>(c, "is_success");
    const auto& rs = reqObject(o, "restore");
    s.restore = {.stateRecordsWritten = req<std::int64_t>(rs, "state_records_written"),
                 .stateRecordsRestored = req<std::int64_t>(rs, "state_records_restored"),
                 .groupingAlgorithmVersion = req<std::string>(rs, "grouping_algorithm_version"),
                 .schemaVersion = req<std::int64_t>(rs, "schema_version"),
                 .restored = req<bool>(rs, "restored")};
    // The hashes are plain strings; `source_unchanged` is read as stored, not compared against
    // them.
    s.sourceHashBefore = req<std::string>(o, "source_hash_before");
    s.sourceHashAfter = req<std::string>(o, "source_hash_after");
    s.sourceUnchanged = req<bool>(o, "source_unchanged");
    // `passed` is not checked against `blocking_issues`; a report may claim both.
    const auto& v = reqObject(o, "verdict");
    s.verdict = {.passed = req<bool>(v, "passed"),
                 .blockingIssues = strings(v, "blocking_issues"),
                 .warnings = strings(v, "warnings")};
    return s;
}

}  // namespace

// Example: a cancelled copy with no failures, restore failed, source unchanged gives
// ["copy_failed", "review_state_restore_failed"] and passed false. Warnings never affect `passed`.
ImportReviewExportSmokeVerdict verdict(const ImportReviewExportSmokeCopySummary& copy, bool restored,
                                       bool sourceUnchanged, std::vector<std::string> warnings) {
    ImportReviewExportSmokeVerdict v;
    if (copy.wasCancelled || !copy.failures.empty()) v.blockingIssues.emplace_back("copy_failed");
    if (!restored) v.blockingIssues.emplace_back("review_state_restore_failed");
    if (!sourceUnchanged) v.blockingIssues.emplace_back("source_hash_changed");
    v.passed = v.blockingIssues.empty();
    v.warnings = std::move(warnings);
    return v;
}

// Keepers are summed over groups: groups holding 2, 0 and 1 keepers give 3; the group count is the
// size of `groups`.
ImportReviewExportSmokeReviewSummary smokeReviewSummary(const ImportReviewExportSummary& summary) {
    std::int64_t keepers = 0;
    for (const auto& group : summary.groups) keepers += static_cast<std::int64_t>(group.keepers.size());
    return {.totalPhotos = summary.totalPhotos,
            .reviewGroups = static_cast<std::int64_t>(summary.groups.size()),
            .keepers = keepers,
            .unreviewedGroups = summary.unreviewedGroupCount(),
            .reviewedGroups = summary.reviewedGroupCount(),
            .groupsWithWarnings = summary.groupsWithWarningsCount(),
            .aiCompleteness = summary.aiCompletenessTitle(),
            .destination = summary.destinationTitle(),
            .exportBlocker = summary.exportBlocker(),
            .warnings = summary.warnings()};
}

// Every field is copied except `isSuccess`, which is derived here.
ImportReviewExportSmokeCopySummary smokeCopySummary(const ImportCopySummary& summary) {
    ImportReviewExportSmokeCopySummary c;
    c.copiedOriginals = summary.copiedOriginals;
    c.verifiedOriginals = summary.verifiedOriginals;
    c.copiedSidecars = summary.copiedSidecars;
    c.sidecarsWritten = summary.sidecarsWritten;
    c.totalBytes = summary.totalBytes;
    for (const auto& f : summary.failures) c.failures.push_back({.filename = f.filename, .message = f.message});
    c.wasCancelled = summary.wasCancelled;
    // Example: two failures and no cancel gives false; no failures but cancelled gives false; only
    // none and not cancelled gives true.
    c.isSuccess = summary.failures.empty() && !summary.wasCancelled;
    return c;
}

// Every non-optional key is written, with `selected_keepers` as an empty array when there are
// none, since `decode` requires it.
nlohmann::json toJson(const ImportReviewExportSmokeSummary& s) {
    Json keepers = Json::array();
    for (const auto& k : s.selectedKeepers) keepers.push_back(toJson(k));
    return {{"app_version", s.appVersion},
            {"mode", s.mode},
            {"source_path", pathText(s.sourcePath)},
            {"destination_path", pathText(s.destinationPath)},
            {"scanned_photo_count", s.scannedPhotoCount},
            {"review_group_count", s.reviewGroupCount},
            {"keeper_count", s.keeperCount},
            {"selected_keepers", std::move(keepers)},
            {"review_export", toJson(s.reviewExport)},
            {"copy", toJson(s.copy)},
            {"restore", toJson(s.restore)},
            {"source_hash_before", s.sourceHashBefore},
            {"source_hash_after", s.sourceHashAfter},
            {"source_unchanged", s.sourceUnchanged},
            {"verdict", toJson(s.verdict)}};
}

// Only `DecodeFailure` is caught; any other exception passes through to the caller.
std::expected<ImportReviewExportSmokeSummary, std::string> fromJson(const nlohmann::json& object) {
    try {
        return decode(object);
    } catch (const DecodeFailure& failure) {
        return std::unexpected(failure.message);
    }
}

}  // namespace ImportReviewExportSmoke

}  // namespace kelvora
