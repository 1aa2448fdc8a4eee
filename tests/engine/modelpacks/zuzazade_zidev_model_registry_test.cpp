/*
 * Tests how the model registry resolves the active model pack from a model root. Each case
 * describes the root as a Layout, and write() puts it on disk under the scoped temporary
 * directory. The registry is then built with a trust policy, a temporary-folder manager and a
 * verifier from the fixture's signing key, and the resulting pack or error description is
 * compared. The table test runs many small deviations from one valid downloaded layout, wiping the
 * roots between rows. The later tests cover the fields of a resolved downloaded pack, the
 * derivation of a built-in generation id, and which file authorityToken fingerprints.
 */
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "modelpacks_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace zuzazade_zidev_model_registry_test {
namespace {

namespace fs = std::filesystem;
using Error = ZuzazadeZidevModelRegistryError;
using Verification = ActiveModelPackManifestVerification;
using Policy = ZuzazadeZidevDownloadedPackTrustPolicy;

// Selects which authority file write() emits. downloaded writes active-release.json and
// bundledPointer writes current-release.json. bundledManifest and none write no pointer; only the
// manifest in its folder is written.
enum class Authority { none, downloaded, bundledPointer, bundledManifest };

// Works on a copy and goes through unsigned char, because std::toupper on a negative char is
// undefined. It is used to write upper-case hex digests, so the tests show that hash comparison
// ignores case.
std::string upper(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// These exact bytes are both written to disk and hashed for the pointer, so a pointer hash
// computed from them matches the file byte for byte.
std::string storedJson(const nlohmann::json& value) {
    return *json::write(value, {.trailingNewline = true, .escapeSlashes = true});
}

// A model root described as data, then written to disk. The defaults make a
// valid downloaded, unsigned "test-or-probe" generation in the temporary folder.
struct Layout {
    Authority authority = Authority::downloaded;
    // Model paths in the manifest are resolved against this folder when write() computes the
    // declared hashes.
    std::string manifestFolder = "r7--generation-1";  // below the root
    // The defaults give four targets and four models, with paths relative to the manifest folder
    // and no hashes yet. The scope text marks the pack as unsigned and test-or-probe only.
    nlohmann::json manifest = {
        {"release_id", "r7"},
        {"generation_id", "generation-1"},
        {"targets", {"birdness", "subject", "head", "eye"}},
        {"models",
         {{"birdness", "birdness.kmodel"}, {"subject", "subject.kmodel"}, {"head", "head.kmodel"}, {"eye", "eye.kmodel"}}},
        {"local_integrity_scope", "test-or-probe"},
    };
    // Artifact folders, relative to the root, and their weights.
    std::map<std::string, std::string> artifacts = {{"r7--generation-1/birdness.kmodel", "b"},
                                                    {"r7--generation-1/subject.kmodel", "s"},
                                                    {"r7--generation-1/head.kmodel", "h"},
                                                    {"r7--generation-1/eye.kmodel", "e"}};
    bool declareHashes = true;  // fills "model_sha256" for each model not already declared
    // Writes the filled-in model digests upper-cased, to show that declared hashes are compared
    // without regard to case.
    bool upperCaseHashes = false;
    // Removes one key's hash after all are filled, leaving three of the four declared.
    std::optional<std::string> dropHashFor;
    // The manifest path is relative to the root, not to the manifest folder.
    nlohmann::json pointer = {{"generation_id", "generation-1"}, {"manifest", "r7--generation-1/manifest.json"}};
    bool pointerHash = true;  // fills "manifest_sha256" unless already present
    bool upperCasePointerHash = false;
    // Handed to the registry by the table loop, together with rootInTemporaryFolder.
    Policy policy = Policy::testOrProbeLocalIntegrity;
    // Decides both where the root is created (tmp/temporary or tmp/elsewhere) and which folder
    // manager the registry receives.
    bool rootInTemporaryFolder = true;
    // Runs after everything else is written, so it can replace or damage files in ways the data
    // fields cannot describe.
    std::function<void(const fs::path& root)> after;

    // Turns the layout into a built-in release: no generation ids, no test-or-probe scope, and no
    // auto-filled pointer hash. A row can still set manifest_sha256 explicitly after calling this.
    void builtIn(Authority kind) {
        authority = kind;
        manifest.erase("generation_id");
        manifest.erase("local_integrity_scope");
        pointer.erase("generation_id");
        pointerHash = false;
    }
    // Keeps each artifact's file name but moves it into the new folder, and repoints the manifest
    // folder and the pointer. For example, "r7--generation-1/eye.kmodel" becomes "r 1/eye.kmodel".
    // The manifest's model paths are bare file names, so they still resolve.
    void moveTo(const std::string& folder) {
        std::map<std::string, std::string> moved;
        for (const auto& [path, weights] : artifacts)
            moved[folder + "/" + fs::path(path).filename().string()] = weights;
        artifacts = moved;
        manifestFolder = folder;
        pointer["manifest"] = folder + "/manifest.json";
    }
};

class ModelRegistryTest : public ::testing::Test {
protected:
    // Every test root lives under this directory, and it is removed when the fixture ends.
    test::ScopedTempDir tmp;
    test::SigningKey key;
    // The registry is given one of these two managers. Roots created under tmp/temporary count as
    // inside the temporary folder only when paired with this one.
    test::TemporaryFolderFileManager temporaryFolder{tmp / "temporary"};
    test::TemporaryFolderFileManager otherFolder{tmp / "unrelated"};
    // Equals the default archiveSHA256 of signedToken, so a token signed with defaults vouches for
    // this checksum.
    const std::string archive = std::string(64, 'c');

    // Writes the layout; returns the model root.
    fs::path write(Layout layout) {
        // The root is always a folder named Models. Both choices of parent are wiped by the table
        // loop before each row.
        const fs::path root = (layout.rootInTemporaryFolder ? tmp / "temporary" : tmp / "elsewhere") / "Models";
        fs::create_directories(root / layout.manifestFolder);
        for (const auto& [path, weights] : layout.artifacts) test::writeArtifactFolder(root / path, weights);
        // Digests are computed from the artifacts just written, so they are correct unless a row
        // plants a value. Keys already present are kept, which lets a row set one wrong hash while
        // the others are filled in.
        if (layout.declareHashes) {
            if (!layout.manifest.contains("model_sha256")) layout.manifest["model_sha256"] = nlohmann::json::object();
            for (const auto& [modelKey, path] : layout.manifest["models"].items()) {
                if (layout.manifest["model_sha256"].contains(modelKey) || !path.is_string()) continue;
                auto digest = ZuzazadeZidevModelRegistry::artifactSHA256(root / layout.manifestFolder / path.get<std::string>());
                // An artifact that is missing yields no digest, so that key simply gets no entry.
                if (digest)
                    layout.manifest["model_sha256"][modelKey] = layout.upperCaseHashes ? upper(*digest) : *digest;
            }
            if (layout.dropHashFor) layout.manifest["model_sha256"].erase(*layout.dropHashFor);
        }
        // Serialized once, so the manifest file and the pointer's hash come from identical bytes.
        const std::string manifestBytes = storedJson(layout.manifest);
        test::writeFile(root / layout.manifestFolder / "manifest.json", manifestBytes);
        // A manifest_sha256 set by a row, even a wrong one, is left as is.
        if (layout.pointerHash && !layout.pointer.contains("manifest_sha256")) {
            const std::string hash = sha256Hex(manifestBytes);
            layout.pointer["manifest_sha256"] = layout.upperCasePointerHash ? upper(hash) : hash;
        }
        if (layout.authority == Authority::downloaded) test::writeFile(root / "active-release.json", storedJson(layout.pointer));
        if (layout.authority == Authority::bundledPointer)
            test::writeFile(root / "current-release.json", storedJson(layout.pointer));
        // Runs last, after the pointer is written, so it can overwrite the pointer or the manifest
        // too.
        if (layout.after) layout.after(root);
        return root;
    }

    ZuzazadeZidevModelRegistry registry(const fs::path& root, Policy policy = Policy::testOrProbeLocalIntegrity,
                                        bool inTemporaryFolder = true) {
        // The verifier comes from the fixture key, so only tokens signed with that key can pass.
        return ZuzazadeZidevModelRegistry{root, inTemporaryFolder ? &temporaryFolder : &otherFolder, policy,
                                          key.verifier()};
    }

    std::string signedToken(const nlohmann::json& models, const std::string& releaseID = "r7",
                            const std::string& archiveSHA256 = std::string(64, 'c')) {
        // The models object must hold only string values, otherwise the conversion to a map
        // throws.
        return key.token(test::releasePayload(releaseID, archiveSHA256, models.get<std::map<std::string, std::string>>()));
    }
};

TEST_F(ModelRegistryTest, ResolutionChecksInOrder) {
    test::SigningKey otherKey;
    const std::string unsignedMessage =
        "An unsigned downloaded model pack is allowed only in an explicit temporary test/probe registry.";
    const std::string receiptMessage =
        "The downloaded model release does not have a valid SignedPayloadVerifier signed receipt.";
    const std::string pointerMessage = "The active model release pointer is invalid.";
    const std::string hashMessage = "The active model release manifest hash does not match its pointer.";
    const std::string mixedMessage = "The active model release is missing artifacts or mixes storage generations.";
    const std::string incompleteMessage = "The active model release does not declare all four required models.";
    const std::string hashesMessage = "The active model release does not declare all four model hashes.";

    // One scenario: an edit applied to a default Layout and the expected outcome. verification and
    // check are used only when the row expects success.
    struct Row {
        const char* name;
        std::function<void(Layout&)> edit;
        // An error message ("{root}" stands for the model root), or empty for success.
        std::string error;
        Verification verification = Verification::localIntegrity;
        std::function<void(const ActiveModelPack&)> check = {};
    };
    // Swaps the test-or-probe scope for a receipt: the archive checksum plus a token signed over
    // the current models. Rows must call it after any edit to models, because the token covers
    // them.
    const auto signWith = [&](Layout& l) {
        l.manifest.erase("local_integrity_scope");
        l.manifest["verified_archive_sha256"] = archive;
        l.manifest["signed_release_manifest"] = signedToken(l.manifest["models"]);
    };
    // Removes head and eye from targets, models and artifacts alike, leaving a consistent
    // two-model release.
    const auto twoArtifacts = [](Layout& l) {
        l.manifest["targets"] = {"birdness", "subject"};
        l.manifest["models"].erase("head");
        l.manifest["models"].erase("eye");
        l.artifacts.erase("r7--generation-1/head.kmodel");
        l.artifacts.erase("r7--generation-1/eye.kmodel");
    };
    const std::vector<Row> rows = {
        {"unsigned test-or-probe pack in the temporary folder", [](Layout&) {}, "", Verification::localIntegrity,
         [](const ActiveModelPack& p) {
             // The unedited layout resolves as a downloaded pack whose generation id comes from
             // the pointer. The next three rows each break a single condition (policy, folder,
             // scope text), so an unsigned pack needs all three.
             EXPECT_EQ(p.origin, ActiveModelPackOrigin::downloaded);
             EXPECT_EQ(p.generationID, "generation-1");
             EXPECT_TRUE(p.head && p.eye);
         }},
        {"the same under requireSignedReceipt", [](Layout& l) { l.policy = Policy::requireSignedReceipt; }, unsignedMessage},
        {"the same outside the temporary folder", [](Layout& l) { l.rootInTemporaryFolder = false; }, unsignedMessage},
        {"another scope text", [](Layout& l) { l.manifest["local_integrity_scope"] = "test"; }, unsignedMessage},
        {"a signed receipt", signWith, "", Verification::signedArchiveChecksumAndLocalIntegrity},
        {"a signed receipt outside the temporary folder, application policy",
         [&](Layout& l) {
             // With a valid receipt, neither the temporary folder nor the test-or-probe policy is
             // required.
             signWith(l);
             l.rootInTemporaryFolder = false;
             l.policy = Policy::requireSignedReceipt;
         },
         "", Verification::signedArchiveChecksumAndLocalIntegrity},
        {"a token without the archive checksum",
         [&](Layout& l) {
             // A token alone is not a receipt. The next row shows that a checksum alone is not one
             // either.
             signWith(l);
             l.manifest.erase("verified_archive_sha256");
         },
         receiptMessage},
        {"an archive checksum without a token",
         [&](Layout& l) {
             signWith(l);
             l.manifest.erase("signed_release_manifest");
         },
         receiptMessage},
        {"a token of another key",
         [&](Layout& l) {
             signWith(l);
             // The payload matches exactly, but the signature is from a key the fixture's verifier
             // does not accept.
             l.manifest["signed_release_manifest"] = otherKey.token(
                 test::releasePayload("r7", archive, l.manifest["models"].get<std::map<std::string, std::string>>()));
         },
         receiptMessage},
        {"a receipt of another archive",
         [&](Layout& l) {
             signWith(l);
             // The token was signed over the default checksum, so any other recorded archive
             // checksum fails.
             l.manifest["verified_archive_sha256"] = std::string(64, 'd');
         },
         receiptMessage},
        {"no authority", [](Layout& l) { l.authority = Authority::none; }, "No active model release manifest was found."},
        {"manifest path leaving the root",
         [](Layout& l) {
             // A copy is placed at the target, so the refusal is about the path leaving the root
             // and not about a missing file.
             l.pointer["manifest"] = "../other/manifest.json";
             l.after = [](const fs::path& root) {
                 fs::create_directories(root / ".." / "other");
                 fs::copy_file(root / "r7--generation-1" / "manifest.json", root / ".." / "other" / "manifest.json");
             };
         },
         pointerMessage},
        {"manifest reached through a link out of the root",
         [](Layout& l) {
             l.pointer["manifest"] = "linked/manifest.json";
             l.after = [](const fs::path& root) {
                 fs::create_directories(root / ".." / "outside");
                 fs::copy_file(root / "r7--generation-1" / "manifest.json", root / ".." / "outside" / "manifest.json");
                 // The spelled path stays inside the root but reaches outside through a directory
                 // link, and it is still refused.
                 fs::create_directory_symlink(root / ".." / "outside", root / "linked");
             };
         },
         pointerMessage},
        {"manifest that does not exist", [](Layout& l) { l.pointer["manifest"] = "nope/manifest.json"; }, pointerMessage},
        {"unsafe manifest path", [](Layout& l) { l.pointer["manifest"] = "r7--generation-1//manifest.json"; }, pointerMessage},
        {"neither manifest nor path", [](Layout& l) { l.pointer.erase("manifest"); }, pointerMessage},
        {"path used when manifest is absent",
         [](Layout& l) {
             // "path" is read only when "manifest" is absent. The next row shows that a broken
             // "path" is ignored when "manifest" exists.
             l.pointer.erase("manifest");
             l.pointer["path"] = "r7--generation-1/manifest.json";
         },
         ""},
        {"manifest preferred over path", [](Layout& l) { l.pointer["path"] = "nope/manifest.json"; }, ""},
        {"numeric manifest in the pointer", [](Layout& l) { l.pointer["manifest"] = 5; },
         "The value of \"manifest\" is not a string."},
        {"pointer that is not JSON",
         [](Layout& l) {
             // The pointer is replaced after its contents were prepared, so parse failure is what
             // is reported.
             l.after = [](const fs::path& root) { test::writeFile(root / "active-release.json", "{"); };
         },
         "The data is not valid JSON."},
        {"a broken downloaded pointer hides a valid built-in one",
         [](Layout& l) {
             l.after = [](const fs::path& root) {
                 // A downloaded pointer that exists takes over even when it is broken. The valid
                 // built-in pointer beside it is not used as a fallback.
                 test::writeFile(root / "current-release.json", R"({"manifest":"r7--generation-1/manifest.json"})");
                 test::writeFile(root / "active-release.json", "[");
             };
         },
         "The data is not valid JSON."},
        {"manifest that is a JSON array",
         [](Layout& l) {
             // The pointer hash was computed over the original manifest and no longer matches. The
             // reported error is still the object check, so the manifest's shape is checked before
             // its hash.
             l.after = [](const fs::path& root) { test::writeFile(root / "r7--generation-1" / "manifest.json", "[]"); };
         },
         "The value of \"model release manifest\" is not an object."},
        {"downloaded pointer without manifest hash", [](Layout& l) { l.pointerHash = false; }, hashMessage},
        {"63-digit manifest hash", [](Layout& l) { l.pointer["manifest_sha256"] = std::string(63, 'a'); }, hashMessage},
        {"upper-case manifest hash", [](Layout& l) { l.upperCasePointerHash = true; }, ""},
        {"built-in pointer without manifest hash", [](Layout& l) { l.builtIn(Authority::bundledPointer); }, "",
         Verification::bundledResourceIntegrity,
         [](const ActiveModelPack& p) {
             // A built-in pointer needs no hash and no generation id. The id is then derived, with
             // the "bundled-" prefix.
             EXPECT_EQ(p.origin, ActiveModelPackOrigin::bundled);
             EXPECT_TRUE(p.generationID.starts_with("bundled-"));
         }},
        {"built-in pointer with a wrong hash",
         [](Layout& l) {
             l.builtIn(Authority::bundledPointer);
             // A built-in pointer may omit the hash, but one that is given must match.
             l.pointer["manifest_sha256"] = std::string(64, '0');
         },
         hashMessage},
        {"release id from the folder name",
         [](Layout& l) {
             // With no release_id and no run_name, the manifest folder's name is used. Dots,
             // dashes and underscores are accepted.
             l.builtIn(Authority::bundledPointer);
             l.manifest.erase("release_id");
             l.moveTo("r-1.2_x");
         },
         "", Verification::bundledResourceIntegrity, [](const ActiveModelPack& p) { EXPECT_EQ(p.releaseID, "r-1.2_x"); }},
        {"run name when there is no release id",
         [](Layout& l) {
             // For this downloaded manifest, run_name stands in for the missing release_id.
             l.manifest.erase("release_id");
             l.manifest["run_name"] = "night-run";
         },
         "", Verification::localIntegrity, [](const ActiveModelPack& p) { EXPECT_EQ(p.releaseID, "night-run"); }},
        {"folder name with a blank",
         [](Layout& l) {
             // A folder name containing a blank is refused as a release id.
             l.builtIn(Authority::bundledPointer);
             l.manifest.erase("release_id");
             l.moveTo("r 1");
         },
         "The active model release id is invalid."},
        {"built-in manifest naming artifacts in the root",
         [](Layout& l) {
             // No pointer at all; the registry finds releases/current/manifest.json itself. The
             // artifacts sit in the root, not beside the manifest.
             l.builtIn(Authority::bundledManifest);
             l.manifestFolder = "releases/current";
             l.artifacts = {{"birdness.kmodel", "b"}, {"subject.kmodel", "s"}, {"head.kmodel", "h"}, {"eye.kmodel", "e"}};
         },
         "", Verification::bundledResourceIntegrity,
         [](const ActiveModelPack& p) {
             EXPECT_EQ(p.releaseID, "r7");
             // Three parent steps go from manifest.json to current, then releases, then the root.
             // So model paths that are not beside this manifest are resolved against the root.
             EXPECT_EQ(p.birdness.url, p.manifestURL.parent_path().parent_path().parent_path() / "birdness.kmodel");
         }},
        {"two keys naming the same path", [](Layout& l) { l.manifest["models"]["eye"] = "head.kmodel"; }, mixedMessage},
        {"a path missing under both candidates", [](Layout& l) { l.manifest["models"]["eye"] = "missing.kmodel"; },
         mixedMessage},
        {"built-in manifest without hashes",
         [](Layout& l) {
             // A built-in release may declare no hashes at all. The next row shows that a partial
             // set of three is refused.
             l.builtIn(Authority::bundledPointer);
             l.declareHashes = false;
         },
         "", Verification::bundledResourceIntegrity},
        {"built-in manifest with three hashes",
         [](Layout& l) {
             l.builtIn(Authority::bundledPointer);
             l.dropHashFor = "eye";
         },
         hashesMessage},
        {"downloaded manifest without hashes", [](Layout& l) { l.declareHashes = false; }, hashesMessage},
        {"a hash that is not a digest", [](Layout& l) { l.manifest["model_sha256"] = {{"birdness", "abc"}}; },
         hashesMessage},
        {"upper-case declared hashes", [](Layout& l) { l.upperCaseHashes = true; }, ""},
        {"a differing head hash", [](Layout& l) { l.manifest["model_sha256"] = {{"head", std::string(64, '0')}}; },
         "The active head model hash does not match its manifest."},
        {"generation id surrounded by blanks", [](Layout& l) { l.pointer["generation_id"] = " generation-1 \n"; }, "",
         Verification::localIntegrity, [](const ActiveModelPack& p) { EXPECT_EQ(p.generationID, "generation-1"); }},
        {"generation id gen/1", [](Layout& l) { l.pointer["generation_id"] = "gen/1"; },
         "The downloaded model release pointer has no valid generation id."},
        {"no generation id", [](Layout& l) { l.pointer.erase("generation_id"); },
         "The downloaded model release pointer has no valid generation id."},
        {"manifest of another generation", [](Layout& l) { l.manifest["generation_id"] = "generation-2"; },
         "The model release pointer and manifest declare different generations."},
        {"targets with an extra entry", [](Layout& l) { l.manifest["targets"].push_back("extra"); }, ""},
        {"targets holding only birdness", [](Layout& l) { l.manifest["targets"] = {"birdness"}; }, incompleteMessage},
        {"models without eye", [](Layout& l) { l.manifest["models"].erase("eye"); }, incompleteMessage},
        {"an absolute model path", [](Layout& l) { l.manifest["models"]["eye"] = "/eye.kmodel"; },
         "The active model release contains an unsafe model path."},
        {"a model path with ..", [](Layout& l) { l.manifest["models"]["eye"] = "../r7--generation-1/eye.kmodel"; },
         "The active model release contains an unsafe model path."},
        {"a link inside an artifact",
         [](Layout& l) {
             l.after = [](const fs::path& root) {
                 // A link anywhere inside an artifact folder is refused, and the error names the
                 // link's path under the root.
                 fs::create_symlink("/etc/hostname", root / "r7--generation-1" / "head.kmodel" / "extra");
             };
         },
         "The model artifact contains a symbolic link: {root}/r7--generation-1/head.kmodel/extra"},
        {"an artifact that is a link",
         [](Layout& l) {
             // No hashes are declared and the release is built-in, so no declared-hash check
             // applies and the refusal comes from the link itself.
             l.declareHashes = false;
             l.pointerHash = true;
             l.after = [](const fs::path& root) {
                 const fs::path folder = root / "r7--generation-1";
                 fs::rename(folder / "eye.kmodel", folder / "real-eye.kmodel");
                 fs::create_directory_symlink(folder / "real-eye.kmodel", folder / "eye.kmodel");
             };
             l.builtIn(Authority::bundledPointer);
         },
         "The model artifact contains a symbolic link: {root}/r7--generation-1/eye.kmodel"},
        {"a pipe in an artifact",
         [](Layout& l) {
             l.after = [](const fs::path& root) {
                 // The ASSERT leaves only the lambda on failure. The FIFO is reported as
                 // unreadable by path instead of being read.
                 ASSERT_EQ(::mkfifo((root / "r7--generation-1" / "subject.kmodel" / "p").c_str(), 0600), 0);
             };
         },
         "The model artifact could not be read: {root}/r7--generation-1/subject.kmodel/p"},
        {"two-artifact built-in release",
         [&](Layout& l) {
             // A built-in release may hold just birdness and subject. The missing models are empty
             // and artifact() gives null for them.
             twoArtifacts(l);
             l.builtIn(Authority::bundledPointer);
         },
         "", Verification::bundledResourceIntegrity,
         [](const ActiveModelPack& p) {
             // The two-model case is allowed only for built-in releases. The downloaded copy in
             // the next row is refused as incomplete.
             EXPECT_FALSE(p.head);
             EXPECT_FALSE(p.eye);
             EXPECT_EQ(p.artifact("subject"), &p.subject);
             EXPECT_EQ(p.artifact("head"), nullptr);
         }},
        {"the same two-artifact release downloaded", twoArtifacts, incompleteMessage},
        {"two-artifact built-in release without targets",
         [&](Layout& l) {
             // Even a built-in two-model release must list its targets, and they must include
             // subject.
             twoArtifacts(l);
             l.manifest.erase("targets");
             l.builtIn(Authority::bundledPointer);
         },
         incompleteMessage},
        {"built-in targets without subject",
         [&](Layout& l) {
             twoArtifacts(l);
             l.manifest["targets"] = {"birdness", "head"};
             l.builtIn(Authority::bundledPointer);
         },
         incompleteMessage},
        // Hostile: an oversized pointer is refused unread.
        {"pointer larger than the cap",
         [](Layout& l) {
             l.after = [](const fs::path& root) {
                 // One byte over the cap is enough for refusal. The expected text shows the cap is
                 // 1048576 bytes.
                 test::writeFile(root / "active-release.json", std::string(ModelPackFiles::maximumPackFileBytes + 1, ' '));
             };
         },
         "The file {root}/active-release.json could not be read: it is larger than 1048576 bytes."},
        // Hostile: a FIFO where the pointer belongs would block a plain read forever.
        {"pointer that is a FIFO",
         [](Layout& l) {
             l.after = [](const fs::path& root) {
                 // The regular file is removed first, because mkfifo fails on an existing path.
                 fs::remove(root / "active-release.json");
                 ASSERT_EQ(::mkfifo((root / "active-release.json").c_str(), 0600), 0);
             };
         },
         "The file {root}/active-release.json could not be read: it is not a regular file."},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from empty roots, so files from a previous row, such as links or FIFOs,
        // cannot leak into it.
        fs::remove_all(tmp / "temporary");
        fs::remove_all(tmp / "elsewhere");
        Layout layout;
        row.edit(layout);
        const fs::path root = write(layout);
        // The registry gets the same policy and folder flag the row put in its layout.
        const auto result = registry(root, layout.policy, layout.rootInTemporaryFolder).resolveActiveModelPack();
        if (row.error.empty()) {
            ASSERT_TRUE(result) << result.error().description();
            EXPECT_EQ(result->manifestVerification, row.verification);
            // Every accepted pack, of any origin, reports its manifest as integrity-verified.
            EXPECT_TRUE(result->isManifestIntegrityVerified);
            if (row.check) row.check(*result);
        } else {
            ASSERT_FALSE(result);
            std::string expected = row.error;
            // Only the first "{root}" is replaced; 6 is the length of "{root}".
            if (const auto at = expected.find("{root}"); at != std::string::npos) expected.replace(at, 6, root.string());
            EXPECT_EQ(result.error().description(), expected);
        }
    }
}

TEST_F(ModelRegistryTest, DownloadedPackCarriesWhatWasVerified) {
    Layout layout;
    const fs::path root = write(layout);
    const auto pack = registry(root).resolveActiveModelPack();
    ASSERT_TRUE(pack) << pack.error().description();
    const fs::path generation = root / "r7--generation-1";
    EXPECT_EQ(pack->releaseID, "r7");
    EXPECT_EQ(pack->manifestURL, generation / "manifest.json");
    // The recorded manifest hash is taken over the bytes on disk, trailing newline included.
    EXPECT_EQ(pack->manifestSHA256, sha256Hex(test::readFile(generation / "manifest.json")));
    for (const auto modelKey : ModelPackFiles::modelKeys) {
        SCOPED_TRACE(modelKey);
        const auto* artifact = pack->artifact(modelKey);
        ASSERT_NE(artifact, nullptr);
        EXPECT_EQ(artifact->key, modelKey);
        EXPECT_EQ(artifact->url, generation / (std::string(modelKey) + ".kmodel"));
        // Each artifact's recorded hash equals a fresh digest of its folder, and the manifest's
        // declared hash for that key matches it.
        EXPECT_EQ(artifact->sha256, *ZuzazadeZidevModelRegistry::artifactSHA256(artifact->url));
        EXPECT_EQ(pack->manifest.modelSHA256.at(std::string(modelKey)), artifact->sha256);
    }
    // A root given in another spelling gives the same standardized pack.
    const auto again = registry(root / "." / ".." / "Models").resolveActiveModelPack();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *pack);
}

TEST_F(ModelRegistryTest, BuiltInGenerationIdIsStableAndFollowsArtifactBytes) {
    Layout layout;
    layout.builtIn(Authority::bundledManifest);
    layout.manifestFolder = "releases/current";
    layout.artifacts = {{"releases/current/birdness.kmodel", "b"},
                        {"releases/current/subject.kmodel", "s"},
                        {"releases/current/head.kmodel", "h"},
                        {"releases/current/eye.kmodel", "e"}};
    // With no declared hashes, the artifact digests come only from the files themselves.
    layout.declareHashes = false;
    const fs::path root = write(layout);
    const auto first = registry(root).resolveActiveModelPack();
    const auto second = registry(root).resolveActiveModelPack();
    ASSERT_TRUE(first) << first.error().description();
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);

