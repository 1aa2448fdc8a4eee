// The rails' warm-up: the windows and identities (pure), the keyed tasks
// over the fake scanner and a manual scheduler, the focus-crop preheat over
// a recording crop loader, and the Best Shots warm-up with its log line.
#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "engine/analysis/import_ai_part_pair.h"
#include "engine/runtime/import_performance_diagnostics.h"
#include "support/ai_detection_fixtures.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/bursts/review_rail_warmup.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace review_rail_warmup_test {
namespace {

using namespace std::chrono_literals;
namespace G = ImportRailGeometry;
namespace Perf = ImportPerformanceDiagnostics;

// Every test photo shares one capture date; as the expected keys show, photo("f") has the source
// path /src/f.jpg.
ImportMediaItem photo(const std::string& name) { return test::photo(name, test::utc(2026, 3, 10)); }

// The first item becomes the cover and the ranked order equals the given order. items is moved
// only after both copies are taken. An empty list would make front() undefined.
ImportBurstSummary burstOf(const std::string& id, std::vector<ImportMediaItem> items) {
    ImportBurstSummary burst;
    burst.id = id;
    burst.representativeItem = items.front();
    burst.rankedItems = items;
    burst.items = std::move(items);
    return burst;
}

// n one-photo bursts with ids b0 to b(n-1); burst i holds photo c<i>.
std::vector<ImportBurstSummary> bursts(int n) {
    std::vector<ImportBurstSummary> out;
    for (int i = 0; i < n; ++i) out.push_back(burstOf("b" + std::to_string(i), {photo("c" + std::to_string(i))}));
    return out;
}

// Resolves every item to itself, so the helpers see exactly the items the burst holds.
const ImportBurstSummary::Resolver same = [](const ImportMediaItem& item) { return item; };

// The fields of a prefetch key: scope, total, bucket, pixel size, signatures.
std::vector<std::string> fields(const std::string& key) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (int i = 0; i < 4; ++i) {
        const auto bar = key.find('|', from);
        out.push_back(key.substr(from, bar - from));
        from = bar + 1;
    }
    out.push_back(key.substr(from));
    return out;
}

std::size_t countOf(const std::string& text, char c) { return static_cast<std::size_t>(std::ranges::count(text, c)); }

// Sets the given status, model-a and a technical score of 50. With withPair it adds subject, head
// and eye boxes, from which reviewPairs yields at least one pair, as the signature check below
// depends on.
std::shared_ptr<const ImportAIAnalysis> analysed(ImportAIAnalysisStatus status, bool withPair) {
    auto a = std::make_shared<ImportAIAnalysis>();
    a->status = status;
    a->modelVersion = "model-a";
    a->scores.technicalScore = 50;
    if (withPair)
        a->detections = {test_support::squareDetection(ZuzazadeZidevBoxKind::subject, 0.3, 0.3, 0.4),
                         test_support::squareDetection(ZuzazadeZidevBoxKind::head, 0.45, 0.35, 0.1),
                         test_support::squareDetection(ZuzazadeZidevBoxKind::eye, 0.49, 0.39, 0.02)};
    return a;
}

// ---------------------------------------------------------------- ranges and identities

