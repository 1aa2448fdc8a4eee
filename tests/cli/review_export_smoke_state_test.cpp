// The smoke test's source fingerprint, review states and their round trip
// through a throwaway state file read back by a fresh store.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "cli/review_export_smoke/import_review_export_smoke_state.h"
#include "engine/review/import_burst_review_state_store.h"
#include "engine/runtime/runtime_storage.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace review_export_smoke_state_test {
namespace {

using namespace ImportReviewExportSmoke;
namespace fs = std::filesystem;

// Tests the smoke's source fingerprint, its choice of review states, and the round trip of those
// states through a throwaway state file read back by a fresh store. SourceHashTest builds a small
// card tree and checks several things: sourceHash feeds each file's path, size, time and bytes
// separated by zero bytes; it changes on any change to the tree; it skips links; and it fails past
// its entry and depth caps. The review-state tests build bursts from items with picked and
// rejected flags. StateRoundTripTest points runtime storage and the throwaway folder into a scoped
// temp directory, then checks written and restored record counts and that no smoke folder remains.
// setModified sets both times on a link itself, not its target.
void setModified(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class SourceHashTest : public ::testing::Test {
protected:
    // One photo two folders deep with a pinned time and one at the root. The cap tests rely on
    // this depth.
    SourceHashTest() {
        fs::create_directories(source() / "DCIM" / "100TEST");
        test::writeFile(photoPath(), "jpeg-bytes");
        test::writeFile(source() / "IMG_0002.jpg", "more");
        setModified(photoPath(), 1'700'000'000);
    }
    fs::path source() const { return tmp_ / "card"; }
    fs::path photoPath() const { return source() / "DCIM" / "100TEST" / "IMG_0001.jpg"; }
    // Records a failed hash as a non-fatal expectation, so one bad row does not stop the remaining
    // rows.
    std::string hash() const {
        auto h = sourceHash(source());
        EXPECT_TRUE(h) << (h ? "" : h.error().description());
        return h.value_or("");
    }

    test::ScopedTempDir tmp_;
};

TEST_F(SourceHashTest, OneFileFeedsPathSizeTimeBytesWithZeroSeparators) {
    const fs::path single = tmp_ / "single.jpg";
    test::writeFile(single, "abc");
    setModified(single, 1'700'000'000, 500'000'000);
    const std::string zero(1, '\0');
    // For a single file the input is its path, NUL, the size "3", NUL, the time "1700000000.5",
    // NUL, the bytes "abc", NUL, all hashed once.
    const std::string expected = sha256Hex(single.string() + zero + "3" + zero + "1700000000.5" + zero + "abc" + zero);
    EXPECT_EQ(sourceHash(single).value(), expected);

    // A whole number of seconds is written with ".0".
    setModified(single, 1'700'000'000);
    EXPECT_EQ(sourceHash(single).value(),
              sha256Hex(single.string() + zero + "3" + zero + "1700000000.0" + zero + "abc" + zero));
    // The first second of 1970 is a time like any other, not a missing one.
    setModified(single, 0);
    EXPECT_EQ(sourceHash(single).value(), sha256Hex(single.string() + zero + "3" + zero + "0.0" + zero + "abc" + zero));
}

TEST_F(SourceHashTest, AnEmptyFolderHashesNothing) {
    fs::create_directories(tmp_ / "empty");
    // No files means no input at all, so the result equals the hash of an empty string.
    EXPECT_EQ(sourceHash(tmp_ / "empty").value(), sha256Hex(std::string_view{}));
}

TEST_F(SourceHashTest, EveryChangeToTheTreeChangesTheHash) {
    struct Row {
        std::string what;
        std::function<void()> change;
    };
    const std::vector<Row> rows = {
        {"touched", [&] { setModified(photoPath(), 1'700'000'001); }},
        {"renamed", [&] { fs::rename(photoPath(), photoPath().parent_path() / "IMG_0009.jpg"); }},
        {"same size, other bytes", [&] {
             // Same length as "jpeg-bytes". The time is reset after writing, so only the content
             // differs.
             test::writeFile(photoPath(), "JPEG-bytes");
             setModified(photoPath(), 1'700'000'000);
         }},
        {"a photo added", [&] { test::writeFile(source() / "IMG_0003.jpg", "x"); }},
        {"a photo removed", [&] { fs::remove(source() / "IMG_0002.jpg"); }},
        // Side files and other files count too: they are what a faulty
        // export would write into the source.
        {"an .xmp added", [&] { test::writeFile(photoPath().replace_extension(".xmp"), "<x/>"); }},
        {"a .txt added", [&] { test::writeFile(source() / "notes.txt", ""); }},
        {"a hidden file added", [&] { test::writeFile(source() / ".hidden", ""); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto before = hash();
        EXPECT_EQ(hash(), before);  // stable when nothing changes
        row.change();
        EXPECT_NE(hash(), before);
    }
}

TEST_F(SourceHashTest, LinksAreNeitherFollowedNorHashed) {
    const auto before = hash();
    fs::create_directories(tmp_ / "elsewhere");
    test::writeFile(tmp_ / "elsewhere" / "IMG_0100.jpg", "outside");
    // A folder link and a file link are both added. Neither the link entries nor what they point
    // to enter the hash.
    fs::create_directory_symlink(tmp_ / "elsewhere", source() / "linked");
    fs::create_symlink(photoPath(), source() / "IMG_link.jpg");
    EXPECT_EQ(hash(), before);
}

TEST_F(SourceHashTest, FailsOnUnreadableTreesAndPastItsLimits) {
    // A missing root is an error, not an empty tree.
    EXPECT_FALSE(sourceHash(tmp_ / "missing"));
    // One entry over the cap: a tree that large cannot be proved unchanged.
    auto tooMany = sourceHash(source(), {.maximumEntries = 3, .maximumDepth = 64});
    ASSERT_FALSE(tooMany);
    EXPECT_NE(tooMany.error().description().find("more than 3 entries"), std::string::npos);
    // The photo sits under DCIM/100TEST, two folders below the root, so a depth limit of 1 fails.
    auto tooDeep = sourceHash(source(), {.maximumEntries = 100, .maximumDepth = 1});
    ASSERT_FALSE(tooDeep);
    EXPECT_NE(tooDeep.error().description().find("more than 1 folders deep"), std::string::npos);
}

TEST(SmokeHexString, TwoLowerCaseDigitsPerByte) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(hexString(bytes), "000fa0ff");
}

// ---------------------------------------------------------------- review states

ImportMediaItem item(const std::string& name, bool keeper = false, bool rejected = false) {
    // id and url share the path under root, which is what the burst key is built from.
    ImportMediaItem i;
    i.id = i.url = "/card/" + name;
    i.cacheRevisionKey = "cache-revision-v2:" + name;
    i.isPicked = keeper;
    i.isRejected = rejected;
    return i;
}

ImportBurstSummary burst(std::vector<ImportMediaItem> items) {
    ImportBurstSummary b;
    b.items = std::move(items);
    return b;
}

// Prefix of every item url, passed to the key so keys are relative to the card.
const std::string root = "/card";

TEST(SmokeReviewStates, KeeperBurstsAndTheFirstKeeperlessBurstAreReviewed) {
    using S = ImportBurstReviewState;
    struct Row {
        std::string what;
        std::vector<ImportBurstSummary> bursts;
        std::vector<S> expected;  // by burst
    };
    // A burst with a non-rejected pick is reviewed. Of the bursts without one, only the first is
    // reviewed and later ones are notReviewed. In the last row the picked-and-rejected burst is
    // the first keeperless one, so it is reviewed and c is not.
    const std::vector<Row> rows = {
        {"one keeperless burst", {burst({item("a")})}, {S::reviewed}},
        {"two keeperless bursts", {burst({item("a")}), burst({item("b")})}, {S::reviewed, S::notReviewed}},
        {"keepers everywhere", {burst({item("a", true)}), burst({item("b"), item("c", true)})}, {S::reviewed, S::reviewed}},
        {"a rejected pick is no keeper",
         {burst({item("a", true)}), burst({item("b", true, true)}), burst({item("c")})},
         {S::reviewed, S::reviewed, S::notReviewed}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto states = reviewStates(row.bursts, root);
        ASSERT_EQ(states.size(), row.bursts.size());
        for (std::size_t i = 0; i < row.bursts.size(); ++i)
            EXPECT_EQ(states.at(ImportBurstReviewStateStore::key(row.bursts[i].items, root)), row.expected[i]) << i;
        // The smoke never leaves a burst inReview.
        for (const auto& [key, state] : states) EXPECT_NE(state, S::inReview);
    }
}

class StateRoundTripTest : public ::testing::Test {
protected:
    std::vector<fs::path> leftovers() const {
        std::vector<fs::path> found;
        // Only folders with the round trip's prefix count, so other files in tmp do not matter.
        for (const auto& entry : fs::directory_iterator(tmp_ / "tmp"))
            if (entry.path().filename().string().starts_with("kelvora-review-export-smoke-")) found.push_back(entry.path());
        return found;
    }

    test::ScopedTempDir tmp_;
    test::ScopedEnv storage_{"KELVORA_RUNTIME_STORAGE_ROOT", (tmp_ / "storage").string()};
    // One burst with a keeper and two without, giving reviewed, reviewed, notReviewed.
    std::vector<ImportBurstSummary> bursts_{burst({item("a", true), item("b")}), burst({item("c")}), burst({item("d")})};
    StateRoundTripHooks hooks_{.temporaryDirectory = tmp_ / "tmp", .beforeWrite = {}};

    // leftovers() iterates this folder, so it must exist even when a test writes nothing.
    void SetUp() override { fs::create_directories(tmp_ / "tmp"); }
};

TEST_F(StateRoundTripTest, ANormalRoundTripRestoresEveryBurstAndLeavesNoFolder) {
    fs::path stateFile;
    // Captures the path the writer uses, so the test can check its name and parent after the round
    // trip.
    hooks_.beforeWrite = [&](const fs::path& file) { stateFile = file; };
    const auto states = reviewStates(bursts_, root);
    const auto restore = persistAndRestoreState(bursts_, states, root, hooks_);
    EXPECT_TRUE(restore.restored);
    EXPECT_EQ(restore.stateRecordsWritten, 3);
    EXPECT_EQ(restore.stateRecordsRestored, 3);
    EXPECT_EQ(restore.groupingAlgorithmVersion, "import-burst-review-v2");
    EXPECT_EQ(restore.schemaVersion, 2);
    EXPECT_EQ(stateFile.filename(), "burst-review-state.json");
    // The throwaway folder's name is the prefix followed by exactly 36 more characters.
    EXPECT_EQ(stateFile.parent_path().filename().string().size(), std::string("kelvora-review-export-smoke-").size() + 36);
    EXPECT_TRUE(leftovers().empty());
    // The application's own state file is never touched.
    EXPECT_FALSE(fs::exists(ImportBurstReviewStateStore::defaultURL()));
}

TEST_F(StateRoundTripTest, AnEmptyStateMapRestores) {
    // No bursts and no states still count as restored, with zero records written.
    const auto restore = persistAndRestoreState({}, {}, root, hooks_);
    EXPECT_TRUE(restore.restored);
    EXPECT_EQ(restore.stateRecordsWritten, 0);
}

TEST_F(StateRoundTripTest, AStateFileThatCannotBeWrittenFailsTheRestoreAndStillCleansUp) {
    // A folder where the state file belongs: the storage gate refuses the
    // location, so the writer and the reader never share a file.
    hooks_.beforeWrite = [](const fs::path& file) { fs::create_directories(file); };
    const auto restore = persistAndRestoreState(bursts_, reviewStates(bursts_, root), root, hooks_);
    EXPECT_FALSE(restore.restored);
    // All three records were prepared, but none came back, because the reader never got the file.
    EXPECT_EQ(restore.stateRecordsWritten, 3);
    EXPECT_EQ(restore.stateRecordsRestored, 0);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(StateRoundTripTest, AStateMissingFromTheMapIsWrittenAsNotReviewedAndNotCompared) {
    auto states = reviewStates(bursts_, root);
    // With burst 1's state erased, only two records are written. The reader still returns all
    // three, the missing one as notReviewed, and that one is not compared, so the restore still
    // passes.
    states.erase(ImportBurstReviewStateStore::key(bursts_[1].items, root));
    const auto restore = persistAndRestoreState(bursts_, states, root, hooks_);
    EXPECT_TRUE(restore.restored);
    EXPECT_EQ(restore.stateRecordsWritten, 2);
    EXPECT_EQ(restore.stateRecordsRestored, 3);
}

}  // namespace
}  // namespace review_export_smoke_state_test
}  // namespace kelvora
