/*
 * Reads the build-facts JSON file beside the running executable once per process and caches the
 * app's name, product code, bundle identifier, channel, folder and log names, each falling back to
 * a development default when the file, the key or a non-blank string value is missing.
 * captureProcessFacts does the work under a once-flag and leaves a heap object that is never
 * freed. Every accessor goes through processFacts, which captures on first use. Only the first
 * capture's options count, so startup must call captureProcessFacts with its options before any
 * accessor runs.
 */
#include "engine/runtime/build_info.h"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "engine/runtime/product_store_paths.h"
#include "model_update_build_facts.h"

#ifndef KELVORA_BUILD_INFO_FILE_NAME
// Used only when the build does not define the name; the file is looked for in the executable's
// own folder.
#define KELVORA_BUILD_INFO_FILE_NAME "build-info.json"
#endif

namespace kelvora::BuildInfo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view whiteSpace = " \t\n\v\f\r";

// Trims ASCII white space and the Unicode white-space and line-break
// characters that UTF-8 text may carry at its ends.
std::string_view trimmed(std::string_view text) {
    static constexpr std::string_view unicodeSpaces[] = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
    };
    for (bool changed = true; changed && !text.empty();) {
        changed = false;
        if (whiteSpace.find(text.front()) != std::string_view::npos) {
            text.remove_prefix(1);
            changed = true;
            continue;
        }
        if (whiteSpace.find(text.back()) != std::string_view::npos) {
            text.remove_suffix(1);
            changed = true;
            continue;
        }
        // ASCII is tried first on every pass, and the break restarts the loop after one Unicode
        // match so both ends are checked again.
        for (auto space : unicodeSpaces) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                changed = true;
                break;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                changed = true;
                break;
            }
        }
    }
    return text;
}

// A non-object table, a missing key, a non-string value and a value that is blank after trimming
// all count as absent; a present value comes back trimmed.
std::optional<std::string> infoValue(const nlohmann::json& table, const char* key) {
    if (!table.is_object()) return std::nullopt;
    const auto it = table.find(key);
    if (it == table.end() || !it->is_string()) return std::nullopt;
    const std::string_view value = trimmed(it->get_ref<const std::string&>());
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

std::string infoString(const nlohmann::json& table, const char* key, std::string_view fallback) {
    if (auto value = infoValue(table, key)) return *value;
    return std::string(fallback);
}

// One process's captured facts; installedProduction stays false unless the channel is prod and the
// executable path was found.
struct ProcessFacts {
    std::optional<fs::path> executable;
    Facts facts;
    bool hasBundleIdentifier = false;
    bool installedProduction = false;
};

// A file that cannot be opened or does not parse yields an empty object, so every fact takes its
// fallback.
nlohmann::json readBuildFactsFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return nlohmann::json::object();
    std::ostringstream text;
    text << in.rdbuf();
    auto parsed = json::parse(text.str());
    return parsed ? *parsed : nlohmann::json::object();
}

// Rejects an empty or relative link target, and one that Linux marks with " (deleted)" because the
// executable was removed or replaced.
std::optional<fs::path> readExecutablePath() {
    const auto target = RuntimeFileManager::defaultManager().destinationOfSymbolicLink("/proc/self/exe");
    if (!target || target->empty() || target->front() != '/' || target->ends_with(" (deleted)")) return std::nullopt;
    return fs::path(*target);
}

// Without an executable path the name is placed under /nonexistent, so the read fails and the
// defaults apply.
fs::path factsFileBeside(const std::optional<fs::path>& executable) {
    return (executable ? executable->parent_path() : fs::path("/nonexistent")) / KELVORA_BUILD_INFO_FILE_NAME;
}

std::once_flag captureOnce;
// Set once inside call_once and never cleared; call_once makes the write visible to every thread
// that returns from it.
const ProcessFacts* captured = nullptr;

// Captures on first use with no startup options given, so an accessor called before startup fixes
// the facts for the whole process.
const ProcessFacts& processFacts() {
    captureProcessFacts();
    return *captured;
}

}  // namespace