TEST(RailWarmupRanges, WindowsAndIdentities) {
    struct RangeCase {
        std::int64_t n, anchor;
        bool full, eye, keyboard;
        ImportRailRange expected;
    };
    // A full rail covers every photo up to 120, while 121 drops to 0..29. Eye mode narrows anchor
    // 50 of 100 to 44..63. An anchor past the end or a negative one is clamped, and an empty rail
    // gives 0..0.
    const std::vector<RangeCase> ranges{
        {100, 50, true, false, false, {0, 100}}, {100, 50, true, true, false, {44, 63}},
        {200, 3, true, false, false, {0, 32}},   {5, 99, false, false, false, {0, 5}},
        {0, 0, false, false, true, {0, 0}},      {20, 8, false, true, true, {6, 13}},
        {20, -3, false, false, true, {0, 11}},   {120, 0, true, false, false, {0, 120}},
        {121, 0, true, false, false, {0, 29}},   {0, 5, true, false, false, {0, 0}},
    };
    for (const auto& c : ranges) {
        SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.anchor));
        // Keyboard cases use the keyboard window, which takes no full flag.
        const auto range = c.keyboard ? G::primaryKeyboardRailPrefetchRange(c.n, c.anchor, c.eye)
                                      : G::primaryRailPrefetchRange(c.n, c.anchor, c.full, c.eye);
        EXPECT_EQ(range, c.expected);
    }

    // The burst rail: anchor field, pixel field and window per opened position.
    struct BurstCase {
        int n;
        std::int64_t position;
        bool eye;
        std::string bucket;
        std::size_t signatures;
        std::string firstBurst;
    };
    // Positions 45 and 47 of 100 share bucket 5 and start the window at b30, while 48 moves to
    // bucket 6 and b38. Eye mode gives bucket 11 and a 19-burst window. A 20-burst rail keeps
    // bucket 0 for positions 5 and 13 and lists all 20 bursts.
    const std::vector<BurstCase> burstCases{
        {20, 5, false, "0", 20, "b0"},   {20, 13, false, "0", 20, "b0"}, {100, 45, false, "5", 39, "b30"},
        {100, 47, false, "5", 39, "b30"}, {100, 48, false, "6", 39, "b38"}, {100, 45, true, "11", 19, "b38"},
    };
    std::map<std::int64_t, std::string> keysAt;
    for (const auto& c : burstCases) {
        SCOPED_TRACE(std::to_string(c.n) + "@" + std::to_string(c.position));
        const auto list = bursts(c.n);
        const auto key = G::primaryBurstRailPrefetchTaskID(list, c.position, same, c.eye);
        const auto f = fields(key);
        EXPECT_EQ(f[0], "primary_burst_rail_task");
        EXPECT_EQ(f[1], std::to_string(c.n));
        EXPECT_EQ(f[2], c.bucket);
        // The pixel field is 900 in eye mode and 360 otherwise.
        EXPECT_EQ(f[3], c.eye ? "900" : "360");
        // Signatures are joined by ';', so n separators mean n + 1 signatures.
        EXPECT_EQ(countOf(f[4], ';') + 1, c.signatures);
        // Each signature begins with the burst id and then the cover's path, so the first one
        // names the window's first burst.
        EXPECT_TRUE(f[4].starts_with(c.firstBurst + "|/src/c")) << f[4];
        if (c.n == 100 && !c.eye) keysAt[c.position] = key;
    }
    // Keys are equal within a bucket, so moving the selection there does not restart the task.
    EXPECT_EQ(keysAt[45], keysAt[47]) << "moving within a bucket keeps the task";
    EXPECT_NE(keysAt[47], keysAt[48]);
    EXPECT_EQ(G::railWarmupBatchSize(true), 4u);
    // An empty list has its own fixed key, without the _task suffix.
    EXPECT_EQ(G::primaryBurstRailPrefetchTaskID({}, 0, same, false), "primary_burst_rail|empty");

    // The photo rail: 57 photos with the eleventh current, and 20.
    std::vector<ImportMediaItem> rail;
    for (int i = 0; i < 57; ++i) rail.push_back(photo("p" + std::to_string(i)));
    // Position 10 of 57 falls in bucket 1, with a window of 37 photos.
    const auto photoKey = fields(G::primaryPhotoRailPrefetchTaskID(rail, 10, false));
    EXPECT_EQ(photoKey[0], "primary_photo_rail_task");
    EXPECT_EQ(photoKey[1], "57");
    EXPECT_EQ(photoKey[2], "1");
    EXPECT_EQ(countOf(photoKey[4], ';') + 1, 37u);
    // Positions 8 and 15 share a bucket and so share one task.
    EXPECT_EQ(G::primaryPhotoRailPrefetchTaskID(rail, 15, false), G::primaryPhotoRailPrefetchTaskID(rail, 8, false));
    rail.resize(20);
    EXPECT_EQ(fields(G::primaryPhotoRailPrefetchTaskID(rail, 10, false))[2], "0");
    EXPECT_EQ(G::primaryPhotoRailPrefetchTaskID({}, 0, false), "primary_photo_rail|empty");
    EXPECT_EQ(G::primaryNeighborPhotoRailPrefetchTaskID(false, {}, false), "neighbor_photo_rail|empty");
    // After the scope and the 900 pixel field of eye mode, each burst is listed as id|count|paths.
    // Paths are joined by commas and bursts by ';'.
    EXPECT_EQ(G::primaryNeighborPhotoRailPrefetchKey({{"b1", 12, {"/a.jpg", "/b.jpg"}}, {"b0", 3, {"/c.jpg"}}}, true),
              "neighbor_photo_rail_task|900|b1|12|/a.jpg,/b.jpg;b0|3|/c.jpg");

    // The focus-crop key: signatures and sizes at t = 200, scale 2.
    const auto p = photo("f");
    // Without an analysis the signature is path|pending. With one it is path#status#model#pair,
    // where the pair part is no-pair or the first review pair's id.
    EXPECT_EQ(G::railFocusCropPrefetchSignature(p, nullptr), "/src/f.jpg|pending");
    const auto noPair = analysed(ImportAIAnalysisStatus::complete, false);
    EXPECT_EQ(G::railFocusCropPrefetchSignature(p, noPair.get()), "/src/f.jpg#complete#model-a#no-pair");
    const auto paired = analysed(ImportAIAnalysisStatus::complete, true);
    EXPECT_EQ(G::railFocusCropPrefetchSignature(p, paired.get()),
              "/src/f.jpg#complete#model-a#" + reviewPairs(*paired).front().id);
    // The crop task joins the eye flag, the 7, the burst size and signatures, then the photo size
    // and signatures. At 200 and scale 2 the burst rail asks 336x222 and the photo rail 200x148,
    // or 200x259 in eye mode.
    const auto cropKey = G::primaryRailFocusCropPrefetchTaskID(false, 7, G::burstRailFocusTargetPixelSize(200, 2),
                                                                {"x|pending"}, G::photoRailFocusTargetPixelSize(200, false, 2),
                                                                {"y|pending", "z|pending"});
    EXPECT_EQ(cropKey, "primary_rail_focus_crop|false|7|336x222|x|pending|200x148|y|pending,z|pending");
    EXPECT_EQ(G::focusCropSizeField(G::photoRailFocusTargetPixelSize(200, true, 2)), "200x259");
}

