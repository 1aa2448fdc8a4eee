/*
 * Exercises the SecureDirectory handle that secureDirectory returns, on a throwaway tree where the
 * storage-root variable points at the temporary folder and HOME at its "home" subfolder, so the
 * product stores under home/.cache/Kelvora and home/.local/share/Kelvora are safe to create. Each
 * test opens a folder through the handle, then changes the disk behind the handle's back with
 * std::filesystem or raw POSIX calls, and checks both the handle's answers and what is left on
 * disk. The two locking tests run an appender on a second thread and poll /proc/locks until it is
 * waiting, and only then release or rotate the file. modeOf and temporaryLeftovers inspect
 * permission bits and leftover dot-temporaries.
 */
#include "engine/runtime/secure_directory.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kelvora {
namespace secure_directory_test {
namespace {

namespace fs = std::filesystem;
using namespace KelvoraRuntimeStorage;

// Uses lstat, so a symbolic link reports its own mode rather than its target's; 07777 keeps the
// permission, setuid, setgid and sticky bits and drops the file-type bits. A failed lstat is only
// an EXPECT, so the zeroed stat then yields mode 0.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Dot-files left behind by an atomic write anywhere below `dir`.
std::vector<std::string> temporaryLeftovers(const fs::path& dir) {
    std::vector<std::string> found;
    // Matches names that start with "." and end with ".tmp", the shape of the temporaries an
    // atomic write leaves; a failed write must leave none of them anywhere below dir.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().native();
        if (name.starts_with(".") && name.ends_with(".tmp")) found.push_back(entry.path().native());
    }
    return found;
}

// Members are initialised in declaration order: temp exists before the two environment overrides
// that point into it, and home is computed before HOME is set to it.
class SecureDirectoryTest : public ::testing::Test {
protected:
    test::ScopedTempDir temp;
    // Points the runtime storage root into the temporary folder, so nothing a test opens touches
    // the real account's storage.
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", temp.path().native()};
    fs::path home = temp.path() / "home";
    // Product stores are found below HOME, so the tests that move folders into home/.cache/Kelvora
    // or home/.local/share/Kelvora stay inside temp.
    test::ScopedEnv homeVariable{"HOME", home.native()};
    const RuntimeFileManager& fileManager = RuntimeFileManager::defaultManager();
    fs::path work = temp.path() / "work";

    // Opens or, by default, creates the folder with the shared default file manager; a refused
    // path yields nullptr.
    std::shared_ptr<SecureDirectory> open(const fs::path& path, bool create = true) {
        return secureDirectory(path, create, fileManager);
    }
};

TEST_F(SecureDirectoryTest, OpeningWalksWithoutLinksAndCreatesPrivateFolders) {
    const fs::path deep = work / "a" / "b" / "c";
    // Without create, a missing path is refused and not one level of it is made.
    EXPECT_EQ(open(deep, false), nullptr);
    EXPECT_FALSE(fs::exists(work));

    const auto dir = open(deep);
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->url(), deep);
    // Creating makes every missing level, including work itself, with mode 0700.
    for (const auto& level : {work, work / "a", work / "a/b", deep}) EXPECT_EQ(modeOf(level), 0700u) << level;

    // A link as the last component, as a middle component, or as the parent of a level still to be
    // made is refused; the last case must also not create "new" inside the link's target.
    fs::create_symlink(work / "a", temp.path() / "link");
    EXPECT_EQ(open(temp.path() / "link"), nullptr);
    EXPECT_EQ(open(temp.path() / "link/b"), nullptr);
    EXPECT_EQ(open(temp.path() / "link/new"), nullptr);
    EXPECT_FALSE(fs::exists(work / "a/new"));
    EXPECT_EQ(open("relative/path"), nullptr);
    // An absolute path with "." and ".." components that ends at the existing deep folder opens.
    EXPECT_NE(open(work / "a/./b/../b/c", false), nullptr);

