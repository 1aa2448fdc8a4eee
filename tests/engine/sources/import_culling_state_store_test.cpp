/*
 * These tests drive the import culling state store end to end: each fixture builds a fresh
 * temporary photos folder and points the runtime storage root there, then creates one or more
 * stores on the same state file. Tests record marks, wait on durability or flush, and then either
 * reload through a new store or parse the JSON file directly. Photo identity association goes
 * through a fake identity registry whose answer a test can change. Flushing is what writes the
 * JSON snapshot that onDisk reads, so each check on file contents follows a successful flush.
 */
#include "engine/sources/import_culling_state_store.h"

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "support/fake_identity_registry.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace import_culling_state_store_test {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// A 64-character lowercase hex digest that the store accepts as a SHA-256; the association test
// shows that 63 characters or uppercase letters are refused.
const std::string kSHA(64, 'a');
// The stable photo ID used for every association; its three 64-character parts come from repeated
// digits.
const std::string kID = "qv-photo-v3:" + std::string(64, '1') + ":" + std::string(64, '2') + ":" + std::string(64, '3');

class CullingStateStoreTest : public ::testing::Test {
protected:
    // env_ can read dir_ here only because dir_ is declared before env_, so dir_ is built first.
    // The two photos hold three bytes each, and that size shows up later as fileSize.
    CullingStateStoreTest() : env_("KELVORA_RUNTIME_STORAGE_ROOT", (dir_ / "runtime").string()) {
        fs::create_directories(photos());
        writeFile(photos() / "DSC_0001.NEF", "one");
        writeFile(photos() / "DSC_0002.NEF", "two");
    }
    fs::path photos() const { return dir_ / "photos"; }
    fs::path file() const { return dir_ / "runtime" / "state" / "culling-state.json"; }

    // Every store made this way uses the same file, registry and manager, so a second store acts
    // as a reload of the first. The hook is passed through for tests that need it.
    std::unique_ptr<ImportCullingStateStore> makeStore(std::function<void()> hook = {}) {
        return std::make_unique<ImportCullingStateStore>(file(), registry_, RuntimeFileManager::defaultManager(),
                                                         std::nullopt, std::move(hook));
    }
    // Builds a state whose source path is inside the photos folder. The `at` argument is seconds
    // given to Date, and identity status starts as unknown.
    ImportCullingState state(const std::string& key, const std::string& name, std::int64_t rating,
                             double at = 1000, std::optional<bool> authoritative = true) {
        ImportCullingState s;
        s.sourceCacheKey = key;
        s.sourcePath = (photos() / name).string();
        s.rating = rating;
        // Pick follows rating: for example, 5 gives picked and 3 gives not picked.
        s.isPicked = rating >= 4;
        s.updatedAt = Date{at};
        s.isAuthoritative = authoritative;
        s.identityStatus = ImportPhotoIdentityStatus::unknown;
        return s;
    }
    // Uses the same key as both the request key and the source key, and the same path for both, so
    // the request always agrees with the state it names. Only the SHA, legacy key and change time
    // vary between callers.
    std::optional<ImportCullingState> associate(ImportCullingStateStore& store, const std::string& key,
                                                const std::string& name,
                                                std::optional<std::string> sha = kSHA,
                                                std::optional<std::string> legacyKey = std::nullopt,
                                                std::optional<Date> changedAt = std::nullopt) {
        // The third field is left empty in every request these tests build.
        ImportPhotoIdentityRequest request{photos() / name, key, std::nullopt};
        return store.associateStablePhotoID(kID, request, key, (photos() / name).string(), sha, std::nullopt,
                                            legacyKey, changedAt);
    }
    // Reads only the flushed snapshot, so a state still pending shows up here only after a
    // successful flush.
    nlohmann::json onDisk() const { return nlohmann::json::parse(readFile(file())); }

    // Members are built in declaration order; the constructor depends on that order.
    test::ScopedTempDir dir_;
    test::ScopedEnv env_;
    // Tests set `answer` to make the registry report unknown, ambiguous or verified. Associations
    // made without setting it come back verified.
    std::shared_ptr<test::FakeIdentityRegistry> registry_ = std::make_shared<test::FakeIdentityRegistry>();
};

