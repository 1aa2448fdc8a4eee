/*
 * Looks under given roots for folders holding supported photos and reports them ranked.
 * candidateURLs() turns each root into a deduplicated list of folders to try: the root itself, its
 * DCIM folder, and DCIM's subfolders or, when DCIM cannot be listed, a fixed series of numbered
 * names. discover() lists each candidate with listSourcePhotoFiles, keeps those with enough
 * photos, times each scan, sorts them and adds notes and the safety lines. The JSON functions
 * write and read summaries; the mounted-volume functions take roots from mount-info text.
 */
#include "engine/sources/source_discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/name_order.h"
#include "engine/imaging/photo_decoder.h"
#include "engine/runtime/file_log.h"
#include "engine/runtime/volume_identity.h"

namespace kelvora {

namespace {


// ASCII only: other bytes, including every byte of a multibyte UTF-8 character, stay as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The path with "." and ".." removed and no trailing "/" (except "/").
std::string standardizedPath(const std::filesystem::path& path) {
    // lexically_normal keeps a trailing separator ("/a/./DCIM/" becomes "/a/DCIM/"), hence the
    // loop; "/" itself stays. Links are not resolved, so two routes to one folder stay distinct.
    std::string p = path.lexically_normal().string();
    while (p.size() >= 2 && p.back() == '/') p.pop_back();
    return p;
}

// The entries of `folder` that are directories (links are not), in listing
// order, hidden names skipped; none when the folder cannot be listed.
std::optional<std::vector<std::string>> directoryEntries(const std::filesystem::path& folder, std::size_t maximum) {
    // `maximum` caps entries read, counting ".", "..", hidden names and non-folders too, so fewer
    // names may come back; a maximum of 0 gives an empty list, not none. When the type is unknown,
    // fstatat without following links decides, so a link to a folder is left out either way.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    std::size_t seen = 0;
    while (dirent* e = ::readdir(dir)) {
        if (++seen > maximum) break;
        std::string_view name(e->d_name);
        if (name.empty() || name[0] == '.') continue;
        bool isDirectory = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            isDirectory = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDirectory) names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// Monotonic seconds from an unspecified epoch; only differences carry meaning.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

nlohmann::json toJson(const ImportSourceDiscoveryCandidate& c) {
    return nlohmann::json{{"sourcePath", json::encodePath(c.sourcePath)},
                          {"photoCount", c.photoCount},
                          {"rawPhotoCount", c.rawPhotoCount},
                          {"scanSeconds", c.scanSeconds},
                          {"reason", c.reason}};
}

// Notes are not written, and summaryFromJson does not read them.
nlohmann::json toJson(const ImportSourceDiscoverySummary& s) {
    nlohmann::json candidates = nlohmann::json::array();
    for (const auto& c : s.candidates) candidates.push_back(toJson(c));
    nlohmann::json roots = nlohmann::json::array();
    for (const auto& root : s.searchedRoots) roots.push_back(json::encodePath(root));
    nlohmann::json j{{"searchedRoots", roots}, {"candidates", candidates}, {"safety", s.safety}};
    j["unreadableFolderCount"] = s.unreadableFolderCount;
    return j;
}

json::JsonResult<ImportSourceDiscoveryCandidate> candidateFromJson(const nlohmann::json& v) {
    if (auto ok = json::expectObject(v, "candidate"); !ok) return std::unexpected(ok.error());
    ImportSourceDiscoveryCandidate c;
    auto path = json::requiredPath(v, "sourcePath");
    auto photos = json::required<std::int64_t>(v, "photoCount");
    auto raws = json::required<std::int64_t>(v, "rawPhotoCount");
    auto seconds = json::required<double>(v, "scanSeconds");
    auto reason = json::required<std::string>(v, "reason");
    // All five fields are read before any check; the first failure in field order wins, so with
    // photoCount and reason both missing the photoCount error is returned.
    for (const json::JsonError* e : {path ? nullptr : &path.error(), photos ? nullptr : &photos.error(),
                                     raws ? nullptr : &raws.error(), seconds ? nullptr : &seconds.error(),
                                     reason ? nullptr : &reason.error()})
        if (e) return std::unexpected(*e);
    return ImportSourceDiscoveryCandidate{*path, *photos, *raws, *seconds, *reason};
}

json::JsonResult<ImportSourceDiscoverySummary> summaryFromJson(const nlohmann::json& v) {
    if (auto ok = json::expectObject(v, "summary"); !ok) return std::unexpected(ok.error());
    ImportSourceDiscoverySummary s;
    // Each key must be an array: candidates of candidate objects, safety of strings, searchedRoots
    // of strings decoded with json::decodePath; the first bad element ends the parse.
    for (const char* key : {"searchedRoots", "candidates", "safety"}) {
        auto field = json::required<nlohmann::json>(v, key);
        if (!field) return std::unexpected(field.error());
        if (!field->is_array()) return std::unexpected(json::JsonError{fmt::format("\"{}\" is not an array", key)});
        for (const auto& element : *field) {
            if (std::string_view(key) == "candidates") {
                auto c = candidateFromJson(element);
                if (!c) return std::unexpected(c.error());
                s.candidates.push_back(std::move(*c));
                continue;
            }
            auto text = json::value<std::string>(element, key);
            if (text && std::string_view(key) == "searchedRoots") text = json::decodePath(*text, key);
            if (!text) return std::unexpected(text.error());
            (std::string_view(key) == "safety" ? s.safety : s.searchedRoots).push_back(std::move(*text));
        }
    }
    // Optional: absent or not an integer leaves the count as constructed.
    if (auto count = v.find("unreadableFolderCount"); count != v.end() && count->is_number_integer())
        s.unreadableFolderCount = count->get<std::int64_t>();
    return s;
}

namespace ImportSourceDiscovery {

const std::vector<std::string>& safetyLines() {
    // Built once on first use and copied into every summary.
    static const std::vector<std::string> lines{
        "Read-only for source photos: discovery only scans filenames and metadata.",
        "No source files are deleted, moved, picked, rejected, rated, imported, or written as XMP."};
    return lines;
}

std::vector<std::filesystem::path> defaultMountedVolumeRoots(
    std::string_view mountInfoText, const std::optional<std::string>& accountName,
    const std::function<bool(const std::filesystem::path&)>& isDirectory) {
    // An empty test falls back to isPlainDirectory.
    return mountedVolumeRoots(mountInfoText, accountName, isDirectory ? isDirectory : PlainDirectoryTest(isPlainDirectory));
}

std::vector<std::filesystem::path> defaultMountedVolumeRoots() {
    // Unreadable mount info yields no roots, not an error.
    auto text = readSelfMountInfo();
    if (!text) return {};
    return defaultMountedVolumeRoots(*text, currentAccountName());
}

std::vector<std::pair<std::filesystem::path, std::string>> candidateURLs(const std::vector<std::filesystem::path>& roots,
                                                                         bool includeRootCandidates,
                                                                         std::size_t maximumDCIMEntries) {
    std::vector<std::pair<std::filesystem::path, std::string>> candidates;
    std::set<std::string> seen;
    // Keyed by standardized path; the first reason for a folder wins and insertion order is kept.
    auto append = [&](const std::filesystem::path& url, std::string reason) {
        if (seen.insert(standardizedPath(url)).second) candidates.emplace_back(url, std::move(reason));
    };
    for (const auto& root : roots) {
        // Standardizing first keeps a trailing "/" from giving an empty last component. Without
        // the explicit flag a root qualifies only if that lowercased name contains a mark:
        // "/media/u/NIKON Z 9" becomes "nikon z 9" and matches.
        const std::string name = lower(std::filesystem::path(standardizedPath(root)).filename().string());
        if (includeRootCandidates) {
            append(root, "explicit-root");
        } else {
            for (std::string_view mark : {"nikon", "z 9", "z9", "dcim"})
                if (name.find(mark) != std::string::npos) {
                    append(root, "camera-like-volume");
                    break;
                }
        }
        const std::filesystem::path dcim = root / "DCIM";
        // Proposed whether or not it exists; discover() skips candidates whose listing fails.
        append(dcim, "dcim");
        if (auto children = directoryEntries(dcim, maximumDCIMEntries)) {
            for (const auto& child : *children) append(dcim / child, "dcim-child");
        } else {
            // Only when DCIM cannot be listed: 900 guesses per root, "100NCZ_9" through
            // "999NCZ_9".
            for (int k = 100; k <= 999; ++k) append(dcim / fmt::format("{}NCZ_9", k), "nikon-z9-typical-folder");
        }
    }
    return candidates;
}

ImportSourceDiscoverySummary discover(const ImportSourceDiscoveryOptions& options, const SecondsClock& clock,
                                      const SourceEnumerationLimits& limits) {
    // An empty clock falls back to steadySeconds.
    const SecondsClock now = clock ? clock : SecondsClock(steadySeconds);
    ImportSourceDiscoverySummary summary;
    for (const auto& root : options.roots) summary.searchedRoots.push_back(root.string());
    // Named roots that cannot be listed are said; mounted volumes are only looked through.
    if (options.includeRootCandidates) {
        for (const auto& root : options.roots) {
            // A one-entry, depth-0 listing serves only to tell a missing, unreadable or non-folder
            // root.
            auto listing = listSourcePhotoFiles(root, SourceEnumerationLimits{.maximumEntries = 1, .maximumDepth = 0});
            if (!listing) summary.notes.push_back("Cannot read " + root.string() + ": no such file or folder.");
            else if (listing->sourceUnreadable)
                summary.notes.push_back("Cannot read " + root.string() + ": " + listing->sourceError + ".");
            else if (!listing->sourceIsDirectory)
                summary.notes.push_back("Cannot read " + root.string() + ": it is not a folder.");
        }
    }
    // Shared across candidates, since a root, its DCIM and DCIM's children list overlapping
    // folders; each folder is logged and counted once.
    std::set<std::filesystem::path> unreadable;
    for (const auto& [url, reason] : candidateURLs(options.roots, options.includeRootCandidates)) {
        const double started = now();
        // The listing alone: counting needs no keys.
        auto listing = listSourcePhotoFiles(url, limits);
        // Failed listings, like candidates under minimumPhotos below, are dropped without a note.
        if (!listing) continue;
        for (const auto& folder : listing->unreadableFolders) {
            if (unreadable.insert(folder).second)
                BuildInfo::appendLog("source_discovery unreadable_folder path=" + folder.string());
        }
        const auto photos = static_cast<std::int64_t>(listing->files.size());
        if (photos < options.minimumPhotos) continue;
        const auto raws = std::ranges::count_if(
            listing->files, [](const SourcePhotoFile& f) { return photo_decoder::isRawExtension(f.url); });
        // Nested candidates overlap, so a root and its DCIM may both appear counting the same
        // photos; the time covers this candidate's listing and RAW count.
        summary.candidates.push_back({url.string(), photos, static_cast<std::int64_t>(raws), now() - started, reason});
    }
    // Most photos first, then most RAW photos, then nameLess on the path: 50/10 and 50/20 put the
    // 50/20 folder first.
    std::stable_sort(summary.candidates.begin(), summary.candidates.end(),
                     [](const ImportSourceDiscoveryCandidate& a, const ImportSourceDiscoveryCandidate& b) {
                         if (a.photoCount != b.photoCount) return a.photoCount > b.photoCount;
                         if (a.rawPhotoCount != b.rawPhotoCount) return a.rawPhotoCount > b.rawPhotoCount;
                         return nameLess(a.sourcePath, b.sourcePath);
                     });
    summary.unreadableFolderCount = static_cast<std::int64_t>(unreadable.size());
    if (summary.candidates.empty()) {
        std::string where;
        // Roots are joined with ", "; with no roots the note says no mounted volume was searched.
        for (const auto& root : summary.searchedRoots) where += (where.empty() ? "" : ", ") + root;
        summary.notes.push_back(where.empty() ? "No supported photos found: no mounted volume to search."
                                              : "No supported photos found in " + where + ".");
    }
    summary.safety = safetyLines();
    return summary;
}

}  // namespace ImportSourceDiscovery

}  // namespace kelvora
