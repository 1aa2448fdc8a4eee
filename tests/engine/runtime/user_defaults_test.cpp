/*
 * Exercises a UserDefaults domain kept in one JSON file, built in each test on a temporary folder
 * with a manual scheduler and a manual write executor. Because of those two, the coalescing
 * interval and the file write it queues happen only when a test advances time and runs the
 * executor. Setters change the in-memory values at once and queue a write. Flush writes at once,
 * destruction flushes, and a second UserDefaults on the same file is the reader that shows what
 * reached disk. The tests cover typed reads, file mode and layout, damaged or oversized files set
 * aside at the first change, refused values, and failed writes that stay pending.
 */
#include "engine/runtime/user_defaults.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/core/selvane_settings.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace user_defaults_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Each test gets its own temporary folder, and the runtime storage root points at it, so the
// standard file also resolves inside it.
class UserDefaultsTest : public ::testing::Test {
protected:
    test::ScopedTempDir temp;
    // Declared after temp because members are initialized in declaration order and this one reads
    // temp.path(); folder and file below depend on the same order.
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", temp.path().native()};
    // Time moves only when a test calls advance, so the coalescing timer never fires on its own.
    ManualScheduler scheduler;
    // Holds queued writes until runAll, so a test can check that nothing touched the file before
    // the write ran.
    ManualExecutor writes;
    const fs::path folder = temp.path() / "Preferences";
    const fs::path file = folder / "defaults.json";

    // Every UserDefaults in a test shares these two, including the readers built to check what is
    // on disk.
    UserDefaults::Options options() { return {.scheduler = &scheduler, .writeExecutor = &writes}; }

    // Lets the coalescing interval pass and runs the write it queued.
    void runWrites() {
        // 250 ms is exactly the interval: the coalescing test shows that 249 ms queues nothing and
        // the next millisecond queues one write.
        scheduler.advance(250ms);
        writes.runAll();
    }

    static mode_t mode(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        // Keeps only the permission bits (rwx plus setuid, setgid and sticky), so the result
        // compares directly with 0700 or 0600 without the file-type bits.
        return st.st_mode & 07777;
    }
};

TEST_F(UserDefaultsTest, StandardFileFollowsTheRuntimeEnvironment) {
    // A test process is never production: its file lies below its isolated root.
    const fs::path standard = UserDefaults::standardFileURL();
    EXPECT_EQ(standard.filename(), "defaults.json");
    EXPECT_EQ(standard.parent_path().filename(), "Preferences");
    // The temporary path is canonicalized because the standard path is expected in resolved form;
    // a temporary root reached through a link would otherwise fail the prefix check.
    EXPECT_TRUE(standard.native().starts_with(fs::canonical(temp.path()).native())) << standard;
}