// The stored path must match the loaded path after resolving ".." and symlinks, and the key must
// match too; either one alone is not enough.
TEST_F(CullingStateStoreTest, LoadMatchesTheSameFileThroughDotDotAndLinksOnly) {
    fs::create_symlink(photos(), dir_ / "link");
    auto store = makeStore();
    store->recordMarks(state("k1", "DSC_0001.NEF", 3), false);
    ASSERT_TRUE(store->waitUntilDurable());

    auto reloaded = makeStore();
    // The "sub" folder does not exist, so the match comes from lexical ".." handling and not from
    // the filesystem.
    const std::string viaDots = (photos() / "sub" / ".." / "DSC_0001.NEF").string();
    const std::string viaLink = (dir_ / "link" / "DSC_0001.NEF").string();
    EXPECT_TRUE(reloaded->load("k1", viaDots));
    EXPECT_TRUE(reloaded->load("k1", viaLink));
    // Both files are real, so this checks identity and not mere existence.
    EXPECT_FALSE(reloaded->load("k1", (photos() / "DSC_0002.NEF").string())) << "another file";
    EXPECT_FALSE(reloaded->load("k2", viaLink)) << "another key";
    EXPECT_EQ(reloaded->load("k1", viaLink)->rating, 3);
}

// Checks that a byte that is not valid UTF-8 in a path round-trips through JSON and back
// unchanged.
TEST_F(CullingStateStoreTest, MarksOfALatin1NamedPhotoAreWrittenAndLoadedAgain) {
    // "Héron.NEF" in Latin-1: not UTF-8, yet a valid Linux file name.
    const std::string name = "H\xE9ron.NEF";
    writeFile(photos() / name, "heron");
    auto store = makeStore();
    store->recordMarks(state("k1", name, 5), false);
    // The file exists only after flush, which shows that flush writes the snapshot.
    ASSERT_TRUE(store->flush());
    ASSERT_TRUE(fs::exists(file()));
    auto reloaded = makeStore();
    const auto marks = reloaded->load("k1", (photos() / name).string());
    ASSERT_TRUE(marks);
    EXPECT_EQ(marks->rating, 5);
    EXPECT_EQ(marks->sourcePath, (photos() / name).string());
}

// The state directory is created owner-only (0700) and the file owner-read/write (0600). Top-level
// keys and the fields inside each entry are written in sorted order.
TEST_F(CullingStateStoreTest, FileIsPrivateSortedAndHoldsWholeSecondDates) {
    auto store = makeStore();
    store->recordMarks(state("b-key", "DSC_0002.NEF", 5, 1000.75), false);
    store->recordMarks(state("a-key", "DSC_0001.NEF", 1, 1000.25), false);
    ASSERT_TRUE(store->flush());

    // Uses raw stat so that the exact permission bits are checked.
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700);

    const std::string text = readFile(file());
    EXPECT_LT(text.find("\"a-key\""), text.find("\"b-key\"")) << text;
    EXPECT_LT(text.find("\"isPicked\""), text.find("\"sourcePath\""));
    // Date{1000} is 1000 seconds, which is 16 min 40 s, so it is written as 00:16:40.
    EXPECT_NE(text.find("\"2001-01-01T00:16:40Z\""), std::string::npos) << text;

    // Two states set within the same second tie after a reload as before it.
    auto reloaded = makeStore();
    // 1000.25 and 1000.75 tie only if both drop to second 1000, which shows that the fraction is
    // cut off and not rounded.
    EXPECT_EQ(reloaded->load("a-key", (photos() / "DSC_0001.NEF").string())->updatedAt,
              reloaded->load("b-key", (photos() / "DSC_0002.NEF").string())->updatedAt);
}

