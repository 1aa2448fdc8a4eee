// End to end: the `kelvora` executable runs "--import-opened-burst-probe" and
// "--import-qa-probe" in their own processes (task mode, real scanner, cache,
// models and analyzer) over a card folder of JPEG photos and a RAW with an
// embedded preview, in bursts of 12, 5 and 1.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process_runner.h"
#include "base/unique_fd.h"
#include "engine/imaging/image.h"
#include "engine/imaging/jpeg_encoder.h"
#include "support/model_pack_release.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace opened_burst_qa_e2e_test {
namespace {

namespace fs = std::filesystem;

// Both paths come from build-time macros, so the tests run the built binary with the fixture
// models from the source tree.
const fs::path executable = fs::path(KELVORA_BINARY_DIR) / "kelvora";
const fs::path fixtureModels = fs::path(KELVORA_SOURCE_DIR) / "tests" / "fixtures" / "models";

// Each byte is noise below 64 plus a ramp of x % 128 along the row, so it is at most 190 and fits
// in a byte. The same seed gives the same photo.
std::string jpeg(int width, int height, unsigned seed) {
    auto image = Image::allocate(width, height, Image::Format::rgb8);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) image->mutableRow(y)[x] = static_cast<std::uint8_t>(random() % 64 + x % 128);
    return encodeJPEG(*image, 90).value();
}

