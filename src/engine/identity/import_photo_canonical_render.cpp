#include "engine/identity/import_photo_canonical_render.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/sha256.h"
#include "engine/identity/canonical_pixels.h"
#include "engine/runtime/source_witness.h"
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

// The orientation a file is turned by for an identity: the registered one,
// else the file's metadata.
ImageDisplayOrientation uprightOrientation(const std::filesystem::path& url, const CanonicalRenderContext& context) {
    std::optional<ImageDisplayOrientation> orientation;
    if (context.registeredOrientation) orientation = context.registeredOrientation(url);
    if (!orientation) orientation = metadataOrientation(url);
    return *orientation;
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

// The render made of an evidence pass over an upright image of width x height.
std::expected<ImportPhotoCanonicalRender, ImportPhotoIdentityError> renderOfEvidence(
    std::expected<canonical_pixels::EvidenceRender, canonical_pixels::RenderFailure> evidence, std::int64_t width,
    std::int64_t height) {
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
        render.evidencePixels = std::move(evidence->evidence.pixels);
        render.sourcePixelWidth = width;
        render.sourcePixelHeight = height;
        render.fullVisualDigest = std::move(evidence->fullVisualDigest);
        return render;
    } catch (const std::bad_alloc&) {
        return std::unexpected(ImportPhotoIdentityError::canonicalContextUnavailable());
    }
}

// Rows handed from the decoding thread to the thread rendering them.
struct RowFeed {
    std::mutex lock;
    std::condition_variable changed;
    Image image;        // the image being decoded, from its first announcement
    int rowsDone = 0;   // top rows that are final
    int rowsWoken = 0;  // rowsDone when the followers were last woken
    bool ended = false; // the decode returned, whole or not
};

// Rows announced before the followers are woken again: a decoder announces
// every few rows, and a wake for each would cost more than the rows' work.
constexpr int kRowsPerWake = 64;

// Feeds the rows of `feed` to the consumer `start` makes for the image, as
// they are announced; fails when the decode ends before the last row.
// Several followers may follow one feed, each on its own thread.
template <typename Consumer, typename Start>
std::expected<Consumer, canonical_pixels::RenderFailure> followRows(RowFeed& feed, const Start& start) {
    using canonical_pixels::RenderFailure;
    std::unique_lock lock(feed.lock);
    feed.changed.wait(lock, [&] { return !feed.image.isNull() || feed.ended; });
    if (feed.image.isNull()) return std::unexpected(RenderFailure::noPixels);
    const Image image = feed.image;  // keeps the pixels alive whatever the decode does
    lock.unlock();
    std::expected<Consumer, RenderFailure> consumer = start(image);
    if (!consumer) return consumer;
    int done = 0;
    while (done < image.height()) {
        lock.lock();
        feed.changed.wait(lock, [&] { return feed.rowsDone > done || feed.ended; });
        const int ready = feed.rowsDone;
        lock.unlock();
        if (ready <= done) return std::unexpected(RenderFailure::noPixels);
        consumer->add(image.row(done), image.stride(), ready - done);
        done = ready;
    }
    return consumer;
}

// The evidence pass over the rows of `feed` as they are announced, with the
// full-resolution digest a few rows at a time beside it (see
// EvidenceRenderer::add: each row is read from memory once), or without it
// (digestRowsAsDecoded takes it on a thread of its own).
std::expected<canonical_pixels::EvidenceRender, canonical_pixels::RenderFailure> renderRowsAsDecoded(
    RowFeed& feed, bool withDigest) {
    auto renderer = followRows<canonical_pixels::EvidenceRenderer>(feed, [withDigest](const Image& image) {
        return canonical_pixels::EvidenceRenderer::make(image.width(), image.height(), layoutOf(image.format()),
                                                        kCanonicalEvidenceMaxPixelSize, withDigest);
    });
    if (!renderer) return std::unexpected(renderer.error());
    return renderer->finish();
}

// The full-resolution digest of the rows of `feed` as they are announced.
std::expected<std::string, canonical_pixels::RenderFailure> digestRowsAsDecoded(RowFeed& feed) {
    auto digester = followRows<canonical_pixels::FullVisualDigester>(feed, [](const Image& image) {
        return canonical_pixels::FullVisualDigester::make(image.width(), image.height(), layoutOf(image.format()));
    });
    if (!digester) return std::unexpected(digester.error());
    return digester->finish();
}

