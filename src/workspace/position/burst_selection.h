#pragma once
// The burst selection of the workspace: the active burst
// (`selectedBurstID`), the selected bursts (`selectedBurstIDs`) and the
// anchor of range selection (`burstSelectionAnchorID`), over the overview's
// burst list. `setBurstSelection` writes the three together, publishes the
// burst highlight first, and clears the photo selection; clicks go through
// `selectBurst` with its two "burst_selection" performance lines. After each
// write the secondary window's burst inspector follows, when that window is
// open in burst-inspector mode. (Keeping the selection valid as the burst
// list changes is the normaliser's work.)
//
// Main thread only. Part of the review position, which must outlive it.

#include <optional>
#include <string>

#include "engine/core/modifier_flags.h"
#include "workspace/import_view_values.h"

namespace kelvora {

class ReviewPosition;

class BurstSelectionModel {
public:
    explicit BurstSelectionModel(ReviewPosition& position) : position_(position) {}

    // The one writer. Unchanged values with no photo selected write and
    // publish nothing (the inspector follow-up still runs).
    void setBurstSelection(const ImportTextSet& ids, const std::optional<std::string>& activeID,
                           const std::optional<std::string>& anchorID);
    // A click: Shift (without Control and Option) a range, Command alone the
    // burst alone, else the burst alone.
    void selectBurst(const std::string& id, ModifierFlags modifierFlags);
    // The range from the anchor to `to`; it replaces the earlier selection
    // (`extending` gives the same result).
    void selectBurstRange(const std::string& to, bool extending);
    void toggleBurstSelection(const std::string& id);
    void syncSecondaryBurstInspectorForCurrentSelectionIfNeeded(bool autoAnalyzeIfNeeded);

private:
    ReviewPosition& position_;
};

}  // namespace kelvora
