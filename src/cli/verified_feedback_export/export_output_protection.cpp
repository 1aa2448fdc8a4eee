/*
 * Decides whether an export output path falls inside a protected location. Paths are split into
 * slash-separated pieces and standardized lexically. They are then resolved by replacing the first
 * symbolic link on the way with its target and recursing. protectedOutputRule resolves the
 * candidate and each rule location the same way, lower-cases both, and compares them according to
 * the rule's scope kind. productionDefaults builds the rule list from the install prefixes and the
 * product folders under each distinct home.
 */
#include "cli/verified_feedback_export/export_output_protection.h"

#include <unistd.h>

#include <set>

#include "base/unicode_text.h"
#include "engine/runtime/build_info.h"
#include "engine/runtime/product_store_paths.h"

namespace kelvora {

namespace fs = std::filesystem;
using Protection = ImportAIVerifiedFeedbackV2OutputProtection;

// Default-constructed with an empty rule list, so protectedOutputRule returns no rule for it
// whether or not the candidate resolves.
const Protection Protection::none{};

namespace ImportAIVerifiedFeedbackV2Exporter {

namespace {

// Empty pieces from leading, repeated or trailing slashes are skipped; "/a//b/" gives {"a", "b"}.
// The `<=` bound lets a final piece after the last slash be taken.
std::vector<std::string> pieces(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) out.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

// readlink neither terminates nor reports truncation, so a result that fills the buffer is retried
// with twice the room, up to 1 MiB. A failure (not a link, or missing) gives none, and the caller
// then keeps that component as it is.
std::optional<std::string> symbolicLinkTarget(const std::string& path) {
    std::string buffer(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        if (buffer.size() >= (1u << 20)) return std::nullopt;  // no real link is this long
        buffer.resize(buffer.size() * 2);
    }
}

std::string parentPath(const std::string& path) {
    const auto slash = path.rfind('/');
    // "/a" and a path with no slash both give "/", and "/a/b" gives "/a".
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

bool inTree(const std::string& path, const std::string& root) {
    if (path == root) return true;
    if (root == "/") return true;
    // The separator check keeps "/ab" out of the tree of "/a".
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

std::string lowercasedPath(const std::string& text) { return unicode_text::simpleLowercased(text); }

// ".." above the root is dropped, so "/../a/./b/../c" gives "/a/c".
fs::path lexicallyStandardizedURL(const fs::path& url) {
    std::vector<std::string> kept;
    for (auto& piece : pieces(url.native())) {
        if (piece == ".") continue;
        if (piece == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(std::move(piece));
    }
    std::string out = "/";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    return fs::path(out);
}

std::optional<fs::path> canonicalOutputURL(const fs::path& url, int symlinkDepth) {
    // A relative path names nothing here: taken against "/" it would name a
    // file the caller never meant.
    if (symlinkDepth > 64 || !url.is_absolute()) return std::nullopt;
    // Standardized first, so ".." removes the previous piece lexically before any link along it is
    // read.
    const auto components = pieces(lexicallyStandardizedURL(url).native());
    std::string current = "/";
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::string parent = current;
        // Only the root already ends in a slash.
        if (current.back() != '/') current += '/';
        current += components[i];
        auto target = symbolicLinkTarget(current);
        if (!target) continue;
        std::string next;
        // An absolute target replaces the prefix built so far; a relative one is joined to the
        // link's folder. For example, /x/l -> "../y" with "z" remaining gives "/x/../y/z", which
        // the recursive call standardizes to "/y/z".
        if (!target->empty() && target->front() == '/') {
            next = *target;
        } else {
            next = parent;
            if (next.back() != '/') next += '/';
            next += *target;
        }
        for (std::size_t j = i + 1; j < components.size(); ++j) {
            next += '/';
            next += components[j];
        }
        return canonicalOutputURL(fs::path(next), symlinkDepth + 1);
    }
    return lexicallyStandardizedURL(fs::path(current));
}

std::optional<Protection::Rule> protectedOutputRule(const fs::path& candidate, const Protection& protection) {
    const auto resolved = canonicalOutputURL(candidate);
    if (!resolved) {
        // A candidate that cannot be resolved is treated as protected by the first rule, unless
        // there are no rules.
        if (protection.rules.empty()) return std::nullopt;
        return protection.rules.front();
    }
    const std::string path = lowercasedPath(resolved->native());
    const std::string parent = parentPath(path);
    const std::string name = lowercasedPath(resolved->filename().native());
    for (const auto& rule : protection.rules) {
        const auto ruleResolved = canonicalOutputURL(rule.url);
        // A rule location that cannot be resolved matches every candidate.
        if (!ruleResolved) return rule;
        const std::string rulePath = lowercasedPath(ruleResolved->native());
        switch (rule.scope.kind) {
        case Protection::Scope::Kind::directoryTree:
            if (inTree(path, rulePath)) return rule;
            break;
        case Protection::Scope::Kind::exactFile:
            if (path == rulePath) return rule;
            break;
        case Protection::Scope::Kind::filenamePrefix:
            // Only files directly inside the rule folder match. For example, rule "/p" with prefix
            // "Log" and candidate "/P/log.txt" gives parent "/p" and name "log.txt", so the rule
            // matches.
            if (parent == rulePath && name.starts_with(lowercasedPath(rule.scope.prefix))) return rule;
            break;
        }
    }
    return std::nullopt;
}

}  // namespace ImportAIVerifiedFeedbackV2Exporter

Protection Protection::productionDefaults(const RuntimeFileManager& fileManager,
                                          const std::optional<fs::path>& userLibraryURL) {
    namespace Storage = KelvoraRuntimeStorage;
    using ImportAIVerifiedFeedbackV2Exporter::lowercasedPath;
    Protection protection;
    for (const auto& prefix : Storage::productInstallPrefixes())
        protection.rules.push_back({prefix, Scope::directoryTree(), "installed application " + prefix.native()});

    std::vector<fs::path> homes;
    std::set<std::string> seen;
    auto addHome = [&](const fs::path& home) {
        // The set keys are lower-cased, so "/Users/A" and "/users/a" add only the first home.
        if (seen.insert(lowercasedPath(home.native())).second) homes.push_back(home);
    };
    if (auto account = Storage::currentAccountHomeDirectory()) addHome(*account);
    addHome(fileManager.homeDirectoryForCurrentUser());
    if (userLibraryURL) addHome(*userLibraryURL);

    for (const auto& home : homes) {
        // Each home gets two names times three folders, plus the preferences folder: seven rules.
        for (const std::string name : {"Kelvora", "DoviSelvane"}) {
            protection.rules.push_back({Storage::productApplicationSupportDirectory(home, name),
                                        Scope::directoryTree(), "Application Support/" + name});
            protection.rules.push_back(
                {Storage::productCachesDirectory(home, name), Scope::directoryTree(), "Caches/" + name});
            protection.rules.push_back(
                {Storage::productLogsDirectory(home, name), Scope::directoryTree(), "Logs/" + name});
        }
        protection.rules.push_back({Storage::productPreferencesDirectory(home), Scope::directoryTree(),
                                    "UserDefaults " + std::string(BuildInfo::productionBundleIdentifier)});
    }
    return protection;
}

}  // namespace kelvora
