/*
 * Opens the identity resolver's storage folders through the runtime's secure directory and keeps
 * recently opened ones for reuse. IdentityStorageFolder::open wraps a freshly opened secure
 * directory in SecureStorageFolder, which forwards each operation unchanged.
 * HeldIdentityStorageFolders::open reuses a held folder only after checking three things: the
 * environment inputs still match, the last check is recent, and the folder's descriptor still
 * resolves to the path it was opened at. Otherwise it opens the folder again and replaces the
 * entry, evicting the least recently used entry when full. The map is read and changed under
 * lock_. The slow open and the descriptor check run outside it.
 */
#include "engine/identity/identity_storage_folder.h"

#include <algorithm>
#include <cstdlib>

#include "engine/runtime/secure_directory.h"

namespace kelvora {

namespace {

// Every operation goes through the secure directory, which refuses links and
// multiply linked files and, outside production, the product stores.
class SecureStorageFolder final : public IdentityStorageFolder {
public:
    explicit SecureStorageFolder(std::shared_ptr<KelvoraRuntimeStorage::SecureDirectory> directory)
        : directory_(std::move(directory)) {}

    std::optional<std::string> readData(std::string_view name) const override { return directory_->readData(name); }
    bool fileExists(std::string_view name) const override { return directory_->fileExists(name); }
    bool writeDataAtomically(std::string_view data, std::string_view name, std::uint16_t permissions) const override {
        return directory_->writeDataAtomically(data, name, permissions);
    }
    bool removeFile(std::string_view name) const override {
        // Only a node of file kind is removed; a folder of that name is not.
        return directory_->remove(name, KelvoraRuntimeStorage::StorageNodeKind::file);
    }
    std::optional<std::vector<std::string>> entryNames(std::size_t limit) const override {
        return directory_->entryNames(limit);
    }
    Existence existence(std::string_view relativePath) const override {
        using Secure = KelvoraRuntimeStorage::SecureDirectory::Existence;
        // Each secure directory answer maps to the value of the same name.
        switch (directory_->existence(relativePath)) {
        case Secure::present: return Existence::present;
        case Secure::absent: return Existence::absent;
        case Secure::error: return Existence::error;
        }
        // A value outside the three known ones is reported as an error.
        return Existence::error;
    }

    // This is not part of IdentityStorageFolder. Held folders are always built here as
    // SecureStorageFolder, so HeldIdentityStorageFolders can cast to reach it and read where the
    // folder now stands.
    int descriptor() const { return directory_->descriptor(); }

private:
    std::shared_ptr<KelvoraRuntimeStorage::SecureDirectory> directory_;
};

// What names a folder besides its path: the storage root, temporary and home
// variables (the protected roots are worked out from them).
std::string heldFolderInputs() {
    std::string inputs;
    for (const char* name : {"KELVORA_RUNTIME_STORAGE_ROOT", "TMPDIR", "HOME"}) {
        // An unset variable is written as a marker byte rather than as nothing. An unset variable
        // and one set to an empty value then give different input strings, and a change between
        // them drops held folders.
        const char* value = std::getenv(name);
        inputs.append(value ? value : "\x01").push_back('\0');
    }
    return inputs;
}

}  // namespace

std::shared_ptr<IdentityStorageFolder> IdentityStorageFolder::open(const std::filesystem::path& url,
                                                                   bool createIfNeeded,
                                                                   const IdentityStorageContext& context) {
    // The preparation hook is passed here, so it runs on every direct open.
    auto directory = KelvoraRuntimeStorage::secureDirectory(
        url, createIfNeeded, context.fileManager ? *context.fileManager : RuntimeFileManager::defaultManager(),
        context.homeDirectory, context.ioPreparationHook);
    if (!directory) return nullptr;
    return std::make_shared<SecureStorageFolder>(std::move(directory));
}

std::shared_ptr<IdentityStorageFolder> HeldIdentityStorageFolders::open(const std::filesystem::path& url,
                                                                        bool createIfNeeded,
                                                                        const IdentityStorageContext& context,
                                                                        std::uint64_t nowNanoseconds) {
    // A folder opened with a hook is returned unheld, and held_ is neither read nor changed.
    if (context.ioPreparationHook) return IdentityStorageFolder::open(url, createIfNeeded, context);
    const std::string inputs = heldFolderInputs();
    std::optional<Held> candidate;
    {
        std::lock_guard guard(lock_);
        if (auto it = held_.find(url.native()); it != held_.end()) {
            // The entry is reused only within holdNanoseconds of checkedAt. With checkedAt at 5.0
            // s, a request at 5.8 s reuses it and one at 6.2 s erases it; a reading earlier than
            // checkedAt also erases it. Reuse updates only usedAt, so a folder in constant use is
            // still checked afresh about once a second.
            if (it->second.inputs == inputs && nowNanoseconds >= it->second.checkedAt &&
                nowNanoseconds - it->second.checkedAt <= holdNanoseconds) {
                it->second.usedAt = nowNanoseconds;
                // The entry is copied out, so the descriptor's path can be read after the lock is
                // released.
                candidate = it->second;
            } else
                held_.erase(it);
        }
    }
    if (candidate) {
        const auto* secure = static_cast<const SecureStorageFolder*>(candidate->folder.get());
        const auto now = KelvoraRuntimeStorage::descriptorURL(secure->descriptor());
        // If the path cannot be read or differs, the code falls through to a fresh open, which
        // replaces the entry.
        if (now && *now == candidate->openedPath) return candidate->folder;
    }
    auto directory = KelvoraRuntimeStorage::secureDirectory(
        url, createIfNeeded, context.fileManager ? *context.fileManager : RuntimeFileManager::defaultManager(),
        context.homeDirectory);
    std::lock_guard guard(lock_);
    // The old entry is erased even when the new open fails, so a failed open leaves nothing held
    // for the path.
    held_.erase(url.native());
    if (!directory) return nullptr;
    auto openedPath = KelvoraRuntimeStorage::descriptorURL(directory->descriptor());
    auto folder = std::make_shared<SecureStorageFolder>(std::move(directory));
    // A folder whose opened path cannot be read is still returned, but it is not held, because
    // reuse compares against that path.
    if (openedPath) {
        if (held_.size() >= capacity) {
            // The folder used longest ago goes: the few roots every lookup
            // opens stay held while folders opened once come and go.
            auto oldest = std::ranges::min_element(held_, {}, [](const auto& entry) { return entry.second.usedAt; });
            // For example, with eight folders held, opening a ninth path drops the one with the
            // smallest usedAt.
            held_.erase(oldest);
        }
        // Both the check time and the use time start at this open.
        held_[url.native()] = Held{inputs, folder, std::move(*openedPath), nowNanoseconds, nowNanoseconds};
    }
    return folder;
}

// Folders already handed out stay usable by their holders; only reuse through this object ends.
void HeldIdentityStorageFolders::forget() {
    std::lock_guard guard(lock_);
    held_.clear();
}

}  // namespace kelvora