// ---------------------------------------------------------------- the keyed tasks

class RailWarmupFixture : public WorkspaceFixture {
protected:
    // Every performance log line is captured, so tests can count warm-up lines by scope.
    void SetUp() override {
        Perf::setSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    // The sink's lambda holds this, so it is cleared before the fixture is destroyed.
    void TearDown() override { Perf::setSink({}); }

    // Bursts of the given sizes ten minutes apart; no previews.
    void load(const std::vector<int>& sizes, bool analysedPhotos = false) {
        std::vector<ImportMediaItem> items;
        for (std::size_t b = 0; b < sizes.size(); ++b) {
            auto part = test::photos("b" + std::to_string(b), sizes[b],
                                     test::utc(2026, 3, 10, 8 + static_cast<int>(b) / 6, 10 * (static_cast<int>(b) % 6)),
                                     0.5);
            items.insert(items.end(), part.begin(), part.end());
        }
        scanner.setItems(items);
        if (analysedPhotos) {
            ImportAIAnalysesByID analyses;
            double score = 90;
            for (const auto& item : items)
                analyses[item.id] = test::analysis(score -= 0.01, ImportAIAnalysisStatus::complete, modelVersion);
            scanner.setAIAnalyses(analyses);
        }
    }
    // Timers run on the manual scheduler and move only in advance(). Image preheats are recorded
    // with their pixel size and answered with counts taken from the number of URLs. Focus-crop
    // preheating is off.
    std::unique_ptr<WorkspaceController> make() {
        auto o = options();
        o.scheduler = &timers;
        auto c = std::make_unique<WorkspaceController>(store, scanner, nullptr, std::nullopt, o);
        c->bursts().railWarmup().setPreheaters({.images =
                                           [this](const std::vector<std::filesystem::path>& urls, int px) {
                                               preheats.push_back({urls, px});
                                               return ImageMemoryPreheatSummary{static_cast<std::int64_t>(urls.size()),
                                                                                0, static_cast<std::int64_t>(urls.size()), 0};
                                           },
                                       .focusCrops = {}});
        return c;
    }
    // Opens burst `index` with nothing of the opening's own warm-up left.
    void open(WorkspaceController& c, std::size_t index) {
        c.bursts().opening().openBurst(c.model().primaryReviewBurstSummaries().at(index).id, false, false);
        c.bursts().opening().cancelOpenedBurstBackgroundWarmup();
        drainMainQueue();
        scanner.previewRequests.clear();
    }
    // A timer's step reaches the main queue before it runs: time moves a
    // millisecond at a time, the queue drained after each.
    void advance(std::chrono::nanoseconds d) {
        for (auto left = d; left > 0ns; left -= 1ms) {
            timers.advance(std::min<std::chrono::nanoseconds>(left, 1ms));
            drainMainQueue();
        }
    }
    // Advances 1 ms at a time, noting the time (ms since `from`) of every new request.
    std::vector<std::int64_t> requestTimes(std::int64_t untilMs, std::int64_t fromMs = 0) {
        std::vector<std::int64_t> times;
        for (auto t = fromMs + 1; t <= untilMs; ++t) {
            const auto before = scanner.previewRequests.size();
            advance(1ms);
            if (scanner.previewRequests.size() > before && (times.empty() || times.back() != t)) times.push_back(t);
        }
        return times;
    }
    std::vector<std::string> linesWith(std::string_view text) const {
        std::vector<std::string> out;
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos) out.push_back(line);
        return out;
    }

