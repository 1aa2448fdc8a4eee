/*
 * Checks the helpers that decide whether a location lies inside one of the product's own stores.
 * lexicallyNormalizedFileURL folds ".", ".." and repeated slashes in absolute paths.
 * canonicalFileURL resolves links component by component and keeps components that do not exist.
 * isProtectedProductStoreURL compares the canonical location with root folders drawn from the
 * account home, $HOME, an optional extra home and fixed install folders, ignoring letter case.
 * ProductStoreOperationScope caches those roots for one operation, while locations are still
 * resolved at every check.
 */
#include "engine/runtime/product_store_paths.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kelvora {
namespace product_store_paths_test {
namespace {

namespace fs = std::filesystem;
using namespace KelvoraRuntimeStorage;

TEST(LexicalNormalForm, Cases) {
    const struct {
        const char* input;
        std::optional<std::string> expected;
    } cases[] = {
        {"/a/./b/../c/", "/a/c"}, {"/../x", "/x"},       {"//a//b//", "/a/b"}, {"/", "/"},
        {"/a/b/../../..", "/"},   {"a/b", std::nullopt}, {"", std::nullopt},   {"./a", std::nullopt},
    };
    // Only absolute paths are accepted. A ".." above the root stays at the root, and a relative or
    // empty path gives no value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto result = lexicallyNormalizedFileURL(c.input);
        ASSERT_EQ(result.has_value(), c.expected.has_value());
        if (result) {
            EXPECT_EQ(result->native(), *c.expected);
        }
    }
    // A path with an embedded NUL byte is rejected.
    EXPECT_FALSE(lexicallyNormalizedFileURL(std::string("/a\0b", 4)));
}

TEST(CanonicalForm, ResolvesLinksOnTheWayAndKeepsMissingComponents) {
    test::ScopedTempDir dir;
    const fs::path t = dir.path();
    fs::create_directories(t / "private/tmp");
    // A relative link destination is read from the link's own folder, so tmp leads to
    // t/private/tmp.
    fs::create_symlink("private/tmp", t / "tmp");  // relative destination
    EXPECT_EQ(canonicalFileURL(t / "tmp/x/y")->native(), (t / "private/tmp/x/y").native());

    fs::create_directories(t / "d");
    // "../e" from d gives t/e even though e does not exist.
    fs::create_symlink("../e", t / "d/L");  // resolves lexically from d
    EXPECT_EQ(canonicalFileURL(t / "d/L")->native(), (t / "e").native());

    fs::create_symlink(t / "private", t / "abs");  // absolute destination, last component
    EXPECT_EQ(canonicalFileURL(t / "abs")->native(), (t / "private").native());
    EXPECT_EQ(canonicalFileURL(t / "abs/../d/./L")->native(), (t / "e").native());

    // ".." steps back from where a link led, not from the link's own folder.
    fs::create_directories(t / "deep/down");
    fs::create_symlink(t / "deep/down", t / "d/into");
    // The ".." applies after "into" has been replaced by deep/down, so it steps back to deep.
    EXPECT_EQ(canonicalFileURL(t / "d/into/../x")->native(), (t / "deep/x").native());
    EXPECT_EQ(canonicalFileURL(t / "d/into/../../deep/./down/..")->native(), (t / "deep").native());
    // A missing component cannot be a link, so the ".." after it simply removes it.
    EXPECT_EQ(canonicalFileURL(t / "d/missing/../x")->native(), (t / "d/x").native());

    EXPECT_FALSE(canonicalFileURL("relative/path"));
}

TEST(CanonicalForm, LinkLoopsAndLongChains) {
    test::ScopedTempDir dir;
    const fs::path t = dir.path();
    fs::create_symlink(t / "b", t / "a");
    fs::create_symlink(t / "a", t / "b");
    // A link loop has no canonical form, yet the location still counts as protected.
    EXPECT_FALSE(canonicalFileURL(t / "a/x"));
    EXPECT_TRUE(isProtectedProductStoreURL(t / "a/x"));

    // chain N: l0 -> l1 -> ... -> l(N-1) -> target; N substitutions.
    fs::create_directories(t / "target");
    // A chain of 64 link substitutions resolves, but 65 gives no result.
    for (int length : {64, 65}) {
        SCOPED_TRACE(length);
        const fs::path chain = t / fmt::format("chain{}", length);
        fs::create_directories(chain);
        for (int i = 0; i < length; ++i) {
            const fs::path next = i + 1 == length ? t / "target" : chain / fmt::format("l{}", i + 1);
            fs::create_symlink(next, chain / fmt::format("l{}", i));
        }
        const auto result = canonicalFileURL(chain / "l0/file");
        if (length == 64) {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->native(), (t / "target/file").native());
        } else {
            EXPECT_FALSE(result);
        }
    }
}