    // A folder inside a product store is refused even though it exists.
    fs::create_directories(home / ".cache/Kelvora/x");
    // home/.cache/Kelvora/x exists and is a plain folder, yet opening it fails because it lies
    // inside a product store.
    EXPECT_EQ(open(home / ".cache/Kelvora/x", false), nullptr);
    // Also when it is reached through a name that only differs in case.
    fs::create_symlink(home / ".cache/Kelvora", temp.path() / "innocent");
    // The link itself is outside every store, but the folder it reaches is inside one, so the
    // refusal cannot rest on the spelling of the path alone.
    EXPECT_EQ(open(temp.path() / "innocent/x", false), nullptr);
}

TEST_F(SecureDirectoryTest, AccountHomeBehindLinkIsWalkedResolved) {
    const fs::path realHome = temp.path() / "data/users/me";
    fs::create_directories(realHome / "sub");
    fs::create_symlink(realHome, temp.path() / "me");
    fs::create_symlink(realHome / "sub", realHome / "sublink");
    const fs::path linkedHome = temp.path() / "me";

    // Only the home prefix is resolved through its link: me/.local/share/Kelvora becomes
    // data/users/me/.local/share/Kelvora.
    EXPECT_EQ(descriptorTraversalFileURL(linkedHome / ".local/share/Kelvora", linkedHome),
              realHome / ".local/share/Kelvora");
    EXPECT_EQ(descriptorTraversalFileURL(linkedHome, linkedHome), realHome);
    // me2 shares the characters "me" with the home path but not a whole component, so it is
    // returned unmapped.
    EXPECT_EQ(descriptorTraversalFileURL(temp.path() / "me2/x", linkedHome), temp.path() / "me2/x");
    // Paths outside home come back lexically normalised: other/./x/.. becomes other.
    EXPECT_EQ(descriptorTraversalFileURL(temp.path() / "other/./x/..", linkedHome), temp.path() / "other");
    // A relative path has no mapping and yields an empty optional.
    EXPECT_FALSE(descriptorTraversalFileURL("relative", linkedHome));

    // The resolved prefix opens; a link below it is still refused.
    const auto mapped = descriptorTraversalFileURL(linkedHome / "sub", linkedHome);
    ASSERT_TRUE(mapped);
    EXPECT_NE(open(*mapped, false), nullptr);
    // sublink lies below the resolved prefix, so it is not resolved: it maps to realHome/sublink,
    // and opening that is refused because its last component is a link.
    const auto below = descriptorTraversalFileURL(linkedHome / "sublink", linkedHome);
    ASSERT_TRUE(below);
    EXPECT_EQ(*below, realHome / "sublink");
    EXPECT_EQ(open(*below, false), nullptr);
}

TEST_F(SecureDirectoryTest, ValidationHookRunsOnceAndIsCheckedAgain) {
    int runs = 0;
    // The hook runs once, after the folder has been opened.
    EXPECT_NE(secureDirectory(work, true, fileManager, std::nullopt, [&] { ++runs; }), nullptr);
    EXPECT_EQ(runs, 1);

    fs::create_directories(temp.path() / "real");
    fs::create_symlink(temp.path() / "real", temp.path() / "link");
    // An open refused for the link never reaches the hook, so runs stays at 1.
    EXPECT_EQ(secureDirectory(temp.path() / "link", true, fileManager, std::nullopt, [&] { ++runs; }), nullptr);
    EXPECT_EQ(runs, 1);

    // The hook moves the opened folder into a product store: the second check refuses it.
    fs::create_directories(home / ".cache/Kelvora");
    // The hook renames the freshly opened folder into a product store; the result is nullptr, so
    // the store check runs again after the hook.
    const auto moved = secureDirectory(work, true, fileManager, std::nullopt,
                                       [&] { fs::rename(work, home / ".cache/Kelvora/work"); });
    EXPECT_EQ(moved, nullptr);
}

