/*
 * Exercises the model pack installer, which copies a release's four model artifacts into a fresh
 * generation folder under the model root, writes a generation manifest, switches the
 * active-release.json pointer, and smoke-tests the pack before and after the switch. The
 * InstallerTest fixture wires an installer to a temporary folder, a smoke validator that records
 * every pack and can fail on a chosen call, an invalidation counter and a signing key. Each test
 * generates releases into their own folders, activates them, then inspects the root's entries, the
 * pointer's exact bytes and what a registry over the same root resolves. Refusals must leave the
 * root as it was, and failures after the switch must restore the pointer. Several tests rely on
 * Linux facilities: /proc/self/fd, fork and open-file-description locks.
 */
#include "engine/modelpacks/zuzazade_zidev_model_pack_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"
#include "model_runtime_fixtures.h"
#include "model_update_fixtures.h"
#include "modelpacks_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace zuzazade_zidev_model_pack_installer_test {
namespace {

namespace fs = std::filesystem;
using Error = ZuzazadeZidevModelPackInstallerError;
using Installer = ZuzazadeZidevModelPackInstaller;
using Policy = ZuzazadeZidevModelPackActivationTrustPolicy;

// Returns the names of a folder's direct entries, sorted so that comparisons with expected vectors
// do not depend on directory iteration order; std::filesystem::directory_iterator throws if the
// folder does not exist.
std::vector<std::string> entryNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// Keeps only names holding "--generation-", the separator in generation folder names such as
// "r1--generation-<36 characters>", so the lock file and the pointer drop out of the count.
std::vector<std::string> generationFolders(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& name : entryNames(root))
        if (name.find("--generation-") != std::string::npos) out.push_back(name);
    return out;
}

// Members are initialised in declaration order, which this chain needs: temporary is built from
// temp, then fileManager and root are built from temporary. Reordering the fields would build them
// from paths that are not yet set.
class InstallerTest : public ::testing::Test {
protected:
    // Only the temporary folder is created here. The model root is left for the installer to
    // create, so tests that need the root before activating create it themselves.
    void SetUp() override {
        fs::create_directories(temporary);
        fs::permissions(temporary, fs::perms::owner_all);
    }

    // Each call returns a new installer, so a test can change one hook or policy without affecting
    // the next activation it runs.
    Installer installer() {
        Installer i;
        i.modelRoot = root;
        i.fileManager = &fileManager;
        i.smokeValidator = [this](const ActiveModelPack& pack) -> std::expected<void, std::string> {
            smoked.push_back(pack);
            // failSmokeAt counts calls from one. A value of 1 fails the smoke test on the staged
            // copy; a value of 2 fails the smoke test after the pointer switch, as the
            // first-activation rollback test shows.
            if (failSmokeAt && smoked.size() == *failSmokeAt) return std::unexpected(std::string("model did not run"));
            return {};
        };
        i.invalidateRuntime = [this] { ++invalidations; };
        i.activationTrustPolicy = Policy::testOrProbeLocalIntegrity;
        i.signedPayloadVerifier = key.verifier();
        return i;
    }

    // Built over the same root, file manager, local trust policy and verifier as the installer, so
    // it resolves exactly what an activation left behind.
    ZuzazadeZidevModelRegistry registry() const {
        return {root, &fileManager, ZuzazadeZidevDownloadedPackTrustPolicy::testOrProbeLocalIntegrity, key.verifier()};
    }

    // A generated release in its own folder.
    fs::path release(const std::string& releaseID, const std::string& seed = "weights", bool withHashes = true) {
        // The counter makes every folder unique: two calls to release("r1") give "r1-weights1" and
        // then "r1-weights2", so a test can hold several releases with the same id.
        const fs::path folder = temp / "releases" / (releaseID + "-" + seed + std::to_string(++releaseCount));
        test::writeGeneratedRelease(folder, releaseID, seed, withHashes);
        return folder;
    }

    std::expected<ZuzazadeZidevModelPackActivationReport, Error> activate(
        const Installer& i, const fs::path& folder, const std::string& releaseID,
        const std::optional<ZuzazadeZidevSignedModelReleaseReceipt>& receipt = std::nullopt) {
        // Every activation expects the fixed table of generated model paths, so only the release
        // folder, the id and the receipt vary between tests.
        return i.activate(folder, releaseID, test::generatedModelPaths(), receipt);
    }

    // Reads the raw bytes rather than parsed JSON, so checks after a rollback can demand
    // byte-for-byte equality.
    std::string pointerBytes() const { return test::readFile(root / "active-release.json"); }

