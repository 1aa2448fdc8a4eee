/*
 * Checks the canonical render, which turns a decoded photo into RGBA pixel buffers of capped size,
 * and the digests and stable ids built from those buffers. The tests cover the sizes chosen for
 * many shapes and digests hashed in place against digests of whole inputs. They also cover the
 * exact texts that open each digest input, pinned ids of committed fixtures, and the decoder
 * conversions those ids depend on. Further tests cover alpha premultiplication, orientation,
 * publishing the display image for hand-off, failures, and the render made while a JPEG decodes.
 * The fixture's context sets only the hand-off store on a manual scheduler, and single tests add a
 * decoder or registered orientation to a copy.
 */
#include "engine/identity/import_photo_canonical_render.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <fmt/format.h>

#include "base/sha256.h"
#include "engine/runtime/source_witness.h"
#include "engine/imaging/import_photo_visual_decoder.h"
#include "engine/imaging/photo_decoder.h"
#include "support/imaging_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace import_photo_canonical_render_test {
namespace {

namespace fs = std::filesystem;

// Committed fixture files are found under the source tree through KELVORA_SOURCE_DIR, so the ids
// below come from fixed bytes.
fs::path fixture(const std::string& name) {
    return fs::path(KELVORA_SOURCE_DIR) / "tests" / "fixtures" / "identity" / name;
}

// Joins the primary, verification and full-visual digests after the prefix, separated by colons. A
// render without a full-visual digest leaves the last part empty.
std::string stablePhotoID(const ImportPhotoCanonicalRender& render) {
    auto digests = visualIdentityDigests(render);
    return fmt::format("qv-photo-v3:{}:{}:{}", digests.primary, digests.verification, render.fullVisualDigest.value_or(""));
}

// Sets every byte of each row to value, whatever the format, so a gray8 fill of 90 renders as red
// 90 with full alpha.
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

// Evidence caps the longer side at 1024 and primary at 256, scaling the other side with rounding
// and never below 1. For 6000×4000: 4000 × 1024 / 6000 = 682.67 → 683 and 4000 × 256 / 6000 =
// 170.67 → 171. For 1024×20, primary gets 20 × 256 / 1024 = 5, and 10000×1 keeps height 1.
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
        EXPECT_EQ(render->evidencePixels.size(), static_cast<std::size_t>(c.evidenceW * c.evidenceH * 4));
        // When the evidence already fits within 256 no further scaling happens, so both buffers
        // hold the same pixels.
        if (c.evidenceW <= 256 && c.evidenceH <= 256) {
            EXPECT_EQ(render->primaryPixels, render->evidencePixels);
        }
        EXPECT_TRUE(render->fullVisualDigest.has_value());
        EXPECT_FALSE(render->decodedVisualHandoff);
        // The gray value 90 becomes the red byte, and the alpha byte of an opaque source is 255.
        EXPECT_EQ(render->primaryPixels[0], 90);
        EXPECT_EQ(render->primaryPixels[3], 255);
    }
    // An empty image cannot be rendered and reports canonicalRenderFailed.
    EXPECT_EQ(canonicalRender(Image()).error(), ImportPhotoIdentityError::canonicalRenderFailed());
}

