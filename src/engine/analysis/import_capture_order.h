#pragma once
// The one capture order of photos: dated photos first, earlier first, then
// file names in the name order. A date that is not a number counts as no
// date, so it cannot break the order. A key borrows the item's URL (the item
// must outlive it) and takes the name's collation key on the first tie that
// needs it. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "engine/core/import_media_item.h"

namespace kelvora {

struct ImportCaptureOrderKey {
    std::optional<double> date;
    std::string_view name;
    mutable std::optional<std::string> nameKey;

    explicit ImportCaptureOrderKey(const ImportMediaItem& item);
    const std::string& collationKey() const;
};

// The last path component of the item's URL, without copying.
std::string_view importFileName(const ImportMediaItem& item);
bool captureOrderBefore(const ImportCaptureOrderKey& a, const ImportCaptureOrderKey& b);
bool fileNameBefore(const ImportCaptureOrderKey& a, const ImportCaptureOrderKey& b);

}  // namespace kelvora
