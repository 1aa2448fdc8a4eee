// The AI probe's analysis pool and run with a fake analyzer, a fake store and
// a scripted identity registry.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "cli/import_ai_probe.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"
#include "support/exif_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace ai_probe_pool_test {
namespace {

using namespace ImportAIProbe;
using Status = ImportPhotoIdentityStatus;
namespace fs = std::filesystem;

// Builds a fake identity whose digests and asset SHA differ only in their last character, the tag,
// so two tags give two distinct stable photo ids and SHAs; all sizes are 1 and the algorithm
// version is the canonical one.
ImportPhotoIdentity identityFor(char tag) {
    ImportPhotoIdentity id;
    id.primaryDigest = std::string(64, 'a');
    id.verificationDigest = std::string(64, 'b');
    id.fullVisualDigest = std::string(63, 'c') + tag;
    id.stablePhotoID = "qv-photo-v3:" + id.primaryDigest + ":" + id.verificationDigest + ":" + id.fullVisualDigest;
    id.assetSHA256 = std::string(63, 'd') + tag;
    id.canonicalWidth = id.canonicalHeight = id.verificationWidth = id.verificationHeight = 1;
    id.collisionWidth = id.collisionHeight = id.sourcePixelWidth = id.sourcePixelHeight = 1;
    id.algorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
    return id;
}

// Both id and url are "/shoot/<name>". With seconds given, the capture date is 800,000,000 +
// seconds from metadata; with none the photo stays undated, and undated photos sort after dated
// ones.
ImportMediaItem photo(const std::string& name, std::optional<double> seconds) {
    ImportMediaItem item;
    item.id = item.url = "/shoot/" + name;
    item.cacheRevisionKey = "key-" + name;
    if (seconds) {
        item.captureDate = Date{800'000'000.0 + *seconds};
        item.captureDateSource = ImportCaptureDateSource::metadata;
    }
    return item;
}

// Carries an already verified identity (from `identityFor(tag)`), so the pool can take its short
// way and skip resolution, as the test at 471 checks.
ImportMediaItem verifiedPhoto(const std::string& name, double seconds, char tag) {
    auto item = photo(name, seconds);
    const auto id = identityFor(tag);
    item.stablePhotoID = id.stablePhotoID;
    item.assetSHA256 = id.assetSHA256;
    item.identityAlgorithmVersion = id.algorithmVersion;
    item.identityStatus = Status::verified;
    return item;
}

// Answers as scripted; validations take answers from a queue, then `answer`.
class ScriptedRegistry final : public ImportPhotoIdentityRegistry {
public:
    // Pool workers call the registry from several threads, so the counter and the queue are only
    // touched under this lock.
    std::mutex mutex;
    ImportPhotoIdentityResolution resolution;  // what every resolution gives
    // The fallback status for the `status` calls and for checks once `validations` is empty.
    Status answer = Status::verified;
    // Consumed one per check, shared by `validateBindingProof` and `verifyCurrentAssetBinding` in
    // call order; e.g. {verified, unknown} makes the first check pass and the second fail.
    std::deque<Status> validations;
    // When false, `bindingProof` gives no proof.
    bool issuesProofs = true;
    // Counts `resolveResolution` calls; stays 0 when the pool takes the short way.
    int resolutions = 0;