// Bulk updates nest by depth. Only the end that brings the depth back to 0 sends everything
// pending to the journal, as a single group.
TEST_F(CullingStateStoreTest, BulkUpdatesReachTheJournalOnceAtTheOutermostEnd) {
    auto store = makeStore();
    store->beginBulkUpdates();
    // The second begin raises the depth to 2.
    store->beginBulkUpdates();
    for (int i = 0; i < 500; ++i)
        store->recordMarks(state("k" + std::to_string(i), "DSC_0001.NEF", i % 6), true);
    store->endBulkUpdates();
    // After one end the depth is 1, so the 500 records stay pending and groupsWritten is still 0.
    EXPECT_TRUE(store->hasPendingChanges()) << "the inner end writes nothing";
    EXPECT_EQ(store->journalStatistics().groupsWritten, 0u);
    store->endBulkUpdates();
    ASSERT_TRUE(store->waitUntilDurable());
    EXPECT_FALSE(store->hasPendingChanges());
    EXPECT_EQ(store->journalStatistics().groupsWritten, 1u) << "one write and one flush";
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(onDisk().size(), 500u);

    // A forced record inside a bulk update joins it: written at the end, with
    // everything pending, as one group.
    store->beginBulkUpdates();
    // The second argument true defers this record; the record after it passes false, which would
    // write right away outside a bulk update.
    store->recordMarks(state("deferred", "DSC_0001.NEF", 2), true);
    store->recordMarks(state("forced", "DSC_0001.NEF", 2), false);
    EXPECT_TRUE(store->hasPendingChanges());
    store->endBulkUpdates();
    ASSERT_TRUE(store->waitUntilDurable());
    // The count went from 1 to 2, so both records went out as one group.
    EXPECT_EQ(store->journalStatistics().groupsWritten, 2u);

    // An unmatched end keeps the depth at 0; later changes are written at once.
    store->endBulkUpdates();
    store->beginBulkUpdates();
    store->recordMarks(state("late", "DSC_0001.NEF", 2), true);
    store->endBulkUpdates();
    ASSERT_TRUE(store->flush());
    EXPECT_TRUE(onDisk().contains("late"));
    EXPECT_TRUE(onDisk().contains("forced"));
}

// A file that cannot be parsed is renamed aside as culling-state.json.damaged-*, with owner-only
// permissions and the same bytes. The store then starts empty, and the next flush writes a new
// file.
TEST_F(CullingStateStoreTest, DamagedFileIsKeptAsideAndUnreadableEntriesAreWrittenBackUnchanged) {
    fs::create_directories(file().parent_path());
    // Not valid JSON, so nothing from this file can be loaded.
    writeFile(file(), "{ not json");
    {
        auto store = makeStore();
        EXPECT_FALSE(store->load("k1", (photos() / "DSC_0001.NEF").string()));
        store->recordMarks(state("k1", "DSC_0001.NEF", 4), false);
        ASSERT_TRUE(store->flush());
    }
    int damaged = 0;
    for (const auto& entry : fs::directory_iterator(file().parent_path())) {
        if (entry.path().filename().string().starts_with("culling-state.json.damaged-")) {
            ++damaged;
            EXPECT_EQ(readFile(entry.path()), "{ not json");
            // The kept-aside copy has permissions 0600, the same as the live file.
            EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        }
    }
    EXPECT_EQ(damaged, 1);

    // An entry from a newer build (an unknown status) or missing a field
    // survives untouched next to the entries this build writes.
    auto document = onDisk();
    // An unknown identityStatus makes this entry unreadable for the store, but it is kept as raw
    // JSON.
    document["future"] = state("future", "DSC_0002.NEF", 2).toJson();
    document["future"]["identityStatus"] = "reconsidered";
    // This entry is missing every field except its key, so it too is carried along unchanged.
    document["partial"] = {{"sourceCacheKey", "partial"}};
    writeFile(file(), document.dump());
    auto store = makeStore();
    EXPECT_FALSE(store->load("future", (photos() / "DSC_0002.NEF").string()));
    store->recordMarks(state("k2", "DSC_0002.NEF", 1), false);
    ASSERT_TRUE(store->flush());
    auto after = onDisk();
    EXPECT_EQ(after["future"], document["future"]);
    EXPECT_EQ(after["partial"], document["partial"]);
    EXPECT_EQ(after["k1"]["rating"], 4);
}