// The digests hashed from the pixels in place equal those of the inputs
// built whole, for empty, odd and multi-block pixel runs.
TEST(VisualIdentityDigestTest, InPlaceDigestsEqualTheDigestsOfTheWholeInputs) {
    // The sides only enter the digest texts, while the byte counts size the buffers. The cases can
    // therefore give sides and counts that disagree, including zero bytes and counts just below
    // and above 64.
    struct Case {
        std::int64_t primaryW, primaryH, verificationW, verificationH;
        std::size_t primaryBytes, verificationBytes;
    } cases[] = {
        {0, 0, 0, 0, 0, 0},
        {1, 1, 1, 1, 4, 4},
        {3, 5, 7, 3, 3, 13},  // byte counts need not match the sides
        {256, 171, 1024, 683, 256 * 171 * 4, 1024 * 683 * 4},
        {17, 1, 9, 2, 63, 65},  // around a 64-byte hash block
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{} / {}x{}", c.primaryW, c.primaryH, c.verificationW, c.verificationH));
        ImportPhotoCanonicalRender render;
        render.primaryWidth = c.primaryW;
        render.primaryHeight = c.primaryH;
        render.verificationWidth = c.verificationW;
        render.verificationHeight = c.verificationH;
        render.primaryPixels.resize(c.primaryBytes);
        render.evidencePixels.resize(c.verificationBytes);
        // Distinct fills for the two buffers. In the empty case only the digest texts differ,
        // which still keeps the two digests apart.
        for (std::size_t i = 0; i < c.primaryBytes; ++i) render.primaryPixels[i] = static_cast<std::uint8_t>(i * 7 + 1);
        for (std::size_t i = 0; i < c.verificationBytes; ++i)
            render.evidencePixels[i] = static_cast<std::uint8_t>(i * 13 + 5);
        const auto whole = visualIdentityDigests(render);
        EXPECT_EQ(primaryVisualDigest(render), whole.primary);
        EXPECT_EQ(verificationVisualDigest(render), whole.verification);
        // primaryInput is the whole byte string behind the primary digest, so hashing it again
        // must give the same digest.
        EXPECT_EQ(whole.primary, sha256Hex(std::span<const std::uint8_t>(whole.primaryInput)));
        EXPECT_NE(primaryVisualDigest(render), verificationVisualDigest(render));
    }
}

TEST_F(CanonicalRenderTest, DigestInputsFollowTheirTexts) {
    // Fully transparent pixels premultiply to all zeros, so every digest input below is its text
    // followed by zero bytes of the right length.
    auto image = filledImage(300, 200, Image::Format::rgba8, 0);  // fully transparent
    auto render = canonicalRender(image);
    ASSERT_TRUE(render.has_value());
    EXPECT_TRUE(std::all_of(render->evidencePixels.begin(), render->evidencePixels.end(), [](auto b) { return b == 0; }));

    auto digests = visualIdentityDigests(*render);
    // The primary text names the 256×171 primary size and the verification text the unscaled
    // 300×200 evidence size. Each is followed by four bytes per pixel.
    std::string primaryText = "kelvora-photo-v3|canonical-visual-rgba8-v3|visual=256x171|rgba8|";
    std::string verifyText = "kelvora-photo-v3-verify|canonical-visual-rgba8-v3|visual=300x200|rgba8|";
    std::string zeros256(256 * 171 * 4, '\0'), zeros300(300 * 200 * 4, '\0');
    EXPECT_EQ(digests.primary, sha256Hex(std::string_view(primaryText + zeros256)));
    EXPECT_EQ(digests.verification, sha256Hex(std::string_view(verifyText + zeros300)));
    EXPECT_EQ(std::string(digests.primaryInput.begin(), digests.primaryInput.end()), primaryText + zeros256);
    // The guard, injected and full-visual digests each open with their own text, and all three
    // hash the 300×200 evidence pixels.
    EXPECT_EQ(makeCanonicalGuardDigest(*render),
              sha256Hex(std::string_view(
                  "kelvora-canonical-guard-v3|visual=300x200|sample=300x200|rgba8-source-space|" + zeros300)));
    EXPECT_EQ(makeInjectedFullVisualDigest(*render),
              sha256Hex(std::string_view("kelvora-injected-full-visual-v1|visual=300x200|rgba8|" + zeros300)));
    EXPECT_EQ(render->fullVisualDigest,
              sha256Hex(std::string_view("kelvora-full-visual-rgba8-v1|width=300|height=200|source-space|" + zeros300)));
    // The full-visual digest can also be taken straight from the image; an empty image has none.
    EXPECT_EQ(canonicalFullVisualEvidenceDigest(image), render->fullVisualDigest);
    EXPECT_FALSE(canonicalFullVisualEvidenceDigest(Image()).has_value());
}