    ManualScheduler timers;
    std::vector<std::string> lines;
    std::vector<std::pair<std::vector<std::filesystem::path>, int>> preheats;
};

class RailWarmupTasks : public RailWarmupFixture {};

TEST_F(RailWarmupTasks, NothingBefore650MsNorAfterAChangeAt600MsNorWhileScanning) {
    load({12, 12, 12});
    auto c = make();
    c->appear();
    open(*c, 1);
    c->bursts().railWarmup().setRailsShown(true);
    // The rails were shown at time 0, so 649 ms must stay silent and the next millisecond must
    // bring the first batch.
    advance(649ms);
    EXPECT_TRUE(scanner.previewRequests.empty());
    advance(1ms);
    EXPECT_FALSE(scanner.previewRequests.empty());

    // A key change at 600 ms restarts every chain: nothing until 650 ms after it.
    c->bursts().railWarmup().setRailsShown(false);
    c->bursts().railWarmup().setRailsShown(true);
    scanner.previewRequests.clear();
    advance(600ms);
    // A new eye-check mode changes the key's pixel field. The 650 ms wait therefore restarts from
    // here: nothing at 650 ms after the show, and requests by 1250 ms.
    WorkspaceStateTestAccess::set<CullingField::eyeCheckMode>(c->culling(), ImportEyeCheckMode::quick);
    drainMainQueue();
    advance(50ms);
    EXPECT_TRUE(scanner.previewRequests.empty());
    advance(600ms);
    EXPECT_FALSE(scanner.previewRequests.empty());
    // Rail warm-up asks only at background priority.
    EXPECT_TRUE(std::ranges::all_of(scanner.previewRequests,
                                    [](const auto& r) { return r.second == ImportTaskPriority::background; }));

    // While a scan runs, nothing is requested or warmed.
    c->bursts().railWarmup().setRailsShown(false);
    scanner.setIsScanning(true);
    drainMainQueue();
    scanner.previewRequests.clear();
    lines.clear();
    c->bursts().railWarmup().setRailsShown(true);
    // Five seconds with a scan running must produce neither requests nor warm-up log lines.
    advance(5s);
    EXPECT_TRUE(scanner.previewRequests.empty());
    EXPECT_TRUE(linesWith("thumbnail_warmup").empty());
}

