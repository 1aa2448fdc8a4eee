#pragma once
// Capture dates of listed photos: the date the camera wrote into the file
// (source `metadata`, trusted for bursts wherever the photo sits), else the
// file-date rule of `fastCaptureDateInfo`. Each file's head is read once and
// bounded (capture_date_reader.h).

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "engine/sources/source_enumeration.h"
#include "engine/sources/source_keys.h"

namespace kelvora {

// Runs `work(i)` for every i below `count` on the "capture-dates" pool, with
// the calling thread taking part, so the call completes even when that pool
// has been shut down; returns when every call has returned. `work` must be
// safe to run on several threads at once. Never call it on the main thread.
void forEachFileInParallel(std::size_t count, std::function<void(std::size_t)> work);

// One file: its metadata date, else the file-date rule over `values`. Any thread.
ImportScannerStatics::CaptureDateInfo captureDateInfo(const std::filesystem::path& url,
                                                      const std::optional<FileResourceValues>& values,
                                                      bool trustsFileSystemDate);

// The same for the entry `name` of the folder open at `dirFd`, opened
// without following a link; `values` are that entry's listed status. Any thread.
ImportScannerStatics::CaptureDateInfo captureDateInfo(int dirFd, const char* name,
                                                      const std::optional<FileResourceValues>& values,
                                                      bool trustsFileSystemDate);

// The same for a file already open at `fd`, whose status `values` was read
// from that descriptor. Any thread.
ImportScannerStatics::CaptureDateInfo captureDateInfoOfOpenFile(int fd, const std::optional<FileResourceValues>& values,
                                                                bool trustsFileSystemDate);

// The dates of `files`, in their order. The reads run in parallel on the
// "capture-dates" pool, with the calling thread taking part, so the call
// completes even when that pool has been shut down. Blocks the caller until
// every file is done (never call it on the main thread). After `stop` is
// requested, files not yet read take the file-date rule.
std::vector<ImportScannerStatics::CaptureDateInfo> captureDateInfos(std::span<const SourcePhotoFile> files,
                                                                    bool trustsFileSystemDate,
                                                                    std::stop_token stop = {});

}  // namespace kelvora
