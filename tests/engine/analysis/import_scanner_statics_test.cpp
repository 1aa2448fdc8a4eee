// The two reuse rules and the loading of cached analyses after a scan, with
// the real analysis store on a temporary database and a fake registry.

#include <gtest/gtest.h>

#include "analysis_database_test_support.h"
#include "support/fake_identity_registry.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/analysis/import_scanner_statics.h"
#include "engine/modelpacks/active_model_pack.h"

namespace kelvora {
namespace import_scanner_statics_test {
namespace {

namespace fs = std::filesystem;
using Status = ImportAIAnalysisStatus;
using namespace ImportScannerStatics;

// Tests the rule that decides whether a cached import analysis may be reused, and the loading of
// cached analyses for a list of scanned items. Helper functions build a verified item and an
// analysis whose cache identity matches it, and a table of cases runs each analysis through both
// reuse overloads. The fixture saves analyses through a real ImportAIAnalysisStore on a temporary
// SQLite file and reads them back through currentCachedAIAnalyses and
// currentCachedAIAnalysesOfPointers. The fake registry's assetChecks counter counts the photos the
// loader reached, so tests can check that refused items, stops and the found callback come before
// any further read.
const std::string kStableID =
    "qv-photo-v3:" + std::string(64, 'a') + ":" + std::string(64, 'b') + ":" + std::string(64, 'c');

// Sets only the stage and the missingModel failure kind. The table uses it to build an analysis
// that is degraded only because models were absent, which both rules still reuse unless the reuse
// is forced.
ImportAIStageExecution absentModel(ImportAIAnalysisStage stage) {
    ImportAIStageExecution e;
    e.stage = stage;
    e.failureKind = ImportAIStageFailureKind::missingModel;
    return e;
}

// Every pack shares "generation-1", so a pack built with another release string differs from the
// default only in releaseID. That one field is enough for the identity rule to refuse an analysis.
ActiveModelPack pack(const std::string& release = "release-1") {
    ActiveModelPack p;
    p.releaseID = release;
    p.generationID = "generation-1";
    return p;
}

// Builds an item that passes every local identity check the loader makes: a stable ID, verified
// status, the expected algorithm version and a 64-character lower-case SHA-256. The refusal table
// shows that upper case or 63 characters fail. The revision key comes from the file name, so
// "/photos/a.jpg" gets "revision-a.jpg" and each photo gets its own key. All items share
// kStableID.
ImportMediaItem verifiedItem(const fs::path& path, const std::string& sha = std::string(64, 'd')) {
    ImportMediaItem item;
    item.id = path;
    item.url = path;
    item.cacheRevisionKey = "revision-" + path.filename().string();
    item.stablePhotoID = kStableID;
    item.identityStatus = ImportPhotoIdentityStatus::verified;
    item.identityAlgorithmVersion = "canonical-visual-rgba8-v3";
    item.assetSHA256 = sha;
    return item;
}

// Photo ID, revision key and SHA come from the item, and release and generation come from the
// pack. The scorer and preview versions are fixed, so two identities built here differ only
// through their item or pack. Dereferences stablePhotoID, so the item must have one.
ImportAIAnalysisCacheIdentity identityOf(const ImportMediaItem& item, const ActiveModelPack& p) {
    ImportAIAnalysisCacheIdentity id;
    id.photoID = *item.stablePhotoID;
    id.cacheRevisionKey = item.cacheRevisionKey;
    id.releaseID = p.releaseID;
    id.generationID = p.generationID;
    id.scorerVersion = "import-ai-v25-frontal-eye-pair";
    id.previewVersion = "raw-full-v3-provenance+display-orientation-v1";
    id.identityStatus = ImportPhotoIdentityStatus::verified;
    id.identityAlgorithmVersion = "canonical-visual-rgba8-v3";
    id.assetSHA256 = item.assetSHA256;
    return id;
}

// modelVersion "model-1" is the value the identity-free overload compares. technicalScore 70 is
// the baseline that one photo in the ranking test raises to 90.
ImportAIAnalysis analysisFor(const ImportMediaItem& item, const ActiveModelPack& p, Status status,
                             std::optional<Date> expiresAt = std::nullopt) {
    ImportAIAnalysis a;
    a.sourceCacheKey = item.cacheRevisionKey;
    a.sourcePath = item.url.string();
    a.status = status;
    a.modelVersion = "model-1";
    a.cacheIdentity = identityOf(item, p);
    a.expiresAt = expiresAt;
    a.scores.technicalScore = 70;
    return a;
}

// Each row gives the expected result of the identity overload and of the "model-1" overload. Every
// row is also checked against "model-2", which must always be refused.
TEST(ScannerReuseRuleTest, DecidesByForceIdentityStatusAndExpiry) {
    // A fixed instant, so each expiry in the table is a known offset from it.
    const Date now{800'000'000};
    const auto item = verifiedItem("/photos/a.jpg");
    const auto identity = identityOf(item, pack());
    auto degradedByAbsentModels = analysisFor(item, pack(), Status::degraded);
    degradedByAbsentModels.stageExecutions = {absentModel(ImportAIAnalysisStage::head),
                                              absentModel(ImportAIAnalysisStage::eye)};
    auto otherRelease = analysisFor(item, pack("release-2"), Status::complete);
    auto noIdentity = analysisFor(item, pack(), Status::complete);
    // Only the identity rule needs cacheIdentity. The row expects the model-version rule to still
    // accept this analysis.
    noIdentity.cacheIdentity.reset();
    auto otherRevision = analysisFor(item, pack(), Status::complete);
    // Same pack and photo, only the revision key changed, so identity equality fails.
    otherRevision.cacheIdentity->cacheRevisionKey = "revision-b";

    // The identity-free rule compares the model version instead, so it also
    // reuses an analysis of another pack or revision carrying that version.
    const struct {
        // Reported by SCOPED_TRACE, so a failure names its row.
        const char* name;
        std::optional<ImportAIAnalysis> analysis;
        bool force;
        bool withIdentity;
        bool withModelVersion;
    } cases[] = {
        {"complete", analysisFor(item, pack(), Status::complete), false, true, true},
        {"forced complete", analysisFor(item, pack(), Status::complete), true, false, false},
        {"no analysis", std::nullopt, false, false, false},
        {"no cache identity", noIdentity, false, false, true},
        {"another pack", otherRelease, false, false, true},
        {"another revision", otherRevision, false, false, true},
        {"permanent failure", analysisFor(item, pack(), Status::permanentFailure), false, true, true},
        {"skipped by policy", analysisFor(item, pack(), Status::skippedByPolicy), false, true, true},
        {"pending", analysisFor(item, pack(), Status::pending, now.addingSeconds(60)), false, false, false},
        {"processing", analysisFor(item, pack(), Status::processing, now.addingSeconds(60)), false, false, false},
        {"degraded expiring now", analysisFor(item, pack(), Status::degraded, now), false, false, false},
        {"degraded expiring in 1 s", analysisFor(item, pack(), Status::degraded, now.addingSeconds(1)), false, true,
         true},
        {"degraded without expiry", analysisFor(item, pack(), Status::degraded), false, false, false},
        {"retryable expired", analysisFor(item, pack(), Status::retryableFailure, now.addingSeconds(-1)), false, false,
         false},
        {"retryable in back-off", analysisFor(item, pack(), Status::retryableFailure, now.addingSeconds(5)), false,
         true, true},
        {"degraded by absent models only", degradedByAbsentModels, false, true, true},
        {"forced, degraded by absent models", degradedByAbsentModels, true, false, false},
    };
    // Outcomes the table pins: force refuses under both rules. Pending and processing are refused
    // even with a future expiry. A degraded or retryable analysis is reused only while expiresAt
    // is strictly after now: expiring at now (+0 s) is refused, +1 s is reused. A degraded
    // analysis with no expiry is refused, unless absent models alone caused the degradation.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty optional becomes nullptr, so the "no analysis" row checks that both overloads
        // refuse a null analysis.
        const ImportAIAnalysis* a = c.analysis ? &*c.analysis : nullptr;
        EXPECT_EQ(canReuseCurrentAIAnalysis(a, identity, c.force, now), c.withIdentity);
        EXPECT_EQ(canReuseCurrentAIAnalysis(a, "model-1", c.force, now), c.withModelVersion);
        EXPECT_FALSE(canReuseCurrentAIAnalysis(a, "model-2", c.force, now));
    }
}

// Member order matters. storageRoot reads temp.path(), so temp must be built first, and the store
// is made in the constructor once the folders exist. storageRoot points
// KELVORA_RUNTIME_STORAGE_ROOT at the "runtime" folder under the temporary directory.
class CachedAnalysesTest : public ::testing::Test {
protected:
    test::ScopedTempDir temp;
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", (temp.path() / "runtime").native()};
    std::shared_ptr<test::FakeIdentityRegistry> registry = std::make_shared<test::FakeIdentityRegistry>();
    std::unique_ptr<ImportAIAnalysisStore> store;
    // Taken once, so every load in a test is judged against the same instant.
    const Date now = Date::now();

