#include "engine/imaging/image_orientation_registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "engine/imaging/imaging_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora {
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

TEST_F(RegistryTest, OtherTiffStructuredRawSourcesUseTheirFirstIFDAndTheRestGiveUp) {
    // Portrait CR2/DNG files must not be analysed sideways; CR3 and non-RAW files keep `up`.
    const std::string tiff(reinterpret_cast<const char*>(nefWithOrientation(6).data()), 64);
    const struct {
        const char* name;
        O expected;
    } cases[] = {{"s.cr2", O::right}, {"s.dng", O::right}, {"s.cr3", O::up}, {"s.tif", O::up}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = file(std::string(c.name) + ".preview.jpg");
        registry.registerSource(file(c.name, tiff), p);
        EXPECT_EQ(registry.registeredOrientation(p), c.expected);
    }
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
    EXPECT_EQ(ImageOrientationRegistry::fileGeneration(p),
              "dev=" + std::to_string(st.st_dev) + "|ino=" + std::to_string(st.st_ino) + "|size=5|ctime=" +
                  std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec));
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
}  // namespace kelvora
