/*
 * Opens, sizes and reads photo files with plain descriptor calls. openRegularFile opens without
 * blocking and then relies on regularFileSize, whose fstat check refuses anything but a regular
 * file. readWholeFile sizes its buffer from that same check and fills it with preadExact.
 * preadExact uses positioned reads, so it never moves the descriptor's shared offset.
 */
#include "engine/imaging/photo_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kelvora::imaging_io {

std::optional<std::uint64_t> regularFileSize(int fd) {
    struct stat st {};
    // A negative st_size is refused so the cast below cannot wrap; directories, FIFOs and devices
    // all give none.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<OpenedFile> openRegularFile(const std::filesystem::path& path) {
    // O_NONBLOCK keeps a FIFO from blocking the open; it has no effect on the
    // reads of a regular file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return std::nullopt;
    auto size = regularFileSize(fd.get());
    if (!size) return std::nullopt;
    return OpenedFile{std::move(fd), *size};
}

bool preadExact(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Zero bytes before `out` is full means the file ended early, for example because it
        // shrank after its size was taken; without this the loop would spin forever.
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> readWholeFile(int fd, std::uint64_t limit) {
    auto size = regularFileSize(fd);
    if (!size || *size > limit) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(*size));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (!preadExact(fd, bytes, 0)) return std::nullopt;
    return bytes;
}

std::string lowercaseExtension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

}  // namespace kelvora::imaging_io
