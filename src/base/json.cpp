/*
 * Reads and writes JSON on top of nlohmann::json without exceptions. Typed readers turn one member
 * into a JsonResult that holds either the value or a message naming the key. parse checks the
 * nesting depth of the text before the library parser sees it. A recursive writer produces the
 * bytes itself, and one writeValue template serves both nlohmann::json and ordered_json. Path
 * fields pass through encodePath and decodePath, which carry any byte string in a UTF-8 string
 * that has a single stored form. No function keeps state between calls.
 */
#include "base/json.h"
#include "base/json_sorted.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace kelvora::json {

namespace {

// Builds the shared message for a value of the wrong type or range; `what` is the key or the
// caller's label, quoted in the text.
JsonError typeError(std::string_view what, std::string_view expected) {
    return JsonError{fmt::format("The value of \"{}\" is not {}.", what, expected)};
}

// Converts a JSON number to Int, accepting integers inside Int's range and doubles that are finite
// and whole; any other JSON type, such as a boolean or a string, fails.
template <class Int> JsonResult<Int> readInteger(const nlohmann::json& v, std::string_view what) {
    if (v.is_number_integer()) {
        // nlohmann stores non-negative parsed integers as unsigned, so they arrive here as uint64
        // first: for Int = int, 3000000000 exceeds 2147483647 and is refused.
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
                return std::unexpected(typeError(what, "an integer in range"));
            return static_cast<Int>(u);
        }
        auto i = v.get<std::int64_t>();
        // A value held as signed may still be positive; an unsigned Int refuses negatives, and the
        // second check catches positives above its maximum, e.g. 5000000000 for std::uint32_t.
        if constexpr (std::is_unsigned_v<Int>) {
            if (i < 0) return std::unexpected(typeError(what, "an integer in range"));
            if (static_cast<std::uint64_t>(i) > std::numeric_limits<Int>::max())
                return std::unexpected(typeError(what, "an integer in range"));
        } else {
            if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max())
                return std::unexpected(typeError(what, "an integer in range"));
        }
        return static_cast<Int>(i);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // 2^63 and 2^64 are exact doubles; the bounds keep the cast defined.
        constexpr double hi = std::is_unsigned_v<Int> && sizeof(Int) == 8 ? 18446744073709551616.0
                              : sizeof(Int) == 8                         ? 9223372036854775808.0
                                  : static_cast<double>(std::numeric_limits<Int>::max()) + 1.0;
        // For an unsigned Int lo is 0, so -1.0 is refused; for int64 it is -2^63, which is an
        // exact double.
        constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
        // A double passes only when it is whole and inside [lo, hi): for int, hi is 2147483648.0,
        // so 2147483647.0 converts and 2147483648.0 fails before the cast could overflow.
        if (!std::isfinite(d) || std::trunc(d) != d || d < lo || d >= hi)
            return std::unexpected(typeError(what, "an integer"));
        return static_cast<Int>(d);
    }
    return std::unexpected(typeError(what, "an integer"));
}

}  // namespace

// Dispatches on T at compile time: double accepts any JSON number including integers,
// nlohmann::json accepts anything but null, and every other T goes through readInteger.
template <class T> JsonResult<T> value(const nlohmann::json& v, std::string_view what) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) return std::unexpected(typeError(what, "a boolean"));
        return v.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return std::unexpected(typeError(what, "a string"));
        return v.get<std::string>();
    } else if constexpr (std::is_same_v<T, double>) {
        if (!v.is_number()) return std::unexpected(typeError(what, "a number"));
        return v.get<double>();
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        if (v.is_null()) return std::unexpected(typeError(what, "present"));
        return v;
    } else {
        return readInteger<T>(v, what);
    }
}

// Null counts the same as an absent key, and a non-object fails before any lookup, so an array
// passed by mistake reports that instead of a missing key.
template <class T> JsonResult<T> required(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::unexpected(JsonError{"The JSON value is not an object."});
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::unexpected(JsonError{fmt::format("The required key \"{}\" is missing.", key)});
    return value<T>(*it, key);
}

