/*
 * Tests the opened-burst display model and its scroll simulation. displayModel turns a burst, its
 * analyses, its stacks and two modes into a shortlist, a left-out list, a primary list and the
 * visible list. Score tools turn these on only when the burst has usable scores.
 * scrollWindowStarts plans where successive viewport windows begin. simulateScroll decodes each
 * window through a thumbnail folder and a memory cache, and reports per-window counts and timings.
 */
#include "cli/import_opened_burst_display.h"

#include <random>

#include <gtest/gtest.h>

#include "engine/core/import_ai_analysis.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/imaging/jpeg_encoder.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace opened_burst_display_test {
namespace {

namespace fs = std::filesystem;
using namespace ImportOpenedBurstProbe;
using LeftOut = ImportOpenedBurstProbeLeftOutMode;
using Locked = ImportOpenedBurstProbeScoreLockedMode;

// Photos named IMG_<1000+i>.jpg, dated 0.2 s apart starting at 1000, with id equal to url.
ImportMediaItem photo(int i) {
    ImportMediaItem item;
    item.url = fs::path("/shoot") / ("IMG_" + std::to_string(1000 + i) + ".jpg");
    item.id = item.url;
    item.cacheRevisionKey = "key-" + std::to_string(i);
    item.captureDate = Date{1000.0 + i * 0.2};
    return item;
}

// A burst of `count` photos in capture order; `analyzed` of them (the first)
// have complete analyses. With `topPick`, the best photo (the last one) is
// the clear top candidate, so the planner suggests exactly it; without,
// every score stays below the keeper threshold.
struct Fixture {
    // Items are held in capture order; rankedItems is the same list reversed.
    ImportBurstSummary burst;
    // Analyses keyed by photo id; photos beyond the analyzed count have none.
    ImportAIAnalysesByID analyses;
};

Fixture burst(int count, int analyzed, bool topPick = true) {
    Fixture f;
    for (int i = 0; i < count; ++i) f.burst.items.push_back(photo(i));
    for (int i = 0; i < analyzed; ++i) {
        ImportAIAnalysis a;
        a.status = ImportAIAnalysisStatus::complete;
        const bool best = i == count - 1;
        // With topPick, the last photo scores 95 and the others 40 + 0.01i; without it, all score
        // 30 + 0.01i. Either way the score rises with index, so reversing capture order is
        // descending score. The best photo is a top candidate only if it is among the analysed
        // ones.
        a.burstPickScore = topPick ? (best ? 95.0 : 40.0 + i * 0.01) : 30.0 + i * 0.01;
        a.isTopCandidate = topPick && best;
        f.analyses[f.burst.items[static_cast<std::size_t>(i)].id] = std::make_shared<const ImportAIAnalysis>(a);
    }
    // Rank order: best first.
    const auto& entries = f.burst.items.entries();
    f.burst.rankedItems = ImportSharedItems(ImportSharedItems::Entries(entries.rbegin(), entries.rend()));
    f.burst.analyzedCount = analyzed;
    f.burst.id = "burst-1";
    return f;
}

TEST(OpenedBurstDisplayModel, LeftOutThresholdAndModes) {
    struct Case {
        int count;
        LeftOut mode;
        bool expanded;
        std::size_t visible;
    };
    // At 80 photos auto mode expands the left-out list, and at 81 it collapses. The flag follows
    // that threshold in every mode, while the visible count follows the explicit mode: 1 shortlist
    // photo plus 79 left out gives 80, and collapsed shows just 1.
    const Case cases[] = {
        {80, LeftOut::autoMode, true, 80},  {81, LeftOut::autoMode, false, 1}, {81, LeftOut::expanded, false, 81},
        {80, LeftOut::collapsed, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " " + std::string(toString(c.mode)));
        auto f = burst(c.count, c.count);
        const auto model = displayModel(f.burst, f.analyses, {}, c.mode, Locked::windowed);
        EXPECT_TRUE(model.scoreToolsEnabled);
        EXPECT_EQ(model.defaultLeftOutExpanded, c.expanded);
        ASSERT_EQ(model.shortlistItems.size(), 1u);
        EXPECT_EQ(model.shortlistItems[0].id, f.burst.items.back().id);
        EXPECT_EQ(model.leftOutItems.size(), static_cast<std::size_t>(c.count - 1));
        EXPECT_EQ(model.primaryDisplayItems, model.shortlistItems);
        EXPECT_EQ(model.visibleItems.size(), c.visible);
    }
}

TEST(OpenedBurstDisplayModel, WithoutScoreToolsEveryModeShowsThePrimaryList) {
    // With no analyses, score tools are off, both score lists are empty, and every mode shows the
    // burst in capture order.
    auto f = burst(10, 0);
    for (auto mode : {LeftOut::autoMode, LeftOut::expanded, LeftOut::collapsed}) {
        const auto model = displayModel(f.burst, f.analyses, {}, mode, Locked::windowed);
        EXPECT_FALSE(model.scoreToolsEnabled);
        EXPECT_TRUE(model.shortlistItems.empty());
        EXPECT_TRUE(model.leftOutItems.empty());
        // Capture order, not rank order.
        EXPECT_EQ(model.visibleItems, f.burst.items);
    }
}

TEST(OpenedBurstDisplayModel, EmptyShortlistFallsBackToEveryPhotoByScore) {
    // No photo is a top candidate, so the shortlist is empty and all six are left out. The primary
    // list falls back to rank order and is shown in every mode.
    auto f = burst(6, 6, /*topPick=*/false);
    for (auto mode : {LeftOut::autoMode, LeftOut::expanded, LeftOut::collapsed}) {
        const auto model = displayModel(f.burst, f.analyses, {}, mode, Locked::windowed);
        EXPECT_TRUE(model.scoreToolsEnabled);
        EXPECT_TRUE(model.shortlistItems.empty());
        EXPECT_EQ(model.leftOutItems.size(), 6u);
        EXPECT_EQ(model.primaryDisplayItems, f.burst.rankedItems);  // higher score first
        EXPECT_EQ(model.visibleItems, model.primaryDisplayItems);
    }
}

TEST(OpenedBurstDisplayModel, StackOfThreeFoldsItsMembersEverywhere) {
    auto f = burst(8, 8);
    // The stack holds the best photo (7) and two others; its representative is 5.
    ImportBurstStack stack;
    // A stack of photos 5-7 represented by 5 hides 6 and 7. The single-photo stack gives no
    // display stack.
    stack.items = {f.burst.items[5], f.burst.items[6], f.burst.items[7]};
    stack.representativeItem = f.burst.items[5];
    ImportBurstStack single;
    single.items = {f.burst.items[0]};
    single.representativeItem = f.burst.items[0];
    const auto model = displayModel(f.burst, f.analyses, {single, stack}, LeftOut::autoMode, Locked::windowed);
    ASSERT_EQ(model.displayStacks.size(), 1u);
    EXPECT_EQ(model.hiddenStackMemberIDs.size(), 2u);
    EXPECT_TRUE(model.hiddenStackMemberIDs.contains(f.burst.items[6].id));
    EXPECT_TRUE(model.hiddenStackMemberIDs.contains(f.burst.items[7].id));
    // The shortlist (photo 7) folds away, so the primary list is the folded ordered list.
    EXPECT_EQ(model.shortlistItems.size(), 1u);
    // Eight photos minus two hidden gives six primary items. The seven left-out photos (0-6) minus
    // hidden 6 also gives six.
    EXPECT_EQ(model.primaryDisplayItems.size(), 6u);
    EXPECT_EQ(model.leftOutDisplayItems.size(), 6u);
    for (const auto& list : {model.primaryDisplayItems, model.leftOutDisplayItems, model.visibleItems})
        for (const auto& item : list) EXPECT_FALSE(model.hiddenStackMemberIDs.contains(item.id)) << item.url;
    EXPECT_EQ(model.visibleItems, model.primaryDisplayItems);
}

TEST(OpenedBurstDisplayModel, ScoreLockedWindowOnAPartlyAnalysedBurst) {
    // Photos 150-199, including the best, have no analysis, and score tools stay off. The windowed
    // mode shows the first 96 in capture order, while mode all shows every photo.
    auto f = burst(200, 150);
    const auto windowed = displayModel(f.burst, f.analyses, {}, LeftOut::autoMode, Locked::windowed);
    EXPECT_FALSE(windowed.scoreToolsEnabled);
    ASSERT_EQ(windowed.visibleItems.size(), 96u);
    EXPECT_EQ(windowed.visibleItems.front().id, f.burst.items.front().id);  // capture order
    EXPECT_EQ(windowed.visibleItems.back().id, f.burst.items[95].id);
    EXPECT_EQ(displayModel(f.burst, f.analyses, {}, LeftOut::autoMode, Locked::all).visibleItems.size(), 200u);

    // Wholly analysed but no complete scored photo: no tools and no window.
    auto unscored = burst(120, 120);
    for (auto& [id, analysis] : unscored.analyses) {
        auto copy = *analysis;
        copy.status = ImportAIAnalysisStatus::degraded;
        analysis = std::make_shared<const ImportAIAnalysis>(copy);
    }
    const auto model = displayModel(unscored.burst, unscored.analyses, {}, LeftOut::autoMode, Locked::windowed);
    EXPECT_FALSE(model.scoreToolsEnabled);
    EXPECT_EQ(model.visibleItems.size(), 120u);
}

// Fields are photo count, viewport size, step and window budget. Starts advance by the step while
// a full window fits, then one tail start at n − v covers the last photo, up to the budget. A
// burst smaller than the viewport still gets {0}, while a zero viewport, budget or count gives
// none. A zero step moves one photo at a time, here ending at 3 = 5 − 2.
TEST(OpenedBurstScroll, WindowStarts) {
    struct Case {
        std::int64_t n, v, t, steps;
        std::vector<std::int64_t> starts;
    };
    std::vector<std::int64_t> thousand;
    // Sixty starts, 0 through 708, stop at the budget long before 1000 − 36.
    for (std::int64_t i = 0; i < 60; ++i) thousand.push_back(i * 12);
    const Case cases[] = {
        {30, 36, 12, 60, {0}},
        {30, 0, 12, 60, {}},
        {30, 36, 12, 0, {}},
        {0, 36, 12, 60, {}},
        {1000, 36, 12, 60, thousand},
        // The tail of 100 photos gets its own window at 64.
        {100, 36, 12, 60, {0, 12, 24, 36, 48, 60, 64}},
        // ...but not beyond the budget of windows.
        {100, 36, 12, 6, {0, 12, 24, 36, 48, 60}},
        {5, 2, 0, 60, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.v) + "/" + std::to_string(c.t));
        EXPECT_EQ(scrollWindowStarts(c.n, c.v, c.t, c.steps), c.starts);
    }
    // Every photo of 100 is visited.
    const auto starts = scrollWindowStarts(100, 36, 12, 60);
    // The last window ends exactly at photo 100.
    EXPECT_EQ(starts.back() + 36, 100);
}

