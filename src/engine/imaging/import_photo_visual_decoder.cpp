#include "engine/imaging/import_photo_visual_decoder.h"

#include <limits>

#include "engine/imaging/decode_memory_budget.h"
#include "engine/imaging/photo_decoder.h"

namespace kelvora::ImportPhotoVisualDecoder {

namespace {

using photo_decoder::DecodeFailure;

// Admits an image whose size its encoded bytes can hold and for which the
// budget has room; keeps the share of the last admitted image.
class AnalysisDecodeWatch final : public photo_decoder::DecodeWatch {
public:
    bool admit(std::int64_t width, std::int64_t height, std::uint64_t encodedBytes) override {
        share.reset();  // an earlier candidate failed; its pixels are gone
        const std::int64_t pixels = width * height;
        const std::uint64_t plausible =
            encodedBytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / maximumPixelsPerEncodedByte)
                ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                : encodedBytes * static_cast<std::uint64_t>(maximumPixelsPerEncodedByte);
        if (pixels <= 0 || static_cast<std::uint64_t>(pixels) > plausible) return false;
        share = DecodeMemoryBudget::shared().reserve(static_cast<std::uint64_t>(pixels) * 4);
        return share != nullptr;
    }

    std::shared_ptr<const void> share;
};

// Pixels of an image together with what else must live as long as they do.
struct HeldPixels {
    Image pixels;
    std::shared_ptr<const void> share;
};

Image holding(const Image& image, std::shared_ptr<const void> share) {
    if (!share || image.isNull()) return image;
    auto held = std::make_shared<const HeldPixels>(HeldPixels{image, std::move(share)});
    return Image::wrap(held, image.data(), image.width(), image.height(), image.stride(), image.format());
}

}  // namespace

std::expected<Image, ZuzazadeZidevCoreMLError> rawImage(const std::filesystem::path& path,
                                                        photo_decoder::DecodeOptions options) {
    if (auto image = photo_decoder::decodePhotoFile(path, options)) return *image;
    if (auto image = photo_decoder::decodePhotoFileFallback(path, options)) return *image;
    return std::unexpected(ZuzazadeZidevCoreMLError::unreadableImage(path.string()));
}

std::expected<Image, ZuzazadeZidevCoreMLError> analysisImage(const std::filesystem::path& path,
                                                             ImageDisplayOrientation orientation) {
    AnalysisDecodeWatch watch;
    photo_decoder::DecodeOptions options;
    options.failOnCorruptData = true;
    options.watch = &watch;
    auto image = rawImage(path, options);
    if (image) return holding(applying(orientation, *image), std::move(watch.share));
    switch (watch.failure().value_or(DecodeFailure::unsupported)) {
        case DecodeFailure::tooLarge:
            return std::unexpected(ZuzazadeZidevCoreMLError::unreadableImage(path.string(), UnreadableImageCause::tooLarge));
        case DecodeFailure::damaged:
            return std::unexpected(ZuzazadeZidevCoreMLError::unreadableImage(path.string(), UnreadableImageCause::damaged));
        case DecodeFailure::readFailed:
            return std::unexpected(
                ZuzazadeZidevCoreMLError::unreadableImage(path.string(), UnreadableImageCause::readFailed));
        case DecodeFailure::unsupported: break;
    }
    return std::unexpected(image.error());
}

}  // namespace kelvora::ImportPhotoVisualDecoder
