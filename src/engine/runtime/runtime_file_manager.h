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
    // The system-wide areas below which the per-user temporary folders are
    // made: the disk-backed /var/tmp first, /tmp after it. Tests pass folders
    // of their own.
    explicit RuntimeFileManager(std::filesystem::path temporaryArea = "/var/tmp",
                                std::filesystem::path fallbackArea = "/tmp");
    virtual ~RuntimeFileManager() = default;

    // The text stored in the symbolic link at `path` (not resolved), or none
    // when `path` is not a link, does not exist or cannot be read.
    virtual std::optional<std::string> destinationOfSymbolicLink(const std::string& path) const;

    // The per-user temporary folder: /var/tmp/Kelvora-<effective uid>
    // (disk-backed and kept across logins, unlike $XDG_RUNTIME_DIR, which is
    // memory-backed, size-capped and removed at logout), created with mode
    // 0700 when missing and accepted only as a real directory owned by the
    // effective user with no group or other permission bits. None when the
    // check fails: a folder of that name that someone else made, or a link,
    // is never used and never changed. May create that one folder; blocks on
    // the file system.
    virtual std::optional<std::filesystem::path> temporaryDirectory() const;

    // The system-wide temporary area tried after temporaryDirectory():
    // /tmp/Kelvora-Runtime-<effective uid> under the same checks. May create
    // that folder.
    virtual std::optional<std::filesystem::path> fallbackTemporaryDirectory() const;

    // The home folder as the environment reports it: $HOME when it is an
    // absolute path, else the account home, else "/". Not the account home
    // that production roots use (see currentAccountHomeDirectory()).
    virtual std::filesystem::path homeDirectoryForCurrentUser() const;

    static const RuntimeFileManager& defaultManager();

private:
    std::filesystem::path temporaryArea_;
    std::filesystem::path fallbackArea_;
};

// `path` when it is (after creating it with mode 0700 when missing) a real
// directory, not a link, owned by the effective user, with no group or other
// permission bits; none otherwise. An existing folder is never changed.
std::optional<std::filesystem::path> verifiedPrivateDirectory(const std::filesystem::path& path);



}  // namespace kelvora