// Sets a file's modification (and access) time, in seconds since 1970.
void setModificationTime(const std::filesystem::path& path, double seconds) {
    const auto whole = static_cast<std::time_t>(seconds);
    const timespec time{.tv_sec = whole, .tv_nsec = static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
    const timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// What a child run left behind: status -1 when it did not exit normally or could not be started,
// the report parsed from standard output, and both raw streams for failure messages.
struct Outcome {
    int status = -1;
    nlohmann::json report;
    std::string out, err;
};

class OpenedBurstAndQAEndToEnd : public ::testing::Test {
protected:
    // Creates the card folder, a working folder for the child and a home folder that the child
    // gets as HOME.
    OpenedBurstAndQAEndToEnd() {
        fs::create_directories(source());
        fs::create_directories(tmp_ / "work");
        fs::create_directories(tmp_ / "home");
        // Bursts of 12, 5 and 1, their photos 0.2 s apart; the bursts far apart.
        const double starts[] = {1'700'000'000, 1'700'000'100, 1'700'000'200};
        const int sizes[] = {12, 5, 1};
        // n counts photos across all bursts, so names run from IMG_1000 to IMG_1017, with the NEF
        // taking DSC_1003.
        int n = 0;
        for (int b = 0; b < 3; ++b)
            for (int i = 0; i < sizes[b]; ++i, ++n) {
                // One photo of the first burst is a NEF with an embedded preview.
                const bool raw = b == 0 && i == 3;
                const auto path = source() / ((raw ? "DSC_" : "IMG_") + std::to_string(1000 + n) + (raw ? ".NEF" : ".jpg"));
                const std::string photo = jpeg(raw ? 800 : 320, raw ? 600 : 240, static_cast<unsigned>(n + 1));
                // The NEF is an 800x600 JPEG between 4096 and 512 filler bytes, so its embedded
                // preview is the only image in it.
                test::writeFile(path, raw ? std::string(4096, '\x11') + photo + std::string(512, '\x22') : photo);
                // Photos are 0.2 s apart within a burst, and the bursts start 100 s apart, which
                // keeps the three separate.
                setModificationTime(path, starts[b] + i * 0.2);
            }
    }
    fs::path source() const { return tmp_ / "card" / "DCIM" / "100TEST"; }

    // Lays out a built-in release of the four fixture models under the working folder's models
    // directory. The probes run from that folder, and the test that skips this call shows a run
    // can do without it.
    void placeTestPack() {
        test::layOutBuiltInRelease(tmp_ / "work" / "models" / "zuzazade-zidev",
                                   {{"birdness", fixtureModels / "birdness.kmodel"},
                                    {"subject", fixtureModels / "subject.kmodel"},
                                    {"head", fixtureModels / "head.kmodel"},
                                    {"eye", fixtureModels / "eye.kmodel"}});
    }

    Outcome run(std::vector<std::string> arguments) {
        // The working folder is opened as a descriptor, and the child is started inside it.
        UniqueFd work(::open((tmp_ / "work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ProcessRequest request;
        request.program = executable.string();
        request.arguments = std::move(arguments);
        // A minimal environment, plus a storage root and HOME inside the temp folder, keeps the
        // child away from the user's own storage.
        request.environment = ProcessRunner::minimalEnvironment();
        request.environment->push_back("KELVORA_RUNTIME_STORAGE_ROOT=" + (tmp_ / "runtime").string());
        request.environment->push_back("HOME=" + (tmp_ / "home").string());
        request.workingDirectory = work.get();
        request.standardError = ProcessOutput::capture();
        // Four minutes leaves room for real model runs; standard error is captured up to 1 MiB for
        // the progress checks.
        request.limits.timeout = std::chrono::minutes(4);
        request.limits.maxStandardErrorBytes = 1 << 20;
        auto result = ProcessRunner::run(request);
        Outcome o;
        if (!result) {
            ADD_FAILURE() << result.error().description();
            return o;
        }
        o.status = result->exited ? result->exitCode : -1;
        o.out = result->standardOutput;
        o.err = result->standardError;
        // Parsing with exceptions off gives a discarded value on bad output, so a malformed report
        // fails the checks below instead of throwing.
        if (!o.out.empty()) o.report = nlohmann::json::parse(o.out, nullptr, false);
        return o;
    }

    test::ScopedTempDir tmp_;
};

// 18 photos in bursts of 12, 5 and 1; the 12-photo burst is opened and reported as number 1.
TEST_F(OpenedBurstAndQAEndToEnd, OpenedBurstProbeOpensTheLargestBurst) {
    placeTestPack();
    auto o = run({"--import-opened-burst-probe", "--source", source().string(), "--include-windows"});
    ASSERT_EQ(o.status, 0) << o.err << o.out;
    const auto& r = o.report;
    EXPECT_EQ(r["scannedPhotoCount"], 18);
    EXPECT_EQ(r["burstCount"], 3);
    EXPECT_EQ(r["selectedBurstSize"], 12);
    EXPECT_EQ(r["selectedBurstIndex"], 1);
    // The read-only scanner gives no stable ids: no cached analyses, no score tools.
    EXPECT_EQ(r["selectedBurstAnalyzedCount"], 0);
    EXPECT_EQ(r["scoreToolsEnabled"], false);
    // Photos 0.2 s apart form moments; their other members are folded away.
    EXPECT_GE(r["displayStackCount"].get<int>(), 1);
    const int visible = r["visibleDisplayCount"].get<int>();
    // Visible photos are the 12 minus those folded under a moment. One window covers them all, and
    // each is a cache miss on the cold cache.
    EXPECT_EQ(visible, 12 - r["hiddenStackMemberCount"].get<int>());
    ASSERT_EQ(r["windows"].size(), 1u);
    EXPECT_EQ(r["windows"][0]["decodedCount"], visible);
    EXPECT_EQ(r["windows"][0]["failedCount"], 0);
    EXPECT_EQ(r["windows"][0]["cacheMissCount"], visible);
    EXPECT_EQ(r["safety"].size(), 2u);
    // The progress line for that single window appears on standard error.
    EXPECT_NE(o.err.find("scroll-window 1/1 start=0 items=" + std::to_string(visible)), std::string::npos) << o.err;
}

TEST_F(OpenedBurstAndQAEndToEnd, QAProbePasses) {
    placeTestPack();
    // An AI limit of 4 samples four photos with the test pack.
    auto o = run({"--import-qa-probe", "--source", source().string(), "--ai-limit", "4"});
    ASSERT_EQ(o.status, 0) << o.err << o.out;
    const auto& r = o.report;
    EXPECT_EQ(r["verdict"]["passed"], true) << r["verdict"].dump();
    EXPECT_EQ(r["pipeline"]["scannedPhotoCount"], 18);
    EXPECT_EQ(r["ai"]["selectedPhotoCount"], 4);
    EXPECT_EQ(r["controls"].size(), 74u);
    EXPECT_EQ(r["photographer_journey"]["readiness_checks"].size(), 9u);
    // Progress: every "pipeline " line before the first "ai " line.
    const auto firstAI = o.err.find("\nai ");
    const auto lastPipeline = o.err.rfind("pipeline ");
    ASSERT_NE(firstAI, std::string::npos) << o.err;
    EXPECT_LT(lastPipeline, firstAI);
}

TEST_F(OpenedBurstAndQAEndToEnd, QAProbeWithoutAISampleNeedsNoPack) {
    // No pack laid out in the working folder.
    auto o = run({"--import-qa-probe", "--source", source().string(), "--ai-limit", "0", "--pipeline-limit", "3"});
    ASSERT_EQ(o.status, 0) << o.err << o.out;
    EXPECT_EQ(o.report["ai"]["selectedPhotoCount"], 0);
    EXPECT_EQ(o.report["photographer_journey"]["ai_sample"], "AI not sampled");
    EXPECT_EQ(o.err.find("No verified Zuzazade Zidev model pack"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace opened_burst_qa_e2e_test
}  // namespace kelvora
