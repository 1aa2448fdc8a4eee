// Burst lists: grouping in the overview orders, the burst-type filters, the
// opened burst, the frozen navigation list, the source-scope rule, and mark
// patches equal to a rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "engine/review/import_gallery_sorter_orders.h"
#include "engine/review/import_prepared_review_summaries.h"
#include "scanner/import_item_list.h"
#include "workspace/bursts/burst_lists.h"
#include "workspace/workspace_lists_fixtures.h"

namespace kelvora {
namespace workspace_burst_lists_test {
namespace {

using namespace kelvora::test;

// Bursts of 3, 1, 4 and 2 photos, 10 minutes apart, photos 0.5 s apart.
std::vector<ImportMediaItem> fourBursts() {
    std::vector<ImportMediaItem> items;
    const Date start = utc(2026, 5, 2, 7);
    int burst = 0;
    for (int size : {3, 1, 4, 2}) {
        auto part = photos("b" + std::to_string(burst), size, start.addingSeconds(600.0 * burst), 0.5);
        items.insert(items.end(), part.begin(), part.end());
        ++burst;
    }
    return items;
}

std::vector<std::size_t> sizes(const std::vector<ImportBurstSummary>& bursts) {
    std::vector<std::size_t> out;
    for (const auto& burst : bursts) out.push_back(burst.items.size());
    return out;
}

TEST(WorkspaceBurstLists, GroupingInOverviewOrders) {
    const auto items = fourBursts();
    const auto analyses = analysesFor(items);
    const auto capture = ImportBurstLists::groupedSummaries(items, analyses, ImportBurstSortOrder::captureDate, false, true);
    EXPECT_EQ(sizes(capture), (std::vector<std::size_t>{3, 1, 4, 2}));
    // Reversed capture order turns the whole grouping around.
    const auto reversed = ImportBurstLists::groupedSummaries(items, analyses, ImportBurstSortOrder::captureDate, true, true);
    EXPECT_EQ(sizes(reversed), (std::vector<std::size_t>{2, 4, 1, 3}));
    const auto bySize = ImportBurstLists::groupedSummaries(items, analyses, ImportBurstSortOrder::burstSize, false, true);
    EXPECT_EQ(sizes(bySize), (std::vector<std::size_t>{4, 3, 2, 1}));
    // A gap of exactly 2.0 s joins, a larger one splits.
    const Date start = utc(2026, 5, 2, 7);
    const std::vector<ImportMediaItem> edge{photo("x", start), photo("y", start.addingSeconds(2.0)),
                                            photo("z", start.addingSeconds(4.001))};
    EXPECT_EQ(sizes(ImportBurstLists::groupedSummaries(edge, {}, ImportBurstSortOrder::captureDate, false, true)),
              (std::vector<std::size_t>{2, 1}));
    EXPECT_TRUE(ImportBurstLists::groupedSummaries({}, {}, ImportBurstSortOrder::rating, true, true).empty());
}

TEST(WorkspaceBurstLists, PreparedSummariesEqualTheCachedGroupingOfTheWholeSource) {
    const auto items = fourBursts();
    const auto analyses = analysesFor(items);
    EXPECT_EQ(ImportScannerStatics::preparedReviewBurstSummaries(items, analyses),
              ImportBurstLists::groupedSummaries(items, analyses, ImportBurstSortOrder::captureDate, false, true));
}

// Photos listed out of capture order (an undated photo first) still give the
// bursts in the sorter's capture-date order.
TEST(WorkspaceBurstLists, CaptureOrderOfAnUnorderedList) {
    auto items = fourBursts();
    items.insert(items.begin(), photo("undated", std::nullopt));
    const auto grouped = ImportBurstLists::groupedSummaries(items, {}, ImportBurstSortOrder::captureDate, false, true);
    const auto sorted = ImportGallerySorter::sortedBursts(
        ImportBurstSummarizer::summaries(items, {}, ImportBurstLists::burstMaxGap, true), ImportBurstSortOrder::captureDate,
        false, {});
    EXPECT_EQ(grouped, sorted);
    EXPECT_EQ(grouped.back().items.front().id, items.front().id);
}

TEST(WorkspaceBurstLists, SourceScopeOnlyWithoutDateModeOrSessions) {
    EXPECT_TRUE(ImportBurstLists::canUseSourceScope(ImportDateFilterMode::all, {}));
    EXPECT_FALSE(ImportBurstLists::canUseSourceScope(ImportDateFilterMode::day, {}));
    EXPECT_FALSE(ImportBurstLists::canUseSourceScope(ImportDateFilterMode::range, {}));
    EXPECT_FALSE(ImportBurstLists::canUseSourceScope(ImportDateFilterMode::all, {"session-1"}));
}

TEST(WorkspaceBurstLists, OverviewFilterWhileScanningAndNot) {
    const auto items = fourBursts();
    const auto bursts = ImportBurstLists::groupedSummaries(items, {}, ImportBurstSortOrder::captureDate, false, true);
    const std::set<ImportBurstTypeFilter> needsAI{ImportBurstTypeFilter::needsAI};
    const std::set<ImportBurstTypeFilter> best{ImportBurstTypeFilter::bestBursts};
    // Scanning with a burst-type filter: empty and not cached.
    EXPECT_FALSE(ImportBurstLists::filteredOverviewSummaries(bursts, needsAI, true, {}, kModelVersion).has_value());
    // Clearing the filter shows every burst even before analysis.
    EXPECT_EQ(ImportBurstLists::filteredOverviewSummaries(bursts, {}, true, {}, kModelVersion), bursts);
    // Idle: without analyses every burst needs AI, none is among the best.
    EXPECT_EQ(ImportBurstLists::filteredOverviewSummaries(bursts, needsAI, false, {}, kModelVersion), bursts);
    EXPECT_EQ(ImportBurstLists::filteredOverviewSummaries(bursts, best, false, {}, kModelVersion),
              std::vector<ImportBurstSummary>{});
    EXPECT_EQ(ImportBurstLists::burstTypeFiltered(bursts, {ImportBurstTypeFilter::all}, {}, kModelVersion), bursts);
    EXPECT_EQ(ImportBurstLists::filteredOverviewSummaries({}, needsAI, true, {}, kModelVersion),
              std::vector<ImportBurstSummary>{});
}

TEST(WorkspaceBurstLists, OpenedBurst) {
    const auto bursts =
        ImportBurstLists::groupedSummaries(fourBursts(), {}, ImportBurstSortOrder::captureDate, false, true);
    EXPECT_FALSE(ImportBurstLists::openedBurst(std::nullopt, bursts[0], bursts).has_value());
    EXPECT_EQ(ImportBurstLists::openedBurst(bursts[2].id, std::nullopt, bursts), bursts[2]);
    EXPECT_FALSE(ImportBurstLists::openedBurst("gone", std::nullopt, bursts).has_value());
    EXPECT_FALSE(ImportBurstLists::openedBurst(bursts[0].id, std::nullopt, {}).has_value());
    // A burst regrouped away is still served from its snapshot while the id matches.
    ImportBurstSummary snapshot = bursts[1];
    snapshot.id = "regrouped-away";
    EXPECT_EQ(ImportBurstLists::openedBurst("regrouped-away", snapshot, bursts), snapshot);
    // A snapshot of another burst does not stand in.
    EXPECT_EQ(ImportBurstLists::openedBurst(bursts[3].id, snapshot, bursts), bursts[3]);
}

TEST(WorkspaceBurstLists, FrozenNavigationListWhileItHoldsTheOpenedBurst) {
    const auto bursts =
        ImportBurstLists::groupedSummaries(fourBursts(), {}, ImportBurstSortOrder::captureDate, false, true);
    const auto id = [&](std::size_t i) { return bursts[i].id; };
    struct Case {
        const char* what;
        SharedTextList frozen;
        std::string opened;
        std::optional<std::vector<std::size_t>> expected;  // positions in `bursts`
    };
    const Case cases[] = {
        {"nothing frozen", {}, id(1), std::nullopt},
        {"frozen order kept", {id(3), id(1), id(0)}, id(1), std::vector<std::size_t>{3, 1, 0}},
        {"ids gone from the list are left out", {id(2), "gone", id(0)}, id(0), std::vector<std::size_t>{2, 0}},
        {"opened burst not among them", {id(2), id(3)}, id(0), std::nullopt},
        {"opened burst gone from the list", {id(2), "opened"}, "opened", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto mapped = ImportBurstLists::frozenNavigationSummaries(bursts, c.frozen, c.opened);
        ASSERT_EQ(mapped.has_value(), c.expected.has_value());
        if (!mapped) continue;
        std::vector<ImportBurstSummary> expected;
        for (const auto i : *c.expected) expected.push_back(bursts[i]);
        EXPECT_EQ(*mapped, expected);
    }
}

// Patching the marks of a cached list gives exactly the list a rebuild gives.
TEST(WorkspaceBurstLists, MarkPatchEqualsFullRebuild) {
    std::mt19937 random(7);
    const auto before = fourBursts();
    const auto analyses = analysesFor(before);
    struct Mark {
        const char* name;
        std::function<void(ImportMediaItem&)> change;
    };
    const std::vector<Mark> marks{
        {"pick", [](ImportMediaItem& i) { i.isPicked = true; }},
        {"reject", [](ImportMediaItem& i) { i.isRejected = true; }},
        {"rate 4", [](ImportMediaItem& i) { i.rating = 4; }},
        {"clear", [](ImportMediaItem& i) { i.rating = 0, i.isPicked = false, i.isRejected = false; }},
    };
    const std::vector<ImportBurstSortOrder> orders{ImportBurstSortOrder::captureDate, ImportBurstSortOrder::rating,
                                                   ImportBurstSortOrder::aiScore, ImportBurstSortOrder::burstSize,
                                                   ImportBurstSortOrder::filename};
    for (const auto& mark : marks) {
        for (const auto order : orders) {
            for (const bool reversed : {false, true}) {
                SCOPED_TRACE(std::string(mark.name) + " " + std::string(toString(order)) + (reversed ? " reversed" : ""));
                auto start = before;
                start[4].rating = 2;  // some marks before the change
                start[8].isPicked = true;
                auto after = start;
                std::vector<ImportMediaItem> changed;
                for (std::size_t row : {std::size_t(random() % after.size()), std::size_t(6)}) {
                    mark.change(after[row]);
                    changed.push_back(after[row]);
                }
                auto patched = ImportBurstLists::groupedSummaries(start, analyses, order, reversed, true);
                ImportBurstLists::patchMarks(patched, changed);
                if (ImportBurstLists::orderReadsMarks(order))
                    ImportBurstLists::resortPatched(patched, order, reversed, analyses);
                EXPECT_EQ(patched, ImportBurstLists::groupedSummaries(after, analyses, order, reversed, true));

                for (const auto photoOrder : {ImportPhotoSortOrder::captureDate, ImportPhotoSortOrder::rating,
                                              ImportPhotoSortOrder::aiScore}) {
                    auto sorted = ImportPhotoScopes::sortedItems(start, photoOrder, reversed, analyses);
                    ImportBurstLists::patchMarks(sorted, changed);
                    if (ImportBurstLists::orderReadsMarks(photoOrder))
                        sorted = ImportPhotoScopes::sortedItems(after, photoOrder, reversed, analyses);
                    EXPECT_EQ(sorted, ImportPhotoScopes::sortedItems(after, photoOrder, reversed, analyses));
                }
            }
        }
    }
}

TEST(WorkspaceBurstLists, PatchWithoutChangesKeepsTheList) {
    auto bursts = ImportBurstLists::groupedSummaries(fourBursts(), {}, ImportBurstSortOrder::captureDate, false, true);
    const auto copy = bursts;
    EXPECT_FALSE(ImportBurstLists::patchMarks(bursts, {}));
    EXPECT_FALSE(ImportBurstLists::patchMarks(bursts, std::vector<ImportMediaItem>{photo("stranger", std::nullopt)}));
    EXPECT_EQ(bursts, copy);
}

// Where `items` holds the entry of the photo with `id`; none otherwise.
const ImportSharedItems::Entry* entryOf(const ImportSharedItems& items, const std::filesystem::path& id) {
    for (const auto& entry : items.entries())
        if (entry->id == id) return &entry;
    return nullptr;
}

// Summaries made over the scanner's shared list hold that list's own entries
// (the same objects, no copies) and equal, value for value, the summaries
// made from the list as one vector.
TEST(WorkspaceBurstLists, SummariesOverASharedListHoldItsEntries) {
    auto items = fourBursts();
    items.insert(items.begin(), photo("undated", std::nullopt));
    const auto analyses = analysesFor(items);
    const auto list = ImportItemList::fromItems(items);
    struct Case {
        const char* name;
        std::vector<ImportBurstSummary> overList;
        std::vector<ImportBurstSummary> overVector;
    };
    using ImportBurstLists::groupedSummaries;
    const Case cases[] = {
        {"the scanner's prepared summaries",
         ImportScannerStatics::preparedReviewBurstSummariesOfShared(std::span(list.entries()), analyses),
         ImportScannerStatics::preparedReviewBurstSummaries(items, analyses)},
        {"the grouping in list order", groupedSummaries(list, analyses, ImportBurstSortOrder::captureDate, false, true),
         groupedSummaries(items, analyses, ImportBurstSortOrder::captureDate, false, true)},
        {"the grouping in burst order, by score",
         groupedSummaries(list, analyses, ImportBurstSortOrder::aiScore, true, false),
         groupedSummaries(items, analyses, ImportBurstSortOrder::aiScore, true, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.overList.size(), 5u);
        EXPECT_EQ(c.overList, c.overVector);
        for (const auto& burst : c.overList) {
            for (const auto* photos : {&burst.items, &burst.rankedItems})
                for (const auto& entry : photos->entries())
                    EXPECT_EQ(entry, list.entries()[*list.position(entry->id)]) << entry->id;
            EXPECT_EQ(burst.representativeItem.entry(), list.entries()[*list.position(burst.representativeItem->id)]);
        }
        // The vector form's summaries hold records of their own.
        EXPECT_NE(c.overVector.front().items.entry(0), list.entries()[*list.position(c.overVector.front().items[0].id)]);
    }
}

// A mark patched into summaries puts the scanner's new entry where the old
// one was (items, ranked items, representative); the old entry is never
// written, so a reader still holding the summaries or the list from before
// sees them unchanged.
TEST(WorkspaceBurstLists, MarkPatchReplacesEntriesAndLeavesOldListsAlone) {
    const auto items = fourBursts();
    const auto analyses = analysesFor(items);
    const auto group = [&](const ImportItemList& list) {
        return ImportBurstLists::groupedSummaries(list, analyses, ImportBurstSortOrder::captureDate, false, true);
    };
    ImportItemList list = ImportItemList::fromItems(items);
    auto summaries = group(list);
    const ImportItemList readerList = list;
    const auto readerSummaries = summaries;
    const auto readerValues = group(readerList);

    // Row 4 is the first photo of the third burst.
    constexpr std::size_t row = 4;
    const auto id = list[row].id;
    const auto oldEntry = list.entries()[row];
    (void)list.modify(row, [](ImportMediaItem& item) {
        item.isPicked = true;
        item.rating = 4;
    });
    const auto& newEntry = list.entries()[row];
    ASSERT_NE(newEntry, oldEntry);
    ASSERT_TRUE(ImportBurstLists::patchMarksOfShared(summaries, std::span(&newEntry, 1)));

    const auto& burst = summaries[2];
    ASSERT_TRUE(entryOf(burst.items, id));
    EXPECT_EQ(*entryOf(burst.items, id), newEntry);
    EXPECT_EQ(*entryOf(burst.rankedItems, id), newEntry);
    if (burst.representativeItem->id == id) {
        EXPECT_EQ(burst.representativeItem.entry(), newEntry);
    }
    EXPECT_EQ(burst.pickedCount, 1);
    EXPECT_EQ(summaries, group(list));

    // What the reader holds: the old entry, unchanged, and equal to its values before.
    EXPECT_FALSE(oldEntry->isPicked);
    EXPECT_EQ(oldEntry->rating, 0);
    EXPECT_EQ(*entryOf(readerSummaries[2].items, id), oldEntry);
    EXPECT_EQ(*entryOf(readerSummaries[2].rankedItems, id), oldEntry);
    EXPECT_EQ(readerSummaries[2].pickedCount, 0);
    EXPECT_EQ(readerList.entries()[row], oldEntry);
    EXPECT_EQ(readerSummaries, readerValues);
    // Equality reads the values: the mark tells the lists apart.
    EXPECT_NE(summaries, readerSummaries);

    // Patching with copies of the changed records gives the same values.
    auto byRecords = readerSummaries;
    ASSERT_TRUE(ImportBurstLists::patchMarks(byRecords, std::vector<ImportMediaItem>{*newEntry}));
    EXPECT_EQ(byRecords, summaries);
    EXPECT_EQ(*entryOf(readerSummaries[2].items, id), oldEntry);
}


// The id `photo(name, ...)` gives.
std::filesystem::path idOf(const std::string& name) { return "/src/" + name + ".jpg"; }

// The photo index names the bursts a mark patch reads: for every case the
// indexed patch gives what reading every burst gives, and bursts that hold
// none of the changed photos keep their very entries.
TEST(WorkspaceBurstLists, IndexedMarkPatchEqualsReadingEveryBurst) {
    const auto analyses = analysesFor(fourBursts());
    const auto group = [&](const ImportItemList& list, ImportBurstSortOrder order = ImportBurstSortOrder::captureDate) {
        return ImportBurstLists::groupedSummaries(list, analyses, order, false, true);
    };
    // The scanner's entry for `id` after marking it.
    const auto marked = [](ImportItemList& list, const std::string& name) {
        const auto row = list.position(idOf(name));
        (void)list.modify(*row, [](ImportMediaItem& item) {
            item.isPicked = !item.isPicked;
            item.rating = 3;
        });
        return list.entries()[*row];
    };
    struct Case {
        std::string name;
        // Shapes the list the grouping is made of (none: the four bursts as they are).
        std::function<void(std::vector<ImportMediaItem>&)> shape;
        std::string photo;
        ImportBurstSortOrder order = ImportBurstSortOrder::captureDate;
        // Marks one photo and sorts again by rating before the mark (the index follows).
        bool resortedFirst = false;
        bool expectPatched = true;
    };
    const std::vector<Case> cases{
        {.name = "a photo in one burst", .photo = "b2-1"},
        {.name = "the single photo", .photo = "b1-0"},
        {.name = "a photo moved between bursts by a regroup",
         // The single photo of burst 1 taken 1 s after burst 0's last: it joins burst 0.
         .shape = [](std::vector<ImportMediaItem>& items) { items[3].captureDate = items[2].captureDate->addingSeconds(1); },
         .photo = "b1-0"},
        {.name = "an id not in any burst", .photo = "stranger", .expectPatched = false},
        {.name = "after a sort by rating", .photo = "b3-1", .order = ImportBurstSortOrder::rating,
         .resortedFirst = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto items = fourBursts();
        if (c.shape) c.shape(items);
        ImportItemList list = ImportItemList::fromItems(items);
        auto summaries = group(list, c.order);
        ImportBurstPhotoIndex index(summaries);
        if (c.resortedFirst) {
            const auto entry = marked(list, "b0-0");
            ASSERT_TRUE(ImportBurstLists::patchMarksOfShared(summaries, std::span(&entry, 1), &index));
            ImportBurstLists::resortPatched(summaries, c.order, false, analyses, &index);
            ASSERT_EQ(summaries, group(list, c.order));
        }
        const auto before = summaries;
        auto everyBurst = summaries;
        const ImportItemList::Entry entry =
            c.expectPatched ? marked(list, c.photo)
                            : std::make_shared<const ImportMediaItem>(photo(c.photo, utc(2026, 5, 2, 7)));
        EXPECT_EQ(ImportBurstLists::patchMarksOfShared(summaries, std::span(&entry, 1), &index), c.expectPatched);
        EXPECT_EQ(ImportBurstLists::patchMarksOfShared(everyBurst, std::span(&entry, 1)), c.expectPatched);
        EXPECT_EQ(summaries, everyBurst);
        for (std::size_t i = 0; i < summaries.size(); ++i) {
            if (entryOf(summaries[i].items, entry->id)) {
                EXPECT_EQ(*entryOf(summaries[i].items, entry->id), entry) << "the burst holds the new entry";
                continue;
            }
            for (std::size_t k = 0; k < summaries[i].items.size(); ++k)
                EXPECT_EQ(summaries[i].items.entry(k), before[i].items.entry(k)) << "burst " << i << " untouched";
        }
        if (ImportBurstLists::orderReadsMarks(c.order)) {
            ImportBurstLists::resortPatched(summaries, c.order, false, analyses, &index);
            ImportBurstLists::resortPatched(everyBurst, c.order, false, analyses);
            EXPECT_EQ(summaries, everyBurst);
        }
        EXPECT_EQ(summaries, group(list, c.order));
    }
}

// An index that no longer describes the list (another list's, or bursts
// reordered without it following) names nothing: the patch reads every
// burst and is still right.
TEST(WorkspaceBurstLists, AnIndexOfAnotherListFallsBackToEveryBurst) {
    const auto items = fourBursts();
    const auto analyses = analysesFor(items);
    ImportItemList list = ImportItemList::fromItems(items);
    auto summaries = ImportBurstLists::groupedSummaries(list, analyses, ImportBurstSortOrder::captureDate, false, true);
    const ImportBurstPhotoIndex index(summaries);
    std::vector<std::size_t> positions;
    EXPECT_TRUE(index.positionsOf(idOf("b2-1").native(), summaries, positions));
    EXPECT_EQ(positions, std::vector<std::size_t>{2});

    const std::vector<ImportBurstSummary> shorter(summaries.begin(), summaries.end() - 1);
    auto reversed = summaries;
    std::reverse(reversed.begin(), reversed.end());
    for (const std::vector<ImportBurstSummary>* other :
         std::initializer_list<const std::vector<ImportBurstSummary>*>{&shorter, &reversed}) {
        positions.clear();
        EXPECT_FALSE(index.positionsOf(idOf("b2-1").native(), *other, positions));
        EXPECT_TRUE(positions.empty());
    }
    EXPECT_FALSE(ImportBurstPhotoIndex().positionsOf(idOf("b2-1").native(), summaries, positions));

    (void)list.modify(*list.position(idOf("b2-1")), [](ImportMediaItem& item) { item.isRejected = true; });
    const auto entry = list.entries()[*list.position(idOf("b2-1"))];
    ASSERT_TRUE(ImportBurstLists::patchMarksOfShared(reversed, std::span(&entry, 1), &index));
    EXPECT_EQ(reversed[1].rejectedCount, 1);
    // Following the reordered bursts makes it name them again.
    ImportBurstPhotoIndex followed = index;
    followed.follow(reversed);
    positions.clear();
    EXPECT_TRUE(followed.positionsOf(idOf("b2-1").native(), reversed, positions));
    EXPECT_EQ(positions, std::vector<std::size_t>{1});
}

}  // namespace
}  // namespace workspace_burst_lists_test
}  // namespace kelvora
