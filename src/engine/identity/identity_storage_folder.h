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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace kelvora