TEST_F(SecureDirectoryTest, RefusedRelativePathsFailEveryOperation) {
    const auto dir = open(work);
    ASSERT_NE(dir, nullptr);
    // In order: empty, absolute, doubled slash, trailing slash, "./" prefix, "." and ".."
    // components, a lone ".." and a lone "." — each must fail every operation below.
    for (const char* path : {"", "/a", "a//b", "a/", "./a", "a/./b", "a/../b", "..", "."}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(dir->writeDataAtomically("x", path, 0600));
        EXPECT_FALSE(dir->appendData("x", path, 0600));
        EXPECT_FALSE(dir->readData(path));
        EXPECT_FALSE(dir->fileExists(path));
        EXPECT_FALSE(dir->fileSize(path));
        EXPECT_FALSE(dir->fileModificationDate(path));
        EXPECT_FALSE(dir->remove(path, StorageNodeKind::file));
        EXPECT_FALSE(dir->moveFile(path, "target"));
        EXPECT_FALSE(dir->moveFile("target", path));
        EXPECT_FALSE(dir->createExclusiveFile(path, true, 0600));
        EXPECT_EQ(dir->subdirectory(path, true), nullptr);
        EXPECT_FALSE(dir->removeDirectoryRecursively(path));
        EXPECT_FALSE(dir->touchAccessDate(path, Date::now()));
    }
    // None of the refused calls may create anything, not even an intermediate folder.
    EXPECT_TRUE(fs::is_empty(work));

    // A well-formed nested path creates its missing folders with 0700 and the file with the mode
    // given.
    ASSERT_TRUE(dir->writeDataAtomically("{}", "a/b/c.json", 0600));
    EXPECT_EQ(modeOf(work / "a"), 0700u);
    EXPECT_EQ(modeOf(work / "a/b"), 0700u);
    EXPECT_EQ(modeOf(work / "a/b/c.json"), 0600u);
    EXPECT_EQ(dir->readData("a/b/c.json"), "{}");
}

