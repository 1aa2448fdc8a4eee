// CR3 files (ISO base media boxes): the box walkers that find Canon's
// "uuid" box in "moov" and the TIFF blocks inside it, for the orientation
// (CMT1) and the capture date (CMT2).

#include <cstdint>
#include <span>

#include "engine/imaging/capture_date_reader.h"
#include "engine/imaging/image_display_orientation.h"
#include "fuzz/fuzz_support.h"

using namespace kelvora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = fuzz::scratch() / "photos" / "IMG_0001.CR3";
    fuzz::writeFile(path, fuzz::text(data, size));
    const UniqueFd fd = fuzz::openForReading(path);
    if (!fd) fuzz::fail("a scratch file could not be opened");
    (void)rawSourceOrientation(fd.get(), path);
    (void)metadataOrientation(path);
    (void)capture_date_reader::readCaptureDate(fd.get(), size);
    (void)capture_date_reader::captureDateFromBytes(std::span<const std::uint8_t>(data, size));
    return 0;
}