    test::ScopedTempDir temp;
    // Points the runtime's storage root into the scoped temporary folder for the fixture's
    // lifetime.
    test::ScopedEnv storage{"KELVORA_RUNTIME_STORAGE_ROOT", (temp / "storage").string()};
    fs::path temporary = temp / "tmp";
    // The trust table shows that the local test-or-probe policy accepts a model root only at or
    // below this folder.
    test::TemporaryFolderFileManager fileManager{temporary};
    fs::path root = temporary / "Models";
    test::SigningKey key;
    std::vector<ActiveModelPack> smoked;
    std::optional<std::size_t> failSmokeAt;
    int invalidations = 0;
    int releaseCount = 0;
};

// validateExpectedModelPaths is static, so this table needs no fixture. Taken together, the rows
// require exactly four keys and normalised relative paths with no blanks, "." or "..", doubled or
// trailing slashes, leading "/" or "~". A path may not be manifest.json at the top level or lie
// below it, and no path may equal or lie inside another. The last row shows that containment is
// judged by path component: "models/a" and "models/ab" share a string prefix and are still
// accepted.
TEST(InstallerChecksTest, ModelPathTable) {
    using Case = Error::Case;
    const std::map<std::string, std::string> good = test::generatedModelPaths();
    // Copies the good table and overrides one key, so each row differs from a valid table in a
    // single entry.
    const auto with = [&](const std::string& key, const std::string& path) {
        auto paths = good;
        paths[key] = path;
        return paths;
    };
    struct Row {
        std::string name;
        std::map<std::string, std::string> paths;
        std::optional<Error> error;
    };
    auto five = good;
    five["extra"] = "extra.kmodel";
    auto three = good;
    three.erase("eye");
    auto folderAndFile = good;
    folderAndFile["head"] = "models/b";
    folderAndFile["eye"] = "models/b/weights";
    const std::vector<Row> rows = {
        {"four plain paths", good, std::nullopt},
        {"five keys", five, Error{Case::incompleteManifest}},
        {"three keys", three, Error{Case::incompleteManifest}},
        {"folder and file inside it", folderAndFile, Error{Case::mixedArtifactPaths}},
        {"leading blank", with("head", " head.kmodel"), Error{Case::invalidModelPath, " head.kmodel"}},
        {"trailing blank", with("head", "head.kmodel "), Error{Case::invalidModelPath, "head.kmodel "}},
        {"dot component", with("head", "./head"), Error{Case::invalidModelPath, "./head"}},
        {"dot-dot component", with("head", "a/../head"), Error{Case::invalidModelPath, "a/../head"}},
        {"doubled slash", with("head", "a//head"), Error{Case::invalidModelPath, "a//head"}},
        {"trailing slash", with("head", "head/"), Error{Case::invalidModelPath, "head/"}},
        {"absolute", with("head", "/head"), Error{Case::invalidModelPath, "/head"}},
        {"home", with("head", "~/head"), Error{Case::invalidModelPath, "~/head"}},
        {"the release manifest", with("subject", "manifest.json"), Error{Case::invalidModelPath, "manifest.json"}},
        {"below the manifest name", with("subject", "manifest.json/x"), Error{Case::invalidModelPath, "manifest.json/x"}},
        {"manifest name in a subfolder", with("subject", "sub/manifest.json"), std::nullopt},
        {"two equal paths", with("eye", "head.kmodel"), Error{Case::mixedArtifactPaths}},
        {"one inside another", with("eye", "head.kmodel/eye"), Error{Case::mixedArtifactPaths}},
        {"common name prefix only", {{"birdness", "models/a"}, {"subject", "models/ab"}, {"head", "h"}, {"eye", "e"}},
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = Installer::validateExpectedModelPaths(row.paths);
        if (!row.error) {
            EXPECT_TRUE(result.has_value()) << result.error().description();
        } else {
            ASSERT_FALSE(result.has_value());
            // The whole error is compared, so invalidModelPath rows also check that the offending
            // path is carried in the error, blanks included.
            EXPECT_EQ(result.error(), *row.error);
        }
    }
}

// validateActivationTrust on its own. The local policy is accepted only when the root is the
// temporary folder or lies below it, and only without a receipt. requireSignedReceipt needs a
// receipt whose release id and model paths match the expected ones and whose checksum is not 63
// digits long; it is accepted even with a root outside the temporary folder.
TEST_F(InstallerTest, TrustPolicyTable) {
    using Case = Error::Case;
    const auto paths = test::generatedModelPaths();
    // A receipt built directly rather than through verify, so this table checks only how its
    // fields are matched, not its signature.
    const ZuzazadeZidevSignedModelReleaseReceipt receipt{"token", std::string(64, 'A'), "r1", paths};
    auto shortChecksum = receipt;
    shortChecksum.archiveSHA256 = std::string(63, 'a');
    auto otherPaths = receipt;
    otherPaths.modelPaths["eye"] = "other.kmodel";
    auto otherRelease = receipt;
    otherRelease.releaseID = "r2";
    struct Row {
        std::string name;
        Policy policy;
        fs::path modelRoot;
        std::optional<ZuzazadeZidevSignedModelReleaseReceipt> receipt;
        std::optional<Case> error;
    };
    const std::vector<Row> rows = {
        {"local root below the temporary folder", Policy::testOrProbeLocalIntegrity, root, std::nullopt, std::nullopt},
        {"the temporary folder itself", Policy::testOrProbeLocalIntegrity, temporary, std::nullopt, std::nullopt},
        {"local root elsewhere", Policy::testOrProbeLocalIntegrity, temp / "Models", std::nullopt,
         Case::invalidTestOrProbeTrustScope},
        {"local policy with a receipt", Policy::testOrProbeLocalIntegrity, root, receipt,
         Case::invalidTestOrProbeTrustScope},
        {"signed receipt matching", Policy::requireSignedReceipt, temp / "Models", receipt, std::nullopt},
        {"no receipt", Policy::requireSignedReceipt, root, std::nullopt, Case::missingOrMismatchedSignedReceipt},
        {"63 digit checksum", Policy::requireSignedReceipt, root, shortChecksum, Case::missingOrMismatchedSignedReceipt},
        {"paths differ in one key", Policy::requireSignedReceipt, root, otherPaths,
         Case::missingOrMismatchedSignedReceipt},
        {"other release", Policy::requireSignedReceipt, root, otherRelease, Case::missingOrMismatchedSignedReceipt},
    };
    fs::create_directories(root);
    fs::create_directories(temp / "Models");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh installer per row, then the row's policy and root replace the fixture's, so no
        // row inherits another's settings.
        Installer i = installer();
        i.activationTrustPolicy = row.policy;
        i.modelRoot = row.modelRoot;
        const auto result = i.validateActivationTrust(row.receipt, "r1", paths);
        if (!row.error) EXPECT_TRUE(result.has_value());
        else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind, *row.error);
        }
    }
}