// A symbolic link to a regular file, a file with a second hard link and a
// directory: nothing may read, replace, append to, touch or remove them as files.
TEST_F(SecureDirectoryTest, LinksHardLinksAndDirectoriesAreNotFiles) {
    const auto dir = open(work);
    ASSERT_NE(dir, nullptr);
    test::writeFile(work / "real.json", "real");
    fs::create_symlink(work / "real.json", work / "symlink.json");
    test::writeFile(work / "hard.json", "hard");
    fs::create_hard_link(work / "hard.json", work / "hard-twin.json");
    fs::create_directories(work / "folder.json");
    // Opening a named pipe waits for its other end: it must be refused, not waited on.
    ASSERT_EQ(::mkfifo((work / "pipe.json").c_str(), 0600), 0);

    // hard.json is a regular file, but its link count of 2 is enough to refuse it.
    for (const char* name : {"symlink.json", "hard.json", "folder.json", "pipe.json"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(dir->readData(name));
        EXPECT_FALSE(dir->fileExists(name));
        EXPECT_FALSE(dir->fileSize(name));
        EXPECT_FALSE(dir->writeDataAtomically("new", name, 0600));
        EXPECT_FALSE(dir->appendData("new", name, 0600));
        EXPECT_FALSE(dir->touchAccessDate(name, Date::now()));
        EXPECT_FALSE(dir->remove(name, StorageNodeKind::file));
        EXPECT_FALSE(dir->moveFile(name, "moved.json"));
        // Each name is refused as a move target too, so real.json must not replace the link, the
        // twin, the folder or the pipe.
        EXPECT_FALSE(dir->moveFile("real.json", name));
        EXPECT_FALSE(dir->createExclusiveFile(name, true, 0600));
    }
    EXPECT_TRUE(fs::is_symlink(work / "symlink.json"));
    EXPECT_EQ(test::readFile(work / "real.json"), "real");
    EXPECT_EQ(test::readFile(work / "hard.json"), "hard");
    EXPECT_EQ(fs::hard_link_count(work / "hard.json"), 2u);
    EXPECT_TRUE(fs::is_directory(work / "folder.json"));
    EXPECT_TRUE(fs::is_fifo(work / "pipe.json"));
    EXPECT_FALSE(fs::exists(work / "moved.json"));
    // The failed atomic writes above must have removed their temporaries.
    EXPECT_TRUE(temporaryLeftovers(work).empty());

    // A link as a folder on the way is refused as well.
    fs::create_directories(temp.path() / "elsewhere");
    fs::create_symlink(temp.path() / "elsewhere", work / "linked-folder");
    // The link is the folder on the way to the file, not the file itself; both writes and
    // subdirectory refuse it and elsewhere stays empty.
    EXPECT_FALSE(dir->writeDataAtomically("x", "linked-folder/file.json", 0600));
    EXPECT_FALSE(dir->appendData("x", "linked-folder/file.json", 0600));
    EXPECT_EQ(dir->subdirectory("linked-folder", true), nullptr);
    EXPECT_TRUE(fs::is_empty(temp.path() / "elsewhere"));
}

TEST_F(SecureDirectoryTest, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
    const auto dir = open(work);
    ASSERT_NE(dir, nullptr);
    ASSERT_TRUE(dir->writeDataAtomically("first", "state.json", 0600));
    // A second write replaces the first, and the file takes the new write's mode.
    ASSERT_TRUE(dir->writeDataAtomically("second", "state.json", 0644));
    EXPECT_EQ(test::readFile(work / "state.json"), "second");
    // umask(umask(0)) reads the current mask by setting 0 and restoring it; with mask 022 the
    // expected mode is 0644, with 077 it is 0600.
    EXPECT_EQ(modeOf(work / "state.json"), 0644u & ~static_cast<mode_t>(::umask(::umask(0))));
    EXPECT_EQ(dir->readData("state.json"), "second");
    // "second" is 6 bytes.
    EXPECT_EQ(dir->fileSize("state.json"), 6);
    EXPECT_TRUE(dir->writeDataAtomically("", "empty.json", 0600));
    // An empty write yields an empty string, not an absent optional.
    EXPECT_EQ(dir->readData("empty.json"), std::optional<std::string>(""));
    EXPECT_TRUE(temporaryLeftovers(work).empty());

    // Force the write itself to fail after the temporary file exists: a file
    // size limit below the data's size.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ was set to be ignored above, so that writing past RLIMIT_FSIZE makes the write call
    // fail instead of killing the test process.
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The data is 26 bytes against a 4-byte limit, so the write fails after the temporary file has
    // been created.
    const bool written = dir->writeDataAtomically("far too long for the limit", "state.json", 0600);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    // The limit and the signal are restored before any expectation, so a failure cannot leave the
    // rest of the process limited.
    EXPECT_FALSE(written);
    EXPECT_EQ(test::readFile(work / "state.json"), "second");
    // The old "second" stays and the temporary of the failed write is gone.
    EXPECT_TRUE(temporaryLeftovers(work).empty());
}

TEST_F(SecureDirectoryTest, AppendCreatesPrivateFileAndSerialisesWriters) {
    const auto dir = open(work);
    ASSERT_NE(dir, nullptr);
    // The first append creates both the missing Logs folder (0700) and the file (0600).
    ASSERT_TRUE(dir->appendData("one\n", "Logs/app.log", 0600));
    EXPECT_EQ(modeOf(work / "Logs"), 0700u);
    EXPECT_EQ(modeOf(work / "Logs/app.log"), 0600u);

    // 200 'x' plus a newline: 201 bytes per line.
    const std::string line = std::string(200, 'x') + "\n";
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) EXPECT_TRUE(dir->appendData(line, "Logs/app.log", 0600));
        });
    for (auto& writer : writers) writer.join();
    const auto contents = dir->readData("Logs/app.log");
    ASSERT_TRUE(contents);
    // 4 bytes of "one\n" plus 4 threads times 100 appends of 201 bytes: 4 + 80400 = 80404.
    EXPECT_EQ(contents->size(), 4 + 400 * line.size());
    EXPECT_EQ(contents->substr(4), [&] {
        std::string all;
        for (int i = 0; i < 400; ++i) all += line;
        return all;
    }());
}

