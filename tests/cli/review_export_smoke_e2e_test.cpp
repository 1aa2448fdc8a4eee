// End to end: the `kelvora` executable runs "--import-review-export-smoke"
// in its own process over JPEGs on a camera-card layout in two bursts, with
// the generated test pack laid out as the working folder's development
// model root, and copies the keepers to "out/".

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process_runner.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "engine/imaging/image.h"
#include "engine/imaging/jpeg_encoder.h"
#include "support/model_pack_release.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace review_export_smoke_e2e_test {
namespace {

namespace fs = std::filesystem;

// Both paths come from compile definitions that name the build and source folders.
const fs::path executable = fs::path(KELVORA_BINARY_DIR) / "kelvora";
const fs::path fixtureModels = fs::path(KELVORA_SOURCE_DIR) / "tests" / "fixtures" / "models";

// Every byte of each RGB row is a seeded random value below 64 plus x % 128, so values stay within
// 0..190 and fit in a byte. Different seeds give each photo different content. The value() call
// fails the test if encoding fails.
std::string jpeg(int width, int height, unsigned seed) {
    auto image = Image::allocate(width, height, Image::Format::rgb8);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) image->mutableRow(y)[x] = static_cast<std::uint8_t>(random() % 64 + x % 128);
    return encodeJPEG(*image, 90).value();
}

// status stays -1 when the run fails or the process does not exit normally. report stays a null
// JSON value when standard output is empty, and becomes a discarded value when the output is not
// JSON. In both cases is_object() is false.
struct Outcome {
    int status = -1;
    nlohmann::json report;
    std::string out, err;
};