// A first activation on an empty root, checking the report, the folder layout, the exact pointer
// and manifest bytes, file permissions, both smoke calls and what the registry then resolves.
TEST_F(InstallerTest, FirstActivationWritesExactPointerAndGenerationManifest) {
    const fs::path source = release("r1");
    const auto report = activate(installer(), source, "r1");
    ASSERT_TRUE(report.has_value()) << report.error().description();

    EXPECT_EQ(report->expectedReleaseID, "r1");
    EXPECT_EQ(report->executedReleaseID, "r1");
    EXPECT_EQ(report->executedGenerationID, report->expectedGenerationID);
    // No earlier pointer exists, so the report carries no previous release or generation.
    EXPECT_FALSE(report->previousReleaseID.has_value());
    EXPECT_FALSE(report->previousGenerationID.has_value());
    EXPECT_TRUE(report->expectedGenerationID.starts_with("generation-"));
    // The generation id is "generation-" followed by 36 characters, so its full length is 11 + 36
    // = 47.
    EXPECT_EQ(report->expectedGenerationID.size(), std::string("generation-").size() + 36);

    const std::string folder = "r1--" + report->expectedGenerationID;
    // After success the root holds only the lock file, the pointer and the new generation folder.
    // The lock file stays, and no staging folder is left behind.
    EXPECT_EQ(entryNames(root), (std::vector<std::string>{".activation.lock", "active-release.json", folder}));
    const std::string manifestBytes = test::readFile(root / folder / "manifest.json");
    EXPECT_EQ(sha256Hex(manifestBytes), report->manifestSHA256);
    // The pointer is compact JSON with its keys sorted, the slash escaped as "\/" and a single
    // trailing newline. The manifest field names the file relative to the root as
    // "r1--generation-…\/manifest.json", and the pointer records that file's SHA-256.
    EXPECT_EQ(pointerBytes(), "{\"generation_id\":\"" + report->expectedGenerationID + "\",\"manifest\":\"" + folder +
                                  "\\/manifest.json\",\"manifest_sha256\":\"" + report->manifestSHA256 + "\"}\n");

    // The generation manifest: sorted keys, local scope, targets in the fixed order, staged hashes.
    const auto manifest = nlohmann::json::parse(manifestBytes);
    EXPECT_EQ(manifestBytes.back(), '\n');
    // The newline is the file's only one, so the manifest is written on one line.
    EXPECT_EQ(manifestBytes.find('\n'), manifestBytes.size() - 1);
    EXPECT_TRUE(manifestBytes.starts_with("{\"generation_id\":"));
    EXPECT_EQ(manifest["local_integrity_scope"], "test-or-probe");
    // The targets keep their fixed order instead of being sorted, although the object's keys are
    // sorted.
    EXPECT_EQ(manifest["targets"], nlohmann::json({"birdness", "subject", "head", "eye"}));
    EXPECT_EQ(manifest["release_id"], "r1");
    EXPECT_FALSE(manifest.contains("signed_release_manifest"));
    for (const auto& [key, path] : test::generatedModelPaths()) {
        EXPECT_EQ(manifest["model_sha256"][key], report->modelSHA256.at(key));
        // The staged hash must equal the hash of the source artifact as the registry computes it.
        // An artifact may be a folder, like birdness.kmodel holding model.onnx.
        EXPECT_EQ(report->modelSHA256.at(key), *ZuzazadeZidevModelRegistry::artifactSHA256(source / path));
    }
    struct stat st {};
    ASSERT_EQ(::stat((root / folder).c_str(), &st), 0);
    // The generation folder is private to the owner (0700), and the files copied into it are 0600.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((root / folder / "birdness.kmodel" / "model.onnx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Smoke-tested twice: the staged copy, then what the runtime resolves.
    ASSERT_EQ(smoked.size(), 2u);
    // The first smoke call sees the copy in a ".activation-staging-" folder, checked by local
    // integrity. The second sees the final generation's manifest, after the switch.
    EXPECT_TRUE(smoked[0].manifestURL.parent_path().filename().string().starts_with(".activation-staging-"));
    EXPECT_EQ(smoked[0].manifestVerification, ActiveModelPackManifestVerification::localIntegrity);
    EXPECT_EQ(smoked[1].manifestURL, root / folder / "manifest.json");

    // What the registry now resolves is this generation.
    const auto pack = registry().resolveActiveModelPack();
    ASSERT_TRUE(pack.has_value()) << pack.error().description();
    EXPECT_EQ(pack->generationID, report->expectedGenerationID);
    EXPECT_EQ(pack->manifestSHA256, report->manifestSHA256);
    EXPECT_EQ(pack->manifestVerification, ActiveModelPackManifestVerification::localIntegrity);
}