    // The database goes under runtime/AIData, the store gets no feedback sources, and its log sink
    // drops every message.
    CachedAnalysesTest() {
        fs::create_directories(temp.path() / "runtime");
        fs::create_directories(temp.path() / "photos");
        ImportAIAnalysisStoreOptions options;
        options.runtimeEnvironment = ImportAIFeedbackEnvironment::test;
        options.log = [](std::string) {};
        store = std::make_unique<ImportAIAnalysisStore>(temp.path() / "runtime" / "AIData" / "import-ai.sqlite",
                                                        std::vector<ImportAIFeedbackSource>{}, registry, options);
    }
    // Writes real bytes that differ per file name, so each photo exists on disk with its own
    // contents.
    fs::path photo(const std::string& name) {
        const auto path = temp.path() / "photos" / name;
        test::writeFile(path, "bytes of " + name);
        return path;
    }
    // The location passed to the store is the item's URL and revision key. That key is what the
    // stale case later changes so that the stored record no longer matches.
    void save(const ImportAIAnalysis& analysis, const ImportMediaItem& item) {
        store->save(analysis, {item.url, item.cacheRevisionKey, std::nullopt}, std::nullopt);
    }
};

// Photo b scores 90 against a's 70. Both have metadata capture dates one second apart, so they
// share a burst of two in which b ranks first.
TEST_F(CachedAnalysesTest, LoadsReusableAnalysesOfVerifiedItemsAndRanksThem) {
    // Two photos 1 s apart form one burst; the ranking fills its fields.
    auto a = verifiedItem(photo("a.jpg"));
    auto b = verifiedItem(photo("b.jpg"));
    a.captureDate = Date{700'000'000};
    b.captureDate = Date{700'000'001};
    a.captureDateSource = b.captureDateSource = ImportCaptureDateSource::metadata;
    auto scoreB = analysisFor(b, pack(), Status::complete);
    scoreB.scores.technicalScore = 90;
    save(analysisFor(a, pack(), Status::complete), a);
    save(scoreB, b);

    const auto p = pack();
    // With a null pack the result is empty, whatever is stored.
    const auto found = currentCachedAIAnalyses({a, b}, *store, nullptr, *registry, now);
    EXPECT_TRUE(found.empty()) << "no pack, no lookups";

    const auto cached = currentCachedAIAnalyses({a, b}, *store, &p, *registry, now);
    ASSERT_EQ(cached.size(), 2u);
    // The loaded analyses carry burst fields they were not saved with, so the loader computes the
    // ranking after loading.
    EXPECT_EQ(cached.at(b.id)->burstSize, 2);
    EXPECT_EQ(cached.at(b.id)->technicalRankInBurst, 1);
    EXPECT_EQ(cached.at(a.id)->technicalRankInBurst, 2);

    // Another pack finds nothing.
    const auto other = pack("release-2");
    // The stored identities name "release-1", so a "release-2" pack matches neither photo.
    EXPECT_TRUE(currentCachedAIAnalyses({a, b}, *store, &other, *registry, now).empty());
}

// Every refusal must happen without reaching the registry, and a registry answer other than
// verified refuses as well.
TEST_F(CachedAnalysesTest, SkipsItemsWithoutAProvedIdentityAndRewritesThePathOfFoundOnes) {
    const auto p = pack();
    auto stored = verifiedItem(photo("a.jpg"));
    save(analysisFor(stored, p, Status::complete), stored);
    // The same file revision and identity seen at another path (a renamed
    // folder): the analysis is reused with the current path.
    auto moved = stored;
    // The copy keeps the revision key and identity but gets a new path. The loader matches on the
    // identity, returns the stored sourceCacheKey and replaces sourcePath with the current URL.
    moved.url = moved.id = photo("moved.jpg");
    auto found = currentCachedAIAnalyses({moved}, *store, &p, *registry, now);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.at(moved.id)->sourcePath, moved.url.string());
    EXPECT_EQ(found.at(moved.id)->sourceCacheKey, stored.cacheRevisionKey);