TEST_F(RailWarmupTasks, BatchesAreSpacedAndACutWarmUpRunsAgainForItsWindow) {
    // 13 one-photo bursts and none open: only the burst rail works. Request
    // batches of two bursts 50 ms apart from 650 ms, the warm-up 220 ms
    // after the last, in batches of 6 bursts 18 ms apart.
    load(std::vector<int>(13, 1));
    auto c = make();
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(c->bursts(), ImportReviewSurfaceMode::bestShots);
    c->appear();
    drainMainQueue();
    c->bursts().railWarmup().setRailsShown(true);
    // Thirteen bursts, two per batch, take seven batches from 650 to 950 ms. The warm-up follows
    // at 950 + 220 = 1170 ms and covers 6 + 6 + 1 bursts at 1170, 1188 and 1206.
    EXPECT_EQ(requestTimes(1300), (std::vector<std::int64_t>{650, 700, 750, 800, 850, 900, 950, 1170, 1188, 1206}));
    // One log line per warm-up batch, so three lines.
    EXPECT_EQ(linesWith("scope=primary_burst_rail ").size(), 3u);
    // The kept key begins with the scope, 13 bursts, bucket 0 and the start of the pixel field.
    EXPECT_EQ(c->bursts().railWarmup().state().primaryBurstRailPrefetchKey.substr(0, 26), "primary_burst_rail|13|0|36");

    // Shown again over the same window: requests, but no second warm-up.
    c->bursts().railWarmup().setRailsShown(false);
    c->bursts().railWarmup().setRailsShown(true);
    lines.clear();
    advance(2s);
    // The key kept from the finished warm-up matches the same window, so no warm-up line follows.
    EXPECT_TRUE(linesWith("scope=primary_burst_rail ").empty());

    // A warm-up stopped after its first batch leaves no key: the next start
    // of the same window runs all its batches.
    scanner.setItems({});
    // Fourteen bursts make a new window, whose warm-up is stopped after its first batch at 1170
    // ms.
    load(std::vector<int>(14, 1));
    drainMainQueue();
    lines.clear();
    advance(1170ms);
    ASSERT_EQ(linesWith("scope=primary_burst_rail ").size(), 1u);
    c->bursts().railWarmup().setRailsShown(false);
    c->bursts().railWarmup().setRailsShown(true);
    lines.clear();
    advance(2s);
    // With no key kept, showing the rails again runs all three batches, 6 + 6 + 2.
    EXPECT_EQ(linesWith("scope=primary_burst_rail ").size(), 3u);

    // The photo rail's requests, 45 ms apart (as the opened burst's warm-up asks).
    std::vector<ImportMediaItem> ten;
    for (std::size_t i = 0; i < 10; ++i) ten.push_back(scanner.items()[i]);
    c->bursts().railWarmup().setRailsShown(false);
    scanner.previewRequests.clear();
    bool done = false;
    // Ten photos: four at once, four at 45 ms, two at 90 ms, and then done is called.
    c->bursts().railWarmup().requestRailRawPreviewsInBatches(ten, ImportTaskPriority::background, {}, [&] { done = true; });
    EXPECT_EQ(scanner.previewRequests.size(), 4u) << "the first batch at once";
    EXPECT_EQ(requestTimes(200), (std::vector<std::int64_t>{45, 90}));
    EXPECT_EQ(scanner.previewRequests.size(), 10u);
    EXPECT_TRUE(done);
}