// Each row alters a freshly generated release and must be refused. Only the lock file may then
// exist in the root, and the smoke validator must never have run.
TEST_F(InstallerTest, ReleaseChecksRefuseBeforeTouchingTheRoot) {
    using Case = Error::Case;
    struct Row {
        std::string name;
        std::function<void(const fs::path&)> alter;
        std::string releaseID;
        std::optional<Case> kind;
        std::string description;
    };
    // Parses the source manifest, applies the change and writes it back, so a row can alter one
    // field of an otherwise valid release.
    const auto rewrite = [](const fs::path& folder, const std::function<void(nlohmann::json&)>& change) {
        auto manifest = nlohmann::json::parse(test::readFile(folder / "manifest.json"));
        change(manifest);
        test::writeFile(folder / "manifest.json", manifest.dump());
    };
    // Rows with a description check the exact message and rows with a kind check the error case;
    // the first three rows check only the message.
    const std::vector<Row> rows = {
        {"invalid release id", {}, "r 1", std::nullopt, "Model activation release id is invalid: r 1."},
        {"declares another release", [&](const fs::path& f) { rewrite(f, [](auto& m) { m["release_id"] = "r2"; }); },
         "r1", std::nullopt, "Model activation expected release r1, but the archive declares r2."},
        {"declares none", [&](const fs::path& f) { rewrite(f, [](auto& m) { m.erase("release_id"); }); }, "r1",
         std::nullopt, "Model activation expected release r1, but the archive declares none."},
        {"other model path", [&](const fs::path& f) { rewrite(f, [](auto& m) { m["models"]["eye"] = "x.kmodel"; }); },
         "r1", Case::modelManifestMismatch, ""},
        {"three targets", [&](const fs::path& f) { rewrite(f, [](auto& m) { m["targets"] = {"birdness", "subject", "head"}; }); },
         "r1", Case::incompleteManifest, ""},
        {"hash missing for one", [&](const fs::path& f) { rewrite(f, [](auto& m) { m["model_sha256"].erase("eye"); }); },
         "r1", Case::incompleteModelHashes, ""},
        {"no hashes and no receipt", [&](const fs::path& f) { rewrite(f, [](auto& m) { m.erase("model_sha256"); }); },
         "r1", Case::unverifiedHashlessManifest, ""},
        {"wrong hash",
         [&](const fs::path& f) { rewrite(f, [](auto& m) { m["model_sha256"]["head"] = std::string(64, '0'); }); }, "r1",
         Case::modelHashMismatch, ""},
        {"artifact leaves through a link",
         [&](const fs::path& f) {
             // Moves the eye artifact outside the release and leaves a directory symlink in its
             // place. The copy would then read from outside the release folder, and the installer
             // reports mixedArtifactPaths.
             fs::rename(f / "eye.kmodel", temp / "outside.kmodel");
             fs::create_directory_symlink(temp / "outside.kmodel", f / "eye.kmodel");
         },
         "r1", Case::mixedArtifactPaths, ""},
        {"missing artifact", [](const fs::path& f) { fs::remove_all(f / "head.kmodel"); }, "r1", Case::invalidArtifact,
         ""},
        {"no manifest", [](const fs::path& f) { fs::remove(f / "manifest.json"); }, "r1", Case::invalidSourceManifest, ""},
        {"manifest not an object", [](const fs::path& f) { test::writeFile(f / "manifest.json", "[]"); }, "r1",
         Case::invalidSourceManifest, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh release per row, so one row's alteration never reaches the next.
        const fs::path source = release("r1");
        if (row.alter) row.alter(source);
        const auto result = activate(installer(), source, row.releaseID);
        ASSERT_FALSE(result.has_value());
        if (row.kind) {
            EXPECT_EQ(result.error().kind, *row.kind) << result.error().description();
        }
        if (!row.description.empty()) {
            EXPECT_EQ(result.error().description(), row.description);
        }
        EXPECT_EQ(entryNames(root), std::vector<std::string>{".activation.lock"});
        EXPECT_TRUE(smoked.empty());
    }
    // Hash comparisons ignore letter case; the run name stands in for an absent release id.
    const fs::path source = release("r1");
    // Every manifest hash is rewritten in upper case, release_id is dropped and run_name is set to
    // "r1". Activating as "r1" must still succeed.
    rewrite(source, [](auto& m) {
        for (auto& [key, value] : m["model_sha256"].items()) {
            std::string upper = value;
            std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
            value = upper;
        }
        m.erase("release_id");
        m["run_name"] = "r1";
    });
    const auto report = activate(installer(), source, "r1");
    ASSERT_TRUE(report.has_value()) << report.error().description();
    // The report holds the hash as artifactSHA256 gives it, not the upper-case text written in the
    // manifest.
    EXPECT_EQ(report->modelSHA256.at("eye"), *ZuzazadeZidevModelRegistry::artifactSHA256(source / "eye.kmodel"));
}

// The staged copies are flushed in a batch, but every one of them is durable
// before anything names it: at each flush no generation manifest exists yet,
// the smoke test (which reads the manifest) comes after the last flush, and
// every staged artifact file is flushed exactly once. A flush that fails
// ends the activation with the file named and leaves the root as it was.
TEST_F(InstallerTest, StagedFilesAreDurableBeforeTheManifestNamesThem) {
    std::mutex mutex;
    std::vector<std::string> flushed;
    bool manifestSeenAtFlush = false;
    std::size_t smokedAtLastFlush = 0;
    std::optional<std::string> failOn;
    Installer watched = installer();
    // Replaces the flush hook. The path comes from the /proc/self/fd link for the descriptor, and
    // the mutex guards the shared records because the staged files are flushed in a batch.
    watched.flushStagedFile = [&](int fd) {
        const std::string path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
        std::lock_guard lock(mutex);
        flushed.push_back(path);
        // The /proc link yields a resolved path, so the walk compares against the canonical root.
        // It climbs to the root's direct child, the staging folder, and looks for a manifest
        // there.
        const fs::path canonicalRoot = fs::canonical(root);
        fs::path folder = path;
        while (folder.has_parent_path() && folder.parent_path() != canonicalRoot) folder = folder.parent_path();
        manifestSeenAtFlush = manifestSeenAtFlush || fs::exists(folder / "manifest.json");
        // Overwritten at every flush, so after the run it holds the smoke count at the last flush.
        // Zero means no smoke test ran before all files were flushed.
        smokedAtLastFlush = smoked.size();
        if (failOn && path.ends_with(*failOn)) {
            // A simulated failure: returning -1 with errno set to EIO is how the hook reports a
            // failed fdatasync.
            errno = EIO;
            return -1;
        }
        return ::fdatasync(fd);
    };
    const auto report = activate(watched, release("r1"), "r1");
    ASSERT_TRUE(report.has_value()) << report.error().description();
    EXPECT_FALSE(manifestSeenAtFlush);
    EXPECT_EQ(smokedAtLastFlush, 0u);
    // Only one activation has run, so the single generation folder is the one just made.
    const fs::path generation = root / generationFolders(root).front();
    std::vector<std::string> staged;
    for (const auto& entry : fs::recursive_directory_iterator(generation))
        if (entry.is_regular_file() && entry.path().filename() != "manifest.json")
            staged.push_back(entry.path().lexically_relative(generation).string());
    std::vector<std::string> flushedNames;
    for (const auto& path : flushed) {
        // <staging folder>/<artifact path>: the path below the staging folder.
        const fs::path relative = fs::path(path).lexically_relative(fs::canonical(root));
        // Drops the first component, the staging folder, so
        // ".activation-staging-…/birdness.kmodel/model.onnx" becomes "birdness.kmodel/model.onnx".
        // This matches the names taken from the generation folder.
        flushedNames.push_back(relative.lexically_relative(*relative.begin()).string());
    }
    std::ranges::sort(staged);
    std::ranges::sort(flushedNames);
    // Both lists are sorted before comparing, so a file flushed twice, or never, makes them
    // differ.
    EXPECT_EQ(flushedNames, staged);
    ASSERT_FALSE(staged.empty());

    const std::string before = pointerBytes();
    const auto namesBefore = entryNames(root);
    flushed.clear();
    // The second release fails on the flush of a file that is also in the first release, matched
    // by the end of its path, so the error must name that file.
    failOn = fs::path(staged.back()).filename().string();
    const auto failed = activate(watched, release("r2", "other"), "r2");
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().description().find(*failOn), std::string::npos) << failed.error().description();
    EXPECT_NE(failed.error().description().find("could not be copied"), std::string::npos);
    EXPECT_EQ(pointerBytes(), before);
    EXPECT_EQ(entryNames(root), namesBefore);
}

