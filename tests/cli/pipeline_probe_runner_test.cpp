/*
 * Tests of the import pipeline probe, run in process through the command-line dispatcher, by
 * calling ImportPipelineProbe::run directly, and as the built executable. The fixture sends
 * runtime storage to a temp folder and fills a source folder with noisy JPEGs or NEF-named files
 * that wrap one. The tests then read the JSON report for counts, preview statuses and cache
 * details. A separate test pins the image cache's budget rule, its recency order and how replacing
 * an entry changes the total cost.
 */
#include "cli/import_pipeline_probe.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process_runner.h"
#include "cli/dovi_selvane_command_line.h"
#include "engine/imaging/jpeg_encoder.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace pipeline_probe_runner_test {
namespace {

namespace fs = std::filesystem;

// A JPEG of noise, so it stays large (embedded previews must exceed 64 KiB).
std::string noisyJpeg(int width, int height, unsigned seed) {
    // width * 3 covers the three bytes of each rgb8 pixel; value() throws if encoding fails, which
    // fails the test.
    auto image = Image::allocate(width, height, Image::Format::rgb8);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) image->mutableRow(y)[x] = static_cast<std::uint8_t>(random());
    return encodeJPEG(*image, 92).value();
}

// A NEF-named file whose only JPEG is found by the marker scan.
std::string fakeNef(const std::string& jpeg) { return std::string(4096, '\x11') + jpeg + std::string(512, '\x22'); }

class PipelineProbeTest : public ::testing::Test {
protected:
    // tmp_ is declared first, so its path is ready when storage_ sets the runtime storage
    // variable.
    PipelineProbeTest() : storage_("KELVORA_RUNTIME_STORAGE_ROOT", (tmp_ / "runtime").string()) {
        fs::create_directories(source());
    }
    fs::path source() const { return tmp_ / "shoot"; }

    struct Outcome {
        std::optional<int> status;
        nlohmann::json report;
        std::string out, err;
    };
    Outcome probe(std::vector<std::string> extra) {
        // The first element takes argv[0]'s place. Every call passes --quiet and --include-items,
        // and the extra options follow.
        std::vector<std::string> arguments{"/opt/kelvora/bin/kelvora", "--import-pipeline-probe", "--source",
                                           source().string(), "--quiet", "--include-items"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        std::ostringstream out, err;
        auto status = DoviSelvaneCommandLine::dispatch(arguments, out, err);
        Outcome o{status, nullptr, out.str(), err.str()};
        // parse throws on output that is not JSON, which fails the test.
        if (!o.out.empty()) o.report = nlohmann::json::parse(o.out);
        return o;
    }
    // Collects each item row's previewStatus in report order.
    static std::vector<std::string> statuses(const nlohmann::json& report) {
        std::vector<std::string> all;
        for (const auto& row : report["items"]) all.push_back(row["previewStatus"]);
        return all;
    }

    test::ScopedTempDir tmp_;
    test::ScopedEnv storage_;
};

TEST_F(PipelineProbeTest, JpegFolderIsDecodedAndNavigatedWithStatusZero) {
    test::writeFile(source() / "A.jpg", noisyJpeg(64, 48, 1));
    test::writeFile(source() / "B.JPG", noisyJpeg(48, 64, 2));
    // The dot-file and the text file are not counted, while the upper-case .JPG is.
    test::writeFile(source() / ".hidden.jpg", noisyJpeg(8, 8, 3));
    test::writeFile(source() / "notes.txt", "not a photo");
    auto o = probe({});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.report["scannedPhotoCount"], 2);
    EXPECT_EQ(o.report["selectedNonRawPhotoCount"], 2);
    EXPECT_EQ(statuses(o.report), (std::vector<std::string>{"source", "source"}));
    EXPECT_EQ(o.report["coldDecodeFailedCount"], 0);
    // With no budget given, the cache limit is 2 GiB, reported as 2048 MB.
    EXPECT_EQ(o.report["cache"]["memoryLimitMB"], 2048.0);
    EXPECT_EQ(o.report["cache"]["memoryImageCount"], 2);
    EXPECT_EQ(o.report["safety"].size(), 2u);
    EXPECT_EQ(o.report["slowestItems"].size(), 2u);
    for (const auto& row : o.report["items"]) {
        EXPECT_TRUE(row["coldDecodeSucceeded"]);
        EXPECT_TRUE(row["hotDecodeSucceeded"]);
        EXPECT_FALSE(row["navigationMissedMemoryCache"]) << "the window preloaded it";
    }
}

