#pragma once
// The list types the workspace's state tables share: aliases of the photo,
// burst, moment and text lists several slices hold (aliases also keep a
// comma out of a table's type column). A type one slice alone names lives
// in that slice's state header. Plain values; main thread.

#include <memory>
#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "engine/review/import_burst_stacker.h"
#include "workspace/shared_text_list.h"

namespace kelvora {

using ImportBurstSummaryList = std::vector<ImportBurstSummary>;
// A burst list shared read-only with the list it was taken from.
using ImportSharedBurstSummaryList = std::shared_ptr<const std::vector<ImportBurstSummary>>;
using ImportMediaItemList = std::vector<ImportMediaItem>;
using ImportBurstStackList = std::vector<ImportBurstStack>;
// Shared by its copies: the flush copies it with every commit.
using ImportTextList = SharedTextList;

}  // namespace kelvora