// Reads on an absent file create nothing: after a full interval, a flush and destruction, not even
// the Preferences folder exists.
TEST_F(UserDefaultsTest, FreshDomainIsEmptyAndWritesNothing) {
    {
        UserDefaults defaults(file, options());
        EXPECT_FALSE(defaults.contains("Kelvora.settings.v1"));
        EXPECT_FALSE(defaults.stringValue("any").has_value());
        runWrites();
        // A flush with nothing pending still succeeds and counts no write.
        EXPECT_TRUE(defaults.flush());
        EXPECT_EQ(defaults.fileWriteCount(), 0u);
    }
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(UserDefaultsTest, ChangesAreCoalescedIntoOneWritePerInterval) {
    UserDefaults defaults(file, options());
    // A hundred changes inside one interval, each accepted at once.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(defaults.setInteger("counter", i));
    // The value is there at once; the file is not touched on the caller's thread.
    EXPECT_EQ(defaults.integerValue("counter"), 99);
    EXPECT_FALSE(fs::exists(file));
    // One millisecond short of the interval: the timer has not fired, so no write is queued yet.
    scheduler.advance(249ms);
    EXPECT_EQ(writes.pendingCount(), 0u);
    scheduler.advance(1ms);
    // runAll returns how many tasks it ran, which shows the hundred changes became a single write.
    EXPECT_EQ(writes.runAll(), 1u);
    EXPECT_EQ(defaults.fileWriteCount(), 1u);

    // A second instance reads the file from disk and must see 99, the last value set, not an
    // earlier one.
    UserDefaults reader(file, options());
    EXPECT_EQ(reader.integerValue("counter"), 99);

    // The next change starts a new interval.
    defaults.setInteger("counter", 100);
    runWrites();
    EXPECT_EQ(defaults.fileWriteCount(), 2u);
    // No change, no write.
    runWrites();
    // An interval with no change since the last write queues nothing.
    EXPECT_EQ(defaults.fileWriteCount(), 2u);
}

TEST_F(UserDefaultsTest, FlushWritesAtOnceAndTheQueuedWriteThenFindsNothing) {
    UserDefaults defaults(file, options());
    defaults.setString("dovi.import.quickstart.completed", "yes");
    // The synchronous flush writes the pending change and clears it.
    EXPECT_TRUE(defaults.flush());
    EXPECT_EQ(defaults.fileWriteCount(), 1u);
    EXPECT_EQ(UserDefaults(file, options()).stringValue("dovi.import.quickstart.completed"), "yes");
    // The write queued by the set still runs here, finds nothing pending and is not counted.
    runWrites();
    EXPECT_EQ(defaults.fileWriteCount(), 1u);
}

TEST_F(UserDefaultsTest, DestructionFlushes) {
    {
        // The scope ends before any interval passes, so only the destructor can have written the
        // value the reader finds.
        UserDefaults defaults(file, options());
        defaults.setBool("dovi.import.coachMarks.disabled", true);
    }
    EXPECT_EQ(UserDefaults(file, options()).boolValue("dovi.import.coachMarks.disabled"), true);
}

TEST_F(UserDefaultsTest, FileIsOwnerOnlySortedAndKeepsValueOrder) {
    UserDefaults defaults(file, options());
    Json record = Json::object();
    record["zeta"] = 1;
    record["alpha"] = 2;
    // The nested keys are inserted zeta first, to show that they keep their insertion order while
    // the top-level keys come out sorted.
    defaults.set("b.key", record);
    defaults.setDouble("a.key", 2.5);
    ASSERT_TRUE(defaults.flush());
    // The folder is created owner-only, and the file is owner read and write only.
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(file), 0600u);
    const std::string text = test::readFile(file);
    // The exact bytes: two-space indent, " : " separators, top-level keys sorted (a before b even
    // though b was set first), nested keys in insertion order, and a final newline.
    EXPECT_EQ(text, "{\n  \"a.key\" : 2.5,\n  \"b.key\" : {\n    \"zeta\" : 1,\n    \"alpha\" : 2\n  }\n}\n");
    // Nothing but the file itself stays in the folder (no temporary files).
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(UserDefaultsTest, TypedReadsAnswerOnlyTheirOwnType) {
    fs::create_directories(folder);
    // Written directly rather than through the setters, so that every JSON type is present; big is
    // beyond the signed 64-bit range.
    test::writeFile(file, R"({"b":true,"i":3,"f":3.0,"g":3.5,"s":"x","n":null,"o":{"k":1},"big":18446744073709551615})");
    UserDefaults defaults(file, options());
    EXPECT_EQ(defaults.boolValue("b"), true);
    EXPECT_FALSE(defaults.boolValue("i").has_value());
    EXPECT_EQ(defaults.integerValue("i"), 3);
    // A double with no fraction counts as an integer, but 3.5 does not, and a value outside int64
    // gives no answer.
    EXPECT_EQ(defaults.integerValue("f"), 3);
    EXPECT_FALSE(defaults.integerValue("g").has_value());
    EXPECT_FALSE(defaults.integerValue("big").has_value());
    EXPECT_EQ(defaults.doubleValue("g"), 3.5);
    // Integers widen to double; strings never convert.
    EXPECT_EQ(defaults.doubleValue("i"), 3.0);
    EXPECT_FALSE(defaults.doubleValue("s").has_value());
    EXPECT_EQ(defaults.stringValue("s"), "x");
    EXPECT_FALSE(defaults.stringValue("b").has_value());
    // A null value counts as present but answers no typed read.
    EXPECT_TRUE(defaults.contains("n"));
    EXPECT_FALSE(defaults.stringValue("n").has_value());
    EXPECT_EQ(defaults.value("o"), Json::parse(R"({"k":1})"));
}

// The damaged file's bytes, from "defaults.json.damaged-<time>" beside it;
// none when no such file (or more than one) is there.
std::optional<std::string> keptDamagedFile(const fs::path& file) {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().native().starts_with(file.filename().native() + ".damaged-"))
            kept.push_back(entry.path());
    // Zero matches and several matches both give nullopt, so a test expecting exactly one kept
    // copy fails either way.
    if (kept.size() != 1) return std::nullopt;
    struct stat st {};
    // lstat rather than stat, so a link kept aside is seen as the link itself and not as its
    // target.
    EXPECT_EQ(::lstat(kept.front().c_str(), &st), 0);
    if (S_ISREG(st.st_mode)) {
        // A kept regular file must still be owner read and write only.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        return test::readFile(kept.front());
    }
    // A fixed marker for anything that is not a regular file; none of the expected byte strings
    // equal it.
    return std::string("<not a regular file>");
}

