#pragma once
// The program's one pair of people-facing date formatters (the day and
// session-time formatters), in the process's time zone (localtime_r) and
// always in English, whatever the locale. Thread-safe.

#include <string>

#include "base/date.h"

namespace kelvora {

// "Dec 3, 2026": medium date style, no time (capture-day and session titles).
std::string formatMediumDate(Date date);
// "9:05 AM": short time style, 12-hour, no leading zero, a plain space before
// AM or PM, no date (times of a shoot session).
std::string formatShortTime(Date date);
// Both give Date::unformattableText for a date outside the years 0000 to 9999
// (or not a number).

}  // namespace kelvora