// Each case mixes a valid entry with an entry that is too deep or too large. The whole file is
// then treated as damaged: even "good" is not loaded, and the new file holds only what this store
// writes.
TEST_F(CullingStateStoreTest, HostileEntriesMakeTheWholeFileDamagedAndTheNextMarkWritesASmallFile) {
    // Each file holds one good entry beside a hostile one; rewriting the
    // hostile entry at every mark made each mark slow and the file huge, and
    // copying the deepest one overflowed the stack.
    const std::string good = "\"good\":" + state("good", "DSC_0002.NEF", 3).toJson().dump();
    // The result is depth open brackets followed by depth close brackets; for example, 2 gives
    // "[[]]".
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // The deeper cases need a reader that refuses on depth rather than recursing without limit.
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"an entry nested 10,000 deep (20 KB)", "{" + good + ",\"deep\":" + nested(10'000) + "}"},
        {"an entry nested 100,000 deep", "{" + good + ",\"deep\":" + nested(100'000) + "}"},
        {"an entry just past the reader's depth", "{" + good + ",\"deep\":" + nested(32) + "}"},
        {"an unreadable entry of 1 MB", "{" + good + ",\"big\":{\"note\":\"" + std::string(1 << 20, 'x') + "\"}}"},
    };
    // Each case starts with only its own file in the state folder, so exactly one damaged copy is
    // expected.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the damaged copies left by the previous case.
        fs::remove_all(file().parent_path());
        fs::create_directories(file().parent_path());
        writeFile(file(), c.file);
        {
            auto store = makeStore();
            EXPECT_FALSE(store->load("good", (photos() / "DSC_0002.NEF").string())) << "nothing of a damaged file is used";
            store->recordMarks(state("k1", "DSC_0001.NEF", 4), false);
            ASSERT_TRUE(store->flush());
        }
        // A rewritten file holding one entry must stay small; it must not grow with the 1 MB or
        // 100,000-deep input.
        EXPECT_LT(fs::file_size(file()), 4096u);
        auto after = onDisk();
        EXPECT_EQ(after.size(), 1u);
        EXPECT_EQ(after["k1"]["rating"], 4);
        int damaged = 0;
        for (const auto& entry : fs::directory_iterator(file().parent_path())) {
            if (!entry.path().filename().string().starts_with("culling-state.json.damaged-")) continue;
            ++damaged;
            EXPECT_TRUE(readFile(entry.path()) == c.file) << "kept aside byte for byte";
        }
        EXPECT_EQ(damaged, 1);
    }

    // The depth the reader allows still loads, and an unreadable entry of a
    // plausible size is still carried along.
    fs::remove_all(file().parent_path());
    fs::create_directories(file().parent_path());
    const std::string carried = "{\"note\":\"" + std::string(4000, 'y') + "\"}";
    // 31 brackets under the top-level object is the largest depth that still loads, one less than
    // the 32 that failed above. A 4000-character unreadable entry is small enough to carry.
    writeFile(file(), "{" + good + ",\"deep\":" + nested(31) + ",\"future\":" + carried + "}");
    auto store = makeStore();
    EXPECT_TRUE(store->load("good", (photos() / "DSC_0002.NEF").string()));
    store->recordMarks(state("k1", "DSC_0001.NEF", 4), false);
    ASSERT_TRUE(store->flush());
    auto after = onDisk();
    EXPECT_EQ(after["future"], nlohmann::json::parse(carried));
    EXPECT_EQ(after["deep"], nlohmann::json::parse(nested(31)));
}

// A write that fails leaves the record pending and the error set. The next change writes the old
// record and the new one together.
TEST_F(CullingStateStoreTest, FailedWriteStaysPendingAndIsRetriedByTheNextChange) {
    auto store = makeStore();
    fs::create_directories(file().parent_path().parent_path());
    // A regular file where the state folder should be makes creating the folder fail.
    writeFile(file().parent_path(), "a file where the folder should be");
    store->recordMarks(state("k1", "DSC_0001.NEF", 4), false);
    auto failed = store->waitUntilDurable();
    ASSERT_FALSE(failed);
    // The failure is reported as folderUnavailable, not as a generic I/O error.
    EXPECT_EQ(failed.error().kind, DecisionJournalError::Case::folderUnavailable);
    EXPECT_TRUE(store->hasPendingChanges());
    EXPECT_TRUE(store->lastWriteError());
    fs::remove(file().parent_path());
    store->recordMarks(state("k2", "DSC_0001.NEF", 2), false);
    ASSERT_TRUE(store->waitUntilDurable());
    EXPECT_FALSE(store->hasPendingChanges());
    ASSERT_TRUE(store->flush());
    // k1 was never written on its own, so its presence shows it went out with k2's group.
    EXPECT_TRUE(onDisk().contains("k1")) << "the failed record was written with the next group";
}

// Every rejection below must leave the store unchanged, so the flushed file has no photo-id entry.
TEST_F(CullingStateStoreTest, AssociationChecksEveryInputBeforeTouchingTheMap) {
    auto store = makeStore();
    store->recordMarks(state("k1", "DSC_0001.NEF", 4), false);
    // The SHA is rejected when it is missing, too short, or uppercase.
    for (const std::optional<std::string>& sha :
         {std::optional<std::string>{}, std::optional<std::string>{std::string(63, 'a')},
          std::optional<std::string>{std::string(64, 'A')}}) {
        EXPECT_FALSE(associate(*store, "k1", "DSC_0001.NEF", sha));
    }
    // The request key does not match the source key.
    ImportPhotoIdentityRequest otherKey{photos() / "DSC_0001.NEF", "k-other", std::nullopt};
    EXPECT_FALSE(store->associateStablePhotoID(kID, otherKey, "k1", (photos() / "DSC_0001.NEF").string(), kSHA,
                                               std::nullopt, std::nullopt, std::nullopt));
    ImportPhotoIdentityRequest otherFile{photos() / "DSC_0002.NEF", "k1", std::nullopt};
    EXPECT_FALSE(store->associateStablePhotoID(kID, otherFile, "k1", (photos() / "DSC_0001.NEF").string(), kSHA,
                                               std::nullopt, std::nullopt, std::nullopt));
    // Only a verified answer from the registry lets an association happen.
    for (auto status : {ImportPhotoIdentityStatus::unknown, ImportPhotoIdentityStatus::ambiguous}) {
        registry_->answer = status;
        EXPECT_FALSE(associate(*store, "k1", "DSC_0001.NEF"));
    }
    ASSERT_TRUE(store->flush());
    EXPECT_FALSE(onDisk().contains("photo-id:" + kID));
    registry_->answer = ImportPhotoIdentityStatus::verified;
    // With a verified answer but no marks under the key, there is nothing to copy, so the result
    // is empty.
    EXPECT_FALSE(associate(*store, "k-none", "DSC_0001.NEF")) << "no marks anywhere: nothing stored";
}

// The merge order is: authoritative over non-authoritative, then the later date, then on a tie the
// source key's state. The photo-id entry and the source key's entry end up identical.
TEST_F(CullingStateStoreTest, AssociationChoosesUserMarksOverScannedOnesThenTheLaterAndKeepsBothCopiesEqual) {
    auto store = makeStore();
    // The user's marks, associated with the photo under the old key.
    store->recordMarks(state("old", "DSC_0001.NEF", 5, 1000, true), false);
    ASSERT_TRUE(associate(*store, "old", "DSC_0001.NEF"));
    // The file was copied: a scan took newer marks from its side file.
    store->recordMarks(state("new", "DSC_0001.NEF", 1, 2000, false), true);
    // The stored photo entry is authoritative, rating 5 at 1000. "new" is not authoritative,
    // rating 1 at 2000, so rating 5 is kept even though it is older.
    auto merged = associate(*store, "new", "DSC_0001.NEF");
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->rating, 5) << "user marks win over scanned ones however recent";
    EXPECT_EQ(merged->sourceCacheKey, "new");
    EXPECT_EQ(merged->identityStatus, ImportPhotoIdentityStatus::verified);
    EXPECT_EQ(merged->identityAlgorithmVersion, std::string(kCanonicalVisualAlgorithmVersion));
    EXPECT_EQ(merged->updatedAt, Date{1000}) << "association never changes the time";
    ASSERT_TRUE(store->flush());
    auto disk = onDisk();
    EXPECT_EQ(disk["new"], disk["photo-id:" + kID]);

    // Both authoritative: the later wins; equal times keep the source key's.
    store->recordMarks(state("new", "DSC_0001.NEF", 2, 3000, true), false);
    EXPECT_EQ(associate(*store, "new", "DSC_0001.NEF")->rating, 2);
    store->recordMarks(state("other", "DSC_0001.NEF", 3, 3000, true), false);
    EXPECT_EQ(associate(*store, "other", "DSC_0001.NEF")->rating, 3);

    // Repeating an association writes nothing: no journal record, and so no
    // snapshot rewrite at the next flush.
    ASSERT_TRUE(store->flush());
    const auto before = fs::last_write_time(file());
    const std::string bytes = readFile(file());
    const auto records = store->journalStatistics().payloadsWritten;
    // Moving the time back an hour means any rewrite would change it, even one within the same
    // clock tick.
    fs::last_write_time(file(), before - std::chrono::hours(1));
    EXPECT_EQ(associate(*store, "other", "DSC_0001.NEF")->rating, 3);
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(store->journalStatistics().payloadsWritten, records);
    EXPECT_EQ(fs::last_write_time(file()), before - std::chrono::hours(1));
    EXPECT_EQ(readFile(file()), bytes);
}

