// The workspace over a real ImportScanner: the scanner view reports its
// changes with rows, the selection notifies only on a real change, and a
// mark made through the scanner's own action reaches the workspace's
// signatures before the flush and its handlers after it.
#include "workspace/scanner_view.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "scanner/scanner_test_support.h"
#include "workspace/workspace_fixture.h"

namespace kelvora::testing {
namespace scanner_view_test {
namespace {

class RealScannerWorkspace : public test::ScannerFixture {
protected:
    ManualScheduler defaultsScheduler;
    ManualExecutor defaultsWrites;
    UserDefaults defaults{root.path() / "Preferences" / "defaults.json",
                          UserDefaults::Options{.scheduler = &defaultsScheduler, .writeExecutor = &defaultsWrites}};
    SelvaneSettingsStore settings{defaults};
    std::unique_ptr<ImportScanner> scanner = makeScanner();
    ImportScannerView view{*scanner};
    std::vector<ScannerChange> changes;

    void SetUp() override {
        view.setChangeListener([this](const ScannerChange& change) { changes.push_back(change); });
    }
};

TEST_F(RealScannerWorkspace, ChangesArriveWithFieldsAndRows) {
    scanner->setItems(syntheticItems(4));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].fields.contains(ScannerField::items));
    EXPECT_TRUE(changes[0].wholeItems);
    const auto itemsRevision = view.revision(ScannerField::items);

    changes.clear();
    scanner->setRating(4, scanner->items()[2].id);
    // Rating and rejection are written: two in-place changes of row 2.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].itemRows, std::vector<int>{2});
    EXPECT_EQ(changes[1].itemRows, std::vector<int>{2});
    EXPECT_GT(view.revision(ScannerField::items), itemsRevision);

    changes.clear();
    scanner->setSelectedID(scanner->items()[1].id);
    scanner->setSelectedID(scanner->items()[1].id);
    (void)scanner->index(scanner->items()[3].id);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].fields.contains(ScannerField::selectedID));
    EXPECT_EQ(view.selectedID(), scanner->items()[1].id);

    changes.clear();
    scanner->setAIAnalysis(scanner->items()[3].id, std::make_shared<const ImportAIAnalysis>());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].analysisRows, std::vector<int>{3});
    changes.clear();
    scanner->setAIAnalysis("/not/in/the/list.jpg", std::make_shared<const ImportAIAnalysis>());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].analysisRows.empty());
    EXPECT_FALSE(changes[0].wholeAnalyses);

    changes.clear();
    view.setSelectedID(std::nullopt);
    EXPECT_EQ(scanner->selectedID(), std::nullopt);
    EXPECT_EQ(changes.size(), 1u);
}

// The view's list is the scanner's own shared list: reading, indexing and
// walking it never makes the whole-list vector copy, a mark reaches it at
// once, and a copy taken before the mark keeps what it held.
TEST_F(RealScannerWorkspace, TheSharedListIsTheScannersOwnAndNeverMakesTheVectorCopy) {
    scanner->setItems(syntheticItems(4));
    const ImportItemList& list = view.list();
    EXPECT_EQ(&list, &scanner->list());
    ASSERT_EQ(list.size(), 4u);
    const ImportItemList before = list;
    const auto third = list[2].id;
    EXPECT_EQ(view.index(third), std::optional<std::size_t>(2));
    std::size_t walked = 0;
    for (const auto& item : view.list()) walked += item.id.empty() ? 0 : 1;
    EXPECT_EQ(walked, 4u);
    EXPECT_FALSE(view.list().hasVectorForm());

    scanner->setRating(4, third);
    EXPECT_EQ(view.list()[2].rating, 4);
    EXPECT_EQ(before[2].rating, 0);
    EXPECT_FALSE(before.hasVectorForm());
    // The vector form, once asked for, holds the same photos.
    ASSERT_EQ(view.items().size(), 4u);
    EXPECT_EQ(view.items()[2].rating, 4);
}

TEST_F(RealScannerWorkspace, AMarkReachesTheSignaturesAtOnceAndTheHandlersAfterTheFlush) {
    ManualExecutor mainQueue;
    ScopedMainThreadHook hook(mainQueue);
    ManualClock clock;
    WorkspaceController::Options options;
    options.clock = &clock;
    options.currentModelVersion = [] { return std::string("v"); };
    WorkspaceController controller(settings, view, nullptr, std::nullopt, options);
    int itemsHandled = 0;
    controller.addChangeHandler(ScannerField::items, [&] { ++itemsHandled; });
    QSignalSpy changed(&controller, &WorkspaceController::changed);

    scanner->setItems(syntheticItems(30));
    mainQueue.runAll();
    const auto before = controller.model().sourceItemSignatures();
    EXPECT_EQ(itemsHandled, 1);

    scanner->pick(scanner->items()[12].id);
    // Read right after the decision, before the flush has run.
    const auto after = controller.model().sourceItemSignatures();
    EXPECT_NE(after.list, before.list);
    EXPECT_EQ(after.structure, before.structure);
    EXPECT_EQ(after, ImportItemListSignature::makeBoth(scanner->items(), scanner->aiAnalyses()));
    EXPECT_EQ(itemsHandled, 1);

    mainQueue.runAll();
    EXPECT_EQ(itemsHandled, 2);
    ASSERT_EQ(changed.count(), 2);
    const auto changes = changed.at(1).at(0).value<WorkspaceChanges>();
    EXPECT_FALSE(changes.wholeItems);
    EXPECT_EQ(changes.itemRows, (std::vector<int>{12, 12}));
}

}  // namespace
}  // namespace scanner_view_test
}  // namespace kelvora::testing