    // Rebuilds the id by hand: a fixed label, then the manifest hash, then each key with its
    // artifact hash in modelKeys order. The first 24 hex digits are kept.
    Sha256 hash;
    ZuzazadeZidevModelRegistry::updateHash(hash, "active-model-pack-v1");
    ZuzazadeZidevModelRegistry::updateHash(hash, first->manifestSHA256);
    for (const auto modelKey : ModelPackFiles::modelKeys) {
        ZuzazadeZidevModelRegistry::updateHash(hash, modelKey);
        ZuzazadeZidevModelRegistry::updateHash(hash, first->artifact(modelKey)->sha256);
    }
    EXPECT_EQ(first->generationID, "bundled-" + hash.finishHex().substr(0, 24));

    // The manifest is left untouched, so the new id can only come from the changed artifact
    // digest. Its length stays 8 + 24 = 32.
    test::writeFile(root / "releases/current/eye.kmodel/model.onnx", "E");
    const auto changed = registry(root).resolveActiveModelPack();
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->generationID, first->generationID);
    EXPECT_EQ(changed->generationID.size(), std::string("bundled-").size() + 24);
}

TEST_F(ModelRegistryTest, AuthorityTokenFingerprintsOnlyTheAuthorityFile) {
    const fs::path root = tmp / "temporary" / "Models";
    fs::create_directories(root);
    // A root with no authority file gives the same error from both calls.
    EXPECT_EQ(registry(root).authorityToken(), std::unexpected(Error{Error::Case::missingReleaseAuthority, {}}));
    EXPECT_EQ(registry(root).resolveActiveModelPack(), std::unexpected(Error{Error::Case::missingReleaseAuthority, {}}));

    fs::create_directories(root / "releases" / "current");
    // A bare built-in manifest is the weakest authority. The token is its path, a bar, and the
    // SHA-256 of its bytes.
    test::writeFile(root / "releases/current/manifest.json", "{}\n");
    EXPECT_EQ(registry(root).authorityToken(), (root / "releases/current/manifest.json").string() + "|" + sha256Hex("{}\n"));
    // current-release.json overrides the manifest even though the manifest it names does not
    // exist.
    test::writeFile(root / "current-release.json", "{\"manifest\":\"x\"}\n");
    EXPECT_EQ(registry(root).authorityToken(),
              (root / "current-release.json").string() + "|" + sha256Hex("{\"manifest\":\"x\"}\n"));
    // active-release.json overrides both others even when its bytes are not JSON, because only the
    // bytes are hashed.
    test::writeFile(root / "active-release.json", "garbage");
    const auto token = registry(root).authorityToken();
    EXPECT_EQ(token, (root / "active-release.json").string() + "|" + sha256Hex("garbage"));
    // The same bytes give the same token; the token never reads a manifest.
    EXPECT_EQ(registry(root / "sub" / "..").authorityToken(), token);
}

}  // namespace
}  // namespace zuzazade_zidev_model_registry_test
}  // namespace kelvora
