/*
 * Checks the list-ordering helpers: byte-order sorts of text keys and positions, positions ordered
 * by distance from an anchor, relink candidates ordered by a value and then by photo count, and
 * photos grouped into capture-day options, newest first, in local time. ScopedTimeZone pins the
 * process zone, so local days are the same on every machine. The day grouping is compared with a
 * reference that works out each photo's day start on its own. The comparison is made in capture
 * order, after an interleave of the photos, and through the pointer form. The last test checks
 * that the date-options cache returns stored options for an equal key, whatever photos come with
 * it.
 */
#include "engine/review/import_workspace_list_orders.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/date_format.h"

namespace kelvora {
namespace import_workspace_list_orders_test {
namespace {

using namespace ImportWorkspaceListOrders;

// Pins the process time zone for one test and restores it afterwards.
class ScopedTimeZone {
public:
    // The old value is kept in an optional so that the destructor can tell an unset TZ from a set
    // one and restore exactly that. tzset makes the C library read TZ again, so local-time
    // conversions made after this line use the pinned zone.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Runs at the end of the scope, so the next test starts with the zone it had before. tzset is
    // called again so that the pinned zone does not stay in effect after the override.
    ~ScopedTimeZone() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was unset on entry, in which case the destructor unsets it again.
    std::optional<std::string> old_;
};

// The id is the name under a fixed folder. Leaving out the date gives a photo that the day
// grouping skips.
ImportMediaItem photo(const std::string& name, std::optional<Date> date = std::nullopt) {
    ImportMediaItem item;
    item.id = "/shoot/" + name;
    item.captureDate = date;
    return item;
}

// The items are undated photos named after the burst id with a running suffix, so two bursts built
// here differ only in their id and in the count passed as the second argument.
ImportBurstSummary burst(const std::string& id, int photos) {
    ImportBurstSummary summary;
    summary.id = id;
    for (int i = 0; i < photos; ++i) summary.items.push_back(photo(id + "_" + std::to_string(i)));
    return summary;
}

// Every helper maps an empty input to an empty result. For the distance sort, anchor 3 is not
// listed and nothing is returned.
TEST(ImportWorkspaceListOrdersTest, EmptyListsStayEmpty) {
    EXPECT_TRUE(sortedTextKeys({}).empty());
    EXPECT_TRUE(sortedPositions({}).empty());
    EXPECT_TRUE(sortedByDistance({}, 3).empty());
    EXPECT_TRUE(sortedRelinkCandidates({}).empty());
    EXPECT_TRUE(captureDateOptions({}).empty());
}

TEST(ImportWorkspaceListOrdersTest, TextKeysAndPositionsAscending) {
    // The order is plain byte order: 'B' (0x42) comes before 'a' (0x61), and "s10" comes before
    // "s2" because '1' is below '2'. Digits are not compared as numbers.
    EXPECT_EQ(sortedTextKeys({"b", "a", "B"}), (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(sortedTextKeys({"s10", "s2", "s1"}), (std::vector<std::string>{"s1", "s10", "s2"}));
    // Positions compare as signed integers, so -1 comes before 0.
    EXPECT_EQ(sortedPositions({9, -1, 4, 0}), (std::vector<std::int64_t>{-1, 0, 4, 9}));
}

TEST(ImportWorkspaceListOrdersTest, DistanceFromAnchorPrefersFollowing) {
    // Worked order for anchor 5: the anchor itself comes first, then at each distance the
    // following position before the preceding one (6 then 4, 7 then 3, 8 then 2). 9 and 10 have no
    // partner below, so they follow in ascending order.
    EXPECT_EQ(sortedByDistance({2, 3, 4, 5, 6, 7, 8, 9, 10}, 5),
              (std::vector<std::int64_t>{5, 6, 4, 7, 3, 8, 2, 9, 10}));
    // An anchor at the low end has nothing before it, so the result is the ascending list.
    EXPECT_EQ(sortedByDistance({0, 1, 2}, 0), (std::vector<std::int64_t>{0, 1, 2}));
    // The anchor need not be listed. From 9 the distances are 5, 7 and 9, which gives 4, 2, 0.
    EXPECT_EQ(sortedByDistance({4, 0, 2}, 9), (std::vector<std::int64_t>{4, 2, 0}));
}

TEST(ImportWorkspaceListOrdersTest, RelinkCandidates) {
    // The candidate with the larger second value (4) comes first even though its burst has one
    // photo. Between the two with 3, the twelve-photo burst comes before the eight-photo one.
    const auto sorted = sortedRelinkCandidates({{burst("eight", 8), 3}, {burst("twelve", 12), 3}, {burst("one", 1), 4}});
    ASSERT_EQ(sorted.size(), 3U);
    EXPECT_EQ(sorted[0].burst.id, "one");
    EXPECT_EQ(sorted[1].burst.id, "twelve");
    EXPECT_EQ(sorted[2].burst.id, "eight");

    // When both the value and the photo count are equal, the two candidates come out in the order
    // they were passed.
    const auto tied = sortedRelinkCandidates({{burst("first", 12), 3}, {burst("second", 12), 3}});
    EXPECT_EQ(tied[0].burst.id, "first");
    EXPECT_EQ(tied[1].burst.id, "second");
}

TEST(ImportWorkspaceListOrdersTest, CaptureDaysNewestFirstInLocalTime) {
    // Berlin is one hour ahead of UTC on these days, so a UTC time after 23:00 falls on the next
    // local day.
    ScopedTimeZone zone("Europe/Berlin");
    // 2026-03-14 23:30 and 2026-03-15 00:30 local (UTC+1).
    const Date lateEvening = *Date::fromIso8601("2026-03-14T22:30:00Z");
    const Date afterMidnight = *Date::fromIso8601("2026-03-14T23:30:00Z");
    // At 08:00 UTC this photo is at 09:00 local, on the same local day as lateEvening, so that day
    // counts two photos.
    const Date sameDay = *Date::fromIso8601("2026-03-14T08:00:00Z");

    const auto options = captureDateOptions(
        {photo("a", lateEvening), photo("b"), photo("c", afterMidnight), photo("d", sameDay)});
    // Photo b has no date and is skipped, so the four photos give two days, the later day first.
    ASSERT_EQ(options.size(), 2U);
    EXPECT_EQ(options[0].key, "2026-03-15");
    EXPECT_EQ(options[0].title, "Mar 15, 2026");
    EXPECT_EQ(options[0].count, 1);
    // The option's date is the local midnight that starts the day, which is 23:00 UTC on the day
    // before.
    EXPECT_EQ(options[0].date, *Date::fromIso8601("2026-03-14T23:00:00Z"));
    EXPECT_EQ(options[1].key, "2026-03-14");
    EXPECT_EQ(options[1].title, "Mar 14, 2026");
    EXPECT_EQ(options[1].count, 2);

    // Undated photos alone give no days at all.
    EXPECT_TRUE(captureDateOptions({photo("x"), photo("y")}).empty());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN timestamp is handled like a missing date and does not form a day of its own.
    EXPECT_TRUE(captureDateOptions({photo("z", Date{nan})}).empty());
}

// The days counted photo by photo, each photo's day start worked out on its own.
std::vector<CaptureDateOption> daysCountedPhotoByPhoto(const std::vector<ImportMediaItem>& items) {
    // Keyed by the day-start timestamp, so photos of one local day share a key and the map holds
    // the days in ascending time.
    std::map<double, std::int64_t> counts;
    for (const auto& item : items) {
        // The same skip rule as the helper under test: no date, or a timestamp that is not finite.
        if (!item.captureDate || !std::isfinite(item.captureDate->secondsSinceReferenceDate)) continue;
        ++counts[captureDayStart(*item.captureDate).secondsSinceReferenceDate];
    }
    std::vector<CaptureDateOption> options;
    // Reverse iteration turns the map's ascending order into newest day first.
    for (auto it = counts.rbegin(); it != counts.rend(); ++it) {
        const Date day{it->first};
        // The fields follow the option's order: key, title, day start, count.
        options.push_back({dayKey(day), formatMediumDate(day), day, it->second});
    }
    return options;
}

// Capture days, counted once per run of photos of one day, equal the days
// counted photo by photo: in capture order and shuffled, across daylight
// saving changes (one of them at midnight), with photos without a date.
TEST(ImportWorkspaceListOrdersTest, DaysCountedPerRunEqualDaysCountedPerPhoto) {
    // One time zone and a series of photos that starts at `first` and is spaced stepSeconds apart.
    struct Case {
        const char* zone;
        const char* first;  // UTC
        int photos;
        int stepSeconds;
    };
    // Worked span for the UTC case: 400 photos 431 s apart cover about 47.8 hours from 20:00, so
    // the runs break at two local midnights.
    const std::vector<Case> cases{
        {"UTC", "2026-03-13T20:00:00Z", 400, 431},
        {"America/New_York", "2026-03-07T12:00:00Z", 600, 997},        // spring forward on 8 March
        {"Europe/Berlin", "2026-10-24T18:00:00Z", 300, 1201},          // fall back on 25 October
        {"America/Santiago", "2026-09-04T20:00:00Z", 300, 1307},       // the clocks skip midnight on 6 September
        {"Asia/Kolkata", "2026-01-01T00:00:00Z", 200, 86'400 * 3 + 7},  // one photo every few days
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        ScopedTimeZone zone(c.zone);
        const Date first = *Date::fromIso8601(c.first);
        std::vector<ImportMediaItem> items;
        // Photos 5, 42, 79 and every 37th photo after them have no date, so undated photos sit
        // inside the runs.
        for (int i = 0; i < c.photos; ++i) {
            items.push_back(photo("p" + std::to_string(i),
                                  i % 37 == 5 ? std::nullopt
                                              : std::optional(Date::fromUnixTime(first.unixTime() + i * c.stepSeconds))));
        }
        const auto inOrder = daysCountedPhotoByPhoto(items);
        // At least two days, so every case crosses a day boundary.
        EXPECT_GE(inOrder.size(), 2U);
        EXPECT_EQ(captureDateOptions(items), inOrder);
        // Shuffled: days interleave, so the runs are short.
        std::vector<ImportMediaItem> shuffled;
        // Taking every seventh photo, from each start offset 0 to 6, uses each photo exactly once
        // and passes over all the days seven times. Each day is therefore met in up to seven
        // separate runs.
        for (int stride = 0; stride < 7; ++stride)
            for (std::size_t i = static_cast<std::size_t>(stride); i < items.size(); i += 7) shuffled.push_back(items[i]);
        EXPECT_EQ(captureDateOptions(shuffled), inOrder);
        // The pointer form has to give the same options as the value form. The pointers point into
        // `shuffled`, which is not changed after this.
        std::vector<const ImportMediaItem*> pointers;
        for (const auto& item : shuffled) pointers.push_back(&item);
        EXPECT_EQ(captureDateOptionsOf(pointers), inOrder);
    }
}

TEST(ImportWorkspaceListOrdersTest, DateOptionsCacheReturnsStoredOptionsForEqualKey) {
    ScopedTimeZone zone("UTC");
    ImportDateOptionsCache cache;
    // makeKey sorts the session ids, so both orders used below give equal keys.
    const auto key = ImportDateOptionsCache::makeKey(1, {"s2", "s1"});
    EXPECT_EQ(key.selectedSessionIDs, (std::vector<std::string>{"s1", "s2"}));

    const std::vector<ImportMediaItem> first{photo("a", *Date::fromIso8601("2026-01-02T10:00:00Z"))};
    const std::vector<ImportMediaItem> second{photo("b", *Date::fromIso8601("2026-05-06T10:00:00Z"))};
    EXPECT_EQ(cache.options(key, first)[0].key, "2026-01-02");
    // This key equals the first one, so the options stored by the first call come back, not
    // options worked out from `second`.
    EXPECT_EQ(cache.options(ImportDateOptionsCache::makeKey(1, {"s1", "s2"}), second)[0].key, "2026-01-02");
    // A different first argument gives a different key, so the options are worked out from
    // `second`.
    EXPECT_EQ(cache.options(ImportDateOptionsCache::makeKey(2, {"s1", "s2"}), second)[0].key, "2026-05-06");
}

}  // namespace
}  // namespace import_workspace_list_orders_test
}  // namespace kelvora
