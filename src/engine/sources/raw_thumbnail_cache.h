#pragma once
// The RAW thumbnail cache: small JPEGs in the per-user "ImportPreviews"
// folder, one flat file per source photo and source cache key, named
// "<stem>__<key>.jpg". The lookup only reuses a valid file (removing an
// invalid one); the preparation reuses one or makes one, from the embedded
// preview JPEG, the largest embedded JPEG, the full-size preview of the
// full-preview cache, or by converting the source. Neither keeps state
// besides the folder opened a moment ago (reused for a second while it still
// stands at its path); any thread. All file work goes through a secure
// directory opened on the cache folder. New thumbnails are put on stable
// storage by the shared preview flush lane.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora::ImportScannerStatics {

// Longest file name the folder accepts (NAME_MAX on Linux file systems).
inline constexpr std::size_t maximumThumbnailNameBytes = 255;

// The thumbnail's file name for a source and key, or none when the key holds
// "/" or NUL or is too long to leave room for any stem. A name over 255 bytes
// keeps a prefix of the stem cut on a UTF-8 boundary, then "-" and the first
// 16 hex digits of the SHA-256 of the whole stem (stem bytes are never
// re-encoded).
std::optional<std::string> thumbnailFileName(const std::filesystem::path& source, std::string_view sourceCacheKey);

// Whether thumbnails may be used for `source` under `sourceCacheKey`: a
// "cache-revision-v2:" key while its witness matches the file; the
// "cache-revision-unverified:" and "raw-full-unverified:" keys never; other
// (legacy) keys always.
bool thumbnailKeyAllows(const std::filesystem::path& source, std::string_view sourceCacheKey);

// A valid existing thumbnail, or none. Removes an invalid file under the
// thumbnail name; never creates the folder.
std::optional<std::filesystem::path> cachedPreviewURL(const std::filesystem::path& source,
                                                      const std::filesystem::path& cacheURL,
                                                      std::string_view sourceCacheKey);

// A valid thumbnail (reused or made now), the full-size preview JPEG of the
// full-preview cache (for a non-RAW source, the source itself), or none.
// Creates the folder (0700) when missing.
std::optional<std::filesystem::path> prepareRawPreview(const std::filesystem::path& source,
                                                       const std::filesystem::path& cacheURL,
                                                       std::string_view sourceCacheKey);

}  // namespace kelvora::ImportScannerStatics
