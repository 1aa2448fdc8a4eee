// The item-list signature tracker across whole replacements of a shared
// list: whatever it takes again (digests of entries it signed, or rows signed
// on a worker), its signatures equal those made afresh, and it hashes only
// the photos that are new or rewritten, or whose analysis changed.
#include "engine/core/import_ai_analysis.h"
#include "workspace/import_signatures.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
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


// Rows signed at the analyses revision that still stands keep their
// analysis without a lookup by id; at any other revision (or none given)
// every row is looked up, and a changed analysis is found. Either way the
// signatures equal a fresh signing.
TEST(ImportSignatureTracker, RowsSignedAtTheCurrentAnalysesRevisionAreNotLookedUpAgain) {
    const GeneratedShoot shoot = generateShoot({.photoCount = 40, .seed = 17, .maximumBurstSize = 4, .analysedShare = 0.8});
    const Entries all = entriesOf(shoot.items);
    const ImportItemList first(Entries(all.begin(), all.begin() + 30));
    const ImportItemList whole(all);
    // The same map with one analysis of the first 30 photos replaced.
    auto replaced = shoot.analyses;
    const auto changedID = std::ranges::find_if(first, [&](const ImportMediaItem& item) {
                               return shoot.analyses.contains(item.id);
                           })->id;
    auto copy = *replaced.at(changedID);
    copy.burstPickScore = 0.02;
    replaced[changedID] = std::make_shared<const ImportAIAnalysis>(copy);

    struct Case {
        std::string name;
        bool given;                              // the first list's rows come from a worker
        std::optional<std::int64_t> signedAt;    // revision the first list was signed at
        std::optional<std::int64_t> now;         // revision of the analyses read next
        bool analysesReplaced;                   // the map read next has the replaced analysis
        std::size_t lookups;                     // analyses looked up for the whole list
    };
    const std::vector<Case> cases{
        {"own rows, same revision: only the 10 new photos are looked up", false, 4, 4, false, 10},
        {"given rows, same revision", true, 4, 4, false, 10},
        {"own rows, analyses replaced since: every photo", false, 4, 5, true, 40},
        {"given rows, analyses replaced since: every photo", true, 4, 5, true, 40},
        {"no revision known: every photo", false, std::nullopt, std::nullopt, false, 40},
        {"given rows without a revision: every photo", true, std::nullopt, 4, false, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportItemListSignatureTracker tracker;
        if (c.given) {
            const ImportItemList other(entriesOf({shoot.items.back()}));
            (void)tracker.signatures(other, shoot.analyses);
            auto rows = std::make_shared<ImportItemListSignedRows>(
                ImportItemListSignedRows::make(ImportItemsView(first), shoot.analyses));
            EXPECT_EQ(rows->signatures, ImportItemListSignature::makeBoth(first, shoot.analyses));
            rows->analysesRevision = c.signedAt;
            tracker.takeSignedRows(std::move(rows));
        } else {
            ASSERT_EQ(tracker.signatures(first, shoot.analyses, c.signedAt),
                      ImportItemListSignature::makeBoth(first, shoot.analyses));
        }
        const auto& analyses = c.analysesReplaced ? replaced : shoot.analyses;
        tracker.noteChange(wholeItems());
        const auto lookupsBefore = tracker.analysisLookups();
        EXPECT_EQ(tracker.signatures(whole, analyses, c.now), ImportItemListSignature::makeBoth(whole, analyses));
        EXPECT_EQ(tracker.analysisLookups() - lookupsBefore, c.lookups);
        // Nothing changed since: the next read looks nothing up and hashes nothing.
        const auto hashed = tracker.rowsHashed();
        const auto looked = tracker.analysisLookups();
        EXPECT_EQ(tracker.signatures(whole, analyses, c.now), ImportItemListSignature::makeBoth(whole, analyses));
        EXPECT_EQ(tracker.rowsHashed(), hashed);
        EXPECT_EQ(tracker.analysisLookups(), looked);
    }
}

// The rows whose analysis object changed, when the caller knows them, take
// the place of a check of every row after a whole replacement of the
// analyses; an unknown set falls back to that check.
TEST(ImportSignatureTracker, KnownAnalysisRowsReplaceTheCheckOfEveryRow) {
    const GeneratedShoot shoot = generateShoot({.photoCount = 30, .seed = 21, .analysedShare = 1.0});
    const ImportItemList list(entriesOf(shoot.items));
    auto replaced = shoot.analyses;
    auto copy = *replaced.at(list[6].id);
    copy.isTopCandidate = !copy.isTopCandidate;
    replaced[list[6].id] = std::make_shared<const ImportAIAnalysis>(copy);
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known ? "rows known" : "rows unknown");
        ImportItemListSignatureTracker tracker;
        (void)tracker.signatures(list, shoot.analyses, 1);
        const auto looked = tracker.analysisLookups();
        if (known) {
            const std::vector<int> rows{6};
            tracker.noteAnalysisRows(rows);
        } else {
            tracker.noteAllAnalyses();
        }
        EXPECT_EQ(tracker.signatures(list, replaced, 2), ImportItemListSignature::makeBoth(list, replaced));
        EXPECT_EQ(tracker.analysisLookups() - looked, known ? 1U : 31U);
    }
}


