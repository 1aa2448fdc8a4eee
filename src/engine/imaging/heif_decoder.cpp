// HEIF decoding through libheif, with libheif's own geometric transformations
// switched off: the stored primary image is returned, cropped to its clean
// aperture, and its rotation and mirroring are applied once, by our
// orientation rule.
#include <cstring>
#include <memory>

#include <libheif/heif.h>

#include "engine/imaging/photo_decoder.h"
#include "engine/imaging/photo_metadata.h"

namespace kelvora::photo_decoder {

std::optional<Image> decodeHEIF(std::span<const std::uint8_t> bytes, DecodeOptions options) {
    // Input this short is reported as damaged without handing it to libheif.
    if (bytes.size() < 12) {
        noteFailure(options, DecodeFailure::damaged);
        return std::nullopt;
    }
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (!context) return std::nullopt;
    // The context reads `bytes` in place without copying, so the buffer must stay valid while the
    // context and handle are in use.
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code !=
        heif_error_Ok) {
        noteFailure(options, DecodeFailure::damaged);
        return std::nullopt;
    }
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) {
        noteFailure(options, DecodeFailure::damaged);
        return std::nullopt;
    }
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle, heif_image_handle_release);
    // The ispe size is the stored size before any transformation; checking it before decoding
    // rejects oversized images without allocating their pixels.
    const int storedW = heif_image_handle_get_ispe_width(handle.get());
    const int storedH = heif_image_handle_get_ispe_height(handle.get());
    if (storedW <= 0 || storedH <= 0) {
        noteFailure(options, DecodeFailure::damaged);
        return std::nullopt;
    }
    if (storedW > Image::maxSide || storedH > Image::maxSide ||
        std::int64_t{storedW} * storedH > Image::maxPixelCount || !admitted(options, storedW, storedH, bytes.size())) {
        noteFailure(options, DecodeFailure::tooLarge);
        return std::nullopt;
    }
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const bool premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle.get()) != 0;

    std::unique_ptr<heif_decoding_options, decltype(&heif_decoding_options_free)> decoding(heif_decoding_options_alloc(),
                                                                                          heif_decoding_options_free);
    if (!decoding) return std::nullopt;
    // Clean aperture, rotation and mirroring are all skipped, so the decoded plane has the stored
    // width and height that the crop below is measured against.
    decoding->ignore_transformations = 1;
    heif_image* rawImage = nullptr;
    // The chroma is RGBA only when the handle has alpha, which matches the format chosen below, so
    // bytes per pixel agree.
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, decoding.get())
            .code != heif_error_Ok ||
        !rawImage) {
        noteFailure(options, DecodeFailure::damaged);
        return std::nullopt;
    }
    // A shared_ptr is used so the aliasing constructor below can tie the plane's lifetime to the
    // returned image.
    std::shared_ptr<heif_image> decoded(rawImage, heif_image_release);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    if (!plane || w <= 0 || h <= 0 || stride <= 0) return std::nullopt;
    const Image::Format format = alpha ? (premultiplied ? Image::Format::rgba8Premultiplied : Image::Format::rgba8)
                                       : Image::Format::rgb8;
    std::optional<Image> image;
    // Wrapping needs rows on 4-byte boundaries, the same rule `alignedStride` keeps. An RGB image
    // 5 pixels wide with stride 15 fails the test and is copied into a buffer with stride 16, with
    // only 15 bytes copied per row.
    if (stride % 4 == 0 && reinterpret_cast<std::uintptr_t>(plane) % 4 == 0) {
        // libheif's plane is used in place; the image keeps it alive.
        image = Image::wrap(std::shared_ptr<const void>(decoded, plane), plane, w, h, static_cast<std::size_t>(stride),
                            format);
    } else {
        image = Image::allocate(w, h, format);
        if (!image) return std::nullopt;
        const std::size_t rowBytes = static_cast<std::size_t>(w) * image->bytesPerPixel();
        for (int y = 0; y < h; ++y) std::memcpy(image->mutableRow(y), plane + static_cast<std::size_t>(y) * stride, rowBytes);
    }
    // The clean aperture is one of the transformations switched off above; it
    // is a crop of the stored image, applied here.
    if (auto geometry = photo_metadata::readHEIFGeometry(bytes); geometry && geometry->cleanAperture) {
        // When no rectangle is returned, the image is kept uncropped. A failed crop ends the
        // decode with no image.
        if (auto rect = photo_metadata::cleanApertureRect(*geometry->cleanAperture, image->width(), image->height()))
            image = image->cropped(rect->x, rect->y, rect->width, rect->height);
        if (!image) return std::nullopt;
    }
    // A `maxPixelSize` of zero or less means no downscaling.
    if (options.maxPixelSize > 0) return fitWithin(*image, options.maxPixelSize);
    return image;
}

}  // namespace kelvora::photo_decoder
