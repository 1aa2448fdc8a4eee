// The JPEG and HEIF header readers the scanner and the viewers use: JPEG
// marker segments with their EXIF orientation, a HEIF primary image's
// rotation, mirroring, clean aperture and size, the capture date of either,
// and the displayed pixel size. A clean aperture's rectangle lies inside the
// image it crops.

#include <cstdint>
#include <span>

#include "engine/imaging/capture_date_reader.h"
#include "engine/imaging/image_display_orientation.h"
#include "engine/imaging/photo_metadata.h"
#include "fuzz/fuzz_support.h"

using namespace kelvora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)photo_metadata::readJPEGHeader(bytes);
    (void)photo_metadata::readHEIFOrientation(bytes);
    if (auto geometry = photo_metadata::readHEIFGeometry(bytes); geometry && geometry->cleanAperture) {
        const int w = static_cast<int>(std::min<std::uint32_t>(geometry->imageWidth, 1u << 20));
        const int h = static_cast<int>(std::min<std::uint32_t>(geometry->imageHeight, 1u << 20));
        if (auto rect = photo_metadata::cleanApertureRect(*geometry->cleanAperture, w, h)) {
            if (rect->x < 0 || rect->y < 0 || rect->width <= 0 || rect->height <= 0 || rect->x > w - rect->width ||
                rect->y > h - rect->height)
                fuzz::fail("a clean aperture's rectangle lies outside its image");
        }
    }
    (void)capture_date_reader::captureDateFromBytes(bytes);

    for (const char* name : {"DSC_0001.JPG", "IMG_0001.HEIC"}) {
        const auto path = fuzz::scratch() / "photos" / name;
        fuzz::writeFile(path, fuzz::text(data, size));
        const UniqueFd fd = fuzz::openForReading(path);
        if (!fd) fuzz::fail("a scratch file could not be opened");
        (void)photo_metadata::readJPEGHeader(fd.get(), 0, size);
        (void)photo_metadata::readHEIFOrientation(fd.get(), size);
        (void)capture_date_reader::readCaptureDate(fd.get(), size);
        (void)photo_metadata::primaryPhotoPixelSize(path);
        (void)metadataOrientation(path);
    }
    return 0;
}
