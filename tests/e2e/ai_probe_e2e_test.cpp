// End to end: the `kelvora` executable runs "--import-ai-probe" in its own
// process (task mode, real registry, store, models and analyzer) over JPEG
// fixtures and a RAW with an embedded preview. The model pack is the
// generated test pack laid out as a development model root in the run's
// working folder, or the built-in pack when it has been fetched.

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/process_runner.h"
#include "base/unique_fd.h"
#include "engine/imaging/image.h"
#include "engine/imaging/jpeg_encoder.h"
#include "support/model_pack_release.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace ai_probe_e2e_test {
namespace {

namespace fs = std::filesystem;

// The paths come from the KELVORA_BINARY_DIR and KELVORA_SOURCE_DIR definitions, so every test
// runs the executable and reads the fixtures of the same build tree.
const fs::path executable = fs::path(KELVORA_BINARY_DIR) / "kelvora";
const fs::path fixtureModels = fs::path(KELVORA_SOURCE_DIR) / "tests" / "fixtures" / "models";
// Only the BuiltInPack instances and the tampering test need this folder; each of them skips when
// it is absent.
const fs::path builtInPack = fs::path(KELVORA_SOURCE_DIR) / "resources" / "models" / "zuzazade-zidev";

// A JPEG of smooth noise, large enough to decode and analyse.
std::string jpeg(int width, int height, unsigned seed) {
    // In rgb8 each row holds width * 3 bytes, and x runs over bytes, not pixels. Each byte is
    // random() % 64 + x % 128, so it lies in 0..190 and never wraps: at x = 130 it is 2 plus
    // 0..63. A fixed seed gives the same photo on every run.
    auto image = Image::allocate(width, height, Image::Format::rgb8);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) image->mutableRow(y)[x] = static_cast<std::uint8_t>(random() % 64 + x % 128);
    // value() throws if encoding fails, which fails the test rather than writing an empty photo.
    return encodeJPEG(*image, 90).value();
}

// A NEF-named file whose only JPEG (the embedded preview) is found by the marker scan.
std::string fakeNef(const std::string& preview) {
    // The padding is 4096 bytes before the preview and 512 after it. Neither filler byte is 0xFF,
    // so no JPEG marker can appear outside the preview; the file is 4608 bytes longer than its
    // preview.
    return std::string(4096, '\x11') + preview + std::string(512, '\x22');
}

// A status of -1 means the process could not be run or did not exit normally. The report stays
// null when standard output is empty, and is a discarded value when the output is not JSON.
struct Outcome {
    int status = -1;
    nlohmann::json report;
    std::string out, err;
};

// The parameter selects the pack. false lays the generated test pack out in the working folder;
// true uses the built-in pack and skips when it has not been fetched.
class AIProbeEndToEnd : public ::testing::TestWithParam<bool> {
protected:
    // Each test gets a fresh fixture and temporary tree. The source holds three JPEGs, seeded 1 to
    // 3, and one NEF, which is why the reports below count 4 photos and 1 raw.
    AIProbeEndToEnd() {
        fs::create_directories(source());
        fs::create_directories(tmp_ / "work");
        fs::create_directories(tmp_ / "home");
        for (int i = 0; i < 3; ++i) test::writeFile(source() / ("IMG_" + std::to_string(i) + ".jpg"), jpeg(640, 480, i + 1));
        test::writeFile(source() / "DSC_9.NEF", fakeNef(jpeg(800, 600, 9)));
    }
    fs::path source() const { return tmp_ / "shoot"; }

    // The generated test pack as a development model root of the working folder.
    void placeTestPack() {
        // Each entry maps a model name to its fixture model, and all four go into one release
        // under work/models.
        test::layOutBuiltInRelease(tmp_ / "work" / "models" / "zuzazade-zidev",
                                   {{"birdness", fixtureModels / "birdness.kmodel"},
                                    {"subject", fixtureModels / "subject.kmodel"},
                                    {"head", fixtureModels / "head.kmodel"},
                                    {"eye", fixtureModels / "eye.kmodel"}});
    }