template <class T> JsonResult<std::optional<T>> optional(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::unexpected(JsonError{"The JSON value is not an object."});
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<T>{};
    auto v = value<T>(*it, key);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>{std::move(*v)};
}

// The templates are defined only in this file, so each supported T needs an explicit instantiation
// here; any other T declared through the header would fail to link.
#define KELVORA_JSON_INSTANTIATE(T)                                                           \
    template JsonResult<T> value<T>(const nlohmann::json&, std::string_view);                \
    template JsonResult<T> required<T>(const nlohmann::json&, std::string_view);             \
    template JsonResult<std::optional<T>> optional<T>(const nlohmann::json&, std::string_view);
KELVORA_JSON_INSTANTIATE(bool)
KELVORA_JSON_INSTANTIATE(std::string)
KELVORA_JSON_INSTANTIATE(std::int64_t)
KELVORA_JSON_INSTANTIATE(int)
KELVORA_JSON_INSTANTIATE(std::uint32_t)
KELVORA_JSON_INSTANTIATE(std::uint64_t)
KELVORA_JSON_INSTANTIATE(double)
KELVORA_JSON_INSTANTIATE(nlohmann::json)
#undef KELVORA_JSON_INSTANTIATE

JsonResult<void> expectObject(const nlohmann::json& v, std::string_view what) {
    if (!v.is_object()) return std::unexpected(typeError(what, "an object"));
    return {};
}

namespace {

// Whether the arrays and objects of `text` nest deeper than `limit`: one pass
// over the bytes, brackets inside strings not counted. Text that is not JSON
// may be judged either way; the parser refuses it anyway.
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the next byte, so an escaped quote does not end the string; in the
            // string text a\"[ the bracket stays inside the string and is not counted.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            // Depth counts open containers, the outermost as 1: with limit 32, a 33rd unclosed [
            // or { returns true at once, and the rest of the text is not scanned.
            if (++depth > limit) return true;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return false;
}

// The scan runs before the library parser, so text nested too deep is refused without building any
// value; kUnlimitedNestingDepth skips the scan entirely.
template <class Json> JsonResult<Json> parseAny(std::string_view text, const ParseOptions& options) {
    if (options.maximumDepth != kUnlimitedNestingDepth && nestsDeeperThan(text, options.maximumDepth))
        return std::unexpected(
            JsonError{fmt::format("The data nests deeper than {} levels.", options.maximumDepth)});
    auto v = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return std::unexpected(JsonError{"The data is not valid JSON."});
    return v;
}

}  // namespace

JsonResult<nlohmann::json> parse(std::string_view text, const ParseOptions& options) {
    return parseAny<nlohmann::json>(text, options);
}

JsonResult<nlohmann::ordered_json> parseOrdered(std::string_view text, const ParseOptions& options) {
    return parseAny<nlohmann::ordered_json>(text, options);
}

