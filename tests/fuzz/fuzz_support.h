#pragma once
// What the fuzz targets share: a private scratch folder for the process (the
// runtime storage root points into it, so no target touches a real store),
// files written from an input, and an input cut in two at a separator.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/unique_fd.h"

namespace kelvora::fuzz {

// The process's scratch folder, made on first use with
// KELVORA_RUNTIME_STORAGE_ROOT set to its "runtime" folder, removed at exit.
const std::filesystem::path& scratch();

// Replaces the file at `path` (folders made as needed) with `bytes`.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// `path` opened read-only; invalid when it cannot be.
UniqueFd openForReading(const std::filesystem::path& path);

// The input before and after the first `separator` (all of it and nothing
// when it holds none).
std::pair<std::string_view, std::string_view> split(std::string_view input, std::string_view separator);

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Stops the process with `what` on standard error: a broken promise of the
// code under test, which the fuzzing engine reports as a crash.
[[noreturn]] void fail(std::string_view what);

}  // namespace kelvora::fuzz
