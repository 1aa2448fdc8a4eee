#pragma once
// The photo record and the small values that select photos: where a capture
// date came from, the compare selection and one Best Shots entry. Plain values;
// the scanner owns the list of records on the main thread and hands copies to
// background work.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/date.h"
#include "engine/core/enum_strings.h"
#include "engine/core/import_photo_identity.h"

namespace kelvora {

enum class ImportCaptureDateSource { metadata, cameraFileSystem, fileSystem, unknown };

template <> struct EnumStrings<ImportCaptureDateSource> {
    using E = ImportCaptureDateSource;
    static constexpr std::string_view typeName = "ImportCaptureDateSource";
    static constexpr std::array<EnumCase<E>, 4> cases{{
        {E::metadata, "metadata"},
        {E::cameraFileSystem, "cameraFileSystem"},
        {E::fileSystem, "fileSystem"},
        {E::unknown, "unknown"},
    }};
};

// True for dates read from capture metadata or from a trusted camera card.
constexpr bool isReliableForBurstGrouping(ImportCaptureDateSource source) {
    return source == ImportCaptureDateSource::metadata || source == ImportCaptureDateSource::cameraFileSystem;
}

// One photo file of the current source. `id`, `url`, `cacheRevisionKey` and
// `legacyCacheRevisionKey` are fixed when the record is made; the rest change
// on a copy that replaces the record in the scanner's list. Equality and
// hashing cover all fourteen fields, so any change makes a record unequal to
// its predecessor.
struct ImportMediaItem {
    std::filesystem::path id;
    std::filesystem::path url;
    std::string cacheRevisionKey;
    std::optional<std::string> legacyCacheRevisionKey;
    std::optional<std::string> stablePhotoID;
    ImportPhotoIdentityStatus identityStatus = ImportPhotoIdentityStatus::unknown;
    std::optional<std::string> identityAlgorithmVersion;
    std::optional<std::string> assetSHA256;
    std::optional<std::filesystem::path> previewURL;
    std::int64_t rating = 0;
    bool isPicked = false;
    bool isRejected = false;
    std::optional<Date> captureDate;
    ImportCaptureDateSource captureDateSource = ImportCaptureDateSource::unknown;

    bool operator==(const ImportMediaItem&) const = default;

    // The one keeper rule: picked or rated 1 or more, and not rejected.
    bool isKeeper() const { return (isPicked || rating >= 1) && !isRejected; }
    // The record's own fields claim a current verified identity: status
    // verified, the current identity algorithm, a four-part stable photo id
    // and a 64-digit lower-case SHA-256. A claim only; the identity registry
    // still has to confirm the binding.
    bool claimsCurrentVerifiedIdentity() const;
};

std::size_t hashValue(const ImportMediaItem& item);

// The photos chosen for the compare view, in pane order.
struct ImportCompareSelection {
    std::vector<ImportMediaItem> items;

    bool operator==(const ImportCompareSelection&) const = default;

    // The items' paths in list order joined by "::" (empty for no items).
    std::string id() const;
};

// One entry of the Best Shots list. Equality only, no hashing.
struct ImportBestShotCandidate {
    std::string burstID;
    std::string burstTitle;
    std::int64_t burstIndex = 0;
    std::int64_t burstPhotoCount = 0;
    ImportMediaItem item;
    std::int64_t rankInBurst = 0;
    std::optional<double> burstScore;
    std::optional<double> globalScore;

    bool operator==(const ImportBestShotCandidate&) const = default;

    const std::filesystem::path& id() const { return item.id; }
};

}  // namespace kelvora

template <> struct std::hash<kelvora::ImportMediaItem> {
    std::size_t operator()(const kelvora::ImportMediaItem& v) const { return kelvora::hashValue(v); }
};