    ImportPhotoIdentityResolution resolveResolution(const ImportPhotoIdentityRequest&) override {
        std::lock_guard lock(mutex);
        ++resolutions;
        return resolution;
    }
    // Always empty: this fake answers only through `resolveResolution`.
    std::optional<ImportPhotoIdentity> resolve(const ImportPhotoIdentityRequest&) override { return std::nullopt; }
    Status status(const std::optional<std::string>&) override { return answer; }
    Status status(const std::optional<std::string>&, const std::optional<std::string>&) override { return answer; }
    Status readOnlyStatus(const std::optional<std::string>&, const std::optional<std::string>&) override {
        return answer;
    }
    std::optional<ImportPhotoIdentityBindingProof> bindingProof(const ImportPhotoIdentityRequest&,
                                                                const std::optional<std::string>&,
                                                                const std::optional<std::string>&) override {
        if (!issuesProofs) return std::nullopt;
        ImportPhotoIdentityBindingProof proof;
        // A fresh random nonce, so no two issued proofs are equal.
        proof.nonce = Uuid::random();
        return proof;
    }
    Status validateBindingProof(const ImportPhotoIdentityBindingProof&, const ImportPhotoIdentityRequest& request,
                                const std::optional<std::string>& id, const std::optional<std::string>& sha) override {
        return next(request, id, sha);
    }
    Status verifyCurrentAssetBinding(const ImportPhotoIdentityRequest& request, const std::optional<std::string>& id,
                                     const std::optional<std::string>& sha) override {
        return next(request, id, sha);
    }

private:
    // Ignores its arguments: the answer depends only on how many checks came before.
    Status next(const ImportPhotoIdentityRequest&, const std::optional<std::string>&,
                const std::optional<std::string>&) {
        std::lock_guard lock(mutex);
        if (validations.empty()) return answer;
        auto s = validations.front();
        validations.pop_front();
        return s;
    }
};

// A store keyed by stable photo id; lives across pool calls like the database.
struct FakeStore {
    // Guards the rows and counters, which several workers' caches touch at once.
    std::mutex mutex;
    // Keyed by stable photo id only; the request and proof passed to the cache play no part in a
    // lookup.
    std::map<std::string, ImportAIAnalysis> rows;
    // `opened` counts caches made by `openCache`; the store outlives each cache, so rows saved in
    // one pool call are found in the next.
    int loads = 0, saves = 0, opened = 0;
};

class FakeCache final : public AnalysisCache {
public:
    explicit FakeCache(FakeStore& store) : store_(store) {}
    std::optional<ImportAIAnalysis> load(const ImportAIAnalysisCacheIdentity& identity,
                                         const ImportPhotoIdentityRequest&,
                                         const std::optional<ImportPhotoIdentityBindingProof>&) override {
        std::lock_guard lock(store_.mutex);
        ++store_.loads;
        // A hit returns the stored copy as it was saved, including its `sourcePath` under
        // "/analysed", so a reused result showing "/shoot/…" proves the pool replaced it.
        auto found = store_.rows.find(identity.photoID);
        if (found == store_.rows.end()) return std::nullopt;
        return found->second;
    }
    void save(const ImportAIAnalysis& analysis, const ImportPhotoIdentityRequest&,
              const std::optional<ImportPhotoIdentityBindingProof>&) override {
        std::lock_guard lock(store_.mutex);
        ++store_.saves;
        // Every call counts as a save, but only an analysis with a cache identity is stored.
        if (analysis.cacheIdentity) store_.rows[analysis.cacheIdentity->photoID] = analysis;
    }

private:
    FakeStore& store_;
};

// Counts analyses in flight; with `holdUntil` set, each analysis waits until
// that many are in flight at once (or fails the test after a generous wait).
struct FakeAnalyzer {
    // `changed` is notified each time an analysis starts, waking those that wait for the overlap
    // to be reached.
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0, maxInFlight = 0, calls = 0;
    // Zero means no waiting; otherwise each analysis waits until `maxInFlight` reaches this count.
    int holdUntil = 0;
    // Set when a wait ran its full 20 seconds without the overlap being reached.
    bool holdTimedOut = false;
    ImportAIAnalysisStatus status = ImportAIAnalysisStatus::complete;
    // How long one analysis takes on the test's clock.
    std::chrono::milliseconds takes{0};
};

class PoolTest : public ::testing::Test {
protected:
    // Replaces the default services with the fakes below; each lambda captures `this`, so the
    // fixture must outlive every pool call.
    PoolTest() {
        services_ = defaultServices();
        services_.identityRegistry = [this] { return registry_; };
        // Counted, so a test can check that an empty list opens no cache.
        services_.openCache = [this](std::shared_ptr<ImportPhotoIdentityRegistry>) -> std::unique_ptr<AnalysisCache> {
            ++store_.opened;
            return std::make_unique<FakeCache>(store_);
        };
        services_.preloadModels = [this](const ActiveModelPack&) { ++preloads_; };
        // The pool measures durations on this manual clock, which only the fake analyzer advances.
        services_.clock = &clock_;
        services_.analyze = [this](const ImportMediaItem& item, const ActiveModelPack& pack,
                                   ImportPhotoIdentityRegistry& registry,
                                   const ImportPhotoDecodedVisualHandoff::TokenRef&) {
            // All bookkeeping happens under the analyzer's lock; `wait_for` releases it while
            // waiting, letting other workers enter and raise `inFlight`.
            std::unique_lock lock(analyzer_.mutex);
            ++analyzer_.calls;
            ++analyzer_.inFlight;
            analyzer_.maxInFlight = std::max(analyzer_.maxInFlight, analyzer_.inFlight);
            analyzer_.changed.notify_all();
            // Example: with `holdUntil` 3 and three photos, the first two wait; the third raises
            // `maxInFlight` to 3 and notifies, and all three go on. If the pool never runs three
            // at once, each wait ends after 20 seconds with `holdTimedOut` set.
            if (analyzer_.holdUntil > 0 &&
                !analyzer_.changed.wait_for(lock, std::chrono::seconds(20),
                                            [&] { return analyzer_.maxInFlight >= analyzer_.holdUntil; }))
                analyzer_.holdTimedOut = true;
            --analyzer_.inFlight;
            // Advances the shared clock by `takes` for each analysis: with 1500 ms, a photo's
            // duration reads 1.5 seconds.
            clock_.advance(analyzer_.takes);
            ImportAIAnalysis a;
            a.sourceCacheKey = item.cacheRevisionKey;
            // The "/analysed" prefix sets a stored analysis apart from the current file's path.
            a.sourcePath = "/analysed" + item.url.string();
            a.status = analyzer_.status;
            a.modelVersion = "fake";
            // Computed with the real service from the item's identity, so a saved row is keyed by
            // the item's stable photo id.
            a.cacheIdentity = services_.cacheIdentity(item, pack, registry);
            return a;
        };
        pack_.releaseID = "release";
        pack_.generationID = "generation";
    }

