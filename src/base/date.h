#pragma once
// Points in time as stored by every record: seconds since 2001-01-01T00:00:00Z,
// a double. Plain value; thread-safe.

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

struct Date {
    // Seconds between the Unix epoch and 2001-01-01T00:00:00Z.
    static constexpr double unixEpochOffset = 978307200.0;

    double secondsSinceReferenceDate = 0;

    static Date now();
    static Date fromUnixTime(double secondsSince1970) { return Date{secondsSince1970 - unixEpochOffset}; }
    double unixTime() const { return secondsSinceReferenceDate + unixEpochOffset; }
    Date addingSeconds(double s) const { return Date{secondsSinceReferenceDate + s}; }
    double secondsSince(Date other) const { return secondsSinceReferenceDate - other.secondsSinceReferenceDate; }

    // The text of both forms below for a date that has none: not a number,
    // infinite, or outside the years 0000 to 9999.
    static constexpr std::string_view unformattableText = "invalid-date";
    // "2026-12-12T14:08:00Z" (whole seconds, truncated toward the past).
    std::string iso8601() const;
    // "2026-12-12T14:08:00.123Z" (milliseconds, truncated toward the past).
    std::string iso8601WithFractionalSeconds() const;
    // Reads "YYYY-MM-DDTHH:MM:SS[.fff…](Z|±HH:MM)"; nothing else.
    static std::optional<Date> fromIso8601(std::string_view text);

    friend auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace kelvora