// A decode of an upright picture that announces its rows as it goes (or not).
using RowDecode = std::function<std::optional<Image>(const photo_decoder::DecodedRows&)>;

struct RenderedDecode {
    std::optional<Image> image;  // none: the picture could not be decoded
    std::expected<ImportPhotoCanonicalRender, ImportPhotoIdentityError> render;
};

// Decodes on this thread while helpers follow the rows as they come,
// hashing the full-resolution digest and downscaling the evidence, so the
// render ends soon after the decode: one helper doing both when decodes run
// on one thread (photo workers share the cores, and the evidence reads each
// row while the digest has just brought it into the cache), else one for
// each (the digest, the longer, then ends soon after a decode on several
// threads). The rows fed to every digest are those the whole-image render
// would take, in the same order. A decode that announced no rows, or not
// those of the image it returned, is rendered whole afterwards. The decoded
// image is shown to `onDecoded` (when set) before the helpers are waited
// for. None when no helper thread can be had.
std::optional<RenderedDecode> renderWhileDecoding(const RowDecode& decode, const DecodedImageHook& onDecoded = {}) {
    RowFeed feed;
    const bool digestApart = photo_decoder::decodesOnSeveralThreads();
    std::future<std::expected<std::string, canonical_pixels::RenderFailure>> hashing;
    std::future<std::expected<canonical_pixels::EvidenceRender, canonical_pixels::RenderFailure>> rendering;
    try {
        if (digestApart) hashing = std::async(std::launch::async, [&feed] { return digestRowsAsDecoded(feed); });
        rendering =
            std::async(std::launch::async, [&feed, digestApart] { return renderRowsAsDecoded(feed, !digestApart); });
    } catch (const std::system_error&) {
        // A helper already started stops waiting for rows (its future waits for it).
        {
            std::lock_guard guard(feed.lock);
            feed.ended = true;
        }
        feed.changed.notify_all();
        return std::nullopt;
    }
    std::optional<Image> image;
    {
        // The helper waits for rows until the decode has ended, however it ends.
        struct EndFeed {
            RowFeed& feed;
            ~EndFeed() {
                {
                    std::lock_guard guard(feed.lock);
                    feed.ended = true;
                }
                feed.changed.notify_all();
            }
        } end{feed};
        image = decode([&feed](const Image& rows, int rowsDone) {
            bool wake = false;
            {
                std::lock_guard guard(feed.lock);
                if (feed.image.isNull()) {
                    feed.image = rows;
                    wake = true;
                }
                if (feed.image.sharesPixelsWith(rows)) {
                    feed.rowsDone = rowsDone;
                    if (rowsDone - feed.rowsWoken >= kRowsPerWake || rowsDone >= feed.image.height()) wake = true;
                }
                if (wake) feed.rowsWoken = feed.rowsDone;
            }
            if (wake) feed.changed.notify_all();
        });
    }
    if (image && onDecoded) onDecoded(*image);
    auto evidence = rendering.get();
    if (hashing.valid()) {
        auto digest = hashing.get();
        if (evidence && digest) evidence->fullVisualDigest = std::move(*digest);
        else if (evidence) evidence = std::unexpected(digest.error());
    }
    if (!image) return RenderedDecode{std::nullopt, std::unexpected(ImportPhotoIdentityError::canonicalRenderFailed())};
    const bool streamed = feed.image.sharesPixelsWith(*image) && feed.image.width() == image->width() &&
                          feed.image.height() == image->height() && feed.image.format() == image->format() &&
                          feed.image.stride() == image->stride();
    if (!streamed || (!evidence && evidence.error() == canonical_pixels::RenderFailure::noPixels))
        return RenderedDecode{image, canonicalRender(*image)};
    return RenderedDecode{image, renderOfEvidence(std::move(evidence), image->width(), image->height())};
}

}  // namespace

