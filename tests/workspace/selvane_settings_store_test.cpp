/*
 * Tests SelvaneSettingsStore on top of a UserDefaults domain kept in a JSON file inside a
 * temporary directory. The fixture gives UserDefaults a manual scheduler and a manual executor, so
 * the file is written only when a test calls runWrites() or flush(). reloaded() opens the file
 * again with a new UserDefaults and store, so a test sees what a new process would load. The cases
 * cover a fresh domain, notification and saving on every write, many quick updates sharing one
 * write, undecodable or out-of-range stored values, and two stores that share one domain.
 */
#include "workspace/selvane_settings_store.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/runtime/user_defaults.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace selvane_settings_store_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SelvaneSettingsStoreTest : public ::testing::Test {
protected:
    test::ScopedTempDir temp;
    // Points KELVORA_RUNTIME_STORAGE_ROOT at the temporary directory for as long as the fixture
    // lives.
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", temp.path().native()};
    // Nothing scheduled here fires until a test advances it, so writes are held back by default.
    ManualScheduler scheduler;
    ManualExecutor writes;
    const fs::path file = temp.path() / "Preferences" / "defaults.json";

    UserDefaults::Options options() { return {.scheduler = &scheduler, .writeExecutor = &writes}; }
    // The order matters: advancing past the interval fires the pending timer, which queues the
    // write on the executor, and runAll then performs it. Swapping the two calls would leave the
    // write queued.
    void runWrites() {
        scheduler.advance(250ms);
        writes.runAll();
    }
    // What a new process would read from the file.
    SelvaneSettings reloaded() {
        UserDefaults defaults(file, options());
        return SelvaneSettingsStore(defaults).settings();
    }
};

// Reading the settings of an empty domain gives a default-constructed record and stores nothing,
// so no key is added and no file is created.
TEST_F(SelvaneSettingsStoreTest, FreshDomainGivesDefaultsAndWritesNothing) {
    UserDefaults defaults(file, options());
    SelvaneSettingsStore store(defaults);
    EXPECT_EQ(store.settings(), SelvaneSettings());
    runWrites();
    EXPECT_FALSE(defaults.contains(SelvaneSettingsStore::defaultsKey));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SelvaneSettingsStoreTest, OneFieldChangedSurvivesAndTheRestStays) {
    {
        UserDefaults defaults(file, options());
        SelvaneSettingsStore store(defaults);
        QSignalSpy changed(&store, &SelvaneSettingsStore::settingsChanged);
        // Changing one field fires settingsChanged once, and after the interval passes the file is
        // written once.
        store.update([](SelvaneSettings& s) { s.importShortcutPick = "k"; });
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(store.settings().importShortcutPick, "k");
        runWrites();
        EXPECT_EQ(defaults.fileWriteCount(), 1u);
    }
    SelvaneSettings expected;
    expected.importShortcutPick = "k";
    EXPECT_EQ(reloaded(), expected);
    // The record is an object in field order under its key, beside other keys.
    const auto document = nlohmann::ordered_json::parse(test::readFile(file));
    ASSERT_TRUE(document.at("Kelvora.settings.v1").is_object());
    EXPECT_EQ(document.at("Kelvora.settings.v1").begin().key(), "rootPath");
    // 57 entries after changing a single field shows that the unchanged fields are written as
    // well.
    EXPECT_EQ(document.at("Kelvora.settings.v1").size(), 57u);
}

// setSettings with an equal value and update with an empty lambda each notify and each lead to
// their own file write, because no comparison with the old record is made.
TEST_F(SelvaneSettingsStoreTest, EveryWriteNotifiesAndSavesEvenWithoutAChange) {
    UserDefaults defaults(file, options());
    SelvaneSettingsStore store(defaults);
    QSignalSpy changed(&store, &SelvaneSettingsStore::settingsChanged);
    store.setSettings(store.settings());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(defaults.contains(SelvaneSettingsStore::defaultsKey));
    runWrites();
    EXPECT_EQ(defaults.fileWriteCount(), 1u);
    store.update([](SelvaneSettings&) {});
    EXPECT_EQ(changed.count(), 2);
    runWrites();
    EXPECT_EQ(defaults.fileWriteCount(), 2u);
}

TEST_F(SelvaneSettingsStoreTest, HeldArrowKeyWritesOncePerInterval) {
    UserDefaults defaults(file, options());
    SelvaneSettingsStore store(defaults);
    // One hundred updates leave nothing on the executor until the scheduler is advanced, and then
    // they produce a single write that holds the last value, "99".
    for (int i = 0; i < 100; ++i) store.update([i](SelvaneSettings& s) { s.importLastSelectedBurstID = std::to_string(i); });
    EXPECT_EQ(writes.pendingCount(), 0u);
    runWrites();
    EXPECT_EQ(defaults.fileWriteCount(), 1u);
    EXPECT_EQ(reloaded().importLastSelectedBurstID, "99");
    store.update([](SelvaneSettings& s) { s.importLastSelectedBurstID = "last"; });
    // flush writes at once without advancing the scheduler, so the count rises to 2 and the
    // reloaded value is "last".
    defaults.flush();
    EXPECT_EQ(defaults.fileWriteCount(), 2u);
    EXPECT_EQ(reloaded().importLastSelectedBurstID, "last");
}

