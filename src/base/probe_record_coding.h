#pragma once
// Keyed JSON for the report records of the opened-burst and QA probes. A
// record lists its fields once, in a `fields(record, f)` overload found by
// argument-dependent lookup; encoding and decoding both walk that list.
// Absent optionals are left out; decoding requires every other key. Paths
// (the keys the conventions name) go through the path encoding, so a name
// that is not UTF-8 never stops a report. An enumeration E needs
// `toString(E)`, and with the probes' conventions
// `enumFromString(std::type_identity<E>, std::string_view)` returning an
// optional E. The AI probe's report uses the same coding with its own
// conventions, and so does the in-app UI probe's report. Header-only; pure.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace kelvora::ProbeRecordCoding {

// The opened-burst and QA probes' conventions: which keys hold paths, and how
// an enumeration's text is read. A report with other keys or enumeration
// texts passes its own struct of the same shape as `C`.
struct ProbeConventions {
    static bool isPathKey(std::string_view key) {
        return key == "sourcePath" || key == "source_path" || key == "rawThumbnailCachePath" ||
               key == "fullPreviewCachePath";
    }
    template <class E> static json::JsonResult<E> decodeEnum(const nlohmann::json& v, std::string_view key) {
        auto text = json::value<std::string>(v, key);
        if (!text) return std::unexpected(text.error());
        auto decoded = enumFromString(std::type_identity<E>{}, *text);
        if (!decoded) return std::unexpected(json::JsonError{"\"" + std::string(key) + "\" has an unknown value."});
        return *decoded;
    }
};

template <class T> constexpr bool isRecord = requires(T& t) { fields(t, [](const char*, auto&) {}); };
template <class T> constexpr bool isOptional = false;
template <class T> constexpr bool isOptional<std::optional<T>> = true;
template <class T> constexpr bool isVector = false;
template <class T> constexpr bool isVector<std::vector<T>> = true;

template <class C = ProbeConventions, class T> nlohmann::json encode(const T& value);

template <class C, class T> nlohmann::json encodeField(std::string_view key, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (C::isPathKey(key)) return json::encodePath(value);
    }
    return encode<C>(value);
}

template <class C, class T> nlohmann::json encode(const T& value) {
    if constexpr (isRecord<T>) {
        nlohmann::json object = nlohmann::json::object();
        fields(value, [&](const char* key, const auto& field) {
            using Field = std::remove_cvref_t<decltype(field)>;
            if constexpr (isOptional<Field>) {
                if (field) object[key] = encodeField<C>(key, *field);
            } else {
                object[key] = encodeField<C>(key, field);
            }
        });
        return object;
    } else if constexpr (isVector<T>) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& element : value) array.push_back(encode<C>(element));
        return array;
    } else if constexpr (std::is_enum_v<T>) {
        return std::string(toString(value));
    } else {
        return value;
    }
}

template <class T, class C = ProbeConventions> json::JsonResult<T> decodeValue(const nlohmann::json& v, std::string_view key);

template <class T, class C = ProbeConventions> json::JsonResult<T> decodeRecord(const nlohmann::json& v, std::string_view what) {
    if (auto object = json::expectObject(v, what); !object) return std::unexpected(object.error());
    T record;
    std::optional<json::JsonError> error;
    fields(record, [&](const char* key, auto& field) {
        if (error) return;
        using Field = std::remove_cvref_t<decltype(field)>;
        auto it = v.find(key);
        const bool missing = it == v.end() || it->is_null();
        if constexpr (isOptional<Field>) {
            if (missing) return;
            auto decoded = decodeValue<typename Field::value_type, C>(*it, key);
            if (!decoded) error = decoded.error();
            else field = std::move(*decoded);
        } else {
            if (missing) {
                error = json::JsonError{"The required key \"" + std::string(key) + "\" is missing."};
                return;
            }
            auto decoded = decodeValue<Field, C>(*it, key);
            if (!decoded) error = decoded.error();
            else field = std::move(*decoded);
        }
    });
    if (error) return std::unexpected(*error);
    return record;
}

template <class T, class C> json::JsonResult<T> decodeValue(const nlohmann::json& v, std::string_view key) {
    if constexpr (isRecord<T>) {
        return decodeRecord<T, C>(v, key);
    } else if constexpr (isVector<T>) {
        if (!v.is_array()) return std::unexpected(json::JsonError{"\"" + std::string(key) + "\" is not an array."});
        T list;
        for (const auto& element : v) {
            auto decoded = decodeValue<typename T::value_type, C>(element, key);
            if (!decoded) return std::unexpected(decoded.error());
            list.push_back(std::move(*decoded));
        }
        return list;
    } else if constexpr (std::is_enum_v<T>) {
        return C::template decodeEnum<T>(v, key);
    } else if constexpr (std::is_same_v<T, std::string>) {
        auto text = json::value<T>(v, key);
        if (!text || !C::isPathKey(key)) return text;
        return json::decodePath(*text, key);
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return v;
    } else {
        return json::value<T>(v, key);
    }
}

}  // namespace kelvora::ProbeRecordCoding
