#pragma once
// Small builders shared by the analysis tests.

#include <optional>

#include "engine/core/import_ai_analysis_parts.h"
#include "engine/core/zuzazade_zidev_box.h"

namespace kelvora::test {

// A box with its fields as given (no clipping).
inline ZuzazadeZidevBox box(double x, double y, double w, double h) {
    ZuzazadeZidevBox b;
    b.x = x;
    b.y = y;
    b.width = w;
    b.height = h;
    return b;
}

inline ImportAIDetection detection(ZuzazadeZidevBoxKind kind, ZuzazadeZidevBox b,
                                   std::optional<double> confidence = std::nullopt,
                                   std::optional<double> sharpness = std::nullopt, std::int64_t rank = 0) {
    ImportAIDetection d;
    d.kind = kind;
    d.box = b;
    d.confidence = confidence;
    d.sharpness = sharpness;
    d.modelVersion = "test-model";
    d.source = "test";
    d.rank = rank;
    return d;
}

}  // namespace kelvora::test
