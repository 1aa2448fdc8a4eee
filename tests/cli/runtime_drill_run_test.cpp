/*
 * Drives the whole drill and each of its stages against the fixture's staged installed layout. It
 * covers a full passing run, the precondition refusals, binding the installed application, the
 * source pack checks, in-process activation and its lock, the gate for an immediate A-to-B switch,
 * the corrupt-candidate rollback and the photograph recheck. A helper builds a private isolated
 * runtime and activates release A and then B, which is the starting state the rollback tests need.
 * Failure tests also check that no report exists and that the drill's private temporary folder is
 * empty afterwards.
 */
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/runtime_drill/drill_activation.h"
#include "cli/runtime_drill/drill_rollback.h"
#include "cli/runtime_drill/drill_synthetic_releases.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"
#include "runtime_drill_fixture.h"

namespace kelvora {
namespace runtime_drill_run_test {
namespace {

namespace fs = std::filesystem;
using namespace ZuzazadeZidevPhase1RuntimeDrill;
using C = DrillError::Case;

class RuntimeDrillRun : public test::RuntimeDrillTest {
protected:
    // A private runtime with A and then B activated; returns B's pack.
    ActiveModelPack runtimeWithBActive(std::optional<IsolatedRuntime>& runtime) {
        auto source = resolveSourcePack(sourceRoot, *fileManager);
        EXPECT_TRUE(source);
        // Creates the drill's temporary root under the file manager's private temporary folder,
        // with the drill's prefix.
        auto root = createDrillFolder(temporaryRootPrefix, *fileManager);
        EXPECT_TRUE(root);
        auto prepared = prepareIsolatedRuntime(*root, *source, *fileManager);
        EXPECT_TRUE(prepared) << prepared.error().description();
        runtime.emplace(std::move(*prepared));
        auto a = activateInProcess(runtime->installer, runtime->releaseA);
        EXPECT_TRUE(a) << a.error().description();
        // A is the first activation in a fresh runtime, so it has no previous release. B must name
        // A's release and A's executed generation as its previous ones.
        EXPECT_FALSE(a->report.previousReleaseID);
        auto b = activateInProcess(runtime->installer, runtime->releaseB);
        EXPECT_TRUE(b) << b.error().description();
        EXPECT_EQ(b->report.previousReleaseID, runtime->releaseA.releaseID);
        EXPECT_EQ(b->report.previousGenerationID, a->report.executedGenerationID);
        // Reads back the pack that the runtime locator now resolves, through the same locator the
        // analysis uses.
        auto pack = executedPackResolution(*runtime->locator);
        EXPECT_TRUE(pack);
        return *pack;
    }
};

TEST_F(RuntimeDrillRun, APassingRunWritesOnlyItsReport) {
    const fs::path output = tmp / "reports" / "drill.json";
    const std::string photoBefore = test::readFile(photo);
    auto report = run(photo, output, environment());
    ASSERT_TRUE(report) << report.error().description();

    EXPECT_EQ(report->status, "passed");
    EXPECT_EQ(report->schemaVersion, 8);
    ASSERT_EQ(report->activations.size(), 2u);
    EXPECT_FALSE(report->activations[0].previousReleaseID);
    // Release IDs are the drill's phase1-drill prefixes followed by the fixture's release ID,
    // "test-release".
    EXPECT_EQ(report->activations[1].previousReleaseID, "phase1-drill-a-test-release");
    EXPECT_EQ(report->activations[1].previousGenerationID, report->immediateSwitch.generationA);
    EXPECT_EQ(report->expected.activationOrder,
              (std::vector<std::string>{"phase1-drill-a-test-release", "phase1-drill-b-test-release",
                                        "phase1-drill-corrupt-test-release"}));
    const auto& sw = report->immediateSwitch;
    // Every immediate-switch flag must hold at once: distinct artifact hashes, receipt hashes and
    // receipt locations, B used after activation, the start order, and CPU fallbacks classified as
    // degraded.
    EXPECT_TRUE(sw.aAndBArtifactHashesAreDistinct && sw.aAndBFourModelReceiptHashesAreDistinct &&
                sw.aAndBFourModelReceiptLocationsAreDistinct && sw.postActivationInferenceUsedB &&
                sw.bInferenceStartedAfterActivation && sw.cpuFallbacksClassifiedAsDegraded);
    // The activation and the inference ran in the same process the report names.
    EXPECT_EQ(sw.sameProcessID, report->installedApplication.processID);
    EXPECT_GE(report->generatedAt, sw.bActivationCompletedAt);
    EXPECT_GE(report->generatedAt, sw.bInferenceStartedAt);
    const auto& rb = report->corruptActivationRollback;
    EXPECT_TRUE(rb.corruptionAppliedAfterPreActivationSmoke);
    EXPECT_EQ(rb.errorType, "kelvora::ZuzazadeZidevModelPackInstallerError");
    ASSERT_GE(rb.observedPointerGenerationIDs.size(), 2u);
    // The last pointer observation is B's generation, so the pointer was restored after the
    // corrupt candidate.
    EXPECT_EQ(rb.observedPointerGenerationIDs.back(), sw.generationB);
    // The pointer bytes hashed before and after the corrupt attempt are identical.
    EXPECT_EQ(rb.pointerSHA256Before, rb.pointerSHA256After);
    EXPECT_EQ(report->installedApplication.sourceRevision, "abc123");
    EXPECT_EQ(report->installedApplication.sourceState, "unknown");  // a number in the facts
    EXPECT_EQ(report->installedApplication.version, "0.1.0");
    EXPECT_EQ(report->safety.photographIdentifier, "bird.jpg");
    EXPECT_TRUE(report->safety.temporaryRootRemoved && report->safety.identityTemporaryRootRemoved);

    // The report on disk is the returned one; nothing else was left.
    EXPECT_EQ(test::readFile(output), *report->encoded());
    EXPECT_EQ(nlohmann::json::parse(test::readFile(output))["inferences"].size(), 2u);
    EXPECT_TRUE(temporaryEntries().empty());
    EXPECT_EQ(test::readFile(photo), photoBefore);
    // No compiled model stays cached in the predictor after the run.
    EXPECT_EQ(ZuzazadeZidevCoreMLPredictor::cachedModelCount(), 0u);

    // A second run to the same report refuses before doing anything.
    auto again = run(photo, output, environment());
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(C::outputAlreadyExists));
    EXPECT_TRUE(temporaryEntries().empty());
}

TEST_F(RuntimeDrillRun, PreconditionsRefuseBeforeAnythingIsWritten) {
    fs::create_directories(tmp / "elsewhere");
    fs::create_directory_symlink(tmp / "photos", tmp / "photos-link");
    fs::create_directories(tmp / "home");
    // HOME points into the test folder, so the product store location under .local/share/Kelvora
    // lies inside it.
    test::ScopedEnv home("HOME", (tmp / "home").string());
    test::writeFile(tmp / "existing.json", "{}");
    fs::copy_file(photo, tmp / "photos" / "bird.NEF");
    // A FIFO, a link to the photograph and a link to a missing file give the photograph checks
    // non-regular inputs.
    ASSERT_EQ(::mkfifo((tmp / "photos" / "pipe.jpg").c_str(), 0600), 0);
    fs::create_symlink(photo, tmp / "photos" / "link.jpg");
    fs::create_symlink(tmp / "photos" / "gone.jpg", tmp / "photos" / "dangling.jpg");
    struct Row {
        const char* what;
        fs::path photo;
        fs::path output;
        std::function<void(Environment&)> change;
        C expected;
        std::string payload;
    };
    // Each row changes one input from a setup that would pass. For the photograph overlap, the
    // expected payload is the photograph's own path, not the output path the row names.
    const std::vector<Row> rows = {
        {"another bundle", photo, tmp / "r.json", [&](auto& e) { e.binding.expectedApplicationPath = tmp / "elsewhere"; },
         C::requiresInstalledApplication, stage.string()},
        {"output in the bundle", photo, stage / "share" / "r.json", nullptr, C::outputInsideInstalledApplication,
         (stage / "share" / "r.json").string()},
        {"output in a product store", photo, tmp / "home" / ".local" / "share" / "Kelvora" / "r.json", nullptr,
         C::outputInsideProductStore, (tmp / "home" / ".local" / "share" / "Kelvora" / "r.json").string()},
        {"existing output", photo, tmp / "existing.json", nullptr, C::outputAlreadyExists,
         (tmp / "existing.json").string()},
        {"output is the photograph through a link, in capitals", photo, tmp / "photos-link" / "BIRD.JPG", nullptr,
         C::outputOverlapsPhotograph, photo.string()},
        {"RAW in capitals", tmp / "photos" / "bird.NEF", tmp / "r.json", nullptr,
         C::rawPhotographWouldRequirePersistentPreviewCache, (tmp / "photos" / "bird.NEF").string()},
        {"a folder as photograph", tmp / "photos", tmp / "r.json", nullptr, C::unreadablePhotograph,
         (tmp / "photos").string()},
        {"a missing photograph", tmp / "photos" / "gone.jpg", tmp / "r.json", nullptr, C::unreadablePhotograph,
         (tmp / "photos" / "gone.jpg").string()},
        // Opening either for reading used to wait for a writer forever.
        {"a named pipe as photograph", tmp / "photos" / "pipe.jpg", tmp / "r.json", nullptr, C::unreadablePhotograph,
         (tmp / "photos" / "pipe.jpg").string()},
        {"a device as photograph", "/dev/zero", tmp / "r.json", nullptr, C::unreadablePhotograph, "/dev/zero"},
        {"a link to nothing as photograph", tmp / "photos" / "dangling.jpg", tmp / "r.json", nullptr,
         C::unreadablePhotograph, (tmp / "photos" / "dangling.jpg").string()},
        // A link to a good photograph passes the photograph's checks and its
        // identity: the run goes on to the next refusal.
        {"a link to the photograph, no resources", tmp / "photos" / "link.jpg", tmp / "r.json",
         [](auto& e) { e.binding.resourcesDirectory.reset(); }, C::missingBundleResources, ""},
        {"no resources", photo, tmp / "r.json", [](auto& e) { e.binding.resourcesDirectory.reset(); },
         C::missingBundleResources, ""},
    };
    // Every refusal must carry a drill error with the expected case and payload, leave no report
    // at r.json, and leave the private temporary folder empty.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto env = environment();
        if (row.change) row.change(env);
        auto result = run(row.photo, row.output, env);
        ASSERT_FALSE(result);
        ASSERT_TRUE(result.error().drillError) << result.error().description();
        EXPECT_EQ(result.error().drillError->kind, row.expected);
        EXPECT_EQ(result.error().drillError->value, row.payload);
        EXPECT_FALSE(fs::exists(tmp / "r.json"));
        EXPECT_TRUE(temporaryEntries().empty());
    }
    // The row naming an existing report left that file as it was.
    EXPECT_EQ(test::readFile(tmp / "existing.json"), "{}");
}

TEST_F(RuntimeDrillRun, TheBindingFollowsLinksAndOutputFoldersMayBeMissing) {
    fs::create_directory_symlink(stage, tmp / "link-to-install");
    auto env = environment();
    env.binding.expectedApplicationPath = tmp / "link-to-install";
    auto facts = bindInstalledApplication(env.binding);
    ASSERT_TRUE(facts) << facts.error().description();
    // The binding resolves the linked expected path to the canonical staged bundle and hashes the
    // real executable.
    EXPECT_EQ(facts->bundleURL, fs::canonical(stage));
    EXPECT_EQ(facts->executableSHA256, *sha256File(stage / "bin" / "kelvora"));

    // Output folders that do not exist yet are not a reason to refuse.
    EXPECT_TRUE(guardOutputPath(tmp / "not" / "yet" / "r.json", photo, facts->bundleURL, *fileManager));

    auto noExecutable = env;
    // Without an executable path, or with a build facts file that does not exist, the binding
    // fails as missing executable evidence.
    noExecutable.binding.executablePath.reset();
    auto unbound = bindInstalledApplication(noExecutable.binding);
    ASSERT_FALSE(unbound);
    EXPECT_TRUE(unbound.error().is(C::missingInstalledExecutableEvidence));

    auto noFacts = env;
    noFacts.binding.buildFactsFile = stage / "bin" / "missing.json";
    auto refused = bindInstalledApplication(noFacts.binding);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(C::missingInstalledExecutableEvidence));
}

