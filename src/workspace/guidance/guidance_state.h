#pragma once
// The guidance slice's stored values with their defaults: the onboarding
// tour on screen (its kind, step, how it started, the kinds postponed for
// this run and the pending scroll to its target), the shortcut coach's
// toast and its repeat limit, and the quickstart practice. One state table
// (see state_table.h) in the key block `guidance`; GuidanceSlice holds it.
//
// Main thread; a plain value otherwise.

#include <map>
#include <set>
#include <string>

#include "base/date.h"
#include "workspace/onboarding_tour.h"
#include "workspace/import_view_values.h"
#include "workspace/state_table.h"
#include "workspace/state_types.h"

namespace kelvora {

using ImportShortcutCoachShownTimes = std::map<std::string, Date>;
using ImportOnboardingTourKindSet = std::set<ImportOnboardingTourKind>;

// X(type, name, default).
#define KELVORA_GUIDANCE_STATE_FIELDS(X)                                                                  \
    /* Onboarding tours */                                                                                \
    X(bool, showImportTour, false)                                                                        \
    X(ImportOnboardingTourKind, importTourKind, ImportOnboardingTourKind::emptyImport)                    \
    X(std::int64_t, importTourStepIndex, 0)                                                               \
    X(bool, importTourStartedAutomatically, false)                                                        \
    X(ImportOnboardingTourKindSet, importTourDeferredKinds, {})                                           \
    X(std::optional<ImportOnboardingTourTarget>, importTourScrollRequest, std::nullopt)                   \
    /* The shortcut coach */                                                                              \
    X(std::optional<ImportShortcutCoachToast>, shortcutCoachToast, std::nullopt)                          \
    X(ImportShortcutCoachShownTimes, shortcutCoachLastShownAt, {})                                        \
    X(std::optional<ImportViewTaskHandle>, shortcutCoachDismissTask, std::nullopt)                        \
    /* The quickstart practice */                                                                         \
    X(ImportQuickstartState, quickstartState, {})

KELVORA_WORKSPACE_STATE_TABLE(Guidance, guidance, KELVORA_GUIDANCE_STATE_FIELDS)

}  // namespace kelvora
