#pragma once
// Opening a folder of our own caches for work by descriptor (listing it,
// reading or running a program inside it): opened without following a
// symbolic link, and kept only when the kernel reports exactly the path that
// was asked for and that path lies outside the protected product stores.

#include <filesystem>
#include <optional>

#include "base/unique_fd.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora::imaging_io {

// A read-only, close-on-exec descriptor of `folder`; invalid when it cannot be
// opened, is reached through a link elsewhere or lies in a product store.
// Blocks on the file system; any thread.
UniqueFd openCheckedFolder(const std::filesystem::path& folder,
                           const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager(),
                           const std::optional<std::filesystem::path>& homeDirectory = std::nullopt);

}  // namespace kelvora::imaging_io