std::expected<ImportPhotoCanonicalRender, ImportPhotoIdentityError> canonicalRender(const Image& displayImage) {
    if (displayImage.isNull() || displayImage.width() <= 0 || displayImage.height() <= 0)
        return std::unexpected(ImportPhotoIdentityError::canonicalRenderFailed());
    canonical_pixels::PixelSource source{displayImage.data(), displayImage.width(), displayImage.height(),
                                         displayImage.stride(), layoutOf(displayImage.format())};
    return renderOfEvidence(canonical_pixels::renderEvidence(source, kCanonicalEvidenceMaxPixelSize),
                            displayImage.width(), displayImage.height());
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
    const ImageDisplayOrientation orientation = uprightOrientation(url, context);
    auto decoded = decodeFile(context, url);
    if (!decoded) return std::nullopt;
    return applying(orientation, *decoded);
}

std::expected<UprightCanonicalRender, ImportPhotoIdentityError> renderFile(const std::filesystem::path& url,
                                                                           const CanonicalRenderContext& context) {
    auto before = sourceRevisionWitness(url);
    if (!before) return std::unexpected(ImportPhotoIdentityError::unreadableImage(url.string()));
    std::optional<Image> display;
    std::optional<std::expected<ImportPhotoCanonicalRender, ImportPhotoIdentityError>> render;
    // An upright photo decoded by the shared decoder is rendered while it is
    // decoded; RAW files (their previews) and turned photos after the decode.
    const ImageDisplayOrientation orientation = uprightOrientation(url, context);
    if (!context.decoder && !photo_decoder::isRawExtension(url) && orientation == ImageDisplayOrientation::up) {
        auto rendered = renderWhileDecoding([&](const photo_decoder::DecodedRows& rows) -> std::optional<Image> {
            if (auto image = photo_decoder::decodePhotoFile(url, kIdentityDecoding, rows)) return image;
            return photo_decoder::decodePhotoFileFallback(url, kIdentityDecoding);
        });
        if (rendered) {
            display = std::move(rendered->image);
            if (!display) return std::unexpected(ImportPhotoIdentityError::unreadableImage(url.string()));
            render = std::move(rendered->render);
        }
    }
    if (!render) {
        auto decoded = decodeFile(context, url);
        if (!decoded) return std::unexpected(ImportPhotoIdentityError::unreadableImage(url.string()));
        display = applying(orientation, *decoded);
        decoded.reset();
        render = canonicalRender(*display);
    }
    if (!*render) return std::unexpected(render->error());
    auto after = sourceRevisionWitness(url);
    if (!after || *after != *before) return std::unexpected(ImportPhotoIdentityError::canonicalRenderFailed());
    return UprightCanonicalRender{std::move(**render), std::move(*display), std::move(before)};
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
    std::optional<ImageDisplayOrientation> orientationOverride, const DecodedImageHook& onDecoded) {
    ImageDisplayOrientation orientation = orientationOverride ? *orientationOverride : declaredOrientation(immutableData);
    // Rows of an upright JPEG come out as they are rendered; other
    // orientations are turned after the decode.
    if (orientation == ImageDisplayOrientation::up && photo_decoder::sniff(immutableData) == photo_decoder::FileKind::jpeg) {
        auto rendered = renderWhileDecoding(
            [&](const photo_decoder::DecodedRows& rows) {
                return photo_decoder::decodeJPEG(immutableData, kIdentityDecoding, rows);
            },
            onDecoded);
        if (rendered) {
            if (!rendered->image) return std::unexpected(ImportPhotoIdentityError::unreadableImage(handoffURL.string()));
            if (!rendered->render) return std::unexpected(rendered->render.error());
            return UprightCanonicalRender{std::move(*rendered->render), std::move(*rendered->image), std::nullopt};
        }
    }
    auto decoded = decodeBytes(immutableData);
    if (!decoded) return std::unexpected(ImportPhotoIdentityError::unreadableImage(handoffURL.string()));
    Image display = applying(orientation, *decoded);
    decoded.reset();
    auto render = canonicalRender(display);
    if (!render) return std::unexpected(render.error());
    return UprightCanonicalRender{std::move(*render), std::move(display), std::nullopt};
}

std::expected<UprightCanonicalRender, ImportPhotoIdentityError> renderPreview(
    const RawFullPreviewProvider::ExtractedPreview& preview, const CanonicalRenderContext& context) {
    if (preview.bytes.empty() || context.decoder) return renderFile(preview.url, context);
    return renderBytes(preview.bytes, preview.url, previewOrientation(preview, context));
}

