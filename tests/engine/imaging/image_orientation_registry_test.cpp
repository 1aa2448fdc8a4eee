#include "engine/imaging/image_orientation_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "engine/imaging/imaging_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace image_orientation_registry_test {
namespace {

using O = ImageDisplayOrientation;

// A NEF-like file whose first IFD says `orientation`.
test::Bytes nefWithOrientation(int orientation) {
    test::TiffBuilder t;
    t.setFirstIFD(8);
    t.ifd(8, {{0x112, 3, 1, static_cast<std::uint32_t>(orientation)}});
    t.resize(64);
    return t.bytes;
}

class RegistryTest : public ::testing::Test {
protected:
    test::ScopedTempDir dir;
    std::atomic<int> sourceReads{0};
    std::function<void()> duringRead;
    ImageOrientationRegistry registry{[this](const std::filesystem::path& p) {
        ++sourceReads;
        if (duringRead) duringRead();
        return rawSourceOrientation(p);
    }};

    std::filesystem::path file(const std::string& name, const std::string& contents = "preview") {
        test::writeFile(dir / name, contents);
        return dir / name;
    }
};

TEST_F(RegistryTest, ExplicitOrientationHoldsUntilThePreviewChanges) {
    const auto p = file("p.jpg");
    registry.registerOrientation(O::right, p);
    EXPECT_EQ(registry.registeredOrientation(p), O::right);
    test::writeFile(p, "rewritten preview");  // new size and status-change time
    EXPECT_EQ(registry.registeredOrientation(p), std::nullopt);
    EXPECT_EQ(registry.registeredOrientation(p), std::nullopt);
}

TEST_F(RegistryTest, MissingPreviewKeepsItsAnswerUntilItAppears) {
    const auto p = dir / "later.jpg";
    registry.registerOrientation(O::left, p);
    EXPECT_EQ(registry.registeredOrientation(p), O::left);  // both generations absent
    test::writeFile(p, "x");
    EXPECT_EQ(registry.registeredOrientation(p), std::nullopt);
    std::filesystem::remove(p);
    EXPECT_EQ(registry.registeredOrientation(p), std::nullopt);  // the entry is gone, not revived
}

TEST_F(RegistryTest, SourceOrientationIsDerivedOnceAndCachedPerSourceGeneration) {
    test::writeBytes(dir / "s.nef", nefWithOrientation(6));
    const auto s = dir / "s.nef";
    const auto p = file("p.jpg");
    registry.registerSource(s, p);
    EXPECT_EQ(registry.registeredOrientation(p), O::right);
    EXPECT_EQ(registry.registeredOrientation(p), O::right);
    EXPECT_EQ(sourceReads, 1);
    // The source itself now answers from its cached entry.
    EXPECT_EQ(registry.registeredOrientation(s), O::right);
    EXPECT_EQ(sourceReads, 1);

    // Only the permissions change: a new status-change time drops the registration.
    ASSERT_EQ(::chmod(s.c_str(), 0400), 0);
    EXPECT_EQ(registry.registeredOrientation(p), std::nullopt);
    EXPECT_EQ(registry.registeredOrientation(p), std::nullopt);
    EXPECT_EQ(registry.registeredOrientation(s), std::nullopt);
}

TEST_F(RegistryTest, EachRawKindIsReadByItsOwnReaderAndUnreadableSourcesGiveNoAnswer) {
    // Portrait CR2/DNG/CR3/RAF files must not be shown sideways; a source that
    // cannot be read must not override the preview's own metadata with `up`.
    const std::string tiff(reinterpret_cast<const char*>(nefWithOrientation(6).data()), 64);
    auto str = [](const test::Bytes& b) { return std::string(b.begin(), b.end()); };
    const auto portraitJpeg =
        test::encodeJpeg(test::storedQuadrantImage(32, 24, O::right), {.exifOrientation = 6});
    const struct {
        const char* name;
        std::string contents;
        std::optional<O> expected;
    } cases[] = {
        {"s.cr2", tiff, O::right},
        {"s.dng", tiff, O::right},
        {"s.cr3", str(test::makeCr3(8)), O::left},
        {"s2.cr3", str(test::makeCr3(std::nullopt)), O::up},       // read, states none
        {"s3.cr3", tiff, std::nullopt},                            // no CMT1 block
        {"s.raf", str(test::makeRaf(portraitJpeg)), std::nullopt},  // its preview's EXIF says it
        {"s2.raf", "FUJIFILM but cut short", std::nullopt},
        {"s2.nef", "not a tiff", std::nullopt},
        {"s.tif", tiff, std::nullopt},                             // not a RAW source
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = file(std::string(c.name) + ".preview.jpg");
        registry.registerSource(file(c.name, c.contents), p);
        EXPECT_EQ(registry.registeredOrientation(p), c.expected);
        EXPECT_EQ(registry.registeredOrientation(p), c.expected);
    }
    // The unreadable source is remembered per generation, not read on every lookup.
    const int reads = sourceReads;
    EXPECT_EQ(registry.registeredOrientation(dir / "s2.nef.preview.jpg"), std::nullopt);
    EXPECT_EQ(sourceReads, reads);
}

TEST_F(RegistryTest, RafAndCr3PreviewsAreUprightByBothReadingRules) {
    // Decoders turn a preview by the registry's answer, else by its own
    // metadata; the memory cache turns it by its own metadata, then by the
    // registry's answer on top. A RAF's preview is its embedded JPEG and
    // carries the RAF's EXIF orientation; a CR3's is stored unturned.
    auto str = [](const test::Bytes& b) { return std::string(b.begin(), b.end()); };
    const auto rafPreview = test::encodeJpeg(test::storedQuadrantImage(32, 24, O::right), {.exifOrientation = 6});
    const auto cr3Preview = test::encodeJpeg(test::storedQuadrantImage(32, 24, O::left));
    const struct {
        const char* name;
        std::string source;
        test::Bytes preview;
    } cases[] = {{"DSCF1.RAF", str(test::makeRaf(rafPreview)), rafPreview},
                 {"IMG_2.CR3", str(test::makeCr3(8)), cr3Preview}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = dir / (std::string(c.name) + ".jpg");
        test::writeBytes(p, c.preview);
        registry.registerSource(file(c.name, c.source), p);
        const Image stored = test::storedQuadrantImage(32, 24, c.name[0] == 'D' ? O::right : O::left);
        const auto registered = registry.registeredOrientation(p);
        const Image byDecoders = applying(registered.value_or(metadataOrientation(p)), stored);
        Image byMemoryCache = applying(metadataOrientation(p), stored);
        if (registered) byMemoryCache = applying(*registered, byMemoryCache);
        EXPECT_TRUE(test::hasUprightQuadrants(byDecoders, 0));
        EXPECT_TRUE(test::hasUprightQuadrants(byMemoryCache, 0));
    }
}

TEST_F(RegistryTest, PreviewsKeepTheirAnswerWhenOnlyTheirAccessTimeIsMarked) {
    // The disk budget marks every served preview by its access time, which
    // also moves its status-change time; the answer must survive that.
    test::writeBytes(dir / "s.nef", nefWithOrientation(6));
    const auto p = file("p.jpg");
    const auto q = file("q.jpg");
    registry.registerSource(dir / "s.nef", p);
    registry.registerOrientation(O::left, q);
    for (int i = 0; i < 2; ++i) {
        const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, q.c_str(), times, 0), 0);
        EXPECT_EQ(registry.registeredOrientation(p), O::right);
        EXPECT_EQ(registry.registeredOrientation(q), O::left);
    }
    // A rewrite of the preview still drops its answer.
    test::writeFile(q, "a new preview");
    EXPECT_EQ(registry.registeredOrientation(q), std::nullopt);
}

