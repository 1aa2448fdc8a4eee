#pragma once
// The file-system facts the storage layer asks of its surroundings: where a
// symbolic link points, the per-user temporary folder and the user's home
// folder. Tests derive from it to point those at folders of their own.

#include <filesystem>
#include <optional>
#include <string>

namespace kelvora {

// Thread-safe: the default implementation keeps no state; subclasses used in
// tests must be immutable once shared.
class RuntimeFileManager {
public:
    virtual ~RuntimeFileManager() = default;

    // The text stored in the symbolic link at `path` (not resolved), or none
    // when `path` is not a link, does not exist or cannot be read.
    virtual std::optional<std::string> destinationOfSymbolicLink(const std::string& path) const;

    // The per-user temporary folder: $XDG_RUNTIME_DIR when it is an absolute
    // path to a real directory owned by the effective user with no group or
    // other permission bits; otherwise /tmp/Kelvora-Runtime-<uid>, created
    // with mode 0700 when missing and accepted only under the same owner,
    // kind and mode checks. None when neither passes (the caller fails
    // closed). May create that one folder; blocks on the file system.
    virtual std::optional<std::filesystem::path> temporaryDirectory() const;

    // The system-wide temporary area tried after temporaryDirectory():
    // verifiedPerUserTmpDirectory(). May create that folder.
    virtual std::optional<std::filesystem::path> fallbackTemporaryDirectory() const;

    // The home folder as the environment reports it: $HOME when it is an
    // absolute path, else the account home, else "/". Not the account home
    // that production roots use (see currentAccountHomeDirectory()).
    virtual std::filesystem::path homeDirectoryForCurrentUser() const;

    static const RuntimeFileManager& defaultManager();
};

// `path` when it is (after creating it with mode 0700 when missing) a real
// directory, not a link, owned by the effective user, with no group or other
// permission bits; none otherwise. An existing folder is never changed.
std::optional<std::filesystem::path> verifiedPrivateDirectory(const std::filesystem::path& path);

// The per-user folder below /tmp that stands in for a system-wide temporary
// area: verifiedPrivateDirectory("/tmp/Kelvora-Runtime-<effective uid>"), so a
// folder of that name that someone else made is never used.
std::optional<std::filesystem::path> verifiedPerUserTmpDirectory();

}  // namespace kelvora
