#pragma once
// Locale-free number formatting for data and texts. Never uses the user's locale;
// thread-safe.

#include <cstdint>
#include <string>

namespace kelvora {

// Rounds to `decimals` places, halves away from zero (2.5 -> 3, -2.5 -> -3).
double roundHalfAwayFromZero(double value, int decimals = 0);

// Fixed notation with exactly `decimals` places after rounding halves away from
// zero; "-0.00" never appears (negative zero prints as zero).
std::string formatFixed(double value, int decimals);

// Plain decimal integer.
std::string formatInteger(std::int64_t value);

// Integer with "," between groups of three digits ("12,345").
std::string formatGroupedInteger(std::int64_t value);

}  // namespace kelvora
