/*
 * Unpacks a ZIP archive from an already-open descriptor into a destination folder, one entry at a
 * time. It reads with libarchive and writes with descriptor-relative calls. Each header is checked
 * for count, name, path shape, link and file type before anything is created. The entry's folders
 * are then walked one name at a time from the destination descriptor, and the file's data is
 * streamed through one reusable buffer. A running byte count shared by all entries enforces the
 * size budget, each file is held to its declared size, and any failure returns at once, leaving
 * earlier entries on disk.
 */
#include "engine/modelpacks/model_update_archive_extractor.h"

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/text_split.h"
#include "base/unique_fd.h"

namespace kelvora {
namespace {

// Lets the unique_ptr free the reader on every return path, including early failures.
struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

std::unexpected<ModelUpdateError> failure(std::string text) {
    return std::unexpected(ModelUpdateError{ModelUpdateError::Case::extractionFailed, std::move(text)});
}

// Uses libarchive's message for the reader's last error, or an empty text when there is none.
std::unexpected<ModelUpdateError> libraryFailure(archive* a) {
    const char* message = archive_error_string(a);
    return failure(message ? std::string(message) : std::string());
}

// A zero errno still yields a message, reported as EIO's.
std::string errnoText(int code) { return std::generic_category().message(code != 0 ? code : EIO); }

// Opens (creating when missing) the folder `name` inside `parent` without
// following a link, so nothing in the archive's tree can lead outside it.
std::expected<UniqueFd, std::string> openOrCreateFolder(int parent, const std::string& name) {
    // EEXIST is accepted so several entries can share a folder. The open then refuses a link at
    // that name through O_NOFOLLOW, and anything that is not a directory through O_DIRECTORY.
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errnoText(errno));
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(errnoText(errno));
    return fd;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    // write may accept fewer bytes than asked, so the loop advances by what was written. EINTR
    // retries; any other error returns false with errno left for the caller's message.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::expected<void, ModelUpdateError> extractModelUpdateArchive(int archiveFd, std::uint64_t archiveSize,
                                                                const std::filesystem::path& destination,
                                                                const ModelUpdateArchiveLimits& limits) {
    // The destination is resolved once; every entry is then created relative
    // to this descriptor, so links above the destination do not matter and
    // links below it are never followed.
    UniqueFd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return failure("the folder " + destination.string() + " could not be opened: " + errnoText(errno) + ".");

    std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
    if (!reader) return failure("out of memory");
    archive_read_support_format_zip(reader.get());
    // Reads from the descriptor in 64 KiB blocks, starting at its current offset.
    if (archive_read_open_fd(reader.get(), archiveFd, 64 * 1024) != ARCHIVE_OK) return libraryFailure(reader.get());

    // The division test avoids forming archiveSize times maximumExpansion when that product would
    // exceed the total; a zero expansion is treated as 1 for the division. Example: a 100 MiB
    // archive with factor 8 and a 4 GiB total gets 800 MiB. A 1 GiB archive is above 4 GiB / 8 =
    // 512 MiB and gets 4 GiB.
    const std::uint64_t expansionLimit =
        archiveSize > limits.maximumTotalBytes / std::max<std::uint64_t>(limits.maximumExpansion, 1)
            ? limits.maximumTotalBytes
            : archiveSize * limits.maximumExpansion;
    const std::uint64_t budget = std::min(expansionLimit, limits.maximumTotalBytes);
    const auto overBudget = [&] {
        return failure("the archive unpacks to more than " + std::to_string(budget) + " bytes.");
    };
    // Running totals across all entries: bytes written and headers seen.
    std::uint64_t written = 0;
    std::uint64_t entries = 0;
    // One 256 KiB buffer is reused for every file's data.
    std::string buffer(256 * 1024, '\0');

    for (;;) {
        archive_entry* entry = nullptr;
        const int header = archive_read_next_header(reader.get(), &entry);
        if (header == ARCHIVE_EOF) break;
        // ARCHIVE_OK and ARCHIVE_WARN carry on; only worse results fail.
        if (header < ARCHIVE_WARN) return libraryFailure(reader.get());
        // Counted before any other check on the entry, so skipped and folder entries count toward
        // the limit too.
        if (++entries > limits.maximumEntries)
            return failure("the archive holds more than " + std::to_string(limits.maximumEntries) + " entries.");
        const char* rawName = archive_entry_pathname(entry);
        if (!rawName || !*rawName) return failure("an archive entry has no usable name.");
        const std::string name(rawName);
        // A release is a few folders deep with short names; longer paths only
        // serve to exhaust the file system's own limits.
        if (name.size() > limits.maximumPathBytes)
            return failure("an archive entry's path is longer than " + std::to_string(limits.maximumPathBytes) +
                           " bytes.");
        if (name.front() == '/') return failure("the archive entry \"" + name + "\" has an absolute path.");
        // Splitting keeps every piece, so ".." is found anywhere; "a/../b" is refused even though
        // it would stay inside.
        const auto pieces = splitKeepingEmpty(name, '/');
        if (std::ranges::find(pieces, std::string_view("..")) != pieces.end())
            return failure("the archive entry \"" + name + "\" leaves its folder.");
        const auto type = archive_entry_filetype(entry);
        // Link checks come before the type check, so the reported reason names the link.
        if (archive_entry_hardlink(entry)) return failure("the archive entry \"" + name + "\" is a hard link.");
        if (type == AE_IFLNK || archive_entry_symlink(entry))
            return failure("the archive entry \"" + name + "\" is a symbolic link.");
        if (type != AE_IFREG && type != AE_IFDIR)
            return failure("the archive entry \"" + name + "\" is neither a file nor a folder.");

        // Empty and "." pieces are dropped, so "./a//b/" becomes ["a", "b"], and depth is counted
        // on these names.
        std::vector<std::string> named;
        for (const auto piece : pieces)
            if (!piece.empty() && piece != ".") named.emplace_back(piece);
        if (named.size() > limits.maximumPathDepth)
            return failure("the archive entry \"" + name + "\" is more than " +
                           std::to_string(limits.maximumPathDepth) + " levels deep.");
        // An entry such as "./" names nothing and is passed over without creating anything.
        if (named.empty()) continue;
        // Metadata of the system that made the archive, never part of a release.
        if (named.front() == "__MACOSX" || named.back().starts_with("._")) {
            // The entry's data is skipped before moving on to the next header.
            archive_read_data_skip(reader.get());
            continue;
        }

        const bool isFile = type == AE_IFREG;
        // A size is used only for a file whose header sets one, and a negative value is clamped to
        // 0. `budget - written` cannot underflow, because written only grows after a check that
        // keeps it within budget.
        const bool sizeDeclared = isFile && archive_entry_size_is_set(entry) != 0;
        const std::uint64_t declared =
            sizeDeclared ? static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)) : 0;
        if (sizeDeclared && declared > budget - written) return overBudget();

