/*
 * Tests how the predictor loads models: how paths collapse into one cache entry, what the receipt
 * records about requested and executed compute units, the CPU fallback after a failed OpenCL
 * attempt, integrity checks against an expected artifact, cache epochs and resets, version lookup
 * from metadata, and limits on hostile metadata. Every test goes through the static
 * loadCoreMLModel (or predict and classify) and reads the shared cache through cachedModelCount
 * and cacheEpoch. Test hooks stand in for a device being present, the device refusing a model, or
 * the artifact changing on disk during a load. The tests expect each run to start with an empty
 * cache and cpuAndNeuralEngine selected.
 */
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "model_runtime_fixtures.h"

namespace kelvora {
namespace core_ml_predictor_loading_test {
namespace {

namespace fs = std::filesystem;
using P = ZuzazadeZidevCoreMLPredictor;
using Units = ZuzazadeZidevCoreMLComputeUnits;
using Case = ZuzazadeZidevCoreMLError::Case;

// Uses the runtime fixture as it is; the `model(...)` paths and the `models` folder come from it.
class ModelLoading : public test::ModelRuntimeTest {};

// Two spellings of one artifact must share a single cache entry and the same model object. The
// receipt names the canonical URL and the digest computed from the files. Under the starting
// units, execution matches the request with no fallback.
TEST_F(ModelLoading, DottedPathsShareOneEntryAndTheReceiptNamesTheArtifact) {
    auto a = P::loadCoreMLModel(model("subject.kmodel"));
    ASSERT_TRUE(a) << a.error().description();
    // The detour through x and back, plus the ".", resolves to the same file, so this load has to
    // hit the entry the first load made.
    auto b = P::loadCoreMLModel(models / "x" / ".." / "." / "subject.kmodel");
    ASSERT_TRUE(b);
    EXPECT_EQ(a->model, b->model);
    EXPECT_EQ(P::cachedModelCount(), 1u);
    EXPECT_EQ(a->receipt.modelURL, model("subject.kmodel"));
    EXPECT_EQ(a->receipt.artifactSHA256, test::artifactOf("subject", model("subject.kmodel")).sha256);
    EXPECT_EQ(a->receipt.requestedComputeUnits, Units::cpuAndNeuralEngine);
    EXPECT_EQ(a->receipt.executedComputeUnits, Units::cpuAndNeuralEngine);
    EXPECT_FALSE(a->receipt.usedCPUFallback);
}

// Setting the units already in force keeps both the epoch and the entry. A different value
// advances the epoch by one and empties the cache, and clearCache advances it once more.
TEST_F(ModelLoading, ComputeUnitChangesResetTheCacheOnlyWhenTheValueChanges) {
    ASSERT_TRUE(P::loadCoreMLModel(model("subject.kmodel")));
    auto epoch = P::cacheEpoch();
    P::useComputeUnits(Units::cpuAndNeuralEngine);
    EXPECT_EQ(P::cacheEpoch(), epoch);
    EXPECT_EQ(P::cachedModelCount(), 1u);
    P::useComputeUnits(Units::cpuOnly);
    EXPECT_EQ(P::cacheEpoch(), epoch + 1);
    EXPECT_EQ(P::cachedModelCount(), 0u);
    P::clearCache();
    EXPECT_EQ(P::cacheEpoch(), epoch + 2);
}

// broken.kmodel fails under every setting. preferredStart is the expected first message, from the
// preferred target, and cpuCause is the expected second message; an empty string leaves that
// message unchecked.
TEST_F(ModelLoading, FailuresPerComputeUnitSetting) {
    struct Row {
        Units units;
        bool openCL;
        std::string preferredStart, cpuCause;
    };
    // With CPU-only there is no second target to try, so the second message is this fixed text.
    const std::string cpuOnlyText = "CPU-only compute was requested; no secondary fallback is available.";
    for (const Row& row : {Row{Units::cpuOnly, false, "", cpuOnlyText},
                           Row{Units::all, false, "No OpenCL device is available.", ""},
                           Row{Units::cpuAndGPU, false, "No OpenCL device is available.", ""},
                           Row{Units::cpuAndNeuralEngine, false, "", ""}}) {
        SCOPED_TRACE(std::string(toString(row.units)));
        P::useComputeUnits(row.units);
        auto loaded = P::loadCoreMLModel(model("broken.kmodel"));
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind, Case::modelLoadFailed);
        if (!row.preferredStart.empty()) { EXPECT_EQ(loaded.error().payload, row.preferredStart); }
        if (!row.cpuCause.empty()) { EXPECT_EQ(loaded.error().second, row.cpuCause); }
        // Every setting still has to report a second cause.
        EXPECT_FALSE(loaded.error().second.empty());
        EXPECT_EQ(P::stageFailureKind(loaded.error()), ImportAIStageFailureKind::modelLoad);
        // A failed load never leaves an entry behind.
        EXPECT_EQ(P::cachedModelCount(), 0u);
    }
}

TEST_F(ModelLoading, OpenCLUnitsWithoutADeviceRunOnTheCPUWithoutTheFallbackFlag) {
    // No device: nothing preferred was tried, so nothing fell back.
    for (Units units : {Units::all, Units::cpuAndGPU}) {
        SCOPED_TRACE(std::string(toString(units)));
        P::useComputeUnits(units);
        auto loaded = P::loadCoreMLModel(model("birdness.kmodel"));
        ASSERT_TRUE(loaded) << loaded.error().description();
        EXPECT_EQ(loaded->receipt.requestedComputeUnits, units);
        EXPECT_EQ(loaded->receipt.executedComputeUnits, Units::cpuOnly);
        EXPECT_FALSE(loaded->receipt.usedCPUFallback);
        // The stage-level fallback kind comes from the receipts; with the flag false, it stays
        // absent.
        std::vector<ModelExecutionReceipt> receipts{loaded->receipt};
        EXPECT_EQ(fallbackKind(receipts), std::nullopt);
    }
}

// The probe reports a device and every OpenCL load is forced to fail, so the model first fails on
// OpenCL and then loads on the CPU. This is the only path here that sets usedCPUFallback.
TEST_F(ModelLoading, AFailedOpenCLAttemptFallsBackToTheCPUWithTheFlagAndCachesIt) {
    P::setOpenCLProbe([] { return true; });
    P::setOpenCLLoadFailureForTesting("The device refused the model.");
    P::useComputeUnits(Units::all);
    auto first = P::loadCoreMLModel(model("birdness.kmodel"));
    ASSERT_TRUE(first) << first.error().description();
    EXPECT_EQ(first->receipt.requestedComputeUnits, Units::all);
    EXPECT_EQ(first->receipt.executedComputeUnits, Units::cpuOnly);
    EXPECT_TRUE(first->receipt.usedCPUFallback);
    // A snapshot of the registry's file-read count, so the second load can be shown to do no
    // hashing.
    auto reads = ZuzazadeZidevModelRegistry::artifactFileReadCount();
    auto second = P::loadCoreMLModel(model("birdness.kmodel"));
    ASSERT_TRUE(second);
    // The cached entry returns the receipt unchanged, fallback flag included.
    EXPECT_EQ(second->receipt, first->receipt);
    EXPECT_EQ(ZuzazadeZidevModelRegistry::artifactFileReadCount(), reads);  // a hit fingerprints nothing

    // The fallback shows in the stage through the receipts.
    std::vector<ModelExecutionReceipt> receipts{second->receipt};
    EXPECT_EQ(fallbackKind(receipts), ImportAIStageFallbackKind::cpuCompute);

    // A model neither target loads names the device's refusal first.
    auto broken = P::loadCoreMLModel(model("broken.kmodel"));
    ASSERT_FALSE(broken);
    // The payload carries the device's refusal, not the CPU error.
    EXPECT_EQ(broken.error().payload, "The device refused the model.");
}

// The hook writes a new file into the artifact during the load, so the fingerprints taken around
// the load differ and the load fails with the exact description below.
TEST_F(ModelLoading, AnArtifactRewrittenWhileLoading) {
    const fs::path url = model("subject.kmodel");
    const auto expected = test::artifactOf("subject", url);
    P::setLoadHookForTesting([&](const fs::path&) { test::writeFile(url / "extra.txt", "changed"); });
    auto plain = P::loadCoreMLModel(url);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().description(),
              "Could not fingerprint the Core ML artifact at " + url.string() +
                  ": The artifact changed while Core ML was loading it.");

