#pragma once

// Boxes and detections for tests that place birds, heads and eyes on a
// photo by hand.

#include <optional>
#include <string>
#include <utility>

#include "engine/core/import_ai_analysis_parts.h"
#include "engine/core/zuzazade_zidev_box.h"

namespace kelvora::test_support {

// A box in normalised photo coordinates.
inline ZuzazadeZidevBox detectionBox(double x, double y, double width, double height) {
    ZuzazadeZidevBox b;
    b.x = x;
    b.y = y;
    b.width = width;
    b.height = height;
    return b;
}

inline ImportAIDetection detection(ZuzazadeZidevBoxKind kind, ZuzazadeZidevBox box,
                                   std::optional<double> confidence = std::nullopt,
                                   std::optional<double> sharpness = std::nullopt, std::string source = "test",
                                   std::string modelVersion = "test-model") {
    ImportAIDetection d;
    d.kind = kind;
    d.box = box;
    d.confidence = confidence;
    d.sharpness = sharpness;
    d.modelVersion = std::move(modelVersion);
    d.source = std::move(source);
    return d;
}

// A square box the model found with confidence 0.9, as the screens' tests
// place heads and eyes.
inline ImportAIDetection squareDetection(ZuzazadeZidevBoxKind kind, double x, double y, double size) {
    return detection(kind, detectionBox(x, y, size, size), 0.9, std::nullopt, "model", "");
}

}  // namespace kelvora::test_support