// Recording marks under a key that already has an association also updates the photo-id entry.
// That update carries the verified status, the SHA and the file's size.
TEST_F(CullingStateStoreTest, RecordingMarksRefreshesTheAssociatedPhotoEntry) {
    auto store = makeStore();
    store->recordMarks(state("k1", "DSC_0001.NEF", 5, 1000), false);
    ASSERT_TRUE(associate(*store, "k1", "DSC_0001.NEF"));
    store->recordMarks(state("k1", "DSC_0001.NEF", 0, 2000), false);
    ASSERT_TRUE(store->flush());
    auto photo = onDisk()["photo-id:" + kID];
    EXPECT_EQ(photo["rating"], 0) << "a later scan of a copy must not bring back the old marks";
    EXPECT_EQ(photo["identityStatus"], "verified");
    EXPECT_EQ(photo["assetSHA256"], kSHA);
    // 3 is the byte length of "one", written by the fixture.
    EXPECT_EQ(photo["fileSize"], 3) << "the file's size, the first evidence of a later match";
    // Read back by a new store; a negative size is left out, never trusted.
    auto document = onDisk();
    document["bad"] = document["k1"];
    document["bad"]["sourceCacheKey"] = "bad";
    // On reading, a negative size is dropped, and the rest of the entry still loads.
    document["bad"]["fileSize"] = -5;
    writeFile(file(), document.dump());
    auto reread = makeStore();
    // Only photo-id entries are listed, so "k1" and "bad" are not counted.
    const auto entries = reread->photoEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].state.fileSize, 3);
    auto bad = reread->load("bad", (photos() / "DSC_0001.NEF").string());
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->fileSize);

    // A touched copy (new key) of the same picture now finds the new marks.
    store->recordMarks(state("k2", "DSC_0001.NEF", 3, 1500, false), true);
    EXPECT_EQ(associate(*store, "k2", "DSC_0001.NEF")->rating, 0);
}