    // Clears the collected progress lines first, so each call's lines can be counted on their own.
    std::vector<ItemResult> analyzeAll(const std::vector<ImportMediaItem>& items, bool force = false,
                                       std::int64_t concurrency = 4) {
        lines_.clear();
        return analyze(items, pack_, force, concurrency, [this](std::string_view l) { lines_.emplace_back(l); },
                       services_);
    }

    std::shared_ptr<ScriptedRegistry> registry_ = std::make_shared<ScriptedRegistry>();
    FakeStore store_;
    FakeAnalyzer analyzer_;
    ManualClock clock_;
    int preloads_ = 0;
    Services services_;
    ActiveModelPack pack_;
    std::vector<std::string> lines_;
};

// Requests below 1 give one worker and requests above 4 give four: -3 → 1, 7 → 4.
TEST(AIProbePoolSize, ConcurrencyIsClampedToOneToFour) {
    for (auto [requested, workers] : std::vector<std::pair<std::int64_t, std::size_t>>{
             {-3, 1}, {0, 1}, {1, 1}, {3, 3}, {4, 4}, {7, 4}})
        EXPECT_EQ(workerCount(requested), workers) << requested;
}

TEST_F(PoolTest, EmptyListOpensNothingAndSendsNoLine) {
    EXPECT_TRUE(analyzeAll({}).empty());
    EXPECT_EQ(store_.opened, 0);
    EXPECT_EQ(preloads_, 0);
    EXPECT_TRUE(lines_.empty());
}

// Each case needs the overlap to be both allowed and reached: 0 is clamped to 1 worker; 4 workers
// with 3 photos overlap 3; 7 is clamped to 4 with 8 photos.
TEST_F(PoolTest, WorkersRunAtMostFourPhotosAtOnce) {
    struct Case {
        std::int64_t concurrency;
        int photos, expectedMax;
    } cases[] = {{0, 3, 1}, {4, 3, 3}, {7, 8, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.concurrency);
        analyzer_.maxInFlight = 0;
        analyzer_.holdUntil = c.expectedMax;  // everyone waits until the expected overlap is reached
        std::vector<ImportMediaItem> items;
        // Photos are dated ten seconds apart, so their scan order follows their index.
        for (int i = 0; i < c.photos; ++i) items.push_back(photo("P" + std::to_string(i) + ".jpg", i * 10.0));
        auto results = analyzeAll(items, false, c.concurrency);
        EXPECT_EQ(results.size(), items.size());
        EXPECT_FALSE(analyzer_.holdTimedOut);
        EXPECT_EQ(analyzer_.maxInFlight, c.expectedMax);
    }
}

// Results come back sorted by capture date: A (1 s), B (2 s), C (3 s), then the undated Z,
// whatever the input order. Progress lines are numbered in the order they are sent, and their
// names may come in any order.
TEST_F(PoolTest, OneResultPerInputInScanOrderWithProgressInCompletionOrder) {
    // The undated photo sorts last whatever order the input had.
    std::vector items{photo("Z.jpg", std::nullopt), photo("B.jpg", 2), photo("A.jpg", 1), photo("C.JPG", 3)};
    auto results = analyzeAll(items);
    ASSERT_EQ(results.size(), 4u);
    std::vector<std::string> names;
    for (const auto& r : results) names.push_back(r.item.url.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"A.jpg", "B.jpg", "C.JPG", "Z.jpg"}));
    ASSERT_EQ(lines_.size(), 4u);
    std::set<std::string> finished;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const std::string prefix = std::to_string(i + 1) + "/4 ";
        ASSERT_EQ(lines_[i].rfind(prefix, 0), 0u) << lines_[i];
        EXPECT_TRUE(lines_[i].ends_with(" complete")) << lines_[i];
        // Nine is the length of " complete", so what stays between prefix and suffix is the file
        // name.
        finished.insert(lines_[i].substr(prefix.size(), lines_[i].size() - prefix.size() - 9));
    }
    EXPECT_EQ(finished, (std::set<std::string>{"A.jpg", "B.jpg", "C.JPG", "Z.jpg"}));
    // Models are preloaded once per pool call, not once per photo.
    EXPECT_EQ(preloads_, 1);
}

