// A downloaded model-release archive (ZIP), unpacked as the update client
// unpacks it. Whatever the archive holds, nothing lands outside the
// destination, nothing there is a link, and a refused archive's partial
// contents are the caller's to remove (they are removed before the next run).

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "engine/modelpacks/model_update_archive_extractor.h"
#include "fuzz/fuzz_support.h"

using namespace kelvora;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path root = fuzz::scratch() / "archive";
    const fs::path destination = root / "destination";
    std::error_code ignored;
    fs::remove_all(root, ignored);
    fs::create_directories(destination, ignored);
    const fs::path archive = root / "release.zip";
    fuzz::writeFile(archive, fuzz::text(data, size));
    const UniqueFd fd = fuzz::openForReading(archive);
    if (!fd) fuzz::fail("a scratch file could not be opened");

    ModelUpdateArchiveLimits limits;
    limits.maximumTotalBytes = 8u << 20;  // the expansion bound is the one that matters here
    (void)extractModelUpdateArchive(fd.get(), size, destination, limits);

    std::uint64_t unpacked = 0;
    for (auto it = fs::recursive_directory_iterator(destination); it != fs::recursive_directory_iterator(); ++it) {
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) fuzz::fail("an archive left a link behind");
        if (fs::is_regular_file(status)) unpacked += fs::file_size(it->path());
        else if (!fs::is_directory(status)) fuzz::fail("an archive left something that is no file or folder");
    }
    if (unpacked > limits.maximumExpansion * size && unpacked > 0) fuzz::fail("an archive unpacked past its bound");
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path() != destination && entry.path() != archive) fuzz::fail("an archive wrote beside its destination");
    return 0;
}
