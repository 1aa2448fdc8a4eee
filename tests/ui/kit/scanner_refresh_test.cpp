// A widget watching the real scanner refreshes once per turn however many
// of the scanner's change signals arrive in it, and sees the final state.
#include <QLabel>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/work_pools.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/sources/import_culling_state_store.h"
#include "scanner/import_scanner.h"
#include "support/fake_identity_registry.h"
#include "support/temp_dir.h"
#include "support/ui_time_driver.h"
#include "ui/kit/refresh_coalescer.h"

namespace kelvora {
namespace scanner_refresh_test {
namespace {

TEST(ScannerRefreshTest, ScannerSignalsInOneTurnGiveOneRefreshWithTheFinalState) {
    test::ScopedTempDir root;
    // Runtime storage goes under the temporary directory for the length of the test.
    test::ScopedEnv storageRoot("KELVORA_RUNTIME_STORAGE_ROOT", root.path().string());
    auto registry = std::make_shared<test::FakeIdentityRegistry>();
    auto culling = std::make_shared<ImportCullingStateStore>(root.path() / "culling" / "culling-state.json", registry);
    auto analyses = std::make_shared<ImportAIAnalysisStore>(root.path() / "ai" / "import-ai.sqlite",
                                                            std::vector<ImportAIFeedbackSource>{}, registry);
    {
        ImportScanner scanner(registry, culling, analyses, {.thumbnailCacheURL = root.path() / "ImportPreviews"});
        QLabel keepers;
        std::vector<std::size_t> seen;
        // The refresh counts keepers at the moment it runs, so each entry in seen shows the state
        // the widget would display.
        auto* coalescer = new RefreshCoalescer(&keepers, [&] {
            std::size_t count = 0;
            for (const auto& item : scanner.items()) count += item.isKeeper() ? 1 : 0;
            seen.push_back(count);
        });
        coalescer->watch(&scanner, &ImportScanner::itemsChanged);
        coalescer->watch(&scanner, &ImportScanner::itemChanged);
        keepers.show();

        ImportScanner::Items items(5);
        for (std::size_t i = 0; i < items.size(); ++i) {
            items[i].url = root.path() / ("IMG_" + std::to_string(i) + ".JPG");
            // The id equals the url, so the five items stay distinct.
            items[i].id = items[i].url;
        }
        // setItems and the two modifyItem calls emit three signals in one turn. The single refresh
        // expected below counts the picked item and the rated item as keepers.
        scanner.setItems(items);
        scanner.modifyItem(1, [](ImportMediaItem& item) { item.isPicked = true; });
        scanner.modifyItem(3, [](ImportMediaItem& item) { item.rating = 2; });
        UiTimeDriver::drain();
        EXPECT_EQ(seen, std::vector<std::size_t>{2});
        // Rejecting item 3 takes it out of the keepers, leaving 1.
        scanner.modifyItem(3, [](ImportMediaItem& item) { item.isRejected = true; });
        UiTimeDriver::drain();
        EXPECT_EQ(seen, (std::vector<std::size_t>{2, 1}));
    }
    // Background work the scanner queued finishes before the temporary directory, declared first,
    // is removed at the end of the test.
    utilityPool().waitIdle();
}

}  // namespace
}  // namespace scanner_refresh_test
}  // namespace kelvora