TEST_F(RuntimeDrillRun, TheSourcePackMustStayInsideItsRoot) {
    auto pack = resolveSourcePack(sourceRoot, *fileManager);
    ASSERT_TRUE(pack) << pack.error().description();
    EXPECT_TRUE(verifySourcePack(*pack, sourceRoot));

    auto outside = *pack;
    outside.head->url = tmp / "elsewhere" / "head.kmodel";
    auto sibling = *pack;
    sibling.eye->url = fs::path(sourceRoot.string() + "ab") / "eye.kmodel";
    auto manifestOutside = *pack;
    manifestOutside.manifestURL = tmp / "manifest.json";
    auto downloaded = *pack;
    downloaded.origin = ActiveModelPackOrigin::downloaded;
    auto unverified = *pack;
    unverified.isManifestIntegrityVerified = false;
    // A head path elsewhere, an eye path in a sibling whose name only extends the root's, and a
    // manifest outside the root all escape the bundle. A downloaded origin or an unverified
    // manifest is refused as not a verified bundled pack.
    const std::vector<std::pair<ActiveModelPack, C>> rows = {
        {outside, C::sourcePackEscapesBundle},
        {sibling, C::sourcePackEscapesBundle},
        {manifestOutside, C::sourcePackEscapesBundle},
        {downloaded, C::sourcePackIsNotVerifiedBundled},
        {unverified, C::sourcePackIsNotVerifiedBundled},
    };
    for (const auto& [candidate, expected] : rows) {
        auto result = verifySourcePack(candidate, sourceRoot);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, expected);
    }
}

