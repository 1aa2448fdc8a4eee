#pragma once
// The status strip's texts: one symbol, a title and a detail line that sum up
// the current source, a help text, whether background work is running, and
// whether the scanner's own status line shows too. Pure; main thread in
// practice. Counts are plain decimals without grouping.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "engine/core/import_media_item.h"
#include "engine/core/import_progress.h"
#include "workspace/analysis_request_progress.h"
#include "workspace/import_items_view.h"

namespace kelvora {

struct ImportStatusStripInputs {
    const std::vector<ImportMediaItem>* items = nullptr;  // the scanner's photos (null: `photos`)
    ImportItemsView photos;                               // the same as a view, read when `items` is null
    std::int64_t analysisCount = 0;                       // entries of the scanner's analyses
    bool isScanning = false;
    std::string_view status;  // the scanner's status line
    ImportScanProgress scanProgress;
    ImportPreviewProgress previewProgress;
    ImportAIProgress aiProgress;
    // What the photographer asked to analyse, over its paused and resumed
    // runs; the run's line is shown from it when given (else from `aiProgress`).
    const ImportAnalysisRequestProgress* analysisProgress = nullptr;
    std::string_view rootPath;  // the settings' source, as stored (not trimmed here)
    bool hasOpenedBurst = false;
    std::string_view appName;  // the display name the help texts begin with
    Date now;                  // for the progress lines' rates and times
};

struct ImportStatusStrip {
    std::string systemImage;  // symbol name; the widget layer maps it to a bundled icon
    std::string title;
    std::string detail;
    std::string help;
    bool hasBackgroundTasks = false;
    bool shouldShowScannerStatus = false;

    bool operator==(const ImportStatusStrip&) const = default;
};

namespace ImportStatusStripTexts {

// RAW preview work or an analysis run with a total above 0.
bool hasBackgroundTasks(const ImportPreviewProgress& previewProgress, const ImportAIProgress& aiProgress);

// Every value of the strip at once (one pass over the photos).
ImportStatusStrip make(const ImportStatusStripInputs& inputs);

}  // namespace ImportStatusStripTexts

}  // namespace kelvora
