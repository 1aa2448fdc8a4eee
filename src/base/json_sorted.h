#pragma once
// Sorted writing of field-ordered values: the bytes `json::write` gives for a
// `nlohmann::json` (object keys in byte order at every level), written from a
// `nlohmann::ordered_json` without building the sorted copy first, onto the
// end of a longer text. For long documents built record by record.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/json.h"

namespace kelvora::json {

// Appends `value` with every object's keys in byte order; the other options
// as for `write`. On failure (what `write` refuses) `out` is left as it was.
JsonResult<void> appendSorted(std::string& out, const nlohmann::ordered_json& value, const WriteOptions& options = {});

// Appends `text` as a JSON string exactly as `write` writes one (only
// `escapeSlashes` of the options applies); false, `out` unchanged, for text
// that is not UTF-8. For writers of fixed records that build no value.
bool appendString(std::string& out, std::string_view text, const WriteOptions& options = {});

}  // namespace kelvora::json
