// TIFF-structured RAW files (NEF, CR2, DNG, ARW and the kin the same walk
// reads) and the extraction of their embedded previews: the IFD walker, the
// declared and scanned JPEG locations, the preview choice, the copy, the
// orientation, the pixel size and the capture date. Every location given
// lies inside the file, and a copied preview is exactly the bytes there.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <vector>

#include "engine/imaging/capture_date_reader.h"
#include "engine/imaging/image_display_orientation.h"
#include "engine/imaging/nikon_embedded_jpeg_extractor.h"
#include "engine/imaging/photo_metadata.h"
#include "engine/imaging/tiff_parser.h"
#include "fuzz/fuzz_support.h"

using namespace kelvora;
using X = NikonEmbeddedJPEGExtractor;

namespace {

void checkInside(const std::vector<EmbeddedJPEGLocation>& locations, std::size_t size) {
    for (const auto& l : locations)
        if (l.length < 0 || l.offset > size || static_cast<std::uint64_t>(l.length) > size - l.offset)
            fuzz::fail("a JPEG location lies outside the file");
}

// A fresh, empty destination for one copy.
UniqueFd destination() {
    const auto path = fuzz::scratch() / "preview.jpg";
    return UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto parser = TIFFParser::make(bytes, size)) {
        (void)parser->orientationValue();
        (void)parser->firstImageSize();
        checkInside(parser->declaredJPEGLocations(), size);
    }

    // The walk takes other turns for Nikon's extensions than for the rest.
    for (const char* name : {"DSC_0001.NEF", "IMG_0001.CR2", "DSC00001.ARW", "IMG_0001.DNG"}) {
        const auto path = fuzz::scratch() / "photos" / name;
        fuzz::writeFile(path, fuzz::text(data, size));
        const UniqueFd fd = fuzz::openForReading(path);
        if (!fd) fuzz::fail("a scratch file could not be opened");

        const auto declared = X::jpegLocations(fd.get());
        checkInside(declared, size);
        checkInside(X::validatedPreviewLocations(fd.get()), size);
        checkInside(X::scannedJPEGLocations(fd.get(), size), size);
        (void)X::choosePreview(declared);
        (void)X::chooseBest(declared);
        (void)X::previewJPEGLocation(path);
        if (auto best = X::bestJPEGLocation(path)) {
            checkInside({*best}, size);
            std::vector<std::uint8_t> retained;
            auto out = destination();
            if (auto copied = X::extractHashing(*best, fd.get(), out.get(), name[0] == 'D', &retained, false)) {
                const auto expected = bytes.subspan(best->offset, static_cast<std::size_t>(best->length));
                if (retained.size() != expected.size() ||
                    (!retained.empty() && std::memcmp(retained.data(), expected.data(), retained.size()) != 0))
                    fuzz::fail("a copied preview differs from the bytes at its location");
            }
        }
        {
            auto out = destination();
            (void)X::extractPreviewJPEG(path, out.get());
        }
        (void)X::tiffOrientationValue(fd.get());
        (void)X::displayOrientation(path);
        (void)rawSourceOrientation(fd.get(), path);
        (void)metadataOrientation(path);
        (void)photo_metadata::primaryPhotoPixelSize(path);
        (void)capture_date_reader::readCaptureDate(fd.get(), size);
    }
    return 0;
}
