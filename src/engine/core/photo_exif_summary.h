#pragma once
// The short EXIF summary a photo inspector shows: eight optional texts, each
// ready for display, and the rows they make. Plain copyable values; any
// thread. Read by PhotoExifService (engine/imaging), shown by the EXIF panel.

#include <optional>
#include <string>
#include <vector>

namespace kelvora {

// One shown line of a summary. Its label identifies it among a summary's rows.
struct PhotoExifRow {
    std::string label;
    std::string value;
    bool operator==(const PhotoExifRow&) const = default;
};

struct PhotoExifSummary {
    std::optional<std::string> capturedAt;   // "2024-05-01 07:30:12"
    std::optional<std::string> camera;       // make and model
    std::optional<std::string> lens;
    std::optional<std::string> iso;
    std::optional<std::string> aperture;     // "f/5.6"
    std::optional<std::string> shutter;      // as exiftool writes it
    std::optional<std::string> focalLength;  // as exiftool writes it
    std::optional<std::string> dimensions;   // "6000 x 4000"

    bool operator==(const PhotoExifSummary&) const = default;

    // One row per field that is present and not empty, always in the order
    // "Date", "Camera", "Lens", "ISO", "Aperture", "Shutter", "Focal Length",
    // "Dimensions". Empty when no field has a value (shown as "No EXIF").
    std::vector<PhotoExifRow> rows() const;
};

}  // namespace kelvora
