// Whole smoke runs in this process over generated JPEGs on a camera-card
// layout: the real scan, bursts, review-state store, summary and Copy
// Keepers, with the AI services replaced (no pack, or the generated test
// pack with the real registry, store and analyser).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "cli/report_output.h"
#include "cli/review_export_smoke/import_review_export_smoke.h"
#include "engine/imaging/image.h"
#include "engine/imaging/jpeg_encoder.h"
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"
#include "support/model_pack_release.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace review_export_smoke_run_test {
namespace {

using namespace ImportReviewExportSmoke;
using Case = ImportReviewExportSmokeError::Case;
namespace fs = std::filesystem;

// Runs the whole import-review-export smoke in this process against five generated JPEGs in a
// card-style DCIM folder, then checks the summary, the copied keepers and their side files, the
// review-state round trip, and that the source tree is unchanged. The SmokeRunTest fixture builds
// the card and pins file times into two bursts. It also points runtime storage and the round-trip
// temp folder into a scoped temp directory, and stubs the AI services to report no pack. Each test
// then adjusts options or service hooks and calls smoke(), which captures that run's progress
// lines. The last test resolves a real pack from the .kmodel files under fixtureModels to exercise
// analysis and the store's reuse.
const fs::path fixtureModels = fs::path(KELVORA_SOURCE_DIR) / "tests" / "fixtures" / "models";

// Fills an RGB image with seeded noise on top of a horizontal ramp, so each seed gives
// deterministic but different bytes and every photo encodes differently. Each byte is random() %
// 64 + x % 128, at most 63 + 127 = 190, so the cast never wraps. value() throws if encoding fails,
// which fails the test.
std::string jpeg(int width, int height, unsigned seed) {
    auto image = Image::allocate(width, height, Image::Format::rgb8);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) image->mutableRow(y)[x] = static_cast<std::uint8_t>(random() % 64 + x % 128);
    return encodeJPEG(*image, 90).value();
}