// HOME is set to a folder with a non-ASCII name. Its all-uppercase and lowercase spellings both
// match, so case folding covers non-ASCII letters. A sibling whose name merely starts with a
// store's name does not match.
TEST(ProtectedProductStores, ContainmentIgnoresCaseAndFollowsLinks) {
    test::ScopedTempDir dir;
    const fs::path home = dir.path() / "Home-\xC3\x89lise";  // "Élise"
    fs::create_directories(home / ".cache/Kelvora");
    const test::ScopedEnv homeVariable("HOME", home.native());  // the default file manager's home
    const auto& fileManager = RuntimeFileManager::defaultManager();
    const fs::path upperHome = dir.path() / "HOME-\xC3\x89LISE";
    const fs::path lowerHome = dir.path() / "home-\xC3\xA9lise";  // "élise"

    const struct {
        fs::path path;
        bool isProtected;
    } cases[] = {
        {home / ".cache/Kelvora", true},
        {home / ".cache/Kelvora2", false},
        {home / ".cache/kelvora/x", true},
        {upperHome / ".CACHE/KELVORA/x", true},
        {lowerHome / ".cache/Kelvora/x", true},
        {home / ".cache/DoviSelvane/y", true},
        {home / ".local/share/Kelvora/AIData/import-ai.sqlite", true},
        {home / ".local/share/Kelvora Dev/x", false},
        {home / ".local/state/Kelvora/Logs/kelvora.log", true},
        {home / ".config/Kelvora/defaults.json", true},
        {home / ".config/other", false},
        {"/opt/kelvora/bin/kelvora", true},
        {"/opt/kelvora-dev", true},
        {"/opt/dovi selvane/share", true},
        {dir.path() / "elsewhere", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.native());
        EXPECT_EQ(isProtectedProductStoreURL(c.path, fileManager), c.isProtected);
    }

    // A folder outside the product folders that links into one is inside.
    fs::create_symlink(home / ".cache/Kelvora", dir.path() / "innocent");
    // The link is resolved before the containment check, so a path through it counts as inside.
    EXPECT_TRUE(isProtectedProductStoreURL(dir.path() / "innocent/sub", fileManager));
}

TEST(ProtectedProductStores, ExtraHomeAddsItsFoldersAndListOrder) {
    test::ScopedTempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path extra = dir.path() / "extra";
    const test::ScopedEnv homeVariable("HOME", home.native());
    const auto& fileManager = RuntimeFileManager::defaultManager();

    EXPECT_FALSE(isProtectedProductStoreURL(extra / ".cache/Kelvora/x", fileManager));
    EXPECT_TRUE(isProtectedProductStoreURL(extra / ".cache/Kelvora/x", fileManager, extra));
    EXPECT_TRUE(isProtectedProductStoreURL(home / ".cache/Kelvora/x", fileManager));

    const auto roots = protectedProductStoreRoots(fileManager, extra);
    // Each home contributes 7 roots: the account home if one exists, then $HOME, then the extra
    // home. 5 fixed roots follow, so 3 homes give 26 roots.
    const std::size_t homes = currentAccountHomeDirectory() ? 3 : 2;
    ASSERT_EQ(roots.size(), homes * 7 + 5);
    // With an account home its block comes first, and $HOME's block starts at 7; without one, it
    // starts at 0.
    const std::size_t first = (homes - 2) * 7;  // $HOME's folders follow the account home's
    const char* expected[] = {".local/share/Kelvora", ".local/share/DoviSelvane", ".cache/Kelvora",
                              ".cache/DoviSelvane",   ".local/state/Kelvora/Logs", ".local/state/DoviSelvane/Logs",
                              ".config/Kelvora"};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(roots[first + i], home / expected[i]);
        EXPECT_EQ(roots[first + 7 + i], extra / expected[i]);
    }
    // The fixed roots begin right after the home blocks.
    EXPECT_EQ(roots[homes * 7], fs::path("/opt/kelvora"));
}