    // Deleting the file restores the artifact, but the hook is still set and rewrites it again.
    // Given an expected artifact and a stage, the same change is reported as an integrity
    // mismatch, and nothing is cached.
    fs::remove(url / "extra.txt");
    auto checked = P::loadCoreMLModel(url, &expected, ImportAIAnalysisStage::subject);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, Case::modelArtifactIntegrityMismatch);
    EXPECT_EQ(P::stageFailureKind(checked.error()), ImportAIStageFailureKind::integrityMismatch);
    EXPECT_EQ(P::cachedModelCount(), 0u);
}

// A mismatch is only reported when both an expected artifact and a stage are given. The first two
// loads pass because one of them is missing, and they leave the eye model cached.
TEST_F(ModelLoading, IntegrityComparisonNeedsBothExpectedArtifactAndStage) {
    const fs::path url = model("eye.kmodel");
    auto wrong = test::artifactOf("eye", url);
    wrong.sha256 = std::string(64, '0');
    EXPECT_TRUE(P::loadCoreMLModel(url, &wrong, std::nullopt));
    EXPECT_TRUE(P::loadCoreMLModel(url, nullptr, ImportAIAnalysisStage::eye));
    // A cache hit is checked against the receipt, without hashing again.
    auto hit = P::loadCoreMLModel(url, &wrong, ImportAIAnalysisStage::eye);
    ASSERT_FALSE(hit);
    EXPECT_EQ(hit.error().kind, Case::modelArtifactIntegrityMismatch);
    // The detail names the stage, here eye.
    EXPECT_TRUE(hit.error().validation->failureDetail->starts_with("Model receipt integrity mismatch for eye: "));
    auto right = test::artifactOf("eye", url);
    // With the true digest, the cached receipt matches and the load succeeds.
    EXPECT_TRUE(P::loadCoreMLModel(url, &right, ImportAIAnalysisStage::eye));
}