TEST_F(RailWarmupTasks, NeighboursAtEitherEndAndTheFailedCoverCandidates) {
    load({5, 6, 7});
    auto c = make();
    c->appear();
    auto& w = c->bursts().railWarmup();
    const auto ids = [](const std::vector<ImportBurstSummary>& list) {
        std::vector<std::string> out;
        for (const auto& b : list) out.push_back(b.id);
        return out;
    };
    const auto list = c->model().primaryReviewBurstSummaries();
    ASSERT_EQ(list.size(), 3u);
    open(*c, 0);
    // At either end only one neighbour exists; from the middle the next burst comes before the
    // previous one.
    EXPECT_EQ(ids(w.keyboardNeighborBursts(0)), (std::vector<std::string>{list[1].id}));
    open(*c, 2);
    EXPECT_EQ(ids(w.keyboardNeighborBursts(2)), (std::vector<std::string>{list[1].id}));
    EXPECT_EQ(ids(w.keyboardNeighborBursts(1)), (std::vector<std::string>{list[2].id, list[0].id}));

    // The neighbour task, 1.2 s after the opening of the last burst: the
    // middle burst's whole rail is asked for, its keyboard window warmed.
    w.setRailsShown(true);
    // Burst 2 was opened last and its neighbour task is due 1.2 s after, so requests for the
    // middle burst appear only across the 1200 ms mark.
    advance(1199ms);
    std::set<std::filesystem::path> middle;
    for (const auto& item : list[1].items.toVector()) middle.insert(item.id);
    const auto neighbourRequests = [&] {
        return std::ranges::count_if(scanner.previewRequests, [&](const auto& r) { return middle.contains(r.first); });
    };
    const auto before = neighbourRequests();
    advance(2ms);
    EXPECT_GT(neighbourRequests(), before);
    advance(1s);
    ASSERT_EQ(linesWith("scope=neighbor_photo_rail ").size(), 1u) << "one batch of six";
    // The middle burst's six photos make one batch, with all six visible and warmed.
    EXPECT_NE(linesWith("scope=neighbor_photo_rail ")[0].find("visible=6 items=6 raw_requests=0"), std::string::npos);
    EXPECT_EQ(w.neighbourWarmupCount(), 1u);

    // A burst's request items: the cover, then by the cover's status.
    std::vector<ImportMediaItem> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(photo("r" + std::to_string(i)));
    const auto burst = burstOf("r", ten);
    // Of ten photos, a failed cover without a preview brings 7 request items and a loading one
    // brings 2. A failed cover that has a preview brings only 1.
    EXPECT_EQ(G::burstRailRequestItems(burst, ImportRawPreviewStatus::failed, same).size(), 7u);
    EXPECT_EQ(G::burstRailRequestItems(burst, ImportRawPreviewStatus::loading, same).size(), 2u);
    auto withPreview = ten;
    withPreview[0].previewURL = "/previews/r0.jpg";
    EXPECT_EQ(G::burstRailRequestItems(burstOf("r", withPreview), ImportRawPreviewStatus::failed, same).size(), 1u);

    // The burst rail asks the scanner for the cover's status: failed covers bring their candidates.
    w.setRailsShown(false);
    // Every cover is marked failed, keyed by its id's native string, so the burst rail also asks
    // for candidates besides each cover.
    for (const auto& b : list) scanner.rawPreviewStatuses[b.representativeItem.get().id.native()] = ImportRawPreviewStatus::failed;
    scanner.previewRequests.clear();
    w.setRailsShown(true);
    // 660 ms is past the 650 ms start, so the first batch of two bursts has gone out. Their 5 and
    // 6 photos fit within the 7 a failed cover brings, so all are asked for.
    advance(660ms);
    std::set<std::filesystem::path> asked;
    for (const auto& request : scanner.previewRequests) asked.insert(request.first);
    for (std::size_t b = 0; b < 2; ++b) {
        for (const auto& item : list[b].items.toVector())
            EXPECT_TRUE(asked.contains(item.id)) << "the first batch of two bursts asks for all their photos";
    }
}

// ---------------------------------------------------------------- focus-crop preheat