TEST_F(PipelineProbeTest, FailuresGiveStatusOne) {
    // A short header followed by 2000 filler bytes is treated as a non-raw photo but cannot be
    // decoded. The NEF-named file holds no JPEG, so its raw preview fails.
    test::writeFile(source() / "broken.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(2000, 'x'));
    test::writeFile(source() / "DSC_1.NEF", std::string(3000, '\x11'));
    auto o = probe({});
    ASSERT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.report["rawPreviewFailedCount"], 1);
    // Both photos fail the cold and hot decodes and both miss on navigation, so the status is 1.
    EXPECT_EQ(o.report["coldDecodeFailedCount"], 2);
    EXPECT_EQ(o.report["hotDecodeFailedCount"], 2);
    EXPECT_EQ(o.report["navigationMissCount"], 2);
    for (const auto& row : o.report["items"])
        EXPECT_EQ(row["previewStatus"], row["isRaw"] ? "failed" : "source");
}

TEST_F(PipelineProbeTest, RawPreviewsAreMadeThenReportedCached) {
    test::writeFile(source() / "DSC_1.NEF", fakeNef(noisyJpeg(400, 300, 4)));
    test::writeFile(source() / "DSC_2.NEF", fakeNef(noisyJpeg(400, 300, 5)));
    auto first = probe({});
    ASSERT_EQ(first.status, 0) << first.err;
    // The first run makes thumbnails from the embedded JPEGs. The second run finds them, reports
    // them as cached and counts both as ready beforehand.
    EXPECT_EQ(statuses(first.report), (std::vector<std::string>{"thumbnail-generated", "thumbnail-generated"}));
    auto second = probe({});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(statuses(second.report), (std::vector<std::string>{"cached", "cached"}));
    EXPECT_EQ(second.report["rawPreviewReadyBeforeCount"], 2);
    // Thumbnails live under the runtime storage root set by the fixture, while item paths still
    // point into the source folder.
    const fs::path thumbs = second.report["cache"]["rawThumbnailCachePath"].get<std::string>();
    EXPECT_TRUE(fs::path(second.report["items"][0]["path"].get<std::string>()).parent_path() == source());
    EXPECT_TRUE(thumbs.string().starts_with((tmp_ / "runtime").string()));

    // Full-size previews into a folder of the run's own.
    const auto full = tmp_ / "full";
    // Full-preview mode writes into the given folder, and a repeat run finds those previews
    // cached.
    auto made = probe({"--raw-preview-mode", "full-preview", "--full-preview-cache", full.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(statuses(made.report), (std::vector<std::string>{"full-preview-generated", "full-preview-generated"}));
    EXPECT_EQ(made.report["cache"]["fullPreviewCachePath"], full.string());
    auto again = probe({"--raw-preview-mode", "full-preview", "--full-preview-cache", full.string()});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(statuses(again.report), (std::vector<std::string>{"cached", "cached"}));
}

TEST_F(PipelineProbeTest, AFullPreviewFolderInsideTheSourceIsRefused) {
    test::writeFile(source() / "A.jpg", noisyJpeg(16, 16, 1));
    // The source itself, a child of it and a path that resolves into it through .. are all refused
    // before anything is written, so no cache folder appears.
    for (const auto& inside : {source(), source() / "cache", source() / "sub" / ".." / "x"}) {
        auto o = probe({"--full-preview-cache", inside.string()});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "Error: --full-preview-cache has unsupported value " + inside.string() + "\n");
    }
    EXPECT_FALSE(fs::exists(source() / "cache"));
}

TEST_F(PipelineProbeTest, LimitZeroScansOnlyAndProgressLinesKeepTheirFormat) {
    for (int i = 0; i < 3; ++i) test::writeFile(source() / fmt::format("P{}.jpg", i), noisyJpeg(16, 16, i));
    // Limit 0 scans and builds the burst summary but decodes nothing; the scan rate is still
    // reported.
    auto o = probe({"--limit", "0"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.report["scannedPhotoCount"], 3);
    EXPECT_EQ(o.report["selectedPhotoCount"], 0);
    EXPECT_TRUE(o.report["slowestItems"].empty());
    EXPECT_TRUE(o.report["rates"].contains("scanPhotosPerSecond"));
    EXPECT_EQ(o.report["burstSummary"]["groupCount"].get<int>() > 0, true);

    ImportPipelineProbe::Options options;
    options.sourceURL = source();
    // Offset 1 and limit 1 select P1.jpg alone, the second of P0, P1 and P2. Each stage writes one
    // line, counted over the selection.
    options.offset = 1;
    options.limit = 1;
    std::vector<std::string> lines;
    auto summary = ImportPipelineProbe::run(options, [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_TRUE(summary);
    EXPECT_EQ(lines, (std::vector<std::string>{"preview 1/1 P1.jpg source", "cold-decode 1/1 P1.jpg ok",
                                               "hot-decode 1/1 P1.jpg ok", "navigate 1/1 P1.jpg hit"}));

    options.sourceURL = tmp_ / "missing";
    auto missing = ImportPipelineProbe::run(options, [](std::string_view) {});
    ASSERT_FALSE(missing);
    // A missing source fails, and the message names the path.
    EXPECT_EQ(missing.error(), "Source folder or file not found: " + (tmp_ / "missing").string());
}

// A card folder (dates trusted): one burst of 8 photos a second apart and 4
// singles a minute apart; the summary covers every scanned photo.
TEST_F(PipelineProbeTest, BurstSummaryOfACardFolder) {
    const fs::path dcim = tmp_ / "CARD" / "DCIM" / "100NCZ_9";
    fs::create_directories(dcim);
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 0; i < 12; ++i) {
        const auto path = dcim / fmt::format("DSC_{:04}.JPG", i);
        test::writeFile(path, noisyJpeg(8, 8, i));
        // Photos 0–7 are one second apart; photos 8–11 land at 120, 180, 240 and 300 s, a minute
        // apart.
        const auto offset = i < 8 ? std::chrono::seconds(i) : std::chrono::seconds(60 * (i - 6));
        fs::last_write_time(path, base + offset);
    }
    ImportPipelineProbe::Options options;
    options.sourceURL = dcim;
    options.limit = 0;
    auto summary = ImportPipelineProbe::run(options, [](std::string_view) {});
    ASSERT_TRUE(summary);
    // One burst of 8 and 4 singles make 5 groups. Reviewing five from the burst plus the 4 singles
    // gives 9 photos, so the reduction is (12 − 9) / 12 = 0.25.
    const ImportPipelineProbe::BurstSummary expected{.groupCount = 5,
                                                     .burstCount = 1,
                                                     .largeBurstCount = 1,
                                                     .singlePhotoCount = 4,
                                                     .burstPhotoCount = 8,
                                                     .largestBurstSize = 8,
                                                     .estimatedTopFiveReviewPhotoCount = 9,
                                                     .estimatedReviewReductionPercent = 0.25};
    EXPECT_EQ(summary->burstSummary, expected);

    options.sourceURL = tmp_ / "empty";
    fs::create_directories(options.sourceURL);
    auto empty = ImportPipelineProbe::run(options, [](std::string_view) {});
    ASSERT_TRUE(empty);
    // An empty folder gives an all-default summary, and the JSON leaves out the reduction
    // percentage.
    EXPECT_EQ(empty->burstSummary, ImportPipelineProbe::BurstSummary{});
    EXPECT_FALSE(ImportPipelineProbe::toJson(*empty)["burstSummary"].contains("estimatedReviewReductionPercent"));
}

// The built executable: progress lines on standard error, the report on
// standard output, the status from the failure counts.
TEST_F(PipelineProbeTest, TheExecutableStreamsProgressAndReport) {
    test::writeFile(source() / "A.jpg", noisyJpeg(16, 16, 1));
    // The child gets a minimal environment with its storage inside the temp folder; --keep-storage
    // leaves its thumbnail folder in place.
    ProcessRequest request{.program = (fs::path(KELVORA_BINARY_DIR) / "kelvora").string(),
                           .arguments = {"--import-pipeline-probe", "--source", source().string(),
                                         "--keep-storage"}};
    request.environment = ProcessRunner::minimalEnvironment();
    request.environment->push_back("KELVORA_RUNTIME_STORAGE_ROOT=" + (tmp_ / "runtime").string());
    request.standardError = ProcessOutput::capture();
    auto result = ProcessRunner::run(request);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, 0) << result->standardError;
    // Standard error holds exactly the four progress lines and nothing else.
    EXPECT_EQ(result->standardError, "preview 1/1 A.jpg source\ncold-decode 1/1 A.jpg ok\n"
                                     "hot-decode 1/1 A.jpg ok\nnavigate 1/1 A.jpg hit\n");
    const auto report = nlohmann::json::parse(result->standardOutput);
    EXPECT_EQ(report["selectedPhotoCount"], 1);
    const std::string thumbs = report["cache"]["rawThumbnailCachePath"];
    EXPECT_TRUE(thumbs.starts_with((tmp_ / "runtime").string())) << "the child's own storage: " << thumbs;
    EXPECT_TRUE(fs::is_directory(thumbs));  // kept: asked with --keep-storage
}

TEST(PipelineProbeImageCacheTest, BudgetsAndRecency) {
    constexpr std::int64_t gib = std::int64_t{1} << 30;
    const double inf = std::numeric_limits<double>::infinity();
    // The cases fit rounding to whole GiB and clamping to 1..3 GiB, so 1.49 gives 1 and 1.5 gives
    // 2. No value and NaN both give the 2 GiB default.
    const std::pair<std::optional<double>, std::int64_t> budgets[] = {
        {std::nullopt, 2 * gib}, {0.4, gib},    {1.49, gib},     {1.5, 2 * gib}, {2.5, 3 * gib}, {100.0, 3 * gib},
        {-2.0, gib},             {inf, 3 * gib}, {-inf, gib},     {std::nan(""), 2 * gib}};
    for (const auto& [value, bytes] : budgets)
        EXPECT_EQ(ImportPipelineProbe::imageCacheLimitBytes(value), bytes) << value.value_or(-99);

    ImportPipelineProbe::ImageCache cache(std::nullopt);
    // Three 4x4 images are keyed by name and 9, as name#9. Marking /a as used moves it to the end
    // of the order.
    for (const char* name : {"/a", "/b", "/c"}) cache.insert(*Image::allocate(4, 4, Image::Format::rgb8), name, 9);
    cache.markRecentlyUsed(ImportPipelineProbe::ImageCache::key("/a", 9));
    EXPECT_EQ(cache.keysInUseOrder(), (std::vector<std::string>{"/b#9", "/c#9", "/a#9"}));
    // Each 4x4 entry costs 64 bytes, four per pixel, so three entries cost 3 * 64 = 192.
    EXPECT_EQ(cache.currentCostBytes(), 3 * 4 * 4 * 4);
    cache.insert(*Image::allocate(2, 2, Image::Format::rgb8), "/b", 9);
    // Replacing /b with a 2x2 image leaves two 64-byte entries and adds one of 16 bytes: 144 in
    // all.
    EXPECT_EQ(cache.currentCostBytes(), 2 * 64 + 16) << "a replaced entry's old cost is taken off";
}

}  // namespace
}  // namespace pipeline_probe_runner_test
}  // namespace kelvora
