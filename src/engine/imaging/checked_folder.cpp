/*
 * Opens a folder with O_NOFOLLOW and keeps the descriptor only when the kernel's path for it
 * equals the requested path and lies outside the product stores.
 */
#include "engine/imaging/checked_folder.h"

#include <fcntl.h>

#include "engine/runtime/secure_directory.h"

namespace kelvora::imaging_io {

UniqueFd openCheckedFolder(const std::filesystem::path& folder, const RuntimeFileManager& fileManager,
                           const std::optional<std::filesystem::path>& homeDirectory) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return {};
    const auto actual = KelvoraRuntimeStorage::descriptorURL(fd.get());
    // The comparison is exact, so any difference from `folder`, such as a link in an ancestor that
    // the kernel resolves, rejects the descriptor.
    if (!actual || *actual != folder ||
        !KelvoraRuntimeStorage::descriptorIsOutsideProductStores(fd.get(), fileManager, homeDirectory))
        return {};
    return fd;
}

}  // namespace kelvora::imaging_io
