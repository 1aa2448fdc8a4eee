// The smoke test's AI hydration (sample, identity, reuse, save, the binding
// check after inference, no pack) with a scripted registry, a fake store and
// a fake analyser; and its keeper choice.

#include <deque>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "base/uuid.h"
#include "cli/review_export_smoke/import_review_export_smoke_hydration.h"

namespace kelvora {
namespace review_export_smoke_hydration_test {
namespace {

using namespace ImportReviewExportSmoke;
using Status = ImportPhotoIdentityStatus;
using Case = ImportReviewExportSmokeError::Case;

// Every identity shares the same primary and verification digests. Only the last character of the
// visual digest and the asset hash varies, so photos whose names end in different letters get
// different stable photo IDs.
ImportPhotoIdentity identityFor(char tag) {
    ImportPhotoIdentity id;
    id.primaryDigest = std::string(64, 'a');
    id.verificationDigest = std::string(64, 'b');
    id.fullVisualDigest = std::string(63, 'c') + tag;
    // The stable photo ID joins the three digests after a fixed prefix. It is the key the fake
    // store files analyses under.
    id.stablePhotoID = "qv-photo-v3:" + id.primaryDigest + ":" + id.verificationDigest + ":" + id.fullVisualDigest;
    id.assetSHA256 = std::string(63, 'd') + tag;
    id.canonicalWidth = id.canonicalHeight = id.verificationWidth = id.verificationHeight = 1;
    id.collisionWidth = id.collisionHeight = id.sourcePixelWidth = id.sourcePixelHeight = 1;
    id.algorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
    return id;
}

// The item's id and url are the same "/shoot/<name>" path. Without seconds, the photo has no
// capture date, which the keeper-choice table uses for undated photos.
ImportMediaItem photo(const std::string& name, std::optional<double> seconds = std::nullopt) {
    ImportMediaItem item;
    item.id = item.url = "/shoot/" + name;
    item.cacheRevisionKey = "key-" + name;
    if (seconds) {
        // The seconds are added to a fixed base, so photo("A.jpg", 1) is dated one second before
        // photo("B.jpg", 2).
        item.captureDate = Date{800'000'000.0 + *seconds};
        item.captureDateSource = ImportCaptureDateSource::metadata;
    }
    return item;
}

// Resolves every photo to the identity of its name's last letter (or to
// `resolvedStatus` without identity); validations answer from a queue, then
// `answer`.
class ScriptedRegistry final : public ImportPhotoIdentityRegistry {
public:
    // Any status other than verified yields a resolution with no identity.
    Status resolvedStatus = Status::verified;
    Status answer = Status::verified;
    // The queue is shared by validateBindingProof and verifyCurrentAssetBinding. Once it is empty,
    // both report `answer`, which a test can change mid-run.
    std::deque<Status> validations;