    const struct {
        const char* name;
        std::function<void(ImportMediaItem&)> change;
    } refusals[] = {
        {"no stable id", [](auto& i) { i.stablePhotoID.reset(); }},
        {"unknown status", [](auto& i) { i.identityStatus = ImportPhotoIdentityStatus::unknown; }},
        {"older algorithm", [](auto& i) { i.identityAlgorithmVersion = "canonical-visual-rgba8-v2"; }},
        {"upper-case SHA-256", [](auto& i) { i.assetSHA256 = std::string(64, 'D'); }},
        {"short SHA-256", [](auto& i) { i.assetSHA256 = std::string(63, 'd'); }},
    };
    // Taken before the refusals, so the final check proves that the local identity checks reject
    // these items before the loader asks the registry about the asset.
    const int checksBefore = registry->assetChecks;
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        auto item = stored;
        c.change(item);
        EXPECT_TRUE(currentCachedAIAnalyses({item}, *store, &p, *registry, now).empty());
    }
    EXPECT_EQ(registry->assetChecks, checksBefore) << "refused items never reach the store";

    // The item passes every local check, but the registry now reports the identity as ambiguous,
    // which is enough to refuse it.
    registry->idStatus = ImportPhotoIdentityStatus::ambiguous;
    EXPECT_TRUE(currentCachedAIAnalyses({stored}, *store, &p, *registry, now).empty());
}

