/*
 * Checks the burst review state store: how a record key is derived from a burst's photo cache keys
 * and a source root, how saved states reach a JSON file and read back in a new store, and how
 * legacy, corrupt, deeply nested and non-UTF-8 input is handled. Each test runs in a temporary
 * directory with the runtime storage root environment variable pointed inside it, and builds
 * stores on one fixed file path. Saves are held until flush writes the file; records looks up
 * states for a list of bursts under one root. A change count moves with the first load and with
 * each save.
 */
#include "engine/review/import_burst_review_state_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace kelvora {
namespace import_burst_review_state_store_test {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

using Keys = std::vector<std::string>;

// Each item carries only a cache revision key, which is the one field these tests vary per photo.
std::vector<ImportMediaItem> burst(std::initializer_list<const char*> keys) {
    std::vector<ImportMediaItem> items;
    for (const char* key : keys) {
        ImportMediaItem item;
        item.cacheRevisionKey = key;
        items.push_back(item);
    }
    return items;
}

class BurstReviewStateStoreTest : public ::testing::Test {
protected:
    // env_ is built from dir_ in the initializer list, which works because dir_ is declared first
    // and so already exists.
    BurstReviewStateStoreTest() : env_("KELVORA_RUNTIME_STORAGE_ROOT", (dir_ / "runtime").string()) {}
    // Every store in a test is built on this same path, so a store made later reads what an
    // earlier one flushed.
    fs::path file() const { return dir_ / "runtime" / "ImportCulling" / "burst-review-state.json"; }
    ImportBurstReviewStateStore store() const { return ImportBurstReviewStateStore(file()); }

