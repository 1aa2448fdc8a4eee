#pragma once
// ProbeScrollList: a photo list the UI probe can scroll. The probe finds a
// shown list by its objectName and asks it to bring one photo's row to the
// middle of its viewport; the list knows nothing else of the probe.
//
// Main thread only.

#include <filesystem>

namespace kelvora {

class ProbeScrollList {
public:
    virtual ~ProbeScrollList() = default;
    // Scrolls the photo's row to the centre of the viewport at once (no
    // animation); false, with nothing moved, when the list shows no row of it.
    virtual bool scrollPhotoToCenter(const std::filesystem::path& id) = 0;
};

}  // namespace kelvora
