#pragma once
// The path primitives of the verified feedback export and its protected
// output locations: a purely lexical standardisation, a symbolic-link
// resolution that walks a path component by component, the production rule
// list (install prefixes and the product folders of every home) and the rule
// that matches a path against it. Nothing here fails: an unresolvable path
// and a path no rule matches are ordinary results. Reads links on disk, caches
// nothing; any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/runtime/runtime_file_manager.h"

namespace kelvora {

struct ImportAIVerifiedFeedbackV2OutputProtection {
    // What a rule covers.
    struct Scope {
        enum class Kind { filenamePrefix, directoryTree, exactFile };
        Kind kind = Kind::directoryTree;
        std::string prefix;  // filenamePrefix only: files directly inside `url` whose name begins with it

        static Scope filenamePrefix(std::string prefix) { return {Kind::filenamePrefix, std::move(prefix)}; }
        static Scope directoryTree() { return {Kind::directoryTree, {}}; }
        static Scope exactFile() { return {Kind::exactFile, {}}; }
        bool operator==(const Scope&) const = default;
    };

    struct Rule {
        std::filesystem::path url;  // the protected location (absolute)
        Scope scope;
        std::string label;  // reported as the protected store
        bool operator==(const Rule&) const = default;
    };

    std::vector<Rule> rules;

    bool operator==(const ImportAIVerifiedFeedbackV2OutputProtection&) const = default;

    // No rules.
    static const ImportAIVerifiedFeedbackV2OutputProtection none;

    // One "installed application <prefix>" tree per install prefix; then, for
    // each home folder (the account home, the file manager's home for the
    // current user, then `userLibraryURL` when given; duplicates by lower-cased
    // path dropped), seven trees: the data, cache and log folders of "Kelvora"
    // and of "DoviSelvane" ("Application Support/<name>", "Caches/<name>",
    // "Logs/<name>") and the preferences folder ("UserDefaults
    // org.kelvora.Kelvora"). `userLibraryURL` is an extra home folder.
    static ImportAIVerifiedFeedbackV2OutputProtection productionDefaults(
        const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
        const std::optional<std::filesystem::path>& userLibraryURL = std::nullopt);
};

namespace ImportAIVerifiedFeedbackV2Exporter {

// "/" followed by the path's pieces with "" and "." dropped and ".." removing
// the piece before it (ignored at the root). Always absolute; no file access.
std::filesystem::path lexicallyStandardizedURL(const std::filesystem::path& url);

// The path with the first symbolic link on the way replaced by its target (an
// absolute target on its own, a relative one against the link's folder), the
// rest appended, and resolved again; missing components stay as they are.
// None for a relative path and for a chain of more than 64 links (a cycle).
// Callers pass depth 0.
std::optional<std::filesystem::path> canonicalOutputURL(const std::filesystem::path& url, int symlinkDepth = 0);

// The first rule that covers `candidate` (lower-cased comparison of resolved
// paths); an unresolvable candidate gets the first rule of the list, and a
// rule whose own location cannot be resolved covers every candidate.
std::optional<ImportAIVerifiedFeedbackV2OutputProtection::Rule> protectedOutputRule(
    const std::filesystem::path& candidate, const ImportAIVerifiedFeedbackV2OutputProtection& protection);

// Unicode simple lower-casing (locale-independent), for path comparisons that
// ignore letter case.
std::string lowercasedPath(const std::string& path);

}  // namespace ImportAIVerifiedFeedbackV2Exporter

}  // namespace kelvora
