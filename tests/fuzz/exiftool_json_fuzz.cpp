// exiftool's "-j" output, read into the photo's short EXIF summary.

#include <cstdint>

#include "engine/imaging/photo_exif_service.h"
#include "fuzz/fuzz_support.h"

using namespace kelvora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)PhotoExifService::summary(fuzz::text(data, size));
    return 0;
}
