#include "engine/modelpacks/active_model_pack_locator.h"

#include <atomic>
#include <expected>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/executor.h"
#include "base/main_thread.h"
#include "engine/runtime/build_info.h"
#include "engine/runtime/config_manager.h"
#include "engine/runtime/file_log.h"
#include "engine/runtime/resource_resolver.h"
#include "modelpacks_fixtures.h"
#include "support/model_pack_release.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace active_model_pack_locator_test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> logLines() {
    BuildInfo::waitForPendingLogLines();
    std::vector<std::string> lines;
    std::istringstream in(test::readFile(BuildInfo::logDirectoryURL() / BuildInfo::logFileName()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::size_t countLinesEndingWith(const std::string& suffix) {
    std::size_t n = 0;
    for (const auto& line : logLines())
        if (line.ends_with(suffix)) ++n;
    return n;
}

class LocatorTest : public ::testing::Test {
protected:
    test::ScopedTempDir tmp;
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", tmp.path().string()};
    test::TemporaryFolderFileManager fileManager{tmp / "temporary"};
    test::SigningKey key;
    fs::path root = tmp / "temporary" / "Models";
    std::vector<fs::path> roots{root};

    ActiveModelPackLocator locator{[this] { return roots; }, fileManager,
                                   ZuzazadeZidevDownloadedPackTrustPolicy::testOrProbeLocalIntegrity, key.verifier()};

    // A downloaded, unsigned test-or-probe generation, activated by its pointer.
    void activate(const std::string& generation, const std::string& weights) {
        const std::string folder = "r7--" + generation;
        nlohmann::json models = nlohmann::json::object();
        nlohmann::json hashes = nlohmann::json::object();
        for (const auto modelKey : ModelPackFiles::modelKeys) {
            const std::string name = std::string(modelKey) + ".kmodel";
            test::writeArtifactFolder(root / folder / name, weights + std::string(modelKey));
            models[std::string(modelKey)] = name;
            hashes[std::string(modelKey)] = *ZuzazadeZidevModelRegistry::artifactSHA256(root / folder / name);
        }
        const auto manifest = *ModelPackFiles::writeActivationManifest(
            {.releaseID = "r7",
             .generationID = generation,
             .targets = {"birdness", "subject", "head", "eye"},
             .models = models.get<std::map<std::string, std::string>>(),
             .modelSHA256 = hashes.get<std::map<std::string, std::string>>(),
             .verifiedArchiveSHA256 = std::nullopt,
             .signedReleaseManifest = std::nullopt,
             .localIntegrityScope = "test-or-probe"});
        test::writeFile(root / folder / "manifest.json", manifest);
        test::writeFile(root / "active-release.json",
                        *ModelPackFiles::writeActiveReleasePointer({generation, folder + "/manifest.json", sha256Hex(manifest)}));
    }
};

TEST_F(LocatorTest, NoRootMeansNoPackAndALogLineAtEveryRequest) {
    roots.clear();
    const std::string line = "Active model pack resolution failed: No active model release manifest was found.";
    EXPECT_FALSE(locator.currentActiveModelPack());
    EXPECT_FALSE(locator.currentActiveModelPack());
    EXPECT_EQ(locator.resolutionFailureDescription(), "No active model release manifest was found.");
    EXPECT_EQ(countLinesEndingWith(line), 2u);
}

TEST_F(LocatorTest, ResolvesOnceWhileTheAuthorityIsUnchanged) {
    activate("generation-1", "a");
    const auto readsBefore = ZuzazadeZidevModelRegistry::artifactFileReadCount();
    const auto first = locator.currentActiveModelPack();
    ASSERT_TRUE(first) << locator.resolutionFailureDescription().value_or("");
    const auto readsAfterFirst = ZuzazadeZidevModelRegistry::artifactFileReadCount();
    EXPECT_EQ(readsAfterFirst - readsBefore, 8u);  // two files in each of four artifacts
    const auto second = locator.currentActiveModelPack();
    EXPECT_EQ(second, first);
    EXPECT_EQ(ZuzazadeZidevModelRegistry::artifactFileReadCount(), readsAfterFirst);

    // An artifact changed behind the authority's back is not noticed here (the
    // loader's fingerprint check catches it).
    test::writeFile(root / "r7--generation-1" / "eye.kmodel" / "model.onnx", "tampered");
    EXPECT_EQ(locator.currentActiveModelPack(), first);

    // A new activation replaces the pointer: resolved again without invalidate().
    activate("generation-2", "b");
    const auto next = locator.currentActiveModelPack();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->generationID, "generation-2");
    EXPECT_GT(ZuzazadeZidevModelRegistry::artifactFileReadCount(), readsAfterFirst);
}

TEST_F(LocatorTest, InvalidateResolvesAgainWithAnUnchangedToken) {
    activate("generation-1", "a");
    ASSERT_TRUE(locator.currentActiveModelPack());
    const auto reads = ZuzazadeZidevModelRegistry::artifactFileReadCount();
    locator.invalidate();
    EXPECT_TRUE(locator.currentActiveModelPack());
    EXPECT_EQ(ZuzazadeZidevModelRegistry::artifactFileReadCount() - reads, 8u);
}

TEST_F(LocatorTest, FailuresAreNotCachedAndTheFirstRootAloneCounts) {
    activate("generation-1", "a");
    // A built-in pack in a second root never steps in for a failing first root.
    const fs::path builtIn = tmp / "builtin";
    test::writeArtifactFolder(tmp / "src" / "b", "b");
    test::writeArtifactFolder(tmp / "src" / "s", "s");
    test::layOutBuiltInRelease(builtIn, {{"birdness", tmp / "src" / "b"}, {"subject", tmp / "src" / "s"}});
    roots.push_back(builtIn);
    test::writeFile(root / "r7--generation-1" / "head.kmodel" / "model.onnx", "tampered");
    locator.invalidate();
    EXPECT_FALSE(locator.currentActiveModelPack());
    EXPECT_FALSE(locator.currentActiveModelPack());
    const std::string message = "The active head model hash does not match its manifest.";
    EXPECT_EQ(locator.resolutionFailureDescription(), message);
    EXPECT_EQ(countLinesEndingWith("Active model pack resolution failed: " + message), 2u);

    // With the update root gone from the list, the built-in root resolves.
    roots.erase(roots.begin());
    const auto pack = locator.currentActiveModelPack();
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->origin, ActiveModelPackOrigin::bundled);
    EXPECT_FALSE(locator.resolutionFailureDescription());
}

