#include "engine/review/import_prepared_review_summaries.h"

#include <gtest/gtest.h>

namespace kelvora {
namespace import_prepared_review_summaries_test {
namespace {

ImportMediaItem photo(const std::string& name, double seconds) {
    ImportMediaItem item;
    item.url = "/card/DCIM/" + name;
    item.id = item.url;
    item.cacheRevisionKey = "key-" + name;
    item.captureDate = Date{seconds};
    item.captureDateSource = ImportCaptureDateSource::metadata;
    return item;
}

// The scan's items, in scan order, become one summary per burst in capture order.
TEST(PreparedReviewBurstSummariesTest, GroupsInScanOrderAndSortsBurstsByCapture) {
    const std::vector<ImportMediaItem> items{photo("a.NEF", 0), photo("b.NEF", 1), photo("c.NEF", 30),
                                             photo("d.NEF", 31.5)};
    auto summaries = ImportScannerStatics::preparedReviewBurstSummaries(items, {});
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].items.size(), 2u);
    EXPECT_EQ(summaries[0].items.front().url.filename(), "a.NEF");
    EXPECT_EQ(summaries[1].items.front().url.filename(), "c.NEF");
    EXPECT_EQ(summaries[1].id, "burst-2-key-c.NEF");
    EXPECT_TRUE(ImportScannerStatics::preparedReviewBurstSummaries({}, {}).empty());

    // Photos dated by the file system each form a burst of their own; scanned
    // later one first, the list still comes out by capture.
    auto late = photo("z.JPG", 50), early = photo("y.JPG", 10);
    late.captureDateSource = early.captureDateSource = ImportCaptureDateSource::fileSystem;
    auto reordered = ImportScannerStatics::preparedReviewBurstSummaries({late, early}, {});
    ASSERT_EQ(reordered.size(), 2u);
    EXPECT_EQ(reordered[0].items.front().url.filename(), "y.JPG");
    EXPECT_EQ(reordered[0].index, 1) << "the summary keeps its position in the scan's grouping";
}

}  // namespace
}  // namespace import_prepared_review_summaries_test
}  // namespace kelvora
