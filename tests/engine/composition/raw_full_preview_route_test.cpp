// A RAW photo resolves to a verified identity through the real full-preview
// cache: the preview is extracted from the observed descriptor, rendered, and
// reused by a later resolver from the identity cache without new work.
#include "engine/composition/raw_full_preview_route.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/scheduler.h"
#include "engine/identity/import_photo_canonical_render.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/identity/native_source_capture.h"
#include "engine/runtime/source_witness.h"
#include "engine/imaging/raw_preview_test_fixture.h"

namespace kelvora::test {
namespace raw_full_preview_route_test {
namespace {

class RawFullPreviewRouteTest : public RawPreviewTest {
protected:
    std::shared_ptr<ImportPhotoIdentityResolver> makeResolver(const std::string& cacheName = "IdentityCache") {
        ImportPhotoIdentityResolver::Configuration c;
        c.cacheDirectory = root_ / "runtime" / cacheName;
        c.clock = &clock_;
        c.renderContext = applicationCanonicalRenderContext();
        c.renderContext.handoff = &handoff_;
        return ImportPhotoIdentityResolver::create(std::move(c));
    }

    ManualClock clock_;
    ManualScheduler scheduler_{1'000'000'000};
    ImportPhotoDecodedVisualHandoff handoff_{scheduler_};
};

TEST_F(RawFullPreviewRouteTest, RawPhotoResolvesThroughItsExtractedFullPreview) {
    const std::string embedded = makeJpeg(320, 240, 7);
    auto raw = nef("DSC_0001.NEF", embedded);
    ImportPhotoIdentityRequest request{raw, *makeVerifiedRevisionKey("1a", raw), std::nullopt};

    auto resolution = makeResolver()->resolveResolution(request);
    ASSERT_EQ(resolution.status, ImportPhotoIdentityStatus::verified);
    EXPECT_EQ(resolution.identity->sourcePixelWidth, 320);
    EXPECT_EQ(resolution.identity->sourcePixelHeight, 240);
    EXPECT_EQ(resolution.identity->assetSHA256, fileSHA256(raw));
    // The preview went into the cache folder byte for byte; no outside tool ran.
    bool found = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cacheFolder()))
        if (entry.is_regular_file() && entry.path().extension() == ".jpg")
            found = found || readFile(entry.path()) == embedded;
    EXPECT_TRUE(found);
    EXPECT_FALSE(std::filesystem::exists(stub() / "calls"));
    // The decoded preview waits for the photo's analysis under the RAW path.
    EXPECT_TRUE(handoff_.take(raw));

