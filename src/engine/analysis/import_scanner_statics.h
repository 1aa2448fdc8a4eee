#pragma once
// Rules of the scanner's analysis runs that the review model, the views and
// the probes share. Pure functions; any thread.

#include "engine/core/import_ai_analysis.h"

namespace kelvora::ImportScannerStatics {

// The AI's top suggestion of a real burst: status complete, top candidate,
// suggested as keeper or strong candidate, in a burst of more than one photo
// and ranked first there (or not ranked).
bool isTopAISuggestion(const ImportAIAnalysis& analysis);

}  // namespace kelvora::ImportScannerStatics
