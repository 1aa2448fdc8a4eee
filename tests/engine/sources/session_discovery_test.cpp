/*
 * Checks how import media items are grouped into shoot sessions. Items are sorted by capture date
 * and split where the gap between neighbours is above a threshold, and each session gets an id,
 * title and counts. Undated items are gathered into a trailing unknown-date session. The tests
 * also cover thumbnail picking and replacing one item's preview. The helper photo builds items
 * under /card with an optional time, and names reduces results to file names. The last test goes
 * through discover, which lists a real temporary folder and fails on a missing one.
 */
#include "engine/sources/session_discovery.h"

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sources_test_support.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace session_discovery_test {
namespace {

namespace fs = std::filesystem;

// Id and url are the same path; passing no time leaves captureDate unset, which is how undated
// items are made.
ImportMediaItem photo(const std::string& name, std::optional<double> unixTime) {
    ImportMediaItem i;
    i.id = i.url = fs::path("/card") / name;
    if (unixTime) i.captureDate = Date::fromUnixTime(*unixTime);
    return i;
}

std::vector<std::string> names(const std::vector<ImportMediaItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.url.filename().string());
    return out;
}

TEST(ShootSessions, SplitsOnlyWhenTheGapIsStrictlyGreater) {
    using ImportSessionDiscovery::sessions;
    EXPECT_TRUE(sessions({}, 4500).empty());
    // The fractional part checks that session ids use whole seconds: 1700000000.75 shows up as
    // 1700000000.
    const double t = 1700000000.75;
    // Both gaps are exactly 4500, equal to the threshold and not above it, so all three stay
    // together although c is 9000 after a. The id reads start second, session index, item count.
    auto together = sessions({photo("a.NEF", t), photo("b.NEF", t + 4500), photo("c.NEF", t + 9000)}, 4500);
    ASSERT_EQ(together.size(), 1u) << "gaps between neighbours, not from the start";
    EXPECT_EQ(together[0].id, "session-1700000000-0-3");
    EXPECT_EQ(together[0].title, "Session 1");
    EXPECT_EQ(together[0].duration(), 9000);
    EXPECT_EQ(together[0].rawPhotoCount, 3);

    // Given out of order, the items are sorted so a.NEF comes first; the 4501 gap, one above the
    // threshold, starts session 2 at 1700000000.75 + 4501, shown as 1700004501. Its only item is a
    // jpg, so rawPhotoCount is 0.
    auto split = sessions({photo("b.jpg", t + 4501), photo("a.NEF", t)}, 4500);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(names(split[0].items), std::vector<std::string>{"a.NEF"});
    EXPECT_EQ(split[1].id, "session-1700004501-1-1");
    EXPECT_EQ(split[1].title, "Session 2");
    EXPECT_EQ(split[1].rawPhotoCount, 0);
}

TEST(ShootSessions, EqualTimesByNameAndUndatedLast) {
    const double t = 1600000000;
    // IMG_10 and IMG_2 share a time and are ordered by name with numbers compared as numbers, so
    // IMG_2 comes first. late.jpg, 10000 later, forms session 2. The three undated items form
    // session index 2 with count 3, ordered the same way by name.
    auto s = ImportSessionDiscovery::sessions(
        {photo("x.jpg", std::nullopt), photo("IMG_10.NEF", t), photo("IMG_2.NEF", t), photo("late.jpg", t + 10000),
         photo("IMG_10.jpg", std::nullopt), photo("IMG_9.jpg", std::nullopt)},
        4500);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(names(s[0].items), (std::vector<std::string>{"IMG_2.NEF", "IMG_10.NEF"}));
    EXPECT_EQ(s[0].duration(), 0);
    EXPECT_EQ(s[0].id, "session-1600000000-0-2");
    EXPECT_EQ(s[1].title, "Session 2");
    EXPECT_EQ(s[2].id, "unknown-date-2-3");
    EXPECT_EQ(s[2].title, "Unknown date");
    EXPECT_TRUE(s[2].isUnknownDate);
    EXPECT_EQ(s[2].startDate, std::nullopt);
    EXPECT_EQ(s[2].endDate, std::nullopt);
    EXPECT_EQ(s[2].duration(), 0);
    EXPECT_EQ(names(s[2].items), (std::vector<std::string>{"IMG_9.jpg", "IMG_10.jpg", "x.jpg"}));

    // With only undated items, the unknown-date session takes index 0.
    auto undatedOnly = ImportSessionDiscovery::sessions({photo("a.jpg", std::nullopt), photo("b.jpg", std::nullopt)}, 4500);
    ASSERT_EQ(undatedOnly.size(), 1u);
    EXPECT_EQ(undatedOnly[0].id, "unknown-date-0-2");
}

TEST(ShootSessions, ThumbnailsAndPreviewUpdates) {
    std::vector<ImportMediaItem> seven, six;
    // Times 100 to 106, one second apart, keep all seven in a single session.
    for (int i = 0; i < 7; ++i) seven.push_back(photo(fmt::format("P{}.jpg", i), 100.0 + i));
    six.assign(seven.begin(), seven.begin() + 6);
    auto s7 = ImportSessionDiscovery::sessions(seven, 4500);
    auto s6 = ImportSessionDiscovery::sessions(six, 4500);
    // Seven items give six thumbnails with P3 left out; six items give all six.
    EXPECT_EQ(names(s7[0].thumbnailItems()),
              (std::vector<std::string>{"P0.jpg", "P1.jpg", "P2.jpg", "P4.jpg", "P5.jpg", "P6.jpg"}));
    EXPECT_EQ(s6[0].thumbnailItems().size(), 6u);

    ImportSessionDiscoveryResult result{"/card", s7, 7, 0};
    // A URL that matches no item gives a result equal to the original, both for the whole result
    // and for one session.
    EXPECT_EQ(result.updatingPreview("/card/none.jpg", fs::path("/p.jpg")), result);
    auto updated = result.updatingPreview("/card/P3.jpg", fs::path("/p.jpg"));
    EXPECT_EQ(updated.sessions[0].items[3].previewURL, fs::path("/p.jpg"));
    // Only the matching item changes; its neighbour still compares equal.
    EXPECT_EQ(updated.sessions[0].items[2], result.sessions[0].items[2]);
    EXPECT_EQ(s7[0].updatingPreview("/card/none.jpg", fs::path("/p.jpg")), s7[0]);
}

TEST(ShootSessions, DiscoverListsTheSourceAndSplitsIt) {
    test::ScopedTempDir tmp;
    // The last argument sets the file time, which becomes the capture date. A and B are 1000 apart
    // and stay together, while C is 7000 after B and starts a second session. So the default
    // threshold lies between those two gaps.
    test::makeFile(tmp / "card" / "DCIM" / "A.NEF", "a", 1000);
    test::makeFile(tmp / "card" / "DCIM" / "B.JPG", "b", 2000);
    test::makeFile(tmp / "card" / "DCIM" / "C.NEF", "c", 9000);
    auto result = ImportSessionDiscovery::discover(tmp / "card", ImportSessionDiscovery::defaultGapThreshold);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->totalPhotoCount, 3);
    EXPECT_EQ(result->rawPhotoCount, 2);
    ASSERT_EQ(result->sessions.size(), 2u);
    EXPECT_EQ(result->sessions[0].id, "session-1000-0-2");
    EXPECT_EQ(result->sessions[1].id, "session-9000-1-1");
    EXPECT_FALSE(result->sessions[0].items[0].cacheRevisionKey.empty());

    // A missing source fails before any grouping, and the error text names the path.
    auto missing = ImportSessionDiscovery::discover(tmp / "gone", 4500);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().description(), "Source folder or file not found: " + (tmp / "gone").string());
}

}  // namespace
}  // namespace session_discovery_test
}  // namespace kelvora
