#include "engine/modelpacks/model_update_archive_extractor.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/text_split.h"

namespace kelvora {
namespace {

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::unexpected<ModelUpdateError> failure(std::string text) {
    return std::unexpected(ModelUpdateError{ModelUpdateError::Case::extractionFailed, std::move(text)});
}

std::unexpected<ModelUpdateError> libraryFailure(archive* a) {
    const char* message = archive_error_string(a);
    return failure(message ? std::string(message) : std::string());
}

}  // namespace

std::expected<void, ModelUpdateError> extractModelUpdateArchive(int archiveFd, std::uint64_t archiveSize,
                                                                const std::filesystem::path& destination,
                                                                const ModelUpdateArchiveLimits& limits) {
    std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
    std::unique_ptr<archive, WriteDeleter> disk(archive_write_disk_new());
    if (!reader || !disk) return failure("out of memory");
    archive_read_support_format_zip(reader.get());
    // Entries are written below `destination` by absolute path (changing the
    // working folder is not an option in a threaded process), so libarchive's
    // own absolute-path refusal cannot be used; absolute entry names are
    // refused below before the prefix is added.
    archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_fd(reader.get(), archiveFd, 64 * 1024) != ARCHIVE_OK) return libraryFailure(reader.get());

    const std::uint64_t expansionLimit =
        archiveSize > limits.maximumTotalBytes / std::max<std::uint64_t>(limits.maximumExpansion, 1)
            ? limits.maximumTotalBytes
            : archiveSize * limits.maximumExpansion;
    const std::uint64_t budget = std::min(expansionLimit, limits.maximumTotalBytes);
    std::uint64_t written = 0;
    std::uint64_t entries = 0;
    std::string buffer(256 * 1024, '\0');

    for (;;) {
        archive_entry* entry = nullptr;
        const int header = archive_read_next_header(reader.get(), &entry);
        if (header == ARCHIVE_EOF) break;
        if (header < ARCHIVE_WARN) return libraryFailure(reader.get());
        if (++entries > limits.maximumEntries)
            return failure("the archive holds more than " + std::to_string(limits.maximumEntries) + " entries.");
        const char* rawName = archive_entry_pathname(entry);
        if (!rawName || !*rawName) return failure("an archive entry has no usable name.");
        const std::string name(rawName);
        if (name.front() == '/') return failure("the archive entry \"" + name + "\" has an absolute path.");
        const auto pieces = splitKeepingEmpty(name, '/');
        if (std::ranges::find(pieces, std::string_view("..")) != pieces.end())
            return failure("the archive entry \"" + name + "\" leaves its folder.");
        const auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry)) return failure("the archive entry \"" + name + "\" is a hard link.");
        if (type == AE_IFLNK || archive_entry_symlink(entry))
            return failure("the archive entry \"" + name + "\" is a symbolic link.");
        if (type != AE_IFREG && type != AE_IFDIR)
            return failure("the archive entry \"" + name + "\" is neither a file nor a folder.");

        // Metadata of the system that made the archive, never part of a release.
        std::vector<std::string_view> named;
        for (const auto piece : pieces)
            if (!piece.empty()) named.push_back(piece);
        if (named.empty()) continue;
        if (named.front() == "__MACOSX" || named.back().starts_with("._")) {
            archive_read_data_skip(reader.get());
            continue;
        }

        const std::string target = (destination / name).string();
        archive_entry_set_pathname(entry, target.c_str());
        archive_entry_set_perm(entry, type == AE_IFDIR ? 0700 : 0600);
        if (archive_write_header(disk.get(), entry) < ARCHIVE_WARN) return libraryFailure(disk.get());
        if (type == AE_IFREG) {
            for (;;) {
                const la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
                if (n < 0) return libraryFailure(reader.get());
                if (n == 0) break;
                written += static_cast<std::uint64_t>(n);
                if (written > budget)
                    return failure("the archive unpacks to more than " + std::to_string(budget) + " bytes.");
                if (archive_write_data(disk.get(), buffer.data(), static_cast<std::size_t>(n)) < 0)
                    return libraryFailure(disk.get());
            }
        }
        if (archive_write_finish_entry(disk.get()) < ARCHIVE_WARN) return libraryFailure(disk.get());
    }
    if (archive_write_close(disk.get()) < ARCHIVE_WARN) return libraryFailure(disk.get());
    return {};
}

}  // namespace kelvora