// A second activation whose pre-activation smoke test fails. Resetting the records first makes
// failSmokeAt = 1 refer to the new activation's first call.
TEST_F(InstallerTest, FailingFirstSmokeTestLeavesNoStagingAndThePointerAlone) {
    ASSERT_TRUE(activate(installer(), release("r1"), "r1").has_value());
    const std::string before = pointerBytes();
    const auto namesBefore = entryNames(root);
    smoked.clear();
    invalidations = 0;
    failSmokeAt = 1;
    const auto result = activate(installer(), release("r2", "other"), "r2");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(), "Model activation pre-activation smoke failed: model did not run");
    EXPECT_EQ(pointerBytes(), before);
    EXPECT_EQ(entryNames(root), namesBefore);  // no staging folder, no new generation
    // The runtime is invalidated once, even though this activation fails.
    EXPECT_EQ(invalidations, 1);
}

// A failure after the switch: resolveExecutedPack reports an error, which comes back as
// platformError with its message. The pointer is restored to r1's exact bytes, while the new
// generation folder remains.
TEST_F(InstallerTest, FailureAfterTheSwitchRestoresThePointerByteForByte) {
    const auto first = activate(installer(), release("r1"), "r1");
    ASSERT_TRUE(first.has_value());
    const std::string before = pointerBytes();
    Installer failing = installer();
    failing.resolveExecutedPack = []() -> std::expected<ActiveModelPack, std::string> {
        return std::unexpected(std::string("runtime is gone"));
    };
    const auto result = activate(failing, release("r2", "other"), "r2");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (Error{Error::Case::platformError, "runtime is gone"}));
    EXPECT_EQ(pointerBytes(), before);
    EXPECT_EQ(generationFolders(root).size(), 2u);  // the new generation stays
    const auto pack = registry().resolveActiveModelPack();
    ASSERT_TRUE(pack.has_value());
    EXPECT_EQ(pack->generationID, first->expectedGenerationID);

    // A pack that is not the new one is a mismatch, also rolled back.
    Installer stale = installer();
    // This hook returns the earlier r1 pack instead of the new r3 pack. That is an
    // executedPackMismatch naming both release/generation pairs, and the pointer is rolled back
    // again.
    stale.resolveExecutedPack = [&]() -> std::expected<ActiveModelPack, std::string> { return *pack; };
    const auto mismatch = activate(stale, release("r3", "third"), "r3");
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error().kind, Error::Case::executedPackMismatch);
    EXPECT_TRUE(mismatch.error().description().starts_with("Model activation expected r3/generation-"));
    EXPECT_TRUE(mismatch.error().description().ends_with(", but resolved r1/" + first->expectedGenerationID + "."));
    EXPECT_EQ(pointerBytes(), before);
}