TEST_F(LocatorTest, ConcurrentRequestsShareOneResolution) {
    std::atomic<int> resolutions{0};
    std::promise<void> entered;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    activate("generation-1", "a");
    ZuzazadeZidevModelRegistry registry{root, &fileManager,
                                        ZuzazadeZidevDownloadedPackTrustPolicy::testOrProbeLocalIntegrity, key.verifier()};
    ActiveModelPackLocator gated(
        [&]() -> std::optional<std::string> {
            auto token = registry.authorityToken();
            return token ? std::optional(*token) : std::nullopt;
        },
        [&] {
            if (resolutions.fetch_add(1) == 0) {
                entered.set_value();
                releaseFuture.wait();
            }
            return registry.resolveActiveModelPack();
        });
    auto first = std::async(std::launch::async, [&] { return gated.currentActiveModelPack(); });
    entered.get_future().wait();
    std::vector<std::future<std::optional<ActiveModelPack>>> others;
    for (int i = 0; i < 4; ++i)
        others.push_back(std::async(std::launch::async, [&] { return gated.currentActiveModelPack(); }));
    release.set_value();
    const auto pack = first.get();
    ASSERT_TRUE(pack);
    for (auto& other : others) EXPECT_EQ(other.get(), pack);
    EXPECT_EQ(resolutions.load(), 1);
}

