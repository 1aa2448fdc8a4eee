// The three answers of SecureDirectory::existence: a caller that must not
// overwrite what it cannot see needs "absent" to mean absent.

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "engine/runtime/secure_directory.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace secure_directory_existence_test {
namespace {

namespace fs = std::filesystem;
using Existence = KelvoraRuntimeStorage::SecureDirectory::Existence;

TEST(SecureDirectoryExistence, PresentAbsentOrAnOpenQuestion) {
    test::ScopedTempDir temp;
    test::ScopedEnv env("KELVORA_RUNTIME_STORAGE_ROOT", (temp / "runtime").string());
    const fs::path root = temp / "store";
    fs::create_directories(root / "ab");
    test::writeFile(root / "ab" / "file.json", "{}");
    test::writeFile(root / "ab" / "linked.json", "{}");
    ASSERT_EQ(::link((root / "ab" / "linked.json").c_str(), (root / "ab" / "second.json").c_str()), 0);
    fs::create_directories(root / "ab" / "folder.json");
    fs::create_symlink(root / "ab" / "file.json", root / "ab" / "symlink.json");
    test::writeFile(root / "notafolder", "x");
    fs::create_directory_symlink(root / "ab", root / "cd");

    auto directory = KelvoraRuntimeStorage::secureDirectory(root, false);
    ASSERT_TRUE(directory);
    struct Case {
        const char* path;
        Existence expected;
    } cases[] = {
        {"ab/file.json", Existence::present},
        {"ab/missing.json", Existence::absent},
        {"zz/missing.json", Existence::absent},       // the shard folder is missing too
        {"ab/linked.json", Existence::error},         // two links: never read or replaced
        {"ab/folder.json", Existence::error},         // something else stands there
        {"ab/symlink.json", Existence::error},
        {"notafolder/file.json", Existence::error},   // a file where a folder should be
        {"cd/file.json", Existence::error},           // a link where a folder should be
        {"../store/ab/file.json", Existence::error},  // refused without touching the disk
    };
    for (const auto& c : cases) EXPECT_EQ(directory->existence(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace secure_directory_existence_test
}  // namespace kelvora