// Sets access and modification time together, splitting fractional seconds into a timespec. For
// example, 1'700'000'000.5 gives whole 1'700'000'000 and 500'000'000 nanoseconds. Flag 0 follows
// links. A failed ASSERT only returns from this helper.
void setModified(const fs::path& path, double seconds) {
    const auto whole = static_cast<std::int64_t>(seconds);
    const timespec times[2] = {{whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)},
                               {whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Content hash of a file on disk, compared against the copiedSHA256 the summary reports for each
// keeper.
std::string fileSha(const fs::path& path) { return sha256Hex(test::readFile(path)); }

class SmokeRunTest : public ::testing::Test {
protected:
    SmokeRunTest() {
        // The photo folder must exist before the photos are written into it. The tmp folder must
        // exist before the round trip makes its throwaway folder there.
        fs::create_directories(folder());
        fs::create_directories(tmp_ / "tmp");
        // Two bursts on the card's file-system clock: three photos 0.5 s
        // apart, then two more 100 s later.
        const double times[] = {1'700'000'000.0, 1'700'000'000.5, 1'700'000'001.0, 1'700'000'100.0,
                                1'700'000'100.5};
        // The times put photos 1-3 within one second of each other and photos 4-5 a hundred
        // seconds later, which the scan groups into exactly two bursts.
        for (int i = 0; i < 5; ++i) {
            const auto path = photo(i + 1);
            test::writeFile(path, jpeg(96, 64, static_cast<unsigned>(i + 1)));
            setModified(path, times[i]);
        }
        // With no active pack and no resolution failure, AI hydration has nothing to analyse, so
        // keeper choice falls back to scan order.
        services_.ai.activeModelPack = [] { return std::optional<ActiveModelPack>(); };
        services_.ai.packResolutionFailure = [] { return std::optional<std::string>(); };
        // Keeping the round trip's throwaway folder under tmp_/"tmp" lets tests check that it is
        // emptied afterwards.
        services_.stateRoundTrip.temporaryDirectory = tmp_ / "tmp";
    }

    // The card's photo folder: a root with a "DCIM" component trusts the
    // file-system clock for bursts.
    fs::path source() const { return tmp_ / "card" / "DCIM" / "100TEST"; }
    // Same path as source(). Tests that change sourceURL in the options still find the photos
    // here.
    fs::path folder() const { return source(); }
    fs::path destination() const { return tmp_ / "out"; }
    // Only n from 1 to 9 gives a four-digit name such as IMG_0003.jpg.
    fs::path photo(int n) const { return folder() / ("IMG_000" + std::to_string(n) + ".jpg"); }

    ImportReviewExportSmokeOptions options() const {
        ImportReviewExportSmokeOptions o;
        o.sourceURL = source();
        o.destinationURL = destination();
        return o;
    }

    std::expected<ImportReviewExportSmokeSummary, ImportReviewExportSmokeError> smoke(
        const ImportReviewExportSmokeOptions& o) {
        // Cleared first so lines_ holds only this run's progress lines, even when a test calls
        // smoke() several times.
        lines_.clear();
        return run(o, [this](std::string_view line) { lines_.emplace_back(line); }, services_);
    }

    std::vector<std::string> keeperNames(const ImportReviewExportSmokeSummary& s) const {
        std::vector<std::string> names;
        for (const auto& k : s.selectedKeepers) names.push_back(k.filename);
        return names;
    }

    test::ScopedTempDir tmp_;
    // Declared after tmp_ so the temp directory exists when this initializer builds the storage
    // path. Runtime storage then lives in the temp tree for the fixture's lifetime.
    test::ScopedEnv storage_{"KELVORA_RUNTIME_STORAGE_ROOT", (tmp_ / "storage").string()};
    Services services_;
    std::vector<std::string> lines_;
};

TEST_F(SmokeRunTest, ANormalRunCopiesTheKeepersWithSideFilesAndPasses) {
    auto s = smoke(options());
    ASSERT_TRUE(s) << s.error().description();
    EXPECT_TRUE(s->verdict.passed) << toJson(*s).dump(2);
    EXPECT_TRUE(s->verdict.blockingIssues.empty());
    EXPECT_EQ(s->mode, "installed_review_export_copy_smoke");
    EXPECT_EQ(s->appVersion, BuildInfo::versionLabel());
    EXPECT_EQ(s->sourcePath, source().string());
    EXPECT_EQ(s->destinationPath, destination().string());
    // Five photos on the card form two bursts, matching the times set in the constructor.
    EXPECT_EQ(s->scannedPhotoCount, 5);
    EXPECT_EQ(s->reviewGroupCount, 2);
    // No pack: the keepers are the first two photos in scan order.
    EXPECT_EQ(keeperNames(*s), (std::vector<std::string>{"IMG_0001.jpg", "IMG_0002.jpg"}));
    EXPECT_EQ(s->keeperCount, 2);
    for (const auto& k : s->selectedKeepers) {
        SCOPED_TRACE(k.filename);
        EXPECT_EQ(k.copiedSHA256, fileSha(folder() / k.filename));
        EXPECT_EQ(k.destinationPath, (destination() / k.filename).string());
        // Each keeper's side file sits next to the copy, with the same stem and an .xmp extension.
        EXPECT_TRUE(fs::exists(destination() / fs::path(k.filename).replace_extension(".xmp")));
        EXPECT_EQ(k.rating, 5);
        EXPECT_TRUE(k.picked);
        EXPECT_EQ(k.groupKind, "Burst");
        EXPECT_FALSE(k.aiScore);
    }
    EXPECT_EQ(s->copy.copiedOriginals, 2);
    EXPECT_EQ(s->copy.sidecarsWritten, 2);
    EXPECT_TRUE(s->copy.isSuccess);
    // The first burst holds the keepers, the second is the first without one.
    EXPECT_EQ(s->restore.stateRecordsWritten, 2);
    EXPECT_EQ(s->restore.stateRecordsRestored, 2);
    EXPECT_TRUE(s->restore.restored);
    EXPECT_EQ(s->reviewExport.reviewedGroups, 2);
    // Zero of the five scanned photos carry an AI result, because no pack is active.
    EXPECT_EQ(s->reviewExport.aiCompleteness, "0/5");
    EXPECT_EQ(s->verdict.warnings, s->reviewExport.warnings);
    EXPECT_FALSE(s->verdict.warnings.empty());
    EXPECT_TRUE(s->sourceUnchanged);
    EXPECT_EQ(s->sourceHashBefore, s->sourceHashAfter);
    // Exactly these three progress steps, in this order. No "ai " lines appear without a pack.
    EXPECT_EQ(lines_, (std::vector<std::string>{"scan source", "hydrate ai", "copy keepers"}));
    // Nothing was written into the source, and no round-trip folder remains.
    for (const auto& entry : fs::recursive_directory_iterator(source()))
        EXPECT_NE(entry.path().extension(), ".xmp") << entry.path();
    EXPECT_TRUE(fs::is_empty(tmp_ / "tmp"));
}

TEST_F(SmokeRunTest, RefusalsComeBeforeTheScan) {
    fs::create_directories(tmp_ / "elsewhere");
    // A link that resolves into the source lets the destination check be tested through an
    // indirect path.
    fs::create_directory_symlink(folder(), tmp_ / "link-into-source");
    fs::create_directories(tmp_ / "nophotos");
    // The folder exists and holds a file, but none of its files is a supported photo.
    test::writeFile(tmp_ / "nophotos" / "notes.txt", "x");
    struct Row {
        std::string what;
        std::function<void(ImportReviewExportSmokeOptions&)> change;
        Case kind;
        std::string value;
    };
    // Each row gives an option change, the expected refusal kind and the path the error reports.
    // The ".." row expects source()/"x", so the reported value is the resolved path, not the one
    // typed.
    const std::vector<Row> rows = {
        {"missing source", [&](auto& o) { o.sourceURL = tmp_ / "missing"; }, Case::sourceNotFound,
         (tmp_ / "missing").string()},
        {"destination equal to the source", [&](auto& o) { o.destinationURL = source(); },
         Case::destinationInsideSource, source().string()},
        {"destination below the source", [&](auto& o) { o.destinationURL = folder() / "out"; },
         Case::destinationInsideSource, (folder() / "out").string()},
        {"destination linked into the source", [&](auto& o) { o.destinationURL = tmp_ / "link-into-source" / "out"; },
         Case::destinationInsideSource, (tmp_ / "link-into-source" / "out").string()},
        {"destination with .. into the source",
         [&](auto& o) { o.destinationURL = tmp_ / "elsewhere" / ".." / "card" / "DCIM" / "100TEST" / "x"; },
         Case::destinationInsideSource, (source() / "x").string()},
        {"report output inside the source", [&](auto& o) { o.outputURL = folder() / "report.json"; },
         Case::outputNotAllowed, (folder() / "report.json").string()},
        {"full-preview cache inside the source", [&](auto& o) { o.fullPreviewCacheURL = folder() / "cache"; },
         Case::fullPreviewCacheInsideSource, (folder() / "cache").string()},
        {"no supported photos", [&](auto& o) { o.sourceURL = tmp_ / "nophotos"; }, Case::noSupportedPhotos,
         (tmp_ / "nophotos").string()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto o = options();
        row.change(o);
        auto s = smoke(o);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().kind, row.kind) << s.error().description();
        EXPECT_EQ(s.error().value, row.value);
        // Only the empty folder gets as far as the scan.
        EXPECT_EQ(lines_.empty(), row.kind != Case::noSupportedPhotos);
        // No refusal creates the destination folder.
        EXPECT_FALSE(fs::exists(destination()));
    }
    EXPECT_FALSE(fs::exists(folder() / "report.json"));
    EXPECT_FALSE(fs::exists(folder() / "cache"));
}

TEST_F(SmokeRunTest, ASinglePhotoIsScannedMarkedAndCopied) {
    auto o = options();
    // A single file as the source scans one photo and forms a group of kind "Single".
    o.sourceURL = photo(3);
    auto s = smoke(o);
    ASSERT_TRUE(s) << s.error().description();
    EXPECT_TRUE(s->verdict.passed) << toJson(*s).dump(2);
    EXPECT_EQ(s->scannedPhotoCount, 1);
    EXPECT_EQ(keeperNames(*s), std::vector<std::string>{"IMG_0003.jpg"});
    EXPECT_EQ(s->selectedKeepers[0].groupKind, "Single");
    EXPECT_EQ(s->selectedKeepers[0].copiedSHA256, fileSha(photo(3)));
}

TEST_F(SmokeRunTest, KeeperCountAboveTheCandidatesMarksEveryone) {
    auto o = options();
    // A count of 99 is cut to the five scanned photos. aiLimit 0 skips analysis entirely.
    o.keeperCount = 99;
    o.aiLimit = 0;
    auto s = smoke(o);
    ASSERT_TRUE(s) << s.error().description();
    EXPECT_EQ(s->keeperCount, 5);
    EXPECT_EQ(s->copy.copiedOriginals, 5);
    EXPECT_TRUE(s->verdict.passed);
}

TEST_F(SmokeRunTest, ADifferentFileAtTheDestinationFailsTheVerdictWithCopyFailed) {
    fs::create_directories(destination());
    // The planted file has other bytes than IMG_0001.jpg. The copy leaves it alone and reports one
    // failure, yet the run still returns a summary.
    test::writeFile(destination() / "IMG_0001.jpg", "planted");
    auto s = smoke(options());
    ASSERT_TRUE(s) << s.error().description();
    EXPECT_FALSE(s->verdict.passed);
    ASSERT_FALSE(s->verdict.blockingIssues.empty());
    EXPECT_EQ(s->verdict.blockingIssues.front(), "copy_failed");
    ASSERT_EQ(s->copy.failures.size(), 1u);
    EXPECT_EQ(s->copy.failures[0].filename, "IMG_0001.jpg");
    EXPECT_FALSE(s->copy.isSuccess);
    // The row hashes the file found there, which was left alone.
    EXPECT_EQ(s->selectedKeepers[0].copiedSHA256, sha256Hex(std::string_view("planted")));
    EXPECT_EQ(test::readFile(destination() / "IMG_0001.jpg"), "planted");
    EXPECT_TRUE(s->sourceUnchanged);
}

TEST_F(SmokeRunTest, AKeeperThatCannotBeReadEndsAtTheCopyVerification) {
    // Canonical form, because the path read back from /proc/self/fd is the resolved one.
    const std::string unreadable = fs::canonical(photo(1)).string();
    // Every read of the copy goes through this hook. Only the descriptor whose link target is
    // photo 1 fails with EIO, and all others fall through to pread.
    services_.copyOptions.readForTesting = [unreadable](int fd, void* buffer, std::size_t count, off_t offset) {
        char target[4096];
        const auto link = "/proc/self/fd/" + std::to_string(fd);
        // readlink does not add a terminator, so only the n bytes it returns are compared. One
        // byte is held back from the buffer size.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == unreadable) {
            errno = EIO;
            return ssize_t{-1};
        }
        return ::pread(fd, buffer, count, offset);
    };
    auto s = smoke(options());
    // The unread keeper never lands at the destination. The run then ends with an error at copy
    // verification instead of a failed verdict.
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().description(), "Copied file missing: " + (destination() / "IMG_0001.jpg").string());
}

TEST_F(SmokeRunTest, ChangesToTheSourceDuringTheRunFailTheVerdict) {
    struct Row {
        std::string what;
        std::function<void()> change;
    };
    // Each row alters the source after the scan but before the final fingerprint. Every row
    // compares its own before and after hashes, so changes left by earlier rows do not matter.
    const std::vector<Row> rows = {
        {"a photo touched", [&] { setModified(photo(5), 1'700'000'200.0); }},
        {"a photo renamed", [&] { fs::rename(photo(5), folder() / "IMG_0009.jpg"); }},
        {"a side file added", [&] { test::writeFile(folder() / "IMG_0003.xmp", "<x:xmpmeta/>"); }},
        {"a text file added", [&] { test::writeFile(folder() / "notes.txt", "x"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Cleared each row so the previous row's copies do not collide with this run.
        fs::remove_all(destination());
        bool changed = false;
        services_.afterScan = [&](const std::vector<ImportMediaItem>&) {
            // std::exchange makes the change happen once per run, even if the hook fires more than
            // once.
            if (!std::exchange(changed, true)) row.change();
        };
        auto s = smoke(options());
        ASSERT_TRUE(s) << s.error().description();
        EXPECT_FALSE(s->sourceUnchanged);
        EXPECT_EQ(s->verdict.blockingIssues, std::vector<std::string>{"source_hash_changed"});
        EXPECT_FALSE(s->verdict.passed);
    }
}

TEST_F(SmokeRunTest, AStateFileThatCannotBeWrittenFailsTheVerdict) {
    // Creating a folder where the state file goes makes its write fail. The restore then fails
    // alone, and the temp folder is still cleaned.
    services_.stateRoundTrip.beforeWrite = [](const fs::path& file) { fs::create_directories(file); };
    auto s = smoke(options());
    ASSERT_TRUE(s) << s.error().description();
    EXPECT_EQ(s->verdict.blockingIssues, std::vector<std::string>{"review_state_restore_failed"});
    EXPECT_FALSE(s->restore.restored);
    EXPECT_TRUE(fs::is_empty(tmp_ / "tmp"));
}

TEST_F(SmokeRunTest, QuietPrintsNothingOnlyWithAnOutputPath) {
    auto s = smoke(options());
    ASSERT_TRUE(s);
    const auto report = toJson(*s);
    std::ostringstream quietWithOutput, quietAlone;
    // Quiet with an output path writes the report to the file and prints nothing. Parsing that
    // file back gives the same summary.
    ASSERT_TRUE(DoviSelvaneCommandLine::writeReport(report, tmp_ / "reports" / "smoke.json", true, quietWithOutput));
    EXPECT_TRUE(quietWithOutput.str().empty());
    EXPECT_EQ(fromJson(nlohmann::json::parse(test::readFile(tmp_ / "reports" / "smoke.json"))).value(), *s);
    // Without an output path the report goes to the stream even when quiet is set.
    ASSERT_TRUE(DoviSelvaneCommandLine::writeReport(report, std::nullopt, true, quietAlone));
    EXPECT_EQ(fromJson(nlohmann::json::parse(quietAlone.str())).value(), *s);
}

// The real analysis path: the generated test pack, the process's identity
// registry, the probe environment's store and the analyser. A second run in
// the same process reuses what the first one saved.
TEST_F(SmokeRunTest, TheGeneratedPackHydratesAndASecondRunReusesTheStore) {
    const fs::path root = tmp_ / "model-root";
    // A release holding the four fixture models, resolved through the registry the same way the
    // application resolves its active pack.
    test::layOutBuiltInRelease(root, {{"birdness", fixtureModels / "birdness.kmodel"},
                                      {"subject", fixtureModels / "subject.kmodel"},
                                      {"head", fixtureModels / "head.kmodel"},
                                      {"eye", fixtureModels / "eye.kmodel"}});
    auto resolved = ZuzazadeZidevModelRegistry{root}.resolveActiveModelPack();
    ASSERT_TRUE(resolved) << resolved.error().description();
    const ActiveModelPack pack = *resolved;
    // Replaces the no-pack stub for this test only. The fixture's other services stay as set in
    // the constructor.
    services_.ai.activeModelPack = [pack] { return std::optional(pack); };

    // aiLimit 0: nothing hydrated; the first photos in scan order are the keepers.
    auto o = options();
    o.aiLimit = 0;
    auto none = smoke(o);
    ASSERT_TRUE(none) << none.error().description();
    // No "ai " line means no analysis ran and none was reused.
    for (const auto& line : lines_) EXPECT_FALSE(line.starts_with("ai ")) << line;
    EXPECT_EQ(keeperNames(*none), (std::vector<std::string>{"IMG_0001.jpg", "IMG_0002.jpg"}));
    EXPECT_EQ(none->reviewExport.aiCompleteness, "0/5");
    fs::remove_all(destination());

    o.aiLimit = 3;
    // Offset 1 with limit 3 starts analysis at the second photo, so the first line names
    // IMG_0002.jpg as 1 of 3.
    o.offset = 1;
    auto first = smoke(o);
    ASSERT_TRUE(first) << first.error().description();
    std::vector<std::string> aiLines;
    for (const auto& line : lines_)
        if (line.starts_with("ai ")) aiLines.push_back(line);
    ASSERT_EQ(aiLines.size(), 3u);
    EXPECT_TRUE(aiLines[0].starts_with("ai analyzed 1/3 IMG_0002.jpg ")) << aiLines[0];
    EXPECT_TRUE(first->verdict.passed) << toJson(*first).dump(2);
    EXPECT_TRUE(first->sourceUnchanged);

    fs::remove_all(destination());
    // Same options in the same process: all three photos come from the store that the first run
    // saved. Keeper choice stays the same.
    auto second = smoke(o);
    ASSERT_TRUE(second) << second.error().description();
    int cached = 0;
    for (const auto& line : lines_) cached += line.starts_with("ai cached ") ? 1 : 0;
    EXPECT_EQ(cached, 3) << testing::PrintToString(lines_);
    EXPECT_EQ(keeperNames(*second), keeperNames(*first));

    // forceAI analyses again instead of reading the store, so no "ai cached" line appears.
    o.forceAI = true;
    fs::remove_all(destination());
    ASSERT_TRUE(smoke(o));
    for (const auto& line : lines_) EXPECT_FALSE(line.starts_with("ai cached ")) << line;
}

}  // namespace
}  // namespace review_export_smoke_run_test
}  // namespace kelvora
