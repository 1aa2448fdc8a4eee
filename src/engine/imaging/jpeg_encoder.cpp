/*
 * Encodes an Image into JPEG bytes in memory with TurboJPEG, choosing pixel layout and chroma
 * subsampling from the image's format; a null or empty image, or any failed compression, yields
 * nullopt.
 */
#include "engine/imaging/jpeg_encoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace kelvora {

std::optional<std::string> encodeJPEG(const Image& image, int quality) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
    int pixelFormat = TJPF_RGB;
    // Colour images are encoded with 4:2:0 chroma subsampling; greyscale has no chroma to
    // subsample.
    int subsampling = TJSAMP_420;
    switch (image.format()) {
        case Image::Format::gray8:
            pixelFormat = TJPF_GRAY;
            subsampling = TJSAMP_GRAY;
            break;
        case Image::Format::rgb8: pixelFormat = TJPF_RGB; break;
        case Image::Format::rgba8:
        // RGBX reads four bytes a pixel and ignores the fourth, so the alpha byte is skipped as it
        // stands.
        case Image::Format::rgba8Premultiplied: pixelFormat = TJPF_RGBX; break;
    }
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
    if (!handle) return std::nullopt;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // The stride is passed as the row pitch, so padded rows are read correctly; quality is
    // clamped, so 0 becomes 1 and 150 becomes 100.
    const int rc = tjCompress2(handle.get(), image.data(), image.width(), static_cast<int>(image.stride()),
                               image.height(), pixelFormat, &jpeg, &size, subsampling, std::clamp(quality, 1, 100),
                               TJFLAG_ACCURATEDCT);
    // Frees TurboJPEG's buffer on every return, including failure, after the string below has
    // copied it.
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(jpeg, tjFree);
    if (rc != 0 || !jpeg || size == 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(jpeg), size);
}

}  // namespace kelvora
