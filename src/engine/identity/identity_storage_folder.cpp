#include "engine/identity/identity_storage_folder.h"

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
        return directory_->remove(name, KelvoraRuntimeStorage::StorageNodeKind::file);
    }
    std::optional<std::vector<std::string>> entryNames(std::size_t limit) const override {
        return directory_->entryNames(limit);
    }
    Existence existence(std::string_view relativePath) const override {
        using Secure = KelvoraRuntimeStorage::SecureDirectory::Existence;
        switch (directory_->existence(relativePath)) {
        case Secure::present: return Existence::present;
        case Secure::absent: return Existence::absent;
        case Secure::error: return Existence::error;
        }
        return Existence::error;
    }

private:
    std::shared_ptr<KelvoraRuntimeStorage::SecureDirectory> directory_;
};

}  // namespace

std::shared_ptr<IdentityStorageFolder> IdentityStorageFolder::open(const std::filesystem::path& url,
                                                                   bool createIfNeeded,
                                                                   const IdentityStorageContext& context) {
    auto directory = KelvoraRuntimeStorage::secureDirectory(
        url, createIfNeeded, context.fileManager ? *context.fileManager : RuntimeFileManager::defaultManager(),
        context.homeDirectory, context.ioPreparationHook);
    if (!directory) return nullptr;
    return std::make_shared<SecureStorageFolder>(std::move(directory));
}

}  // namespace kelvora
