/*
 * Tests capture_date_reader on byte images built by the EXIF fixtures. These cover JPEG with an
 * EXIF block, TIFF-structured RAW, CR3, RAF and HEIF, as well as damaged files and files that are
 * not photos. Each case is written to a temp file and read twice, from disk by readCaptureDate and
 * from memory by captureDateFromBytes. Both reads must agree, and the disk read must stay within
 * maxHeadBytes. The fixture pins TZ to UTC and calls tzset, so dates without an offset read as
 * UTC. The last test checks that captureDateInfo and captureDateInfos fall back to file times when
 * a photo carries no date.
 */
#include "engine/imaging/capture_date_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "engine/sources/capture_dates.h"
#include "engine/sources/source_keys.h"
#include "support/exif_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace capture_date_reader_test {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ExifCaptureDate;

// Dates without an offset are wall-clock times; the tests read them in UTC.
class CaptureDateReaderTest : public ::testing::Test {
protected:
    // The member tz_ is built before SetUp runs, so tzset here makes the C library reread TZ as
    // UTC.
    void SetUp() override { ::tzset(); }
    void TearDown() override { ::tzset(); }
    test::ScopedEnv tz_{"TZ", std::string("UTC")};
    test::ScopedTempDir tmp_;
};

// 2026-05-01T07:30:12Z
constexpr double kUnix = 1777620612.0;

Bytes truncatedApp1() {
    // The APP1 length claims 4,000 bytes; the file ends after 40.
    Bytes b = test::jpegWithExif(test::exifTiff({"2026:05:01 07:30:12", "", ""}));
    // Bytes 4 and 5 are the big-endian APP1 length after the two-byte SOI and APP1 markers: 0x0FA0
    // is 4,000.
    b[4] = 0x0F, b[5] = 0xA0;
    // After the resize, the 40 bytes left hold only the start of the EXIF block that the length
    // promises.
    b.resize(40);
    return b;
}

Bytes corruptExif() {
    // "Exif" header, then bytes that are no TIFF structure.
    Bytes tiff(64, 0xEE);
    return test::jpegWithExif(tiff);
}

Bytes hugeIFDCount() {
    // IFD0 claims 65,535 entries: the walk stops at its cap, no date.
    Bytes tiff = test::exifTiff({"2026:05:01 07:30:12", "", ""});
    // 0xFFFF reads as 65,535 in either byte order, so the count is hostile whatever the fixture's
    // endianness.
    tiff[8] = 0xFF, tiff[9] = 0xFF;
    return test::jpegWithExif(tiff);
}

Bytes rawWithExifAt(std::uint32_t at, bool big) {
    // A TIFF-structured RAW whose EXIF IFD lies far into the file.
    Bytes raw = test::exifTiff({"2026:05:01 07:30:12", "5", "+00:00"}, big, false, at);
    // Because of std::max this never shrinks the data; it pads with 0x5A so the file runs 4 KiB
    // past the offset of the EXIF IFD.
    raw.resize(std::max<std::size_t>(raw.size(), at + 4096), 0x5A);
    return raw;
}

TEST_F(CaptureDateReaderTest, ReadsTheCameraDateOrNothing) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<double> unix;
    };
    // Sub-second digits form a decimal fraction: "15" adds 0.15 and "01" adds 0.01. With offsets,
    // 09:30:12 at +02:00 and 02:00:12 at -05:30 both give 07:30:12Z, the same kUnix.
    const Case cases[] = {
        {"jpeg, seconds only", test::jpegWithExif(test::exifTiff({"2026:05:01 07:30:12", "", ""})), kUnix},
        {"jpeg, sub-seconds", test::jpegWithExif(test::exifTiff({"2026:05:01 07:30:12", "15", ""})), kUnix + 0.15},
        {"jpeg, offset east", test::jpegWithExif(test::exifTiff({"2026:05:01 09:30:12", "", "+02:00"})), kUnix},
        {"jpeg, offset west, big-endian, sub-seconds",
         test::jpegWithExif(test::exifTiff({"2026:05:01 02:00:12", "250", "-05:30"}, true)), kUnix + 0.25},
        {"raw, exif ifd at 100 KiB (read past the first head)", rawWithExifAt(100 << 10, false), kUnix + 0.5},
        {"raw, big-endian", rawWithExifAt(200, true), kUnix + 0.5},
        {"raw, exif ifd past the 256 KiB cap", rawWithExifAt(300 << 10, false), std::nullopt},
        {"cr3", test::cr3WithCmt2(test::exifTiff({"2026:05:01 07:30:12", "01", ""}, false, true)), kUnix + 0.01},
        {"raf", test::makeRaf(test::jpegWithExif(test::exifTiff({"2026:05:01 07:30:12", "", ""}))), kUnix},
        {"jpeg without exif", test::plainJpeg(), std::nullopt},
        {"corrupt exif block", corruptExif(), std::nullopt},
        {"ifd with a hostile entry count", hugeIFDCount(), std::nullopt},
        {"file shorter than its APP1 length", truncatedApp1(), std::nullopt},
        {"date of zeros (camera clock never set)",
         test::jpegWithExif(test::exifTiff({"0000:00:00 00:00:00", "", ""})), std::nullopt},
        {"date of spaces", test::jpegWithExif(test::exifTiff({"    :  :     :  :  ", "", ""})), std::nullopt},
        {"bad offset is ignored, not the date", test::jpegWithExif(test::exifTiff({"2026:05:01 07:30:12", "", "+2h"})),
         kUnix},
        {"not a photo", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = tmp_ / "photo";
        test::writeBytes(file, c.bytes);
        auto reading = capture_date_reader::readCaptureDate(file);
        // The byte bound holds for failing cases too, including RAW files whose IFD lies past the
        // cap.
        EXPECT_LE(reading.bytesRead, capture_date_reader::maxHeadBytes);
        auto fromMemory = capture_date_reader::captureDateFromBytes(c.bytes);
        // Every case expected to fail must fail both from disk and from memory.
        if (!c.unix) {
            EXPECT_FALSE(reading.date);
            EXPECT_FALSE(fromMemory);
            continue;
        }
        ASSERT_TRUE(reading.date);
        EXPECT_NEAR(reading.date->unixTime(), *c.unix, 1e-6);
        ASSERT_TRUE(fromMemory);
        // The date read from memory must equal the one read from disk exactly, not just to within
        // 1e-6.
        EXPECT_EQ(*fromMemory, *reading.date);
    }
}

