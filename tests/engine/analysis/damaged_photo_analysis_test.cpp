// Damaged and hostile photos end in the decoding-failed record with a cause
// a photographer can read, never in a score of what the damage left; a tiny
// file claiming a huge size is refused before its pixels are allocated.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>

#include <gtest/gtest.h>

#include "engine/analysis/import_ai_analysis_cache_policy.h"
#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/imaging/decode_memory_budget.h"
#include "engine/imaging/image_display_orientation.h"
#include "engine/imaging/imaging_fixtures.h"
#include "engine/imaging/import_photo_visual_decoder.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kelvora {
namespace damaged_photo_analysis_test {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using Failure = ImportAIStageFailureKind;

// The reader-facing causes that the preview stage must report.
constexpr std::string_view damagedText = "The photo file is damaged or incomplete.";
constexpr std::string_view tooLargeText = "The photo is too large to analyse.";

// Keeps the leading fraction of the bytes, rounded down: 1000 bytes kept at 0.3 leaves 300.
Bytes cut(const Bytes& b, double kept) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(b.size()) * kept));
}

// Starts at offset 2, past the two-byte JPEG start-of-image marker. Returns the first 0xFF
// followed by one of the codes; the i + 1 bound keeps the second byte in range. Returns 0 with a
// test failure when nothing is found.
std::size_t findMarker(const Bytes& b, std::initializer_list<std::uint8_t> codes) {
    for (std::size_t i = 2; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF)
            for (auto code : codes)
                if (b[i + 1] == code) return i;
    ADD_FAILURE() << "marker not found";
    return 0;
}

// A small JPEG whose frame header claims 16000 x 16000: a few hundred bytes
// that would make a lenient decode allocate and fill 768 MB.
Bytes hugeHeaderJpeg() {
    Bytes b = test::encodeJpeg(test::storedQuadrantImage(16, 16, ImageDisplayOrientation::up), {.kind = test::JpegKind::rgb, .quality = 50, .exifOrientation = std::nullopt});
    const std::size_t sof = findMarker(b, {0xC0, 0xC1, 0xC2});
    // In a JPEG frame header the marker is followed by a two-byte length and a one-byte precision,
    // so offsets 5 and 7 hold the big-endian height and width. 16000 x 16000 x 3 bytes is the 768
    // MB the comment names.
    for (std::size_t at : {sof + 5, sof + 7}) {
        b[at] = 16000 >> 8;
        b[at + 1] = 16000 & 0xFF;
    }
    return b;
}

// A JPEG whose entropy-coded data has restart markers where none belong:
// libjpeg resynchronises and fills the lost blocks.
Bytes corruptScanJpeg() {
    Bytes b = test::encodeJpeg(test::storedQuadrantImage(400, 300, ImageDisplayOrientation::up));
    const std::size_t sos = findMarker(b, {0xDA});
    // Halfway between the scan marker and the end of the file, 16 pairs FF D5 overwrite 32 bytes
    // of entropy-coded data.
    const std::size_t middle = sos + (b.size() - sos) / 2;
    for (std::size_t i = 0; i < 32; i += 2) {
        b[middle + i] = 0xFF;
        b[middle + i + 1] = 0xD5;
    }
    return b;
}

// An uncompressed RGB TIFF whose strip is cut short.
Bytes cutTiff(const fs::path& scratch) {
    // The scratch file is overwritten on every call; only the cut copy of its bytes is returned.
    test::writeTiff(scratch, test::storedQuadrantImage(120, 90, ImageDisplayOrientation::up), 8, 3);
    return cut(test::readBytes(scratch), 0.6);
}