TEST(RailWarmupPreheatOrders, NearestFirst) {
    // Positions come nearest first: 20 photos from anchor 5 give 13 positions, and 12 bursts from
    // anchor 4 give 9. An anchor past the end is clamped to the last burst and walks back, and an
    // empty rail gives none.
    EXPECT_EQ(G::focusCropPhotoWindowOrder(20, 0), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(G::focusCropPhotoWindowOrder(20, 5),
              (std::vector<std::int64_t>{5, 6, 4, 7, 3, 8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(G::focusCropBurstWindowOrder(12, 4), (std::vector<std::int64_t>{4, 5, 3, 6, 2, 7, 1, 8, 9}));
    EXPECT_TRUE(G::focusCropBurstWindowOrder(0, 4).empty());
    EXPECT_EQ(G::focusCropBurstWindowOrder(3, 99), (std::vector<std::int64_t>{2, 1, 0}));
}

class RailWarmupPreheat : public RailWarmupFixture {};

TEST_F(RailWarmupPreheat, FourPassesPhotosFirstAndOnlyCompleteAnalysesWithAPair) {
    // Twelve bursts of twenty photos.
    load(std::vector<int>(12, 20));
    // Photo k of each burst: complete with a pair when k % 3 == 0, complete
    // without one when k % 3 == 1, still processing (with boxes) otherwise.
    ImportAIAnalysesByID analyses;
    for (std::size_t i = 0; i < scanner.items().size(); ++i) {
        const auto k = i % 20;
        analyses[scanner.items()[i].id] = analysed(
            k % 3 == 2 ? ImportAIAnalysisStatus::processing : ImportAIAnalysisStatus::complete, k % 3 != 1);
    }
    scanner.setAIAnalyses(analyses);
    auto c = make();
    c->appear();
    open(*c, 4);
    // Opening burst 4 and selecting photo 5 anchor the burst window at 4 and the photo window at
    // 5.
    const auto& rail = c->model().openedBurstValues().openedBurstFilmstripItems();
    ASSERT_EQ(rail.size(), 20u);
    scanner.setSelectedID(rail[5].id);
    drainMainQueue();

    // The loader's crop function returns empty maps; only the count that preheat queues matters
    // here.
    ImportEyeCheckFullCropLoader::Shared shared(
        [](const ImportMediaItem&, const std::optional<ImportAIAnalysis>&, ImportAIPixelSize,
           const std::vector<ImportEyeCheckFocusKind>&, int) { return ImportEyeCheckFullCropMap{}; },
        1, 1);
    struct Call {
        std::size_t entries;
        double width;
        int queued;
    };
    std::vector<Call> calls;
    auto preheaters = ReviewRailWarmup::Preheaters{};
    preheaters.focusCrops = [&](const std::vector<ImportEyeCheckFullCropLoader::PreheatItem>& entries,
                                ImportAIPixelSize size, const std::vector<ImportEyeCheckFocusKind>& kinds) {
        // Each call records its batch size, its target width, which tells the photo rail from the
        // burst rail, and how many crops the shared loader queued.
        calls.push_back({entries.size(), size.width, ImportEyeCheckFullCropLoader::preheat(entries, size, kinds, shared)});
    };
    c->bursts().railWarmup().setPreheaters(preheaters);
    c->bursts().railWarmup().preheatPrimaryRailFocusCrops(*c->model().openedBurst());

    const double photoWidth = c->bursts().railWarmup().geometry().primaryPhotoRailFocusTargetPixelSize().width;
    const double burstWidth = c->bursts().railWarmup().geometry().primaryBurstRailFocusTargetPixelSize().width;
    ASSERT_NE(photoWidth, burstWidth);
    std::vector<std::pair<std::size_t, bool>> shape;
    for (const auto& call : calls) shape.emplace_back(call.entries, call.width == photoWidth);
    // The 13 photo positions and 9 burst positions go in batches of four, photo before burst.
    // Photos split as 4 + 4 + 4 + 1 and bursts as 4 + 4 + 1, so the photo rail takes four passes.
    EXPECT_EQ(shape, (std::vector<std::pair<std::size_t, bool>>{
                         {4, true}, {4, false}, {4, true}, {4, false}, {4, true}, {1, false}, {1, true}}));

    // Three crops (subject, head, eye) for each complete analysis with a pair, none for the others.
    int expected = 0;
    const auto& list = c->model().primaryReviewBurstSummaries();
    for (const auto i : G::focusCropPhotoWindowOrder(20, 5))
        if (const auto& a = scanner.aiAnalyses().at(rail[static_cast<std::size_t>(i)].id);
            a->status == ImportAIAnalysisStatus::complete && !reviewPairs(*a).empty())
            expected += 3;
    for (const auto i : G::focusCropBurstWindowOrder(12, 4)) {
        const auto cover = list[static_cast<std::size_t>(i)].representativeItem.get();
        if (const auto& a = scanner.aiAnalyses().at(cover.id);
            a->status == ImportAIAnalysisStatus::complete && !reviewPairs(*a).empty())
            expected += 3;
    }
    int queued = 0;
    for (const auto& call : calls) queued += call.queued;
    // A positive total keeps the equality from passing with nothing queued.
    EXPECT_GT(expected, 0);
    EXPECT_EQ(queued, expected);
}

// ---------------------------------------------------------------- Best Shots

class BestShotsWarmup : public RailWarmupFixture {};

TEST_F(BestShotsWarmup, RequestsUrlsIdentitiesAndLogLines) {
    // Twelve bursts of three analysed photos, shown on the Best Shots surface.
    load(std::vector<int>(12, 3), true);
    auto c = make();
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(c->bursts(), ImportReviewSurfaceMode::bestShots);
    c->appear();
    drainMainQueue();
    auto& w = c->bursts().railWarmup();

    // Two photos sharing one preview: one URL; the same photo twice: one request.
    scanner.modifyItem(0, [](ImportMediaItem& item) { item.previewURL = "/previews/shared.jpg"; });
    scanner.modifyItem(1, [](ImportMediaItem& item) { item.previewURL = "/previews/./shared.jpg"; });
    const auto& items = scanner.items();
    lines.clear();
    scanner.previewRequests.clear();
    // Photo 2, passed twice, is kept once. That leaves three items, one raw request for the photo
    // without a preview, and one URL preheated at 360 px.
    w.warmUpRailPreviewItems({items[0], items[1], items[2], items[2]}, "primary_photo_rail", 3, true,
                             ImportTaskPriority::background);
    ASSERT_EQ(preheats.size(), 1u);
    EXPECT_EQ(preheats[0].first.size(), 1u);
    EXPECT_EQ(preheats[0].second, 360);
    EXPECT_EQ(scanner.previewRequests.size(), 1u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "thumbnail_warmup scope=primary_photo_rail visible=3 items=3 raw_requests=1 urls=1 "
                        "thumbnail_px=360 preheat_scheduled=1 preheat_cached=0 preheat_inflight=0 duration_ms=0");
    scanner.previewRequests.clear();
    // Photo 3 twice and photo 0, which has a preview, make one utility request, for photo 3.
    EXPECT_EQ(w.requestRailRawPreviews({items[3], items[3], items[0]}, ImportTaskPriority::utility), 1);
    EXPECT_EQ((scanner.previewRequestCounts[{items[3].id.native(), ImportTaskPriority::utility}]), 1);

    // The Best Shots warm-up: one line, user-initiated requests, 320 px.
    const auto candidates = c->model().bestShotsCandidates().makeBestShotCandidates();
    ASSERT_GE(candidates.size(), 10u);
    lines.clear();
    preheats.clear();
    scanner.previewRequests.clear();
    // Four candidates are warmed while the line reports all of them as visible; requests go out as
    // user-initiated.
    w.warmUpBestShotPreviews(candidates, 4, "best_shots");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("thumbnail_warmup scope=best_shots visible=" + std::to_string(candidates.size()) +
                                     " items=4 raw_requests="))
        << lines[0];
    EXPECT_TRUE(std::ranges::all_of(scanner.previewRequests,
                                    [](const auto& r) { return r.second == ImportTaskPriority::userInitiated; }));

    // The identity changes when a shown card gains its preview.
    const auto before = w.bestShotsPreviewWarmupTaskID(candidates);
    EXPECT_TRUE(before.starts_with("best_shots\n320\n"));
    EXPECT_NE(before.find("|missing"), std::string::npos);
    const auto position = *scanner.index(candidates[0].item.id);
    scanner.modifyItem(position, [](ImportMediaItem& item) { item.previewURL = "/previews/first.jpg"; });
    const auto after = w.bestShotsPreviewWarmupTaskID(candidates);
    EXPECT_NE(after, before);
    EXPECT_NE(after.find("|/previews/first.jpg"), std::string::npos);

    // Transition variants from top1 / score: (top1, score), (top1, burstAndScore), (top3, score);
    // 10 cards each at the preheat limit of 8.
    ASSERT_EQ(w.geometry().bestShotsThumbnailPreheatLimit(), 8);
    lines.clear();
    // Three transition variants of ten cards each give three lines, each with items=10.
    w.warmUpLikelyBestShotTransitionPreviews();
    const auto transition = linesWith("scope=best_shots_transition ");
    ASSERT_EQ(transition.size(), 3u);
    for (const auto& line : transition) EXPECT_NE(line.find(" items=10 "), std::string::npos) << line;
    ASSERT_TRUE(c->model().isBestShotsSurface());
    EXPECT_EQ(w.photoPreviewWarmupScope(), "best_shots");
    // On the Best Shots surface the photo warm-up uses the best_shots scope and the display limit
    // for the candidate count.
    EXPECT_EQ(w.photoPreviewWarmupVisibleCount(),
              c->model().bestShotsCandidates().bestShotsDisplayLimit(static_cast<std::int64_t>(c->model().bestShotsCandidates().makeBestShotCandidates().size())));

    // Nothing at all while scanning.
    scanner.setIsScanning(true);
    lines.clear();
    // With a scan running, neither warm-up writes a log line.
    w.warmUpBestShotPreviews(candidates, 4, "best_shots");
    w.warmUpLikelyBestShotTransitionPreviews();
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace review_rail_warmup_test
}  // namespace kelvora::testing