TEST_F(RuntimeDrillRun, AFailingLockLeavesTheProcessLockFreeAndActivatesNothing) {
    std::optional<IsolatedRuntime> runtime;
    auto source = resolveSourcePack(sourceRoot, *fileManager);
    ASSERT_TRUE(source);
    auto root = createDrillFolder(temporaryRootPrefix, *fileManager);
    ASSERT_TRUE(root);
    auto prepared = prepareIsolatedRuntime(*root, *source, *fileManager);
    ASSERT_TRUE(prepared) << prepared.error().description();
    // A folder where the lock file belongs cannot be opened as one.
    fs::create_directories(prepared->modelRoot / ".activation.lock");
    auto result = activateInProcess(prepared->installer, prepared->releaseA);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().errorType, "kelvora::ZuzazadeZidevModelPackInstallerError");
    // Taking the process-wide activation mutex with try_to_lock succeeds, so the failed activation
    // did not leave it held.
    std::unique_lock lock(ZuzazadeZidevModelPackInstaller::activationLock(), std::try_to_lock);
    EXPECT_TRUE(lock.owns_lock());
    // No pointer file was written, so nothing was activated.
    EXPECT_FALSE(fs::exists(prepared->modelRoot / "active-release.json"));
}

TEST_F(RuntimeDrillRun, TheImmediateSwitchGate) {
    ReleaseVerification a, b;
    // Builds an artifact at /r/<folder>/<key>.kmodel whose hash is 64 copies of the given digit.
    const auto artifact = [](const char* key, const char* folder, char digit) {
        return ActiveModelArtifact{key, fs::path("/r") / folder / (std::string(key) + ".kmodel"), std::string(64, digit)};
    };
    a.pack.releaseID = "ra";
    a.pack.generationID = "ga";
    b.pack.releaseID = "rb";
    b.pack.generationID = "gb";
    // Fills all four artifacts of A under /r/a with '1' hashes, and of B under /r/b with '2'
    // hashes. Releases, generations, hashes and locations then all differ.
    for (const char* key : {"birdness", "subject", "head", "eye"}) {
        const auto setArtifact = [&](ActiveModelPack& p, const char* folder, char digit) {
            const auto value = artifact(key, folder, digit);
            if (value.key == "birdness") p.birdness = value;
            else if (value.key == "subject") p.subject = value;
            else if (value.key == "head") p.head = value;
            else p.eye = value;
        };
        setArtifact(a.pack, "a", '1');
        setArtifact(b.pack, "b", '2');
    }
    a.analysis.packReleaseID = "ra";
    a.analysis.packGenerationID = "ga";
    b.analysis.packReleaseID = "rb";
    b.analysis.packGenerationID = "gb";
    // Each subject receipt repeats its own pack's subject URL and hash.
    a.subjectExecution.receipt = {a.pack.subject.url, a.pack.subject.sha256};
    b.subjectExecution.receipt = {b.pack.subject.url, b.pack.subject.sha256};
    const auto t0 = std::chrono::steady_clock::now();
    b.activation.completedSteady = t0;
    b.analysisStartedSteady = t0 + std::chrono::milliseconds(1);
    // The wall clock stepped back between the two: order is judged by the steady clock.
    b.activation.completedAt = Date{1000};
    b.analysisStartedAt = Date{990};
    // The expected release IDs, ra and rb, match the two packs, so this baseline passes.
    EXPECT_TRUE(checkImmediateSwitch(a, b, "ra", "rb"));

    struct Row {
        const char* what;
        std::function<void(ReleaseVerification&, ReleaseVerification&)> change;
    };
    // Each row breaks exactly one condition of the passing baseline, and each must fail as
    // immediateActivationMismatch.
    const std::vector<Row> rows = {
        {"A is another release", [](auto& x, auto&) { x.pack.releaseID = "rx"; }},
        {"same generation", [](auto& x, auto& y) { y.pack.generationID = x.pack.generationID; }},
        {"same marker: equal hashes",
         [](auto& x, auto& y) {
             // Sets every B hash to A's '1' hashes.
             for (auto* s : {&y.pack.birdness, &y.pack.subject, &*y.pack.head, &*y.pack.eye}) s->sha256 = std::string(64, '1');
             (void)x;
         }},
        {"B analysed with A", [](auto&, auto& y) { y.analysis.packGenerationID = "ga"; }},
        {"same subject receipt hash",
         [](auto& x, auto& y) { y.subjectExecution.receipt.artifactSHA256 = x.subjectExecution.receipt.artifactSHA256; }},
        {"B analysed before its activation ended",
         [](auto&, auto& y) { y.analysisStartedSteady = y.activation.completedSteady - std::chrono::milliseconds(1); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto x = a;
        auto y = b;
        row.change(x, y);
        auto result = checkImmediateSwitch(x, y, "ra", "rb");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, C::immediateActivationMismatch);
    }
}

TEST_F(RuntimeDrillRun, TheCorruptCandidateRollsBackExactly) {
    std::optional<IsolatedRuntime> runtime;
    const auto packB = runtimeWithBActive(runtime);
    auto outcome = attemptCorruptCandidate(*runtime, packB, *fileManager);
    ASSERT_TRUE(outcome) << outcome.error().description();
    EXPECT_TRUE(checkRollback(*outcome, packB));
    EXPECT_TRUE(outcome->corruption->applied);
    EXPECT_EQ(outcome->rejection.errorType, "kelvora::ZuzazadeZidevModelPackInstallerError");
    // There are two pointer observations: first the corrupt candidate's generation, then B's again
    // after the rollback.
    ASSERT_EQ(outcome->observer->generationIDs.size(), 2u);
    EXPECT_NE(outcome->observer->generationIDs[0], packB.generationID);
    EXPECT_EQ(outcome->observer->generationIDs[1], packB.generationID);
}

TEST_F(RuntimeDrillRun, FaultyRollbacksFailTheGate) {
    struct Row {
        const char* what;
        std::function<void(IsolatedRuntime&, CorruptCandidateOptions&)> arrange;
        bool applied;
    };
    const std::vector<Row> rows = {
        {"the lock cannot be taken",
         [](IsolatedRuntime& runtime, CorruptCandidateOptions&) {
             // A folder where the lock file belongs makes locking fail, so the corruption is never
             // applied.
             fs::remove(runtime.modelRoot / ".activation.lock");
             fs::create_directory(runtime.modelRoot / ".activation.lock");
         },
         false},
        {"the candidate's own smoke test fails",
         [](IsolatedRuntime&, CorruptCandidateOptions& options) {
             // A smoke test that fails before corruption also leaves applied false.
             options.smoke = [](const ActiveModelPack&) -> std::expected<void, std::string> {
                 return std::unexpected("smoke failed");
             };
         },
         false},
        {"the pointer is restored with other bytes",
         [](IsolatedRuntime& runtime, CorruptCandidateOptions& options) {
             const fs::path pointer = runtime.modelRoot / "active-release.json";
             // On the second runtime invalidation the pointer is rewritten as the same JSON
             // reindented with four spaces. The content stays the same but the bytes differ, so
             // the pointer hash comparison fails.
             options.adjustInstaller = [pointer](ZuzazadeZidevModelPackInstaller& installer) {
                 auto calls = std::make_shared<int>(0);
                 installer.invalidateRuntime = [pointer, calls, inner = installer.invalidateRuntime] {
                     if (++*calls == 2) {
                         auto parsed = nlohmann::json::parse(test::readFile(pointer));
                         test::writeFile(pointer, parsed.dump(4));
                     }
                     inner();
                 };
             };
         },
         true},
        {"the runtime is not invalidated after the rollback",
         [](IsolatedRuntime&, CorruptCandidateOptions& options) {
             options.adjustInstaller = [](ZuzazadeZidevModelPackInstaller& installer) {
                 auto calls = std::make_shared<int>(0);
                 // Only the first invalidation reaches the real one, and later calls are dropped.
                 installer.invalidateRuntime = [calls, inner = installer.invalidateRuntime] {
                     if (++*calls < 2) inner();
                 };
             };
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::optional<IsolatedRuntime> runtime;
        const auto packB = runtimeWithBActive(runtime);
        CorruptCandidateOptions options;
        row.arrange(*runtime, options);
        auto outcome = attemptCorruptCandidate(*runtime, packB, *fileManager, options);
        ASSERT_TRUE(outcome) << outcome.error().description();
        // Each row still returns an outcome, and only checkRollback rejects it.
        EXPECT_EQ(outcome->corruption->applied, row.applied);
        auto gate = checkRollback(*outcome, packB);
        ASSERT_FALSE(gate);
        EXPECT_EQ(gate.error().kind, C::rollbackMismatch);
    }
}

TEST_F(RuntimeDrillRun, AChangedBuiltInManifestIsNoticed) {
    auto before = resolveSourcePack(sourceRoot, *fileManager);
    ASSERT_TRUE(before);
    EXPECT_TRUE(recheckSourcePack(sourceRoot, *before, *fileManager));
    const fs::path manifest = sourceRoot / "releases" / "current" / "manifest.json";
    // Appending one space changes the manifest's bytes without changing its JSON, and that is
    // still noticed.
    test::writeFile(manifest, test::readFile(manifest) + " ");
    auto after = recheckSourcePack(sourceRoot, *before, *fileManager);
    ASSERT_FALSE(after);
    EXPECT_TRUE(after.error().is(C::bundledSourceChanged)) << after.error().description();
}

TEST_F(RuntimeDrillRun, AChangedPhotographWithdrawsTheReport) {
    struct Row {
        const char* what;
        bool whileWriting;
    };
    for (const auto& row : {Row{"changed before the report", false}, Row{"changed while writing it", true}}) {
        SCOPED_TRACE(row.what);
        test::writeFile(photo, test::readFile(photo));  // fresh bytes for each row
        const std::string original = test::readFile(photo);
        auto env = environment();
        // Appending one byte changes the photograph's hash.
        const auto touch = [&] { test::writeFile(photo, original + "x"); };
        // The hook runs either after the report is written or just before the photograph is
        // rechecked.
        if (row.whileWriting)
            env.completion.afterReportWritten = touch;
        else
            env.completion.beforePhotographRecheck = touch;
        const fs::path output = tmp / "changed.json";
        auto result = run(photo, output, env);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().is(C::photographChanged));
        EXPECT_EQ(result.error().drillError->value, photo.string());
        // In both cases the written report is withdrawn and nothing temporary remains.
        EXPECT_FALSE(fs::exists(output));
        EXPECT_TRUE(temporaryEntries().empty());
        // Restores the original bytes for the next row.
        test::writeFile(photo, original);
    }
}

}  // namespace
}  // namespace runtime_drill_run_test
}  // namespace kelvora