    // The child sees only a minimal environment, plus a runtime storage root and a HOME inside the
    // temporary tree, so no user state takes part. from replaces the shoot folder as --source when
    // it is given.
    Outcome probe(std::vector<std::string> extra, const std::optional<fs::path>& from = std::nullopt) {
        std::vector<std::string> arguments{"--import-ai-probe", "--source", from.value_or(source()).string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // The request carries only the descriptor number, so the descriptor must stay open until
        // run returns; it closes when work goes out of scope.
        UniqueFd work(::open((tmp_ / "work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ProcessRequest request;
        request.program = executable.string();
        request.arguments = arguments;
        request.environment = ProcessRunner::minimalEnvironment();
        request.environment->push_back("KELVORA_RUNTIME_STORAGE_ROOT=" + (tmp_ / "runtime").string());
        request.environment->push_back("HOME=" + (tmp_ / "home").string());
        request.workingDirectory = work.get();
        request.standardError = ProcessOutput::capture();
        request.limits.timeout = std::chrono::minutes(4);
        request.limits.maxStandardErrorBytes = 1 << 20;
        auto result = ProcessRunner::run(request);
        Outcome o;
        // A launch failure is recorded here, and the returned status of -1 then stops the caller's
        // ASSERT_EQ on status 0.
        if (!result) {
            ADD_FAILURE() << result.error().description();
            return o;
        }
        // A child killed by a signal has no exit code, so it also reports -1.
        o.status = result->exited ? result->exitCode : -1;
        o.out = result->standardOutput;
        o.err = result->standardError;
        // Parsing with exceptions off turns non-JSON output into a discarded value instead of
        // throwing. The Latin-1 test checks for that with is_discarded.
        if (!o.out.empty()) o.report = nlohmann::json::parse(o.out, nullptr, false);
        return o;
    }

    // GTEST_SKIP here only returns from this helper, so every caller checks IsSkipped before doing
    // any work.
    void usePack() {
        if (GetParam()) {
            if (!fs::exists(builtInPack))
                GTEST_SKIP() << "the built-in pack is not in " << builtInPack << " (scripts/test fetches it)";
        } else {
            placeTestPack();
        }
    }

    test::ScopedTempDir tmp_;
};

TEST_P(AIProbeEndToEnd, ReportsCountsRowsAndReceipts) {
    usePack();
    if (IsSkipped()) return;
    auto o = probe({"--include-items", "--compute-units", "cpuOnly", "--concurrency", "2"});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto& r = o.report;
    EXPECT_EQ(r["computeUnits"], "cpuOnly");
    EXPECT_EQ(r["forceRequested"], false);
    EXPECT_EQ(r["warmupPasses"], 0);
    // 4 is the three JPEGs plus the NEF from the constructor.
    EXPECT_EQ(r["scannedPhotoCount"], 4);
    EXPECT_EQ(r["rawPhotoCount"], 1);
    // Raw and non-raw photos together must account for every scanned photo.
    EXPECT_EQ(r["rawPhotoCount"].get<int>() + r["nonRawPhotoCount"].get<int>(), r["scannedPhotoCount"].get<int>());
    EXPECT_EQ(r["safety"].size(), 2u);
    ASSERT_EQ(r["items"].size(), 4u);
    EXPECT_LE(r["slowestItems"].size(), 10u);
    // Comparing neighbours checks that the list is sorted by descending duration; an empty or
    // one-item list passes trivially.
    for (std::size_t i = 1; i < r["slowestItems"].size(); ++i)
        EXPECT_GE(r["slowestItems"][i - 1]["durationSeconds"].get<double>(),
                  r["slowestItems"][i]["durationSeconds"].get<double>());
    // A nonzero sum shows that the models actually ran and the photos were not only scanned. No
    // row may report more verified receipts than model executions.
    int modelRuns = 0;
    for (const auto& row : r["items"]) {
        EXPECT_GE(row["modelExecutionCount"].get<int>(), row["verifiedRuntimeReceiptCount"].get<int>())
            << row["filename"];
        modelRuns += row["modelExecutionCount"].get<int>();
        // Nothing can be cached on this first run, because its runtime storage root is fresh and
        // no warm-up pass comes before it.
        EXPECT_EQ(row["cached"], false);
    }
    EXPECT_GT(modelRuns, 0) << o.out;
    // One progress line per photo, numbered.
    EXPECT_NE(o.err.find("4/4 "), std::string::npos) << o.err;

    // This second run shares the fixture's runtime root. --quiet must leave standard error empty,
    // --limit 2 selects two photos, and without --include-items the report has no rows.
    auto lean = probe({"--quiet", "--limit", "2"});
    ASSERT_EQ(lean.status, 0) << lean.err;
    EXPECT_FALSE(lean.report.contains("items"));
    EXPECT_EQ(lean.report["selectedPhotoCount"], 2);
    EXPECT_TRUE(lean.err.empty()) << lean.err;
}

TEST_P(AIProbeEndToEnd, WarmupPassFillsTheCacheForTheMeasuredPass) {
    usePack();
    if (IsSkipped()) return;
    // The warm-up progress lines carry their own pass count before the photo count, as in "warmup
    // 1/1 1/4".
    auto o = probe({"--warmup-passes", "1", "--include-items"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.report["warmupPasses"], 1);
    EXPECT_NE(o.err.find("warmup 1/1 1/4 "), std::string::npos) << o.err;
    // cachedCount must equal the number of verified rows, so every verified photo of the measured
    // pass was served from the cache the warm-up filled.
    int reusable = 0;
    for (const auto& row : o.report["items"])
        if (row["identityStatus"] == "verified") ++reusable;
    EXPECT_GT(reusable, 0) << o.out;
    EXPECT_EQ(o.report["cachedCount"], reusable) << o.out;

    // --force must bypass that cache even after a warm-up pass, giving cachedCount 0.
    auto forced = probe({"--warmup-passes", "1", "--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.report["cachedCount"], 0);
    EXPECT_EQ(forced.report["forceRequested"], true);
}

// A folder and a file whose names are Latin-1 bytes, not UTF-8: the report
// still completes, its paths in the project's path encoding.
TEST_P(AIProbeEndToEnd, NamesThatAreNotUtf8StillGiveAWholeReport) {
    usePack();
    if (IsSkipped()) return;
    // The name holds the single byte 0xE9, which is not valid UTF-8; std::filesystem on POSIX
    // passes such bytes through unchanged.
    const fs::path folder = source() / "Caf\xE9";
    fs::create_directories(folder);
    test::writeFile(folder / "Vogel_\xE9.jpg", jpeg(640, 480, 7));
    auto o = probe({"--include-items", "--compute-units", "cpuOnly"});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_FALSE(o.report.is_discarded()) << o.out;
    // 5 is the constructor's four photos plus the one in the new sub-folder.
    EXPECT_EQ(o.report["scannedPhotoCount"], 5);
    EXPECT_EQ(o.report["unreadableFolderCount"], 0);
    bool found = false;
    for (const auto& row : o.report["items"]) {
        // decodePath turns the report's encoded path back into raw bytes, so it can be compared
        // with the native name.
        auto path = json::decodePath(row["path"].get<std::string>(), "path");
        ASSERT_TRUE(path);
        if (*path != (folder / "Vogel_\xE9.jpg").string()) continue;
        found = true;
        EXPECT_EQ(json::decodePath(row["filename"].get<std::string>(), "filename").value(), "Vogel_\xE9.jpg");
    }
    EXPECT_TRUE(found) << o.out;
}

// A run that finds nothing says so on standard error, and a skipped
// sub-folder is counted; the exit status stays 0.
TEST_P(AIProbeEndToEnd, NothingFoundIsSaidAndUnreadableFoldersCounted) {
    // The outcome here does not depend on the pack, so only the generated-pack instance runs it.
    if (GetParam()) GTEST_SKIP() << "the pack plays no part: the generated pack's run covers it";
    usePack();
    // The folder holds no photos and one sub-folder without permissions, which the scan has to
    // skip and count.
    const fs::path empty = tmp_ / "empty";
    fs::create_directories(empty / "locked");
    fs::permissions(empty / "locked", fs::perms::none);
    auto o = probe({}, empty);
    fs::permissions(empty / "locked", fs::perms::owner_all);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.report["scannedPhotoCount"], 0) << o.out;
    // Root ignores permission bits, so the locked sub-folder is readable there and is not counted.
    if (::geteuid() != 0) {
        EXPECT_EQ(o.report["unreadableFolderCount"], 1) << o.out;
    }
    EXPECT_NE(o.err.find("No supported photos found in " + empty.string() + ".\n"), std::string::npos) << o.err;

    const fs::path notes = tmp_ / "notes.txt";
    test::writeFile(notes, "not a photo");
    // A plain file as the source is reported on standard error but still exits with status 0.
    auto file = probe({}, notes);
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_NE(file.err.find("Cannot read " + notes.string() + ": it is not a folder or a supported photo.\n"),
              std::string::npos)
        << file.err;

    if (::geteuid() == 0) return;  // root reads every folder
    // This time the source folder itself is unreadable; the message names it, and the reason
    // follows the colon.
    fs::permissions(empty, fs::perms::none);
    auto unreadable = probe({}, empty);
    fs::permissions(empty, fs::perms::owner_all);
    EXPECT_EQ(unreadable.status, 0) << unreadable.err;
    EXPECT_NE(unreadable.err.find("Cannot read " + empty.string() + ": "), std::string::npos) << unreadable.err;
}

// The lambda gives each instance a readable name in place of the parameter's index.
INSTANTIATE_TEST_SUITE_P(Packs, AIProbeEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BuiltInPack" : "GeneratedTestPack"; });

TEST(AIProbeEndToEndErrors, NoPackFailsWithStatusOneAlsoForScanOnlyRuns) {
    test::ScopedTempDir tmp;
    fs::create_directories(tmp / "shoot");
    fs::create_directories(tmp / "work");
    // An unreadable pointer in the first model root (the home's development
    // root) hides any built-in pack of the resources folder.
    const fs::path homeRoot = tmp / "home" / "Documents" / "Kelvora" / "models" / "zuzazade-zidev";
    fs::create_directories(homeRoot);
    test::writeFile(homeRoot / "active-release.json", "not a release");
    // The second argument set, --limit 0, asks for no photos at all, yet the run must still fail
    // on the pack with status 1.
    for (std::vector<std::string> extra : {std::vector<std::string>{}, std::vector<std::string>{"--limit", "0"}}) {
        UniqueFd work(::open((tmp / "work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ProcessRequest request;
        request.program = executable.string();
        request.arguments = {"--import-ai-probe", "--source", (tmp / "shoot").string()};
        request.arguments.insert(request.arguments.end(), extra.begin(), extra.end());
        request.environment = ProcessRunner::minimalEnvironment();
        request.environment->push_back("KELVORA_RUNTIME_STORAGE_ROOT=" + (tmp / "runtime").string());
        request.environment->push_back("HOME=" + (tmp / "home").string());
        request.workingDirectory = work.get();
        request.standardError = ProcessOutput::capture();
        auto result = ProcessRunner::run(request);
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_EQ(result->exitCode, 1);
        // The resolution's cause follows on the console (here the JSON reader's).
        EXPECT_TRUE(result->standardError.starts_with("Error: No verified Zuzazade Zidev model pack is active. "))
            << result->standardError;
        // The output must be longer than the fixed sentence and its line break, which shows that a
        // cause follows the sentence.
        EXPECT_GT(result->standardError.size(), std::string_view("Error: No verified Zuzazade Zidev model pack is active. \n").size());
        // A failed resolution prints no report at all.
        EXPECT_TRUE(result->standardOutput.empty());
    }
}

// Probe runs remove their own storage root at exit; --keep-storage keeps it.
TEST(AIProbeEndToEndErrors, AProbeRemovesItsStorageRootUnlessAskedToKeepIt) {
    test::ScopedTempDir tmp;
    fs::create_directories(tmp / "shoot");
    // A pack that does not resolve: the run logs why, so its root has a file.
    const fs::path homeRoot = tmp / "home" / "Documents" / "Kelvora" / "models" / "zuzazade-zidev";
    fs::create_directories(homeRoot);
    test::writeFile(homeRoot / "active-release.json", "not a release");
    // Only entries named "probe-..." count as probe roots. The list is empty when the runtime
    // folder was never created.
    auto probeRoots = [&] {
        std::vector<fs::path> roots;
        if (fs::exists(tmp / "runtime"))
            for (const auto& entry : fs::directory_iterator(tmp / "runtime"))
                if (entry.path().filename().string().starts_with("probe-")) roots.push_back(entry.path());
        return roots;
    };
    // The default run comes first. It must leave no root, so the single root found after the keep
    // run belongs to that run.
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "--keep-storage" : "default");
        ProcessRequest request;
        request.program = executable.string();
        request.arguments = {"--import-ai-probe", "--source", (tmp / "shoot").string()};
        if (keep) request.arguments.push_back("--keep-storage");
        request.environment = ProcessRunner::minimalEnvironment();
        request.environment->push_back("KELVORA_RUNTIME_STORAGE_ROOT=" + (tmp / "runtime").string());
        request.environment->push_back("HOME=" + (tmp / "home").string());
        request.standardError = ProcessOutput::capture();
        auto result = ProcessRunner::run(request);
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_EQ(result->exitCode, 1) << result->standardError;  // the option is no usage error
        const auto roots = probeRoots();
        ASSERT_EQ(roots.size(), keep ? 1u : 0u);
        // The kept root still holds the log that the failed resolution wrote.
        if (keep) EXPECT_TRUE(fs::exists(roots.front() / "Logs" / "kelvora.log"));
    }
}

// A changed byte anywhere in the built-in pack is refused, and the console
// says which model's hash no longer matches.
TEST(AIProbeEndToEndErrors, ATamperedBuiltInPackIsRefusedWithItsCause) {
    if (!fs::exists(builtInPack / "current-release.json"))
        GTEST_SKIP() << "the built-in pack is not in " << builtInPack << " (scripts/test fetches it)";
    const auto pointer = nlohmann::json::parse(test::readFile(builtInPack / "current-release.json"));
    // The generation folder is the parent of the manifest the pointer names, so each tampering
    // hits the release the pointer makes active.
    const fs::path generation = fs::path(pointer["manifest"].get<std::string>()).parent_path();
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> tamper;  // on the generation folder
        const char* key;
    } cases[] = {
        {"one ONNX byte", [](const fs::path& g) {
             std::string bytes = test::readFile(g / "subject.kmodel" / "model.onnx");
             // Flipping the lowest bit of the middle byte changes one byte and leaves the file's
             // size the same.
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
             test::writeFile(g / "subject.kmodel" / "model.onnx", bytes);
         }, "subject"},
        {"the eye's logistic midpoint", [](const fs::path& g) {
             // A plausible value that would turn the eagle's eye from soft to sharp.
             std::string text = test::readFile(g / "eye.kmodel" / "metadata.json");
             // The value after the key runs up to the next comma, line break or closing brace and
             // is replaced, turning "logisticMidpoint": 0.5, into "logisticMidpoint": 0.02,.
             // ASSERT_NE here only returns from the lambda.
             const std::string key = "\"logisticMidpoint\": ";
             const auto at = text.find(key);
             ASSERT_NE(at, std::string::npos);
             const auto end = text.find_first_of(",\n}", at + key.size());
             text.replace(at + key.size(), end - at - key.size(), "0.02");
             test::writeFile(g / "eye.kmodel" / "metadata.json", text);
         }, "eye"},
        {"an extra file", [](const fs::path& g) { test::writeFile(g / "head.kmodel" / "extra.json", "{}"); }, "head"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh copy of the pack, so the tamperings never add up.
        test::ScopedTempDir tmp;
        fs::create_directories(tmp / "shoot");
        // The home's development root comes before the resources' pack.
        const fs::path copy = tmp / "home" / "Documents" / "Kelvora" / "models" / "zuzazade-zidev";
        fs::create_directories(copy.parent_path());
        // The copy goes into the home's development root so that it is found before the untouched
        // pack in resources.
        fs::copy(builtInPack, copy, fs::copy_options::recursive);
        c.tamper(copy / generation);
        ProcessRequest request;
        request.program = executable.string();
        request.arguments = {"--import-ai-probe", "--source", (tmp / "shoot").string()};
        request.environment = ProcessRunner::minimalEnvironment();
        request.environment->push_back("KELVORA_RUNTIME_STORAGE_ROOT=" + (tmp / "runtime").string());
        request.environment->push_back("HOME=" + (tmp / "home").string());
        request.standardError = ProcessOutput::capture();
        auto result = ProcessRunner::run(request);
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_EQ(result->exitCode, 1);
        // The whole of standard error is compared, so the message must name exactly the tampered
        // model and nothing more.
        EXPECT_EQ(result->standardError, std::string("Error: No verified Zuzazade Zidev model pack is active. The active ") +
                                             c.key + " model hash does not match its manifest.\n");
    }
}

TEST(AIProbeEndToEndErrors, FullPreviewCacheInsideTheSourceIsRefusedBeforeAnyWork) {
    test::ScopedTempDir tmp;
    fs::create_directories(tmp / "shoot");
    ProcessRequest request;
    request.program = executable.string();
    // The preview cache would lie inside the folder being scanned.
    request.arguments = {"--import-ai-probe", "--source", (tmp / "shoot").string(), "--full-preview-cache",
                         (tmp / "shoot" / "previews").string()};
    request.environment = ProcessRunner::minimalEnvironment();
    request.environment->push_back("KELVORA_RUNTIME_STORAGE_ROOT=" + (tmp / "runtime").string());
    request.environment->push_back("HOME=" + (tmp / "home").string());
    request.standardError = ProcessOutput::capture();
    auto result = ProcessRunner::run(request);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, 1);
    EXPECT_EQ(result->standardError,
              "Error: --full-preview-cache has unsupported value " + (tmp / "shoot" / "previews").string() + "\n");
    // The refused folder must not exist afterwards, which shows the value is rejected before
    // anything is written.
    EXPECT_FALSE(fs::exists(tmp / "shoot" / "previews"));
}

}  // namespace
}  // namespace ai_probe_e2e_test
}  // namespace kelvora