// These ids must never change: stored identities, culling marks and analyses
// are keyed by them. A change here means a new algorithm version.
TEST_F(CanonicalRenderTest, GoldenIdsOfCommittedFixtures) {
    // Each committed fixture must render at its listed size and give exactly its listed id, in the
    // form validFourComponentID accepts.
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

// The decoder conversions that define the id lineage, checked against the
// values their generator (generate_decoder_fixtures.cpp) wrote, then pinned.
TEST_F(CanonicalRenderTest, DecoderConversionsOfTheIdLineageAreRightAndPinned) {
    // Channel 0 ramps 0 to 255 across the 64 columns (x = 63 gives 63 × 255 / 63 = 255) and
    // channel 1 ramps across the 48 rows. Channel 2 is a checker of 11×7 cells at 0 or 200, plus
    // (x·y) mod 53, capped at 255.
    constexpr int kW = 64, kH = 48;
    auto pattern = [](int x, int y, int s) -> int {
        if (s == 0) return (x * 255) / (kW - 1);
        if (s == 1) return (y * 255) / (kH - 1);
        return std::min(255, ((x / 11 + y / 7) % 2) * 200 + (x * y) % 53);
    };
    auto decode = [](const std::string& name) {
        // Strict decode at full size. A failed decode is recorded and yields an empty image.
        auto image = ImportPhotoVisualDecoder::rawImage(fixture(name), {.maxPixelSize = 0, .failOnCorruptData = true});
        EXPECT_TRUE(image.has_value()) << name;
        return image ? *image : Image();
    };
    auto channel = [](const Image& image, int x, int y, int c) {
        return static_cast<int>(image.row(y)[x * image.bytesPerPixel() + c]);
    };

    // CMYK with an Adobe marker (inverted inks): R = C x K / 255, rounded.
    // The stored inks are the pattern with K = 255 - ((x + 2y) mod 96); JPEG
    // loss is allowed for, the product rule is what is checked.
    {
        Image image = decode("cmyk_adobe_64x48.jpg");
        ASSERT_EQ(image.format(), Image::Format::rgb8);
        int worst = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int c = 0; c < 3; ++c) {
                    // At x = 0, y = 47: k = 255 − (94 mod 96) = 161, and green's pattern 255 gives
                    // (255 × 161 + 127) / 255 = 161. With K ignored the value would be 255, and
                    // the check at the end of the block needs less than 215.
                    const int k = 255 - ((x + 2 * y) % 96);
                    worst = std::max(worst, std::abs(channel(image, x, y, c) - (pattern(x, y, c) * k + 127) / 255));
                }
        EXPECT_LE(worst, 24);
        // Without the product (K ignored) the dark corner would be far off.
        EXPECT_LT(channel(image, 0, 47, 1), pattern(0, 47, 1) - 40);
    }
    // 16-bit samples: round(v x 255 / 65535), exactly.
    {
        Image image = decode("rgb16_64x48.tif");
        ASSERT_EQ(image.format(), Image::Format::rgb8);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int c = 0; c < 3; ++c) {
                    // v is the expected 16-bit sample: the pattern in the high byte and a mixing
                    // term in the low byte. For pattern 255 and low byte 0, v = 65280 and (65280 ×
                    // 255 + 32767) / 65535 = 254.
                    const int v = pattern(x, y, c) * 256 + (x * 37 + y * 11 + c * 5) % 256;
                    ASSERT_EQ(channel(image, x, y, c), (v * 255 + 32767) / 65535) << x << "," << y << "," << c;
                }
    }
    // MINISWHITE: 0 is white.
    {
        Image image = decode("miniswhite_64x48.tif");
        ASSERT_EQ(image.format(), Image::Format::gray8);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) ASSERT_EQ(channel(image, x, y, 0), 255 - (x * 3 + y * 5) % 256);
    }
    // Planar (separate) samples are interleaved exactly.
    {
        // Each channel must equal the pattern exactly, so a wrong plane order shows at once.
        Image image = decode("planar_64x48.tif");
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int c = 0; c < 3; ++c) ASSERT_EQ(channel(image, x, y, c), pattern(x, y, c));
    }
    // Lossy: the progressive JPEG and the HEIF show the pattern closely.
    for (const char* name : {"progressive_64x48.jpg", "heif_64x48.heic"}) {
        SCOPED_TRACE(name);
        Image image = decode(name);
        ASSERT_EQ(image.width(), kW);
        ASSERT_EQ(image.height(), kH);
        // Red and green are smooth ramps and must come back closely; blue
        // carries high-frequency detail that chroma subsampling smooths.
        long total[3] = {0, 0, 0};
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int c = 0; c < 3; ++c) total[c] += std::abs(channel(image, x, y, c) - pattern(x, y, c));
        // (A swapped or unconverted channel would be off by about a hundred.)
        EXPECT_LE(total[0] / (kW * kH), 6);
        EXPECT_LE(total[1] / (kW * kH), 6);
        EXPECT_LE(total[2] / (kW * kH), 40);
    }

    // Ids of the conversion fixtures, pinned so that a change in any conversion above shows as a
    // changed id.
    struct Golden {
        const char* file;
        const char* id;
    } goldens[] = {
        {"cmyk_adobe_64x48.jpg",
         "qv-photo-v3:411bd2ed9e52454ffee55b9e6ea74a780128a7f60a63a5b9856208b4bbc89cbe:10b7f880234dbb4536124c15c34b0c8acee36d320191c2553a02ac4ffccb5ed1:fa576f05914459d0efd16075de065903724d6b10634da00d336aa2b2c235a4a3"},
        {"progressive_64x48.jpg",
         "qv-photo-v3:a42ac8ac823fe96d8bc7717c14d7ca1d9dd03635529dca34d6b4e37dabc16208:cad9803d4b55fef2b7243ace1cba0c5588bee61f9e696027846b0574bbb4e6d3:c8ed9873d3f2d9e32d66584b69194b6f68de7b30fbf00b0802b7ef84ce1a8962"},
        {"rgb16_64x48.tif",
         "qv-photo-v3:f41ce97b4e7b6d0826495ba66d48a3451fb19b09653194d2944152c8be7dd2b4:c17fe3cc79e5ad0c1ff17e8c086dc88acd400a30f5a1ce9656dc12218b1cdba7:7f68d80a9e5ff3c0d55acce9d7a83fd5586f704c9324b477cddf7b94ce751182"},
        {"miniswhite_64x48.tif",
         "qv-photo-v3:598fd834dba17549f629a4b141cc083e4b0a04640faf44c4037b5aed5adc93a8:c9c64fda0087a81664fb6a61b931be650f1b569ca1a99168f1436bfe0c7e47b3:6eead1e96c07bb868cb4ce618f6edfad4061cfd63e409c420e25dc6420c0dccf"},
        {"planar_64x48.tif",
         "qv-photo-v3:aeb3d6c7980ebfd0c37a68061667b9741f1b2fc896e6a8a87c0e6988cb76af4a:21aa86491f0d58d2262933c50edc9fb064bc657d4f9ede3dfe3e9d13f6e8d87f:b3ef78946e5b0aaf8d36717026c21f948323ebc1ba0a3af44fffc09fb7e17004"},
        {"heif_64x48.heic",
         "qv-photo-v3:788abc68207ed7590f87723e75db01310c12a27dacdfe8690061a486e6736586:cb27b2f77dd68f6fd61ac0df867421660dd6c49ed780b641c63e72752507acec:b46c94b30ad25a38dc60bb877cdb6389a4c4e375e99c6073e1b0b5fd355c646d"},
    };
    for (const auto& g : goldens) {
        SCOPED_TRACE(g.file);
        auto render = canonicalRender(fixture(g.file), context());
        ASSERT_TRUE(render.has_value()) << render.error().description();
        EXPECT_EQ(render->sourcePixelWidth, kW);
        EXPECT_EQ(render->sourcePixelHeight, kH);
        EXPECT_EQ(stablePhotoID(*render), g.id);
    }
}