TEST_F(CaptureDateReaderTest, ReadsOnlyTheHeadOfALargeFile) {
    Bytes jpeg = test::jpegWithExif(test::exifTiff({"2026:05:01 07:30:12", "", ""}));
    // 8 << 20 is 8 MiB. The date sits in the header, so the reader stops after its first head.
    jpeg.resize(8 << 20, 0x11);  // 8 MiB of image data after the header
    test::writeBytes(tmp_ / "big.jpg", jpeg);
    auto reading = capture_date_reader::readCaptureDate(tmp_ / "big.jpg");
    ASSERT_TRUE(reading.date);
    EXPECT_EQ(reading.bytesRead, capture_date_reader::initialHeadBytes);
}

TEST_F(CaptureDateReaderTest, HeifExifItem) {
    const fs::path file = tmp_ / "photo.heic";
    // HEIF fixtures need an HEVC encoder, so the test is skipped on systems without one.
    if (!test::writeHeifWithExif(file, test::exifTiff({"2026:05:01 07:30:12", "5", "+00:00"})))
        GTEST_SKIP() << "no HEVC encoder";
    auto reading = capture_date_reader::readCaptureDate(file);
    ASSERT_TRUE(reading.date);
    EXPECT_NEAR(reading.date->unixTime(), kUnix + 0.5, 1e-6);
}

TEST_F(CaptureDateReaderTest, TheFileDateRuleRemainsTheFallback) {
    const fs::path dated = tmp_ / "dated.jpg", plain = tmp_ / "plain.jpg";
    test::writeBytes(dated, test::jpegWithExif(test::exifTiff({"2026:05:01 07:30:12", "", ""})));
    test::writeBytes(plain, test::plainJpeg());
    for (const auto& file : {dated, plain}) {
        // Both the access and modification times are set to 1,600,000,000 s, so the file-time
        // fallback has a known value.
        struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    // The trusted flag only changes the source label of the file-time fallback; a date from
    // metadata is labelled metadata either way.
    for (bool trusted : {false, true}) {
        SCOPED_TRACE(trusted);
        auto fromPhoto = captureDateInfo(dated, readFileResourceValues(dated), trusted);
        EXPECT_EQ(fromPhoto.source, ImportCaptureDateSource::metadata);
        EXPECT_NEAR(fromPhoto.date->unixTime(), kUnix, 1e-6);
        auto fromFile = captureDateInfo(plain, readFileResourceValues(plain), trusted);
        EXPECT_EQ(fromFile.source, trusted ? ImportCaptureDateSource::cameraFileSystem : ImportCaptureDateSource::fileSystem);
        EXPECT_NEAR(fromFile.date->unixTime(), 1'600'000'000.0, 1e-6);
    }
    // Many files at once keep their order, whoever reads them.
    std::vector<SourcePhotoFile> files;
    // When i % 3 is nonzero the file is the dated one, so files 0, 3, 6 and so on, 100 in all, are
    // plain.
    for (int i = 0; i < 300; ++i) files.push_back({i % 3 ? dated : plain, {}, readFileResourceValues(i % 3 ? dated : plain)});
    auto infos = captureDateInfos(files, false);
    ASSERT_EQ(infos.size(), files.size());
    for (std::size_t i = 0; i < infos.size(); ++i)
        EXPECT_EQ(infos[i].source, i % 3 ? ImportCaptureDateSource::metadata : ImportCaptureDateSource::fileSystem) << i;
}

}  // namespace
}  // namespace capture_date_reader_test
}  // namespace kelvora
