#pragma once
// String forms of the closed enumerations that records store and pass around.
//
// Every enumeration specialises `EnumStrings<E>` with its type name and a table
// of (case, string form) pairs in declaration order. Enumerations that list
// their cases also carry `allCases`; an enumeration that accepts strings
// written by earlier versions when decoding JSON carries `olderStrings`.
// The functions below then give, for every such enumeration:
//   toString(e)            the exact stored string (also the `id`)
//   fromString<E>(s)       the case whose string equals `s` exactly, or none
//   allCases<E>()          the listed cases in declaration order
//   decodeEnum<E>(json)    a JSON string turned into a case (older strings
//                          mapped where the enumeration has them)
//   requiredEnum / optionalEnum   the same for a key of a JSON object
// Comparison is exact: case-sensitive, no trimming. Plain values; any thread.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/json.h"

namespace kelvora {

template <class E> struct EnumCase {
    E value;
    std::string_view string;
};

template <class E> struct EnumStrings;  // specialised once per enumeration

template <class E>
concept StringEnum = requires {
    { EnumStrings<E>::typeName } -> std::convertible_to<std::string_view>;
    EnumStrings<E>::cases;
};

template <class E>
concept ListedStringEnum = StringEnum<E> && requires { EnumStrings<E>::allCases; };

// The case values of a table, in table order; used to build `allCases`.
template <class E, std::size_t N> constexpr std::array<E, N> enumCaseValues(const std::array<EnumCase<E>, N>& cases) {
    std::array<E, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = cases[i].value;
    return out;
}

template <StringEnum E> constexpr std::string_view toString(E value) {
    for (const auto& c : EnumStrings<E>::cases)
        if (c.value == value) return c.string;
    return {};  // only for a value outside the declared cases
}

template <StringEnum E> constexpr std::optional<E> fromString(std::string_view string) {
    for (const auto& c : EnumStrings<E>::cases)
        if (c.string == string) return c.value;
    return std::nullopt;
}

template <ListedStringEnum E> constexpr std::span<const E> allCases() {
    return std::span<const E>(EnumStrings<E>::allCases);
}

// Why a JSON value did not decode as an enumeration case.
struct EnumDecodingError {
    enum class Kind {
        typeMismatch,   // the value is not a JSON string
        dataCorrupted,  // the string names no case
    };
    Kind kind;
    std::string debugDescription;
    std::string description() const { return debugDescription; }
};

namespace enum_detail {
// The string held by `value`, or the type-mismatch error naming `typeName`.
std::expected<std::string, EnumDecodingError> jsonString(const nlohmann::json& value, std::string_view typeName);
// Object lookup for requiredEnum/optionalEnum: the value under `key`, or null
// when the key is missing; fails when `object` is not an object.
json::JsonResult<const nlohmann::json*> member(const nlohmann::json& object, std::string_view key);
bool isNull(const nlohmann::json& value);
EnumDecodingError unknownString(std::string_view typeName, std::string_view string);
json::JsonError keyError(const EnumDecodingError& error, std::string_view key);
json::JsonError missingKey(std::string_view key);
}  // namespace enum_detail

// A case from a single JSON string. A non-string fails with `typeMismatch`; a
// string naming no case fails with `dataCorrupted`, described as
// "Unknown <TypeName>: <string>". Strings in the enumeration's `olderStrings`
// map to their cases first.
template <StringEnum E> std::expected<E, EnumDecodingError> decodeEnum(const nlohmann::json& value) {
    auto string = enum_detail::jsonString(value, EnumStrings<E>::typeName);
    if (!string) return std::unexpected(std::move(string.error()));
    if constexpr (requires { EnumStrings<E>::olderStrings; }) {
        for (const auto& c : EnumStrings<E>::olderStrings)
            if (c.string == *string) return c.value;
    }
    if (auto e = fromString<E>(*string)) return *e;
    return std::unexpected(enum_detail::unknownString(EnumStrings<E>::typeName, *string));
}

// The case under `key` of a JSON object; a missing key or null fails.
template <StringEnum E> json::JsonResult<E> requiredEnum(const nlohmann::json& object, std::string_view key) {
    auto member = enum_detail::member(object, key);
    if (!member) return std::unexpected(member.error());
    if (*member == nullptr || enum_detail::isNull(**member))
        return std::unexpected(enum_detail::missingKey(key));
    auto e = decodeEnum<E>(**member);
    if (!e) return std::unexpected(enum_detail::keyError(e.error(), key));
    return *e;
}

// The case under `key` of a JSON object; a missing key or null gives none.
template <StringEnum E>
json::JsonResult<std::optional<E>> optionalEnum(const nlohmann::json& object, std::string_view key) {
    auto member = enum_detail::member(object, key);
    if (!member) return std::unexpected(member.error());
    if (*member == nullptr || enum_detail::isNull(**member)) return std::optional<E>{};
    auto e = decodeEnum<E>(**member);
    if (!e) return std::unexpected(enum_detail::keyError(e.error(), key));
    return std::optional<E>{*e};
}

}  // namespace kelvora
