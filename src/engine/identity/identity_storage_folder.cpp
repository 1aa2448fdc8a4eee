#include "engine/identity/identity_storage_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/unique_fd.h"
#include "base/uuid.h"

namespace kelvora {

namespace {

bool validName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool writeAll(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

class DescriptorFolder final : public IdentityStorageFolder {
public:
    explicit DescriptorFolder(UniqueFd fd) : fd_(std::move(fd)) {}

    std::optional<std::string> readData(std::string_view name) const override {
        if (!validName(name)) return std::nullopt;
        UniqueFd file(::openat(fd_.get(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!file) return std::nullopt;
        struct stat st {};
        if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return std::nullopt;
        std::string data;
        std::vector<char> buffer(64 * 1024);
        while (true) {
            ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            if (n == 0) break;
            data.append(buffer.data(), static_cast<std::size_t>(n));
        }
        return data;
    }

    bool fileExists(std::string_view name) const override {
        if (!validName(name)) return false;
        struct stat st {};
        if (::fstatat(fd_.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        return S_ISREG(st.st_mode) && st.st_nlink == 1;
    }

    bool writeDataAtomically(std::string_view data, std::string_view name, std::uint16_t permissions) const override {
        if (!validName(name)) return false;
        struct stat existing {};
        if (::fstatat(fd_.get(), std::string(name).c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
            (!S_ISREG(existing.st_mode) || existing.st_nlink != 1))
            return false;
        std::string temporary(".");
        temporary.append(name).append(".").append(Uuid::random().lowercased()).append(".tmp");
        UniqueFd file(::openat(fd_.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               static_cast<mode_t>(permissions)));
        if (!file) return false;
        bool ok = ::fchmod(file.get(), static_cast<mode_t>(permissions)) == 0 && writeAll(file.get(), data) &&
                  ::fsync(file.get()) == 0;
        file.reset();
        if (!ok || ::renameat(fd_.get(), temporary.c_str(), fd_.get(), std::string(name).c_str()) != 0) {
            ::unlinkat(fd_.get(), temporary.c_str(), 0);
            return false;
        }
        ::fsync(fd_.get());
        return true;
    }

    bool removeFile(std::string_view name) const override {
        if (!validName(name)) return false;
        struct stat st {};
        if (::fstatat(fd_.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
        return ::unlinkat(fd_.get(), std::string(name).c_str(), 0) == 0 || errno == ENOENT;
    }

private:
    UniqueFd fd_;
};

}  // namespace

std::shared_ptr<IdentityStorageFolder> IdentityStorageFolder::open(const std::filesystem::path& url,
                                                                   bool createIfNeeded,
                                                                   const IdentityStorageContext& context) {
    std::filesystem::path normal = url.lexically_normal();
    if (!normal.is_absolute()) return nullptr;
    UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current) return nullptr;
    for (const auto& component : normal.relative_path()) {
        std::string name = component.string();
        if (name.empty()) continue;
        if (name == "." || name == "..") return nullptr;
        UniqueFd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next && errno == ENOENT && createIfNeeded) {
            if (::mkdirat(current.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return nullptr;
            next = UniqueFd(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next) return nullptr;
        current = std::move(next);
    }
    if (context.ioPreparationHook) context.ioPreparationHook();
    return std::make_shared<DescriptorFolder>(std::move(current));
}

}  // namespace kelvora