// While the executed pack is being resolved, the hook overwrites the pointer as another writer
// would. Rollback then refuses to overwrite it, the error joins both messages as rollbackFailed,
// and the foreign bytes stay.
TEST_F(InstallerTest, PointerChangedByAnotherWriterIsNeverTouched) {
    ASSERT_TRUE(activate(installer(), release("r1"), "r1").has_value());
    const std::string foreign = "{\"generation_id\":\"someone-else\"}\n";
    Installer racing = installer();
    racing.resolveExecutedPack = [&]() -> std::expected<ActiveModelPack, std::string> {
        test::writeFile(root / "active-release.json", foreign);
        return std::unexpected(std::string("runtime is gone"));
    };
    const auto result = activate(racing, release("r2", "other"), "r2");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Error::Case::rollbackFailed);
    EXPECT_EQ(result.error().description(),
              "Model activation failed (runtime is gone) and pointer rollback also failed (Model activation refused to "
              "overwrite an active pointer changed by another writer.).");
    EXPECT_EQ(pointerBytes(), foreign);
}

// A first activation whose post-activation smoke test fails. With no earlier pointer to restore,
// rollback deletes the pointer file, so the registry resolves nothing, yet the generation folder
// remains.
TEST_F(InstallerTest, FirstActivationRolledBackRemovesThePointer) {
    failSmokeAt = 2;  // the post-activation smoke test
    const auto result = activate(installer(), release("r1"), "r1");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(), "Model activation post-activation smoke failed: model did not run");
    EXPECT_FALSE(fs::exists(root / "active-release.json"));
    EXPECT_EQ(generationFolders(root).size(), 1u);
    EXPECT_FALSE(registry().resolveActiveModelPack().has_value());
}

