#include "engine/identity/import_photo_canonical_render.h"

#include <sys/stat.h>

#include <cstring>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/sha256.h"
#include "engine/identity/source_witness.h"
#include "engine/imaging/import_photo_visual_decoder.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;

fs::path fixture(const std::string& name) {
    return fs::path(KELVORA_SOURCE_DIR) / "tests" / "fixtures" / "identity" / name;
}

std::string stablePhotoID(const ImportPhotoCanonicalRender& render) {
    auto digests = visualIdentityDigests(render);
    return fmt::format("qv-photo-v3:{}:{}:{}", digests.primary, digests.verification, render.fullVisualDigest.value_or(""));
}

Image filledImage(int width, int height, Image::Format format, std::uint8_t value) {
    auto image = Image::allocate(width, height, format);
    EXPECT_TRUE(image.has_value());
    for (int y = 0; y < height; ++y) std::memset(image->mutableRow(y), value, static_cast<std::size_t>(width) * image->bytesPerPixel());
    return *image;
}

class CanonicalRenderTest : public ::testing::Test {
protected:
    CanonicalRenderContext context() {
        CanonicalRenderContext c;
        c.handoff = &handoff_;
        return c;
    }

    test::ScopedTempDir dir_;
    ManualScheduler scheduler_;
    ImportPhotoDecodedVisualHandoff handoff_{scheduler_};
};