// The lock is an open-file-description lock over the whole file: while another
// description holds it, a non-blocking attempt on a new description fails.
TEST_F(SecureDirectoryTest, AppendLockIsExclusiveAcrossDescriptions) {
    const auto dir = open(work);
    ASSERT_NE(dir, nullptr);
    ASSERT_TRUE(dir->appendData("x", "app.log", 0600));
    // A separate open gives a separate open file description, so its lock conflicts with the one
    // appendData takes.
    UniqueFd holder(::open((work / "app.log").c_str(), O_WRONLY | O_CLOEXEC));
    // Zero-initialisation gives l_whence SEEK_SET, l_start 0 and l_len 0, which covers the whole
    // file, and l_pid 0, which OFD locks require.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    ASSERT_EQ(::fcntl(holder.get(), F_OFD_SETLK, &lock), 0);

    // This append must block on the held lock until it is released below.
    std::thread appender([&] { EXPECT_TRUE(dir->appendData("y", "app.log", 0600)); });
    // Wait until the kernel lists the appender as blocked on this file's lock
    // ("->" lines of /proc/locks); until release nothing may be written.
    struct stat st {};
    ASSERT_EQ(::stat((work / "app.log").c_str(), &st), 0);
    // /proc/locks prints a device:inode field; the leading colon and trailing space keep an inode
    // that merely contains these digits from matching.
    const std::string inode = fmt::format(":{} ", st.st_ino);
    // An appender that does not wait shows up as changed contents instead.
    for (bool blocked = false; !blocked && test::readFile(work / "app.log") == "x";) {
        // A waiter's line carries "->"; the loop also ends if the file's contents change, which
        // the next check then reports as an appender that did not wait.
        std::istringstream locks(test::readFile("/proc/locks"));
        for (std::string entry; std::getline(locks, entry);)
            if (entry.find("->") != std::string::npos && entry.find(inode) != std::string::npos) blocked = true;
        if (!blocked) std::this_thread::yield();
    }
    // While the lock is held, nothing has been written.
    EXPECT_EQ(test::readFile(work / "app.log"), "x");
    lock.l_type = F_UNLCK;
    ASSERT_EQ(::fcntl(holder.get(), F_OFD_SETLK, &lock), 0);
    appender.join();
    // After release the blocked append lands: "x" then "y".
    EXPECT_EQ(test::readFile(work / "app.log"), "xy");
}