std::optional<EarlyDecode> decodeEarly(std::span<const std::uint8_t> bytes, bool renderAsStored) {
    if (renderAsStored && photo_decoder::sniff(bytes) == photo_decoder::FileKind::jpeg) {
        auto rendered = renderWhileDecoding([&](const photo_decoder::DecodedRows& rows) {
            return photo_decoder::decodeJPEG(bytes, kIdentityDecoding, rows);
        });
        if (rendered) {
            if (!rendered->image) return std::nullopt;
            return EarlyDecode{std::move(*rendered->image), std::move(rendered->render)};
        }
    }
    auto decoded = decodeBytes(bytes);
    if (!decoded) return std::nullopt;
    return EarlyDecode{std::move(*decoded), std::nullopt};
}

std::expected<UprightCanonicalRender, ImportPhotoIdentityError> renderEarlyDecode(EarlyDecode early,
                                                                                  ImageDisplayOrientation orientation) {
    if (orientation == ImageDisplayOrientation::up && early.renderAsStored) {
        if (!*early.renderAsStored) return std::unexpected(early.renderAsStored->error());
        return UprightCanonicalRender{std::move(**early.renderAsStored), std::move(early.decoded), std::nullopt};
    }
    Image display = applying(orientation, early.decoded);
    early.decoded = Image();
    auto render = canonicalRender(display);
    if (!render) return std::unexpected(render.error());
    return UprightCanonicalRender{std::move(*render), std::move(display), std::nullopt};
}

ImageDisplayOrientation previewOrientation(const RawFullPreviewProvider::ExtractedPreview& preview,
                                           const CanonicalRenderContext& context) {
    if (preview.bytes.empty() || context.decoder) return uprightOrientation(preview.url, context);
    std::optional<ImageDisplayOrientation> orientation;
    if (context.registeredOrientation) orientation = context.registeredOrientation(preview.url);
    return orientation ? *orientation : declaredOrientation(preview.bytes);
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

namespace {

std::string primaryDigestText(const ImportPhotoCanonicalRender& render) {
    return fmt::format("kelvora-photo-v3|canonical-visual-rgba8-v3|visual={}x{}|rgba8|", render.primaryWidth,
                       render.primaryHeight);
}

std::string verificationDigestText(const ImportPhotoCanonicalRender& render) {
    return fmt::format("kelvora-photo-v3-verify|canonical-visual-rgba8-v3|visual={}x{}|rgba8|",
                       render.verificationWidth, render.verificationHeight);
}

}  // namespace

VisualIdentityDigests visualIdentityDigestInputs(const ImportPhotoCanonicalRender& render) {
    VisualIdentityDigests d;
    d.primaryInput = digestInput(primaryDigestText(render), render.primaryPixels);
    d.verificationInput = digestInput(verificationDigestText(render), render.evidencePixels);
    return d;
}

VisualIdentityDigests visualIdentityDigests(const ImportPhotoCanonicalRender& render) {
    VisualIdentityDigests d = visualIdentityDigestInputs(render);
    d.primary = sha256Hex(std::span<const std::uint8_t>(d.primaryInput));
    d.verification = sha256Hex(std::span<const std::uint8_t>(d.verificationInput));
    return d;
}

std::string primaryVisualDigest(const ImportPhotoCanonicalRender& render) {
    return digestOf(primaryDigestText(render), render.primaryPixels);
}

std::string verificationVisualDigest(const ImportPhotoCanonicalRender& render) {
    return digestOf(verificationDigestText(render), render.evidencePixels);
}

std::string makeCanonicalGuardDigest(const ImportPhotoCanonicalRender& render) {
    return digestOf(fmt::format("kelvora-canonical-guard-v3|visual={0}x{1}|sample={0}x{1}|rgba8-source-space|",
                                render.guardWidth, render.guardHeight),
                    render.evidencePixels);
}

std::string makeInjectedFullVisualDigest(const ImportPhotoCanonicalRender& render) {
    return digestOf(
        fmt::format("kelvora-injected-full-visual-v1|visual={}x{}|rgba8|", render.guardWidth, render.guardHeight),
        render.evidencePixels);
}

}  // namespace kelvora