// Random pixel bytes from a fixed seed give a repeatable JPEG of distinct content; value() throws
// if encoding fails.
std::string noisyJpeg(int width, int height, unsigned seed) {
    auto image = Image::allocate(width, height, Image::Format::rgb8);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) image->mutableRow(y)[x] = static_cast<std::uint8_t>(random());
    return encodeJPEG(*image, 92).value();
}

class OpenedBurstScrollDecodes : public ::testing::Test {
protected:
    // tmp_ is declared before storage_, so the temp folder exists when its path is used to set the
    // runtime storage variable. The cache is told the machine has 16 << 30 = 17,179,869,184 bytes
    // (16 GiB).
    OpenedBurstScrollDecodes()
        : storage_("KELVORA_RUNTIME_STORAGE_ROOT", (tmp_ / "runtime").string()),
          cache_(ImageMemoryCache::Dependencies{.physicalMemoryBytes = std::int64_t{16} << 30}) {
        fs::create_directories(tmp_ / "shoot");
    }
    ImportMediaItem file(const std::string& name, const std::string& bytes) {
        const auto path = tmp_ / "shoot" / name;
        test::writeFile(path, bytes);
        ImportMediaItem item;
        item.url = item.id = path;
        item.cacheRevisionKey = "legacy-key-" + name;
        return item;
    }
    // Runs the simulation with default options and a thumbnail folder under the temp dir, and
    // collects each progress line when a vector is given.
    std::vector<ScrollWindowSummary> scroll(const std::vector<ImportMediaItem>& items, std::vector<std::string>* lines = nullptr) {
        return simulateScroll(items, {}, tmp_ / "thumbs", cache_, [&](std::string_view line) {
            if (lines) lines->emplace_back(line);
        });
    }
    test::ScopedTempDir tmp_;
    test::ScopedEnv storage_;
    ImageMemoryCache cache_;
};

