/*
 * Builds an ImmediateClickHighlight for a list view whose selection callbacks read and write one
 * scope of an immediate selection visual state. It also connects that state's didChange to the
 * highlight, so each change of the set reaches it.
 */
#include "ui/review/immediate_click_highlight_binding.h"

namespace kelvora {

ImmediateClickHighlight* makeImmediateClickHighlight(QListView& view, ImportImmediateSelectionScope scope,
                                                     ImmediateClickHighlight::Options options,
                                                     ImportImmediateSelectionVisualState* state,
                                                     Scheduler* scheduler) {
    // A null state falls back to the shared instance. Every lambda below captures this record by
    // reference, so it must outlive the highlight.
    auto& record = state ? *state : ImportImmediateSelectionVisualState::shared();
    options.scope = toRawValue(scope);
    ImmediateClickHighlight::SelectionState selection{
        .isSelected = [&record, scope](const QString& id) { return record.contains(id, scope); },
        .selectedIDs = [&record, scope] { return record.selectedIDs(scope); },
        .publish = [&record, scope](const QString& id) { record.publishIDs({id}, scope); },
    };
    auto* highlight = new ImmediateClickHighlight(view, std::move(options), std::move(selection), scheduler);
    QObject::connect(&record, &ImportImmediateSelectionVisualState::didChange, highlight,
                     &ImmediateClickHighlight::selectionStateChanged);
    return highlight;
}

}  // namespace kelvora
