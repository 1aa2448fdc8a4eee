#include "engine/review/import_prepared_review_summaries.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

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

// The form over shared photos gives exactly the vector form's summaries:
// bursts split at the same places, the same ids and indexes, the same order.
TEST(PreparedReviewBurstSummariesTest, SharedPhotosGiveTheVectorFormsSummaries) {
    auto dated = [](const std::string& name, std::optional<double> seconds, ImportCaptureDateSource source) {
        auto item = photo(name, 0);
        item.captureDate = seconds ? std::optional<Date>(Date{*seconds}) : std::nullopt;
        item.captureDateSource = source;
        return item;
    };
    constexpr auto metadata = ImportCaptureDateSource::metadata;
    constexpr auto card = ImportCaptureDateSource::cameraFileSystem;
    constexpr auto files = ImportCaptureDateSource::fileSystem;
    const std::vector<std::pair<const char*, std::vector<ImportMediaItem>>> cases{
        {"none", {}},
        {"one burst within the gap, then a gap of more than 2 s",
         {dated("a", 0, metadata), dated("b", 2, metadata), dated("c", 4.0, card), dated("d", 6.5, metadata)}},
        {"an earlier photo joins; untrusted and undated photos stand alone",
         {dated("e", 10, metadata), dated("f", 3, metadata), dated("g", 4, files), dated("h", std::nullopt, metadata),
          dated("i", 5, metadata)}},
        {"scanned out of capture order", {dated("z", 50, files), dated("y", 10, files), dated("x", 30, metadata)}},
    };
    for (const auto& [name, items] : cases) {
        SCOPED_TRACE(name);
        std::vector<std::shared_ptr<const ImportMediaItem>> shared;
        for (const auto& item : items) shared.push_back(std::make_shared<const ImportMediaItem>(item));
        EXPECT_EQ(ImportScannerStatics::preparedReviewBurstSummariesOfShared(shared, {}),
                  ImportScannerStatics::preparedReviewBurstSummaries(items, {}));
    }
}

}  // namespace
}  // namespace import_prepared_review_summaries_test
}  // namespace kelvora
