// The people-facing date and time formatters: English under any locale, in
// the process's time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "base/date_format.h"
#include "support/german_locale.h"

namespace kelvora {
namespace date_formatters_test {
namespace {

class ScopedZone {
public:
    explicit ScopedZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedZone() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

TEST(DateFormatters, MediumDateAndShortTimeInTheLocalZone) {
    ScopedZone zone("America/New_York");
    test::ScopedGermanLocale german;
    ASSERT_TRUE(german.active());
    struct Case {
        const char* iso;
        const char* day;
        const char* time;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"2026-12-03T14:05:00Z", "Dec 3, 2026", "9:05 AM"},
             {"2026-12-04T04:59:00Z", "Dec 3, 2026", "11:59 PM"},  // still December 3 in New York
             {"2026-07-01T04:00:00Z", "Jul 1, 2026", "12:00 AM"},  // midnight, summer time
             {"2026-07-01T16:30:00Z", "Jul 1, 2026", "12:30 PM"},
         }) {
        SCOPED_TRACE(c.iso);
        const auto date = Date::fromIso8601(c.iso).value();
        EXPECT_EQ(formatMediumDate(date), c.day);
        EXPECT_EQ(formatShortTime(date), c.time);
    }
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300}) {
        EXPECT_EQ(formatMediumDate(Date{bad}), Date::unformattableText);
        EXPECT_EQ(formatShortTime(Date{bad}), Date::unformattableText);
    }
}

}  // namespace
}  // namespace date_formatters_test
}  // namespace kelvora
