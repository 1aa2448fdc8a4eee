#pragma once
// The value types of the workspace's state tables that more than one slice
// names: aliases of the sets, maps and lists the tables hold (aliases also
// keep a comma out of a table's type column). Plain values; main thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/date.h"
#include "base/uuid.h"
#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_burst_top_limit.h"
#include "engine/core/import_media_item.h"
#include "engine/core/photo_viewport_command.h"
#include "engine/core/photo_viewport_transform.h"
#include "engine/core/shared_enumerations.h"
#include "engine/review/import_burst_review_state_store.h"
#include "engine/review/import_burst_stacker.h"
#include "engine/review/import_review_export_summary.h"
#include "engine/review/import_service.h"
#include "engine/sources/session_discovery.h"
#include "workspace/guidance/onboarding_tour.h"
#include "workspace/import_view_values.h"
#include "workspace/shared_text_list.h"

namespace kelvora {

class ImportSecondaryReviewWindowController;

using ImportBurstTypeFilterSet = std::set<ImportBurstTypeFilter>;
using ImportBurstVisibilityOverrides = std::map<std::string, bool>;
// Review state per burst id (as loaded for the current source).
using ImportBurstReviewStates = std::map<std::string, ImportBurstReviewState>;
using ImportShortcutCoachShownTimes = std::map<std::string, Date>;
using ImportOnboardingTourKindSet = std::set<ImportOnboardingTourKind>;
using ImportBurstSummaryList = std::vector<ImportBurstSummary>;
// A burst list shared read-only with the list it was taken from.
using ImportSharedBurstSummaryList = std::shared_ptr<const std::vector<ImportBurstSummary>>;
using ImportMediaItemList = std::vector<ImportMediaItem>;
using ImportBurstStackList = std::vector<ImportBurstStack>;
// Shared by its copies: the flush copies it with every commit.
using ImportTextList = SharedTextList;
// The pending session choice, shared with the flush's copy of the state (a
// card of 20,000 photos is never copied per flush) and updated in place when
// a thumbnail arrives; null: no choice pending.
using ImportSessionSelectionResultRef = std::shared_ptr<ImportSessionDiscoveryResult>;

}  // namespace kelvora