// A verified item skips resolution; the first call analyses and saves it, the second reuses the
// stored row without analysing.
TEST_F(PoolTest, ShortIdentityWayAvoidsResolutionThenStoresAndReuses) {
    const auto item = verifiedPhoto("A.jpg", 1, '1');
    analyzer_.takes = std::chrono::milliseconds(1500);
    auto first = analyzeAll({item});
    ASSERT_EQ(first.size(), 1u);
    // The analyzer advanced the manual clock by 1500 ms, and the pool reads its duration from that
    // clock.
    EXPECT_DOUBLE_EQ(first[0].durationSeconds, 1.5);  // on the pool's clock
    EXPECT_EQ(registry_->resolutions, 0);
    // The short way hands the item back unchanged.
    EXPECT_EQ(first[0].item, item);
    EXPECT_FALSE(first[0].cached);
    EXPECT_EQ(store_.saves, 1);

    auto second = analyzeAll({item});
    EXPECT_TRUE(second[0].cached);
    EXPECT_EQ(second[0].analysis.sourcePath, "/shoot/A.jpg");  // the current file, not the stored one
    EXPECT_EQ(analyzer_.calls, 1);
    EXPECT_DOUBLE_EQ(second[0].durationSeconds, 0.0);  // a reuse spends none of it
}