// Once cached, a model is not fingerprinted again, so a later change on disk leaves the receipt's
// digest as it was.
TEST_F(ModelLoading, CachedEntryOutlivesChangesOnDisk) {
    const fs::path url = model("head.kmodel");
    auto first = P::loadCoreMLModel(url);
    ASSERT_TRUE(first);
    test::writeFile(url / "extra.txt", "changed");
    auto second = P::loadCoreMLModel(url);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->receipt.artifactSHA256, first->receipt.artifactSHA256);
}

// A reset during the load does not fail the caller, who still gets the model. The entry is not
// kept, so the count stays at zero.
TEST_F(ModelLoading, AResetDuringALoadLeavesTheCacheEmpty) {
    P::setLoadHookForTesting([](const fs::path&) { P::clearCache(); });
    auto loaded = P::loadCoreMLModel(model("subject.kmodel"));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->model);
    EXPECT_EQ(P::cachedModelCount(), 0u);
}

// A missing artifact fails at fingerprinting (modelReceiptFailed) with the path as payload, before
// any load is tried.
TEST_F(ModelLoading, MissingArtifactIsAFingerprintFailure) {
    auto loaded = P::loadCoreMLModel(model("missing.kmodel"));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, Case::modelReceiptFailed);
    EXPECT_EQ(loaded.error().payload, model("missing.kmodel").string());
}

// Of the five entries, the nullopt is skipped and the dotted path reuses the subject entry. broken
// fails without stopping the rest, so only subject and eye stay cached.
TEST_F(ModelLoading, PreloadLoadsEachArtifactOnceAndIgnoresErrors) {
    std::vector<std::optional<fs::path>> urls{model("subject.kmodel"), std::nullopt, models / "." / "subject.kmodel",
                                              model("broken.kmodel"), model("eye.kmodel")};
    P::preloadModels(urls);
    EXPECT_EQ(P::cachedModelCount(), 2u);
}

