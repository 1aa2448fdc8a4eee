/*
 * Builds the inspector rows from a summary. Each label is paired with a pointer to its field, so
 * one loop keeps the display order and drops values that are absent or empty.
 */
#include "engine/core/photo_exif_summary.h"

#include <utility>

namespace kelvora {

std::vector<PhotoExifRow> PhotoExifSummary::rows() const {
    const std::pair<const char*, const std::optional<std::string>*> fields[] = {
        {"Date", &capturedAt}, {"Camera", &camera},   {"Lens", &lens},
        {"ISO", &iso},         {"Aperture", &aperture}, {"Shutter", &shutter},
        {"Focal Length", &focalLength}, {"Dimensions", &dimensions},
    };
    std::vector<PhotoExifRow> result;
    for (const auto& [label, value] : fields)
        if (*value && !(*value)->empty()) result.push_back({label, **value});
    return result;
}

}  // namespace kelvora
