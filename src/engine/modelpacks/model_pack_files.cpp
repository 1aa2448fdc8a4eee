/*
 * Reads and writes the small JSON files of a model root, and checks the strings those files carry.
 * The pointer reader is strict: any of its four keys holding a non-string ends the read with an
 * error. The manifest reader instead walks lists of alternative key spellings and quietly skips
 * values of the wrong kind. Both writers build objects with fixed key names and encode them
 * through one shared set of write options. The path and identifier checks, and the lexical path
 * standardiser, work on text alone and share no state.
 */
#include "engine/modelpacks/model_pack_files.h"

#include <nlohmann/json.hpp>

#include "base/text_split.h"

namespace kelvora::ModelPackFiles {
namespace {

// The value of the first key in `keys` that holds a value of the wanted kind.
template <class Accept>
const nlohmann::json* firstOfKind(const nlohmann::json& object, std::initializer_list<std::string_view> keys,
                                  Accept accept) {
    // Keys are tried in the caller's order, so an earlier spelling wins even when a later one is
    // also present. A present key whose value fails `accept` does not stop the search. Example:
    // with keys {"release_id", "id"}, where "release_id" holds 5 and "id" holds "r1", the result
    // points at "r1".
    for (const auto key : keys) {
        const auto it = object.find(key);
        if (it != object.end() && accept(*it)) return &*it;
    }
    // Null when no key matches; callers turn that into an absent optional or an empty container.
    return nullptr;
}

// Returns a copy of the first string-valued key; a value of another kind under an earlier key is
// passed over, not reported.
std::optional<std::string> firstString(const nlohmann::json& object, std::initializer_list<std::string_view> keys) {
    const auto* v = firstOfKind(object, keys, [](const nlohmann::json& j) { return j.is_string(); });
    if (!v) return std::nullopt;
    return v->get<std::string>();
}

// An empty array qualifies, so an empty "targets" list is accepted and yields no targets.
bool isStringArray(const nlohmann::json& j) {
    if (!j.is_array()) return false;
    for (const auto& e : j)
        if (!e.is_string()) return false;
    return true;
}

// One non-string value rejects the whole object, and the caller moves on to the next key spelling.
// An empty object qualifies.
bool isStringMap(const nlohmann::json& j) {
    if (!j.is_object()) return false;
    for (const auto& [key, value] : j.items())
        if (!value.is_string()) return false;
    return true;
}

std::map<std::string, std::string> firstStringMap(const nlohmann::json& object,
                                                  std::initializer_list<std::string_view> keys) {
    std::map<std::string, std::string> out;
    // The map comes from the first key whose whole object is string-valued; maps found under
    // different keys are never merged.
    if (const auto* v = firstOfKind(object, keys, isStringMap))
        for (const auto& [key, value] : v->items()) out.emplace(key, value.get<std::string>());
    return out;
}

// Shared by both writers, so pointer and manifest files are encoded the same way, and digests over
// the stored bytes depend on exactly these options.
json::WriteOptions storedFileOptions() {
    json::WriteOptions options;
    options.escapeSlashes = true;
    options.trailingNewline = true;
    return options;
}

}  // namespace

bool isSafeRelativePath(std::string_view path) {
    // Trimming serves only to detect white space at either end: a length change means some was
    // there. Example: " a/b" trims to 3 characters against 4, so it is refused.
    if (path.empty() || trimmingWhitespaceAndNewlines(path).size() != path.size()) return false;
    if (path.front() == '/' || path.front() == '~') return false;
    if (path.find('\0') != std::string_view::npos) return false;
    // Splitting keeps empty pieces, so "a//b" and a trailing "a/" both produce an empty piece and
    // are refused, as is "." or ".." in any position.
    for (const auto piece : splitKeepingEmpty(path, '/'))
        if (piece.empty() || piece == "." || piece == "..") return false;
    return true;
}

bool isReleaseIdentifier(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The length is checked first. Mixed case passes here, so two accepted digests of the same value
// may differ in case.
bool isSha256Digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!ok) return false;
    }
    return true;
}

std::filesystem::path standardized(const std::filesystem::path& path) {
    std::string text = path.string();
    // A text not starting with "/" is anchored to the working folder, or to "/" when that folder
    // cannot be read, so the result is always absolute. Example: "models/a" with working folder
    // "/w" becomes "/w/models/a".
    if (text.empty() || text.front() != '/') {
        std::error_code ec;
        const auto cwd = std::filesystem::current_path(ec);
        text = (ec ? std::string("/") : cwd.string()) + "/" + text;
    }
    std::vector<std::string_view> kept;
    // ".." pops the last kept piece and is dropped at the root; empty and "." pieces vanish, which
    // removes doubled and trailing slashes. Example: "/a/../../b" keeps "a", pops it, ignores the
    // second "..", and ends as "/b".
    for (const auto piece : splitKeepingEmpty(text, '/')) {
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(piece);
    }
    std::string out;
    for (const auto piece : kept) {
        out += '/';
        out += piece;
    }
    // When every piece was removed the string is empty, and the root "/" is returned.
    return out.empty() ? std::filesystem::path("/") : std::filesystem::path(out);
}