        // Walk (creating) the folders, then create the file in the last one.
        const std::size_t folderCount = isFile ? named.size() - 1 : named.size();
        // `folder` keeps the latest opened descriptor alive while `current` refers to it, and each
        // step closes the previous one. The first level uses the destination descriptor.
        UniqueFd folder;
        int current = root.get();
        for (std::size_t i = 0; i < folderCount; ++i) {
            auto next = openOrCreateFolder(current, named[i]);
            if (!next) return failure("the archive entry \"" + name + "\" could not be unpacked: " + next.error() + ".");
            folder = std::move(*next);
            current = folder.get();
        }
        if (!isFile) continue;

        // O_TRUNC overwrites an earlier entry of the same name, and O_NOFOLLOW refuses a link
        // already present at that name.
        UniqueFd file(::openat(current, named.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                               0600));
        if (!file)
            return failure("the archive entry \"" + name + "\" could not be unpacked: " + errnoText(errno) + ".");
        std::uint64_t entryBytes = 0;
        for (;;) {
            const la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
            if (n < 0) return libraryFailure(reader.get());
            if (n == 0) break;
            const auto count = static_cast<std::uint64_t>(n);
            // The budget is checked before writing, so the total never passes it, not even by one
            // buffer.
            if (count > budget - written) return overBudget();
            // Data beyond the declared size is refused before it is written.
            if (sizeDeclared && count > declared - entryBytes)
                return failure("the archive entry \"" + name + "\" holds more data than it declares.");
            if (!writeAll(file.get(), buffer.data(), static_cast<std::size_t>(n)))
                return failure("the archive entry \"" + name + "\" could not be unpacked: " + errnoText(errno) + ".");
            written += count;
            entryBytes += count;
        }
        // A short file is refused too, so a completed file holds exactly its declared size.
        if (sizeDeclared && entryBytes != declared)
            return failure("the archive entry \"" + name + "\" ends before its declared size.");
        // Closing explicitly surfaces errors reported at close; release keeps the guard from
        // closing the descriptor a second time.
        if (::close(file.release()) != 0)
            return failure("the archive entry \"" + name + "\" could not be unpacked: " + errnoText(errno) + ".");
    }
    return {};
}

}  // namespace kelvora
