#include "base/date_format.h"

#include <cmath>
#include <ctime>
#include <optional>

#include <fmt/format.h>

namespace kelvora {

namespace {

// The local calendar fields of a date; none when it has no such day.
std::optional<std::tm> localFields(Date date) {
    const double unix = std::floor(date.unixTime());
    // Years 0000 to 9999 only, as the ISO forms of Date.
    if (!(unix >= -62167219200.0 && unix < 253402300800.0)) return std::nullopt;
    const auto t = static_cast<std::time_t>(unix);
    std::tm local{};
    if (!localtime_r(&t, &local)) return std::nullopt;
    return local;
}

constexpr const char* englishMonthAbbreviations[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string formatMediumDate(Date date) {
    const auto local = localFields(date);
    if (!local || local->tm_mon < 0 || local->tm_mon > 11) return std::string(Date::unformattableText);
    return fmt::format("{} {}, {}", englishMonthAbbreviations[local->tm_mon], local->tm_mday, local->tm_year + 1900);
}

std::string formatShortTime(Date date) {
    const auto local = localFields(date);
    if (!local) return std::string(Date::unformattableText);
    const int hour12 = local->tm_hour % 12 == 0 ? 12 : local->tm_hour % 12;
    return fmt::format("{}:{:02} {}", hour12, local->tm_min, local->tm_hour < 12 ? "AM" : "PM");
}

}  // namespace kelvora