json::JsonResult<ManifestPointer> readManifestPointer(std::string_view bytes) {
    auto document = json::parse(bytes);
    if (!document) return std::unexpected(document.error());
    if (auto ok = json::expectObject(*document, "model release pointer"); !ok) return std::unexpected(ok.error());
    ManifestPointer pointer;
    // Pairs each JSON key with the struct member it fills, so the four reads share one loop.
    struct Field {
        std::string_view key;
        std::optional<std::string> ManifestPointer::*member;
    };
    for (const Field field : {Field{"manifest", &ManifestPointer::manifest}, Field{"path", &ManifestPointer::path},
                              Field{"generation_id", &ManifestPointer::generationID},
                              Field{"manifest_sha256", &ManifestPointer::manifestSHA256}}) {
        // The first key holding a non-string value ends the read with that error, and later keys
        // are not looked at.
        auto value = json::optional<std::string>(*document, field.key);
        if (!value) return std::unexpected(value.error());
        pointer.*field.member = std::move(*value);
    }
    return pointer;
}

json::JsonResult<ZuzazadeZidevModelReleaseManifest> readReleaseManifest(std::string_view bytes) {
    auto document = json::parse(bytes);
    if (!document) return std::unexpected(document.error());
    if (auto ok = json::expectObject(*document, "model release manifest"); !ok) return std::unexpected(ok.error());
    const nlohmann::json& o = *document;
    ZuzazadeZidevModelReleaseManifest m;
    // "run" serves both the release id (after "release_id" and "releaseID") and the run name, so a
    // manifest with only "run" fills both.
    m.releaseID = firstString(o, {"release_id", "releaseID", "run", "id"});
    m.runName = firstString(o, {"run_name", "runName", "run"});
    m.generatedAt = firstString(o, {"generated_at", "generatedAt", "created_at", "createdAt"});
    // A "targets" value that is not an array of strings leaves the list empty instead of failing.
    if (const auto* targets = firstOfKind(o, {"targets"}, isStringArray))
        for (const auto& t : *targets) m.targets.push_back(t.get<std::string>());
    m.models = firstStringMap(o, {"models", "artifacts"});
    m.modelSHA256 = firstStringMap(o, {"model_sha256", "model_hashes", "artifact_sha256", "hashes"});
    m.generationID = firstString(o, {"generation_id", "generationID"});
    m.verifiedArchiveSHA256 = firstString(o, {"verified_archive_sha256", "verifiedArchiveSHA256"});
    m.signedReleaseManifest = firstString(o, {"signed_release_manifest", "signedReleaseManifest"});
    m.localIntegrityScope = firstString(o, {"local_integrity_scope", "localIntegrityScope"});
    // Returned with whatever was found; missing or mistyped keys leave their fields absent or
    // empty.
    return m;
}

json::JsonResult<std::string> writeActiveReleasePointer(const ActiveReleasePointer& pointer) {
    nlohmann::json o = nlohmann::json::object();
    // All three keys are always written, empty strings included.
    o["generation_id"] = pointer.generationID;
    o["manifest"] = pointer.manifest;
    o["manifest_sha256"] = pointer.manifestSHA256;
    return json::write(o, storedFileOptions());
}

json::JsonResult<std::string> writeActivationManifest(const ActivationManifest& manifest) {
    nlohmann::json o = nlohmann::json::object();
    o["release_id"] = manifest.releaseID;
    o["generation_id"] = manifest.generationID;
    o["targets"] = manifest.targets;
    o["models"] = manifest.models;
    o["model_sha256"] = manifest.modelSHA256;
    // Optional values are written only when present, so an absent one leaves no key at all rather
    // than a null.
    if (manifest.verifiedArchiveSHA256) o["verified_archive_sha256"] = *manifest.verifiedArchiveSHA256;
    if (manifest.signedReleaseManifest) o["signed_release_manifest"] = *manifest.signedReleaseManifest;
    if (manifest.localIntegrityScope) o["local_integrity_scope"] = *manifest.localIntegrityScope;
    return json::write(o, storedFileOptions());
}

}  // namespace kelvora::ModelPackFiles