    ImportPhotoIdentityResolution resolveResolution(const ImportPhotoIdentityRequest& request) override {
        ImportPhotoIdentityResolution r;
        r.status = resolvedStatus;
        // The identity tag is the last character of the file stem, so IMG_1.jpg gets tag '1' and
        // IMG_2.jpg gets tag '2'.
        if (resolvedStatus == Status::verified) r.identity = identityFor(request.url.stem().string().back());
        return r;
    }
    // Only resolveResolution hands out identities in this script.
    std::optional<ImportPhotoIdentity> resolve(const ImportPhotoIdentityRequest&) override { return std::nullopt; }
    Status status(const std::optional<std::string>&) override { return answer; }
    Status status(const std::optional<std::string>&, const std::optional<std::string>&) override { return answer; }
    Status readOnlyStatus(const std::optional<std::string>&, const std::optional<std::string>&) override {
        return answer;
    }
    std::optional<ImportPhotoIdentityBindingProof> bindingProof(const ImportPhotoIdentityRequest&,
                                                                const std::optional<std::string>&,
                                                                const std::optional<std::string>&) override {
        ImportPhotoIdentityBindingProof proof;
        // Each proof gets a fresh random nonce, so no two proofs are equal.
        proof.nonce = Uuid::random();
        return proof;
    }
    Status validateBindingProof(const ImportPhotoIdentityBindingProof&, const ImportPhotoIdentityRequest&,
                                const std::optional<std::string>&, const std::optional<std::string>&) override {
        return next();
    }
    Status verifyCurrentAssetBinding(const ImportPhotoIdentityRequest&, const std::optional<std::string>&,
                                     const std::optional<std::string>&) override {
        return next();
    }

private:
    // Takes the next queued status if there is one, otherwise falls back to `answer`.
    Status next() {
        if (validations.empty()) return answer;
        const auto s = validations.front();
        validations.pop_front();
        return s;
    }
};

// Lives across hydrations like the database.
struct FakeStore {
    // Rows are keyed by photo ID. The counters count every call, including loads that miss and
    // saves that store nothing.
    std::map<std::string, ImportAIAnalysis> rows;
    int loads = 0, saves = 0;
};

class FakeCache final : public ImportAIProbe::AnalysisCache {
public:
    // The cache holds a reference, so every cache opened during a test reads and writes the
    // fixture's single store, which must outlive it.
    explicit FakeCache(FakeStore& store) : store_(store) {}
    std::optional<ImportAIAnalysis> load(const ImportAIAnalysisCacheIdentity& identity,
                                         const ImportPhotoIdentityRequest&,
                                         const std::optional<ImportPhotoIdentityBindingProof>&) override {
        ++store_.loads;
        // The lookup uses only the photo ID. The request and binding proof are ignored.
        const auto found = store_.rows.find(identity.photoID);
        if (found == store_.rows.end()) return std::nullopt;
        return found->second;
    }
    void save(const ImportAIAnalysis& analysis, const ImportPhotoIdentityRequest&,
              const std::optional<ImportPhotoIdentityBindingProof>&) override {
        ++store_.saves;
        // A save is counted even when the analysis has no cache identity, but only an analysis
        // with one is stored.
        if (analysis.cacheIdentity) store_.rows[analysis.cacheIdentity->photoID] = analysis;
    }

private:
    FakeStore& store_;
};

class HydrationTest : public ::testing::Test {
protected:
    HydrationTest() {
        pack_.releaseID = "release";
        pack_.generationID = "generation";
        // The pack is looked up through a closure on every call, so a test can remove it by
        // clearing havePack_ or replace the whole function.
        services_.activeModelPack = [this] { return havePack_ ? std::optional(pack_) : std::nullopt; };
        // The failure text is appended to the error message of the unavailable record, as the
        // no-pack test shows.
        services_.packResolutionFailure = [] { return std::optional<std::string>("pointer missing"); };
        services_.pool.identityRegistry = [this] { return registry_; };
        services_.pool.openCache =
            [this](std::shared_ptr<ImportPhotoIdentityRegistry>) -> std::unique_ptr<ImportAIProbe::AnalysisCache> {
            return std::make_unique<FakeCache>(store_);
        };
        services_.pool.preloadModels = [this](const ActiveModelPack&) { ++preloads_; };
        // The fake analysis counts itself, runs the test's hook before building its result, and
        // always reports complete. Its cache identity comes from the pool's own cacheIdentity,
        // which this fixture does not replace.
        services_.pool.analyze = [this](const ImportMediaItem& item, const ActiveModelPack& pack,
                                        ImportPhotoIdentityRegistry& registry,
                                        const ImportPhotoDecodedVisualHandoff::TokenRef&) {
            ++analyses_;
            if (onAnalyze_) onAnalyze_();
            ImportAIAnalysis a;
            a.sourceCacheKey = item.cacheRevisionKey;
            a.sourcePath = item.url.string();
            a.status = ImportAIAnalysisStatus::complete;
            a.modelVersion = "fake";
            a.processedAt = Date::now();
            a.cacheIdentity = services_.pool.cacheIdentity(item, pack, registry);
            return a;
        };
        // The reuse rule: a stored complete analysis of the same photo.
        services_.pool.canReuse = [](const std::optional<ImportAIAnalysis>& a, const ImportAIAnalysisCacheIdentity& id,
                                     bool force, Date) {
            // Forcing never reuses. Otherwise reuse needs a stored analysis whose cache identity
            // has the same photo ID. The date argument is ignored.
            return !force && a && a->cacheIdentity && a->cacheIdentity->photoID == id.photoID;
        };
    }