// An item with no identity is resolved through the registry, and the resolved identity is copied
// onto the result.
TEST_F(PoolTest, FullIdentityWayTakesTheResolvedIdentity) {
    const auto id = identityFor('2');
    registry_->resolution.status = Status::verified;
    registry_->resolution.identity = id;  // no proof: the pool issues one
    auto results = analyzeAll({photo("A.jpg", 1)});
    EXPECT_EQ(registry_->resolutions, 1);
    EXPECT_EQ(results[0].item.stablePhotoID, id.stablePhotoID);
    EXPECT_EQ(results[0].item.assetSHA256, id.assetSHA256);
    EXPECT_EQ(results[0].item.identityStatus, Status::verified);
    EXPECT_EQ(store_.saves, 1);
}

// Each case must end with no stable id, no SHA, nothing saved and nothing reused; an ambiguous
// resolution keeps the algorithm version while an unknown one drops it.
TEST_F(PoolTest, UnprovenIdentitiesAreDemotedNeverLookedUpNorSaved) {
    struct Case {
        const char* name;
        Status resolutionStatus;
        std::deque<Status> validations;
        Status expected;
        std::optional<std::string> algorithm;
    } cases[] = {
        {"ambiguous resolution", Status::ambiguous, {}, Status::ambiguous, std::string(kCanonicalVisualAlgorithmVersion)},
        {"unknown resolution", Status::unknown, {}, Status::unknown, std::nullopt},
        // Verified on resolution, then the check after the analysis fails.
        {"check after analysis fails", Status::verified, {Status::verified, Status::unknown}, Status::unknown,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The store is shared across cases, so its counters are reset for each one.
        store_.loads = store_.saves = 0;
        registry_->resolution.status = c.resolutionStatus;
        registry_->resolution.identity = identityFor('3');
        registry_->validations = c.validations;
        auto results = analyzeAll({photo("A.jpg", 1)});
        const auto& item = results[0].item;
        EXPECT_EQ(item.identityStatus, c.expected);
        EXPECT_FALSE(item.stablePhotoID);
        EXPECT_FALSE(item.assetSHA256);
        EXPECT_EQ(item.identityAlgorithmVersion, c.algorithm);
        EXPECT_EQ(store_.saves, 0);
        EXPECT_FALSE(results[0].cached);
    }
}

TEST_F(PoolTest, ForceNeverLooksUpAndStillSaves) {
    const auto item = verifiedPhoto("A.jpg", 1, '4');
    analyzeAll({item});
    // Only loads are reset; saves stay cumulative, so 2 means the forced run saved once more.
    store_.loads = 0;
    auto forced = analyzeAll({item}, true);
    EXPECT_FALSE(forced[0].cached);
    EXPECT_EQ(store_.loads, 0);
    EXPECT_EQ(store_.saves, 2);
    EXPECT_EQ(analyzer_.calls, 2);
}

TEST_F(PoolTest, FailedAnalysesAreReusedOnlyBeforeTheyExpire) {
    const auto item = verifiedPhoto("A.jpg", 1, '5');
    // Degraded and retryable failures are reused while their `expiresAt` lies ahead: the row is
    // set to expire in 60 s, reused at once, and analysed again once the clock has moved 61 s.
    for (auto status : {ImportAIAnalysisStatus::degraded, ImportAIAnalysisStatus::retryableFailure}) {
        SCOPED_TRACE(std::string(toString(status)));
        store_.rows.clear();
        analyzer_.status = status;
        analyzeAll({item});
        ASSERT_EQ(store_.rows.size(), 1u);
        // Edits the stored row directly, as the fake analyzer sets no expiry.
        store_.rows.begin()->second.expiresAt = Date{clock_.now().secondsSinceReferenceDate + 60};
        EXPECT_TRUE(analyzeAll({item})[0].cached);
        clock_.advance(std::chrono::seconds(61));
        EXPECT_FALSE(analyzeAll({item})[0].cached);
    }
    // Pending and processing results are saved yet never reused, even straight after.
    for (auto status : {ImportAIAnalysisStatus::pending, ImportAIAnalysisStatus::processing}) {
        store_.rows.clear();
        analyzer_.status = status;
        analyzeAll({item});
        EXPECT_FALSE(analyzeAll({item})[0].cached) << toString(status);
    }
}

// ---------------------------------------------------------------- run

class RunTest : public PoolTest {
protected:
    // Points the runtime storage root at the temp dir for the fixture's life, and scans three
    // files of which only B.NEF counts as raw.
    RunTest() : storage_("KELVORA_RUNTIME_STORAGE_ROOT", (tmp_ / "runtime").string()) {
        fs::create_directories(tmp_ / "shoot");
        for (const char* name : {"A.jpg", "B.NEF", "C.jpg"}) test::writeFile(tmp_ / "shoot" / name, "x");
        runServices_.pool = services_;
        runServices_.activeModelPack = [this] { return std::optional(pack_); };
        runServices_.modelVersion = [](const ActiveModelPack&) { return std::string("model-v"); };
        // Each call returns a first value two higher than the call before, and `counter_` keeps
        // growing across runs within one test.
        runServices_.digestCounters = [this] { return std::array<std::int64_t, 3>{counter_ += 2, 1, 0}; };
    }
    // `includeItems` makes the summary carry one row per selected photo.
    Options options() const { return {.sourceURL = tmp_.path() / "shoot", .includeItems = true}; }

    test::ScopedTempDir tmp_;
    test::ScopedEnv storage_;
    RunServices runServices_;
    std::int64_t counter_ = 0;
};

// Windows: no limit selects all 3; limit 0 scans but selects none; offset 9 selects none and is
// reported as 3, the photo count; offset -4 is reported as 0 and limit 2 selects 2.
TEST_F(RunTest, SummaryCountsRatesAndWindows) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> limit;
        std::int64_t offset;
        std::int64_t selected, reportedOffset;
    } cases[] = {{"all", std::nullopt, 0, 3, 0},
                 {"scan only", 0, 0, 0, 0},
                 {"offset past the end", std::nullopt, 9, 0, 3},
                 {"negative offset", 2, -4, 2, 0}};
    // Degraded results count as failed, so `failedCount` equals the selection and `analyzedCount`
    // stays 0.
    analyzer_.status = ImportAIAnalysisStatus::degraded;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = options();
        o.limit = c.limit;
        o.offset = c.offset;
        auto s = run(o, [](std::string_view) {}, runServices_);
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(s->scannedPhotoCount, 3);
        EXPECT_EQ(s->rawPhotoCount + s->nonRawPhotoCount, 3);
        EXPECT_EQ(s->rawPhotoCount, 1);
        EXPECT_EQ(s->selectedPhotoCount, c.selected);
        EXPECT_EQ(s->offset, c.reportedOffset);
        EXPECT_EQ(s->failedCount, c.selected);  // degraded counts as failed
        EXPECT_EQ(s->analyzedCount, 0);
        EXPECT_EQ(s->identitySummary.identityResolverNativeSHA256OperationCount, 2);
        EXPECT_EQ(s->identitySummary.totalExactSourceAssetSHA256OperationCount, 2);
        EXPECT_EQ(s->modelVersion, "model-v");
        ASSERT_TRUE(s->items);
        EXPECT_EQ(s->items->size(), static_cast<std::size_t>(c.selected));
        EXPECT_EQ(s->forceRequested, false);
        EXPECT_EQ(s->warmupPasses, 0);
        // The rate is selected photos over analysis seconds, checked only when some analysis time
        // passed.
        if (s->timings.analysisSeconds > 0) EXPECT_EQ(s->rates.analyzedPerSecond, c.selected / s->timings.analysisSeconds);
        // The CPU the analysis took is given per photo, and over its wall time.
        EXPECT_EQ(s->rates.analysisCPUSecondsPerPhoto.has_value(), c.selected > 0);
        // Cores busy times wall seconds must equal CPU seconds per photo times the photo count.
        if (s->rates.analysisCPUSecondsPerPhoto && s->rates.analysisCoresBusy && s->timings.analysisSeconds > 0)
            EXPECT_NEAR(*s->rates.analysisCoresBusy * s->timings.analysisSeconds,
                        *s->rates.analysisCPUSecondsPerPhoto * c.selected, 1e-9);
        EXPECT_LE(s->timings.scanSeconds, s->timings.totalSeconds);
    }
}