// Expiries are +300 s for the degraded analysis and +20 s for the retryable one, and the
// processing analysis is never reusable.
TEST_F(CachedAnalysesTest, ExpiredAndUnfinishedAnalysesAreNotReused) {
    const auto p = pack();
    auto degraded = verifiedItem(photo("degraded.jpg"));
    auto failed = verifiedItem(photo("failed.jpg"));
    auto processing = verifiedItem(photo("processing.jpg"));
    save(analysisFor(degraded, p, Status::degraded, now.addingSeconds(300)), degraded);
    save(analysisFor(failed, p, Status::retryableFailure, now.addingSeconds(20)), failed);
    save(analysisFor(processing, p, Status::processing, now.addingSeconds(60)), processing);

    // At now, degraded and failed are both still inside their windows and processing is refused,
    // so two are found.
    EXPECT_EQ(currentCachedAIAnalyses({degraded, failed, processing}, *store, &p, *registry, now).size(), 2u);
    // At +20 s the retryable expiry equals now and is no longer strictly later, so only the
    // degraded analysis is left.
    const auto later = currentCachedAIAnalyses({degraded, failed, processing}, *store, &p, *registry,
                                               now.addingSeconds(20));
    ASSERT_EQ(later.size(), 1u);
    EXPECT_TRUE(later.contains(degraded.id));
    // At +300 s the degraded analysis expires at the instant checked and is refused too.
    EXPECT_TRUE(currentCachedAIAnalyses({degraded}, *store, &p, *registry, now.addingSeconds(300)).empty());
}