// A file the domain cannot keep as it is stays untouched until the first
// change, and is then moved aside whole instead of being overwritten: the
// photographer's source, destination and flags are in it.
TEST_F(UserDefaultsTest, UnreadableFilesGiveAnEmptyDomainAndAreKeptAsideAtTheFirstChange) {
    struct Case {
        const char* name;
        std::function<void()> make;  // puts the damaged node at the name
        std::string kept;            // what the kept copy holds
    };
    // Built with an explicit length because the bytes contain a NUL, where the const char*
    // constructor would stop.
    const std::string garbage("\x89PNG\r\n\x1a\n\0\xff", 10);
    // A lone high byte with no continuation byte, so the text is not valid UTF-8.
    const std::string notUtf8 = "{\"rootPath\":\"/Caf\xE9\"}";
    // The number overflows a double, so the whole file is refused, and even the valid keep is
    // lost.
    const std::string overflowing = "{\"keep\":1,\"n\":1e999}";
    // 100000 levels, far beyond maximumValueDepth: the whole file is set aside, whereas the next
    // test shows that a value one level too deep drops only its own key.
    const std::string tooDeep = "{\"keep\":1,\"deep\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // Each maker captures its bytes by value, because the lambdas live on in the case table after
    // this call returns.
    const auto write = [&](std::string bytes) { return [this, bytes] { test::writeFile(file, bytes); }; };
    const Case cases[] = {
        {"garbage bytes", write(garbage), garbage},
        {"a JSON array", write("[1,2,3]"), "[1,2,3]"},
        {"a JSON string", write("\"Kelvora.settings.v1\""), "\"Kelvora.settings.v1\""},
        {"truncated object", write("{\"a\":1"), "{\"a\":1"},
        {"text that is not UTF-8", write(notUtf8), notUtf8},
        {"a number no double holds", write(overflowing), overflowing},
        {"nesting far deeper than any value kept", write(tooDeep), tooDeep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, so a copy kept by an earlier case is never
        // counted.
        fs::remove_all(folder);
        fs::create_directories(folder);
        c.make();
        UserDefaults defaults(file, options());
        EXPECT_FALSE(defaults.contains("a"));
        EXPECT_FALSE(defaults.contains("keep"));
        runWrites();
        // A full interval with no change must neither rewrite nor move the damaged file.
        EXPECT_FALSE(keptDamagedFile(file)) << "nothing happens before the first change";
        defaults.setInteger("a", 2);
        ASSERT_TRUE(defaults.flush());
        // The first change moves the damaged file aside byte for byte and writes a new file.
        EXPECT_EQ(keptDamagedFile(file), c.kept);
        UserDefaults reread(file, options());
        EXPECT_EQ(reread.integerValue("a"), 2);
        // Nothing from the damaged file is merged into the new one.
        EXPECT_FALSE(reread.contains("keep"));
    }

    // Above the size cap (sparse, so cheap): not read, kept aside the same way.
    fs::remove_all(folder);
    fs::create_directories(folder);
    test::writeFile(file, "{\"ok\":1}");
    // One byte over maximumFileBytes is enough to stop the read, even though the file starts with
    // a valid object.
    fs::resize_file(file, UserDefaults::maximumFileBytes + 1);
    UserDefaults defaults(file, options());
    EXPECT_FALSE(defaults.contains("ok"));
    defaults.setInteger("a", 1);
    ASSERT_TRUE(defaults.flush());
    const auto kept = keptDamagedFile(file);
    ASSERT_TRUE(kept);
    // The kept copy has the full enlarged size, so it was moved whole, not cut or rewritten.
    EXPECT_EQ(kept->size(), UserDefaults::maximumFileBytes + 1);
    EXPECT_EQ(UserDefaults(file, options()).integerValue("a"), 1);
}

// The settings record as the window reads it back from the file: one field
// of the wrong type costs that field only, and the next save keeps the rest.
TEST_F(UserDefaultsTest, ASettingsRecordWithABadFieldKeepsTheOthersThroughASave) {
    fs::create_directories(folder);
    // batchSize and rootPath hold the wrong types; the other three fields are valid.
    test::writeFile(file, R"({"Kelvora.settings.v1":{"batchSize":"fifty","rootPath":7,)"
                          R"("importDestinationPath":"/keepers","importOnboardingTourSeen":true,)"
                          R"("importSecondaryReviewWindowFrame":"10 10 800 600"}})");
    UserDefaults defaults(file, options());
    const auto stored = defaults.value("Kelvora.settings.v1");
    ASSERT_TRUE(stored);
    // value returns an ordered_json, which is converted to the plain json that fromJson takes.
    auto settings = SelvaneSettings::fromJson(nlohmann::json(*stored));
    ASSERT_TRUE(settings);
    // A field of the wrong type takes the value a default SelvaneSettings has, and rootPath
    // becomes empty.
    EXPECT_EQ(settings->batchSize, SelvaneSettings().batchSize);
    EXPECT_EQ(settings->rootPath, "");
    EXPECT_EQ(settings->importDestinationPath, "/keepers");
    EXPECT_TRUE(settings->importOnboardingTourSeen);
    EXPECT_EQ(settings->importSecondaryReviewWindowFrame, "10 10 800 600");

    settings->rootPath = "/photos";
    ASSERT_TRUE(defaults.set("Kelvora.settings.v1", settings->toJson()));
    ASSERT_TRUE(defaults.flush());
    const auto reread = SelvaneSettings::fromJson(
        nlohmann::json(*UserDefaults(file, options()).value("Kelvora.settings.v1")));
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->rootPath, "/photos");
    EXPECT_EQ(reread->importDestinationPath, "/keepers");
    EXPECT_TRUE(reread->importOnboardingTourSeen);
    EXPECT_FALSE(keptDamagedFile(file)) << "a bad field is no damage to the file";
}

