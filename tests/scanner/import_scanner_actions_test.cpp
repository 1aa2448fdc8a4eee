/*
 * Tests ImportScanner's marking operations on a fresh scanner from ScannerFixture, one scanner per
 * case. Items come from syntheticItems, and the checks read four things: the operation's count,
 * status(), the decision feedback gathered in runs->feedback, and the culling-state store with its
 * stored file. The list operations, the single operations, the stored JSON form, a 20,000-photo
 * store and the feedback pause guard are each covered in turn. Each check compares the scanner's
 * view with what the store wrote.
 */
#include <thread>

#include <gtest/gtest.h>

#include "scanner_test_support.h"

namespace kelvora::test {
namespace import_scanner_actions_test {
namespace {

using Path = std::filesystem::path;
using ScannerActions = ScannerFixture;

// The marks one synthetic item has before an operation runs.
struct Marks {
    std::int64_t rating;
    bool picked;
    bool rejected;
};

// Each case gives the starting marks, the operation, its expected count and status, the feedback
// decisions in order, and the one origin expected on all of them.
TEST_F(ScannerActions, ListOperationsChangeMarksAndWordTheirStatus) {
    struct Case {
        const char* name;
        std::vector<Marks> before;
        std::function<std::int64_t(ImportScanner&, const std::vector<Path>&)> run;
        std::int64_t answer;
        std::string status;
        std::vector<ImportAIUserDecision> decisions;
        std::optional<ImportAIDecisionOrigin> origin;
    };
    using D = ImportAIUserDecision;
    // In "pick keepers", photos that are already keepers count 0, and the label shows up
    // capitalised in the status. In "pick a rejected keeper", the photo is already picked but
    // still counts 1, because its reject mark changes. In "unpick twice listed", a repeated id
    // counts once. In "toggle mixed", each photo flips on its own, so one unpick and one pick give
    // 2.
    const std::vector<Case> cases{
        {"pick two", {{0, false, false}, {2, false, false}},
         [](ImportScanner& s, const std::vector<Path>& ids) { return s.pickItems(ids, "photos"); }, 2,
         "Kept 2 photos.", {D::picked, D::picked}, std::nullopt},
        {"pick keepers", {{0, true, false}, {0, true, false}},
         [](ImportScanner& s, const std::vector<Path>& ids) { return s.pickItems(ids, "burst photos"); }, 0,
         "Burst Photos were already keepers.", {}, std::nullopt},
        {"pick a rejected keeper", {{0, true, true}},
         [](ImportScanner& s, const std::vector<Path>& ids) {
             // An origin passed to pickItems is expected on every feedback record it produces.
             return s.pickItems(ids, "photos", ImportAIDecisionOrigin::autoKeep);
         },
         1, "Kept 1 photos.", {D::picked}, ImportAIDecisionOrigin::autoKeep},
        {"pick nothing", {{0, false, false}},
         [](ImportScanner& s, const std::vector<Path>&) { return s.pickItems({}, "photos"); }, 0,
         "No photos to keep.", {}, std::nullopt},
        {"unpick none kept", {{0, false, false}},
         [](ImportScanner& s, const std::vector<Path>& ids) { return s.unpickItems(ids, "photos"); }, 0,
         "No photos had a Keep mark.", {}, std::nullopt},
        {"unpick empty", {{0, true, false}},
         [](ImportScanner& s, const std::vector<Path>&) { return s.unpickItems({}, "photos"); }, 0,
         "No photos with a Keep mark.", {}, std::nullopt},
        {"unpick twice listed", {{0, true, false}},
         [](ImportScanner& s, const std::vector<Path>& ids) { return s.unpickItems({ids[0], ids[0]}, "photos"); }, 1,
         "Cleared Keep from 1 photos.", {D::unpicked}, std::nullopt},
        {"toggle mixed", {{0, true, false}, {3, false, false}},
         [](ImportScanner& s, const std::vector<Path>& ids) { return s.togglePickItems(ids); }, 2,
         "Updated pick on 2 selected photos.", {D::unpicked, D::picked}, std::nullopt},
        {"toggle one keeper", {{0, true, false}},
         [](ImportScanner& s, const std::vector<Path>& ids) { return s.togglePickItems(ids); }, 1,
         "Removed pick from 1 selected photo.", {D::unpicked}, std::nullopt},
        {"toggle two plain", {{0, false, false}, {0, false, false}},
         [](ImportScanner& s, const std::vector<Path>& ids) { return s.togglePickItems(ids); }, 2,
         "Picked 2 selected photos.", {D::picked, D::picked}, std::nullopt},
        {"toggle unknown", {{0, false, false}},
         [](ImportScanner& s, const std::vector<Path>&) { return s.togglePickItems({"/nowhere.JPG"}); }, 0,
         "No selected photos to pick.", {}, std::nullopt},
        {"restore", {{0, false, false}, {4, true, false}},
         [](ImportScanner& s, const std::vector<Path>& ids) {
             // Only the first snapshot differs from the current marks: 0, kept, not rejected
             // becomes 9, rejected. So one photo is restored, its feedback is `rejected`, and the
             // origin is automation even though none was passed.
             ImportCullingStateSnapshots snapshots{{ids[0], {9, false, true}}, {ids[1], {4, true, false}}};
             return s.restoreCullingState(snapshots, "marks");
         },
         1, "Restored 1 marks.", {D::rejected}, ImportAIDecisionOrigin::automation},
        {"restore unchanged", {{2, false, false}},
         [](ImportScanner& s, const std::vector<Path>& ids) {
             // Restoring a snapshot of the current marks changes nothing, so the count is 0 and
             // there is no feedback.
             return s.restoreCullingState(s.cullingStateSnapshots(ids), "marks");
         },
         0, "No marks needed restore.", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Feedback is shared by the fixture across cases, so it is cleared before each one.
        runs->feedback.clear();
        auto scanner = makeScanner();
        auto list = syntheticItems(static_cast<int>(c.before.size()));
        std::vector<Path> ids;
        for (std::size_t i = 0; i < list.size(); ++i) {
            list[i].rating = c.before[i].rating;
            list[i].isPicked = c.before[i].picked;
            list[i].isRejected = c.before[i].rejected;
            ids.push_back(list[i].id);
        }
        scanner->setItems(list);
        EXPECT_EQ(c.run(*scanner, ids), c.answer);
        EXPECT_EQ(scanner->status(), c.status);
        // The size is asserted first so that the indexed loop below stays within the feedback
        // vector.
        ASSERT_EQ(runs->feedback.size(), c.decisions.size());
        for (std::size_t i = 0; i < c.decisions.size(); ++i) {
            EXPECT_EQ(runs->feedback[i].decision, c.decisions[i]);
            EXPECT_EQ(runs->feedback[i].origin, c.origin);
            // List operations are expected to send feedback with `attempted` and `identity` both
            // false.
            EXPECT_FALSE(runs->feedback[i].attempted);
            EXPECT_FALSE(runs->feedback[i].identity);
        }
    }
}

TEST_F(ScannerActions, SingleOperationsClampRecordAndCountFieldWrites) {
    auto scanner = makeScanner();
    auto list = syntheticItems(2);
    list[0].isPicked = true;
    list[0].isRejected = true;
    scanner->setItems(list);
    const auto id = list[0].id;

    auto revision = scanner->itemsRevision();
    // A rating of 7 is clamped to 5. The reject mark is cleared and the keep mark stays, and the
    // revision counter moves from r to r+2.
    scanner->setRating(7, id);
    EXPECT_EQ(scanner->items()[0].rating, 5);
    EXPECT_TRUE(scanner->items()[0].isPicked) << "the keeper mark is kept";
    EXPECT_FALSE(scanner->items()[0].isRejected);
    EXPECT_EQ(scanner->itemsRevision() - revision, 2);
    // A rating of -2 is clamped to 0. Together with the 7 above and the repeated 0 below, this
    // gives three `rated` records.
    scanner->setRating(-2, id);
    EXPECT_EQ(scanner->items()[0].rating, 0);
    scanner->setRating(0, id);  // unchanged: still recorded and persisted

    revision = scanner->itemsRevision();
    // Picking a photo that is already a keeper still sends `picked` feedback and moves the
    // revision by 2.
    scanner->pick(id);  // already a keeper: still recorded
    EXPECT_EQ(scanner->itemsRevision() - revision, 2);
    // togglePick returns the new picked state: the keeper flips to false, then back to true. An
    // unknown id returns false and sends no feedback.
    EXPECT_FALSE(scanner->togglePick(id));
    EXPECT_TRUE(scanner->togglePick(id));
    EXPECT_FALSE(scanner->togglePick(Path("/nowhere.JPG")));
    revision = scanner->itemsRevision();
    // Clearing one photo moves the revision by 3. clear(std::nullopt) on the next line sends no
    // feedback, so only one `cleared` is expected.
    scanner->clear(id);
    EXPECT_EQ(scanner->itemsRevision() - revision, 3);
    scanner->clear(std::nullopt);

    using D = ImportAIUserDecision;
    std::vector<D> decisions;
    for (const auto& f : runs->feedback) decisions.push_back(f.decision);
    EXPECT_EQ(decisions, (std::vector<D>{D::rated, D::rated, D::rated, D::picked, D::unpicked, D::picked, D::cleared}));
    // Single operations pass no origin.
    for (const auto& f : runs->feedback) EXPECT_FALSE(f.origin);
}

// Each item's key in the stored file is "key-N", from its cacheRevisionKey.
TEST_F(ScannerActions, MarksReachTheFileInTheStoredForm) {
    auto scanner = makeScanner();
    auto list = syntheticItems(3);
    list[1].identityStatus = ImportPhotoIdentityStatus::verified;
    list[1].stablePhotoID = validIdentity().stablePhotoID;
    list[2].identityStatus = ImportPhotoIdentityStatus::ambiguous;
    scanner->setItems(list);

    scanner->setRating(4, list[0].id);
    auto file = storedFile();
    ASSERT_TRUE(file.contains("key-0"));
    EXPECT_EQ(file["key-0"]["rating"], 4);
    EXPECT_EQ(file["key-0"]["isAuthoritative"], true);
    EXPECT_EQ(file["key-0"]["sourcePath"], "/photos/IMG_0.JPG");

    scanner->pick(list[1].id);
    file = storedFile();
    EXPECT_EQ(file["key-1"]["isPicked"], true);
    // A verified identity is written as "unknown" with no algorithm version. The ambiguous photo
    // below keeps its status and has the version field written.
    EXPECT_EQ(file["key-1"]["identityStatus"], "unknown") << "a verified photo is stored as unknown";
    EXPECT_FALSE(file["key-1"].contains("identityAlgorithmVersion"));

    scanner->togglePickItems({list[2].id});
    file = storedFile();
    EXPECT_EQ(file["key-2"]["identityStatus"], "ambiguous");
    EXPECT_EQ(file["key-2"]["identityAlgorithmVersion"], "canonical-visual-rgba8-v3");

    // A later scanner over the same file finds the marks.
    EXPECT_EQ(store->load("key-0", "/photos/IMG_0.JPG")->rating, 4);
}

TEST_F(ScannerActions, At20000StoredMarksAKeyChangesTheListAtOnceAndTheFileAfterAFlush) {
    // 20,000 photos, every one of them marked before: the store holds them all.
    constexpr int kPhotos = 20000;
    // The store is filled before any scanner exists, in one bulk update of deferred marks, so that
    // 20,000 entries are already present.
    auto list = syntheticItems(kPhotos);
    store->beginBulkUpdates();
    for (const auto& item : list) {
        ImportCullingState state;
        state.sourceCacheKey = item.cacheRevisionKey;
        state.sourcePath = item.url.string();
        state.rating = 1;
        state.updatedAt = Date{1000};
        state.isAuthoritative = true;
        state.identityStatus = ImportPhotoIdentityStatus::unknown;
        store->recordMarks(state, true);
    }
    store->endBulkUpdates();
    ASSERT_EQ(storedFile().size(), static_cast<std::size_t>(kPhotos));
    for (auto& item : list) item.rating = 1;
    auto scanner = makeScanner();
    scanner->setItems(list);

    // The rating key: the list and the store see it before any event runs.
    scanner->setRating(4, list[12345].id);
    // The rating is visible both in the list and through store->load right after setRating
    // returns.
    EXPECT_EQ(scanner->items()[12345].rating, 4);
    EXPECT_EQ(store->load("key-12345", "/photos/IMG_12345.JPG")->rating, 4);

    // Keeping suggested keepers is one group: one write, one flush.
    bool durable = false;
    // Waiting for durability on another thread, then joining, makes sure earlier writes are done
    // before the baseline groupsWritten is read.
    std::thread([&] { EXPECT_TRUE(store->waitUntilDurable()); durable = true; }).join();
    ASSERT_TRUE(durable);
    const auto before = store->journalStatistics().groupsWritten;
    std::vector<Path> keepers;
    for (int i = 0; i < 5; ++i) keepers.push_back(list[100 + i].id);
    // Five ids picked in one call are expected to add exactly one journal group (see the before +
    // 1 check below).
    EXPECT_EQ(scanner->pickItems(keepers, "suggested keepers"), 5);

    // After a flush the file holds both, in the form the landed decoder reads.
    const auto file = storedFile();
    EXPECT_EQ(store->journalStatistics().groupsWritten, before + 1);
    ASSERT_EQ(file.size(), static_cast<std::size_t>(kPhotos));
    EXPECT_EQ(file["key-12345"]["rating"], 4);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(file["key-" + std::to_string(100 + i)]["isPicked"], true);
    // Every stored entry must decode, and its sourceCacheKey must match the key it is stored
    // under.
    for (const auto& [key, value] : file.items()) {
        auto decoded = ImportCullingState::fromJson(value);
        ASSERT_TRUE(decoded) << key;
        EXPECT_EQ(decoded->sourceCacheKey, key);
    }
}


using DecisionFeedbackPauseTest = ScannerFixture;

// Marks made under the pause reach the culling-state file and no feedback;
// nested guards keep the pause until the last one ends, and a moved guard
// ends it once.
TEST_F(DecisionFeedbackPauseTest, PausedMarksPersistWithoutFeedbackUntilTheLastGuardEnds) {
    auto scanner = makeScanner();
    auto list = syntheticItems(3);
    list[2].rating = 2;
    scanner->setItems(list);
    // Snapshot of item 2 while its rating is 2, taken before any pause.
    const auto before = scanner->cullingStateSnapshots({list[2].id});

    {
        auto outer = scanner->pauseDecisionFeedback();
        scanner->setRating(3, list[0].id);
        scanner->togglePick(list[1].id);
        scanner->setRating(5, list[2].id);
        // Item 2's rating is 5, so restoring the rating of 2 counts 1. The status uses the given
        // label.
        EXPECT_EQ(scanner->restoreCullingState(before, "probe rating"), 1);
        EXPECT_EQ(scanner->status(), "Restored 1 probe rating.");
        {
            auto inner = scanner->pauseDecisionFeedback();
            // Moving the guard leaves `inner` empty. Calling end twice on `moved` releases this
            // one pause only once, so the outer pause holds.
            auto moved = std::move(inner);
            moved.end();
            moved.end();
        }
        // Clearing item 2 writes rating 0 to the file even while paused.
        scanner->clear(list[2].id);
        EXPECT_TRUE(scanner->isDecisionFeedbackPaused()) << "the outer guard still holds";
    }
    // Nothing sent during the pause shows up as feedback afterwards.
    EXPECT_TRUE(runs->feedback.empty());
    auto file = storedFile();
    EXPECT_EQ(file["key-0"]["rating"], 3);
    EXPECT_EQ(file["key-1"]["isPicked"], true);
    EXPECT_EQ(file["key-2"]["rating"], 0) << "the restore and the clear were written too";

    EXPECT_FALSE(scanner->isDecisionFeedbackPaused());
    // Once the outer guard has gone out of scope, feedback resumes with a single `rated` record.
    scanner->setRating(4, list[0].id);
    ASSERT_EQ(runs->feedback.size(), 1u);
    EXPECT_EQ(runs->feedback[0].decision, ImportAIUserDecision::rated);
    EXPECT_EQ(runs->feedback[0].itemID, list[0].id);

    // A guard that outlives its scanner ends without touching it.
    auto late = scanner->pauseDecisionFeedback();
    // The scanner is destroyed first; the late guard's end() must then return without using it.
    scanner.reset();
    late.end();
}

}  // namespace
}  // namespace import_scanner_actions_test
}  // namespace kelvora::test
