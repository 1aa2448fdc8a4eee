/*
 * Checks how the drill prepares synthetic releases, corrupts artifacts, hashes files and decides
 * whether a path lies inside a root, working against the fixture's staged built-in pack. A helper
 * resolves that pack through the runtime file manager. Each test then changes a copy of it,
 * prepares temporary releases or corrupts artifacts under the test's temporary folder, and reads
 * the files back to check manifests, markers and hashes. Containment is checked on real folders
 * and a directory symlink made in the same temporary folder, so paths can be resolved.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "cli/runtime_drill/drill_preconditions.h"
#include "cli/runtime_drill/drill_synthetic_releases.h"
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"
#include "runtime_drill_fixture.h"

namespace kelvora {
namespace runtime_drill_releases_test {
namespace {

namespace fs = std::filesystem;
using namespace ZuzazadeZidevPhase1RuntimeDrill;
using C = DrillError::Case;

class RuntimeDrillReleases : public test::RuntimeDrillTest {
protected:
    // Records a non-fatal test failure with the error description when the staged pack cannot be
    // resolved, then returns the resolved pack.
    ActiveModelPack source() {
        auto pack = resolveSourcePack(sourceRoot, *fileManager);
        EXPECT_TRUE(pack) << pack.error().description();
        return *pack;
    }
};

TEST_F(RuntimeDrillReleases, MarkersGiveSameModelPathsButDistinctHashes) {
    const auto pack = source();
    auto a = prepareSyntheticRelease(pack, "phase1-drill-a-x", tmp / "rel" / "A", "A", *fileManager);
    auto b = prepareSyntheticRelease(pack, "phase1-drill-b-x", tmp / "rel" / "B", "B", *fileManager);
    ASSERT_TRUE(a) << a.error().description();
    ASSERT_TRUE(b) << b.error().description();
    // Both releases give the same relative model paths, keyed by model name. They differ only in
    // the generation marker placed inside each model folder.
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->at("head"), "artifacts/head.kmodel");
    // The marker file inside a folder model holds the label passed to prepareSyntheticRelease,
    // followed by a newline.
    EXPECT_EQ(test::readFile(tmp / "rel" / "A" / "artifacts" / "eye.kmodel" / "kelvora-phase1-generation.txt"),
              "kelvora-phase1-generation=A\n");

    const auto manifestA = nlohmann::json::parse(test::readFile(tmp / "rel" / "A" / "manifest.json"));
    const auto manifestB = nlohmann::json::parse(test::readFile(tmp / "rel" / "B" / "manifest.json"));
    EXPECT_EQ(manifestA["targets"], nlohmann::json({"birdness", "subject", "head", "eye"}));
    EXPECT_EQ(manifestA["release_id"], "phase1-drill-a-x");
    // For each of the four keys, the two manifests record different hashes, and each hash recorded
    // in A's manifest equals a fresh hash of the copied artifact.
    for (const auto key : modelKeys) {
        const std::string k(key);
        EXPECT_NE(manifestA["model_sha256"][k], manifestB["model_sha256"][k]) << k;
        EXPECT_EQ(manifestA["model_sha256"][k],
                  *ZuzazadeZidevModelRegistry::artifactSHA256(tmp / "rel" / "A" / manifestA["models"][k].get<std::string>()));
    }
    EXPECT_TRUE(test::readFile(tmp / "rel" / "A" / "manifest.json").ends_with("}\n"));
}

TEST_F(RuntimeDrillReleases, AnExistingManifestIsKept) {
    fs::create_directories(tmp / "rel" / "A");
    test::writeFile(tmp / "rel" / "A" / "manifest.json", "mine");
    auto result = prepareSyntheticRelease(source(), "phase1-drill-a-x", tmp / "rel" / "A", "A", *fileManager);
    ASSERT_FALSE(result);
    // Preparation refuses to overwrite a manifest that is already there. It reports the underlying
    // filesystem error type rather than a drill case, and the existing file keeps its content.
    EXPECT_EQ(result.error().errorType, "std::system_error");
    EXPECT_EQ(test::readFile(tmp / "rel" / "A" / "manifest.json"), "mine");
}

TEST_F(RuntimeDrillReleases, ModelsWithoutExtensionAndFileModels) {
    auto pack = source();
    // A folder model without an extension keeps its key with "artifact".
    fs::copy(pack.head->url, tmp / "plain-head", fs::copy_options::recursive);
    // The copy is named plain-head, yet the release names it by its key plus "artifact".
    pack.head->url = tmp / "plain-head";
    auto plain = prepareSyntheticRelease(pack, "phase1-drill-a-x", tmp / "rel" / "P", "P", *fileManager);
    ASSERT_TRUE(plain) << plain.error().description();
    EXPECT_EQ(plain->at("head"), "artifacts/head.artifact");

    // A single-file model is copied and verified, then cannot carry the marker.
    auto filePack = source();
    test::writeFile(tmp / "eye.onnx", "weights");
    filePack.eye->url = tmp / "eye.onnx";
    // The recorded hash is taken from the file itself, so the copy passes verification and the
    // refusal comes from the marker step.
    filePack.eye->sha256 = *ZuzazadeZidevModelRegistry::artifactSHA256(tmp / "eye.onnx");
    auto refused = prepareSyntheticRelease(filePack, "phase1-drill-a-x", tmp / "rel" / "F", "F", *fileManager);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(C::syntheticArtifactCannotCarryGenerationMarker));
    EXPECT_EQ(refused.error().description(),
              "The temporary eye model is not a directory and cannot carry a harmless generation marker.");
    // The single file has already been copied into the release when the marker step refuses.
    EXPECT_TRUE(fs::is_regular_file(tmp / "rel" / "F" / "artifacts" / "eye.onnx"));

    // A copy that does not hash as recorded.
    auto wrongHash = source();
    // A recorded subject hash that the copy cannot match.
    wrongHash.subject.sha256 = std::string(64, '0');
    auto mismatch = prepareSyntheticRelease(wrongHash, "phase1-drill-a-x", tmp / "rel" / "W", "W", *fileManager);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().description(), "The temporary subject model copy does not match the bundled source hash.");

    // A pack without its eye model.
    auto three = source();
    // Dropping the eye model leaves three artifacts, which is refused as an incomplete source
    // pack.
    three.eye.reset();
    auto incomplete = prepareSyntheticRelease(three, "phase1-drill-a-x", tmp / "rel" / "T", "T", *fileManager);
    ASSERT_FALSE(incomplete);
    EXPECT_TRUE(incomplete.error().is(C::incompleteSourcePack));
}

TEST_F(RuntimeDrillReleases, CorruptionAddsNineBytes) {
    fs::copy(test::generatedModel("head.kmodel"), tmp / "head.kmodel", fs::copy_options::recursive);
    // The entry count and hash are taken before corruption, so the test can show that exactly one
    // file was added and that the folder hash changed.
    const auto before = std::distance(fs::directory_iterator(tmp / "head.kmodel"), fs::directory_iterator{});
    const auto hashBefore = ZuzazadeZidevModelRegistry::artifactSHA256(tmp / "head.kmodel");
    ASSERT_TRUE(corruptArtifact(tmp / "head.kmodel", *fileManager));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "head.kmodel"), fs::directory_iterator{}), before + 1);
    EXPECT_EQ(test::readFile(tmp / "head.kmodel" / "phase1-corruption-marker.bin"), "QV-PHASE1");
    EXPECT_NE(ZuzazadeZidevModelRegistry::artifactSHA256(tmp / "head.kmodel"), hashBefore);
    // A second corruption would replace the marker: refused.
    EXPECT_FALSE(corruptArtifact(tmp / "head.kmodel", *fileManager));

    test::writeFile(tmp / "model.onnx", "0123456789");
    ASSERT_TRUE(corruptArtifact(tmp / "model.onnx", *fileManager));
    // For a single-file model the same marker bytes are appended to the existing content.
    EXPECT_EQ(test::readFile(tmp / "model.onnx"), "0123456789QV-PHASE1");

    // A path with nothing at it is reported as the incomplete-source-pack case.
    auto missing = corruptArtifact(tmp / "absent.kmodel", *fileManager);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().description(), "The bundled Zuzazade Zidev pack does not contain all four required artifacts.");
}

TEST_F(RuntimeDrillReleases, FileHashesStreamWholeFiles) {
    test::writeFile(tmp / "empty", "");
    // The sizes covered are empty, exactly one mebibyte, and one mebibyte plus four bytes. Each
    // must hash the same as the in-memory bytes.
    EXPECT_EQ(sha256File(tmp / "empty"), sha256Hex(std::string_view{}));
    const std::string mebibyte(1 << 20, 'k');
    test::writeFile(tmp / "one-mib", mebibyte);
    EXPECT_EQ(sha256File(tmp / "one-mib"), sha256Hex(mebibyte));
    const std::string more = mebibyte + "tail";
    test::writeFile(tmp / "more", more);
    EXPECT_EQ(sha256File(tmp / "more"), sha256Hex(more));
    // A missing file gives an empty result rather than a hash.
    EXPECT_FALSE(sha256File(tmp / "absent"));
}

TEST_F(RuntimeDrillReleases, ContainmentIgnoresCaseFormAndLinks) {
    fs::create_directories(tmp / "a" / "inner");
    fs::create_directories(tmp / "ab");
    fs::create_directory_symlink(tmp / "a", tmp / "link-to-a");
    struct Row {
        fs::path url, root;
        bool inside;
    };
    // The rows expect case to be ignored, symlinks to be resolved on either side, . and .. to be
    // collapsed, and composed and decomposed Unicode to match. A path equal to its root counts as
    // inside. A sibling whose name only extends the root's name counts as outside, and a root is
    // never inside its own child.
    const std::vector<Row> rows = {
        {tmp / "a", tmp / "a", true},
        {tmp / "a" / "inner" / "x", tmp / "a", true},
        {tmp / "ab" / "x", tmp / "a", false},
        {tmp / "A" / "INNER", tmp / "a", true},
        {tmp / "link-to-a" / "inner", tmp / "a", true},
        {tmp / "a" / "inner", tmp / "link-to-a", true},
        {tmp / "a" / "." / "inner" / ".." / "inner", tmp / "a", true},
        // "é" composed and decomposed.
        {tmp / "a" / "caf\xc3\xa9", tmp / "a" / "cafe\xcc\x81", true},
        {tmp / "a", tmp / "a" / "inner", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(isInside(row.url, row.root), row.inside) << row.url << " in " << row.root;
}

}  // namespace
}  // namespace runtime_drill_releases_test
}  // namespace kelvora
