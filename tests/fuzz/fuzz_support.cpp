/*
 * Scratch space and small helpers for the fuzz targets: scratch() makes one temporary root per
 * process on first use, points KELVORA_RUNTIME_STORAGE_ROOT at its runtime folder and removes the
 * root at exit; writeFile, openForReading and split serve the targets, and fail reports and
 * aborts.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace kelvora::fuzz {

namespace fs = std::filesystem;

namespace {

fs::path makeScratch() {
    std::string pattern = (fs::temp_directory_path() / "kelvora-fuzz-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, hence the mutable string.
    if (!::mkdtemp(pattern.data())) fail("no scratch folder could be made");
    const fs::path root = pattern;
    ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", (root / "runtime").c_str(), 1);
    // Static, because a lambda passed to atexit cannot capture the path.
    static fs::path removed;
    removed = root;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(removed, ignored);
    });
    return root;
}

}  // namespace

const fs::path& scratch() {
    // Built once, on first call, by a function-local static.
    static const fs::path root = makeScratch();
    return root;
}

void writeFile(const fs::path& path, std::string_view bytes) {
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("a scratch file could not be written: " + path.string());
}

UniqueFd openForReading(const fs::path& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

std::pair<std::string_view, std::string_view> split(std::string_view input, std::string_view separator) {
    const auto at = input.find(separator);
    // Without the separator, the whole input is the first part and the second is empty.
    if (at == std::string_view::npos) return {input, {}};
    return {input.substr(0, at), input.substr(at + separator.size())};
}

void fail(std::string_view what) {
    std::fprintf(stderr, "fuzz target: %.*s\n", static_cast<int>(what.size()), what.data());
    // abort rather than exit, so the fuzzing engine records the input as a crash.
    std::abort();
}

}  // namespace kelvora::fuzz
