#pragma once
// The folders in which the identity resolver keeps its own files (cache
// records, collision guards, failure tombstones): a narrow view of the secure
// directory (opened from "/" without following links; only single-link
// regular files are read, replaced or removed; atomic replacement; folders
// created 0700).
//
// Thread-safe: an open folder may be used from several threads. Operations
// block on the disk and never throw; the result alone reports success.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora {

// What every folder open passes on: the file manager, the home folder and a
// hook run after the folder was validated.
struct IdentityStorageContext {
    const RuntimeFileManager* fileManager = &RuntimeFileManager::defaultManager();
    std::optional<std::filesystem::path> homeDirectory;
    std::function<void()> ioPreparationHook;
};

class IdentityStorageFolder {
public:
    // Opens `url` (absolute); with `createIfNeeded` missing folders are made.
    // Null when the folder is missing (and not created), a component is a link
    // or not a folder, or it cannot be opened.
    static std::shared_ptr<IdentityStorageFolder> open(const std::filesystem::path& url, bool createIfNeeded,
                                                       const IdentityStorageContext& context);

    virtual ~IdentityStorageFolder() = default;

    // The whole file (`name` may name a folder below this one); none when it
    // is missing, not a single-link regular file or cannot be read now.
    virtual std::optional<std::string> readData(std::string_view name) const = 0;
    // True when a single-link regular file of that name exists.
    virtual bool fileExists(std::string_view name) const = 0;
    virtual bool writeDataAtomically(std::string_view data, std::string_view name, std::uint16_t permissions) const = 0;
    // True when no file of that name is left.
    virtual bool removeFile(std::string_view name) const = 0;
    // The names directly in this folder, of any kind; none when it cannot be
    // read or holds more than `limit` names.
    virtual std::optional<std::vector<std::string>> entryNames(std::size_t limit) const = 0;
    // A single-link regular file at `relativePath` (which may name a folder
    // below this one), nothing there, or an answer that cannot be had.
    enum class Existence { present, absent, error };
    virtual Existence existence(std::string_view relativePath) const = 0;
};

// The folders one owner (a resolver) opened, reused by its lookups that follow
// shortly after, so a cached lookup does not walk each folder from "/" again.
// A held folder is handed out only for the same path, while the storage root,
// temporary and home variables are unchanged, for at most `holdNanoseconds`
// after it was opened and checked, and while the opened folder still stands
// at the path it was opened at (one read of its descriptor's path): a folder
// moved, removed or replaced (by a link too) is opened and checked afresh,
// and the walk then refuses what it refused before. Every operation on a held
// folder still runs the secure directory's own checks. Nothing is held for a
// context with a preparation hook (each open must run it). Thread-safe.
class HeldIdentityStorageFolders {
public:
    static constexpr std::uint64_t holdNanoseconds = 1'000'000'000;
    static constexpr std::size_t capacity = 8;  // an owner uses a cache and a guard root

    std::shared_ptr<IdentityStorageFolder> open(const std::filesystem::path& url, bool createIfNeeded,
                                                const IdentityStorageContext& context, std::uint64_t nowNanoseconds);
    void forget();

private:
    struct Held {
        std::string inputs;
        std::shared_ptr<IdentityStorageFolder> folder;
        std::filesystem::path openedPath;
        std::uint64_t checkedAt = 0;
        std::uint64_t usedAt = 0;  // last handed out; the least recently used is dropped when full
    };
    std::mutex lock_;
    std::map<std::string, Held> held_;  // by the path asked for
};

// A file of an owner's folders: its folder (a shard or the tombstones' folder)
// and its name there.
struct IdentityStorageLocation {
    std::filesystem::path folder;
    std::string fileName;
};

// How the parts of one owner open its folders: through the folders it holds,
// with its storage context and the uptime of its clock. The context and the
// clock must outlive it. Thread-safe.
class IdentityFolders {
public:
    IdentityFolders(const IdentityStorageContext& context, const Clock& clock) : context_(context), clock_(clock) {}
    IdentityFolders(const IdentityFolders&) = delete;
    IdentityFolders& operator=(const IdentityFolders&) = delete;

    std::shared_ptr<IdentityStorageFolder> open(const std::filesystem::path& url, bool createIfNeeded) const {
        return held_.open(url, createIfNeeded, context_, clock_.uptimeNanoseconds());
    }

private:
    const IdentityStorageContext& context_;
    const Clock& clock_;
    mutable HeldIdentityStorageFolders held_;
};

}  // namespace kelvora