// Marks a scan took from the source reach the store on a worker, after the
// person may already have marked the photo: those marks win.
TEST_F(CullingStateStoreTest, SourceMarksNeverReplaceThePersonsOwnMarks) {
    // Source marks are stored only into an empty key or over earlier non-authoritative marks; they
    // never replace authoritative ones.
    auto store = makeStore();
    store->recordSourceMarks(state("new", "DSC_0001.NEF", 3, 1000, false));
    EXPECT_EQ(store->load("new", (photos() / "DSC_0001.NEF").string())->rating, 3) << "an empty key takes them";
    store->recordSourceMarks(state("new", "DSC_0001.NEF", 5, 1100, false));
    EXPECT_EQ(store->load("new", (photos() / "DSC_0001.NEF").string())->rating, 5)
        << "so does a key holding only earlier source marks";
    store->recordMarks(state("mine", "DSC_0002.NEF", 1, 2000, true), false);
    // Authoritative rating 1 at 2000 is kept, and the source rating 5 at 1000 is ignored.
    store->recordSourceMarks(state("mine", "DSC_0002.NEF", 5, 1000, false));
    const auto kept = store->load("mine", (photos() / "DSC_0002.NEF").string());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->rating, 1);
    EXPECT_EQ(kept->isAuthoritative, true);
}

