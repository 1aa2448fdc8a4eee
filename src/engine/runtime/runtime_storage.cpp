/*
 * Decides what kind of process this is and where it may keep data. The environment is decided once
 * per process, from argv at startup or from /proc/self/cmdline on first use, and kept behind a
 * once flag. Production folders are built from the account home. Every other environment gets an
 * isolated root named with the pid and a random per-process token, placed below the first base
 * that canonicalises outside the protected product stores. Injected store locations go through
 * judgedNonProductionLocation, and isolatedNonProductionStorageURL swaps a rejected one for a
 * fresh quarantine path under the isolated root.
 */
#include "engine/runtime/runtime_storage.h"

#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/uuid.h"
#include "engine/runtime/probe_command_flags.h"
#include "engine/runtime/build_info.h"
#include "base/utf8.h"

// POSIX defines the environment array environ but leaves its declaration to the program.
extern char** environ;

namespace kelvora::KelvoraRuntimeStorage {
namespace {

namespace fs = std::filesystem;

// Returned when no acceptable base or usable account home exists, so these functions always yield
// a path of the expected shape instead of none.
constexpr std::string_view failClosedBase = "/dev/null/Kelvora-Runtime-FailClosed";
constexpr std::string_view missingAccountHome = "/dev/null/Kelvora-Missing-Account-Home";
constexpr std::string_view productFolderName = "Kelvora";

// Only A–Z are folded, whatever the current locale, so the bytes of multi-byte UTF-8 text pass
// through unchanged.
std::string lowercasedAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string trimmedWhiteSpace(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(space);
    // Empty or all-whitespace input gives an empty string, which absoluteDirectoryURL rejects.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

std::map<std::string, std::string> environmentVariables() {
    std::map<std::string, std::string> variables;
    // Entries without "=" are skipped. For a repeated name, emplace keeps the first occurrence.
    // The value is everything after the first "=", so "A=b=c" maps A to "b=c".
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return variables;
}

std::vector<std::string> commandLineArguments() {
    // The file holds each argument followed by a NUL byte. "app\0-x\0" splits into "app" and "-x",
    // and the trailing NUL adds no empty argument because the loop ends when start reaches the
    // size. An unreadable file gives no arguments.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string bytes = text.str();
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\0', start);
        const std::size_t stop = end == std::string::npos ? bytes.size() : end;
        arguments.push_back(bytes.substr(start, stop - start));
        start = stop + 1;
    }
    return arguments;
}

std::string processName(const std::vector<std::string>& arguments) {
    // The base name of the first argument, so "/usr/bin/kelvora-tests" gives "kelvora-tests".
    // Without a first argument, the kernel's short command name from /proc/self/comm is used.
    if (!arguments.empty() && !arguments.front().empty()) {
        const auto& first = arguments.front();
        const auto slash = first.rfind('/');
        return slash == std::string::npos ? first : first.substr(slash + 1);
    }
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Trimmed, absolute text as a path; none otherwise.
std::optional<fs::path> absoluteDirectoryURL(std::string_view text) {
    const std::string trimmed = trimmedWhiteSpace(text);
    // Surrounding whitespace is dropped before the "/" check, so " /data " gives /data, while
    // "data" or a blank value gives none.
    if (trimmed.empty() || trimmed.front() != '/') return std::nullopt;
    return fs::path(trimmed);
}

// The canonical form of a candidate root when it lies outside every protected root.
std::optional<fs::path> acceptedRoot(const fs::path& candidate, const ProtectedProductStores& protectedRoots,
                                     const RuntimeFileManager& fileManager) {
    // The protected-store test runs on the canonical form, not on the candidate text, so the
    // accepted path is the one that was tested.
    auto canonical = canonicalFileURL(candidate, fileManager);
    if (!canonical || protectedRoots.containsCanonical(*canonical)) return std::nullopt;
    return canonical;
}

// The standardised account home, or none when it is missing or not absolute.
std::optional<fs::path> productionLibraryDirectory(const std::optional<fs::path>& accountHomeDirectory) {
    if (!accountHomeDirectory) return std::nullopt;
    return lexicallyNormalizedFileURL(*accountHomeDirectory);
}

fs::path productionCachesDirectory(const std::optional<fs::path>& accountHomeDirectory) {
    const auto library = productionLibraryDirectory(accountHomeDirectory);
    return library ? productCachesDirectory(*library, productFolderName) : fs::path(missingAccountHome);
}

bool isMark(wint_t c) {
    // Combining-mark ranges kept by sanitizedPathComponent in addition to what iswalnum reports.
    // This lets text in decomposed form, such as "e" followed by U+0301, keep its mark.
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) || (c >= 0x0591 && c <= 0x05BD) ||
           (c >= 0x064B && c <= 0x065F) || (c >= 0x0900 && c <= 0x0903) || (c >= 0x093A && c <= 0x094F) ||
           (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0x3099 && c <= 0x309A) || (c >= 0xFE20 && c <= 0xFE2F);
}

}  // namespace

RuntimeProcessInfo RuntimeProcessInfo::current() {
    return RuntimeProcessInfo{static_cast<std::int32_t>(::getpid()), environmentVariables()};
}

ImportAIFeedbackEnvironment runtimeEnvironment(const RuntimeEnvironmentInputs& inputs) {
    // The checks run in rule order, so a probe flag wins even under a test runner. The production
    // check runs last, and its callback is called only when the channel is "prod" (&&
    // short-circuits). An empty callback leaves the result at dev.
    const auto& probeFlags = ImportAIFeedbackRuntime::probeCommandFlags();
    for (const auto& argument : inputs.arguments)
        if (probeFlags.contains(argument)) return ImportAIFeedbackEnvironment::probe;
    if (inputs.environment.contains("XCTestConfigurationFilePath") || inputs.environment.contains("XCTestBundlePath"))
        return ImportAIFeedbackEnvironment::test;
    if (!inputs.arguments.empty() && lowercasedAscii(inputs.arguments.front()).find(".xctest") != std::string::npos)
        return ImportAIFeedbackEnvironment::test;
    if (lowercasedAscii(inputs.processName).find("test") != std::string::npos)
        return ImportAIFeedbackEnvironment::test;
    if (inputs.appChannel == "prod" && inputs.isInstalledProductionBundle && inputs.isInstalledProductionBundle())
        return ImportAIFeedbackEnvironment::prod;
    return ImportAIFeedbackEnvironment::dev;
}

namespace {

// Written only inside call_once. currentEnvironment captures before it reads, so no reader sees
// the dev default before the capture has run.
std::once_flag environmentOnce;
ImportAIFeedbackEnvironment capturedEnvironment = ImportAIFeedbackEnvironment::dev;

// `arguments` is asked only by the first capture.
template <class Arguments> void captureEnvironment(const Arguments& arguments) {
    // Concurrent first calls wait for the one that runs the lambda. The arguments callable runs
    // only there, so later calls with different arguments change nothing.
    std::call_once(environmentOnce, [&] {
        RuntimeEnvironmentInputs inputs;
        inputs.arguments = arguments();
        inputs.environment = environmentVariables();
        inputs.processName = processName(inputs.arguments);
        inputs.appChannel = BuildInfo::appChannel();
        // Wrapped in a lambda so BuildInfo is asked only when runtimeEnvironment reaches the
        // channel check.
        inputs.isInstalledProductionBundle = [] { return BuildInfo::isInstalledProductionBundle(); };
        capturedEnvironment = runtimeEnvironment(inputs);
    });
}

}  // namespace

void captureProcessStartup(int argc, const char* const* argv, const BuildInfo::StartupOptions& options) {
    // Runs before the capture because the capture lambda reads BuildInfo::appChannel and the
    // installed-bundle test.
    BuildInfo::captureProcessFacts(options);
    captureEnvironment([&] {
        std::vector<std::string> arguments;
        // Stops at argc or at the first null entry; a null argv gives no arguments.
        for (int i = 0; i < argc && argv && argv[i]; ++i) arguments.emplace_back(argv[i]);
        return arguments;
    });
    (void)processIsolationToken();
}

ImportAIFeedbackEnvironment currentEnvironment() {
    // A process that never called captureProcessStartup captures here, reading /proc/self/cmdline.
    captureEnvironment(commandLineArguments);
    return capturedEnvironment;
}

bool isProductionEnvironment() { return currentEnvironment() == ImportAIFeedbackEnvironment::prod; }

const std::string& processIsolationToken() {
    // Never destroyed: log lines written while the process stops read it.
    static const std::string* token = new std::string(Uuid::random().lowercased());
    return *token;
}

namespace {
// Initialised with the other statics, before `main`; a trivially destructible
// value, so it stays readable while the process stops.
const Date processStart = Date::now();
}  // namespace

Date processStartDate() { return processStart; }

// One cutoff for the whole process: a start at unix time 1000.5 gives 998.5.
Date staleTemporariesCutoff() { return Date::fromUnixTime(processStart.unixTime() - 2.0); }

std::string isolatedRootName(ImportAIFeedbackEnvironment environment, std::int32_t processIdentifier) {
    // For pid 4312 this gives "<environment text>-4312-<token>", unique per process even when a
    // pid is reused, because the token is random.
    return std::string(toString(environment)) + "-" + std::to_string(processIdentifier) + "-" +
           processIsolationToken();
}

fs::path isolatedRuntimeRoot(ImportAIFeedbackEnvironment environment, const RuntimeFileManager& fileManager,
                             const RuntimeProcessInfo& processInfo, const std::optional<fs::path>& homeDirectory) {
    const std::string name = isolatedRootName(environment, processInfo.processIdentifier);
    // Computed once and used for all three bases, so each candidate is tested against the same
    // protected set.
    const auto protectedRoots = protectedProductStores(fileManager, homeDirectory);

    // The environment override is tried first. A relative or blank value, or one that
    // canonicalises into a protected store, is skipped and the temporary bases are tried instead.
    if (const auto it = processInfo.environment.find(std::string(storageRootVariable));
        it != processInfo.environment.end()) {
        if (const auto base = absoluteDirectoryURL(it->second))
            if (auto root = acceptedRoot(*base / name, *protectedRoots, fileManager)) return *root;
    }
    if (const auto temporary = fileManager.temporaryDirectory())
        if (auto root = acceptedRoot(*temporary / "Kelvora-Runtime" / name, *protectedRoots, fileManager)) return *root;
    if (const auto fallback = fileManager.fallbackTemporaryDirectory())
        if (auto root = acceptedRoot(*fallback / name, *protectedRoots, fileManager)) return *root;

    // The canonical form is tried first, then the lexical form, then the raw path. Each later form
    // is used only when the earlier one cannot be computed, so a path is always returned.
    const fs::path failClosed = fs::path(failClosedBase) / name;
    if (auto canonical = canonicalFileURL(failClosed, fileManager)) return *canonical;
    if (auto lexical = lexicallyNormalizedFileURL(failClosed)) return *lexical;
    return failClosed;
}

fs::path productionApplicationSupportDirectory(const std::optional<fs::path>& accountHomeDirectory) {
    const auto library = productionLibraryDirectory(accountHomeDirectory);
    return library ? productApplicationSupportDirectory(*library, productFolderName) : fs::path(missingAccountHome);
}

fs::path cacheDirectory(std::string_view name, ImportAIFeedbackEnvironment environment,
                        const RuntimeFileManager& fileManager, const RuntimeProcessInfo& processInfo,
                        const std::optional<fs::path>& accountHomeDirectory) {
    // Production paths come from the account home passed in, not from $HOME, so a changed
    // environment variable cannot move production data.
    if (environment == ImportAIFeedbackEnvironment::prod) return productionCachesDirectory(accountHomeDirectory) / name;
    return isolatedRuntimeRoot(environment, fileManager, processInfo) / "Caches" / name;
}

fs::path thumbnailCacheDirectory() { return cacheDirectory(thumbnailCacheFolderName); }

fs::path identityCacheDirectory(ImportAIFeedbackEnvironment environment, const RuntimeFileManager& fileManager,
                                const RuntimeProcessInfo& processInfo,
                                const std::optional<fs::path>& accountHomeDirectory) {
    if (environment == ImportAIFeedbackEnvironment::prod)
        return productionCachesDirectory(accountHomeDirectory) / "ImportPhotoIdentity";
    return isolatedRuntimeRoot(environment, fileManager, processInfo) / "ImportPhotoIdentity";
}

fs::path identityGuardDirectory(ImportAIFeedbackEnvironment environment, const RuntimeFileManager& fileManager,
                                const RuntimeProcessInfo& processInfo,
                                const std::optional<fs::path>& accountHomeDirectory) {
    if (environment == ImportAIFeedbackEnvironment::prod)
        return productionApplicationSupportDirectory(accountHomeDirectory) / "ImportPhotoIdentityGuards";
    return isolatedRuntimeRoot(environment, fileManager, processInfo) / "ImportPhotoIdentityGuards";
}

fs::path writableRoot(ImportAIFeedbackEnvironment environment, const RuntimeFileManager& fileManager,
                      const RuntimeProcessInfo& processInfo, const std::optional<fs::path>& accountHomeDirectory) {
    if (environment == ImportAIFeedbackEnvironment::prod)
        return productionApplicationSupportDirectory(accountHomeDirectory);
    return isolatedRuntimeRoot(environment, fileManager, processInfo);
}

fs::path preferencesDirectory(ImportAIFeedbackEnvironment environment, const RuntimeFileManager& fileManager,
                              const RuntimeProcessInfo& processInfo,
                              const std::optional<fs::path>& accountHomeDirectory) {
    if (environment == ImportAIFeedbackEnvironment::prod) {
        const auto library = productionLibraryDirectory(accountHomeDirectory);
        return library ? productPreferencesDirectory(*library) : fs::path(missingAccountHome);
    }
    return isolatedRuntimeRoot(environment, fileManager, processInfo) / "Preferences";
}

std::optional<fs::path> judgedNonProductionLocation(const fs::path& url, StorageNodeKind kind,
                                                    const RuntimeFileManager& fileManager,
                                                    const std::optional<fs::path>& homeDirectory) {
    auto canonical = canonicalFileURL(url, fileManager);
    if (!canonical) return std::nullopt;
    if (protectedProductStores(fileManager, homeDirectory)->containsCanonical(*canonical)) return std::nullopt;
    struct stat st {};
    // A missing node (ENOENT) counts as safe because nothing is there yet. Any other lstat
    // failure, such as EACCES, rejects the location.
    if (::lstat(canonical->c_str(), &st) != 0) {
        if (errno == ENOENT) return canonical;
        return std::nullopt;
    }
    switch (kind) {
        case StorageNodeKind::directory:
            if (S_ISDIR(st.st_mode)) return canonical;
            break;
        case StorageNodeKind::file:
            // A regular file with more than one hard link is rejected, because the same data is
            // also reachable under another name.
            if (S_ISREG(st.st_mode) && st.st_nlink == 1) return canonical;
            break;
    }
    return std::nullopt;
}

bool isSafeNonProductionStorageURL(const fs::path& url, StorageNodeKind kind, const RuntimeFileManager& fileManager,
                                   const std::optional<fs::path>& homeDirectory) {
    if (isProductionEnvironment()) return true;
    return judgedNonProductionLocation(url, kind, fileManager, homeDirectory).has_value();
}

fs::path isolatedNonProductionStorageURL(const fs::path& requestedURL, StorageNodeKind kind,
                                         std::string_view quarantineNamespace, ImportAIFeedbackEnvironment environment,
                                         const RuntimeFileManager& fileManager,
                                         const std::optional<fs::path>& homeDirectory) {
    if (isProductionEnvironment()) return requestedURL;
    ProductStoreOperationScope operation;  // the safety test and the quarantine root share the roots
    if (auto judged = judgedNonProductionLocation(requestedURL, kind, fileManager, homeDirectory)) return *judged;
    const fs::path quarantine =
        isolatedRuntimeRoot(environment, fileManager, RuntimeProcessInfo::current(), homeDirectory) /
        "RejectedRuntimeStorageInjection" / sanitizedPathComponent(quarantineNamespace) / Uuid::random().lowercased();
    if (kind == StorageNodeKind::directory) return quarantine;
    // "." and ".." would step out of the fresh folder; they count as no name.
    const std::string name = requestedURL.filename().native();
    // A rejected file request for /some/dir/store.sqlite becomes <quarantine>/store.sqlite.
    return quarantine / (name.empty() || name == "." || name == ".." ? std::string("rejected-store") : name);
}

std::string sanitizedPathComponent(std::string_view text) {
    // Created once and never freed. If the C.UTF-8 locale cannot be created, the handle is null,
    // and among non-ASCII characters only those in the mark table are kept.
    static const locale_t utf8Locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string result;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        // n is the byte length of the character decoded at i; zero marks an invalid byte, which is
        // replaced and skipped one byte at a time.
        const std::size_t n = utf8::decode(text, i, c);
        if (n == 0) {
            result += '-';  // a byte that is not part of valid UTF-8
            ++i;
            continue;
        }
        const auto wide = static_cast<wint_t>(c);
        // ASCII goes through std::isalnum; other characters go through iswalnum_l under C.UTF-8 or
        // through the mark table. Kept characters are copied as their original bytes, so
        // "Café/../x" gives "Café----x".
        const bool keep = c == U'-' || c == U'_' || (c < 0x80 ? std::isalnum(static_cast<int>(c)) != 0
                                                              : (utf8Locale && ::iswalnum_l(wide, utf8Locale)) ||
                                                                    isMark(wide));
        if (keep) result.append(text.substr(i, n));
        else result += '-';
        i += n;
    }
    // Each decoded character or bad byte adds at least one byte to the result, so only empty input
    // reaches the "runtime-store" default.
    return result.empty() ? std::string("runtime-store") : result;
}

}  // namespace kelvora::KelvoraRuntimeStorage
