#pragma once
// Ties an ImmediateClickHighlight (ui/kit) to the workspace's immediate
// selection visual state: the cards of `view` follow `scope`'s set, a plain
// click publishes the card's identifier there, and every change of the set
// reaches the highlight at once. Main thread only.

#include "ui/kit/immediate_click_highlight.h"
#include "workspace/position/immediate_selection_visual_state.h"

namespace kelvora {

// `options.scope` is replaced by `scope`'s raw value. `state` null: the
// process-wide state, which must outlive the view. The highlight is
// parented to the view.
ImmediateClickHighlight* makeImmediateClickHighlight(QListView& view, ImportImmediateSelectionScope scope,
                                                     ImmediateClickHighlight::Options options,
                                                     ImportImmediateSelectionVisualState* state = nullptr,
                                                     Scheduler* scheduler = nullptr);

}  // namespace kelvora