TEST_F(CanonicalRenderTest, StraightAlphaIsPremultiplied) {
    // The fixture's left quarter is fully transparent, the next quarter half transparent.
    auto render = canonicalRender(fixture("alpha_120x80.tif"), context());
    ASSERT_TRUE(render.has_value());
    // evidencePixels is the unscaled 120×80 RGBA render, so pixel (x, y) starts at byte (y × 120 +
    // x) × 4.
    const auto& px = render->evidencePixels;
    for (std::int64_t y = 0; y < 80; ++y) {
        // Columns 0 to 29, the left quarter of 120, are zero in all four bytes, colour included.
        for (std::int64_t x = 0; x < 30; ++x)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(px[static_cast<std::size_t>((y * 120 + x) * 4 + c)], 0);
        // Column 45 lies in the second quarter: alpha is 128, and premultiplying by about a half
        // keeps red and green at or below 128.
        const auto* half = &px[static_cast<std::size_t>((y * 120 + 45) * 4)];
        ASSERT_EQ(half[3], 128);
        ASSERT_LE(half[0], 128);
        ASSERT_LE(half[1], 128);
    }
}

// A picture stored turned, with orientation 3, 6 or 8, renders upright at 64×40 with the same id
// as the upright file, both from the file and from its bytes. Forcing the orientation up renders
// the stored layout instead: orientation 3 stays 64 wide, 6 and 8 are stored 40 wide, and the id
// differs.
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
    // A registered orientation of up overrides oriented_6's own tag, so the render keeps the
    // stored 40-pixel width.
    c.registeredOrientation = [](const fs::path&) { return std::optional(ImageDisplayOrientation::up); };
    auto registered = canonicalRender(fixture("oriented_6.tif"), c);
    ASSERT_TRUE(registered.has_value());
    EXPECT_EQ(registered->sourcePixelWidth, 40);
}