// Even a scan-only run (limit 0) needs an active pack, and when one is missing the run fails.
TEST_F(RunTest, MissingPackFailsAfterTheScanAlsoForScanOnlyRuns) {
    runServices_.activeModelPack = [] { return std::optional<ActiveModelPack>{}; };
    runServices_.packResolutionFailure = [] { return std::optional<std::string>{}; };
    auto o = options();
    o.limit = 0;
    auto s = run(o, [](std::string_view) {}, runServices_);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "No verified Zuzazade Zidev model pack is active.");
    // The resolution's cause follows on the console.
    runServices_.packResolutionFailure = [] {
        return std::optional<std::string>("The active subject model hash does not match its manifest.");
    };
    EXPECT_EQ(run(o, [](std::string_view) {}, runServices_).error(),
              "No verified Zuzazade Zidev model pack is active. The active subject model hash does not match its "
              "manifest.");
    // A missing source folder gives its own error even with no pack active, since the scan comes
    // first.
    o.sourceURL = tmp_ / "missing";
    EXPECT_EQ(run(o, [](std::string_view) {}, runServices_).error(),
              "Source folder or file not found: " + (tmp_ / "missing").string());
}

// The run sets compute units and the preview cache folder from its options and must put both back
// even when a service throws; the throw's message becomes the run's error.
TEST_F(RunTest, ComputeUnitsAndCacheFolderAreRestoredWhenTheRunThrows) {
    ZuzazadeZidevCoreMLPredictor::useComputeUnits(ZuzazadeZidevCoreMLComputeUnits::cpuOnly);
    const auto folderBefore = RawFullPreviewCache::fullPreviewCacheDirectory();
    std::optional<fs::path> folderDuring;
    std::optional<ZuzazadeZidevCoreMLComputeUnits> unitsDuring;
    runServices_.activeModelPack = [&]() -> std::optional<ActiveModelPack> {
        folderDuring = RawFullPreviewCache::fullPreviewCacheDirectory();
        unitsDuring = ZuzazadeZidevCoreMLPredictor::computeUnits();
        throw std::runtime_error("locator exploded");
    };
    auto o = options();
    o.computeUnits = ZuzazadeZidevCoreMLComputeUnits::all;
    o.fullPreviewCacheURL = tmp_ / "runtime" / "previews-for-run";
    auto s = run(o, [](std::string_view) {}, runServices_);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "locator exploded");
    EXPECT_EQ(unitsDuring, ZuzazadeZidevCoreMLComputeUnits::all);
    EXPECT_NE(folderDuring, folderBefore);
    EXPECT_EQ(ZuzazadeZidevCoreMLPredictor::computeUnits(), ZuzazadeZidevCoreMLComputeUnits::cpuOnly);
    EXPECT_EQ(RawFullPreviewCache::fullPreviewCacheDirectory(), folderBefore);
    // Leaves the units at `cpuAndNeuralEngine` for whatever runs after this test.
    ZuzazadeZidevCoreMLPredictor::useComputeUnits(ZuzazadeZidevCoreMLComputeUnits::cpuAndNeuralEngine);
}