TEST_F(UserDefaultsTest, ValuesNestedJustTooDeepDropOnlyTheirOwnKey) {
    fs::create_directories(folder);
    // One level beyond what the domain keeps: copying or writing such a value
    // back would recurse once per level, so the key is dropped, the others
    // stay, and the file is not damaged.
    const std::size_t levels = UserDefaults::maximumValueDepth;
    std::string deep = "{\"ok\":1,\"deep\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
    test::writeFile(file, deep);
    UserDefaults defaults(file, options());
    EXPECT_EQ(defaults.integerValue("ok"), 1);
    // Only deep is dropped; ok is still read, and the damage check later finds no copy set aside.
    EXPECT_FALSE(defaults.contains("deep"));
    defaults.setInteger("a", 1);
    ASSERT_TRUE(defaults.flush());
    EXPECT_FALSE(keptDamagedFile(file));
}

TEST_F(UserDefaultsTest, ValuesTheFileCannotHoldAreRefusedAndChangeNothing) {
    UserDefaults defaults(file, options());
    ASSERT_TRUE(defaults.setDouble("size", 190.0));
    // NaN has no JSON form, so the setter refuses it and the earlier 190.0 stays.
    EXPECT_FALSE(defaults.setDouble("size", std::numeric_limits<double>::quiet_NaN()));
    // The length of 5 leaves out the terminator; the final byte alone is not valid UTF-8.
    EXPECT_FALSE(defaults.setString("path", std::string("/Caf\xE9", 5)));
    // Keys are checked like values: a key that is not valid UTF-8 is refused.
    EXPECT_FALSE(defaults.setInteger(std::string("k\xff", 2), 1));
    Json deep = Json::array();
    // Each pass wraps the array once more, giving 101 nested arrays, which set refuses.
    for (int i = 0; i < 100; ++i) deep = Json::array({deep});
    EXPECT_FALSE(defaults.set("deep", deep));
    EXPECT_EQ(defaults.doubleValue("size"), 190.0);
    EXPECT_FALSE(defaults.contains("path"));
    // The refused calls left nothing behind, so the file holds only size.
    ASSERT_TRUE(defaults.flush());
    EXPECT_EQ(UserDefaults(file, options()).doubleValue("size"), 190.0);
}

TEST_F(UserDefaultsTest, RemoveIsAChangeOnlyWhenTheKeyWasThere) {
    UserDefaults defaults(file, options());
    // Removing a missing key is no change and queues no write.
    defaults.remove("absent");
    runWrites();
    EXPECT_EQ(defaults.fileWriteCount(), 0u);
    defaults.setBool("x", true);
    defaults.setBool("y", false);
    ASSERT_TRUE(defaults.flush());
    defaults.remove("x");
    runWrites();
    // The second write comes from removing x, after the flush had written both x and y.
    EXPECT_EQ(defaults.fileWriteCount(), 2u);
    UserDefaults reader(file, options());
    EXPECT_FALSE(reader.contains("x"));
    EXPECT_EQ(reader.boolValue("y"), false);
}

TEST_F(UserDefaultsTest, AFailedWriteKeepsTheChangesPending) {
    UserDefaults defaults(file, options());
    // A regular file where the folder should be: the folder cannot be opened.
    test::writeFile(folder, "not a folder");
    defaults.setInteger("a", 1);
    // The flush reports failure and counts no write; the change stays pending instead of being
    // dropped.
    EXPECT_FALSE(defaults.flush());
    EXPECT_EQ(defaults.fileWriteCount(), 0u);
    fs::remove(folder);
    // Once the blocking file is gone, the same pending change is written without being set again.
    EXPECT_TRUE(defaults.flush());
    EXPECT_EQ(UserDefaults(file, options()).integerValue("a"), 1);
}

}  // namespace
}  // namespace user_defaults_test
}  // namespace kelvora