std::string formatJsonNumber(double value) {
    if (value == 0) return "0";  // also -0
    // Below 2^53 every whole double is exact and fits int64, so 1e15 prints as 1000000000000000;
    // larger or fractional values such as 1e300 or 0.1 take to_chars' shortest round-trip form.
    if (std::trunc(value) == value && std::fabs(value) < 9007199254740992.0)
        return fmt::format("{}", static_cast<std::int64_t>(value));
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

namespace {

// Only bytes below 0x20, the quote and the backslash are escaped, plus the slash when asked; bytes
// 0x80 and above pass through raw, because the string has already been checked as UTF-8.
bool needsEscape(unsigned char c, bool escapeSlashes) {
    return c < 0x20 || c == '"' || c == '\\' || (c == '/' && escapeSlashes);
}

bool writeString(std::string& out, std::string_view s, bool escapeSlashes) {
    // Validation happens before anything is appended, so a failure leaves `out` untouched.
    if (!utf8::isValid(s)) return false;
    out.push_back('"');
    // Runs that need no escape are appended whole.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!needsEscape(c, escapeSlashes)) continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '/': out += "\\/"; break;
        default: out += fmt::format("\\u{:04x}", c);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
    return true;
}

// nlohmann::json keeps its object keys in byte order already.
template <class Json> constexpr bool isSortedObject = std::is_same_v<Json, nlohmann::json>;

// Recursively appends `v` at the given depth and returns false at the first value it cannot write;
// the partial output is left for the caller to discard.
template <class Json>
bool writeValue(std::string& out, const Json& v, const WriteOptions& o, int depth, bool sortKeys = false) {
    // The top value is at depth 0, so any value reached at depth 256 fails, including a scalar
    // inside 256 nested arrays; this bounds the recursion.
    if (static_cast<std::size_t>(depth) >= kMaximumWriteDepth) return false;
    auto newline = [&](int d) {
        if (!o.pretty) return;
        out.push_back('\n');
        out.append(static_cast<std::size_t>(d) * 2, ' ');
    };
    switch (v.type()) {
    case nlohmann::json::value_t::null: out += "null"; return true;
    case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; return true;
    case nlohmann::json::value_t::number_integer:
        fmt::format_to(std::back_inserter(out), "{}", v.template get<std::int64_t>());
        return true;
    case nlohmann::json::value_t::number_unsigned:
        fmt::format_to(std::back_inserter(out), "{}", v.template get<std::uint64_t>());
        return true;
    case nlohmann::json::value_t::number_float: {
        double d = v.template get<double>();
        if (!std::isfinite(d)) return false;
        out += formatJsonNumber(d);
        return true;
    }
    case nlohmann::json::value_t::string: return writeString(out, v.template get_ref<const std::string&>(), o.escapeSlashes);
    case nlohmann::json::value_t::array: {
        out.push_back('[');
        // Empty containers print as [] or {} with no newline, even in pretty mode.
        if (v.empty()) { out.push_back(']'); return true; }
        bool first = true;
        for (const auto& e : v) {
            if (!first) out.push_back(',');
            first = false;
            newline(depth + 1);
            if (!writeValue(out, e, o, depth + 1, sortKeys)) return false;
        }
        newline(depth);
        out.push_back(']');
        return true;
    }
    case nlohmann::json::value_t::object: {
        out.push_back('{');
        if (v.empty()) { out.push_back('}'); return true; }
        bool first = true;
        auto member = [&](const std::string& key, const Json& value) {
            if (!first) out.push_back(',');
            first = false;
            newline(depth + 1);
            if (!writeString(out, key, o.escapeSlashes)) return false;
            out += o.pretty ? " : " : ":";
            return writeValue(out, value, o, depth + 1, sortKeys);
        };
        // For ordered_json with sortKeys set, the members are sorted through pointers, so no copy
        // of the value is made; std::string's < gives byte order. nlohmann::json skips this branch
        // because it already iterates its keys in that order.
        if (sortKeys && !isSortedObject<Json>) {
            // Byte order of the keys, as nlohmann::json keeps them.
            std::vector<const typename Json::object_t::value_type*> members;
            members.reserve(v.size());
            for (const auto& entry : v.template get_ref<const typename Json::object_t&>()) members.push_back(&entry);
            std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
            for (const auto* entry : members)
                if (!member(entry->first, entry->second)) return false;
        } else {
            for (auto it = v.begin(); it != v.end(); ++it)
                if (!member(it.key(), it.value())) return false;
        }
        newline(depth);
        out.push_back('}');
        return true;
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded: return false;
    }
    return false;
}

// Writes after the existing text of `out` and, on failure, truncates back to the starting size so
// no partial value remains.
template <class Json>
JsonResult<void> appendAny(std::string& out, const Json& value, const WriteOptions& options, bool sortKeys) {
    const std::size_t start = out.size();
    if (!writeValue(out, value, options, 0, sortKeys)) {
        out.resize(start);
        return std::unexpected(JsonError{"The value cannot be written as JSON (non-finite number, text that is not UTF-8, binary data, or nesting too deep)."});
    }
    if (options.trailingNewline) out.push_back('\n');
    return {};
}

// Builds into a fresh string, so a failed write just drops it; sortKeys keeps its default here, so
// ordered_json keeps its insertion order.
template <class Json> JsonResult<std::string> writeAny(const Json& value, const WriteOptions& options) {
    std::string out;
    if (!writeValue(out, value, options, 0))
        return std::unexpected(JsonError{"The value cannot be written as JSON (non-finite number, text that is not UTF-8, binary data, or nesting too deep)."});
    if (options.trailingNewline) out.push_back('\n');
    return out;
}

}  // namespace

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower-case digits are not the written form
}

}  // namespace