// Another process rotates the file while this appender waits for its lock:
// the appender must notice that the name now reaches a new file and append
// there, never to the generation that was moved aside.
TEST_F(SecureDirectoryTest, RotatingAppendFollowsARotationMadeWhileWaiting) {
    const auto dir = open(work);
    ASSERT_NE(dir, nullptr);
    ASSERT_TRUE(dir->appendData("old generation\n", "app.log", 0600));
    UniqueFd holder(::open((work / "app.log").c_str(), O_WRONLY | O_CLOEXEC));
    struct flock lock {};
    lock.l_type = F_WRLCK;
    ASSERT_EQ(::fcntl(holder.get(), F_OFD_SETLK, &lock), 0);

    // Limit 100: the 20 bytes of "new generation\nline\n" stay below it, so this call only
    // appends.
    std::thread appender([&] { EXPECT_TRUE(dir->appendDataRotating("line\n", "app.log", 0600, 100)); });
    struct stat st {};
    ASSERT_EQ(::stat((work / "app.log").c_str(), &st), 0);
    const std::string inode = fmt::format(":{} ", st.st_ino);
    // Same wait as in the exclusive-lock test: until the appender blocks or the file changes.
    for (bool blocked = false; !blocked && test::readFile(work / "app.log") == "old generation\n";) {
        std::istringstream locks(test::readFile("/proc/locks"));
        for (std::string entry; std::getline(locks, entry);)
            if (entry.find("->") != std::string::npos && entry.find(inode) != std::string::npos) blocked = true;
        if (!blocked) std::this_thread::yield();
    }
    // The other writer's rotation, under its lock.
    fs::rename(work / "app.log", work / "app.log.1");
    // Rotation done by hand while the lock is held: the old file moves to ".1" and a new one takes
    // the name.
    test::writeFile(work / "app.log", "new generation\n");
    lock.l_type = F_UNLCK;
    ASSERT_EQ(::fcntl(holder.get(), F_OFD_SETLK, &lock), 0);
    appender.join();
    EXPECT_EQ(test::readFile(work / "app.log.1"), "old generation\n");
    // The append reached the new file under the name, not the generation moved to ".1".
    EXPECT_EQ(test::readFile(work / "app.log"), "new generation\nline\n");

    // At the limit the file moves aside (replacing the older ".1") and the
    // data starts a new one; a ".1" that is not a plain file stops rotation.
    ASSERT_TRUE(dir->appendDataRotating("next\n", "app.log", 0600, 10));
    // The 20-byte file has reached the 10-byte limit, so it replaced the old ".1" and "next\n"
    // started a new file.
    EXPECT_EQ(test::readFile(work / "app.log.1"), "new generation\nline\n");
    EXPECT_EQ(test::readFile(work / "app.log"), "next\n");
    fs::remove(work / "app.log.1");
    // ".1" is now a dangling link, so rotation cannot move the 5-byte file onto it.
    fs::create_symlink(work / "elsewhere", work / "app.log.1");
    // Rotation is due at limit 1 but blocked, so the whole append fails and "lost" is not written.
    EXPECT_FALSE(dir->appendDataRotating("lost\n", "app.log", 0600, 1));
    EXPECT_EQ(test::readFile(work / "app.log"), "next\n");
    // The link's target was not created through it.
    EXPECT_FALSE(fs::exists(work / "elsewhere"));
}

TEST_F(SecureDirectoryTest, RemoveMoveAndExclusiveCreate) {
    const auto dir = open(work);
    ASSERT_NE(dir, nullptr);
    // A missing file in an existing folder counts as removed; a missing parent folder is a
    // failure.
    EXPECT_TRUE(dir->remove("absent.json", StorageNodeKind::file));
    EXPECT_FALSE(dir->remove("missing-folder/absent.json", StorageNodeKind::file));
    fs::create_directories(work / "full/inner");
    // Wrong kind fails, a non-empty folder fails as a directory, and only the empty inner folder
    // is removed.
    EXPECT_FALSE(dir->remove("full", StorageNodeKind::file));
    EXPECT_FALSE(dir->remove("full", StorageNodeKind::directory));
    EXPECT_TRUE(dir->remove("full/inner", StorageNodeKind::directory));
    EXPECT_FALSE(fs::exists(work / "full/inner"));

    test::writeFile(work / "a.json", "a");
    test::writeFile(work / "b.json", "b");
    // A move replaces an existing target: b.json now holds "a".
    EXPECT_TRUE(dir->moveFile("a.json", "b.json"));
    EXPECT_EQ(test::readFile(work / "b.json"), "a");
    EXPECT_FALSE(fs::exists(work / "a.json"));
    // A missing source fails; a folder as target fails and leaves both names in place.
    EXPECT_FALSE(dir->moveFile("a.json", "c.json"));
    EXPECT_FALSE(dir->moveFile("b.json", "full"));
    EXPECT_TRUE(fs::exists(work / "b.json"));
    EXPECT_TRUE(fs::is_directory(work / "full"));
    // The target's missing folders are created, with 0700.
    EXPECT_TRUE(dir->moveFile("b.json", "x/y/b.json"));
    EXPECT_EQ(modeOf(work / "x/y"), 0700u);
    EXPECT_TRUE(dir->remove("x/y/b.json", StorageNodeKind::file));

    {
        // The descriptor closes at the end of this block, before the file is inspected.
        UniqueFd created = dir->createExclusiveFile("p/preview.jpg", false, 0600);
        ASSERT_TRUE(created);
        ASSERT_EQ(::write(created.get(), "jpeg", 4), 4);
    }
    EXPECT_EQ(modeOf(work / "p/preview.jpg"), 0600u);
    // With false an existing file is refused and its contents kept; with true it is opened and
    // truncated to empty.
    EXPECT_FALSE(dir->createExclusiveFile("p/preview.jpg", false, 0600));
    EXPECT_EQ(test::readFile(work / "p/preview.jpg"), "jpeg");
    EXPECT_TRUE(dir->createExclusiveFile("p/preview.jpg", true, 0600));
    EXPECT_EQ(test::readFile(work / "p/preview.jpg"), "");
}