// A file render publishes its upright display image. The hand-off token carries the file's
// revision witness, and take with that token and path returns the 64×40 image.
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
    // Decodes normally, then toggles the group-read bit (0040) starting from 0600 until the file's
    // revision witness changes. The file has therefore changed by the time the decode returns.
    c.decoder = [](const fs::path& p) -> std::optional<Image> {
        auto image = ImportPhotoVisualDecoder::rawImage(p);
        auto before = sourceRevisionWitness(p);
        for (mode_t mode = 0600; sourceRevisionWitness(p) == before; mode ^= 0040) ::chmod(p.c_str(), mode);
        if (!image) return std::nullopt;
        return *image;
    };
    // The render fails with canonicalRenderFailed, and storedCount shows that nothing was
    // published.
    EXPECT_EQ(canonicalRender(path, c).error(), ImportPhotoIdentityError::canonicalRenderFailed());
    EXPECT_EQ(handoff_.storedCount(), 0u);

    // A path with no file, text bytes and four junk bytes each report unreadableImage naming the
    // path. For the in-memory call the path only names the source.
    EXPECT_EQ(canonicalRender(dir_ / "missing.jpg", context()).error(),
              ImportPhotoIdentityError::unreadableImage((dir_ / "missing.jpg").string()));
    test::writeFile(dir_ / "text.jpg", "not a photo at all");
    EXPECT_EQ(canonicalRender(dir_ / "text.jpg", context()).error(),
              ImportPhotoIdentityError::unreadableImage((dir_ / "text.jpg").string()));
    const std::uint8_t junk[] = {1, 2, 3, 4};
    EXPECT_EQ(canonicalRender(std::span<const std::uint8_t>(junk), dir_ / "x.jpg", std::nullopt, context()).error(),
              ImportPhotoIdentityError::unreadableImage((dir_ / "x.jpg").string()));
}

