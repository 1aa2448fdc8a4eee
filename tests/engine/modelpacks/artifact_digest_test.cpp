/*
 * Checks `artifactSHA256`, which hashes a single file or a whole folder tree into a hex digest.
 * The digest covers entry names relative to the artifact and the file contents, but not the
 * artifact's own name or location. Every field goes in as its decimal byte length, a colon, then
 * the bytes. Folder entries are tagged "F" or "D" and sorted by UTF-8 bytes, so the order a
 * listing returns does not matter. Symbolic links, FIFOs, missing paths, unreadable folders and
 * trees that exceed the entry or depth limits are rejected with an error naming the offending
 * path.
 */
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "engine/modelpacks/zuzazade_zidev_model_registry.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace artifact_digest_test {
namespace {

namespace fs = std::filesystem;
using Error = ZuzazadeZidevModelRegistryError;

class ArtifactDigestTest : public ::testing::Test {
protected:
    test::ScopedTempDir tmp;

    // Default-constructed limits apply unless a test passes narrower ones.
    std::expected<std::string, Error> digest(const fs::path& path, const ArtifactWalkLimits& limits = {}) {
        return ZuzazadeZidevModelRegistry::artifactSHA256(path, limits);
    }
};

// These pinned digests change with any change to the encoding, so a format change shows up here.
TEST_F(ArtifactDigestTest, KnownVectors) {
    test::writeFile(tmp / "file", "abc");
    fs::create_directories(tmp / "folder");
    test::writeFile(tmp / "folder" / "x", "abc");
    fs::create_directories(tmp / "empty");
    EXPECT_EQ(digest(tmp / "file"), "f0cfe089115ed2f83299ef3b2419d86d94d2c8a5cdff3bab04b72a4bb75b2662");
    EXPECT_EQ(digest(tmp / "folder"), "fa41d432ee31968f8a41fa803136b5b64a2841649e7c217e27d99676b608f346");
    EXPECT_EQ(digest(tmp / "empty"), "14775a01ec24ee2b3592ea45f8235c8f4a993f2f3f665881d0c6d129b08c9070");
}

TEST_F(ArtifactDigestTest, KeyedFieldIsLengthColonBytes) {
    Sha256 a;
    ZuzazadeZidevModelRegistry::updateHash(a, "artifact-file-v1");
    // "artifact-file-v1" is 16 bytes and é is 2 bytes in UTF-8, giving "16:" and "2:".
    ZuzazadeZidevModelRegistry::updateHash(a, "\u00e9");  // two UTF-8 bytes
    EXPECT_EQ(a.finishHex(), sha256Hex("16:artifact-file-v12:\u00e9"));
}

TEST_F(ArtifactDigestTest, FolderDigestCoversLayoutNotLocation) {
    const fs::path model = tmp / "a" / "birdness.kmodel";
    fs::create_directories(model / "weights");
    test::writeFile(model / "model.onnx", std::string(3 << 20, '\x5a'));  // several read chunks
    test::writeFile(model / "weights" / "w.bin", "w");
    test::writeFile(model / "metadata.json", "{}");
    const auto original = digest(model);
    ASSERT_TRUE(original) << original.error().description();

    fs::create_directories(tmp / "b" / "deeper");
    // The artifact folder is renamed and moved deeper, but its digest stays the same.
    fs::rename(tmp / "a" / "birdness.kmodel", tmp / "b" / "deeper" / "moved.kmodel");
    const fs::path moved = tmp / "b" / "deeper" / "moved.kmodel";
    EXPECT_EQ(digest(moved), original);
    fs::copy(moved, tmp / "copy.kmodel", fs::copy_options::recursive);
    EXPECT_EQ(digest(tmp / "copy.kmodel"), original);

    // Hidden files count as entries, and so do empty folders. Each addition gives a different
    // digest.
    test::writeFile(moved / ".hidden", "");
    const auto withHidden = digest(moved);
    EXPECT_NE(withHidden, original);
    fs::remove(moved / ".hidden");
    fs::create_directories(moved / "empty");
    EXPECT_NE(digest(moved), original);
    EXPECT_NE(digest(moved), withHidden);
    fs::remove(moved / "empty");
    EXPECT_EQ(digest(moved), original);

    // Entry tags and sizes keep a file and a folder of equal content apart.
    fs::create_directories(tmp / "split1");
    // Without the tags and length prefixes, the name "ab" with content "c" and the name "a" with
    // content "bc" would both feed the same "abc" bytes.
    test::writeFile(tmp / "split1" / "ab", "c");
    fs::create_directories(tmp / "split2");
    test::writeFile(tmp / "split2" / "a", "bc");
    EXPECT_NE(digest(tmp / "split1"), digest(tmp / "split2"));
}

TEST_F(ArtifactDigestTest, EntriesAreOrderedByUtf8Bytes) {
    // "B" < "a" < "a.x" < "a/b" < "\u00e9" in byte order; a listing in another
    // order must not change the digest, so build the same tree twice in
    // opposite creation orders.
    const char* names[] = {"a.x", "B", "\u00e9"};
    fs::create_directories(tmp / "one" / "a");
    fs::create_directories(tmp / "two");
    for (const char* n : names) test::writeFile(tmp / "one" / n, n);
    test::writeFile(tmp / "one" / "a" / "b", "b");
    test::writeFile(tmp / "two" / "\u00e9", "\u00e9");
    fs::create_directories(tmp / "two" / "a");
    test::writeFile(tmp / "two" / "a" / "b", "b");
    test::writeFile(tmp / "two" / "B", "B");
    test::writeFile(tmp / "two" / "a.x", "a.x");
    EXPECT_EQ(digest(tmp / "one"), digest(tmp / "two"));

    // The digest is rebuilt by hand. A folder contributes only its tag and name. A file
    // contributes its tag, relative path and size as keyed fields, then its raw content without a
    // length prefix.
    Sha256 expected;
    const auto field = [&](std::string_view f) { ZuzazadeZidevModelRegistry::updateHash(expected, f); };
    const auto file = [&](std::string_view rel, std::string_view content) {
        field("F");
        field(rel);
        field(std::to_string(content.size()));
        expected.update(content);
    };
    field("artifact-directory-v1");
    file("B", "B");
    field("D");
    field("a");
    // "a.x" comes before "a/b" because '.' is byte 0x2E and '/' is 0x2F.
    file("a.x", "a.x");
    file("a/b", "b");
    // é starts with byte 0xC3, so it sorts after every ASCII name.
    file("\u00e9", "\u00e9");
    EXPECT_EQ(digest(tmp / "one"), expected.finishHex());
}

TEST_F(ArtifactDigestTest, RefusesLinksSpecialFilesAndMissingArtifacts) {
    const fs::path model = tmp / "m.kmodel";
    fs::create_directories(model / "sub");
    test::writeFile(model / "model.onnx", "x");
    test::writeFile(tmp / "outside", "secret");

    fs::create_symlink(tmp / "outside", model / "sub" / "link");
    // The error carries the link's own path, whether the link is inside the tree or is the
    // artifact root itself.
    EXPECT_EQ(digest(model), std::unexpected(Error{Error::Case::symbolicLinkInArtifact, (model / "sub" / "link").string()}));
    fs::remove(model / "sub" / "link");

    fs::create_directory_symlink(model, tmp / "alias.kmodel");
    EXPECT_EQ(digest(tmp / "alias.kmodel"),
              std::unexpected(Error{Error::Case::symbolicLinkInArtifact, (tmp / "alias.kmodel").string()}));
    fs::create_symlink(tmp / "outside", tmp / "alias.file");
    EXPECT_EQ(digest(tmp / "alias.file"),
              std::unexpected(Error{Error::Case::symbolicLinkInArtifact, (tmp / "alias.file").string()}));

    // A FIFO must be refused, never opened for a read that would wait for a writer.
    ASSERT_EQ(::mkfifo((model / "sub" / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(digest(model), std::unexpected(Error{Error::Case::unreadableArtifact, (model / "sub" / "pipe").string()}));
    EXPECT_EQ(digest(model / "sub" / "pipe"),
              std::unexpected(Error{Error::Case::unreadableArtifact, (model / "sub" / "pipe").string()}));
    fs::remove(model / "sub" / "pipe");

    // A dangling link reports a missing artifact with no path, not a link error.
    EXPECT_EQ(digest(tmp / "nothing"), std::unexpected(Error{Error::Case::mixedOrMissingArtifacts, {}}));
    fs::create_symlink(tmp / "nothing", tmp / "dangling");
    EXPECT_EQ(digest(tmp / "dangling"), std::unexpected(Error{Error::Case::mixedOrMissingArtifacts, {}}));
    EXPECT_EQ(digest(tmp / "nothing").error().description(),
              "The active model release is missing artifacts or mixes storage generations.");
}

TEST_F(ArtifactDigestTest, UnreadableSubfolderFailsInsteadOfDroppingOut) {
    // Permission bits do not stop root, so this check cannot fail there.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    const fs::path model = tmp / "m.kmodel";
    fs::create_directories(model / "locked");
    test::writeFile(model / "locked" / "w.bin", "w");
    fs::permissions(model / "locked", fs::perms::none);
    EXPECT_EQ(digest(model), std::unexpected(Error{Error::Case::unreadableArtifact, (model / "locked").string()}));
    // Access is restored so the temporary folder can be removed afterwards.
    fs::permissions(model / "locked", fs::perms::owner_all);
}

TEST_F(ArtifactDigestTest, HostileTreesAreCutOff) {
    // Too many entries: a folder stuffed with files must not make a resolution run on.
    const fs::path wide = tmp / "wide.kmodel";
    fs::create_directories(wide);
    for (int i = 0; i < 5; ++i) test::writeFile(wide / std::to_string(i), "");
    EXPECT_TRUE(digest(wide, {.maximumEntries = 5}));
    // Exactly five entries pass with a limit of 5. With a limit of 4, the error names the artifact
    // root.
    EXPECT_EQ(digest(wide, {.maximumEntries = 4}), std::unexpected(Error{Error::Case::unreadableArtifact, wide.string()}));
    // Too deep: nested folders would otherwise grow paths (and the walk) without bound.
    const fs::path deep = tmp / "deep.kmodel";
    fs::create_directories(deep / "1" / "2" / "3");
    EXPECT_TRUE(digest(deep, {.maximumDepth = 3}));
    // The root's children sit at depth 1, so "3" is at depth 3. With a limit of 2, the error names
    // that folder.
    EXPECT_EQ(digest(deep, {.maximumDepth = 2}),
              std::unexpected(Error{Error::Case::unreadableArtifact, (deep / "1" / "2" / "3").string()}));
}

}  // namespace
}  // namespace artifact_digest_test
}  // namespace kelvora