// Returns true only to the caller whose call did the capture; later calls, whatever their options,
// change nothing and return false.
bool captureProcessFacts(const StartupOptions& options) {
    bool first = false;
    std::call_once(captureOnce, [&] {
        auto* facts = new ProcessFacts();  // lives for the whole process
        facts->executable = readExecutablePath();
        const nlohmann::json table = readBuildFactsFile(factsFileBeside(facts->executable));
        facts->facts = factsFromTable(table);
        // Recorded from the table itself, since facts.bundleIdentifier holds the fallback whenever
        // the key is missing.
        facts->hasBundleIdentifier = infoValue(table, "CFBundleIdentifier").has_value();
        if (facts->facts.appChannel == "prod" && facts->executable) {
            std::optional<std::string> identifier;
            // The fallback development identifier is left out, so a file without
            // CFBundleIdentifier can never count as the installed production bundle.
            if (facts->hasBundleIdentifier) identifier = facts->facts.bundleIdentifier;
            facts->installedProduction = identifiesInstalledProductionBundle(
                facts->facts.appChannel, identifier, *facts->executable,
                options.installedProductionExecutable.native());
        }
        captured = facts;
        first = true;
    });
    return first;
}


// Lower-cases ASCII letters after trimming, then turns an empty, over-32-character or otherwise
// disallowed value into "dev": " Prod " becomes "prod", while "beta 2" becomes "dev" because of
// its inner space.
std::string normalizedChannel(std::string_view rawChannel) {
    std::string channel(trimmed(rawChannel));
    for (char& c : channel)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (channel.empty() || channel.size() > 32) return "dev";
    for (char c : channel) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!allowed) return "dev";
    }
    return channel;
}

Facts factsFromTable(const nlohmann::json& table) {
    return Facts{
        .appName = infoString(table, "CFBundleDisplayName", "Kelvora"),
        .productCode = infoString(table, "KelvoraProductCode", "kelvora"),
        .bundleIdentifier = infoString(table, "CFBundleIdentifier", developmentBundleIdentifier),
        .appChannel = normalizedChannel(infoString(table, "KelvoraChannel", "dev")),
        .appSupportDirectoryName = infoString(table, "KelvoraAppSupportDirectoryName", "Kelvora Dev"),
        .logDirectoryName = infoString(table, "KelvoraLogDirectoryName", "Kelvora Dev"),
        .logFileName = infoString(table, "KelvoraLogFileName", "kelvora.log"),
    };
}

std::optional<fs::path> executablePath() { return processFacts().executable; }

fs::path buildFactsFilePath() { return factsFileBeside(executablePath()); }

const std::string& appName() { return processFacts().facts.appName; }
const std::string& productCode() { return processFacts().facts.productCode; }
const std::string& bundleIdentifier() { return processFacts().facts.bundleIdentifier; }
const std::string& appChannel() { return processFacts().facts.appChannel; }
const std::string& appSupportDirectoryName() { return processFacts().facts.appSupportDirectoryName; }
const std::string& logDirectoryName() { return processFacts().facts.logDirectoryName; }
const std::string& logFileName() { return processFacts().facts.logFileName; }
bool hasBundleIdentifier() { return processFacts().hasBundleIdentifier; }

// True only when the channel normalizes to prod, the identifier is present and equals the
// production one, and the canonical form of bundleURL equals installedPath exactly; a path that
// cannot be canonicalized counts as not installed.
bool identifiesInstalledProductionBundle(std::string_view appChannel, const std::optional<std::string>& bundleIdentifier,
                                         const fs::path& bundleURL, std::string_view installedPath) {
    if (normalizedChannel(appChannel) != "prod") return false;
    if (!bundleIdentifier || *bundleIdentifier != productionBundleIdentifier) return false;
    const auto resolved = KelvoraRuntimeStorage::canonicalFileURL(bundleURL);
    return resolved && resolved->native() == installedPath;
}

bool isInstalledProductionBundle() { return processFacts().installedProduction; }

std::string_view appVersion() { return KELVORA_APP_VERSION; }
std::string_view buildNumber() { return KELVORA_BUILD_NUMBER; }
std::string_view buildReleaseDate() { return KELVORA_BUILD_RELEASE_DATE; }
std::string_view modelUpdateServiceURL() { return KELVORA_MODEL_UPDATE_URL; }
std::string_view appUpdateServiceURL() { return KELVORA_APP_UPDATE_URL; }

// With version 1.2 and build 34 this gives "v1.2 (34)".
std::string versionLabel() {
    return "v" + std::string(appVersion()) + " (" + std::string(buildNumber()) + ")";
}

}  // namespace kelvora::BuildInfo