// Upright JPEGs are rendered while they are decoded; the render must be the
// whole-image render of the decoded picture bit for bit, whatever the size
// (short last strip, a picture smaller than one decoder batch) or colour
// model, from bytes and from a file. A turned JPEG is rendered after the
// decode and turned as before.
TEST_F(CanonicalRenderTest, RenderedWhileDecodingEqualsTheWholeImageRender) {
    constexpr photo_decoder::DecodeOptions kStrict{.maxPixelSize = 0, .failOnCorruptData = true};
    // Pixels mix x and y so that neighbouring rows and columns differ, which makes any misplaced
    // strip show.
    auto noisy = [](int w, int h) {
        auto image = Image::allocate(w, h, Image::Format::rgb8);
        EXPECT_TRUE(image.has_value());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 3; ++x)
                image->mutableRow(y)[x] = static_cast<std::uint8_t>(((x * 7 + y * 13) ^ (x * y)) & 0xff);
        return *image;
    };
    // Odd sizes down to 7×5, four JPEG kinds, and EXIF orientation 1 or 6, so both the upright and
    // the turned route are taken.
    struct Case {
        int width, height;
        test::JpegKind kind;
        std::optional<int> exifOrientation;
    } cases[] = {{2000, 1201, test::JpegKind::rgb, std::nullopt},
                 {1100, 530, test::JpegKind::gray, std::nullopt},
                 {700, 333, test::JpegKind::progressive, 1},
                 {301, 90, test::JpegKind::cmykAdobe, std::nullopt},
                 {7, 5, test::JpegKind::rgb, std::nullopt},
                 {900, 500, test::JpegKind::rgb, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{} orientation {}", c.width, c.height, c.exifOrientation.value_or(0)));
        const auto bytes =
            test::encodeJpeg(noisy(c.width, c.height), {.kind = c.kind, .quality = 90, .exifOrientation = c.exifOrientation});
        auto decoded = photo_decoder::decodeJPEG(bytes, kStrict);
        ASSERT_TRUE(decoded.has_value());
        // Orientation 6 is turned right and every other case stays up. The whole-image render of
        // this upright picture is the reference.
        const Image upright =
            applying(c.exifOrientation == 6 ? ImageDisplayOrientation::right : ImageDisplayOrientation::up, *decoded);
        auto expected = canonicalRender(upright);
        ASSERT_TRUE(expected.has_value());

        const auto path = dir_ / fmt::format("p{}x{}.jpg", c.width, c.height);
        test::writeBytes(path, bytes);
        // Decodes on one thread (one helper takes the digest and the
        // evidence) and on several (a helper each, the decode in strips).
        const int threadsBefore = cv::getNumThreads();
        // Renders on one thread, then on four, each from bytes and from the file. The previous
        // thread count is restored afterwards.
        cv::setNumThreads(1);
        auto fromBytes = renderBytes(bytes, path, std::nullopt);
        auto fromFile = renderFile(path, context());
        cv::setNumThreads(4);
        auto fromBytesOnThreads = renderBytes(bytes, path, std::nullopt);
        auto fromFileOnThreads = renderFile(path, context());
        cv::setNumThreads(threadsBefore);
        // All four renders must equal the reference in id, both pixel buffers and upright size.
        // Their display image must match the upright decode row for row.
        for (auto* rendered : {&fromBytes, &fromFile, &fromBytesOnThreads, &fromFileOnThreads}) {
            ASSERT_TRUE(rendered->has_value()) << rendered->error().description();
            const auto& r = (*rendered)->render;
            EXPECT_EQ(stablePhotoID(r), stablePhotoID(*expected));
            EXPECT_EQ(r.evidencePixels, expected->evidencePixels);
            EXPECT_EQ(r.primaryPixels, expected->primaryPixels);
            EXPECT_EQ((std::pair{r.sourcePixelWidth, r.sourcePixelHeight}),
                      (std::pair<std::int64_t, std::int64_t>{upright.width(), upright.height()}));
            // The image handed on is the decoded picture, upright.
            const Image& display = (*rendered)->display;
            ASSERT_EQ(display.width(), upright.width());
            ASSERT_EQ(display.height(), upright.height());
            for (int y = 0; y < display.height(); ++y)
                ASSERT_EQ(std::memcmp(display.row(y), upright.row(y),
                                      static_cast<std::size_t>(display.width()) * display.bytesPerPixel()),
                          0);
        }
    }

    // Damage found after rows were rendered fails the render, without waiting for rows that never come.
    const auto whole = test::encodeJpeg(noisy(640, 480), {.kind = test::JpegKind::rgb, .quality = 90});
    // The first two thirds of a 640×480 JPEG: some rows decode before the data runs out, and both
    // entry points must still fail with unreadableImage.
    const test::Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 2 / 3));
    const auto cutPath = dir_ / "cut.jpg";
    test::writeBytes(cutPath, cut);
    EXPECT_EQ(renderBytes(cut, cutPath, std::nullopt).error(), ImportPhotoIdentityError::unreadableImage(cutPath.string()));
    EXPECT_EQ(renderFile(cutPath, context()).error(), ImportPhotoIdentityError::unreadableImage(cutPath.string()));
}

}  // namespace
}  // namespace import_photo_canonical_render_test
}  // namespace kelvora