// Activating the same source twice gives two generations with distinct ids and identical hashes.
// The second report names the first as its previous generation.
TEST_F(InstallerTest, OneReleaseActivatedTwiceMakesTwoGenerations) {
    const fs::path source = release("r1");
    const auto first = activate(installer(), source, "r1");
    const auto second = activate(installer(), source, "r1");
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(first->expectedGenerationID, second->expectedGenerationID);
    EXPECT_EQ(second->previousGenerationID, first->expectedGenerationID);
    EXPECT_EQ(second->previousReleaseID, "r1");
    EXPECT_EQ(first->modelSHA256, second->modelSHA256);
    EXPECT_EQ(generationFolders(root).size(), 2u);
}

// A release written without per-artifact hashes. The local-policy table above refuses such a
// manifest as unverifiedHashlessManifest, so here a verified receipt is what lets it activate.
TEST_F(InstallerTest, SignedReceiptIsRecordedAndVerifiedByTheRegistry) {
    // A release without per-artifact hashes, vouched for by a signed receipt.
    const fs::path source = release("r5", "signed", false);
    const auto paths = test::generatedModelPaths();
    const std::string checksum(64, 'b');
    const std::string token = key.token(test::releasePayload("r5", checksum, paths));
    // verify checks the token against the checksum, release id and paths with the fixture key, so
    // the receipt handed to the installer is a verified one.
    const auto receipt = ZuzazadeZidevSignedModelReleaseReceipt::verify(token, checksum, "r5", paths, key.verifier());
    ASSERT_TRUE(receipt.has_value());
    Installer signedInstaller = installer();
    signedInstaller.activationTrustPolicy = Policy::requireSignedReceipt;
    const auto report = activate(signedInstaller, source, "r5", *receipt);
    ASSERT_TRUE(report.has_value()) << report.error().description();
    const auto manifest = nlohmann::json::parse(
        test::readFile(root / ("r5--" + report->expectedGenerationID) / "manifest.json"));
    // The generation manifest records the token and the archive checksum, and it drops the
    // local-integrity scope field.
    EXPECT_EQ(manifest["signed_release_manifest"], token);
    EXPECT_EQ(manifest["verified_archive_sha256"], checksum);
    EXPECT_FALSE(manifest.contains("local_integrity_scope"));
    // A registry using the signed-receipt policy resolves the pack through the recorded receipt,
    // reporting both checksum and local-integrity verification.
    const ZuzazadeZidevModelRegistry production{root, &fileManager,
                                                ZuzazadeZidevDownloadedPackTrustPolicy::requireSignedReceipt,
                                                key.verifier()};
    const auto pack = production.resolveActiveModelPack();
    ASSERT_TRUE(pack.has_value()) << pack.error().description();
    EXPECT_EQ(pack->manifestVerification, ActiveModelPackManifestVerification::signedArchiveChecksumAndLocalIntegrity);
}

