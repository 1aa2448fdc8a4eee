// XMP side files next to photos: the reader of the marks, and the update
// that merges new marks into whatever text the file holds. An update that
// is made must read back with the marks it wrote (a merge whose result the
// reader does not see fails every later save of that photo's marks).

#include <cstdint>
#include <filesystem>

#include "engine/sources/xmp_service.h"
#include "fuzz/fuzz_support.h"

using namespace kelvora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::text(data, size);
    (void)XMPService::metadataFromText(text);

    const auto file = fuzz::scratch() / "photos" / "DSC_0001.xmp";
    fuzz::writeFile(file, text);
    (void)XMPService::readMetadataFile(file);

    // The marks written come from the input's size, so each input tries one
    // of the seven kinds of update: rejected, or a rating 0..5 with or
    // without a pick.
    const int choice = static_cast<int>(size % 7);
    const bool rejected = choice == 6;
    const std::int64_t rating = rejected ? -1 : choice % 6;
    const bool picked = !rejected && choice % 2 == 1;
    auto written = XMPService::writeMetadataAtomically(rating, rejected, picked, file, Date{800'000'000});
    if (!written) {
        if (written.error().kind == XMPServiceError::Case::validationFailed)
            fuzz::fail("merged marks did not read back: " + written.error().description());
        return 0;
    }
    const auto read = XMPService::readMetadataFile(file);
    if (read.isRejected != rejected || (!rejected && read.rating != rating) || read.isPicked != picked)
        fuzz::fail("a placed side file does not hold the marks written");
    return 0;
}
