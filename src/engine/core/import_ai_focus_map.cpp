/*
 * Converts focus readings to and from 12-bit logarithmic codes, and writes a map as JSON with the
 * codes packed as three hex digits per cell. Decoding checks the grid, the reading size and the
 * noise level before it reads any cell, so the cell vector it sizes never holds more than 64 x 64
 * codes. hashValue mixes the header fields first and then each code in row order.
 */
#include "engine/core/import_ai_focus_map.h"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/core/record_coding.h"

namespace kelvora {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Upper-case 'A'...'F' give -1 as well, so fromJson rejects upper-case cells; toJson only writes
// lower-case.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::uint16_t ImportAIFocusMap::code(double reading) {
    // The negated test also catches NaN, which compares false with everything, so NaN, zero and
    // negatives all give code 0.
    if (!(reading > 0)) return 0;
    // Example: reading 1 gives log2(2) x 128 = 128, and reading 3 gives log2(4) x 128 = 256.
    const double steps = std::round(std::log2(1 + reading) * codeSteps);
    // The negated test also sends +infinity here, so very large readings saturate at maximumCode
    // instead of overflowing the uint16_t cast.
    if (!(steps < maximumCode)) return maximumCode;
    return static_cast<std::uint16_t>(steps);
}

double ImportAIFocusMap::reading(std::uint16_t code) {
    // Inverse of code(): reading(128) = 2^1 - 1 = 1 and reading(0) = 0, so a round trip loses at
    // most half a step.
    return std::exp2(static_cast<double>(code) / codeSteps) - 1;
}

bool ImportAIFocusMap::comparableWith(const ImportAIFocusMap& other) const {
    return columns == other.columns && rows == other.rows && readingWidth == other.readingWidth &&
           readingHeight == other.readingHeight;
}

nlohmann::json ImportAIFocusMap::toJson() const {
    nlohmann::json o = nlohmann::json::object();
    o["columns"] = columns;
    o["rows"] = rows;
    o["readingWidth"] = readingWidth;
    o["readingHeight"] = readingHeight;
    o["noiseLevel"] = noiseLevel;
    std::string text;
    text.reserve(cells.size() * 3);
    for (const std::uint16_t c : cells) {
        // Clamping keeps every cell at exactly three digits, e.g. 300 becomes "12c" and 4095
        // becomes "fff".
        const unsigned v = std::min<unsigned>(c, maximumCode);
        text += hexDigits[(v >> 8) & 15];
        text += hexDigits[(v >> 4) & 15];
        text += hexDigits[v & 15];
    }
    o["cells"] = std::move(text);
    return o;
}

json::JsonResult<ImportAIFocusMap> ImportAIFocusMap::fromJson(const nlohmann::json& o) {
    if (!o.is_object()) return std::unexpected(record_coding::notAnObject("focus map"));
    ImportAIFocusMap m;
    // Each failed field returns its error at once, and the partly filled map is dropped.
    KELVORA_TRY_ASSIGN(m.columns, json::required<std::int64_t>(o, "columns"));
    KELVORA_TRY_ASSIGN(m.rows, json::required<std::int64_t>(o, "rows"));
    KELVORA_TRY_ASSIGN(m.readingWidth, json::required<std::int64_t>(o, "readingWidth"));
    KELVORA_TRY_ASSIGN(m.readingHeight, json::required<std::int64_t>(o, "readingHeight"));
    KELVORA_TRY_ASSIGN(m.noiseLevel, json::required<double>(o, "noiseLevel"));
    std::string text;
    KELVORA_TRY_ASSIGN(text, json::required<std::string>(o, "cells"));
    // A stored map is outside input: its grid is bounded before cells are read.
    if (m.columns < 1 || m.rows < 1 || m.columns > maximumSide || m.rows > maximumSide)
        return std::unexpected(json::JsonError{"The focus map's grid is out of range."});
    if (m.readingWidth < 1 || m.readingHeight < 1)
        return std::unexpected(json::JsonError{"The focus map's reading size is out of range."});
    if (!std::isfinite(m.noiseLevel) || m.noiseLevel < 0)
        return std::unexpected(json::JsonError{"The focus map's noise level is out of range."});
    // The bounds above hold the product to at most 4096, so neither the cast nor count * 3 can
    // overflow.
    const auto count = static_cast<std::size_t>(m.columns * m.rows);
    // Checking the length first keeps text[3 * i + 2] in range for every i.
    if (text.size() != count * 3)
        return std::unexpected(json::JsonError{"The focus map's cells do not match its grid."});
    m.cells.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int a = hexValue(text[3 * i]), b = hexValue(text[3 * i + 1]), c = hexValue(text[3 * i + 2]);
        if (a < 0 || b < 0 || c < 0)
            return std::unexpected(json::JsonError{"The focus map's cells are not hexadecimal digits."});
        // Example: "12c" gives 1 << 8 | 2 << 4 | 12 = 300; three digits cannot exceed 4095.
        m.cells[i] = static_cast<std::uint16_t>((a << 8) | (b << 4) | c);
    }
    return m;
}

std::size_t hashValue(const ImportAIFocusMap& m) {
    std::size_t seed = record_coding::hashFields(m.columns, m.rows, m.readingWidth, m.readingHeight, m.noiseLevel);
    for (const std::uint16_t c : m.cells) hashCombine(seed, c);
    return seed;
}

}  // namespace kelvora
