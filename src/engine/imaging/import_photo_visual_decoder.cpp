#include "engine/imaging/import_photo_visual_decoder.h"

#include "engine/imaging/photo_decoder.h"

namespace kelvora::ImportPhotoVisualDecoder {

std::expected<Image, ZuzazadeZidevCoreMLError> rawImage(const std::filesystem::path& path,
                                                        photo_decoder::DecodeOptions options) {
    if (auto image = photo_decoder::decodePhotoFile(path, options)) return *image;
    if (auto image = photo_decoder::decodePhotoFileFallback(path, options)) return *image;
    return std::unexpected(ZuzazadeZidevCoreMLError::unreadableImage(path.string()));
}

}  // namespace kelvora::ImportPhotoVisualDecoder