TEST_F(LocatorTest, LaidOutReleaseInTheUpdateRootBecomesTheProcessPack) {
    // Generated artifact folders laid out by the test helper in the update root
    // are what the application's candidate roots and locator find first.
    test::writeArtifactFolder(tmp / "gen" / "birdness.kmodel", "bird weights");
    test::writeArtifactFolder(tmp / "gen" / "subject.kmodel", "subject weights");
    const fs::path updateRoot = ConfigManager::shared().configDirectoryURL() / "Models";
    const fs::path manifest = test::layOutBuiltInRelease(
        updateRoot, {{"birdness", tmp / "gen" / "birdness.kmodel"}, {"subject", tmp / "gen" / "subject.kmodel"}});
    const auto candidates = ResourceResolver::zuzazadeZidevModelRootCandidates(std::nullopt, true);
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.front(), updateRoot);

    ActiveModelPackLocator applicationLike([] { return ResourceResolver::zuzazadeZidevModelRootCandidates(std::nullopt, true); },
                                           RuntimeFileManager::defaultManager(),
                                           ZuzazadeZidevDownloadedPackTrustPolicy::requireSignedReceipt);
    const auto pack = applicationLike.currentActiveModelPack();
    ASSERT_TRUE(pack) << applicationLike.resolutionFailureDescription().value_or("");
    EXPECT_EQ(pack->releaseID, "test-release");
    EXPECT_EQ(pack->manifestURL, manifest);
    EXPECT_EQ(pack->manifestVerification, ActiveModelPackManifestVerification::bundledResourceIntegrity);
    EXPECT_EQ(pack->birdness.sha256, *ZuzazadeZidevModelRegistry::artifactSHA256(tmp / "gen" / "birdness.kmodel"));
    EXPECT_FALSE(pack->head);
    EXPECT_FALSE(pack->eye);
}

// The held result's version text: the generation it was named for.
std::string generationName(const ActiveModelPack* pack) { return pack ? "named " + pack->generationID : "no pack"; }

// A locator over counted operations whose pack is the current `generation`
// under the authority token `token`; its checks run by hand.
struct CountedLocator {
    std::string token = "t1";
    std::string generation = "g1";
    bool fails = false;
    std::atomic<int> tokens{0};
    std::atomic<int> resolutions{0};
    std::atomic<int> namings{0};
    ManualExecutor checks;
    ActiveModelPackLocator locator{
        [this] {
            ++tokens;
            return std::optional(token);
        },
        [this]() -> std::expected<ActiveModelPack, ZuzazadeZidevModelRegistryError> {
            ++resolutions;
            if (fails)
                return std::unexpected(ZuzazadeZidevModelRegistryError{
                    ZuzazadeZidevModelRegistryError::Case::invalidPointer, {}});
            ActiveModelPack pack;
            pack.generationID = generation;
            return pack;
        }};

    CountedLocator() {
        locator.keepHeldResult(checks, [this](const ActiveModelPack* pack) {
            ++namings;
            return generationName(pack);
        });
    }
};

TEST(HeldActiveModelPack, HeldReadsTouchNoOperationAndAChangeIsSeenAfterACheck) {
    test::ScopedTempDir tmp;
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", tmp.path().string()};
    CountedLocator c;

    // Nothing held yet: the first read makes the request itself.
    const auto first = c.locator.heldActiveModelPack();
    ASSERT_TRUE(first->pack);
    EXPECT_EQ(first->modelVersion, "named g1");
    EXPECT_EQ(c.tokens, 1);
    EXPECT_EQ(c.resolutions, 1);
    EXPECT_EQ(c.checks.pendingCount(), 0u);

    // Held reads run neither operation; all of them queue one check.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.locator.heldActiveModelPack(), first);
    EXPECT_EQ(c.tokens, 1);
    EXPECT_EQ(c.checks.pendingCount(), 1u);

    // A check with the authority unchanged keeps the held result (not named again).
    c.checks.runAll();
    EXPECT_EQ(c.tokens, 2);
    EXPECT_EQ(c.resolutions, 1);
    EXPECT_EQ(c.locator.heldActiveModelPack(), first);
    EXPECT_EQ(c.namings, 1);

    // A new activation (another token): the reads before the check see the
    // old pack, the reads after it the new one with its version text.
    c.token = "t2";
    c.generation = "g2";
    EXPECT_EQ(c.locator.heldActiveModelPack()->pack->generationID, "g1");
    c.checks.runAll();
    const auto second = c.locator.heldActiveModelPack();
    ASSERT_TRUE(second->pack);
    EXPECT_EQ(second->pack->generationID, "g2");
    EXPECT_EQ(second->modelVersion, "named g2");
    EXPECT_EQ(c.resolutions, 2);

    // A failed resolution holds no pack and the version text for none; a
    // failure is not cached, so each check resolves until one succeeds.
    c.fails = true;
    c.token = "t3";
    c.checks.runAll();
    const auto failed = c.locator.heldActiveModelPack();
    EXPECT_FALSE(failed->pack);
    EXPECT_EQ(failed->modelVersion, "no pack");
    c.fails = false;
    c.generation = "g3";
    c.checks.runAll();
    EXPECT_EQ(c.locator.heldActiveModelPack()->modelVersion, "named g3");
    EXPECT_EQ(c.resolutions, 4);
}

