/*
 * Holds the non-template helpers behind decodeEnum, requiredEnum and optionalEnum, so the header
 * needs only the JSON forward declaration and keeps fmt out.
 */
#include "engine/core/enum_strings.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kelvora::enum_detail {

std::expected<std::string, EnumDecodingError> jsonString(const nlohmann::json& value, std::string_view typeName) {
    if (!value.is_string())
        return std::unexpected(EnumDecodingError{EnumDecodingError::Kind::typeMismatch,
                                                 fmt::format("Expected a string for {}.", typeName)});
    return value.get<std::string>();
}

// Three outcomes: an error when object is not an object, a null pointer when the key is absent,
// otherwise a pointer into object that is valid only while object lives unchanged.
json::JsonResult<const nlohmann::json*> member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::unexpected(json::JsonError{"The JSON value is not an object."});
    auto it = object.find(key);
    if (it == object.end()) return static_cast<const nlohmann::json*>(nullptr);
    return &*it;
}

bool isNull(const nlohmann::json& value) { return value.is_null(); }

EnumDecodingError unknownString(std::string_view typeName, std::string_view string) {
    return EnumDecodingError{EnumDecodingError::Kind::dataCorrupted, fmt::format("Unknown {}: {}", typeName, string)};
}

// A type mismatch is reworded around the key name; an unknown string keeps its own text, such as
// "Unknown <TypeName>: x".
json::JsonError keyError(const EnumDecodingError& error, std::string_view key) {
    if (error.kind == EnumDecodingError::Kind::typeMismatch)
        return json::JsonError{fmt::format("The value of \"{}\" is not a string.", key)};
    return json::JsonError{error.debugDescription};
}

json::JsonError missingKey(std::string_view key) {
    return json::JsonError{fmt::format("The required key \"{}\" is missing.", key)};
}

}  // namespace kelvora::enum_detail