    test::ScopedTempDir dir_;
    test::ScopedEnv env_;
};

// Keys ignore photo order but change with the root or with one more photo; the legacy key takes
// the photos alone. Even an empty burst gets a 39-character key, "review-" plus 32 characters.
TEST_F(BurstReviewStateStoreTest, KeysFollowTheSetOfPhotosAndTheSourceRoot) {
    EXPECT_EQ(ImportBurstReviewStateStore::key(Keys{"b", "a"}, "/src"), "review-0a7037c2ed81338c73498a2c90626a89");
    EXPECT_EQ(ImportBurstReviewStateStore::key(Keys{"a", "b"}, "/src"), "review-0a7037c2ed81338c73498a2c90626a89");
    EXPECT_EQ(ImportBurstReviewStateStore::legacyKey({"b", "a"}), "review-f04cdced9736a69da6103f08a4daaf8c");
    EXPECT_NE(ImportBurstReviewStateStore::key(Keys{"a", "b"}, "/other"), ImportBurstReviewStateStore::key(Keys{"a", "b"}, "/src"));
    EXPECT_NE(ImportBurstReviewStateStore::key(Keys{"a", "b", "c"}, "/src"), ImportBurstReviewStateStore::key(Keys{"a", "b"}, "/src"));
    EXPECT_EQ(ImportBurstReviewStateStore::key(std::vector<std::string>{}, "/src").size(), 39u);
}

TEST_F(BurstReviewStateStoreTest, SavedStatesReadBackAfterARestartFromAPrivateSortedFile) {
    const auto photos = burst({"k2", "k1"});
    {
        auto s = store();
        // The same burst is saved twice, so the later reviewed state must win; the empty burst is
        // saved as well.
        s.save(ImportBurstReviewState::inReview, photos, "/src");
        s.save(ImportBurstReviewState::reviewed, photos, "/src");
        s.save(ImportBurstReviewState::inReview, burst({}), "/src");
        ASSERT_TRUE(s.flush());
    }
    auto s = store();
    // Of the three bursts asked for, the one with an extra photo was never saved, so only the
    // other two come back.
    const std::vector<std::vector<ImportMediaItem>> bursts{photos, burst({"k1", "k2", "k3"}), burst({})};
    auto records = s.records(bursts, "/src");
    ASSERT_EQ(records.size(), 2u) << "a burst with another photo set has no state";
    const auto& record = records.at(ImportBurstReviewStateStore::key(photos, "/src"));
    EXPECT_EQ(record.state, ImportBurstReviewState::reviewed);
    // The key ignores photo order, but the record keeps the order the caller gave.
    EXPECT_EQ(record.sourceCacheKeys, (std::vector<std::string>{"k2", "k1"})) << "photo order kept";
    // updatedAt is kept in whole seconds.
    EXPECT_EQ(record.updatedAt.secondsSinceReferenceDate, std::floor(record.updatedAt.secondsSinceReferenceDate));
    EXPECT_TRUE(s.records(bursts, "/elsewhere").empty());

    // The file must be private to its owner, mode 0600.
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    const std::string text = readFile(file());
    // Top-level keys are written sorted; rfind finds the top-level schemaVersion because each
    // record also holds one, and the trailing Z shows dates are written as UTC text.
    EXPECT_LT(text.find("\"groupingAlgorithmVersion\""), text.find("\"records\""));
    EXPECT_LT(text.find("\"records\""), text.rfind("\"schemaVersion\""));
    EXPECT_NE(text.find("Z\""), std::string::npos);
}

// The workspace skips a read while the count stands: the first load and
// every save move it, a read does not; bursts held elsewhere read the same.
TEST_F(BurstReviewStateStoreTest, TheChangeCountMovesWithTheFirstLoadAndEverySave) {
    const auto photos = burst({"k2", "k1"});
    {
        auto s = store();
        s.save(ImportBurstReviewState::reviewed, photos, "/src");
        ASSERT_TRUE(s.flush());
    }
    auto s = store();
    // A fresh store has not yet read the file, so this is the count before any load.
    const auto unread = s.changeCount();
    const std::vector<std::vector<ImportMediaItem>> bursts{photos, burst({"k3"})};
    const auto records = s.records(bursts, "/src");
    const auto loaded = s.changeCount();
    EXPECT_GT(loaded, unread);
    // The pointer-span overload must give the same records and, with the file already loaded,
    // leave the count alone.
    const std::vector<const std::vector<ImportMediaItem>*> held{&bursts[0], &bursts[1]};
    EXPECT_EQ(s.records(std::span<const std::vector<ImportMediaItem>* const>(held), "/src"), records);
    EXPECT_EQ(s.changeCount(), loaded);
    // Saving the second burst moves the count and adds its record, so both bursts now read back.
    s.save(ImportBurstReviewState::inReview, bursts[1], "/src");
    EXPECT_GT(s.changeCount(), loaded);
    EXPECT_EQ(s.records(std::span<const std::vector<ImportMediaItem>* const>(held), "/src").size(), 2u);
}

TEST_F(BurstReviewStateStoreTest, LegacyBareMapMigratesOnReadAndReachesTheFileOnlyWithASave) {
    const auto photos = burst({"a", "b"});
    const std::string legacy = ImportBurstReviewStateStore::legacyKey({"a", "b"});
    // The legacy file is a bare map keyed by the legacy key, with no schema wrapper around the
    // records.
    fs::create_directories(file().parent_path());
    // The legacy word reviewedWithNoKeepers reads as reviewed.
    const std::string original = nlohmann::json{{legacy, {{"key", legacy}, {"sourceCacheKeys", {"a", "b"}},
                                                          {"state", "reviewedWithNoKeepers"}}}}
                                     .dump();
    writeFile(file(), original);
    auto s = store();
    auto records = s.records(std::vector<std::vector<ImportMediaItem>>{photos}, "/src");
    const std::string key = ImportBurstReviewStateStore::key(photos, "/src");
    ASSERT_TRUE(records.contains(key));
    EXPECT_EQ(records[key].state, ImportBurstReviewState::reviewed);
    EXPECT_EQ(records[key].schemaVersion, 2);
    EXPECT_EQ(records[key].groupingAlgorithmVersion, "import-burst-review-v2");
    EXPECT_EQ(records[key].sourceRootIdentity, "/src");
    // A legacy record without updatedAt reads as the Unix epoch, and it is filed under the new key
    // with schema 2, the v2 grouping version and the root.
    EXPECT_EQ(records[key].updatedAt, Date::fromUnixTime(0));
    EXPECT_EQ(readFile(file()), original) << "nothing written by a look-up";

    // Only a save rewrites the file: it is then wrapped in schema 2 and keeps the legacy entry
    // beside the new key.
    s.save(ImportBurstReviewState::inReview, photos, "/src");
    ASSERT_TRUE(s.flush());
    auto saved = nlohmann::json::parse(readFile(file()));
    EXPECT_EQ(saved["schemaVersion"], 2);
    EXPECT_TRUE(saved["records"].contains(legacy));
    EXPECT_TRUE(saved["records"].contains(key));
}

TEST_F(BurstReviewStateStoreTest, OneBadRecordSkipsOnlyItselfAndTheFileIsKeptAside) {
    const auto good = burst({"g"});
    const std::string goodKey = ImportBurstReviewStateStore::key(good, "/src");
    fs::create_directories(file().parent_path());
    // Schema version 3 is still read; one record lacks a key and another has an unreadable date,
    // and each is skipped alone.
    const std::string original =
        nlohmann::json{{"schemaVersion", 3},
                       {"groupingAlgorithmVersion", "import-burst-review-v2"},
                       {"records",
                        {{goodKey, {{"key", goodKey}, {"state", "archived"}, {"updatedAt", "2026-03-14T09:26:53Z"}}},
                         {"bad", {{"state", "reviewed"}}},
                         {"bad-date", {{"key", "bad-date"}, {"updatedAt", "yesterday"}}}}}}
            .dump();
    writeFile(file(), original);
    auto s = store();
    auto records = s.records(std::vector<std::vector<ImportMediaItem>>{good}, "/src");
    ASSERT_EQ(records.size(), 1u);
    // archived is not a known state, so it reads as notReviewed instead of dropping the record.
    EXPECT_EQ(records[goodKey].state, ImportBurstReviewState::notReviewed) << "an unknown word reads as not reviewed";
    EXPECT_EQ(records[goodKey].updatedAt.iso8601(), "2026-03-14T09:26:53Z");

    // On the first save after a bad read, the original is copied aside once, byte for byte, under
    // the file name plus ".corrupt-".
    s.save(ImportBurstReviewState::reviewed, burst({"other"}), "/src");
    ASSERT_TRUE(s.flush());
    int corrupt = 0;
    for (const auto& entry : fs::directory_iterator(file().parent_path()))
        if (entry.path().filename().string().starts_with("burst-review-state.json.corrupt-")) {
            ++corrupt;
            EXPECT_EQ(readFile(entry.path()), original);
        }
    EXPECT_EQ(corrupt, 1);
    auto saved = nlohmann::json::parse(readFile(file()));
    EXPECT_TRUE(saved["records"].contains(goodKey)) << "the readable record survives the save";
}

TEST_F(BurstReviewStateStoreTest, NonUtf8RootsAndKeysNeverBlockTheFile) {
    // A folder whose name is Latin-1: its record is saved and read back.
    const std::string latin1Root = "/Vol/Caf\xE9";
    const auto photos = burst({"k1", "k2"});
    {
        auto s = store();
        s.save(ImportBurstReviewState::reviewed, photos, latin1Root);
        // A later save of another folder is kept too.
        s.save(ImportBurstReviewState::inReview, photos, "/src");
        ASSERT_TRUE(s.flush());
    }
    {
        auto s = store();
        const std::vector<std::vector<ImportMediaItem>> bursts{photos};
        const auto latin1 = s.records(bursts, latin1Root);
        ASSERT_EQ(latin1.size(), 1u);
        EXPECT_EQ(latin1.begin()->second.sourceRootIdentity, latin1Root);
        EXPECT_EQ(latin1.begin()->second.state, ImportBurstReviewState::reviewed);
        const auto plain = s.records(bursts, "/src");
        ASSERT_EQ(plain.size(), 1u);
        EXPECT_EQ(plain.begin()->second.state, ImportBurstReviewState::inReview);
    }
    // The non-UTF-8 root is stored as a 12-byte string, a leading NUL byte and then the path with
    // the bad byte escaped as %E9, yet it reads back as the raw root.
    const auto saved = nlohmann::json::parse(readFile(file()));
    EXPECT_EQ(saved["records"][ImportBurstReviewStateStore::key(photos, latin1Root)]["sourceRootIdentity"],
              std::string("\0/Vol/Caf%E9", 12));
    EXPECT_EQ(saved["records"][ImportBurstReviewStateStore::key(photos, "/src")]["sourceRootIdentity"], "/src");

    // A record that cannot be written at all (a photo key that is not UTF-8)
    // is left out of the file; every other record is still saved.
    {
        auto s = store();
        s.save(ImportBurstReviewState::reviewed, burst({"bad\xFF"}), "/src");
        s.save(ImportBurstReviewState::reviewed, burst({"k3"}), "/src");
        ASSERT_TRUE(s.flush());
    }
    const auto after = nlohmann::json::parse(readFile(file()));
    // Three records remain: the two roots' records from before, plus the new k3 record.
    EXPECT_EQ(after["records"].size(), 3u);
    EXPECT_TRUE(after["records"].contains(ImportBurstReviewStateStore::key(burst({"k3"}), "/src")));
    EXPECT_FALSE(after["records"].contains(ImportBurstReviewStateStore::key(burst({"bad\xFF"}), "/src")));
}

TEST_F(BurstReviewStateStoreTest, InvalidJsonYieldsNothingAndASaveWritesOnlyTheSavedRecord) {
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"not JSON", "not json"},
        // A record nested 100,000 deep: a recursive copy of it overflows the stack.
        {"a record nested 100,000 deep",
         "{\"schemaVersion\":2,\"groupingAlgorithmVersion\":\"import-burst-review-v2\",\"records\":{\"r\":" +
             std::string(100'000, '[') + std::string(100'000, ']') + "}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty directory so no corrupt copy or earlier record carries
        // over.
        fs::remove_all(file().parent_path());
        fs::create_directories(file().parent_path());
        writeFile(file(), c.file);
        auto s = store();
        // An unreadable file yields no records for any burst.
        EXPECT_TRUE(s.records(std::vector<std::vector<ImportMediaItem>>{burst({"a"})}, "/src").empty());
        s.save(ImportBurstReviewState::reviewed, burst({"a"}), "/src");
        ASSERT_TRUE(s.flush());
        // After the save only the saved record is in the file, and the small size shows the nested
        // input was not carried along.
        EXPECT_EQ(nlohmann::json::parse(readFile(file()))["records"].size(), 1u);
        EXPECT_LT(fs::file_size(file()), 4096u);
    }
}

TEST_F(BurstReviewStateStoreTest, RawValues) {
    // The strict parser rejects the persisted-only word; the persisted parser maps it to reviewed
    // and an empty word to notReviewed.
    EXPECT_EQ(importBurstReviewStateFromRawValue("inReview"), ImportBurstReviewState::inReview);
    EXPECT_EQ(importBurstReviewStateFromRawValue("reviewedWithKeepers"), std::nullopt);
    EXPECT_EQ(importBurstReviewStateForPersistedRawValue("reviewedWithKeepers"), ImportBurstReviewState::reviewed);
    EXPECT_EQ(importBurstReviewStateForPersistedRawValue(""), ImportBurstReviewState::notReviewed);
}

}  // namespace
}  // namespace import_burst_review_state_store_test
}  // namespace kelvora