    // Progress lines from the previous call are cleared, so lines_ holds only the lines of this
    // hydration.
    std::expected<ImportAIAnalysesByID, ImportReviewExportSmokeError> hydrate(
        const std::vector<ImportMediaItem>& items, std::int64_t offset, std::int64_t limit, bool force = false) {
        lines_.clear();
        return smokeAnalyses(items, offset, limit, force, [this](std::string_view l) { lines_.emplace_back(l); },
                             services_);
    }

    // Three photos dated 1, 2 and 3 seconds after the base, with distinct identity tags '1', '2'
    // and '3'.
    std::vector<ImportMediaItem> three_{photo("IMG_1.jpg", 1), photo("IMG_2.jpg", 2), photo("IMG_3.jpg", 3)};
    std::shared_ptr<ScriptedRegistry> registry_ = std::make_shared<ScriptedRegistry>();
    ImportAIProbe::RunServices services_;
    FakeStore store_;
    ActiveModelPack pack_;
    bool havePack_ = true;
    int preloads_ = 0, analyses_ = 0;
    std::function<void()> onAnalyze_;
    std::vector<std::string> lines_;
};

// sample and hydrate must agree: each sampled photo gets one analysis and one progress line. A
// limit of zero or less, or an offset at or past the end, gives an empty sample.
TEST_F(HydrationTest, SampleSkipsOffsetAndTakesLimit) {
    struct Row {
        std::int64_t offset, limit;
        std::vector<std::string> names;
    };
    const std::vector<Row> rows = {
        {0, 4, {"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"}},
        {1, 1, {"IMG_2.jpg"}},
        {-5, 2, {"IMG_1.jpg", "IMG_2.jpg"}},  // a negative offset counts as 0
        {3, 4, {}},                            // offset at the end
        {9, 4, {}},                            // offset past the end
        {0, 0, {}},                            // aiLimit 0
        {0, -1, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "offset " << row.offset << " limit " << row.limit);
        std::vector<std::string> names;
        for (const auto& item : sample(three_, row.offset, row.limit)) names.push_back(item.url.filename().string());
        EXPECT_EQ(names, row.names);
        const auto analyses = hydrate(three_, row.offset, row.limit);
        ASSERT_TRUE(analyses);
        EXPECT_EQ(analyses->size(), row.names.size());
        EXPECT_EQ(lines_.size(), row.names.size());
    }
}

// Offset 3 over three photos samples nothing. No models are preloaded and the cache sees no load
// or save.
TEST_F(HydrationTest, AnEmptySampleOpensNothing) {
    ASSERT_TRUE(hydrate(three_, 3, 4));
    EXPECT_EQ(preloads_, 0);
    EXPECT_EQ(store_.loads + store_.saves, 0);
    EXPECT_TRUE(lines_.empty());
}

// The first run analyses two photos and saves both. The second run finds both in the store, so the
// analysis count stays at 2. Forcing skips only the reads: the store's load count is unchanged,
// yet each result is still analysed and saved.
TEST_F(HydrationTest, AnalysesThenReusesWithinTheProcessAndForceTurnsOnlyTheReadOff) {
    auto first = hydrate(three_, 0, 2);
    ASSERT_TRUE(first);
    EXPECT_EQ(lines_, (std::vector<std::string>{"ai analyzed 1/2 IMG_1.jpg complete", "ai analyzed 2/2 IMG_2.jpg complete"}));
    EXPECT_EQ(store_.saves, 2);
    // The models are preloaded once for the run, not once per photo.
    EXPECT_EQ(preloads_, 1);

    auto second = hydrate(three_, 0, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(lines_, (std::vector<std::string>{"ai cached 1/2 IMG_1.jpg", "ai cached 2/2 IMG_2.jpg"}));
    EXPECT_EQ(analyses_, 2);
    // A reused analysis keeps the source path it was saved with.
    EXPECT_EQ(second->at(three_[0].id)->sourcePath, three_[0].url.string());

    const int loadsBefore = store_.loads;
    auto forced = hydrate(three_, 0, 2, true);
    ASSERT_TRUE(forced);
    for (const auto& line : lines_) EXPECT_FALSE(line.starts_with("ai cached ")) << line;
    EXPECT_EQ(store_.loads, loadsBefore);  // no read
    EXPECT_EQ(store_.saves, 4);            // still saved
    EXPECT_EQ(analyses_, 4);
}

// Without a verified identity there is no key to cache under, so every photo is analysed and the
// store is never read or written.
TEST_F(HydrationTest, AmbiguousAndUnknownPhotosAreAnalysedWithoutTheStore) {
    for (const auto status : {Status::ambiguous, Status::unknown}) {
        SCOPED_TRACE(std::string(toString(status)));
        registry_->resolvedStatus = status;
        // Assigning a fresh value keeps the same FakeStore object, which open caches still
        // reference, and resets its counters and rows.
        store_ = {};
        auto analyses = hydrate(three_, 0, 3);
        ASSERT_TRUE(analyses);
        EXPECT_EQ(analyses->size(), 3u);
        EXPECT_EQ(store_.loads, 0);
        EXPECT_EQ(store_.saves, 0);
        for (const auto& line : lines_) EXPECT_TRUE(line.starts_with("ai analyzed ")) << line;
    }
}

// The validation queue is empty, so each post-inference check reads `answer`. The hook flips it to
// unknown during the second photo's analysis. The first photo's save survives, the second is never
// saved or printed, and the third is never reached.
TEST_F(HydrationTest, AnIdentityLostDuringInferenceEndsTheRunAndKeepsEarlierSaves) {
    int calls = 0;
    // The first photo's check after inference holds; the second's does not.
    onAnalyze_ = [&] {
        if (++calls == 2) registry_->answer = Status::unknown;
    };
    auto analyses = hydrate(three_, 0, 3);
    ASSERT_FALSE(analyses);
    EXPECT_EQ(analyses.error().kind, Case::identityChanged);
    EXPECT_EQ(analyses.error().description(),
              "Photo identity changed during installed inference: /shoot/IMG_2.jpg");
    EXPECT_EQ(store_.saves, 1);
    EXPECT_EQ(store_.rows.size(), 1u);
    EXPECT_EQ(lines_, (std::vector<std::string>{"ai analyzed 1/3 IMG_1.jpg complete"}));
}

// With no pack, each sampled photo gets a retryable-failure record carrying the pack failure text.
// Nothing is printed, preloaded, loaded, saved or analysed.
TEST_F(HydrationTest, WithoutAPackEveryPhotoGetsTheUnavailableRecordSilently) {
    havePack_ = false;
    auto analyses = hydrate(three_, 0, 2);
    ASSERT_TRUE(analyses);
    ASSERT_EQ(analyses->size(), 2u);
    for (const auto& [id, analysis] : *analyses) {
        EXPECT_EQ(analysis->status, ImportAIAnalysisStatus::retryableFailure);
        EXPECT_EQ(analysis->errorMessage, "No verified Zuzazade Zidev model pack is active. pointer missing");
    }
    EXPECT_TRUE(lines_.empty());
    EXPECT_EQ(preloads_ + store_.loads + store_.saves + analyses_, 0);
}

TEST_F(HydrationTest, APackThatAppearsMidwayAnalysesTheRemainingPhotos) {
    havePack_ = false;
    int asked = 0;
    // The count includes every ask made during the run, so the pack appears from the third ask
    // onward.
    services_.activeModelPack = [&]() -> std::optional<ActiveModelPack> {
        return ++asked >= 3 ? std::optional(pack_) : std::nullopt;  // first ask, photo 1: none; photo 2: a pack
    };
    auto analyses = hydrate(three_, 0, 2);
    ASSERT_TRUE(analyses);
    // The first photo keeps its unavailable record and the second is analysed. Neither prints a
    // progress line.
    EXPECT_EQ(analyses->at(three_[0].id)->status, ImportAIAnalysisStatus::retryableFailure);
    EXPECT_EQ(analyses->at(three_[1].id)->status, ImportAIAnalysisStatus::complete);
    EXPECT_TRUE(lines_.empty());
}

// ---------------------------------------------------------------- keeper choice

std::shared_ptr<const ImportAIAnalysis> scored(std::optional<double> pick, std::optional<double> technical) {
    auto a = std::make_shared<ImportAIAnalysis>();
    a->burstPickScore = pick;
    a->scores.technicalScore = technical;
    return a;
}

// The chosen IDs form an ordered set, so names come out sorted. Each table row lists its expected
// names sorted for that reason.
std::vector<std::string> chosenNames(const std::set<std::filesystem::path>& ids) {
    std::vector<std::string> names;
    for (const auto& id : ids) names.push_back(id.filename().string());
    return names;
}

// Besides the ordering, the table pins the counts. A count of zero still yields one keeper. A
// count above the number of candidates yields only the candidates, with no filler. With no
// candidate at all, the first photos in scan order are taken.
TEST(SmokeKeeperChoice, OrdersByScoreThenDateThenNaturalNameThenScanOrder) {
    struct Row {
        std::string what;
        std::vector<ImportMediaItem> items;
        std::vector<std::shared_ptr<const ImportAIAnalysis>> analyses;  // by position; null for none
        std::int64_t count;
        std::vector<std::string> expected;  // sorted names
    };
    const std::vector<Row> rows = {
        {"higher score wins",
         {photo("A.jpg", 1), photo("B.jpg", 2)},
         {scored(40, std::nullopt), scored(80, std::nullopt)},
         1,
         {"B.jpg"}},
        {"equal scores: earlier date",
         {photo("B.jpg", 1), photo("A.jpg", 2)},
         {scored(50, std::nullopt), scored(50, std::nullopt)},
         1,
         {"B.jpg"}},
        {"equal scores and dates: IMG_2 before IMG_10",
         {photo("IMG_10.jpg", 1), photo("IMG_2.jpg", 1)},
         {scored(50, std::nullopt), scored(50, std::nullopt)},
         1,
         {"IMG_2.jpg"}},
        {"a dated photo before an undated one",
         {photo("A.jpg"), photo("B.jpg", 9)},
         {scored(50, std::nullopt), scored(50, std::nullopt)},
         1,
         {"B.jpg"}},
        {"technical score only competes",
         {photo("A.jpg", 1), photo("B.jpg", 2)},
         {scored(30, std::nullopt), scored(std::nullopt, 70)},
         1,
         {"B.jpg"}},
        {"neither score: not a candidate",
         {photo("A.jpg", 1), photo("B.jpg", 2)},
         {scored(std::nullopt, std::nullopt), scored(10, std::nullopt)},
         2,
         {"B.jpg"}},
        {"no candidate: first photos in scan order",
         {photo("C.jpg", 1), photo("A.jpg", 2), photo("B.jpg", 3)},
         {nullptr, scored(std::nullopt, std::nullopt), nullptr},
         2,
         {"A.jpg", "C.jpg"}},
        {"count above the candidates: all of them",
         {photo("A.jpg", 1), photo("B.jpg", 2), photo("C.jpg", 3)},
         {scored(1, std::nullopt), scored(2, std::nullopt), nullptr},
         9,
         {"A.jpg", "B.jpg"}},
        {"count 0 still takes one",
         {photo("A.jpg", 1), photo("B.jpg", 2)},
         {nullptr, nullptr},
         0,
         {"A.jpg"}},
        {"a score that is not a number is no candidate",
         {photo("A.jpg", 1), photo("B.jpg", 2)},
         {scored(std::numeric_limits<double>::quiet_NaN(), std::nullopt), scored(5, std::nullopt)},
         2,
         {"B.jpg"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ImportAIAnalysesByID analyses;
        // A null entry leaves that photo with no analysis in the map, which is different from an
        // analysis with no scores.
        for (std::size_t i = 0; i < row.items.size(); ++i)
            if (row.analyses[i]) analyses[row.items[i].id] = row.analyses[i];
        EXPECT_EQ(chosenNames(selectedKeeperIDs(row.items, analyses, row.count)), row.expected);
    }
}

// With no items, even a positive count yields no keepers.
TEST(SmokeKeeperChoice, NoItemsGiveNoKeepers) { EXPECT_TRUE(selectedKeeperIDs({}, {}, 2).empty()); }

}  // namespace
}  // namespace review_export_smoke_hydration_test
}  // namespace kelvora