// Legacy marks move to a new key only when their date is later than changedAt and their status is
// not ambiguous. For example, marks at 1000 are carried for changedAt 500 but not for 1500.
TEST_F(CullingStateStoreTest, LegacyMarksAreCarriedOverOnlyWhenSetAfterTheFileChanged) {
    struct Case {
        const char* name;
        double changedAt;
        std::optional<ImportPhotoIdentityStatus> legacyStatus;
        bool carried;
    };
    // When marks are not carried, "current" has no marks of its own, so the association returns
    // nothing.
    for (const Case& c : {Case{"set after the change", 500, std::nullopt, true},
                          Case{"set before the change", 1500, std::nullopt, false},
                          Case{"ambiguous", 500, ImportPhotoIdentityStatus::ambiguous, false}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file().parent_path());
        auto store = makeStore();
        auto legacy = state("legacy", "DSC_0001.NEF", 4, 1000);
        legacy.identityStatus = c.legacyStatus;
        store->recordMarks(legacy, false);
        // Passes the legacy key and the file's change time so that the store can compare them
        // against the legacy date.
        auto merged = associate(*store, "current", "DSC_0001.NEF", kSHA, std::string("legacy"), Date{c.changedAt});
        EXPECT_EQ(merged.has_value(), c.carried);
        if (merged) {
            EXPECT_EQ(merged->rating, 4);
            ASSERT_TRUE(store->flush());
            EXPECT_TRUE(onDisk().contains("legacy")) << "the legacy entry stays";
        }
    }
}

// A store path that sits in the product's own location under the given home folder is not used.
// Each store object instead gets its own separate file under a RejectedImportCullingInjection
// folder.
TEST_F(CullingStateStoreTest, UnsafeLocationIsReplacedByAQuarantineFolderPerStore) {
    // A product store below a home folder of the test's own.
    const fs::path home = dir_ / "home";
    const fs::path product = home / ".local" / "share" / "Kelvora" / "ImportCulling" / "culling-state.json";
    fs::create_directories(product.parent_path());
    writeFile(product, "{}");
    const std::string productSHA = sha256Hex(readFile(product));

    // These use the constructor without a hook, with home given explicitly so that the check stays
    // inside the temporary folder.
    ImportCullingStateStore first(product, registry_, RuntimeFileManager::defaultManager(), home);
    ImportCullingStateStore second(product, registry_, RuntimeFileManager::defaultManager(), home);
    for (auto* store : {&first, &second}) {
        EXPECT_NE(store->storageURL(), product);
        // Two parent levels up means each store has its own subfolder inside the rejection folder.
        EXPECT_EQ(store->storageURL().parent_path().parent_path().filename(), "RejectedImportCullingInjection");
        store->recordMarks(state("k1", "DSC_0001.NEF", 4), false);
        ASSERT_TRUE(store->flush());
        EXPECT_TRUE(fs::exists(store->storageURL()));
    }
    EXPECT_NE(first.storageURL(), second.storageURL());
    // The SHA of the product file is unchanged, so neither store wrote to it.
    EXPECT_EQ(sha256Hex(readFile(product)), productSHA);
}

// Forty records from four threads must all be persisted, with none lost to interleaving.
TEST_F(CullingStateStoreTest, ConcurrentRecordsAllLand) {
    auto store = makeStore();
    std::vector<std::jthread> threads;
    // i % 2 alternates the defer flag, so deferred and immediate records mix.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i)
                store->recordMarks(state("t" + std::to_string(t) + "-" + std::to_string(i), "DSC_0001.NEF", 1), i % 2);
        });
    // Clearing the vector joins every jthread, so all records are in before the wait.
    threads.clear();
    ASSERT_TRUE(store->waitUntilDurable());
    EXPECT_FALSE(store->hasPendingChanges());
    // A fresh store sees the last record before any flush, right after waitUntilDurable.
    EXPECT_EQ(makeStore()->load("t3-9", (photos() / "DSC_0001.NEF").string())->rating, 1);
    ASSERT_TRUE(store->flush());
    // 4 threads × 10 records give 40 distinct keys.
    EXPECT_EQ(onDisk().size(), 40u);
}

}  // namespace
}  // namespace import_culling_state_store_test
}  // namespace kelvora