TEST(DamagedPhotoAnalysis, EndsInTheDecodingFailedRecordWithItsCause) {
    test::ScopedTempDir dir;
    const Bytes jpeg = test::encodeJpeg(test::storedQuadrantImage(400, 300, ImageDisplayOrientation::up));
    const Bytes progressive = test::encodeJpeg(test::storedQuadrantImage(400, 300, ImageDisplayOrientation::up),
                                               {.kind = test::JpegKind::progressive, .quality = 90, .exifOrientation = std::nullopt});
    // A PNG signature followed by the start of an IHDR chunk, 16 bytes in all. The decoder must
    // refuse it by its content, although the file is named .jpg.
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    struct Case {
        const char* name;
        std::optional<Bytes> bytes;  // none: no file at all
        Failure failure;
        std::string detail;
        // True where the cache policy must keep the failure until the file changes.
        bool reproducible;  // kept until the file changes, not retried
    } cases[] = {
        {"baseline JPEG cut to 30 %", cut(jpeg, 0.3), Failure::unreadableImage, std::string(damagedText), true},
        {"progressive JPEG cut to 50 %", cut(progressive, 0.5), Failure::unreadableImage, std::string(damagedText), true},
        {"JPEG with a corrupt scan", corruptScanJpeg(), Failure::unreadableImage, std::string(damagedText), true},
        {"TIFF cut to 60 %", cutTiff(dir / "scratch.tif"), Failure::unreadableImage, std::string(damagedText), true},
        {"632-byte JPEG claiming 16000 x 16000", hugeHeaderJpeg(), Failure::unreadableImage, std::string(tooLargeText),
         true},
        {"zero-byte file", Bytes{}, Failure::unreadableImage, "Could not read image for Core ML: ", true},
        {"PNG named .jpg", png, Failure::unreadableImage, "Could not read image for Core ML: ", true},
        {"no file (a read error)", std::nullopt, Failure::transientIO, "Could not read image for Core ML: ", false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the TIFF case's name begins with 'T', so it alone gets the .tif extension.
        const fs::path path = dir / ("photo-" + std::to_string(index++) + (c.name[0] == 'T' ? ".tif" : ".jpg"));
        // The case without bytes writes no file, which makes the read fail.
        if (c.bytes) test::writeBytes(path, *c.bytes);
        ImportMediaItem item;
        item.id = item.url = path;
        item.cacheRevisionKey = "cache-revision-v2:key";
        const auto record = ImportAIAnalyzer::analyzeWithoutCacheIdentity(item, {});
        // Every case ends with the same status and message; the cause appears only in the preview
        // stage.
        EXPECT_EQ(record.status, ImportAIAnalysisStatus::retryableFailure);
        EXPECT_EQ(record.errorMessage, "Could not open the analysis image.");
        EXPECT_TRUE(record.detections.empty());
        ASSERT_TRUE(record.stageExecutions);
        ASSERT_EQ(record.stageExecutions->size(), 1u);
        const auto& preview = record.stageExecutions->front();
        EXPECT_EQ(preview.stage, ImportAIAnalysisStage::preview);
        EXPECT_EQ(preview.failureKind, c.failure);
        // Causes ending in ": " are followed by the file's path, so they are compared with the
        // path appended.
        if (c.detail.ends_with(": ")) {
            EXPECT_EQ(preview.detail, c.detail + path.string());
        } else {
            EXPECT_EQ(preview.detail, c.detail);
        }
        // Only the missing file is not reproducible: its transient read error is retried rather
        // than kept.
        EXPECT_EQ(ImportAIAnalysisCachePolicy::isReproducibleOutcome(record), c.reproducible);
    }
    // Every failed decode must have released its reservation.
    EXPECT_EQ(DecodeMemoryBudget::shared().reservedBytes(), 0u);
}

TEST(DamagedPhotoAnalysis, AnIntactPhotoHoldsItsDecodeBudgetWhileItsImageLives) {
    test::ScopedTempDir dir;
    const fs::path path = dir / "whole.jpg";
    test::writeBytes(path, test::encodeJpeg(test::storedQuadrantImage(400, 300, ImageDisplayOrientation::up)));
    // The baseline is measured first, so reservations already held elsewhere do not disturb the
    // sums.
    const auto before = DecodeMemoryBudget::shared().reservedBytes();
    {
        auto image = ImportPhotoVisualDecoder::analysisImage(path, ImageDisplayOrientation::right);
        ASSERT_TRUE(image) << image.error().description();
        EXPECT_EQ(image->width(), 300);  // turned upright
        // The reservation is 400 x 300 x 4 = 480000 bytes, counted for the stored size whatever
        // the turn.
        EXPECT_EQ(DecodeMemoryBudget::shared().reservedBytes(), before + 400u * 300u * 4u);
        const Image copy = *image;
        // Replacing the value with an error destroys the original image; the reservation stays
        // because the copy still holds it.
        image = std::unexpected(ZuzazadeZidevCoreMLError::unreadableImage("gone"));
        EXPECT_EQ(DecodeMemoryBudget::shared().reservedBytes(), before + 400u * 300u * 4u);  // the copy holds it
    }
    // Once the copy is gone, the reserved total is back to its starting value.
    EXPECT_EQ(DecodeMemoryBudget::shared().reservedBytes(), before);
}

// The four hostile files analysed at once in a child process, whose peak
// resident memory the kernel reports: the decodes are refused before a byte
// of their 768 MB each is allocated.
TEST(DamagedPhotoAnalysis, FourHugeHeadersStayFarBelowTheirClaimedSizeInMemory) {
    test::ScopedTempDir dir;
    std::vector<std::string> arguments{std::string(KELVORA_BINARY_DIR) + "/analysis_decode_memory_test_helper"};
    for (int i = 0; i < 4; ++i) {
        const fs::path path = dir / ("huge-" + std::to_string(i) + ".jpg");
        test::writeBytes(path, hugeHeaderJpeg());
        arguments.push_back(path.string());
    }
    const fs::path output = dir / "lines.txt";
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes to lines.txt and its standard error to peak.txt, both
    // created with mode 0600.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const fs::path peak = dir / "peak.txt";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, peak.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child's environment holds only the storage root, which points its runtime storage into
    // the temp folder.
    const std::string storage = "KELVORA_RUNTIME_STORAGE_ROOT=" + (dir / "runtime").string();
    std::vector<char*> env{const_cast<char*>(storage.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The child's own peak: its ru_maxrss would also hold this test
    // program's peak, which the exec inherits.
    const std::string peakLine = test::readFile(peak);
    // The helper writes a VmHWM line to standard error; rfind with position 0 tests that the line
    // starts with it.
    ASSERT_EQ(peakLine.rfind("VmHWM:", 0), 0u) << peakLine;
    // substr(6) drops the label, and stol skips the spaces and stops at " kB". 204800 kB would
    // read as 200 MB.
    const long peakMB = std::stol(peakLine.substr(6)) / 1024;  // kB
    std::cout << "four 16000 x 16000 headers: peak " << peakMB << " MB, " << seconds << " s\n";
    // Four headers claiming 768 MB each, 3072 MB together, must stay under 300 MB at peak.
    EXPECT_LT(peakMB, 300);
    const std::string lines = test::readFile(output);
    // The helper prints one status|failure|cause line per file, so all four lines must be this
    // refusal.
    const std::string expected = "retryableFailure|unreadableImage|" + std::string(tooLargeText) + "\n";
    EXPECT_EQ(lines, expected + expected + expected + expected);
}

}  // namespace
}  // namespace damaged_photo_analysis_test
}  // namespace kelvora