// Rows trace the lookup. A string version in an object is trimmed ("  v7\n" gives v7), and an
// array uses its first element. Missing metadata, an empty array, "current", blank text or invalid
// JSON fall back to the folder stem. When the stem is itself current and the version is not a
// string, the result is a fixed name instead.
TEST_F(ModelLoading, VersionsFromMetadataOrFileName) {
    struct Row {
        std::string name;
        std::optional<std::string> metadata;  // absent: no metadata.json
        std::string version;
    };
    for (const Row& row : {Row{"a.kmodel", R"({"version": "  v7\n"})", "v7"},
                           Row{"b.kmodel", R"([{"version": "v8"}, {"version": "v9"}])", "v8"},
                           Row{"c.kmodel", std::nullopt, "c"},
                           Row{"d.kmodel", "[]", "d"},
                           Row{"e.kmodel", R"({"version": "current"})", "e"},
                           Row{"f.kmodel", R"({"version": " \t "})", "f"},
                           Row{"g.kmodel", "not json", "g"},
                           Row{"current.kmodel", R"({"version": 3})", "dovi-focus-v0"}}) {
        SCOPED_TRACE(row.name);
        fs::create_directories(models / "v" / row.name);
        if (row.metadata) test::writeFile(models / "v" / row.name / "metadata.json", *row.metadata);
        EXPECT_EQ(P::modelVersion(models / "v" / row.name), row.version);
    }
    // A plain model file has no compiled metadata, so its version is its stem.
    EXPECT_EQ(P::modelVersion(model("bare-birdness.onnx")), "bare-birdness");
    EXPECT_FALSE(P::compiledMetadata(model("bare-birdness.onnx")));
}

// Receipt and load errors count as model-load failures, while image, pixel-buffer and engine
// errors count as inference failures. stageFailureKind also takes run errors from the model
// registry.
TEST_F(ModelLoading, FailureKindsOfErrors) {
    using E = ZuzazadeZidevCoreMLError;
    EXPECT_EQ(P::stageFailureKind(E::modelReceiptFailed("/a", "b")), ImportAIStageFailureKind::modelLoad);
    EXPECT_EQ(P::stageFailureKind(E::pixelBufferContextFailed()), ImportAIStageFailureKind::inference);
    EXPECT_EQ(P::stageFailureKind(E::unreadableImage("/a")), ImportAIStageFailureKind::inference);
    EXPECT_EQ(P::stageFailureKind(ZuzazadeZidevModelRunError::engine("boom")), ImportAIStageFailureKind::inference);
}

// Four threads each predict five times on one image, concurrently with each other. Any error or
// any result that differs from the single-threaded reference counts as a mismatch, and the final
// count of one shows they all shared a single entry.
TEST_F(ModelLoading, ConcurrentCallersShareOneModelAndGetTheSameBoxes) {
    auto image = test::imageWithSquare(299, 299, 23 * 4, 23 * 6, 23, 255, 0, 0);
    auto reference = P::predict(image, model("grid.kmodel"), std::nullopt);
    ASSERT_TRUE(reference) << reference.error().description();
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                auto r = P::predict(image, model("grid.kmodel"), std::nullopt);
                if (!r || *r != *reference) ++mismatches;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(P::cachedModelCount(), 1u);
}

}  // namespace
}  // namespace core_ml_predictor_loading_test
}  // namespace kelvora

namespace kelvora {
namespace core_ml_predictor_loading_test {
namespace {

// A second fixture for the tests on size and file-type limits.
class ModelLoadingLimits : public test::ModelRuntimeTest {};

TEST_F(ModelLoadingLimits, HostileMetadataIsBounded) {
    namespace fs = std::filesystem;
    using P = ZuzazadeZidevCoreMLPredictor;
    // Over 1 MiB: metadata files are read whole, so a huge one is not read.
    const fs::path big = model("subject.kmodel");
    test::writeFile(big / "metadata.json",
                    R"({"version": "big", "pad": ")" + std::string(P::maximumMetadataFileBytes, 'x') + "\"}");
    EXPECT_EQ(P::modelVersion(big), "subject");
    // A FIFO in place of the metadata must not block a load.
    const fs::path fifo = model("eye.kmodel");
    fs::remove(fifo / "metadata.json");
    // Opening a FIFO for reading would wait for a writer, so compiledMetadata has to decline it
    // rather than read it.
    ASSERT_EQ(::mkfifo((fifo / "metadata.json").c_str(), 0600), 0);
    EXPECT_FALSE(P::compiledMetadata(fifo));
    // An input side beyond 4096 would allocate gigabytes per run: the declared
    // shape is ignored and the default size used.
    test::setMetadata(model("birdness.kmodel"), "inputShape", {1, 3, 100000, 100000});
    auto classified = P::classifyWithReceipt(test::solidImage(50, 50, 255, 0, 0), model("birdness.kmodel"));
    ASSERT_TRUE(classified) << classified.error().description();
    // The model still runs at its default input size and returns its two classes.
    EXPECT_EQ(classified->classifications.size(), 2u);
}

}  // namespace
}  // namespace core_ml_predictor_loading_test
}  // namespace kelvora