TEST_F(OpenedBurstScrollDecodes, RawThumbnailPreparedAndUndecodableFileFails) {
    const std::string preview = noisyJpeg(400, 300, 3);
    // The first NEF hides a JPEG between filler bytes; the broken file and the second NEF have no
    // image to decode. Four items fit in one window.
    std::vector<ImportMediaItem> items = {
        file("DSC_1.NEF", std::string(4096, '\x11') + preview + std::string(512, '\x22')),
        file("broken.jpg", "not a jpeg at all"),
        file("IMG_2.jpg", noisyJpeg(200, 150, 4)),
    };
    // A RAW without a thumbnail source at all.
    items.push_back(file("DSC_3.NEF", std::string(2048, '\x33')));
    const auto windows = scroll(items);
    ASSERT_EQ(windows.size(), 1u);
    const auto& w = windows[0];
    EXPECT_EQ(w.itemCount, 4);
    EXPECT_EQ(w.decodedCount, 2);  // the prepared NEF thumbnail and the JPEG
    EXPECT_EQ(w.failedCount, 2);   // the undecodable file and the RAW without a thumbnail
    EXPECT_EQ(w.decodedCount + w.failedCount, w.itemCount);
    EXPECT_EQ(w.cacheMissCount, 3);  // every file that exists was cold
    // The window's total time is the sum of its preview and decode phases.
    EXPECT_DOUBLE_EQ(w.totalSeconds, w.previewSeconds + w.decodeSeconds);
    // The NEF's thumbnail now lies in the thumbnail folder.
    EXPECT_FALSE(fs::is_empty(tmp_ / "thumbs"));
}

TEST_F(OpenedBurstScrollDecodes, ColdFirstWindowThenTwelveMissesPerStep) {
    std::vector<ImportMediaItem> items;
    // Sixty small JPEGs, each with its own seed.
    for (int i = 0; i < 60; ++i) items.push_back(file("IMG_" + std::to_string(100 + i) + ".jpg", noisyJpeg(64, 48, i)));
    std::vector<std::string> lines;
    const auto windows = scroll(items, &lines);
    // 60 photos: starts 0, 12, 24 (24 = 60 - 36).
    ASSERT_EQ(windows.size(), 3u);
    // The first window is cold, so all 36 miss. Each later start moves 12 photos, so only the 12
    // newly entered miss and the 24 still in view hit the cache.
    EXPECT_EQ(windows[0].cacheMissCount, 36);
    EXPECT_EQ(windows[1].cacheMissCount, 12);
    EXPECT_EQ(windows[2].cacheMissCount, 12);
    EXPECT_EQ(lines, (std::vector<std::string>{"scroll-window 1/3 start=0 items=36", "scroll-window 2/3 start=12 items=36",
                                               "scroll-window 3/3 start=24 items=36"}));
}

}  // namespace
}  // namespace opened_burst_display_test
}  // namespace kelvora
