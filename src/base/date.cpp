/*
 * Converts between Date and ISO 8601 text. Formatting truncates to milliseconds, splits the time
 * into days and seconds with floor division, and maps days to a calendar date. Parsing checks each
 * field at its fixed position, reads an optional fraction and a required zone, and builds Unix
 * seconds from daysFromCivil minus the zone offset.
 */
#include "base/date.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

namespace kelvora {

namespace {

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
void civilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
    // Moves day 0 to a March 1 origin, so each computed year ends with its leap day; 146097 is the
    // number of days in 400 Gregorian years.
    z += 719468;
    // Subtracting 146096 first makes the division round toward negative infinity for days before
    // the origin.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // Computed years start in March, so January and February belong to the next calendar year.
    y = static_cast<int>(yy + (m <= 2));
}

long long daysFromCivil(int y, unsigned m, unsigned d) {
    // Reverse step: January and February count as months of the previous year, so the leap day
    // falls last.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The first instant of year 0000 and the first of year 10000 in Unix
// milliseconds: the span that four-digit years can show.
constexpr double earliestFormattableMs = -62167219200000.0;
constexpr double endOfFormattableMs = 253402300800000.0;

std::string format(double unix, bool millis) {
    // Truncate to whole milliseconds, allowing for the binary representation
    // of decimal fractions: 07.089 is stored as 07.08899999… and must not
    // print as 07.088. The allowance (1 µs) is above a double's resolution for
    // present-day times and far below a millisecond.
    const double flooredMs = std::floor(unix * 1000.0 + 1e-3);
    // NaN, infinities and times beyond four-digit years have no ISO 8601 form
    // (and would overflow the integer conversion below).
    if (!(flooredMs >= earliestFormattableMs && flooredMs < endOfFormattableMs))
        return std::string(Date::unformattableText);
    const long long totalMs = static_cast<long long>(flooredMs);
    // Both divisions round toward the past. Example: totalMs -500 gives secs -1 and ms 500, then
    // days -1 and rem 86399, which prints 23:59:59.500 of the previous day.
    long long secs = totalMs >= 0 ? totalMs / 1000 : -((-totalMs + 999) / 1000);
    int ms = static_cast<int>(totalMs - secs * 1000);
    long long days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    long long rem = secs - days * 86400;
    int y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days, y, m, d);
    // rem always lies in 0..86399 here, so hours, minutes and seconds are each two digits.
    auto base = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, rem / 3600, (rem / 60) % 60, rem % 60);
    if (millis) base += fmt::format(".{:03}", ms);
    base += 'Z';
    return base;
}

bool readInt(std::string_view s, std::size_t pos, std::size_t len, int& out) {
    // The bounds check comes first, so the digit loop never reads past the end. With at most four
    // checked digits, from_chars cannot fail.
    if (pos + len > s.size()) return false;
    for (std::size_t i = pos; i < pos + len; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    std::from_chars(s.data() + pos, s.data() + pos + len, out);
    return true;
}

}  // namespace

Date Date::now() {
    auto t = std::chrono::system_clock::now().time_since_epoch();
    return fromUnixTime(std::chrono::duration<double>(t).count());
}

std::string Date::iso8601() const { return format(unixTime(), false); }
std::string Date::iso8601WithFractionalSeconds() const { return format(unixTime(), true); }

std::optional<Date> Date::fromIso8601(std::string_view s) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    // The first readInt does its own bounds check, so s[4] is read only once the size check has
    // passed.
    if (!readInt(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !readInt(s, 5, 2, mo) || s[7] != '-' ||
        !readInt(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !readInt(s, 11, 2, h) || s[13] != ':' ||
        !readInt(s, 14, 2, mi) || s[16] != ':' || !readInt(s, 17, 2, se))
        return std::nullopt;
    // A seconds value of 60 is accepted and rolls into the next minute in the sum below.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
    std::size_t pos = 19;
    double fraction = 0;
    // Any number of fraction digits is read. ".089" adds 0.08 and 0.009, and a "." with no digit
    // after it is refused.
    if (pos < s.size() && s[pos] == '.') {
        std::size_t start = ++pos;
        double scale = 0.1;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            fraction += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    int offsetSeconds = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh = 0, om = 0;
        // readInt has covered the two hour digits, so only the colon's position still needs a
        // bounds check. Example: "+02:00" gives offsetSeconds 7200, which is subtracted so the
        // result is in UTC.
        if (!readInt(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !readInt(s, pos + 4, 2, om))
            return std::nullopt;
        offsetSeconds = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Any characters after the zone make the whole text invalid.
    if (pos != s.size()) return std::nullopt;
    long long days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // days is a long long, so days * 86400 cannot overflow for any four-digit year.
    double unix = static_cast<double>(days * 86400 + h * 3600 + mi * 60 + se - offsetSeconds) + fraction;
    return fromUnixTime(unix);
}

}  // namespace kelvora
