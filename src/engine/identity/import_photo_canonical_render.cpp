#include "engine/identity/import_photo_canonical_render.h"

#include <fmt/format.h>

#include "base/sha256.h"
#include "engine/identity/canonical_pixels.h"
#include "engine/identity/source_witness.h"
#include "engine/imaging/import_photo_visual_decoder.h"
#include "engine/imaging/photo_decoder.h"
#include "engine/imaging/photo_metadata.h"
#include "engine/imaging/tiff_parser.h"

namespace kelvora {

namespace {

canonical_pixels::SourceLayout layoutOf(Image::Format format) {
    switch (format) {
    case Image::Format::gray8: return canonical_pixels::SourceLayout::gray8;
    case Image::Format::rgb8: return canonical_pixels::SourceLayout::rgb8;
    case Image::Format::rgba8: return canonical_pixels::SourceLayout::rgba8;
    case Image::Format::rgba8Premultiplied: return canonical_pixels::SourceLayout::rgba8Premultiplied;
    }
    return canonical_pixels::SourceLayout::rgba8;
}

// Identity renders never accept damaged data: a photo cut short would
// otherwise get an id for its grey-filled or partly read pixels.
constexpr photo_decoder::DecodeOptions kIdentityDecoding{.maxPixelSize = 0, .failOnCorruptData = true};

std::optional<Image> decodeFile(const CanonicalRenderContext& context, const std::filesystem::path& url) {
    if (context.decoder) return context.decoder(url);
    auto decoded = ImportPhotoVisualDecoder::rawImage(url, kIdentityDecoding);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

std::optional<Image> decodeBytes(std::span<const std::uint8_t> bytes) {
    switch (photo_decoder::sniff(bytes)) {
    case photo_decoder::FileKind::jpeg: return photo_decoder::decodeJPEG(bytes, kIdentityDecoding);
    case photo_decoder::FileKind::tiff:
        if (auto image = photo_decoder::decodeTIFF(bytes, kIdentityDecoding)) return image;
        return photo_decoder::decodeTIFFAsRGBA(bytes, kIdentityDecoding);
    case photo_decoder::FileKind::heif: return photo_decoder::decodeHEIF(bytes, kIdentityDecoding);
    case photo_decoder::FileKind::unknown: return std::nullopt;
    }
    return std::nullopt;
}

// The orientation image 0 of the encoded bytes declares; `up` when none or invalid.
ImageDisplayOrientation declaredOrientation(std::span<const std::uint8_t> bytes) {
    std::optional<ImageDisplayOrientation> found;
    switch (photo_decoder::sniff(bytes)) {
    case photo_decoder::FileKind::jpeg:
        if (auto header = photo_metadata::readJPEGHeader(bytes); header && header->exifOrientation)
            if (*header->exifOrientation >= 0)
                found = imageDisplayOrientationFromRawValue(static_cast<std::uint32_t>(*header->exifOrientation));
        break;
    case photo_decoder::FileKind::tiff:
        if (auto parser = TIFFParser::make(bytes, bytes.size()))
            if (auto value = parser->orientationValue(); value && *value >= 0)
                found = imageDisplayOrientationFromRawValue(static_cast<std::uint32_t>(*value));
        break;
    case photo_decoder::FileKind::heif: found = photo_metadata::readHEIFOrientation(bytes); break;
    case photo_decoder::FileKind::unknown: break;
    }
    return found.value_or(ImageDisplayOrientation::up);
}

std::vector<std::uint8_t> digestInput(const std::string& text, const std::vector<std::uint8_t>& pixels) {
    std::vector<std::uint8_t> input;
    input.reserve(text.size() + pixels.size());
    input.insert(input.end(), text.begin(), text.end());
    input.insert(input.end(), pixels.begin(), pixels.end());
    return input;
}

std::string digestOf(const std::string& text, const std::vector<std::uint8_t>& pixels) {
    Sha256 hash;
    hash.update(text);
    hash.update(pixels);
    return hash.finishHex();
}

}  // namespace

std::expected<ImportPhotoCanonicalRender, ImportPhotoIdentityError> canonicalRender(const Image& displayImage) {
    if (displayImage.isNull() || displayImage.width() <= 0 || displayImage.height() <= 0)
        return std::unexpected(ImportPhotoIdentityError::canonicalRenderFailed());
    canonical_pixels::PixelSource source{displayImage.data(), displayImage.width(), displayImage.height(),
                                         displayImage.stride(), layoutOf(displayImage.format())};
    auto evidence = canonical_pixels::renderEvidence(source, kCanonicalEvidenceMaxPixelSize);
    if (!evidence) {
        return std::unexpected(evidence.error() == canonical_pixels::RenderFailure::noPixels
                                   ? ImportPhotoIdentityError::canonicalRenderFailed()
                                   : ImportPhotoIdentityError::canonicalContextUnavailable());
    }
    try {
        auto primary = canonical_pixels::downsampleRGBA8(evidence->evidence, kCanonicalPrimaryMaxPixelSize);
        ImportPhotoCanonicalRender render;
        render.primaryPixels = std::move(primary.pixels);
        render.primaryWidth = primary.width;
        render.primaryHeight = primary.height;
        render.verificationWidth = render.collisionWidth = render.guardWidth = evidence->evidence.width;
        render.verificationHeight = render.collisionHeight = render.guardHeight = evidence->evidence.height;
        render.verificationPixels = evidence->evidence.pixels;
        render.collisionPixels = evidence->evidence.pixels;
        render.guardPixels = std::move(evidence->evidence.pixels);
        render.sourcePixelWidth = displayImage.width();
        render.sourcePixelHeight = displayImage.height();
        render.fullVisualDigest = std::move(evidence->fullVisualDigest);
        return render;
    } catch (const std::bad_alloc&) {
        return std::unexpected(ImportPhotoIdentityError::canonicalContextUnavailable());
    }
}

std::optional<std::string> canonicalFullVisualEvidenceDigest(const Image& image) {
    if (image.isNull()) return std::nullopt;
    return canonical_pixels::fullVisualDigest(
        {image.data(), image.width(), image.height(), image.stride(), layoutOf(image.format())});
}

ImportPhotoDecodedVisualHandoff& handoffStore(const CanonicalRenderContext& context) {
    return context.handoff ? *context.handoff : ImportPhotoDecodedVisualHandoff::shared();
}

std::optional<Image> decodeUprightForIdentity(const std::filesystem::path& url, const CanonicalRenderContext& context) {
    std::optional<ImageDisplayOrientation> orientation;
    if (context.registeredOrientation) orientation = context.registeredOrientation(url);
    if (!orientation) orientation = metadataOrientation(url);
    auto decoded = decodeFile(context, url);
    if (!decoded) return std::nullopt;
    return applying(*orientation, *decoded);
}

std::expected<UprightCanonicalRender, ImportPhotoIdentityError> renderFile(const std::filesystem::path& url,
                                                                           const CanonicalRenderContext& context) {
    auto before = sourceRevisionWitness(url);
    if (!before) return std::unexpected(ImportPhotoIdentityError::unreadableImage(url.string()));
    auto display = decodeUprightForIdentity(url, context);
    if (!display) return std::unexpected(ImportPhotoIdentityError::unreadableImage(url.string()));
    auto render = canonicalRender(*display);
    if (!render) return std::unexpected(render.error());
    auto after = sourceRevisionWitness(url);
    if (!after || *after != *before) return std::unexpected(ImportPhotoIdentityError::canonicalRenderFailed());
    return UprightCanonicalRender{std::move(*render), std::move(*display), std::move(before)};
}

std::expected<ImportPhotoCanonicalRender, ImportPhotoIdentityError> canonicalRender(
    const std::filesystem::path& url, const CanonicalRenderContext& context) {
    auto rendered = renderFile(url, context);
    if (!rendered) return std::unexpected(rendered.error());
    rendered->render.decodedVisualHandoff =
        handoffStore(context).publish(std::move(rendered->display), url, rendered->revisionWitness);
    return std::move(rendered->render);
}

std::expected<UprightCanonicalRender, ImportPhotoIdentityError> renderBytes(
    std::span<const std::uint8_t> immutableData, const std::filesystem::path& handoffURL,
    std::optional<ImageDisplayOrientation> orientationOverride) {
    auto decoded = decodeBytes(immutableData);
    if (!decoded) return std::unexpected(ImportPhotoIdentityError::unreadableImage(handoffURL.string()));
    ImageDisplayOrientation orientation = orientationOverride ? *orientationOverride : declaredOrientation(immutableData);
    Image display = applying(orientation, *decoded);
    decoded.reset();
    auto render = canonicalRender(display);
    if (!render) return std::unexpected(render.error());
    return UprightCanonicalRender{std::move(*render), std::move(display), std::nullopt};
}

std::expected<UprightCanonicalRender, ImportPhotoIdentityError> renderPreview(
    const RawFullPreviewProvider::ExtractedPreview& preview, const CanonicalRenderContext& context) {
    if (preview.bytes.empty() || context.decoder) return renderFile(preview.url, context);
    std::optional<ImageDisplayOrientation> orientation;
    if (context.registeredOrientation) orientation = context.registeredOrientation(preview.url);
    return renderBytes(preview.bytes, preview.url, orientation);
}

std::expected<ImportPhotoCanonicalRender, ImportPhotoIdentityError> canonicalRender(
    std::span<const std::uint8_t> immutableData, const std::filesystem::path& handoffURL,
    std::optional<ImageDisplayOrientation> orientationOverride, const CanonicalRenderContext& context,
    const std::optional<std::string>& revisionWitness) {
    auto rendered = renderBytes(immutableData, handoffURL, orientationOverride);
    if (!rendered) return std::unexpected(rendered.error());
    rendered->render.decodedVisualHandoff =
        handoffStore(context).publish(std::move(rendered->display), handoffURL, revisionWitness);
    return std::move(rendered->render);
}

VisualIdentityDigests visualIdentityDigests(const ImportPhotoCanonicalRender& render) {
    VisualIdentityDigests d;
    d.primaryInput = digestInput(fmt::format("kelvora-photo-v3|canonical-visual-rgba8-v3|visual={}x{}|rgba8|",
                                             render.primaryWidth, render.primaryHeight),
                                 render.primaryPixels);
    d.verificationInput =
        digestInput(fmt::format("kelvora-photo-v3-verify|canonical-visual-rgba8-v3|visual={}x{}|rgba8|",
                                render.verificationWidth, render.verificationHeight),
                    render.verificationPixels);
    d.primary = sha256Hex(std::span<const std::uint8_t>(d.primaryInput));
    d.verification = sha256Hex(std::span<const std::uint8_t>(d.verificationInput));
    return d;
}

std::string makeCanonicalGuardDigest(const ImportPhotoCanonicalRender& render) {
    return digestOf(fmt::format("kelvora-canonical-guard-v3|visual={0}x{1}|sample={0}x{1}|rgba8-source-space|",
                                render.guardWidth, render.guardHeight),
                    render.guardPixels);
}

std::string makeInjectedFullVisualDigest(const ImportPhotoCanonicalRender& render) {
    return digestOf(
        fmt::format("kelvora-injected-full-visual-v1|visual={}x{}|rgba8|", render.guardWidth, render.guardHeight),
        render.guardPixels);
}

namespace ImportPhotoDigestDiagnostics {
namespace {
std::mutex& lock() {
    static std::mutex m;
    return m;
}
Counts& state() {
    static Counts c;
    return c;
}
}  // namespace

void noteRawSourceProvenanceRevalidation() {
    std::lock_guard guard(lock());
    ++state().rawSourceProvenanceRevalidationCount;
}

void noteDerivedPreviewSHA256() {
    std::lock_guard guard(lock());
    ++state().derivedPreviewSHA256Count;
}

Counts counts() {
    std::lock_guard guard(lock());
    return state();
}
}  // namespace ImportPhotoDigestDiagnostics

}  // namespace kelvora