// A whole list signed on a worker is taken in place of signing its rows
// when the tracker reads that list at the same analyses revision; the rows
// written since are signed again. Any other list or revision drops it.
TEST(ImportSignatureTracker, AListSignedElsewhereIsTakenWholeOnlyForThatListAndRevision) {
    const GeneratedShoot shoot = generateShoot({.photoCount = 40, .seed = 8, .analysedShare = 0.7});
    const Entries all = entriesOf(shoot.items);
    const ImportItemList signedList(all);
    struct Case {
        std::string name;
        std::function<Entries()> read;  // the list read next
        std::int64_t revision;          // the analyses revision then (signed at 7)
        bool taken;
        std::size_t hashed;
    };
    const std::vector<Case> cases{
        {"the same list", [&] { return all; }, 7, true, 0},
        {"one row written since",
         [&] {
             Entries next = all;
             next[5] = rewritten(next[5], [](ImportMediaItem& item) { item.rating = 2; });
             return next;
         },
         7, true, 1},
        {"analyses replaced since", [&] { return all; }, 8, false, 40},
        {"another list of the same length", [&] { return entriesOf(shoot.items); }, 7, false, 40},
        {"a shorter list", [&] { return Entries(all.begin(), all.end() - 1); }, 7, false, 39},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<const void>> released;
        ImportItemListSignatureTracker tracker;
        tracker.setRelease([&](std::shared_ptr<const void> held) { released.push_back(std::move(held)); });
        auto list = std::make_unique<ImportItemListSignedList>(ImportItemListSignedList::from(
            ImportItemListSignedRows::make(ImportItemsView(signedList), shoot.analyses), 7));
        EXPECT_EQ(list->signatures, ImportItemListSignature::makeBoth(signedList, shoot.analyses));
        tracker.takeSignedList(std::move(list));
        const ImportItemList next(c.read());
        tracker.noteChange(wholeItems());
        EXPECT_EQ(tracker.signatures(next, shoot.analyses, c.revision), ImportItemListSignature::makeBoth(next, shoot.analyses));
        EXPECT_EQ(tracker.signedListsTaken(), c.taken ? 1U : 0U);
        EXPECT_EQ(tracker.rowsHashed(), c.hashed);
        EXPECT_FALSE(released.empty()) << "the list or the buffers it replaced go to the release";
        // Rows written afterwards are still signed one by one.
        Entries marked = next.entries();
        marked[0] = rewritten(marked[0], [](ImportMediaItem& item) { item.isRejected = true; });
        const ImportItemList after(marked);
        ScannerChange change;
        change.fields.insert(ScannerField::items);
        change.itemRows = {0};
        tracker.noteChange(change);
        EXPECT_EQ(tracker.signatures(after, shoot.analyses, c.revision), ImportItemListSignature::makeBoth(after, shoot.analyses));
    }
}

