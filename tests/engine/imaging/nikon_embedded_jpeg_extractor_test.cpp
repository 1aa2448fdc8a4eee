#include "engine/imaging/nikon_embedded_jpeg_extractor.h"

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "base/unique_fd.h"
#include "engine/imaging/imaging_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace nikon_embedded_jpeg_extractor_test {
namespace {

using Entry = test::TiffBuilder::Entry;
using L = EmbeddedJPEGLocation;
using test::Bytes;
using X = NikonEmbeddedJPEGExtractor;

// A TIFF-structured RAW file: one IFD per JPEG, chained, JPEGs placed from
// offset 4096 on in the order given.
Bytes rawWithJPEGs(const std::vector<Bytes>& jpegs, std::optional<int> orientation = std::nullopt) {
    test::TiffBuilder t;
    t.setFirstIFD(8);
    std::uint32_t at = 4096;
    for (std::size_t i = 0; i < jpegs.size(); ++i) {
        const std::uint32_t ifdAt = 8 + static_cast<std::uint32_t>(i) * 64;
        std::vector<Entry> entries{{0x201, 4, 1, at}, {0x202, 4, 1, static_cast<std::uint32_t>(jpegs[i].size())}};
        if (i == 0 && orientation) entries.insert(entries.begin(), Entry{0x112, 3, 1, static_cast<std::uint32_t>(*orientation)});
        t.ifd(ifdAt, entries, i + 1 < jpegs.size() ? ifdAt + 64 : 0);
        t.raw(at, jpegs[i]);
        at += static_cast<std::uint32_t>(jpegs[i].size()) + 100;
    }
    t.resize(at);
    return t.bytes;
}

class ExtractorTest : public ::testing::Test {
protected:
    test::ScopedTempDir dir;
    std::filesystem::path write(const std::string& name, const Bytes& bytes) {
        test::writeBytes(dir / name, bytes);
        return dir / name;
    }
    UniqueFd openDestination(const std::string& name) {
        return UniqueFd(::open((dir / name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    }
};

TEST_F(ExtractorTest, SmallFilesHaveNoCandidatesAndNoOrientation) {
    // 16 bytes: too small to be read. 26 bytes (header + one-entry IFD) is read.
    Bytes tiny{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0};
    EXPECT_TRUE(X::jpegLocations(write("tiny.nef", tiny)).empty());
    EXPECT_EQ(X::displayOrientation(dir / "tiny.nef"), ImageDisplayOrientation::up);
    Bytes small = tiny;
    small.insert(small.end(), {0, 0, 6, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(X::displayOrientation(write("small.nef", small)), ImageDisplayOrientation::right);
}

TEST_F(ExtractorTest, CandidatesAreValidatedAgainstTheFile) {
    const Bytes j1 = test::fakeJpeg(65537), j2 = test::fakeJpeg(70000);
    Bytes notJpeg = test::fakeJpeg(80000);
    notJpeg[1] = 0x00;  // no FF D8 where the IFD says
    const auto path = write("a.nef", rawWithJPEGs({test::fakeJpeg(65536), j1, notJpeg, j2}));
    // 65,536 bytes is too short, 65,537 survives; the bad start is dropped.
    const std::uint32_t j1At = 4096 + 65536 + 100;
    const std::uint32_t j2At = j1At + 65537 + 100 + 80000 + 100;
    EXPECT_EQ(X::jpegLocations(path), (std::vector<L>{{j1At, 65537}, {j2At, 70000}}));
}

TEST_F(ExtractorTest, WhenNoDeclaredJPEGSurvivesTheFileIsScanned) {
    // The only declared JPEG is 65,536 bytes long. The scan then skips it too
    // (resuming after its end marker) and finds the 70,000-byte one and the
    // larger JPEG that contains a thumbnail (it ends at the first FF D9).
    Bytes outer = test::fakeJpeg(100000);
    const Bytes inner = test::fakeJpeg(1000, 0x22);
    std::copy(inner.begin(), inner.end(), outer.begin() + 90000);
    Bytes file = rawWithJPEGs({test::fakeJpeg(65536)});
    const std::uint64_t aAt = file.size();
    const Bytes a = test::fakeJpeg(70000);
    file.insert(file.end(), a.begin(), a.end());
    const std::uint64_t outerAt = file.size() + 10;
    file.resize(outerAt);
    file.insert(file.end(), outer.begin(), outer.end());
    // A start marker without any end marker: the scan stops, earlier finds stay.
    file.insert(file.end(), {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5});
    EXPECT_EQ(X::jpegLocations(write("scan.nef", file)),
              (std::vector<L>{{aAt, 70000}, {outerAt, 90000 + 1000}}));
    // Not a TIFF at all: straight to the scan.
    Bytes plain(50 + a.size(), 0x00);
    std::copy(a.begin(), a.end(), plain.begin() + 50);
    EXPECT_EQ(X::jpegLocations(write("plain.bin", plain)), (std::vector<L>{{50, 70000}}));
}

// A real JPEG of at least 70,000 bytes whose APP1 (EXIF) segment carries a
// complete thumbnail JPEG, end marker included, as camera previews do.
Bytes jpegWithExifThumbnail() {
    const Bytes thumbnail = test::encodeJpeg(test::storedQuadrantImage(32, 24, ImageDisplayOrientation::up));
    Bytes app1{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
    app1.insert(app1.end(), thumbnail.begin(), thumbnail.end());
    const Bytes main = test::padJpeg(test::encodeJpeg(test::storedQuadrantImage(320, 240, ImageDisplayOrientation::up)), 70000);
    Bytes out{0xFF, 0xD8, 0xFF, 0xE1, static_cast<std::uint8_t>((app1.size() + 2) >> 8),
              static_cast<std::uint8_t>(app1.size() + 2)};
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), main.begin() + 2, main.end());
    return out;
}

TEST_F(ExtractorTest, TheScanWalksSegmentsSoAThumbnailInsideDoesNotEndThePreview) {
    // A RAF file is no TIFF: its preview is found by the scan. The preview's
    // EXIF thumbnail ends with FF D9 long before the preview does.
    const Bytes preview = jpegWithExifThumbnail();
    const Bytes raf = test::makeRaf(preview);
    EXPECT_EQ(X::jpegLocations(write("DSCF0001.RAF", raf)),
              (std::vector<L>{{160, static_cast<std::int64_t>(preview.size())}}));
    // Two such previews back to back, and a broken start marker between them
    // that ends at its first FF D9 like before.
    Bytes file(40, 0);
    file.insert(file.end(), preview.begin(), preview.end());
    const Bytes broken = test::fakeJpeg(66000);
    file.insert(file.end(), broken.begin(), broken.end());
    file.insert(file.end(), preview.begin(), preview.end());
    const auto n = static_cast<std::int64_t>(preview.size());
    EXPECT_EQ(X::jpegLocations(write("two.bin", file)),
              (std::vector<L>{{40, n}, {40 + static_cast<std::uint64_t>(n), 66000},
                              {40 + static_cast<std::uint64_t>(n) + 66000, n}}));
}

TEST_F(ExtractorTest, ARangeDeclaredByThousandsOfIFDsIsOneCandidate) {
    // Committed hostile fixture (tests/fixtures/hostile/generate.py).
    const auto path = std::filesystem::path(KELVORA_SOURCE_DIR) / "tests" / "fixtures" / "hostile" /
                      "duplicate_preview_ifds.nef";
    EXPECT_EQ(X::jpegLocations(path).size(), 1u);
}

TEST_F(ExtractorTest, ChoosingPreviewAndBest) {
    auto c = [](std::vector<std::int64_t> lengths) {
        std::vector<L> out;
        for (std::size_t i = 0; i < lengths.size(); ++i) out.push_back({i * 1000, lengths[i]});
        return out;
    };
    const auto three = c({2 << 20, 100 << 10, 300 << 10});
    EXPECT_EQ(X::choosePreview(three)->length, 300 << 10);
    EXPECT_EQ(X::chooseBest(three)->length, 2 << 20);
    EXPECT_EQ(X::choosePreview(c({200 << 10, 100 << 10}))->length, 100 << 10);
    EXPECT_EQ(X::choosePreview(c({300 << 10, 262144}))->length, 262144);
    const auto ties = c({500, 900, 900});
    EXPECT_EQ(X::chooseBest(ties)->offset, 1000u);  // the first of the equal largest
    EXPECT_FALSE(X::choosePreview({}));
    EXPECT_FALSE(X::chooseBest({}));
}

TEST_F(ExtractorTest, ExtractionCopiesTheChosenJPEGByteForByte) {
    Bytes small = test::fakeJpeg(100 << 10, 0x31), medium = test::fakeJpeg(300 << 10, 0x32), large = test::fakeJpeg(2 << 20, 0x33);
    const auto path = write("DSC_0001.NEF", rawWithJPEGs({large, small, medium}));  // capitals are accepted
    auto dest = openDestination("out.jpg");
    ASSERT_EQ(::write(dest.get(), "old contents that must go", 25), 25);
    ASSERT_TRUE(X::extractBestJPEG(path, dest.get()));
    EXPECT_EQ(test::readBytes(dir / "out.jpg"), large);
    ASSERT_TRUE(X::extractPreviewJPEG(path, dest.get()));
    EXPECT_EQ(test::readBytes(dir / "out.jpg"), medium);
    EXPECT_NE(::fcntl(dest.get(), F_GETFD), -1);  // the caller's descriptor stays open
}

TEST_F(ExtractorTest, HashingExtractionDigestsExactlyTheBytesItCopied) {
    // A preview longer than one copy chunk and not a multiple of it, behind
    // a smaller JPEG, so the copied range starts and ends inside chunks.
    const Bytes small = test::fakeJpeg(100 << 10, 0x36), large = test::fakeJpeg((2 << 20) + 4321, 0x37);
    const Bytes raw = rawWithJPEGs({small, large});
    const auto path = write("hash.nef", raw);
    for (const bool wholeSource : {false, true}) {
        SCOPED_TRACE(wholeSource ? "whole source" : "preview only");
        auto dest = openDestination("hash.jpg");
        ASSERT_EQ(::write(dest.get(), "old", 3), 3);
        const auto digests = X::extractBestJPEGHashing(path, dest.get(), wholeSource);
        ASSERT_TRUE(digests);
        EXPECT_EQ(test::readBytes(dir / "hash.jpg"), large);
        EXPECT_EQ(digests->jpegSHA256, sha256Hex(std::span<const std::uint8_t>(large)));
        EXPECT_EQ(digests->sourceSHA256, wholeSource ? sha256Hex(std::span<const std::uint8_t>(raw)) : "");
    }
    auto dest = openDestination("refused.jpg");
    EXPECT_FALSE(X::extractBestJPEGHashing(write("hash.dng", raw), dest.get(), true));  // not a Nikon file
}

TEST_F(ExtractorTest, ExtractionFromAnotherFileSystemCopiesThroughTheBuffer) {
    // The kernel copies only within one kind of file system; a card or a
    // memory file system goes through the positioned-read path instead.
    struct statfs shm {}, tmp {};
    if (::statfs("/dev/shm", &shm) != 0 || ::statfs(dir.path().c_str(), &tmp) != 0 || shm.f_type == tmp.f_type)
        GTEST_SKIP() << "no second kind of file system";
    const Bytes large = test::fakeJpeg((3 << 20) + 12345, 0x35);  // more than two copy chunks, not a multiple
    std::string name = "/dev/shm/kelvora-extract-XXXXXX.nef";
    UniqueFd source(::mkstemps(name.data(), 4));
    ASSERT_TRUE(source);
    struct Remove {
        std::string path;
        ~Remove() { ::unlink(path.c_str()); }
    } remove{name};
    test::writeBytes(name, rawWithJPEGs({large}));
    auto dest = openDestination("shm.jpg");
    ASSERT_TRUE(X::extractBestJPEG(name, dest.get()));
    EXPECT_EQ(test::readBytes(dir / "shm.jpg"), large);
}

TEST_F(ExtractorTest, ExtractionRefusals) {
    const Bytes raw = rawWithJPEGs({test::fakeJpeg(100000)});
    {
        SCOPED_TRACE("other extension: the destination is not touched");
        const auto path = write("a.dng", raw);
        auto dest = openDestination("keep.jpg");
        ASSERT_EQ(::write(dest.get(), "keep", 4), 4);
        EXPECT_FALSE(X::extractBestJPEG(path, dest.get()));
        EXPECT_FALSE(X::extractPreviewJPEG(path, dest.get()));
        EXPECT_EQ(test::readBytes(dir / "keep.jpg"), (Bytes{'k', 'e', 'e', 'p'}));
    }
    {
        SCOPED_TRACE("destination with a second hard link");
        const auto path = write("b.nef", raw);
        auto dest = openDestination("linked.jpg");
        ASSERT_EQ(::link((dir / "linked.jpg").c_str(), (dir / "second-name.jpg").c_str()), 0);
        EXPECT_FALSE(X::extractBestJPEG(path, dest.get()));
        EXPECT_EQ(test::readBytes(dir / "linked.jpg").size(), 100000u);  // written, but not trusted
    }
    {
        SCOPED_TRACE("missing source");
        auto dest = openDestination("c.jpg");
        EXPECT_FALSE(X::extractBestJPEG(dir / "missing.nef", dest.get()));
    }
    {
        SCOPED_TRACE("read-only destination descriptor");
        const auto path = write("d.nef", raw);
        test::writeBytes(dir / "ro.jpg", {});
        UniqueFd ro(::open((dir / "ro.jpg").c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_FALSE(X::extractBestJPEG(path, ro.get()));
    }
}

std::uint64_t processReadBytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

TEST_F(ExtractorTest, ExtractionReadsOnlyThePreviewAndASmallHead) {
    // A 3 MiB preview at the end of a 12 MiB file, IFDs at the start.
    const Bytes preview = test::fakeJpeg(3 << 20, 0x44);
    test::TiffBuilder t;
    t.setFirstIFD(8);
    const std::uint32_t at = 9u << 20;
    t.ifd(8, {{0x201, 4, 1, 200000}, {0x202, 4, 1, 70000}}, 100);
    t.ifd(100, {{0x201, 4, 1, at}, {0x202, 4, 1, static_cast<std::uint32_t>(preview.size())}});
    t.raw(200000, test::fakeJpeg(70000));
    t.raw(at, preview);
    const auto path = write("big.nef", t.bytes);
    auto dest = openDestination("big.jpg");
    const std::uint64_t before = processReadBytes();
    ASSERT_TRUE(X::extractBestJPEG(path, dest.get()));
    const std::uint64_t read = processReadBytes() - before;
    EXPECT_LE(read, preview.size() + (256u << 10));
    EXPECT_EQ(test::readBytes(dir / "big.jpg"), preview);
}

// A DNG-like file: IFD0 a small uncompressed thumbnail, its SubIFD the
// full-size preview stored as the single strip of a JPEG-compressed image,
// then the sensor data; the preview sits past the first 4 MiB.
struct StripCase {
    const char* name;
    bool bigEndian;
    std::vector<Entry> previewTags;  // besides the strip offset
    bool found;
};

TEST_F(ExtractorTest, AStripBasedJPEGPreviewIsACandidateAndOnlyItIsRead) {
    const Bytes preview = test::fakeJpeg(3 << 20, 0x44);
    const auto length = static_cast<std::uint32_t>(preview.size());
    const std::uint32_t at = 9u << 20;
    const std::vector<StripCase> cases = {
        {"LONG strip, YCbCr", false, {{0x103, 3, 1, 7}, {0x106, 3, 1, 6}, {0x117, 4, 1, length}}, true},
        {"big-endian SHORT compression", true, {{0x103, 3, 1, 7}, {0x117, 4, 1, length}}, true},
        // Not a rendering: sensor data stored as lossless JPEG.
        {"CFA sensor data", false, {{0x103, 3, 1, 7}, {0x106, 3, 1, 32803}, {0x117, 4, 1, length}}, false},
        {"linear raw data", false, {{0x103, 3, 1, 7}, {0x106, 3, 1, 34892}, {0x117, 4, 1, length}}, false},
        // Not one JPEG: several strips, or strips that are not JPEG.
        {"two strips", false, {{0x103, 3, 1, 7}, {0x117, 4, 2, 400}}, false},
        {"uncompressed strip", false, {{0x103, 3, 1, 1}, {0x117, 4, 1, length}}, false},
        {"strip past the end", false, {{0x103, 3, 1, 7}, {0x117, 4, 1, length + (3u << 20)}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TiffBuilder t(c.bigEndian);
        t.setFirstIFD(8);
        t.ifd(8, {{0xFE, 4, 1, 1}, {0x103, 3, 1, 1}, {0x111, 4, 1, 2048}, {0x117, 4, 1, 768}, {0x14A, 4, 1, 200}});
        auto tags = c.previewTags;
        tags.insert(tags.begin() + 1, Entry{0x111, 4, 1, at});
        t.ifd(200, tags);
        t.u32(400, at);  // where a two-strip array would point
        t.raw(at, preview);
        t.resize(at + length + (2u << 20));  // sensor data follows
        const auto path = write("strip.dng", t.bytes);

        const std::uint64_t before = processReadBytes();
        const auto locations = X::jpegLocations(path);
        const std::uint64_t read = processReadBytes() - before;
        if (c.found) {
            EXPECT_EQ(locations, (std::vector<L>{{at, static_cast<std::int64_t>(length)}}));
            // Found by its tags: the head and the two bytes probed, no scan.
            EXPECT_LE(read, 256u << 10);
        } else {
            // Without a declared preview the file is scanned; the scan finds the
            // same bytes by their markers, after reading the whole file.
            EXPECT_EQ(locations, (std::vector<L>{{at, static_cast<std::int64_t>(length)}}));
            EXPECT_GE(read, t.bytes.size());
        }
    }
}

TEST_F(ExtractorTest, AStripPreviewBesideADeclaredJPEGIsListedAfterIt) {
    test::TiffBuilder t;
    t.setFirstIFD(8);
    t.ifd(8, {{0x103, 3, 1, 7}, {0x111, 4, 1, 300000}, {0x117, 4, 1, 80000}, {0x201, 4, 1, 100000},
              {0x202, 4, 1, 70000}});
    t.raw(100000, test::fakeJpeg(70000));
    t.raw(300000, test::fakeJpeg(80000));
    t.resize(400000);
    EXPECT_EQ(X::jpegLocations(write("both.nef", t.bytes)), (std::vector<L>{{100000, 70000}, {300000, 80000}}));
    // The same range declared both ways is one candidate.
    test::TiffBuilder same;
    same.setFirstIFD(8);
    same.ifd(8, {{0x103, 3, 1, 7}, {0x111, 4, 1, 100000}, {0x117, 4, 1, 70000}, {0x201, 4, 1, 100000},
                 {0x202, 4, 1, 70000}});
    same.raw(100000, test::fakeJpeg(70000));
    same.resize(200000);
    EXPECT_EQ(X::jpegLocations(write("same.nef", same.bytes)), (std::vector<L>{{100000, 70000}}));
}

TEST_F(ExtractorTest, IFDsBeyondTheFirst4MiBAreNotParsed) {
    test::TiffBuilder t;
    const std::uint32_t ifdAt = (4u << 20) + 16;
    t.setFirstIFD(ifdAt);
    t.ifd(ifdAt, {{0x201, 4, 1, 100}, {0x202, 4, 1, 70000}});
    t.raw(100, test::fakeJpeg(70000));
    // The IFD is ignored; the scan still finds the JPEG by its markers.
    EXPECT_EQ(X::jpegLocations(write("far.nef", t.bytes)), (std::vector<L>{{100, 70000}}));
    EXPECT_FALSE(X::tiffOrientationValue(dir / "far.nef"));
}

TEST_F(ExtractorTest, DisplayOrientationOnlyForNikonFiles) {
    const Bytes raw = rawWithJPEGs({test::fakeJpeg(70000)}, 8);
    EXPECT_EQ(X::displayOrientation(write("a.nef", raw)), ImageDisplayOrientation::left);
    EXPECT_EQ(X::displayOrientation(write("b.NRW", raw)), ImageDisplayOrientation::left);
    EXPECT_EQ(X::displayOrientation(write("c.tif", raw)), ImageDisplayOrientation::up);
    EXPECT_EQ(X::displayOrientation(write("d.nef", rawWithJPEGs({test::fakeJpeg(70000)}, 9))), ImageDisplayOrientation::up);
    EXPECT_EQ(X::displayOrientation(write("e.nef", rawWithJPEGs({test::fakeJpeg(70000)}, 0))), ImageDisplayOrientation::up);
    EXPECT_EQ(X::displayOrientation(dir.path()), ImageDisplayOrientation::up);
}


// A frame header and nothing else, padded to `length` with a comment
// segment: what the validation reads of a JPEG before its scan.
Bytes framedJpeg(std::uint8_t frameMarker, std::uint8_t precision, std::size_t length) {
    Bytes b{0xFF, 0xD8, 0xFF, frameMarker, 0x00, 0x0B, precision, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00};
    const std::size_t comment = length - b.size() - 2;
    b.insert(b.end(), {0xFF, 0xFE, static_cast<std::uint8_t>((comment - 2) >> 8),
                       static_cast<std::uint8_t>(comment - 2)});
    b.resize(length - 2, 0x20);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

TEST_F(ExtractorTest, OtherTiffRawsOfferOnlyDeclaredDisplayablePreviews) {
    for (const auto& [name, other] : std::vector<std::pair<std::string, bool>>{
             {"a.dng", true}, {"a.DNG", true}, {"a.cr2", true}, {"a.ARW", true}, {"a.pef", true}, {"a.sr2", true},
             {"a.nef", false}, {"a.orf", false}, {"a.rw2", false}, {"a.raf", false}, {"a.cr3", false}})
        EXPECT_EQ(X::isOtherTIFFRawExtension(name), other) << name;

    const Bytes real = test::padJpeg(test::encodeJpeg(test::storedQuadrantImage(320, 240, ImageDisplayOrientation::up)), 70000);
    const struct {
        const char* name;
        Bytes jpeg;
        bool preview;
    } cases[] = {
        {"encoded baseline JPEG", real, true},
        {"extended 8-bit frame", framedJpeg(0xC1, 8, 70000), true},
        {"progressive frame", framedJpeg(0xC2, 8, 70000), true},
        // Sensor data stored as lossless JPEG, or deeper than 8 bits: no preview.
        {"lossless frame", framedJpeg(0xC3, 16, 70000), false},
        {"12-bit extended frame", framedJpeg(0xC1, 12, 70000), false},
        {"no frame before the end", test::fakeJpeg(70000), false},
        {"too short", framedJpeg(0xC0, 8, 65536), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = write("p.dng", rawWithJPEGs({c.jpeg}));
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        const auto found = X::validatedPreviewLocations(fd.get());
        if (c.preview) EXPECT_EQ(found, (std::vector<L>{{4096, static_cast<std::int64_t>(c.jpeg.size())}}));
        else EXPECT_TRUE(found.empty());
    }
    // No marker scan: a JPEG that no IFD declares is not offered.
    Bytes plain(50, 0x00);
    plain.insert(plain.end(), real.begin(), real.end());
    const auto path = write("plain.dng", plain);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(X::validatedPreviewLocations(fd.get()).empty());
    EXPECT_FALSE(X::jpegLocations(fd.get()).empty()) << "the NEF route's scan does find it";
}

}  // namespace
}  // namespace nikon_embedded_jpeg_extractor_test
}  // namespace kelvora
