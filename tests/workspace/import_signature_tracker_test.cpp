// The item-list signature tracker across whole replacements of a shared
// list: whatever it takes again (digests of entries it signed, or rows signed
// on a worker), its signatures equal those made afresh, and it hashes only
// the photos that are new or rewritten, or whose analysis changed.
#include "workspace/import_signatures.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scanner/import_item_list.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_photo_generator.h"

namespace kelvora::testing {
namespace import_signature_tracker_test {
namespace {

using Entries = ImportItemList::Entries;

ScannerChange wholeItems() {
    ScannerChange change;
    change.fields.insert(ScannerField::items);
    change.wholeItems = true;
    return change;
}

Entries entriesOf(const std::vector<ImportMediaItem>& items) {
    Entries entries;
    for (const auto& item : items) entries.push_back(std::make_shared<const ImportMediaItem>(item));
    return entries;
}

// `entry` with `change` applied, as a new entry.
ImportItemList::Entry rewritten(const ImportItemList::Entry& entry, const std::function<void(ImportMediaItem&)>& change) {
    auto item = *entry;
    change(item);
    return std::make_shared<const ImportMediaItem>(std::move(item));
}

TEST(ImportSignatureTracker, WholeReplacementsEqualAFreshSigningAndHashOnlyWhatIsNew) {
    const GeneratedShoot shoot = generateShoot({.photoCount = 60, .seed = 31, .maximumBurstSize = 5});
    // The first 40 photos, as a scan publishes them first.
    const Entries all = entriesOf(shoot.items);
    const Entries first(all.begin(), all.begin() + 40);

    struct Case {
        std::string name;
        // The next list made from the one signed first, and its analyses.
        std::function<Entries()> next;
        std::function<ImportAIAnalysesByID()> analyses;
        // Rows the tracker must hash for it.
        std::size_t hashed = 0;
        // The first list is signed on a worker and given, not signed by the tracker.
        bool given = false;
    };
    const auto sameAnalyses = [&] { return shoot.analyses; };
    const std::vector<Case> cases{
        {"the next publication: the batch merged into the sorted prefix", [&] { return all; }, sameAnalyses, 20},
        {"the same, from rows a worker signed", [&] { return all; }, sameAnalyses, 20, true},
        {"the rows moved (a batch sorted before them)",
         [&] {
             Entries next(all.begin() + 40, all.end());
             next.insert(next.end(), first.begin(), first.end());
             return next;
         },
         sameAnalyses, 20},
        {"a mark written during the scan: a new entry for one photo",
         [&] {
             Entries next = first;
             next[7] = rewritten(next[7], [](ImportMediaItem& item) { item.isPicked = !item.isPicked; });
             return next;
         },
         sameAnalyses, 1},
        {"an identity written after the summaries were prepared",
         [&] {
             Entries next = first;
             next[3] = rewritten(next[3], [](ImportMediaItem& item) { item.stablePhotoID = "stable-3"; });
             return next;
         },
         sameAnalyses, 1},
        {"a capture date read later: the photo signs again",
         [&] {
             Entries next = first;
             next[12] = rewritten(next[12], [](ImportMediaItem& item) {
                 item.captureDate = item.captureDate->addingSeconds(86400);
             });
             return next;
         },
         sameAnalyses, 1},
        {"an analysis replaced: its photo signs again",
         [&] { return first; },
         [&] {
             auto analyses = shoot.analyses;
             auto copy = *analyses.at(first[5]->id);
             copy.burstPickScore = 0.01;
             analyses[first[5]->id] = std::make_shared<const ImportAIAnalysis>(copy);
             return analyses;
         },
         1},
        {"a rescan: equal photos in new entries", [&] { return entriesOf(shoot.items); }, sameAnalyses, 60},
        {"a photo dropped", [&] { return Entries(first.begin() + 1, first.end()); }, sameAnalyses, 0},
        {"emptied at a scan's start", [] { return Entries(); }, sameAnalyses, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<const void>> released;
        ImportItemListSignatureTracker tracker;
        tracker.setRelease([&](std::shared_ptr<const void> held) { released.push_back(std::move(held)); });
        const ImportItemList before(first);
        if (c.given) {
            // Given while the tracker signs a list of other photos, and read at the next whole refresh.
            const ImportItemList other(entriesOf({shoot.items.front()}));
            ASSERT_EQ(tracker.signatures(other, shoot.analyses), ImportItemListSignature::makeBoth(other, shoot.analyses));
            tracker.takeSignedRows(std::make_shared<const ImportItemListSignedRows>(
                ImportItemListSignedRows::make(ImportItemsView(before), shoot.analyses)));
        } else {
            ASSERT_EQ(tracker.signatures(before, shoot.analyses),
                      ImportItemListSignature::makeBoth(before, shoot.analyses));
        }
        const ImportItemList next(c.next());
        const auto analyses = c.analyses();
        tracker.noteChange(wholeItems());
        const auto hashedBefore = tracker.rowsHashed();
        EXPECT_EQ(tracker.signatures(next, analyses), ImportItemListSignature::makeBoth(next, analyses));
        EXPECT_EQ(tracker.rowsHashed() - hashedBefore, c.hashed);
        // What it let go of went to the release, never freed in the refresh.
        EXPECT_FALSE(released.empty());
        // A mark on the new list afterwards is still signed row by row.
        if (!next.empty()) {
            Entries marked = next.entries();
            marked[0] = rewritten(marked[0], [](ImportMediaItem& item) { item.rating = 5; });
            const ImportItemList after(marked);
            ScannerChange change;
            change.fields.insert(ScannerField::items);
            change.itemRows = {0};
            tracker.noteChange(change);
            EXPECT_EQ(tracker.signatures(after, analyses), ImportItemListSignature::makeBoth(after, analyses));
        }
    }
}

TEST(ImportSignatureTracker, RowsSignedFromEarlierRowsEqualRowsSignedAfresh) {
    const GeneratedShoot shoot = generateShoot({.photoCount = 30, .seed = 5});
    const Entries all = entriesOf(shoot.items);
    const ImportItemList earlier(Entries(all.begin(), all.begin() + 20));
    const auto previous = ImportItemListSignedRows::make(ImportItemsView(earlier), shoot.analyses);
    Entries next = all;
    next[2] = rewritten(next[2], [](ImportMediaItem& item) { item.rating = 3; });
    auto analyses = shoot.analyses;
    analyses.erase(next[4]->id);
    const ImportItemList list(next);
    const auto taken = ImportItemListSignedRows::make(ImportItemsView(list), analyses, &previous);
    const auto fresh = ImportItemListSignedRows::make(ImportItemsView(list), analyses);
    EXPECT_EQ(taken.digests, fresh.digests);
    EXPECT_EQ(taken.analyses, fresh.analyses);
    EXPECT_EQ(taken.entries, fresh.entries);
    // A vector has no shared entries to sign.
    EXPECT_TRUE(ImportItemListSignedRows::make(shoot.items, shoot.analyses).entries.empty());
}

}  // namespace
}  // namespace import_signature_tracker_test
}  // namespace kelvora::testing