TEST_F(SelvaneSettingsStoreTest, UndecodableValuesGiveDefaultsUntilTheFirstChange) {
    struct Case {
        const char* name;
        std::string file;
    };
    // The first case gives an explicit length of 11 so that the string keeps its leading NUL byte.
    const Case cases[] = {
        {"garbage bytes", std::string("\x00\x01\xfe garbage", 11)},
        {"a JSON array", "[{\"rootPath\":\"/x\"}]"},
        {"the record as a string", "{\"Kelvora.settings.v1\":\"{\\\"rootPath\\\":\\\"/x\\\"}\"}"},
        {"the record as an array", "{\"Kelvora.settings.v1\":[1]}"},
        {"a field of the wrong type", "{\"Kelvora.settings.v1\":{\"rootPath\":7},\"dovi.import.quickstart.completed\":true}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty Preferences directory so that files from earlier cases do
        // not carry over.
        fs::remove_all(file.parent_path());
        fs::create_directories(file.parent_path());
        test::writeFile(file, c.file);
        UserDefaults defaults(file, options());
        SelvaneSettingsStore store(defaults);
        EXPECT_EQ(store.settings(), SelvaneSettings());
        runWrites();
        // A record that cannot be decoded is left untouched in the file until a real change
        // replaces it.
        EXPECT_EQ(test::readFile(file), c.file);
        store.update([](SelvaneSettings& s) { s.rootPath = "/media/card"; });
        ASSERT_TRUE(defaults.flush());
        EXPECT_EQ(reloaded().rootPath, "/media/card");
    }
    // A bad value under one key leaves the other keys alone.
    UserDefaults defaults(file, options());
    // The last case wrote this boolean key next to the bad record, and rewriting the record kept
    // it.
    EXPECT_EQ(defaults.boolValue("dovi.import.quickstart.completed"), true);
}

TEST_F(SelvaneSettingsStoreTest, TolerantDecodingClampsAndFallsBack) {
    fs::create_directories(file.parent_path());
    // The stored threshold is above its range, the shortcut has spaces and upper case, and the
    // mode value is not one the decoder knows.
    test::writeFile(file, R"({"Kelvora.settings.v1":{"importKeepScoreThreshold":400,"importShortcutFocus":" Z ","mode":"bogus"}})");
    const SelvaneSettings loaded = reloaded();
    // 400 is clamped to 95, " Z " is trimmed and lowercased to "z", and the unknown mode falls
    // back to the default.
    EXPECT_EQ(loaded.importKeepScoreThreshold, 95);
    EXPECT_EQ(loaded.importShortcutFocus, "z");
    EXPECT_EQ(loaded.mode, SelvaneSettings().mode);
}

TEST_F(SelvaneSettingsStoreTest, ARecordTheFileCannotHoldKeepsTheStoredOne) {
    UserDefaults defaults(file, options());
    SelvaneSettingsStore store(defaults);
    store.update([](SelvaneSettings& s) { s.importThumbnailSize = 220; });
    ASSERT_TRUE(defaults.flush());
    QSignalSpy changed(&store, &SelvaneSettingsStore::settingsChanged);
    // The store keeps infinity in memory and notifies about it. The file, however, still holds
    // 220, because the record written before is kept.
    store.update([](SelvaneSettings& s) { s.importThumbnailSize = std::numeric_limits<double>::infinity(); });
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(std::isinf(store.settings().importThumbnailSize));
    ASSERT_TRUE(defaults.flush());
    EXPECT_EQ(reloaded().importThumbnailSize, 220);
}

// Each store keeps its own copy, loaded when it is built, so the second store does not see "v" and
// still holds the default "c".
TEST_F(SelvaneSettingsStoreTest, TwoStoresOnOneDomainDoNotReload) {
    UserDefaults defaults(file, options());
    SelvaneSettingsStore first(defaults);
    SelvaneSettingsStore second(defaults);
    first.update([](SelvaneSettings& s) { s.importShortcutCompare = "v"; });
    EXPECT_EQ(second.settings().importShortcutCompare, "c");
    // The second store writes its whole record, which overwrites the first store's "v".
    second.update([](SelvaneSettings& s) { s.importShortcutFocus = "z"; });
    ASSERT_TRUE(defaults.flush());
    // The last whole-record write wins.
    const SelvaneSettings stored = reloaded();
    EXPECT_EQ(stored.importShortcutCompare, "c");
    EXPECT_EQ(stored.importShortcutFocus, "z");
}

}  // namespace
}  // namespace selvane_settings_store_test
}  // namespace kelvora
