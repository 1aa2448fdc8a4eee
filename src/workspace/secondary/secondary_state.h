#pragma once
// The secondary slice's stored values: the detached review window's
// controller while the window is open (the workspace only reads it to close
// that window) and whether this workspace has run its one restore. One
// state table (see state_table.h) in the key block `secondary`;
// SecondaryReviewSync holds it.
//
// Main thread; a plain value otherwise.

#include "workspace/state_table.h"

namespace kelvora {

class ImportSecondaryReviewWindowController;

// X(type, name, default).
#define KELVORA_SECONDARY_STATE_FIELDS(X)                                                                 \
    X(ImportSecondaryReviewWindowController*, secondaryReviewWindowController, nullptr)                   \
    X(bool, didRestoreSecondaryReviewWindow, false)

KELVORA_WORKSPACE_STATE_TABLE(Secondary, secondary, KELVORA_SECONDARY_STATE_FIELDS)

}  // namespace kelvora