// The analyses cached for a scan's photos arrive after its final list was
// signed on a worker: with the table of each row's analysis the tracker
// takes that list still, reads no analysis by id and hashes only the
// analysis part of the rows whose analysis changed (the photo part as well
// for a row written since). A table of another length is not read.
TEST(ImportSignatureTracker, ARowTableLetsAListSignedBeforeTheAnalysesBeTakenWithTheirPartsOnly) {
    const GeneratedShoot shoot = generateShoot({.photoCount = 40, .seed = 12, .analysedShare = 0.75});
    const Entries all = entriesOf(shoot.items);
    const ImportItemList signedList(all);
    // The analyses before (a few) and after (the shoot's).
    ImportAIAnalysesByID before;
    for (std::size_t row = 0; row < 8; ++row)
        if (const auto found = shoot.analyses.find(all[row]->id); found != shoot.analyses.end())
            before.insert(*found);
    const auto tableOf = [](const ImportItemList& list, const ImportAIAnalysesByID& analyses) {
        ImportAIAnalysisRows rows(list.size());
        for (std::size_t row = 0; row < list.size(); ++row)
            if (const auto found = analyses.find(list[row].id); found != analyses.end()) rows[row] = found->second;
        return rows;
    };
    std::vector<bool> changedAt;
    for (std::size_t row = 0; row < all.size(); ++row) {
        const auto was = before.find(all[row]->id);
        const auto now = shoot.analyses.find(all[row]->id);
        changedAt.push_back((was == before.end() ? nullptr : was->second) !=
                            (now == shoot.analyses.end() ? nullptr : now->second));
    }
    const auto changed = static_cast<std::size_t>(std::ranges::count(changedAt, true));
    ASSERT_GT(changed, 10u);
    struct Case {
        std::string name;
        std::function<Entries()> read;
        bool table;             // read with the row table
        bool shortTable;        // a table of one row less than the list
        bool taken;
        std::size_t hashed;      // rows hashed (in whole or their analysis part)
        std::size_t photos;      // rows whose photo part was hashed
        std::size_t lookups;
    };
    const auto writtenRow = [&] {
        Entries next = all;
        next[30] = rewritten(next[30], [](ImportMediaItem& item) { item.rating = 4; });
        return next;
    };
    const std::vector<Case> cases{
        {"the same list", [&] { return all; }, true, false, true, changed, 0, 0},
        {"one row written since", writtenRow, true, false, true, changed - (changedAt[30] ? 1 : 0) + 1, 1, 0},
        {"a table of another length", [&] { return all; }, false, true, false, 40, 40, 40},
        {"no table", [&] { return all; }, false, false, false, 40, 40, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportItemListSignatureTracker tracker;
        tracker.setRelease([](std::shared_ptr<const void>) {});
        tracker.takeSignedList(std::make_unique<ImportItemListSignedList>(
            ImportItemListSignedList::from(ImportItemListSignedRows::make(ImportItemsView(signedList), before), 3)));
        const ImportItemList next(c.read());
        auto table = tableOf(next, shoot.analyses);
        if (c.shortTable) table.pop_back();
        tracker.noteChange(wholeItems());
        const auto& signatures =
            tracker.signatures(next, shoot.analyses, 4, c.table || c.shortTable ? &table : nullptr);
        EXPECT_EQ(signatures, ImportItemListSignature::makeBoth(next, shoot.analyses));
        EXPECT_EQ(tracker.signedListsTaken(), c.taken ? 1U : 0U);
        EXPECT_EQ(tracker.photosHashed(), c.photos);
        EXPECT_EQ(tracker.analysisLookups(), c.lookups);
        EXPECT_EQ(tracker.rowsHashed(), c.hashed);
        // One analysis replaced in place afterwards: its row signs again from the table.
        const std::size_t row = 5;
        auto replaced = shoot.analyses;
        ImportAIAnalysis analysis;
        analysis.scores.technicalScore = 77;
        replaced[next[row].id] = std::make_shared<const ImportAIAnalysis>(analysis);
        auto replacedTable = tableOf(next, replaced);
        const std::vector<int> rows{static_cast<int>(row)};
        tracker.noteAnalysisRows(rows);
        const auto lookups = tracker.analysisLookups();
        EXPECT_EQ(tracker.signatures(next, replaced, 5, &replacedTable), ImportItemListSignature::makeBoth(next, replaced));
        EXPECT_EQ(tracker.analysisLookups(), lookups);
    }
}

// A row's analysis part joined again equals the row signed whole with that
// analysis, for each way the analysis can differ.
TEST(ImportSignatureTracker, ARowSignedAgainForItsAnalysisEqualsTheRowSignedWhole) {
    const GeneratedShoot shoot = generateShoot({.photoCount = 6, .seed = 3, .analysedShare = 1.0});
    const auto& item = shoot.items[2];
    const auto& analysis = *shoot.analyses.at(item.id);
    auto other = analysis;
    other.burstWinnerConfidence = 0.5;
    const std::vector<const ImportAIAnalysis*> choices{nullptr, &analysis, &other};
    for (const ImportAIAnalysis* was : choices) {
        for (const ImportAIAnalysis* now : choices) {
            const auto digest = ImportItemListSignature::withAnalysis(ImportItemListSignature::rowDigest(item, was), now);
            EXPECT_EQ(digest, ImportItemListSignature::rowDigest(item, now));
        }
    }
    // The parts move only with their own fields.
    auto marked = item;
    marked.rating = item.rating + 1;
    const auto a = ImportItemListSignature::rowDigest(item, &analysis);
    const auto b = ImportItemListSignature::rowDigest(marked, &analysis);
    const auto c = ImportItemListSignature::rowDigest(item, &other);
    EXPECT_NE(a.full, b.full);
    EXPECT_EQ(a.structure, b.structure);
    EXPECT_EQ(a.analysis, b.analysis);
    EXPECT_NE(a.structure, c.structure);
    EXPECT_EQ(a.photos, c.photos);
    EXPECT_EQ(a.marked, c.marked);
}

}  // namespace
}  // namespace import_signature_tracker_test
}  // namespace kelvora::testing
