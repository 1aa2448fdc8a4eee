/*
 * Builds the workspace state with today as both ends of the date range, and gives per-field name
 * lookup, comparison and copying. All three are generated from the same field table, so a field
 * added to the table gets a name, an equality case and a copy case without further code. The name
 * array is indexed by the field's enum value, so it relies on the table listing fields in the
 * enum's order.
 */
#include "workspace/workspace_state.h"

#include "engine/review/import_workspace_list_orders.h"

namespace kelvora {

WorkspaceState::WorkspaceState(Date now) {
    // Both ends of the date range start at the start of the current capture day.
    const Date today = ImportWorkspaceListOrders::captureDayStart(now);
    rangeStart = today;
    rangeEnd = today;
}

std::string_view workspaceFieldName(WorkspaceField field) {
    static constexpr std::string_view names[] = {
#define KELVORA_WORKSPACE_FIELD_NAME(type, name, initial) #name,
        KELVORA_WORKSPACE_STATE_FIELDS(KELVORA_WORKSPACE_FIELD_NAME)
#undef KELVORA_WORKSPACE_FIELD_NAME
    };
    const auto index = static_cast<std::size_t>(field);
    // Values outside the table give "?" instead of reading past the array.
    return index < workspaceFieldCount ? names[index] : std::string_view("?");
}

bool WorkspaceState::fieldEquals(WorkspaceField field, const WorkspaceState& a, const WorkspaceState& b) {
    switch (field) {
#define KELVORA_WORKSPACE_FIELD_EQUALS(type, name, initial) \
    case WorkspaceField::name:                              \
        return a.name == b.name;
        KELVORA_WORKSPACE_STATE_FIELDS(KELVORA_WORKSPACE_FIELD_EQUALS)
#undef KELVORA_WORKSPACE_FIELD_EQUALS
    }
    // A value that matches no case counts as equal.
    return true;
}

void WorkspaceState::copyField(WorkspaceField field, const WorkspaceState& from, WorkspaceState& to) {
    switch (field) {
#define KELVORA_WORKSPACE_FIELD_COPY(type, name, initial) \
    case WorkspaceField::name:                            \
        to.name = from.name;                              \
        return;
        KELVORA_WORKSPACE_STATE_FIELDS(KELVORA_WORKSPACE_FIELD_COPY)
#undef KELVORA_WORKSPACE_FIELD_COPY
    }
}

}  // namespace kelvora
