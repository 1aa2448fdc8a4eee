// The secure output path: exclusive install, no links, revalidation.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "export_fixtures.h"

namespace kelvora::test::verified_export {
namespace secure_export_output_test {
namespace {

using Protection = ImportAIVerifiedFeedbackV2OutputProtection;

int stagingFiles(const fs::path& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().native().starts_with(".kelvora-verified-feedback-v2-")) ++count;
    return count;
}

Exporter::Result<void> write(std::string_view data, const fs::path& to, const std::vector<fs::path>& databases = {},
                             const Protection& protection = Protection::none) {
    return Exporter::securelyWriteOutput(data, to, databases, protection, std::nullopt);
}

// The target sits two levels below folders that do not exist yet, so the write has to create both
// of them before it can install the file.
TEST(VerifiedExportSecureOutput, WritesNewFilesAndCreatesMissingFoldersOwnerOnly) {
    ScopedTempDir temp;
    const fs::path target = temp / "a" / "b" / "out.jsonl";
    ASSERT_TRUE(write("line\n", target).has_value());
    EXPECT_EQ(readFile(target), "line\n");
    for (const fs::path& folder : {temp / "a", temp / "a" / "b"}) {
        struct stat status {};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        // Only the permission bits are compared; 0700 leaves group and others with no access, so
        // each created folder must come out owner-only whatever the umask.
        EXPECT_EQ(status.st_mode & 0777, 0700u) << folder;
    }
    // After a successful install, no entry with the staging prefix may remain beside the output.
    EXPECT_EQ(stagingFiles(temp / "a" / "b"), 0);
    // Empty data installs an empty file.
    ASSERT_TRUE(write("", temp / "empty.jsonl").has_value());
    EXPECT_TRUE(fs::exists(temp / "empty.jsonl"));
    EXPECT_EQ(fs::file_size(temp / "empty.jsonl"), 0u);
    // Many pieces across several stretches handed to writeback on the way
    // come out whole and in order.
    std::vector<std::string> pieces;
    // Piece i holds (3 << 20) + 4097 * i bytes of letter 'a' + i, so the sizes run from 3145728 to
    // 3162116 and total 15769610. Since 4097 * i leaves a remainder of i modulo 4096, every piece
    // boundary after the first falls off a 4096-byte multiple.
    for (int i = 0; i < 5; ++i) pieces.push_back(std::string((3u << 20) + 4097u * static_cast<unsigned>(i), static_cast<char>('a' + i)));
    // The views point into pieces, so pieces must outlive the call.
    const std::vector<std::string_view> views(pieces.begin(), pieces.end());
    ASSERT_TRUE(Exporter::securelyWriteOutput(views, temp / "large.jsonl", {}, Protection::none, std::nullopt).has_value());
    std::string expected;
    for (const auto& piece : pieces) expected += piece;
    // EXPECT_TRUE on == reports a mismatch without printing two strings of about 15 MB.
    EXPECT_TRUE(readFile(temp / "large.jsonl") == expected);
}

TEST(VerifiedExportSecureOutput, NeverReplacesAnExistingFile) {
    ScopedTempDir temp;
    // An existing file is planted at the exact target before the write.
    writeFile(temp / "out.jsonl", "old");
    auto result = write("new\n", temp / "out.jsonl");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorCase::secureOutputWriteFailed);
    // The text names the failed step, then the errno in brackets and its message, in the layout
    // posixFailure produces.
    EXPECT_EQ(result.error().text, "atomically install exclusive output [17] File exists");
    // The refused write leaves the old bytes untouched and, below, leaves no staging file behind.
    EXPECT_EQ(readFile(temp / "out.jsonl"), "old");
    EXPECT_EQ(stagingFiles(temp.path()), 0);
}

TEST(VerifiedExportSecureOutput, RefusalsTable) {
    ScopedTempDir temp;
    fs::create_directories(temp / "real");
    fs::create_directory_symlink(temp / "real", temp / "link");
    // The database is never created; its path and its -wal sibling only serve as names that an
    // output must not match.
    const fs::path database = temp / "db" / "import-ai.sqlite";
    Protection logs;
    // A single rule guards the whole tree under the logs folder; its label "Logs/Kelvora" is what
    // a refusal reports in protectedStore.
    logs.rules.push_back({temp / "home/.local/state/Kelvora/Logs", Protection::Scope::directoryTree(), "Logs/Kelvora"});

    struct Case {
        std::string name;
        fs::path target;
        Protection protection;
        ErrorCase kind;
        std::string textStart;
        std::string protectedStoreStart;
    };
    // An empty expected prefix accepts any text, because every string starts with "". The
    // collision case differs from the -wal sidecar only in letter case, and the trailing ".." case
    // names a folder rather than a file.
    const std::vector<Case> cases = {
        // The caller passes resolved paths; a link on the way means the folder
        // was swapped after resolution.
        {"parent link", temp / "link" / "out.jsonl", Protection::none, ErrorCase::unsafeProductStoreOutput, "",
         "output path changed after policy validation"},
        {"log folder", temp / "home/.local/state/Kelvora/Logs/x.jsonl", logs, ErrorCase::unsafeProductStoreOutput, "",
         "Logs/Kelvora"},
        {"database in other case", temp / "db" / "IMPORT-AI.SQLITE-wal", Protection::none,
         ErrorCase::unsafePathCollision, "", ""},
        {"relative", "out.jsonl", Protection::none, ErrorCase::secureOutputWriteFailed,
         "output must be an absolute file path", ""},
        {"folder as file", fs::path(temp.path().native() + "/.."), Protection::none, ErrorCase::secureOutputWriteFailed,
         "output must be an absolute file path", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case passes the database and its -wal sidecar as the paths the output must avoid.
        auto result = write("x", c.target, {database, fs::path(database.native() + "-wal")}, c.protection);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.kind) << result.error().description();
        EXPECT_TRUE(result.error().text.starts_with(c.textStart)) << result.error().description();
        EXPECT_TRUE(result.error().protectedStore.starts_with(c.protectedStoreStart)) << result.error().description();
    }
    // The parent-link case must not have written through the link into the real folder.
    EXPECT_FALSE(fs::exists(temp / "real" / "out.jsonl"));
}

TEST(VerifiedExportSecureOutput, TraversalRefusesALinkThatValidationCannotTellApart) {
    // "REAL" -> "real" passes the case-insensitive validation, so only the
    // no-follow traversal stands between the write and the link.
    ScopedTempDir temp;
    fs::create_directories(temp / "real");
    // The link target is relative, so "REAL" resolves to the sibling "real" inside the temp
    // folder.
    fs::create_directory_symlink("real", temp / "REAL");
    auto result = write("x", temp / "REAL" / "out.jsonl");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorCase::unsafeProductStoreOutput);
    // With O_DIRECTORY the kernel refuses the link as "not a directory".
    EXPECT_EQ(result.error().protectedStore,
              "no-follow output traversal rejected: open output directory component REAL [20] Not a directory");
    // The refusal happens before anything is staged or installed in the folder the link points to.
    EXPECT_FALSE(fs::exists(temp / "real" / "out.jsonl"));
    EXPECT_EQ(stagingFiles(temp / "real"), 0);
}

TEST(VerifiedExportSecureOutput, DescriptorPathOfARemovedFileIsNoPath) {
    ScopedTempDir temp;
    writeFile(temp / "gone", "x");
    UniqueFd fd(::open((temp / "gone").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    // While the file still has its name, descriptorPath maps the open descriptor back to that
    // path.
    EXPECT_EQ(Exporter::descriptorPath(fd.get()), temp / "gone");
    fs::remove(temp / "gone");
    // Once the name is removed, the descriptor stays open but descriptorPath yields no value.
    EXPECT_FALSE(Exporter::descriptorPath(fd.get()).has_value());
}

}  // namespace
}  // namespace secure_export_output_test
}  // namespace kelvora::test::verified_export
