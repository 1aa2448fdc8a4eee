// The photo editor hand-off after a verified copy: the stored command, the
// raw editor on PATH, the file manager, and the warnings of refused commands.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/executor.h"
#include "base/main_thread.h"
#include "support/temp_dir.h"
#include "workspace/copy/photo_editor_hand_off.h"

namespace kelvora::testing {
namespace {

using json = nlohmann::ordered_json;

// Records what the fake environment was asked to do, in call order: each spawn's argument list,
// each folder handed to the file manager and each warning line.
struct Recorded {
    std::vector<std::vector<std::string>> spawned;
    std::vector<std::string> revealed;
    std::vector<std::string> warnings;
};

// Each case sets a stored setting value and a PATH. It checks which route the hand-off takes: the
// stored command, the raw editor found on PATH, or revealing the folder.
TEST(PhotoEditorHandOff, ChoosesTheCommandTheRawEditorOrTheFileManager) {
    // Relative names are listed too: a search that asked for them would find them.
    const std::set<std::string> executables{"/opt/editor/bin/editor", "/opt/raw/bin/darktable", "./darktable",
                                            "darktable", "opt/raw/bin/darktable",
                                            "/opt/later/bin/darktable"};
    // stored is nullopt when no command is stored; warned expects exactly one warning, and
    // otherwise none.
    struct Case {
        const char* what;
        std::optional<json> stored;
        std::string path;
        bool spawnWorks;
        std::vector<std::string> spawned;  // empty: nothing spawned
        bool revealed;
        bool warned;
    };
    // The fallback argument list holds only the program's absolute path; the destination folder
    // reaches spawn separately.
    const std::vector<std::string> rawEditor{"/opt/raw/bin/darktable"};
    // Each refused stored command warns once and falls back to the raw editor: not an array,
    // empty, relative, not found, not executable, holding an empty entry, or 33 entries long. With
    // nothing stored there is no warning, and the first PATH entry holding darktable wins.
    // Relative and empty PATH entries are skipped even though the names they would form are
    // executable. When no editor is found, or the spawn fails, the folder is revealed.
    const std::vector<Case> cases{
        {"a valid command", json::array({"/opt/editor/bin/editor", "--open"}), "/opt/raw/bin", true,
         {"/opt/editor/bin/editor", "--open"}, false, false},
        {"a string, not an array", json("editor"), "/opt/raw/bin", true, rawEditor, false, true},
        {"an empty array", json::array(), "/opt/raw/bin", true, rawEditor, false, true},
        {"a relative program", json::array({"relative/bin"}), "/opt/raw/bin", true, rawEditor, false, true},
        {"a missing program", json::array({"/no/such"}), "/opt/raw/bin", true, rawEditor, false, true},
        {"not executable", json::array({"/etc/passwd"}), "/opt/raw/bin", true, rawEditor, false, true},
        {"an empty entry", json::array({"/opt/editor/bin/editor", ""}), "/opt/raw/bin", true, rawEditor, false, true},
        {"too many entries", json(std::vector<std::string>(33, "/opt/editor/bin/editor")), "/opt/raw/bin", true,
         rawEditor, false, true},
        {"the raw editor, first PATH entry holding it", std::nullopt, "/usr/bin:/opt/raw/bin:/opt/later/bin", true,
         rawEditor, false, false},
        {"relative PATH entries are skipped", std::nullopt, ".::opt/raw/bin", true, {}, true, false},
        {"no editor at all", std::nullopt, "/usr/bin", true, {}, true, false},
        {"a failing spawn", json::array({"/opt/editor/bin/editor"}), "", false, {"/opt/editor/bin/editor"}, true,
         false},
    };
    // Fresh executors, hook and records for each case, so nothing queued by one case runs in the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualExecutor pool;
        ManualExecutor mainQueue;
        // While the hook lives, main-thread work lands on mainQueue and runs only at
        // mainQueue.runAll().
        ScopedMainThreadHook hook(mainQueue);
        Recorded r;
        PhotoEditorHandOff::Environment e;
        e.storedCommand = [&] { return c.stored; };
        e.pathVariable = [&] { return std::optional<std::string>(c.path); };
        e.isExecutableFile = [&](const std::string& path) { return executables.contains(path); };
        // Also checks that every spawn gets the destination as its folder.
        e.spawn = [&](const std::filesystem::path& folder, const std::vector<std::string>& argv) {
            EXPECT_EQ(folder, "/backup/keepers");
            r.spawned.push_back(argv);
            return c.spawnWorks;
        };
        e.revealFolder = [&](const std::string& folder) { r.revealed.push_back(folder); };
        e.warn = [&](const std::string& line) { r.warnings.push_back(line); };
        e.executor = &pool;
        PhotoEditorHandOff handOff(e);
        handOff.handOff("/backup/keepers");
        // handOff only queues work on the pool, so the lookup and the spawn have not run yet.
        EXPECT_TRUE(r.spawned.empty()) << "nothing runs on the main thread";
        pool.runAll();
        // After the pool has run, a reveal is still waiting on the main queue.
        EXPECT_TRUE(r.revealed.empty()) << "the file manager opens on the main thread";
        mainQueue.runAll();

        if (c.spawned.empty()) {
            EXPECT_TRUE(r.spawned.empty());
        } else {
            ASSERT_EQ(r.spawned.size(), 1u);
            EXPECT_EQ(r.spawned[0], c.spawned);
        }
        EXPECT_EQ(r.revealed, c.revealed ? std::vector<std::string>{"/backup/keepers"} : std::vector<std::string>{});
        ASSERT_EQ(r.warnings.size(), c.warned ? 1u : 0u);
        // The warning must name the setting key whose value was refused.
        if (c.warned) EXPECT_NE(r.warnings[0].find("dovi.import.photoEditorCommand"), std::string::npos);
    }
}

// The real test of a program: a regular file this process may execute.
TEST(PhotoEditorHandOff, ExecutableTestAndTheRealPathSearch) {
    // bin holds an executable script, an empty file without an execute bit, and a directory named
    // like the program.
    test::ScopedTempDir temp;
    const auto bin = temp.path() / "bin";
    std::filesystem::create_directories(bin / "darktable.d");
    std::ofstream(bin / "darktable") << "#!/bin/sh\n";
    std::ofstream(bin / "plain") << "";
    ::chmod((bin / "darktable").c_str(), 0755);
    // Only the regular file with an execute bit passes; the directory fails even though
    // directories carry execute bits, and so does /etc/passwd.
    EXPECT_TRUE(isExecutableRegularFile((bin / "darktable").string()));
    EXPECT_FALSE(isExecutableRegularFile((bin / "plain").string()));
    EXPECT_FALSE(isExecutableRegularFile((bin / "darktable.d").string()));
    EXPECT_FALSE(isExecutableRegularFile("/etc/passwd"));
    // The entry that does not exist is passed over, and the search returns the full path inside
    // bin.
    EXPECT_EQ(findExecutableOnPath("darktable", "/no/such:" + bin.string(), isExecutableRegularFile),
              (bin / "darktable").string());
    // A directory matching the name is not a program, so the search finds nothing.
    EXPECT_EQ(findExecutableOnPath("darktable.d", bin.string(), isExecutableRegularFile), std::nullopt);
}

// Gone before its fallback lands: nothing is revealed.
TEST(PhotoEditorHandOff, AFallbackAfterTheOwnerIsGoneDoesNothing) {
    // The hand-off is destroyed inside the block before any queued work runs. With no executable
    // anywhere, that work would otherwise end in a reveal.
    ManualExecutor pool;
    ManualExecutor mainQueue;
    ScopedMainThreadHook hook(mainQueue);
    int revealed = 0;
    {
        PhotoEditorHandOff::Environment e;
        e.pathVariable = [] { return std::optional<std::string>("/usr/bin"); };
        e.isExecutableFile = [](const std::string&) { return false; };
        e.revealFolder = [&](const std::string&) { ++revealed; };
        e.executor = &pool;
        PhotoEditorHandOff handOff(e);
        handOff.handOff("/backup/keepers");
    }
    // Runs the lookup and then the main-thread fallback after the owner is gone.
    pool.runAll();
    mainQueue.runAll();
    EXPECT_EQ(revealed, 0);
}

}  // namespace
}  // namespace kelvora::testing