TEST_F(SecureDirectoryTest, TouchSetsAccessDateOnly) {
    const auto dir = open(work);
    ASSERT_NE(dir, nullptr);
    test::writeFile(work / "f.json", "x");
    // Access time 1'000'000'000 s, modification time 1'100'000'000 s plus 250 ns.
    const struct timespec times[2] = {{1'000'000'000, 0}, {1'100'000'000, 250}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (work / "f.json").c_str(), times, 0), 0);

    // 1'200'000'000.5 is 1'200'000'000 seconds and 500'000'000 nanoseconds.
    const Date date = Date::fromUnixTime(1'200'000'000.5);
    ASSERT_TRUE(dir->touchAccessDate("f.json", date));
    struct stat st {};
    ASSERT_EQ(::stat((work / "f.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1'200'000'000);
    EXPECT_EQ(st.st_atim.tv_nsec, 500'000'000);
    // The modification time, nanoseconds included, must be left unchanged.
    EXPECT_EQ(st.st_mtim.tv_sec, 1'100'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 250);
    // A missing file cannot be touched.
    EXPECT_FALSE(dir->touchAccessDate("absent.json", date));
}

TEST_F(SecureDirectoryTest, ListingSkipsHiddenLinkedAndMultiplyLinkedFiles) {
    const auto dir = open(work);
    ASSERT_NE(dir, nullptr);
    fs::create_directories(work / "sub/deeper");
    test::writeFile(work / "x.json", "12345");
    test::writeFile(work / "sub/y.json", "1");
    test::writeFile(work / "sub/deeper/z.json", "");
    test::writeFile(work / ".hidden", "");
    test::writeFile(work / "sub/.tmpfile", "");
    test::writeFile(work / "hard.json", "");
    // Both hard.json and its twin now have two links, so neither is listed.
    fs::create_hard_link(work / "hard.json", work / "sub/hard-twin.json");
    fs::create_symlink(work / "x.json", work / "link.json");
    fs::create_directories(temp.path() / "outside");
    test::writeFile(temp.path() / "outside/o.json", "");
    fs::create_symlink(temp.path() / "outside", work / "linked-folder");
    // Access later than modification for x.json, earlier for sub/y.json.
    const struct timespec later[2] = {{1'700'000'000, 0}, {1'600'000'000, 0}};
    // x.json: access 1'700'000'000 after modification 1'600'000'000; sub/y.json: access
    // 1'500'000'000 before modification 1'650'000'000.
    const struct timespec earlier[2] = {{1'500'000'000, 0}, {1'650'000'000, 0}};
    ::utimensat(AT_FDCWD, (work / "x.json").c_str(), later, 0);
    ::utimensat(AT_FDCWD, (work / "sub/y.json").c_str(), earlier, 0);

    // Hidden files, the hard-linked pair, link.json and everything behind linked-folder are left
    // out.
    auto files = dir->regularFilesRecursively();
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.relativePath < b.relativePath; });
    // Only x.json, sub/y.json and sub/deeper/z.json remain.
    ASSERT_EQ(files.size(), 3u);
    // Each listing reads the folder from its start, however often it is asked.
    EXPECT_EQ(dir->regularFilesRecursively().size(), 3u);
    // z.json's times were not set, so its date is compared with itself and only path and size are
    // checked.
    EXPECT_EQ(files[0], (SecureRegularFile{"sub/deeper/z.json", 0, files[0].lastUsedAt}));
    EXPECT_EQ(files[1], (SecureRegularFile{"sub/y.json", 1, Date::fromUnixTime(1'650'000'000)}));
    // lastUsedAt is the later of the two times: 1'700'000'000 for x.json, 1'650'000'000 for
    // sub/y.json.
    EXPECT_EQ(files[2], (SecureRegularFile{"x.json", 5, Date::fromUnixTime(1'700'000'000)}));
}

TEST_F(SecureDirectoryTest, EntryNamesListEveryKindDirectlyInTheFolderUpToTheLimit) {
    const auto dir = open(work);
    ASSERT_NE(dir, nullptr);
    fs::create_directories(work / "sub");
    test::writeFile(work / "sub/below.json", "");
    test::writeFile(work / "a.json", "");
    test::writeFile(work / ".hidden", "");
    fs::create_symlink(temp.path(), work / "link");
    // Names are listed only directly in the folder: hidden entries and the link are included,
    // sub/below.json is not.
    auto names = dir->entryNames(10);
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "a.json", "link", "sub"}));
    // Four entries fit a limit of 4.
    EXPECT_TRUE(dir->entryNames(4));
    // One name more than the limit: no partial answer.
    EXPECT_EQ(dir->entryNames(3), std::nullopt);
}

TEST_F(SecureDirectoryTest, RecursiveRemovalLeavesLinksAndTheirFolders) {
    const auto dir = open(work);
    ASSERT_NE(dir, nullptr);
    fs::create_directories(work / "tree/a/b");
    fs::create_directories(work / "tree/c");
    test::writeFile(work / "tree/file.json", "");
    test::writeFile(work / "tree/c/file.json", "");
    test::writeFile(temp.path() / "target.json", "keep");
    fs::create_symlink(temp.path() / "target.json", work / "tree/a/b/link");

    // The link deep inside makes the removal fail, but the parts that could go are already gone.
    EXPECT_FALSE(dir->removeDirectoryRecursively("tree"));
    EXPECT_TRUE(fs::is_symlink(work / "tree/a/b/link"));
    EXPECT_FALSE(fs::exists(work / "tree/c"));
    EXPECT_FALSE(fs::exists(work / "tree/file.json"));
    // The link was removed neither through nor with its target.
    EXPECT_EQ(test::readFile(temp.path() / "target.json"), "keep");

    fs::remove(work / "tree/a/b/link");
    // Without the link the whole tree goes; removing a tree that is absent then fails.
    EXPECT_TRUE(dir->removeDirectoryRecursively("tree"));
    EXPECT_FALSE(fs::exists(work / "tree"));
    EXPECT_FALSE(dir->removeDirectoryRecursively("tree"));
}

TEST_F(SecureDirectoryTest, FolderMovedIntoProductStoreRefusesEverything) {
    const auto dir = open(work);
    ASSERT_NE(dir, nullptr);
    ASSERT_TRUE(dir->writeDataAtomically("x", "f.json", 0600));
    // The subdirectory handle reports the path it was opened at.
    const auto sub = dir->subdirectory("sub", true);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->url(), work / "sub");

    fs::create_directories(home / ".local/share/Kelvora");
    // Renaming work into home/.local/share/Kelvora leaves both handles pointing at a folder that
    // is now inside a product store.
    fs::rename(work, home / ".local/share/Kelvora/work");
    EXPECT_FALSE(dir->readData("f.json"));
    EXPECT_FALSE(dir->fileExists("f.json"));
    EXPECT_FALSE(dir->writeDataAtomically("y", "g.json", 0600));
    EXPECT_FALSE(dir->appendData("y", "g.json", 0600));
    // Listing reports nothing rather than failing.
    EXPECT_TRUE(dir->regularFilesRecursively().empty());
    EXPECT_EQ(dir->subdirectory("sub", false), nullptr);
    // The earlier child handle refuses too, and nothing is written into the store.
    EXPECT_FALSE(sub->writeDataAtomically("y", "g.json", 0600));
    EXPECT_FALSE(fs::exists(home / ".local/share/Kelvora/work/g.json"));
}

}  // namespace
}  // namespace secure_directory_test
}  // namespace kelvora
