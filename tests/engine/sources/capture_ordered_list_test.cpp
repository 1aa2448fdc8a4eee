/*
 * Checks that a CaptureOrderedList fed photos in batches of random size holds them in exactly the
 * order one stable sort by capture date then name gives, and that take hands them back and empties
 * it. Photos are drawn from small pools of names and dates, so equal keys, missing dates and names
 * with digits all occur.
 */
#include "engine/sources/capture_ordered_list.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/sources/source_keys.h"

namespace kelvora {
namespace capture_ordered_list_test {
namespace {

ImportMediaItem photo(const std::string& name, std::optional<double> date, int serial) {
    ImportMediaItem item;
    // A folder per photo keeps ids distinct when names repeat.
    item.url = std::filesystem::path("/card/" + std::to_string(serial)) / name;
    // id is the url, so ids compare as paths and differ by their serial folder.
    item.id = item.url;
    if (date) item.captureDate = Date{*date};
    return item;
}

std::vector<std::filesystem::path> ids(const std::vector<ImportMediaItem>& items) {
    std::vector<std::filesystem::path> result;
    for (const auto& item : items) result.push_back(item.id);
    return result;
}

// Entries are reached through ->, and their ids are compared the same way as the items'.
std::vector<std::filesystem::path> ids(const std::vector<CaptureOrderedList::Entry>& entries) {
    std::vector<std::filesystem::path> result;
    for (const auto& entry : entries) result.push_back(entry->id);
    return result;
}

// Batches merged one by one give exactly the stable full sort of all photos
// in the order they were added, whatever the batch sizes.
TEST(CaptureOrderedList, MergedBatchesEqualAFullSort) {
    struct Case {
        const char* name;
        std::vector<std::string> names;
        std::vector<std::optional<double>> dates;
    };
    const std::vector<Case> cases{
        {"equal dates: names decide", {"IMG_10.JPG", "IMG_2.JPG", "IMG_1.JPG", "a.jpg", "B.jpg"}, {5.0}},
        {"absent dates after dated ones", {"x.NEF", "y.NEF", "a.JPG"}, {std::nullopt, 3.0, std::nullopt, 1.0}},
        {"names with digits and equal keys",
         {"img_2.jpg", "IMG_002.jpg", "IMG_10.JPG", "IMG_9.JPG", "DSC_0100.NEF", "DSC_99.NEF"},
         {10.0, std::nullopt, 10.0}},
        {"all undated", {"c.jpg", "a.jpg", "b.jpg", "a.jpg"}, {std::nullopt}},
        {"distinct dates", {"p.jpg"}, {}},
    };
    // Fixed seed: every run draws the same photos and batch sizes.
    std::mt19937 random(20'000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 20; ++round) {
            std::vector<ImportMediaItem> all;
            // Between 1 and 300 photos per round.
            const int count = 1 + static_cast<int>(random() % 300);
            for (int i = 0; i < count; ++i) {
                // An empty date pool means random dates from 0 to 999, so most keys differ;
                // otherwise a date is drawn from the pool, which may hold no date.
                std::optional<double> date = c.dates.empty() ? std::optional<double>(random() % 1000)
                                                              : c.dates[random() % c.dates.size()];
                all.push_back(photo(c.names[random() % c.names.size()], date, i));
            }
            CaptureOrderedList ordered;
            for (std::size_t start = 0; start < all.size();) {
                // random() % 64 can be 0, so empty batches are added too; the min keeps the last
                // batch within the photos left.
                const std::size_t size = std::min<std::size_t>(all.size() - start, random() % 64);
                ordered.addBatch(std::vector<ImportMediaItem>(all.begin() + static_cast<std::ptrdiff_t>(start),
                                                              all.begin() + static_cast<std::ptrdiff_t>(start + size)));
                start += size;
            }
            auto expected = all;
            // The reference order comes from the scanner's own sort, run once over all photos in
            // the order they were added.
            ImportScannerStatics::sortByCaptureDateThenName(expected);
            ASSERT_EQ(ordered.size(), all.size());
            ASSERT_EQ(ids(ordered.items()), ids(expected)) << "round " << round;
            // take returns the same order and leaves the list empty.
            EXPECT_EQ(ids(ordered.take()), ids(expected));
            EXPECT_EQ(ordered.size(), 0U);
        }
    }
}

}  // namespace
}  // namespace capture_ordered_list_test
}  // namespace kelvora
