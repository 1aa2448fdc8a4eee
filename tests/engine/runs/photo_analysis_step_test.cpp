// The per-photo step when its analysis begins on the image the identity render
// decoded: the early record stands only where the step would have called the
// analyser (and adoption accepts it); a reusable analysis, a changed source
// or a stop still win as before, and no early analysis outlives its step. A
// scripted registry shows a decoded image from inside its resolution;
// analysers, loads and saves are counted fakes.

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "analysis_run_test_support.h"
#include "engine/analysis/import_scanner_statics.h"
#include "engine/runs/photo_analysis_step.h"
#include "engine/runtime/source_witness.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace photo_analysis_step_test {
namespace {

namespace fs = std::filesystem;
using Status = ImportPhotoIdentityStatus;

// Every call returns an equal identity, so stablePhotoID comparisons between the registry,
// adoption and the result match; all dimensions are 1.
ImportPhotoIdentity identity() {
    ImportPhotoIdentity id;
    id.primaryDigest = std::string(64, 'a');
    id.verificationDigest = std::string(64, 'b');
    id.fullVisualDigest = std::string(64, 'c');
    id.stablePhotoID = "qv-photo-v3:" + id.primaryDigest + ":" + id.verificationDigest + ":" + id.fullVisualDigest;
    id.assetSHA256 = std::string(64, 'd');
    id.canonicalWidth = id.canonicalHeight = id.verificationWidth = id.verificationHeight = 1;
    id.collisionWidth = id.collisionHeight = id.sourcePixelWidth = id.sourcePixelHeight = 1;
    id.algorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
    return id;
}

// Resolves every request to one verified identity; a resolution that may
// show its decode shows `decoded`, then runs `duringIdentity`, as a fresh
// render does while its digest is still being taken.
class DecodingRegistry final : public ImportPhotoIdentityRegistry {
public:
    // A 4×4 RGB image; the early start and adoption check with sharesPixelsWith that the step
    // hands them this decode's pixels.
    Image decoded = *Image::allocate(4, 4, Image::Format::rgb8);
    // Runs first in every resolution.
    std::function<void(const fs::path&)> onRequest;
    std::function<void()> duringIdentity;
    // Count which resolution entry the step used; each step is expected to use exactly one of the
    // two.
    std::atomic<int> plainResolutions{0}, seeingResolutions{0};

    // The plain entry never shows a decode, so a step that takes it cannot start early.
    ImportPhotoIdentityResolution resolveResolution(const ImportPhotoIdentityRequest& request) override {
        if (onRequest) onRequest(request.url);
        ++plainResolutions;
        return verified();
    }
    ImportPhotoIdentityResolution resolveResolutionSeeingDecode(const ImportPhotoIdentityRequest& request,
                                                                const DecodedImageHook& onDecoded) override {
        if (onRequest) onRequest(request.url);
        ++seeingResolutions;
        // The decode is shown before duringIdentity, so an early analysis can begin while the
        // identity is still unfinished; the first test's duringIdentity blocks until it has.
        onDecoded(decoded);
        if (duringIdentity) duringIdentity();
        return verified();
    }
    std::optional<ImportPhotoIdentity> resolve(const ImportPhotoIdentityRequest&) override { return identity(); }
    Status status(const std::optional<std::string>&) override { return Status::verified; }
    Status status(const std::optional<std::string>&, const std::optional<std::string>&) override {
        return Status::verified;
    }
    Status readOnlyStatus(const std::optional<std::string>&, const std::optional<std::string>&) override {
        return Status::verified;
    }
    std::optional<ImportPhotoIdentityBindingProof> bindingProof(const ImportPhotoIdentityRequest&,
                                                                const std::optional<std::string>&,
                                                                const std::optional<std::string>&) override {
        // No binding proof is produced, while every status and validation query answers verified.
        return std::nullopt;
    }
    Status validateBindingProof(const ImportPhotoIdentityBindingProof&, const ImportPhotoIdentityRequest&,
                                const std::optional<std::string>&, const std::optional<std::string>&) override {
        return Status::verified;
    }
    Status verifyCurrentAssetBinding(const ImportPhotoIdentityRequest&, const std::optional<std::string>&,
                                     const std::optional<std::string>&) override {
        return Status::verified;
    }

private:
    static ImportPhotoIdentityResolution verified() {
        ImportPhotoIdentityResolution r;
        r.status = Status::verified;
        r.identity = identity();
        return r;
    }
};

// Which analysis a record came from.
enum class Origin { early, analyser, stored, snapshot };

ImportAIAnalysis record(const ImportMediaItem& item, Origin origin) {
    auto a = ImportAIAnalysis::processing(item);
    a.status = ImportAIAnalysisStatus::complete;
    a.modelVersion = "pack-version";
    // The origin is stored as its integer in errorMessage, so a test can read back which path
    // produced the step's result.
    a.errorMessage = std::to_string(static_cast<int>(origin));
    return a;
}

// One case of the table: the fields up to during set the inputs, the rest hold the expected
// outcome.
struct Row {
    const char* name;
    bool force = false;
    bool guard = false;
    // What the run's snapshot and the store hold for the photo.
    std::optional<Origin> snapshotHolds{};
    // Only a reusable snapshot entry carries a cache identity; otherwise the entry is a bare
    // processing placeholder.
    bool snapshotReusable = false;
    bool stored = false;
    bool adoptAccepts = true;
    // Done while the identity finishes, after the decode was shown.
    enum class During { nothing, rewriteSource, stop } during = During::nothing;

