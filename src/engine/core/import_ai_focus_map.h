#pragma once
// A photo's focus readings on a grid over its whole upright frame, kept with
// its analysis so that the frames of a burst can be compared at the same
// places without reading the photos again (the burst ranking does this).
//
// The grid has `columns` x `rows` cells of equal size (cell (c, r) covers the
// frame's x from c / columns to (c + 1) / columns, likewise for y); each cell
// holds the noise-matched focus reading of its part of a grey copy of the
// frame `readingWidth` x `readingHeight` pixels large, whose pixel noise was
// `noiseLevel` grey levels before the copy was smoothed to it. Two maps read
// the same way (equal grid and reading size) are comparable cell by cell.
//
// Readings are kept as codes on a logarithmic scale, `codeSteps` per
// doubling of 1 + reading (a step is 0.54 %), from 0 to `maximumCode`.
// JSON: {"columns", "rows", "readingWidth", "readingHeight", "noiseLevel",
// "cells"}, all required; "cells" is a string of three lower-case hex digits
// per cell, row by row. Decoding fails on a grid outside 1...maximumSide
// cells a side, a reading size under 1, a noise level that is negative, or
// cells that do not match the grid. Plain value; any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json.h"

namespace kelvora {

struct ImportAIFocusMap {
    static constexpr int codeSteps = 128;
    static constexpr std::uint16_t maximumCode = 4095;
    // Largest number of cells on a side a stored map may have.
    static constexpr std::int64_t maximumSide = 64;

    std::int64_t columns = 0;
    std::int64_t rows = 0;
    std::int64_t readingWidth = 0;
    std::int64_t readingHeight = 0;
    double noiseLevel = 0;
    std::vector<std::uint16_t> cells;  // columns x rows codes, row by row

    bool operator==(const ImportAIFocusMap&) const = default;

    // The code of a reading (none, negative or NaN reads as 0) and back.
    static std::uint16_t code(double reading);
    static double reading(std::uint16_t code);
    // The reading of cell (column, row); both must lie in the grid.
    double readingAt(std::int64_t column, std::int64_t row) const {
        return reading(cells[static_cast<std::size_t>(row * columns + column)]);
    }
    // Whether `other` was read the same way, so that cells compare.
    bool comparableWith(const ImportAIFocusMap& other) const;

    nlohmann::json toJson() const;
    static json::JsonResult<ImportAIFocusMap> fromJson(const nlohmann::json& object);
};

std::size_t hashValue(const ImportAIFocusMap& map);

}  // namespace kelvora

template <> struct std::hash<kelvora::ImportAIFocusMap> {
    std::size_t operator()(const kelvora::ImportAIFocusMap& v) const { return kelvora::hashValue(v); }
};