// The pool's results feed the ranking and the rows of the real run.
TEST_F(RunTest, RankedResultsReachTheRowsAndTopCandidateCount) {
    // The fake analyzer sets no burst fields, so a burst size on every row shows the ranking
    // filled it; the slowest items are listed longest first.
    auto s = run(options(), [](std::string_view) {}, runServices_);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->items);
    // The fake analyzer fills no burst fields: the ranking did.
    for (const auto& row : *s->items) EXPECT_TRUE(row.burstSize) << row.filename;
    EXPECT_EQ(s->analyzedCount, 3);
    EXPECT_EQ(s->slowestItems.size(), 3u);
    for (std::size_t i = 1; i < s->slowestItems.size(); ++i)
        EXPECT_GE(s->slowestItems[i - 1].durationSeconds, s->slowestItems[i].durationSeconds);
}

// Frames of one burst (dated 0.3 s apart) are ranked on the focus they share,
// and each row says where the comparison was centred and how the frame read:
// the frame with the lower score but the sharper map wins.
TEST_F(RunTest, RowsSayWhyAFrameWonItsBurst) {
    // Replaces the shoot with two JPEGs sharing one EXIF date and differing in the second EXIF
    // field.
    fs::remove_all(tmp_ / "shoot");
    fs::create_directories(tmp_ / "shoot");
    test::writeBytes(tmp_ / "shoot" / "D1.jpg", test::jpegWithExif(test::exifTiff({"2026:05:01 07:30:12", "10", ""})));
    test::writeBytes(tmp_ / "shoot" / "D2.jpg", test::jpegWithExif(test::exifTiff({"2026:05:01 07:30:12", "40", ""})));
    // Wraps the fixture's analyzer, keeping its bookkeeping and adding scores and a one-cell focus
    // map.
    const auto fake = runServices_.pool.analyze;
    runServices_.pool.analyze = [&](const ImportMediaItem& item, const ActiveModelPack& pack,
                                    ImportPhotoIdentityRegistry& registry,
                                    const ImportPhotoDecodedVisualHandoff::TokenRef& handoff) {
        auto a = fake(item, pack, registry, handoff);
        const bool sharp = item.url.filename() == "D2.jpg";
        // D2 gets the lower technical score (40 against 60) but the sharper focus cell (800
        // against 100) and less noise (0.25 against 3.5).
        a.scores.technicalScore = sharp ? 40 : 60;
        ImportAIFocusMap map;
        map.columns = map.rows = 1;
        map.readingWidth = map.readingHeight = 8;
        map.noiseLevel = sharp ? 0.25 : 3.5;
        map.cells = {ImportAIFocusMap::code(sharp ? 800 : 100)};
        a.focusMap = map;
        return a;
    };
    auto s = run(options(), [](std::string_view) {}, runServices_);
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE(s->items);
    std::map<std::string, ItemSummary> rows;
    for (const auto& row : *s->items) rows[row.filename] = row;
    ASSERT_EQ(rows.size(), 2u);
    // D2 ranks first in its burst despite its lower score, since the ranking goes by the focus the
    // frames share.
    EXPECT_EQ(rows["D2.jpg"].technicalRankInBurst, 1);
    EXPECT_EQ(rows["D1.jpg"].technicalRankInBurst, 2);
    EXPECT_EQ(rows["D2.jpg"].burstEvidenceBasis, "subject");
    // The evidence focus read back from the coded cell may drift a little: within 3 of 800 and
    // within 1 of 100.
    EXPECT_NEAR(rows["D2.jpg"].burstEvidenceFocus.value_or(0), 800, 3);
    EXPECT_NEAR(rows["D1.jpg"].burstEvidenceFocus.value_or(0), 100, 1);
    EXPECT_EQ(rows["D1.jpg"].focusMapNoiseLevel, 3.5);
    // The row must survive a trip through JSON unchanged, with the evidence basis under its own
    // key.
    const auto j = toJson(rows["D1.jpg"]);
    EXPECT_EQ(j["burstEvidenceBasis"], "subject");
    EXPECT_EQ(itemSummaryFromJson(j), rows["D1.jpg"]);
}

}  // namespace
}  // namespace ai_probe_pool_test
}  // namespace kelvora
