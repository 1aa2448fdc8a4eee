/*
 * Orders photos by capture time and then by a collation key of the file name. The key is computed
 * on first use and cached in the order key.
 */
#include "engine/analysis/import_capture_order.h"

#include <cmath>

#include "base/name_order.h"

namespace kelvora {

std::string_view importFileName(const ImportMediaItem& item) {
    // Keeps only the part after the last '/'; a path without one is used whole. The view points
    // into `item.url`.
    std::string_view path = item.url.native();
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    return path;
}

ImportCaptureOrderKey::ImportCaptureOrderKey(const ImportMediaItem& item) : name(importFileName(item)) {
    // A NaN date is left unset, so the photo sorts with undated ones rather than breaking the
    // comparison.
    if (item.captureDate && !std::isnan(item.captureDate->secondsSinceReferenceDate))
        date = item.captureDate->secondsSinceReferenceDate;
}

const std::string& ImportCaptureOrderKey::collationKey() const {
    // Filled on first use and reused by later comparisons.
    if (!nameKey) nameKey = nameSortKey(name);
    return *nameKey;
}

bool fileNameBefore(const ImportCaptureOrderKey& a, const ImportCaptureOrderKey& b) {
    return a.collationKey() < b.collationKey();
}

bool captureOrderBefore(const ImportCaptureOrderKey& a, const ImportCaptureOrderKey& b) {
    // Dated photos come before undated ones. Equal dates, or two missing ones, are ordered by
    // name.
    if (a.date.has_value() != b.date.has_value()) return a.date.has_value();
    if (a.date && *a.date != *b.date) return *a.date < *b.date;
    return fileNameBefore(a, b);
}

}  // namespace kelvora