// An injected file manager cannot drop the real home's folders from the list.
TEST(ProtectedProductStores, InjectedFileManagerKeepsDefaultHome) {
    class OtherHome : public RuntimeFileManager {
    public:
        // Only the file manager's home is overridden; HOME still points at the temporary folder.
        fs::path homeDirectoryForCurrentUser() const override { return "/elsewhere"; }
    };
    test::ScopedTempDir dir;
    const test::ScopedEnv homeVariable("HOME", dir.path().native());
    EXPECT_TRUE(isProtectedProductStoreURL(dir.path() / ".config/Kelvora/defaults.json", OtherHome()));
}

// Within one operation the roots are worked out once; the location under
// test is still resolved at every check, and the next operation sees the
// roots as they are then.
TEST(ProtectedProductStores, OperationScopeSharesRootsButNotLocations) {
    test::ScopedTempDir dir;
    fs::create_directories(dir.path() / "a/.cache/Kelvora");
    fs::create_directories(dir.path() / "b/.cache/Kelvora");
    fs::create_symlink(dir.path() / "a", dir.path() / "home");
    const test::ScopedEnv homeVariable("HOME", (dir.path() / "home").native());
    const auto& fileManager = RuntimeFileManager::defaultManager();
    {
        ProductStoreOperationScope operation;
        const auto stores = protectedProductStores(fileManager, std::nullopt);
        EXPECT_TRUE(stores->contains(dir.path() / "a/.cache/Kelvora/x", fileManager));
        {
            ProductStoreOperationScope inner;  // nested scopes share the outer one
            // A nested scope returns the very same roots object.
            EXPECT_EQ(protectedProductStores(fileManager, std::nullopt), stores);
        }
        // A different extra home is a different key and gets its own roots.
        EXPECT_NE(protectedProductStores(fileManager, dir.path() / "b"), stores);  // another home: its own roots

        // A link planted during the operation is followed at the next check.
        fs::create_symlink(dir.path() / "a/.cache/Kelvora", dir.path() / "innocent");
        EXPECT_TRUE(isProtectedProductStoreURL(dir.path() / "innocent/sub", fileManager));

        // The home is moved during the operation: this operation keeps its roots.
        fs::remove(dir.path() / "home");
        fs::create_symlink(dir.path() / "b", dir.path() / "home");
        // The scope still holds the roots from when home led to a, so b's store is not yet
        // protected.
        EXPECT_EQ(protectedProductStores(fileManager, std::nullopt), stores);
        EXPECT_FALSE(isProtectedProductStoreURL(dir.path() / "b/.cache/Kelvora/x", fileManager));
    }
    // The next operation works them out again.
    EXPECT_TRUE(isProtectedProductStoreURL(dir.path() / "b/.cache/Kelvora/x", fileManager));
    // Once the scope ends, the roots follow the moved link: b is protected and a is not.
    EXPECT_FALSE(isProtectedProductStoreURL(dir.path() / "a/.cache/Kelvora/x", fileManager));
}

// The account home comes from the account database, not from HOME, and it is an absolute path.
TEST(AccountHome, IsTheAccountDatabaseEntryNotHomeVariable) {
    test::ScopedEnv home("HOME", "/nonexistent-home-variable");
    const auto account = currentAccountHomeDirectory();
    ASSERT_TRUE(account);
    EXPECT_NE(account->native(), "/nonexistent-home-variable");
    EXPECT_EQ(account->native().front(), '/');
}

}  // namespace
}  // namespace product_store_paths_test
}  // namespace kelvora
