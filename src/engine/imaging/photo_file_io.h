#pragma once
// Small POSIX helpers shared by the imaging decoders and parsers: opening a
// photo file read-only as a regular file, and bounded positioned reads. Photo
// files come from camera cards that can be pulled at any moment, so nothing
// here memory-maps a file (a vanished mapping would kill the process).
// All functions are reentrant; none keeps state.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace kelvora::imaging_io {

struct OpenedFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

// Opens `path` read-only and close-on-exec. Absent when it cannot be opened
// or is not a regular file (a FIFO or device is refused without blocking).
std::optional<OpenedFile> openRegularFile(const std::filesystem::path& path);

// Size of the regular file behind `fd`; absent for anything else.
std::optional<std::uint64_t> regularFileSize(int fd);

// Reads exactly out.size() bytes at `offset`, retrying on EINTR and short
// reads. False on an error or when the file ends first.
bool preadExact(int fd, std::span<std::uint8_t> out, std::uint64_t offset);

// Reads the whole file behind `fd` (at most `limit` bytes; larger files give
// absent).
std::optional<std::vector<std::uint8_t>> readWholeFile(int fd, std::uint64_t limit);

// Lower-cased extension of `path` without its dot ("" when none).
std::string lowercaseExtension(const std::filesystem::path& path);

}  // namespace kelvora::imaging_io