TEST_F(RegistryTest, EachKindOfRegistrationReplacesTheOther) {
    test::writeBytes(dir / "s.nef", nefWithOrientation(8));
    const auto p = file("p.jpg");
    registry.registerOrientation(O::down, p);
    registry.registerSource(dir / "s.nef", p);
    EXPECT_EQ(registry.registeredOrientation(p), O::left);
    registry.registerOrientation(O::down, p);
    EXPECT_EQ(registry.registeredOrientation(p), O::down);
}

TEST_F(RegistryTest, KeysAreStandardisedButLinksAreOtherKeys) {
    std::filesystem::create_directory(dir / "sub");
    const auto p = file("p.jpg");
    registry.registerOrientation(O::rightMirrored, dir / "sub" / ".." / "." / "p.jpg");
    EXPECT_EQ(registry.registeredOrientation(p), O::rightMirrored);
    std::filesystem::create_symlink(p, dir / "link.jpg");
    EXPECT_EQ(registry.registeredOrientation(dir / "link.jpg"), std::nullopt);
    EXPECT_EQ(ImageOrientationRegistry::fileGeneration(dir / "link.jpg"), ImageOrientationRegistry::fileGeneration(p));
}

TEST_F(RegistryTest, GenerationFormAndDirectories) {
    const auto p = file("p.jpg", "12345");
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    const std::string head = "dev=" + std::to_string(st.st_dev) + "|ino=" + std::to_string(st.st_ino) + "|size=5|";
    EXPECT_EQ(ImageOrientationRegistry::fileGeneration(p),
              head + "ctime=" + std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec));
    EXPECT_EQ(ImageOrientationRegistry::fileGeneration(p, ImageOrientationRegistry::GenerationKind::preview),
              head + "mtime=" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
    EXPECT_EQ(ImageOrientationRegistry::fileGeneration(dir.path()), std::nullopt);
    // A directory as preview: absent generation at registration and lookup.
    registry.registerOrientation(O::down, dir.path());
    EXPECT_EQ(registry.registeredOrientation(dir.path()), O::down);
}

TEST_F(RegistryTest, ARegistrationMadeDuringALookupWins) {
    test::writeBytes(dir / "s.nef", nefWithOrientation(6));
    const auto p = file("p.jpg");
    registry.registerSource(dir / "s.nef", p);
    duringRead = [&] { registry.registerOrientation(O::downMirrored, p); };
    EXPECT_EQ(registry.registeredOrientation(p), std::nullopt);  // its derivation is discarded
    duringRead = nullptr;
    EXPECT_EQ(registry.registeredOrientation(p), O::downMirrored);
}

TEST_F(RegistryTest, ConcurrentLookupsAndRegistrationsStayConsistent) {
    test::writeBytes(dir / "s.nef", nefWithOrientation(6));
    const auto p = file("p.jpg");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (t == 0 && i % 10 == 0) registry.registerSource(dir / "s.nef", p);
                auto answer = registry.registeredOrientation(p);
                EXPECT_TRUE(!answer || *answer == O::right);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(registry.registeredOrientation(p), O::right);
}

}  // namespace
}  // namespace image_orientation_registry_test
}  // namespace kelvora