TEST(HeldActiveModelPack, TheMainThreadTakesTheHeldPackAndOtherThreadsAsk) {
    test::ScopedTempDir tmp;
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", tmp.path().string()};
    ManualExecutor mainQueue;
    ScopedMainThreadHook hook{mainQueue};
    CountedLocator c;
    EXPECT_EQ(c.locator.activeModelPackForThisThread()->generationID, "g1");
    const int tokens = c.tokens;

    c.token = "t2";
    c.generation = "g2";
    EXPECT_EQ(c.locator.activeModelPackForThisThread()->generationID, "g1");
    EXPECT_EQ(c.tokens, tokens);
    // A worker asks the files, and its request also renews the held result.
    const auto fromWorker = std::async(std::launch::async, [&] { return c.locator.activeModelPackForThisThread(); }).get();
    ASSERT_TRUE(fromWorker);
    EXPECT_EQ(fromWorker->generationID, "g2");
    EXPECT_EQ(c.locator.activeModelPackForThisThread()->generationID, "g2");
}

TEST_F(LocatorTest, ActivationsAndInvalidationsReachTheHeldResult) {
    ManualExecutor checks;
    locator.keepHeldResult(checks, generationName);
    activate("generation-1", "a");
    const auto pointer = test::readFile(root / "active-release.json");
    EXPECT_EQ(locator.heldActiveModelPack()->modelVersion, "named generation-1");
    checks.runAll();

    // An activation by another process: the pointer alone changed.
    activate("generation-2", "b");
    checks.runAll();
    EXPECT_EQ(locator.heldActiveModelPack()->modelVersion, "named generation-1");  // no read since: no check
    checks.runAll();
    const auto activated = locator.heldActiveModelPack();
    EXPECT_EQ(activated->modelVersion, "named generation-2");
    checks.runAll();

    // After an invalidation the check resolves again even with the token
    // unchanged; an equal pack keeps the held result.
    const auto reads = ZuzazadeZidevModelRegistry::artifactFileReadCount();
    locator.invalidate();
    checks.runAll();
    EXPECT_EQ(ZuzazadeZidevModelRegistry::artifactFileReadCount() - reads, 8u);
    EXPECT_EQ(locator.heldActiveModelPack(), activated);
    checks.runAll();

    // An installation or rollback in this process invalidates: the check is
    // queued at once, before any held read.
    test::writeFile(root / "active-release.json", pointer);
    locator.invalidate();
    EXPECT_EQ(checks.pendingCount(), 1u);
    checks.runAll();
    const auto rolledBack = locator.heldActiveModelPack();
    EXPECT_EQ(rolledBack->modelVersion, "named generation-1");
    EXPECT_EQ(rolledBack->pack, locator.currentActiveModelPack());

    // A pack that fails verification after an invalidation is held as none.
    test::writeFile(root / "r7--generation-1" / "head.kmodel" / "model.onnx", "tampered");
    locator.invalidate();
    checks.runAll();
    EXPECT_FALSE(locator.heldActiveModelPack()->pack);
    EXPECT_EQ(locator.heldActiveModelPack()->modelVersion, "no pack");
    EXPECT_EQ(locator.resolutionFailureDescription(), "The active head model hash does not match its manifest.");
}

}  // namespace
}  // namespace active_model_pack_locator_test
}  // namespace kelvora