    auto later = makeResolver();
    EXPECT_EQ(later->resolveResolution(request).identity->stablePhotoID, resolution.identity->stablePhotoID);
    EXPECT_EQ(later->counters().canonicalRenders, 0);
}

// The first resolution decodes the preview bytes its extraction copied; a
// resolver with an empty identity cache then renders the same preview from
// its cached file. Both give one id, turned upright by the RAW's orientation.
TEST_F(RawFullPreviewRouteTest, ExtractedBytesAndCachedPreviewFileGiveTheSameIdentity) {
    auto raw = photo("DSC_0003.NEF", makeTiffRaw({.orientation = 6, .subIfdJpegs = {makeJpeg(320, 240, 3)}}));
    ImportPhotoIdentityRequest request{raw, *makeVerifiedRevisionKey("1c", raw), std::nullopt};

    auto fromBytes = makeResolver()->resolveResolution(request);
    ASSERT_EQ(fromBytes.status, ImportPhotoIdentityStatus::verified);
    EXPECT_EQ(fromBytes.identity->sourcePixelWidth, 240);
    EXPECT_EQ(fromBytes.identity->sourcePixelHeight, 320);

    auto other = makeResolver("OtherIdentityCache");
    auto fromFile = other->resolveResolution(request);
    ASSERT_EQ(fromFile.status, ImportPhotoIdentityStatus::verified);
    EXPECT_EQ(other->counters().canonicalRenders, 1);
    EXPECT_EQ(fromFile.identity->stablePhotoID, fromBytes.identity->stablePhotoID);
    EXPECT_EQ(fromFile.identity->fullVisualDigest, fromBytes.identity->fullVisualDigest);
}

// The stable id of a render, as the resolver assembles it.
std::string idOf(const ImportPhotoCanonicalRender& render) {
    auto digests = visualIdentityDigests(render);
    return "qv-photo-v3:" + digests.primary + ":" + digests.verification + ":" + render.fullVisualDigest.value_or("");
}

std::span<const std::uint8_t> spanOf(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Hands back a preview of its own (another picture) in place of the
// extracted one, with or without its bytes.
class SubstitutePreview : public RawFullPreviewProvider {
public:
    SubstitutePreview(std::filesystem::path file, std::string bytes, bool handBytes)
        : file_(std::move(file)), bytes_(std::move(bytes)), handBytes_(handBytes) {}
    std::optional<std::filesystem::path> preparedFullPreview(const std::filesystem::path&, const std::string&,
                                                             const std::optional<std::string>&) override {
        return file_;
    }
    std::optional<ExtractedPreview> extractedFullPreview(int, const std::string&, const std::string&,
                                                         const std::string&, const std::function<bool()>&,
                                                         const KnownEmbeddedJPEG*) override {
        ExtractedPreview preview{file_, {}};
        if (handBytes_) preview.bytes.assign(bytes_.begin(), bytes_.end());
        return preview;
    }

private:
    std::filesystem::path file_;
    std::string bytes_;
    bool handBytes_;
};

// The embedded JPEG kept from the hash's read is decoded while the preview is
// prepared: upright photos are rendered as they decode, turned ones after.
// Either way the id is the one its prepared preview's bytes give; a prepared
// preview holding other bytes (handed over or only in its file) is what counts.
TEST_F(RawFullPreviewRouteTest, TheEmbeddedJpegKeptFromTheHashCountsOnlyWhenThePreviewHoldsIt) {
    const std::string embedded = makeJpeg(640, 480, 11);
    for (int orientation : {1, 6}) {
        SCOPED_TRACE(orientation);
        auto raw = photo(fmt::format("DSC_1{}.NEF", orientation),
                         makeTiffRaw({.orientation = orientation, .subIfdJpegs = {embedded}}));
        ImportPhotoIdentityRequest request{raw, *makeVerifiedRevisionKey("2a", raw), std::nullopt};
        // The hash's pass keeps the embedded JPEG; a hash-only observation keeps nothing.
        auto observation = captureNativeSourceObservation(request);
        ASSERT_TRUE(observation);
        EXPECT_EQ(observation->assetSHA256(), fileSHA256(raw));
        EXPECT_EQ(std::string(observation->embeddedPreview().begin(), observation->embeddedPreview().end()), embedded);
        EXPECT_TRUE(captureNativeSourceObservation(request, {}, ObservedBytes::hashOnly)->embeddedPreview().empty());

        auto expected = renderBytes(spanOf(embedded), raw,
                                    orientation == 6 ? ImageDisplayOrientation::right : ImageDisplayOrientation::up);
        ASSERT_TRUE(expected.has_value());
        auto resolution = makeResolver(fmt::format("Cache{}", orientation))->resolveResolution(request);
        ASSERT_EQ(resolution.status, ImportPhotoIdentityStatus::verified);
        EXPECT_EQ(resolution.identity->stablePhotoID, idOf(expected->render));
        auto handed = handoff_.take(raw);
        ASSERT_TRUE(handed);
        EXPECT_EQ(handed->width(), orientation == 6 ? 480 : 640);
    }

    const std::string other = makeJpeg(400, 300, 5);
    auto otherFile = root_ / "other-preview.jpg";
    writeFile(otherFile, other);
    auto expected = renderBytes(spanOf(other), otherFile, std::nullopt);
    ASSERT_TRUE(expected.has_value());
    auto raw = nef("DSC_2000.NEF", embedded);
    ImportPhotoIdentityRequest request{raw, *makeVerifiedRevisionKey("2b", raw), std::nullopt};
    for (bool handBytes : {true, false}) {
        SCOPED_TRACE(handBytes);
        SubstitutePreview substitute(otherFile, other, handBytes);
        ImportPhotoIdentityResolver::Configuration c;
        c.cacheDirectory = root_ / "runtime" / (handBytes ? "SubstituteA" : "SubstituteB");
        c.clock = &clock_;
        c.renderContext = applicationCanonicalRenderContext();
        c.renderContext.handoff = &handoff_;
        c.renderContext.rawFullPreview = &substitute;
        auto resolution = ImportPhotoIdentityResolver::create(std::move(c))->resolveResolution(request);
        ASSERT_EQ(resolution.status, ImportPhotoIdentityStatus::verified);
        EXPECT_EQ(resolution.identity->stablePhotoID, idOf(expected->render));
        EXPECT_EQ(resolution.identity->sourcePixelWidth, 400);
        handoff_.take(raw);
    }
}

// Memory bound: a preview declared larger than the cap is not kept (it is
// read from its prepared file instead).
TEST_F(RawFullPreviewRouteTest, AnEmbeddedJpegOverTheCapIsNotKept) {
    std::string huge = makeJpeg(64, 48, 3);
    huge.resize(static_cast<std::size_t>(kMaxKeptEmbeddedPreviewBytes) + 1, '\0');
    auto raw = nef("DSC_3000.NEF", huge);
    ImportPhotoIdentityRequest request{raw, *makeVerifiedRevisionKey("2c", raw), std::nullopt};
    auto observation = captureNativeSourceObservation(request);
    ASSERT_TRUE(observation);
    EXPECT_EQ(observation->assetSHA256(), fileSHA256(raw));
    EXPECT_TRUE(observation->embeddedPreview().empty());
}

TEST_F(RawFullPreviewRouteTest, RawPhotoWithoutUsablePreviewIsUnknown) {
    auto raw = photo("DSC_0002.NEF", makeTiffRaw({}));
    ImportPhotoIdentityRequest request{raw, *makeVerifiedRevisionKey("1b", raw), std::nullopt};
    EXPECT_EQ(makeResolver()->resolveResolution(request).status, ImportPhotoIdentityStatus::unknown);
}

}  // namespace
}  // namespace raw_full_preview_route_test
}  // namespace kelvora::test