TEST_F(CanonicalRenderTest, RenderSizes) {
    struct Case {
        int width, height;
        std::int64_t evidenceW, evidenceH, primaryW, primaryH;
    } cases[] = {
        {6000, 4000, 1024, 683, 256, 171},
        {10000, 1, 1024, 1, 256, 1},
        {300, 200, 300, 200, 256, 171},
        {1, 1, 1, 1, 1, 1},
        {256, 100, 256, 100, 256, 100},
        {1024, 20, 1024, 20, 256, 5},
        {2000, 3000, 683, 1024, 171, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{}", c.width, c.height));
        auto render = canonicalRender(filledImage(c.width, c.height, Image::Format::gray8, 90));
        ASSERT_TRUE(render.has_value());
        EXPECT_EQ(render->sourcePixelWidth, c.width);
        EXPECT_EQ(render->sourcePixelHeight, c.height);
        EXPECT_EQ(render->verificationWidth, c.evidenceW);
        EXPECT_EQ(render->verificationHeight, c.evidenceH);
        EXPECT_EQ(render->collisionWidth, c.evidenceW);
        EXPECT_EQ(render->guardHeight, c.evidenceH);
        EXPECT_EQ(render->primaryWidth, c.primaryW);
        EXPECT_EQ(render->primaryHeight, c.primaryH);
        EXPECT_EQ(render->primaryPixels.size(), static_cast<std::size_t>(c.primaryW * c.primaryH * 4));
        EXPECT_EQ(render->verificationPixels, render->guardPixels);
        EXPECT_EQ(render->collisionPixels, render->guardPixels);
        if (c.evidenceW <= 256 && c.evidenceH <= 256) {
            EXPECT_EQ(render->primaryPixels, render->verificationPixels);
        }
        EXPECT_TRUE(render->fullVisualDigest.has_value());
        EXPECT_FALSE(render->decodedVisualHandoff);
        EXPECT_EQ(render->primaryPixels[0], 90);
        EXPECT_EQ(render->primaryPixels[3], 255);
    }
    EXPECT_EQ(canonicalRender(Image()).error(), ImportPhotoIdentityError::canonicalRenderFailed());
}

TEST_F(CanonicalRenderTest, DigestInputsFollowTheirTexts) {
    auto image = filledImage(300, 200, Image::Format::rgba8, 0);  // fully transparent
    auto render = canonicalRender(image);
    ASSERT_TRUE(render.has_value());
    EXPECT_TRUE(std::all_of(render->verificationPixels.begin(), render->verificationPixels.end(), [](auto b) { return b == 0; }));

    auto digests = visualIdentityDigests(*render);
    std::string primaryText = "kelvora-photo-v3|canonical-visual-rgba8-v3|visual=256x171|rgba8|";
    std::string verifyText = "kelvora-photo-v3-verify|canonical-visual-rgba8-v3|visual=300x200|rgba8|";
    std::string zeros256(256 * 171 * 4, '\0'), zeros300(300 * 200 * 4, '\0');
    EXPECT_EQ(digests.primary, sha256Hex(std::string_view(primaryText + zeros256)));
    EXPECT_EQ(digests.verification, sha256Hex(std::string_view(verifyText + zeros300)));
    EXPECT_EQ(std::string(digests.primaryInput.begin(), digests.primaryInput.end()), primaryText + zeros256);
    EXPECT_EQ(makeCanonicalGuardDigest(*render),
              sha256Hex(std::string_view(
                  "kelvora-canonical-guard-v3|visual=300x200|sample=300x200|rgba8-source-space|" + zeros300)));
    EXPECT_EQ(makeInjectedFullVisualDigest(*render),
              sha256Hex(std::string_view("kelvora-injected-full-visual-v1|visual=300x200|rgba8|" + zeros300)));
    EXPECT_EQ(render->fullVisualDigest,
              sha256Hex(std::string_view("kelvora-full-visual-rgba8-v1|width=300|height=200|source-space|" + zeros300)));
    EXPECT_EQ(canonicalFullVisualEvidenceDigest(image), render->fullVisualDigest);
    EXPECT_FALSE(canonicalFullVisualEvidenceDigest(Image()).has_value());
}

// These ids must never change: stored identities, culling marks and analyses
// are keyed by them. A change here means a new algorithm version.
TEST_F(CanonicalRenderTest, GoldenIdsOfCommittedFixtures) {
    struct Golden {
        const char* file;
        std::int64_t width, height;
        const char* id;
    } goldens[] = {
        {"alpha_120x80.tif", 120, 80, 
         "qv-photo-v3:e5802cd405287bd5748a89bee460338f5d7631be2832147dc6f16c96ccb1ce2d:d0decedac1038eee0bf90c13948f7333396d866aec7c770db0600a3ef4c2e230:ed598a2352aa62c45d8aa4d46650004924f5b921ddc16351e7edc9b4f82b23ca"},
        {"grey_90x300.tif", 90, 300, 
         "qv-photo-v3:822875ec01e000fb59fe0ebb4f4113baa96dc16ef4e03a01c7b62fef4e00f03c:810522219fc44aa7eaeaedaf01c2d66584ca18dfd45991706722b7b1792a3a1f:d593ae8fd5bfee2adc18775d50f021a75a68c0526aa2ef67fc46a0e61e654642"},
        {"oriented_1.tif", 64, 40, 
         "qv-photo-v3:85a4a6923ddce4eff1ae18084e71f74f78dbb244def09a77f466bdfd68e5fa5c:aaede6918bff00aeec8e901d0437536be0b4fe6c6d31c5993b6b584ee546265d:0660d72e3a7148415962c7c3567995a5218b661bdb37c7669ba9c2cdb0c930da"},
        {"blocks_6.jpg", 64, 40,
         "qv-photo-v3:245dbe154409f11cbf13e7ddabde890b0fdee4d490673bb23570a2fa736ef85c:be54701a77b4700866177406a4411030e48f566917485cb07e0999d73c71824c:89602e960ed32223b5e7feb4c88265020f3b33674c780b27045f7ed9b8688734"},
        {"gradient_1280x800.jpg", 1280, 800, 
         "qv-photo-v3:5d3d0201e39531cd0eb37ca1e90a0d95d40356fade875b5f30b4d1df04ad9008:e6b4321450c9d687f47dfe11c59efce84b07f50c7d3b3d9807a95aedb1b4cf38:4b39af74cb6de09fcac73f6c965381f1f6880be6b311af85d7ffd0e1691a78ec"},
    };
    for (const auto& g : goldens) {
        SCOPED_TRACE(g.file);
        auto render = canonicalRender(fixture(g.file), context());
        ASSERT_TRUE(render.has_value()) << render.error().description();
        EXPECT_EQ(render->sourcePixelWidth, g.width);
        EXPECT_EQ(render->sourcePixelHeight, g.height);
        std::string id = stablePhotoID(*render);
        EXPECT_TRUE(ImportPhotoIdentity::validFourComponentID(id));
        EXPECT_EQ(id, g.id);
    }
}

TEST_F(CanonicalRenderTest, StraightAlphaIsPremultiplied) {
    // The fixture's left quarter is fully transparent, the next quarter half transparent.
    auto render = canonicalRender(fixture("alpha_120x80.tif"), context());
    ASSERT_TRUE(render.has_value());
    const auto& px = render->verificationPixels;
    for (std::int64_t y = 0; y < 80; ++y) {
        for (std::int64_t x = 0; x < 30; ++x)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(px[static_cast<std::size_t>((y * 120 + x) * 4 + c)], 0);
        const auto* half = &px[static_cast<std::size_t>((y * 120 + 45) * 4)];
        ASSERT_EQ(half[3], 128);
        ASSERT_LE(half[0], 128);
        ASSERT_LE(half[1], 128);
    }
}

TEST_F(CanonicalRenderTest, OrientationGivesTheSameIdForTheSamePixels) {
    // One upright 64 x 40 picture stored turned, with a TIFF orientation tag and
    // with an EXIF orientation in a JPEG (lossless block picture).
    for (const char* family : {"oriented_{}.tif", "blocks_{}.jpg"}) {
        SCOPED_TRACE(family);
        auto upright = canonicalRender(fixture(fmt::format(fmt::runtime(family), 1)), context());
        ASSERT_TRUE(upright.has_value());
        for (int orientation : {3, 6, 8}) {
            SCOPED_TRACE(orientation);
            auto path = fixture(fmt::format(fmt::runtime(family), orientation));
            auto turned = canonicalRender(path, context());
            ASSERT_TRUE(turned.has_value());
            EXPECT_EQ(turned->sourcePixelWidth, 64);
            EXPECT_EQ(turned->sourcePixelHeight, 40);
            EXPECT_EQ(stablePhotoID(*turned), stablePhotoID(*upright));

            // The same bytes rendered from memory agree; an override replaces
            // the embedded orientation.
            auto bytes = test::readFile(path);
            std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            auto fromBytes = canonicalRender(span, path, std::nullopt, context());
            ASSERT_TRUE(fromBytes.has_value());
            EXPECT_EQ(stablePhotoID(*fromBytes), stablePhotoID(*upright));
            auto overridden = canonicalRender(span, path, ImageDisplayOrientation::up, context());
            ASSERT_TRUE(overridden.has_value());
            EXPECT_EQ(overridden->sourcePixelWidth, orientation == 3 ? 64 : 40);
            EXPECT_NE(stablePhotoID(*overridden), stablePhotoID(*upright));
        }
    }
    // A registered orientation wins over the file's own.
    auto c = context();
    c.registeredOrientation = [](const fs::path&) { return std::optional(ImageDisplayOrientation::up); };
    auto registered = canonicalRender(fixture("oriented_6.tif"), c);
    ASSERT_TRUE(registered.has_value());
    EXPECT_EQ(registered->sourcePixelWidth, 40);
}

TEST_F(CanonicalRenderTest, PublishesTheDisplayImageForHandoff) {
    auto path = dir_ / "a.tif";
    fs::copy_file(fixture("oriented_6.tif"), path);
    auto render = canonicalRender(path, context());
    ASSERT_TRUE(render.has_value());
    ASSERT_TRUE(render->decodedVisualHandoff);
    EXPECT_EQ(render->decodedVisualHandoff->revisionWitness(), sourceRevisionWitness(path));
    auto image = handoff_.take(*render->decodedVisualHandoff, path);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width(), 64);  // upright
    EXPECT_EQ(image->height(), 40);
}