// The loading tells its caller of the first reusable analysis, once, and
// finds exactly what it finds untold, over the states a stored record can
// be in: current, stale (another file revision), missing, unreadable, and
// stored under the photo's key with another photo's identity.
TEST_F(CachedAnalysesTest, TellsTheFirstReusableAnalysisOnceAndFindsTheSameAsUntold) {
    // Six items, one per record state. "missing" is never saved.
    const auto p = pack();
    const auto current = verifiedItem(photo("current.jpg"));
    const auto current2 = verifiedItem(photo("current2.jpg"));
    auto stale = verifiedItem(photo("stale.jpg"));
    const auto missing = verifiedItem(photo("missing.jpg"));
    const auto corrupt = verifiedItem(photo("corrupt.jpg"));
    const auto mismatch = verifiedItem(photo("mismatch.jpg"));
    // Every item except "missing" gets a complete analysis stored under its own key.
    for (const ImportMediaItem* item : std::initializer_list<const ImportMediaItem*>{&current, &current2, &stale, &corrupt, &mismatch})
        save(analysisFor(*item, p, Status::complete), *item);
    // Changed after saving, so the record on disk carries the old revision and the stale item no
    // longer matches it.
    stale.cacheRevisionKey = "revision-stale-edited";
    // Writes buffered saves to the database so that the raw SQL edits below find the rows.
    ASSERT_TRUE(store->flush());
    const auto database = store->databaseURL();
    // Truncated JSON, so this row cannot be decoded.
    test::sqlite(database, "UPDATE analysis_cache_entries SET payload_json = '{\"status\": 7' "
                           "WHERE source_path LIKE '%/corrupt.jpg'");
    // Copies current.jpg's payload into mismatch.jpg's row, so a row under one photo's path holds
    // another photo's analysis.
    test::sqlite(database, "UPDATE analysis_cache_entries SET payload_json = (SELECT payload_json FROM "
                           "analysis_cache_entries WHERE source_path LIKE '%/current.jpg') "
                           "WHERE source_path LIKE '%/mismatch.jpg'");

    using Items = std::vector<const ImportMediaItem*>;
    const struct {
        const char* name;
        Items items;
        std::size_t found;
    } cases[] = {
        {"current", {&current}, 1},
        {"stale", {&stale}, 0},
        {"missing", {&missing}, 0},
        {"unreadable", {&corrupt}, 0},
        {"another photo's identity", {&mismatch}, 0},
        {"none", {}, 0},
        {"refusals, then the current one last", {&stale, &missing, &corrupt, &mismatch, &current}, 1},
        {"the current ones around refusals", {&current, &missing, &corrupt, &current2}, 2},
    };
    // The call without a callback runs first and is the reference: the told call must find the
    // same set with equal analyses.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto untold = currentCachedAIAnalysesOfPointers(c.items, *store, &p, *registry, now);
        int told = 0;
        // Stays -1 if the callback never runs, which the ordering check would then fail.
        int checksWhenTold = -1;
        const int checksBefore = registry->assetChecks;
        const auto found = currentCachedAIAnalysesOfPointers(c.items, *store, &p, *registry, now, [&] {
            ++told;
            checksWhenTold = registry->assetChecks - checksBefore;
        });
        const int checks = registry->assetChecks - checksBefore;
        ASSERT_EQ(found.size(), c.found);
        ASSERT_EQ(untold.size(), c.found);
        for (const auto& [id, analysis] : found) {
            ASSERT_TRUE(untold.contains(id)) << id;
            EXPECT_EQ(*analysis, *untold.at(id)) << id;
            EXPECT_EQ(analysis->sourcePath, id.string());
        }
        // The callback fires exactly once when anything is found and never when nothing is.
        EXPECT_EQ(told, c.found > 0 ? 1 : 0);
        // When the first item is found and others follow, the callback must come before those
        // later items are checked, so fewer checks have happened at the tell than at the end.
        if (c.items.size() > 1 && c.items.front() == &current)
            EXPECT_LT(checksWhenTold, checks) << "told before the photos after the first found were read";
    }
}

// A stop requested while loading (a newer scan superseded this one) ends
// the loading at the next photo: no further photo is read, and none is given.
TEST_F(CachedAnalysesTest, AStopRequestedWhileLoadingReadsNoFurtherPhotoAndGivesNone) {
    // Both photos are stored and reusable, so only the stop can make a result empty.
    const auto p = pack();
    const auto first = verifiedItem(photo("first.jpg"));
    const auto second = verifiedItem(photo("second.jpg"));
    save(analysisFor(first, p, Status::complete), first);
    save(analysisFor(second, p, Status::complete), second);
    ASSERT_TRUE(store->flush());
    const std::vector<const ImportMediaItem*> items{&first, &second};

    // The callback requests the stop as the first photo is found and notes the check count at that
    // moment.
    std::stop_source stop;
    int checksAfterStop = -1;
    const auto stopped = currentCachedAIAnalysesOfPointers(
        items, *store, &p, *registry, now, [&] {
            stop.request_stop();
            checksAfterStop = registry->assetChecks;
        },
        stop.get_token());
    // Even the photo found before the stop is not returned.
    EXPECT_TRUE(stopped.empty());
    // No asset check happened after the stop, so the second photo was never read.
    EXPECT_EQ(registry->assetChecks, checksAfterStop) << "the second photo is not read";

    // Stopped before the call: nothing is returned and the registry is never asked.
    std::stop_source before;
    before.request_stop();
    const int checksBefore = registry->assetChecks;
    EXPECT_TRUE(currentCachedAIAnalysesOfPointers(items, *store, &p, *registry, now, {}, before.get_token()).empty());
    EXPECT_EQ(registry->assetChecks, checksBefore);
    // Unstopped, both are found.
    EXPECT_EQ(currentCachedAIAnalysesOfPointers(items, *store, &p, *registry, now, {}, std::stop_source().get_token()).size(), 2u);
}

}  // namespace
}  // namespace import_scanner_statics_test
}  // namespace kelvora