// Valid UTF-8 without NUL is returned as is, even when it contains %. Otherwise the result starts
// with NUL, and each invalid byte, each % and each NUL is escaped: 50% followed by byte 0xFF
// becomes NUL then 50%25%FF.
std::string encodePath(std::string_view path) {
    if (utf8::isValid(path) && path.find('\0') == std::string_view::npos) return std::string(path);
    std::string out(1, '\0');
    for (std::size_t i = 0; i < path.size();) {
        char32_t c = 0;
        const std::size_t n = utf8::decode(path, i, c);
        // A length of 0 from decode counts as invalid: that byte alone is escaped and the scan
        // resumes at the next byte, so a broken sequence costs one escape per byte.
        if (n == 0 || c == U'%' || c == 0) {
            const auto byte = static_cast<unsigned char>(path[i]);
            out += '%';
            out += hexDigits[byte >> 4];
            out += hexDigits[byte & 0xF];
            ++i;
            continue;
        }
        out.append(path.substr(i, n));
        i += n;
    }
    return out;
}

JsonResult<std::string> decodePath(std::string_view stored, std::string_view what) {
    // Text that does not start with NUL is in plain form and is returned unchanged.
    if (stored.empty() || stored.front() != '\0') return std::string(stored);
    const auto malformed = [&] {
        return std::unexpected(JsonError{fmt::format("The value of \"{}\" is not a valid stored path.", what)});
    };
    std::string bytes;
    for (std::size_t i = 1; i < stored.size(); ++i) {
        const char c = stored[i];
        if (c == '\0') return malformed();
        if (c != '%') {
            bytes += c;
            continue;
        }
        // A % needs two more characters after it, so %F at the end of the text is malformed.
        if (i + 2 >= stored.size()) return malformed();
        const int high = hexValue(stored[i + 1]);
        const int low = hexValue(stored[i + 2]);
        if (high < 0 || low < 0) return malformed();
        // For example, %E9 gives byte 0xE9, while the lower-case %e9 fails in hexValue.
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // One stored form per path: anything encodePath would write differently
    // (a valid name in encoded form, an escape it would not use) is refused.
    if (encodePath(bytes) != stored) return malformed();
    return bytes;
}

// Missing, null or non-string values fail as in required; a present string must also be a
// well-formed stored path.
JsonResult<std::string> requiredPath(const nlohmann::json& object, std::string_view key) {
    auto text = required<std::string>(object, key);
    if (!text) return std::unexpected(text.error());
    return decodePath(*text, key);
}

JsonResult<std::optional<std::string>> optionalPath(const nlohmann::json& object, std::string_view key) {
    auto text = optional<std::string>(object, key);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<std::string>{};
    auto bytes = decodePath(**text, key);
    if (!bytes) return std::unexpected(bytes.error());
    return std::optional<std::string>{std::move(*bytes)};
}

JsonResult<std::string> write(const nlohmann::json& value, const WriteOptions& options) { return writeAny(value, options); }

// On failure `out` is cut back to the size it had before the call.
bool appendString(std::string& out, std::string_view text, const WriteOptions& options) {
    const std::size_t size = out.size();
    if (writeString(out, text, options.escapeSlashes)) return true;
    out.resize(size);
    return false;
}
JsonResult<std::string> write(const nlohmann::ordered_json& value, const WriteOptions& options) { return writeAny(value, options); }
// Passes sortKeys so that the members of each object are written sorted, appending to `out`
// instead of returning a new string.
JsonResult<void> appendSorted(std::string& out, const nlohmann::ordered_json& value, const WriteOptions& options) {
    return appendAny(out, value, options, true);
}

}  // namespace kelvora::json
