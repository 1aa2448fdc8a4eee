/*
 * Implements the file-system queries of RuntimeFileManager: reading a link's stored text, handing
 * out per-user temporary folders, and finding the home folder. Both temporary-folder methods add
 * the effective uid to their area's folder name and pass the result to verifiedPrivateDirectory.
 * That function creates the folder when it is missing, then inspects it with lstat and returns it
 * only if it passes the ownership and mode test.
 */
#include "engine/runtime/runtime_file_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "engine/runtime/product_store_paths.h"

namespace kelvora {
namespace {

// A real directory (not a link) owned by the effective user, with no group or
// other permission bits.
bool isPrivateDirectory(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    // lstat, not stat, so a link carrying the folder's name is judged as a link and rejected. The
    // mask 077 covers every group and other bit, so mode 0700 passes and 0750 fails.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::optional<std::string> RuntimeFileManager::destinationOfSymbolicLink(const std::string& path) const {
    std::string buffer(256, '\0');
    for (;;) {
        // readlink adds no terminating null and silently truncates to the buffer size. A result
        // that fills the buffer may therefore be cut short, so the loop doubles the buffer (256,
        // 512, 1024, and so on) until the returned length is shorter than the buffer.
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::filesystem::path> verifiedPrivateDirectory(const std::filesystem::path& path) {
    // EEXIST is accepted because an existing folder is judged by the check below rather than
    // altered. The umask can only narrow the requested 0700.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!isPrivateDirectory(path)) return std::nullopt;
    return path;
}

RuntimeFileManager::RuntimeFileManager(std::filesystem::path temporaryArea, std::filesystem::path fallbackArea)
    : temporaryArea_(std::move(temporaryArea)), fallbackArea_(std::move(fallbackArea)) {}

std::optional<std::filesystem::path> RuntimeFileManager::temporaryDirectory() const {
    return verifiedPrivateDirectory(temporaryArea_ / ("Kelvora-" + std::to_string(::geteuid())));
}

std::optional<std::filesystem::path> RuntimeFileManager::fallbackTemporaryDirectory() const {
    return verifiedPrivateDirectory(fallbackArea_ / ("Kelvora-Runtime-" + std::to_string(::geteuid())));
}

std::filesystem::path RuntimeFileManager::homeDirectoryForCurrentUser() const {
    // Only an absolute $HOME is taken; an unset, empty or relative value falls through to the
    // account home.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    if (auto account = KelvoraRuntimeStorage::currentAccountHomeDirectory()) return *account;
    return "/";
}

const RuntimeFileManager& RuntimeFileManager::defaultManager() {
    // Never destroyed: the log writer walks the storage roots with it while
    // the process stops.
    static const auto* manager = new RuntimeFileManager();
    return *manager;
}

}  // namespace kelvora