TEST_F(CanonicalRenderTest, FailuresAndAChangedFile) {
    auto path = dir_ / "a.tif";
    fs::copy_file(fixture("oriented_1.tif"), path);

    // The file's status changes while it is decoded: no render, nothing published.
    auto c = context();
    c.decoder = [](const fs::path& p) -> std::optional<Image> {
        auto image = ImportPhotoVisualDecoder::rawImage(p);
        auto before = sourceRevisionWitness(p);
        for (mode_t mode = 0600; sourceRevisionWitness(p) == before; mode ^= 0040) ::chmod(p.c_str(), mode);
        if (!image) return std::nullopt;
        return *image;
    };
    EXPECT_EQ(canonicalRender(path, c).error(), ImportPhotoIdentityError::canonicalRenderFailed());
    EXPECT_EQ(handoff_.storedCount(), 0u);

    EXPECT_EQ(canonicalRender(dir_ / "missing.jpg", context()).error(),
              ImportPhotoIdentityError::unreadableImage((dir_ / "missing.jpg").string()));
    test::writeFile(dir_ / "text.jpg", "not a photo at all");
    EXPECT_EQ(canonicalRender(dir_ / "text.jpg", context()).error(),
              ImportPhotoIdentityError::unreadableImage((dir_ / "text.jpg").string()));
    const std::uint8_t junk[] = {1, 2, 3, 4};
    EXPECT_EQ(canonicalRender(std::span<const std::uint8_t>(junk), dir_ / "x.jpg", std::nullopt, context()).error(),
              ImportPhotoIdentityError::unreadableImage((dir_ / "x.jpg").string()));
}

}  // namespace
}  // namespace kelvora