class ReviewExportSmokeEndToEnd : public ::testing::Test {
protected:
    // The working folder and HOME are created before any run because the child process is started
    // in one and pointed at the other.
    ReviewExportSmokeEndToEnd() {
        fs::create_directories(folder());
        fs::create_directories(tmp_ / "work");
        fs::create_directories(tmp_ / "home");
        // Bursts of three and two photos, 100 s apart.
        const std::int64_t times[] = {1'700'000'000, 1'700'000'000, 1'700'000'001, 1'700'000'100, 1'700'000'101};
        for (int i = 0; i < 5; ++i) {
            // The names are IMG_0001.jpg to IMG_0005.jpg. The single-digit padding holds only
            // because there are fewer than ten photos.
            const auto path = folder() / ("IMG_000" + std::to_string(i + 1) + ".jpg");
            test::writeFile(path, jpeg(320, 240, static_cast<unsigned>(i + 1)));
            // Access and modification times are set to the same value. The return value of
            // utimensat is not checked.
            const timespec t[2] = {{times[i], i * 100'000'000L}, {times[i], i * 100'000'000L}};
            ::utimensat(AT_FDCWD, path.c_str(), t, 0);
        }
        // The four fixture models are placed under the working folder's "models" tree under their
        // release names.
        test::layOutBuiltInRelease(tmp_ / "work" / "models" / "zuzazade-zidev",
                                   {{"birdness", fixtureModels / "birdness.kmodel"},
                                    {"subject", fixtureModels / "subject.kmodel"},
                                    {"head", fixtureModels / "head.kmodel"},
                                    {"eye", fixtureModels / "eye.kmodel"}});
    }
    // The card's photo folder: a root with a "DCIM" component trusts the
    // file-system clock for bursts.
    fs::path source() const { return tmp_ / "card" / "DCIM" / "100TEST"; }
    fs::path folder() const { return source(); }
    // The destination passed to the child is the relative "out", which resolves against the
    // working folder given to the process. This path is that same folder seen from the test.
    fs::path out() const { return tmp_ / "work" / "out"; }

    Outcome smoke() {
        // The working folder is opened as a descriptor because the request takes its working
        // directory as an fd. UniqueFd closes it when smoke() returns.
        UniqueFd work(::open((tmp_ / "work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ProcessRequest request;
        request.program = executable.string();
        request.arguments = {"--import-review-export-smoke", "--source", source().string(), "--destination", "out"};
        // The child starts from a minimal environment plus a runtime storage root and HOME inside
        // the temporary folder, so nothing in the real home or storage is read or written.
        request.environment = ProcessRunner::minimalEnvironment();
        request.environment->push_back("KELVORA_RUNTIME_STORAGE_ROOT=" + (tmp_ / "runtime").string());
        request.environment->push_back("HOME=" + (tmp_ / "home").string());
        request.workingDirectory = work.get();
        request.standardError = ProcessOutput::capture();
        // A run over the time limit or the standard-error byte cap ends in a failure, not a hung
        // test.
        request.limits.timeout = std::chrono::minutes(4);
        request.limits.maxStandardErrorBytes = 1 << 20;
        auto result = ProcessRunner::run(request);
        Outcome o;
        // If the process could not be run at all, the test records a failure and returns the
        // default Outcome, whose status of -1 fails later assertions.
        if (!result) {
            ADD_FAILURE() << result.error().description();
            return o;
        }
        o.status = result->exited ? result->exitCode : -1;
        o.out = result->standardOutput;
        o.err = result->standardError;
        // The parse does not throw, so non-JSON output leaves a value that is not an object, and
        // the assertions report it with the raw text.
        if (!o.out.empty()) o.report = nlohmann::json::parse(o.out, nullptr, false);
        return o;
    }

    // Until the command line's runner calls the smoke, the mode says so.
    bool runnerMissing(const Outcome& o) const { return o.err.find("is not available yet.") != std::string::npos; }

    test::ScopedTempDir tmp_;
};

// The smoke test is expected to find two groups in the five photos and copy one keeper per group.
// Each copy's recorded hash must equal the hash of the source file, and an .xmp side file must sit
// next to each copy.
TEST_F(ReviewExportSmokeEndToEnd, PassesWithVerifiedCopiesAndSideFiles) {
    auto o = smoke();
    if (runnerMissing(o)) GTEST_SKIP() << "the command line does not run the smoke test yet";
    ASSERT_EQ(o.status, 0) << o.err << o.out;
    const auto& r = o.report;
    ASSERT_TRUE(r.is_object()) << o.out;
    EXPECT_EQ(r["verdict"]["passed"], true);
    EXPECT_EQ(r["source_unchanged"], true);
    EXPECT_EQ(r["scanned_photo_count"], 5);
    EXPECT_EQ(r["review_group_count"], 2);
    ASSERT_EQ(r["selected_keepers"].size(), 2u);
    for (const auto& keeper : r["selected_keepers"]) {
        const std::string name = keeper["filename"];
        SCOPED_TRACE(name);
        EXPECT_EQ(keeper["copied_sha256"], sha256Hex(test::readFile(folder() / name)));
        EXPECT_TRUE(fs::exists(out() / name));
        EXPECT_TRUE(fs::exists(out() / fs::path(name).replace_extension(".xmp")));
    }
    // The stage lines must appear adjacent and in this order on standard error. The AI progress
    // line pins both the count and the first photo's name.
    EXPECT_NE(o.err.find("scan source\nhydrate ai\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("ai analyzed 1/4 IMG_0001.jpg "), std::string::npos) << o.err;
}

// A first clean run learns a keeper's name. The output folder is then reset with a planted file
// under that name. The second run must fail with copy_failed while leaving the planted bytes as
// they were.
TEST_F(ReviewExportSmokeEndToEnd, APlantedFileWithAKeepersNameFailsWithCopyFailed) {
    auto first = smoke();
    if (runnerMissing(first)) GTEST_SKIP() << "the command line does not run the smoke test yet";
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string keeper = first.report["selected_keepers"][0]["filename"];
    fs::remove_all(out());
    fs::create_directories(out());
    test::writeFile(out() / keeper, "planted");

    auto o = smoke();
    EXPECT_EQ(o.status, 1) << o.err;
    ASSERT_TRUE(o.report.is_object()) << o.out << o.err;
    EXPECT_EQ(o.report["verdict"]["passed"], false);
    EXPECT_EQ(o.report["verdict"]["blocking_issues"][0], "copy_failed");
    EXPECT_EQ(test::readFile(out() / keeper), "planted");
}

}  // namespace
}  // namespace review_export_smoke_e2e_test
}  // namespace kelvora