    // Expected.
    bool startsEarly = true;  // the resolution that shows its decode is asked for
    // Left empty for a step expected to fail with the source-changed record, or for a stop, which
    // gives no result at all.
    std::optional<Origin> result{};
    bool cached = false;
    int analyses = 0;
    int adoptions = 0;
    int saves = 0;
};

class PhotoAnalysisStepTest : public ::testing::Test {
protected:
    test::ScopedTempDir temp;
    DecodingRegistry registry;
    ActiveModelPack pack = test::testPack();
    ManualClock clock;
    // earlyBegun is raised under lock and signalled through changed, so the identity hook can wait
    // for an early start without missing it.
    std::atomic<int> analyses{0}, adoptions{0}, saves{0};
    std::atomic<int> earlyBegun{0}, earlyEnded{0};
    std::mutex lock;
    std::condition_variable changed;

    ImportMediaItem photo(const std::string& name = "a.jpg") {
        const auto path = temp.path() / name;
        test::writeFile(path, "pixels");
        ImportMediaItem item;
        item.id = item.url = path;
        item.cacheRevisionKey = *makeVerifiedRevisionKey("0123abcd", path);
        return item;
    }
    // The photo with the identity the registry settles on.
    static ImportMediaItem settled(ImportMediaItem item) {
        const auto id = identity();
        item.stablePhotoID = id.stablePhotoID;
        item.assetSHA256 = id.assetSHA256;
        item.identityAlgorithmVersion = id.algorithmVersion;
        item.identityStatus = Status::verified;
        return item;
    }
    ImportAIAnalysis reusable(const ImportMediaItem& item, Origin origin) {
        auto a = record(item, origin);
        // With the settled identity's cache identity the record is reusable, unlike a placeholder
        // from ImportAIAnalysis::processing.
        a.cacheIdentity = ImportScannerStatics::cacheIdentity(settled(item), pack, registry);
        return a;
    }
};

TEST_F(PhotoAnalysisStepTest, AnEarlyAnalysisStandsOnlyWhereTheAnalyserWouldHaveRun) {
    using During = Row::During;
    const std::vector<Row> rows{
        {.name = "forced: the early record is adopted", .force = true, .result = Origin::early, .adoptions = 1,
         .saves = 1},
        {.name = "nothing held anywhere: starts early unforced", .result = Origin::early, .adoptions = 1, .saves = 1},
        {.name = "adoption refused: the analyser runs as before", .force = true, .adoptAccepts = false,
         .result = Origin::analyser, .analyses = 1, .adoptions = 1, .saves = 1},
        {.name = "a stored analysis outlived its identity: it is reused", .stored = true, .result = Origin::stored,
         .cached = true},
        {.name = "the run holds a reusable analysis: no early start", .snapshotHolds = Origin::snapshot,
         .snapshotReusable = true, .startsEarly = false, .result = Origin::snapshot, .cached = true},
        {.name = "the run holds a placeholder only: starts early", .snapshotHolds = Origin::snapshot,
         .result = Origin::early, .adoptions = 1, .saves = 1},
        {.name = "the source changed after the decode: the step fails as before", .force = true, .guard = true,
         .during = During::rewriteSource},
        {.name = "a stop during the identity: no result", .force = true, .during = During::stop},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The counters live in the fixture and are shared by all rows, so each row starts them
        // again from zero.
        analyses = adoptions = saves = earlyBegun = earlyEnded = 0;
        registry.plainResolutions = registry.seeingResolutions = 0;
        // Writing the file again undoes the rewrite from an earlier row and gives a fresh verified
        // revision key.
        const auto item = photo();
        std::stop_source stop;
        registry.duringIdentity = [&] {
            // The early analysis is under way (the lane is idle) before the
            // identity ends, so a drop below must wait for it.
            std::unique_lock guard(lock);
            // Waits until the early start has begun; without the reset at 528 a row that never
            // starts early would block here indefinitely.
            changed.wait(guard, [&] { return earlyBegun > 0; });
            guard.unlock();
            // The file is rewritten or the stop requested only after the decode was shown, so the
            // early analysis has already started on the old image.
            if (row.during == During::rewriteSource) test::writeFile(item.url, "other, longer pixels");
            if (row.during == During::stop) stop.request_stop();
        };
        ImportAIAnalysesByID snapshot;
        if (row.snapshotHolds) {
            // A placeholder has no cache identity and cannot be reused, so that row still starts
            // early.
            auto held = row.snapshotReusable ? reusable(item, *row.snapshotHolds) : ImportAIAnalysis::processing(item);
            snapshot[item.id] = std::make_shared<const ImportAIAnalysis>(std::move(held));
        }
        PhotoAnalysisStep::Context context{
            .pack = &pack,
            .identityRegistry = &registry,
            .analyze =
                [&](const ImportMediaItem& analysed, const ActiveModelPack&, ImportPhotoIdentityRegistry&,
                    const ImportPhotoDecodedVisualHandoff::TokenRef&) {
                    ++analyses;
                    return record(analysed, Origin::analyser);
                },
            .early = {.start =
                          [&](const ImportMediaItem& analysed, const ActiveModelPack&, const Image& image) {
                              EXPECT_TRUE(image.sharesPixelsWith(registry.decoded));
                              {
                                  std::lock_guard guard(lock);
                                  // Raised under the lock before the notify so the waiting
                                  // identity hook sees it when it wakes.
                                  ++earlyBegun;
                              }
                              changed.notify_all();
                              auto a = record(analysed, Origin::early);
                              // Counted after the record is built, so earlyEnded equal to
                              // earlyBegun at the end means no early start was left unfinished.
                              ++earlyEnded;
                              return a;
                          },
                      .adopt = [&](ImportAIAnalysis started, const Image& image, const ImportMediaItem& analysed,
                                   const ActiveModelPack&, ImportPhotoIdentityRegistry&,
                                   const ImportPhotoDecodedVisualHandoff::TokenRef&) -> std::optional<ImportAIAnalysis> {
                          ++adoptions;
                          EXPECT_TRUE(image.sharesPixelsWith(registry.decoded));
                          // Adoption sees the settled identity.
                          EXPECT_EQ(analysed.stablePhotoID, identity().stablePhotoID);
                          // Refusing makes the step call the analyser instead, as the row with
                          // adoptAccepts false expects.
                          if (!row.adoptAccepts) return std::nullopt;
                          return started;
                      }},
            .load = [&](const ImportAIAnalysisCacheIdentity&, const ImportPhotoIdentityRequest&,
                        const std::optional<ImportPhotoIdentityBindingProof>&) -> std::optional<ImportAIAnalysis> {
                // Only rows with stored set find a reusable record; even then an early start may
                // already have begun, but its record is never adopted.
                if (!row.stored) return std::nullopt;
                return reusable(item, Origin::stored);
            },
            .save = [&](const ImportAIAnalysis&, const ImportPhotoIdentityRequest&,
                        const std::optional<ImportPhotoIdentityBindingProof>&) { ++saves; },
            .snapshot = row.snapshotHolds ? &snapshot : nullptr,
            .modelVersion = "pack-version",
            .clock = &clock,
            .options = {.force = row.force, .guardSourceAndBinding = row.guard},
        };
        if (!row.startsEarly) {
            // Nothing shows a decode, so nothing waits for an early start.
            registry.duringIdentity = nullptr;
        }
        const auto result = PhotoAnalysisStep::run(context, item, stop.get_token());

        // Exactly one resolution per step: the decode-showing one when an early start is possible,
        // the plain one otherwise.
        EXPECT_EQ(registry.seeingResolutions, row.startsEarly ? 1 : 0);
        EXPECT_EQ(registry.plainResolutions, row.startsEarly ? 0 : 1);
        // No early analysis is still running once the step has returned.
        EXPECT_EQ(earlyEnded, earlyBegun);
        EXPECT_EQ(analyses, row.analyses);
        EXPECT_EQ(adoptions, row.adoptions);
        EXPECT_EQ(saves, row.saves);
        if (row.during == During::stop) {
            // A stop during the identity yields no result, and the row expects no analysis,
            // adoption or save either.
            EXPECT_FALSE(result);
            continue;
        }
        ASSERT_TRUE(result);
        if (!row.result) {
            // With guardSourceAndBinding on, the rewritten file turns the step into the
            // source-changed failure, with the identity unknown and the early record dropped.
            EXPECT_EQ(result->analysis.status, ImportAIAnalysisStatus::retryableFailure);
            EXPECT_EQ(result->analysis.errorMessage, std::string(kWorkerSourceChangedMessage));
            EXPECT_EQ(result->item.identityStatus, Status::unknown);
            EXPECT_FALSE(result->startedEarly);
            continue;
        }
        EXPECT_EQ(result->analysis.errorMessage, std::to_string(static_cast<int>(*row.result)));
        EXPECT_EQ(result->cached, row.cached);
        // startedEarly is true exactly when the early record is the result, not merely when an
        // early analysis began.
        EXPECT_EQ(result->startedEarly, row.result == Origin::early);
        EXPECT_EQ(result->item.stablePhotoID, identity().stablePhotoID);
    }
}

TEST_F(PhotoAnalysisStepTest, AStepBesideTwoRunningStepsRunsInOrder) {
    // Two steps wait inside their identity while a third runs.
    std::latch held(2);
    std::mutex release;
    // The test thread holds the mutex from here; the first two steps block on it inside onRequest
    // until it is released at 601.
    std::unique_lock releaseLock(release);
    registry.onRequest = [&](const fs::path& url) {
        // The third and fourth photos skip the latch and the mutex, so they are not held.
        if (url.filename() == "third.jpg" || url.filename() == "fourth.jpg") return;
        held.count_down();
        std::lock_guard wait(release);
    };
    const PhotoAnalysisStep::Context context{
        .pack = &pack,
        .identityRegistry = &registry,
        .analyze = [&](const ImportMediaItem& item, const ActiveModelPack&, ImportPhotoIdentityRegistry&,
                       const ImportPhotoDecodedVisualHandoff::TokenRef&) {
            ++analyses;
            return record(item, Origin::analyser);
        },
        .early = {.start = [](const ImportMediaItem& item, const ActiveModelPack&,
                              const Image&) { return record(item, Origin::early); },
                  .adopt = [](ImportAIAnalysis started, const Image&, const ImportMediaItem&, const ActiveModelPack&,
                              ImportPhotoIdentityRegistry&, const ImportPhotoDecodedVisualHandoff::TokenRef&)
                      -> std::optional<ImportAIAnalysis> { return started; }},
        .load = [](const ImportAIAnalysisCacheIdentity&, const ImportPhotoIdentityRequest&,
                   const std::optional<ImportPhotoIdentityBindingProof>&) -> std::optional<ImportAIAnalysis> {
            return std::nullopt;
        },
        .save = [](const ImportAIAnalysis&, const ImportPhotoIdentityRequest&,
                   const std::optional<ImportPhotoIdentityBindingProof>&) {},
        .modelVersion = "pack-version",
        .clock = &clock,
        .options = {.force = true},
    };
    const auto first = photo("first.jpg"), second = photo("second.jpg");
    const auto thirdPhoto = photo("third.jpg");
    std::optional<PhotoAnalysisStep::Result> a, b, third;
    {
        std::jthread ta([&] { a = PhotoAnalysisStep::run(context, first); });
        std::jthread tb([&] { b = PhotoAnalysisStep::run(context, second); });
        held.wait();
        // Runs while two steps are held: the asserts below show it does not start early and uses
        // the analyser.
        third = PhotoAnalysisStep::run(context, thirdPhoto);
        // Unlocked before the block ends, because the jthreads join on destruction and would wait
        // forever on steps still blocked on the mutex.
        releaseLock.unlock();
    }
    ASSERT_TRUE(third);
    EXPECT_FALSE(third->startedEarly);
    EXPECT_EQ(third->analysis.errorMessage, std::to_string(static_cast<int>(Origin::analyser)));
    EXPECT_EQ(analyses, 1);
    ASSERT_TRUE(a && b);
    // At least one of the two held steps is expected to have started early; nothing is asserted
    // about the other.
    EXPECT_TRUE(a->startedEarly || b->startedEarly);
    // Alone again, a step starts early.
    const auto fourth = PhotoAnalysisStep::run(context, photo("fourth.jpg"));
    ASSERT_TRUE(fourth);
    EXPECT_TRUE(fourth->startedEarly);
    EXPECT_EQ(analyses, 1);
}

}  // namespace
}  // namespace photo_analysis_step_test
}  // namespace kelvora
