#pragma once
// Helpers shared by the JSON coding, equality and hashing of the core records.
//
// Hashing agrees with the records' equality: doubles compare as numbers, so
// -0.0 hashes like 0.0 (a NaN equals nothing, so its hash is free); an absent
// optional hashes differently from every present value. The reading helpers
// are strict: a missing or null required key or a wrong JSON type fails with a
// json::JsonError (enumerations read through enum_strings.h). Included only by
// the records' source files. Thread-safe (no state).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/date.h"
#include "base/json.h"
#include "engine/core/value_hash.h"

namespace kelvora::record_coding {

using kelvora::hashCombine;
using kelvora::hashDouble;

inline void hashField(std::size_t& seed, double value) { hashCombine(seed, hashDouble(value)); }
inline void hashField(std::size_t& seed, bool value) { hashCombine(seed, value ? 1u : 2u); }
inline void hashField(std::size_t& seed, std::int64_t value) { hashCombine(seed, std::hash<std::int64_t>{}(value)); }
inline void hashField(std::size_t& seed, const std::string& value) { hashCombine(seed, std::hash<std::string>{}(value)); }
inline void hashField(std::size_t& seed, const Date& value) { hashField(seed, value.secondsSinceReferenceDate); }

// Declared first so that each template sees every overload.
template <class T>
    requires std::is_enum_v<T>
void hashField(std::size_t& seed, T value);
template <class T>
    requires(!std::is_enum_v<T>)
void hashField(std::size_t& seed, const T& value);
template <class T> void hashField(std::size_t& seed, const std::optional<T>& value);
template <class T> void hashField(std::size_t& seed, const std::vector<T>& values);

template <class T>
    requires std::is_enum_v<T>
void hashField(std::size_t& seed, T value) {
    hashCombine(seed, std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(value)));
}

// Any other type hashes through its std::hash specialisation.
template <class T>
    requires(!std::is_enum_v<T>)
void hashField(std::size_t& seed, const T& value) {
    hashCombine(seed, std::hash<T>{}(value));
}

template <class T> void hashField(std::size_t& seed, const std::optional<T>& value) {
    hashCombine(seed, value ? 0x51u : 0xa3u);
    if (value) hashField(seed, *value);
}

template <class T> void hashField(std::size_t& seed, const std::vector<T>& values) {
    hashCombine(seed, values.size());
    for (const auto& v : values) hashField(seed, v);
}

template <class... Fields> std::size_t hashFields(const Fields&... fields) {
    std::size_t seed = 0;
    (hashField(seed, fields), ...);
    return seed;
}

// Rounds to the nearest integer, halves away from zero; none when the value is
// not finite or the result does not fit a signed 64-bit integer.
inline std::optional<std::int64_t> roundedInteger(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    double r = std::round(value);
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(r);
}

// ----------------------------------------------------------------- reading

inline json::JsonError notAnObject(std::string_view what) {
    return json::JsonError{fmt::format("The {} is not a JSON object.", what)};
}

inline json::JsonResult<Date> dateValue(const nlohmann::json& v, std::string_view key) {
    auto seconds = json::value<double>(v, key);
    if (!seconds) return std::unexpected(seconds.error());
    return Date{*seconds};
}

inline json::JsonResult<Date> requiredDate(const nlohmann::json& object, std::string_view key) {
    auto seconds = json::required<double>(object, key);
    if (!seconds) return std::unexpected(seconds.error());
    return Date{*seconds};
}

inline json::JsonResult<std::optional<Date>> optionalDate(const nlohmann::json& object, std::string_view key) {
    auto seconds = json::optional<double>(object, key);
    if (!seconds) return std::unexpected(seconds.error());
    if (!*seconds) return std::optional<Date>{};
    return std::optional<Date>{Date{**seconds}};
}

// The error of a nested value, named by where it sits ("scores: ...").
inline json::JsonError nestedError(std::string_view where, const json::JsonError& inner) {
    return json::JsonError{fmt::format("{}: {}", where, inner.description())};
}

// Reads the value under `key` with `decode` (a function from the JSON value to
// a JsonResult); a missing key or null fails.
template <class Decode>
auto requiredWith(const nlohmann::json& object, std::string_view key, Decode decode)
    -> decltype(decode(object)) {
    auto v = json::required<nlohmann::json>(object, key);
    if (!v) return std::unexpected(v.error());
    auto decoded = decode(*v);
    if (!decoded) return std::unexpected(nestedError(key, decoded.error()));
    return decoded;
}

// As requiredWith, but a missing key or null gives none.
template <class Decode>
auto optionalWith(const nlohmann::json& object, std::string_view key, Decode decode)
    -> json::JsonResult<std::optional<typename decltype(decode(object))::value_type>> {
    using T = typename decltype(decode(object))::value_type;
    auto v = json::optional<nlohmann::json>(object, key);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<T>{};
    auto decoded = decode(**v);
    if (!decoded) return std::unexpected(nestedError(key, decoded.error()));
    return std::optional<T>{std::move(*decoded)};
}

// ----------------------------------------------------------------- writing

// Writes `value` under `key` only when present (absent keys are left out).
template <class Json, class T, class Convert>
void putOptional(Json& object, const char* key, const std::optional<T>& value, Convert convert) {
    if (value) object[key] = convert(*value);
}

template <class Json, class T> void putOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

template <class Json> void putOptionalDate(Json& object, const char* key, const std::optional<Date>& value) {
    if (value) object[key] = value->secondsSinceReferenceDate;
}

}  // namespace kelvora::record_coding

// Shortcut for a step of a decoder: evaluates a JsonResult expression, returns
// its error from the enclosing function, else binds the value.
#define KELVORA_TRY_ASSIGN(target, expression)              \
    do {                                                    \
        auto kelvora_try_result_ = (expression);            \
        if (!kelvora_try_result_)                           \
            return std::unexpected(kelvora_try_result_.error()); \
        target = std::move(*kelvora_try_result_);           \
    } while (0)
