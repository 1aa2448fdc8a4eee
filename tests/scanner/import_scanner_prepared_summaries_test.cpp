// The burst summaries a scan prepared: they apply only to the list and the
// analyses they were made for, and take the list's entries of photos whose
// identity alone changed, never while a reader holds them. A copy kept with
// them stays equal to them and is handed out once, for that list only.

#include "scanner/import_scanner_prepared_summaries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvora {
namespace import_scanner_prepared_summaries_test {
namespace {

using Path = std::filesystem::path;

ImportItemList photos(int count) {
    std::vector<ImportMediaItem> items;
    for (int i = 0; i < count; ++i) {
        ImportMediaItem item;
        item.id = item.url = "/shoot/IMG_" + std::to_string(i) + ".JPG";
        item.cacheRevisionKey = "key-" + std::to_string(i);
        items.push_back(std::move(item));
    }
    return ImportItemList::fromItems(std::move(items));
}

// One burst of every photo of `list`, holding copies of its entries (as the
// summaries a scan makes on its own list do).
std::vector<ImportBurstSummary> oneBurst(const ImportItemList& list) {
    ImportSharedItems::Entries held;
    for (const auto& entry : list.entries()) held.push_back(std::make_shared<const ImportMediaItem>(*entry));
    ImportBurstSummary burst;
    burst.id = "burst-0";
    burst.items = ImportSharedItems(held);
    burst.rankedItems = ImportSharedItems(held);
    burst.representativeItem = ImportSharedItem(held.front());
    return {burst};
}

void giveIdentity(ImportItemList& list, std::size_t position) {
    (void)list.modify(position, [](ImportMediaItem& item) {
        item.stablePhotoID = "photo-id";
        item.identityStatus = ImportPhotoIdentityStatus::verified;
        item.assetSHA256 = "sha";
    });
}

TEST(ImportScannerPreparedSummaries, ApplyOnlyToTheListAndAnalysesTheyWereMadeFor) {
    const auto list = photos(3);
    const Path first = list.front().id;
    const Path last = list[2].id;
    ImportScannerPreparedSummaries prepared;
    EXPECT_FALSE(prepared.shared(3, first, last, 7));
    EXPECT_FALSE(prepared.take());

    auto bursts = oneBurst(list);
    ImportBurstPhotoIndex index(bursts);
    prepared.store(std::move(bursts), std::move(index), list, 7);
    struct Case {
        const char* name;
        std::size_t count;
        std::optional<Path> first, last;
        std::int64_t revision;
        bool applies;
    };
    const Case cases[] = {
        {"the same list", 3, first, last, 7, true},
        {"another count", 2, first, last, 7, false},
        {"another first photo", 3, list[1].id, last, 7, false},
        {"another last photo", 3, first, std::nullopt, 7, false},
        {"analyses changed since", 3, first, last, 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prepared.shared(c.count, c.first, c.last, c.revision) != nullptr, c.applies);
        EXPECT_EQ(prepared.photoIndex(c.count, c.first, c.last, c.revision) != nullptr, c.applies);
    }

    // Handed over: the summaries live on with the taker, none are kept.
    const auto taken = prepared.take();
    ASSERT_TRUE(taken);
    EXPECT_FALSE(prepared.shared(3, first, last, 7));
}

TEST(ImportScannerPreparedSummaries, RepointTakesTheListsEntryWhereOnlyTheIdentityDiffers) {
    auto list = photos(3);
    auto bursts = oneBurst(list);
    const ImportBurstPhotoIndex index(bursts);
    giveIdentity(list, 0);
    (void)list.modify(1, [](ImportMediaItem& item) { item.rating = 3; });
    const std::vector<Path> ids{list[0].id, list[1].id};

    ImportScannerPreparedSummaries::repoint(bursts, index, list, ids);
    const auto& burst = bursts.front();
    EXPECT_EQ(burst.items.entry(0), list.entries()[0]);
    EXPECT_EQ(burst.rankedItems.entry(0), list.entries()[0]);
    EXPECT_EQ(burst.representativeItem.entry(), list.entries()[0]);
    // A changed mark is not an identity: the burst keeps what it counted.
    EXPECT_NE(burst.items.entry(1), list.entries()[1]);
    EXPECT_EQ(burst.items.entry(1)->rating, 0);
    // Photos not named stay as they were.
    EXPECT_NE(burst.items.entry(2), list.entries()[2]);
}

TEST(ImportScannerPreparedSummaries, KeptSummariesAreRepointedOnlyWhileNoReaderHoldsThem) {
    auto list = photos(2);
    auto bursts = oneBurst(list);
    ImportBurstPhotoIndex index(bursts);
    ImportScannerPreparedSummaries prepared;
    prepared.store(std::move(bursts), std::move(index), list, 0);
    giveIdentity(list, 0);
    const Path id = list[0].id;
    const auto kept = [&] { return prepared.shared(2, list.front().id, list[1].id, 0); };
    {
        const auto reader = kept();
        prepared.repointWhileUnshared(list, id);
        EXPECT_NE(reader->front().items.entry(0), list.entries()[0]) << "a reader's summaries stay as they are";
    }
    prepared.repointWhileUnshared(list, id);
    EXPECT_EQ(kept()->front().items.entry(0), list.entries()[0]);
}

TEST(ImportScannerPreparedSummaries, TheSpareCopyStaysEqualAndIsTakenOnceForItsOwnList) {
    auto list = photos(3);
    auto bursts = oneBurst(list);
    ImportBurstPhotoIndex index(bursts);
    ImportScannerPreparedSummaries prepared;
    prepared.store(bursts, std::move(index), list, 0, bursts);
    const auto kept = [&] { return prepared.shared(3, list.front().id, list[2].id, 0); };
    // An identity found after the scan: the kept list and its copy both take it.
    giveIdentity(list, 1);
    prepared.repointWhileUnshared(list, list[1].id);
    const auto* keptList = kept().get();
    ASSERT_TRUE(keptList);

    struct Case {
        const char* name;
        const std::vector<ImportBurstSummary>* of;
        bool taken;
    };
    const std::vector<ImportBurstSummary> another = oneBurst(list);
    const Case cases[] = {
        {"no list", nullptr, false},
        {"another list of equal summaries", &another, false},
        {"the kept list", keptList, true},
        {"the kept list again", keptList, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto spare = prepared.takeSpare(c.of);
        ASSERT_EQ(spare != nullptr, c.taken);
        if (!spare) continue;
        EXPECT_NE(spare.get(), keptList) << "a copy, never the kept list itself";
        EXPECT_EQ(*spare, *kept());
        EXPECT_EQ(spare->front().items.entry(1), list.entries()[1]);
        // The taker writes its copy; the kept list stays as it was.
        spare->front().pickedCount = 5;
        EXPECT_EQ(kept()->front().pickedCount, 0);
    }
    // Without a copy stored there is none to take.
    ImportScannerPreparedSummaries none;
    auto plain = oneBurst(list);
    none.store(std::move(plain), ImportBurstPhotoIndex(oneBurst(list)), list, 0);
    EXPECT_FALSE(none.takeSpare(none.shared(3, list.front().id, list[2].id, 0).get()));
}

}  // namespace
}  // namespace import_scanner_prepared_summaries_test
}  // namespace kelvora
