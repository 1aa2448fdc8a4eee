// A RAW photo resolves to a verified identity through the real full-preview
// cache: the preview is extracted from the observed descriptor, rendered, and
// reused by a later resolver from the identity cache without new work.
#include "engine/composition/raw_full_preview_route.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/scheduler.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/identity/source_witness.h"
#include "engine/imaging/raw_preview_test_fixture.h"

namespace kelvora::test {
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

TEST_F(RawFullPreviewRouteTest, RawPhotoWithoutUsablePreviewIsUnknown) {
    auto raw = photo("DSC_0002.NEF", makeTiffRaw({}));
    ImportPhotoIdentityRequest request{raw, *makeVerifiedRevisionKey("1b", raw), std::nullopt};
    EXPECT_EQ(makeResolver()->resolveResolution(request).status, ImportPhotoIdentityStatus::unknown);
}

}  // namespace
}  // namespace kelvora::test
