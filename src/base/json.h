#pragma once
// Strict JSON reading helpers and the project JSON writer.
//
// Reading: records decode strictly through these helpers. `required` fails when
// the key is missing or null or holds the wrong JSON type; `optional` yields no
// value for a missing key or null and fails on the wrong type. Integers must be
// integral and in range (3.0 reads as 3, 3.5 fails); booleans are never numbers.
//
// Writing: `writeJson` is the only way bytes that are hashed, signed or compared
// are produced. `nlohmann::json` objects come out with keys in byte order (sorted
// keys); `nlohmann::ordered_json` objects keep their insertion order (field
// order). Numbers that are integral doubles print without a fraction ("1", not
// "1.0"); other doubles print in the shortest form that reads back exactly.
// Non-finite numbers, text that is not valid UTF-8 (in values and keys) and
// values nested deeper than `kMaximumWriteDepth` are refused. Thread-safe (no
// shared state).
//
// File paths in records: a Linux path is any byte string without NUL, but
// JSON text must be UTF-8. `encodePath` keeps a path that is valid UTF-8
// unchanged (the stored forms of the records stay as they are) and writes any
// other path as one NUL character (JSON "\u0000") followed by the path with
// every byte that is not part of a valid UTF-8 sequence, and every "%", as
// "%" and two upper-case hexadecimal digits: the Latin-1 name "/Caf\xE9" is
// stored as "\u0000/Caf%E9". No real path contains NUL, so no stored valid
// name can be mistaken for an encoded one. `decodePath` gives the bytes back;
// records read their path fields with `requiredPath` / `optionalPath`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kelvora::json {

struct JsonError {
    std::string message;
    std::string description() const { return message; }
};

template <class T> using JsonResult = std::expected<T, JsonError>;

// Supported T: bool, std::string, std::int64_t, int, std::uint32_t, std::uint64_t,
// double, nlohmann::json (any value that is not null).
template <class T> JsonResult<T> required(const nlohmann::json& object, std::string_view key);
template <class T> JsonResult<std::optional<T>> optional(const nlohmann::json& object, std::string_view key);
// Reads a value itself (for array elements).
template <class T> JsonResult<T> value(const nlohmann::json& v, std::string_view what);

// Fails unless `v` is a JSON object; `what` names it in the message.
JsonResult<void> expectObject(const nlohmann::json& v, std::string_view what);

// Our stored and downloaded documents nest a few levels. Text whose arrays
// and objects nest deeper than the limit is refused before any value is
// built, so no later copy, comparison or rewrite of a hostile document can
// grow without bound or exhaust the stack.
inline constexpr std::size_t kMaximumNestingDepth = 32;
inline constexpr std::size_t kUnlimitedNestingDepth = static_cast<std::size_t>(-1);

struct ParseOptions {
    // Arrays and objects inside one another, the outermost counting as 1.
    std::size_t maximumDepth = kMaximumNestingDepth;
};

// Parses text; no comments, no trailing garbage, no nesting deeper than the
// options allow. Never throws. Linear in the text; never recursive.
JsonResult<nlohmann::json> parse(std::string_view text, const ParseOptions& options = {});
JsonResult<nlohmann::ordered_json> parseOrdered(std::string_view text, const ParseOptions& options = {});

struct WriteOptions {
    bool pretty = false;           // two-space indent, "key" : value
    bool trailingNewline = false;  // one "\n" after the document
    bool escapeSlashes = false;    // "/" written as "\/"
};

// The writer recurses once per level, so it refuses anything nested deeper.
inline constexpr std::size_t kMaximumWriteDepth = 256;

JsonResult<std::string> write(const nlohmann::json& value, const WriteOptions& options = {});
JsonResult<std::string> write(const nlohmann::ordered_json& value, const WriteOptions& options = {});

// The stored text of a path (see the top of this file). Total: every byte
// string has exactly one stored form.
std::string encodePath(std::string_view pathBytes);
// The path bytes of a stored text; fails on an encoded form that is malformed
// or not the one `encodePath` writes. `what` names the field in the message.
JsonResult<std::string> decodePath(std::string_view stored, std::string_view what);
// `required<std::string>` / `optional<std::string>` followed by `decodePath`.
JsonResult<std::string> requiredPath(const nlohmann::json& object, std::string_view key);
JsonResult<std::optional<std::string>> optionalPath(const nlohmann::json& object, std::string_view key);

// The shortest text that reads back as exactly `value` (finite only): integral
// values in the exact-integer range print without a fraction, others as
// std::to_chars' shortest form.
std::string formatJsonNumber(double value);

}  // namespace kelvora::json
