#include "engine/runtime/product_store_paths.h"

#include <locale.h>
#include <pwd.h>
#include <unistd.h>
#include <wctype.h>

#include <cstdint>
#include <vector>

#include "engine/runtime/utf8_scan.h"

namespace kelvora::KelvoraRuntimeStorage {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> splitNonEmpty(const std::string& path) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        const std::size_t stop = end == std::string::npos ? path.size() : end;
        if (stop > start) pieces.push_back(path.substr(start, stop - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pieces;
}

std::string joinAbsolute(const std::vector<std::string>& pieces, std::size_t count) {
    if (count == 0) return "/";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += '/';
        out += pieces[i];
    }
    return out;
}

fs::path appendingComponent(const std::string& base, const std::string& component) {
    return base == "/" ? fs::path("/" + component) : fs::path(base + "/" + component);
}

// Canonical form, else lexical normal form, else the path itself.
fs::path bestEffortCanonical(const fs::path& url, const RuntimeFileManager& fileManager) {
    if (auto canonical = canonicalFileURL(url, fileManager)) return *canonical;
    if (auto lexical = lexicallyNormalizedFileURL(url)) return *lexical;
    return url;
}

// Unicode simple lower-casing through the locale-independent C.UTF-8 tables,
// whatever locale the process runs in.
std::string lowercased(const std::string& text) {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t n = utf8::decode(text, i, c);
        if (n == 0) {
            out += text[i++];
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        } else if (utf8) {
            utf8::encode(static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8)), out);
        } else {
            out.append(text, i, n);
        }
        i += n;
    }
    return out;
}

}  // namespace

std::optional<fs::path> currentAccountHomeDirectory() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    for (;;) {
        const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found) return std::nullopt;
        break;
    }
    if (!found->pw_dir) return std::nullopt;
    const std::string home = found->pw_dir;
    if (home.empty() || home.front() != '/') return std::nullopt;
    return fs::path(home);
}

std::optional<fs::path> lexicallyNormalizedFileURL(const fs::path& url) {
    const std::string& path = url.native();
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    std::vector<std::string> stack;
    for (auto& piece : splitNonEmpty(path)) {
        if (piece == ".") continue;
        if (piece == "..") {
            if (!stack.empty()) stack.pop_back();
            continue;
        }
        stack.push_back(std::move(piece));
    }
    return fs::path(joinAbsolute(stack, stack.size()));
}

std::optional<fs::path> canonicalFileURL(const fs::path& url, const RuntimeFileManager& fileManager, int symlinkDepth) {
    if (symlinkDepth > maximumSymlinkDepth) return std::nullopt;
    const auto normal = lexicallyNormalizedFileURL(url);
    if (!normal) return std::nullopt;
    const std::vector<std::string> components = splitNonEmpty(normal->native());
    std::string current = "/";
    for (std::size_t i = 0; i < components.size(); ++i) {
        const fs::path candidate = appendingComponent(current, components[i]);
        if (auto destination = fileManager.destinationOfSymbolicLink(candidate.native())) {
            std::string next = !destination->empty() && destination->front() == '/'
                                   ? *destination
                                   : appendingComponent(current, *destination).native();
            for (std::size_t k = i + 1; k < components.size(); ++k) next += "/" + components[k];
            return canonicalFileURL(next, fileManager, symlinkDepth + 1);
        }
        current = candidate.native();
    }
    return lexicallyNormalizedFileURL(current);
}

std::string comparisonPath(const fs::path& url, const RuntimeFileManager& fileManager) {
    return lowercased(bestEffortCanonical(url, fileManager).native());
}

fs::path productApplicationSupportDirectory(const fs::path& home, std::string_view name) {
    return home / ".local" / "share" / name;
}

fs::path productCachesDirectory(const fs::path& home, std::string_view name) {
    return home / ".cache" / name;
}

fs::path productLogsDirectory(const fs::path& home, std::string_view name) {
    return home / ".local" / "state" / name / "Logs";
}

fs::path productPreferencesDirectory(const fs::path& home) {
    return home / ".config" / "Kelvora";
}

const std::vector<fs::path>& productInstallPrefixes() {
    static const std::vector<fs::path> prefixes = {
        "/opt/kelvora", "/opt/kelvora-dev", "/opt/kelvora-baseline", "/opt/Dovi Selvane", "/opt/DoviSelvane",
    };
    return prefixes;
}

std::vector<fs::path> protectedProductStoreRoots(const RuntimeFileManager& fileManager,
                                                 const std::optional<fs::path>& homeDirectory) {
    std::vector<fs::path> homes;
    if (auto account = currentAccountHomeDirectory()) homes.push_back(*account);
    // The default manager's home always, so an injected file manager cannot
    // hide the real home's product folders.
    homes.push_back(RuntimeFileManager::defaultManager().homeDirectoryForCurrentUser());
    if (homeDirectory) homes.push_back(*homeDirectory);

    std::vector<fs::path> roots;
    for (const auto& home : homes) {
        const fs::path base = bestEffortCanonical(home, fileManager);
        for (const char* product : {"Kelvora", "DoviSelvane"})
            roots.push_back(productApplicationSupportDirectory(base, product));
        for (const char* product : {"Kelvora", "DoviSelvane"})
            roots.push_back(productCachesDirectory(base, product));
        for (const char* product : {"Kelvora", "DoviSelvane"})
            roots.push_back(productLogsDirectory(base, product));
        roots.push_back(productPreferencesDirectory(base));
    }
    for (const auto& prefix : productInstallPrefixes()) roots.push_back(prefix);
    for (auto& root : roots) root = bestEffortCanonical(root, fileManager);
    return roots;
}

bool isInsideProtectedProductStore(const fs::path& url, const std::vector<fs::path>& protectedRoots,
                                   const RuntimeFileManager& fileManager) {
    const std::string path = comparisonPath(url, fileManager);
    for (const auto& root : protectedRoots) {
        const std::string rootPath = comparisonPath(root, fileManager);
        if (path == rootPath) return true;
        if (path.size() > rootPath.size() && path.compare(0, rootPath.size(), rootPath) == 0 &&
            path[rootPath.size()] == '/')
            return true;
    }
    return false;
}

bool isProtectedProductStoreURL(const fs::path& url, const RuntimeFileManager& fileManager,
                                const std::optional<fs::path>& homeDirectory) {
    const auto canonical = canonicalFileURL(url, fileManager);
    if (!canonical) return true;
    return isInsideProtectedProductStore(*canonical, protectedProductStoreRoots(fileManager, homeDirectory), fileManager);
}

}  // namespace kelvora::KelvoraRuntimeStorage