// The default operations load and run the generated test models; a model
// that cannot run stops the activation before the switch.
TEST_F(InstallerTest, DefaultSmokeTestRunsTheGeneratedModels) {
    // Lays out a release from the committed generated models, taking the eye artifact from
    // eyeSource. Hashes are computed after copying, so a broken eye model passes every hash check
    // and only the smoke test can stop it.
    const auto layOut = [&](const std::string& releaseID, const std::string& eyeSource) {
        const fs::path folder = temp / "releases" / releaseID;
        nlohmann::json hashes = nlohmann::json::object();
        for (const auto& [key, path] : test::generatedModelPaths()) {
            const std::string source = key == "eye" ? eyeSource : key + ".kmodel";
            fs::create_directories(folder);
            fs::copy(test::committedGeneratedModels() / source, folder / path, fs::copy_options::recursive);
            hashes[key] = *ZuzazadeZidevModelRegistry::artifactSHA256(folder / path);
        }
        test::writeFile(folder / "manifest.json",
                        nlohmann::json{{"release_id", releaseID}, {"models", test::generatedModelPaths()},
                                       {"model_sha256", hashes}}
                            .dump());
        return folder;
    };
    Installer defaults = installer();
    // The installer's own smoke validator and runtime invalidation replace the recording hooks, so
    // real model loading decides the outcome.
    defaults.smokeValidator = Installer::defaultSmokeValidator();
    defaults.invalidateRuntime = Installer::defaultRuntimeInvalidation();
    const auto report = activate(defaults, layOut("r1", "eye.kmodel"), "r1");
    ASSERT_TRUE(report.has_value()) << report.error().description();

    const std::string before = pointerBytes();
    const auto broken = activate(defaults, layOut("r2", "broken.kmodel"), "r2");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind, Error::Case::smokeFailed);
    EXPECT_TRUE(broken.error().description().starts_with("Model activation pre-activation smoke failed: "));
    EXPECT_EQ(pointerBytes(), before);
    // Clears ZuzazadeZidevCoreMLPredictor's cache after the default operations have loaded models.
    ZuzazadeZidevCoreMLPredictor::clearCache();
}

// A symlink at the lock file's path makes acquiring the lock fail, and the symlink's target is
// never created. Once the link is removed, a new activation succeeds, which shows the in-process
// lock was released on that failure.
TEST_F(InstallerTest, LinkAtTheLockFileFailsAndReleasesTheProcessLock) {
    fs::create_directories(root);
    fs::create_symlink(temp / "elsewhere", root / ".activation.lock");
    const auto result = activate(installer(), release("r1"), "r1");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Error::Case::activationLockFailed);
    EXPECT_TRUE(result.error().description().starts_with(
        "Model activation could not acquire its interprocess lock: "));
    EXPECT_FALSE(fs::exists(temp / "elsewhere"));
    // The process lock was released: the next activation runs.
    fs::remove(root / ".activation.lock");
    EXPECT_TRUE(activate(installer(), release("r1"), "r1").has_value());
}

TEST_F(InstallerTest, ReadOnlyModelRootFailsTheLock) {
    // Root bypasses permission checks, so read-only folders would not make the lock fail.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);
    const auto result = activate(installer(), release("r1"), "r1");
    // Permissions are restored before any assertion can return early, so the scoped temporary
    // folder can still be removed.
    fs::permissions(root, fs::perms::owner_all);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Error::Case::activationLockFailed);
}

// The lock is held by another process: an activation waits until it lets go.
TEST_F(InstallerTest, SecondProcessWaitsForTheFirst) {
    fs::create_directories(root);
    int locked[2], letGo[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(letGo), 0);
    const fs::path lockPath = root / ".activation.lock";
    const fs::path marker = temp / "released";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only plain system calls after fork.
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLKW, &lock) != 0) ::_exit(1);
        char byte = 'l';
        (void)::write(locked[1], &byte, 1);
        (void)::read(letGo[0], &byte, 1);
        const int m = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ::close(m);
        ::_exit(0);  // closing the descriptor releases the lock
    }
    char byte = 0;
    // Blocks until the child reports that it holds the lock.
    ASSERT_EQ(::read(locked[0], &byte, 1), 1);

    // While the child holds it, nobody else gets the lock.
    {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // A non-blocking attempt on a new descriptor must fail while the child holds the lock.
        EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), -1);
        ::close(fd);
    }
    bool markerSeenBySmoke = false;
    Installer waiting = installer();
    waiting.smokeValidator = [&](const ActiveModelPack&) -> std::expected<void, std::string> {
        markerSeenBySmoke = fs::exists(marker);
        return {};
    };
    const fs::path source = release("r1");
    // The thread may call activate before or after letGo is written. Either way it can take the
    // lock only once the child has exited, after creating the marker.
    std::thread activation([&] { EXPECT_TRUE(activate(waiting, source, "r1").has_value()); });
    (void)::write(letGo[1], "r", 1);
    activation.join();
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit status 0 shows the child took its lock and created the marker.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(markerSeenBySmoke);
    for (int fd : {locked[0], locked[1], letGo[0], letGo[1]}) ::close(fd);
}

}  // namespace
}  // namespace zuzazade_zidev_model_pack_installer_test
}  // namespace kelvora
