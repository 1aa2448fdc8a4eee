#pragma once
// Copy Keepers and the earlier-marks match. After every scan a background
// pass may still give photos the marks they had before the shoot was
// renamed, copied or re-permissioned; copying before it ends would leave
// those keepers out. The Copy Keepers entry goes through this gate: it
// starts the copy at once when no scan or match is running, else when the
// match has published what it found. (The Review & Export summary refuses
// with "N photos not yet matched to earlier marks." meanwhile.)
//
// Main thread only. A wait ends without starting when a new scan begins or
// the scanner is gone (the photos it would copy are no longer the list).

#include <functional>
#include <memory>
#include <vector>

#include "engine/core/import_media_item.h"

namespace kelvora {

class ImportScanner;

namespace CopyKeepersGate {

using Start = std::function<void(std::shared_ptr<const std::vector<ImportMediaItem>> items)>;
using Dropped = std::function<void()>;

// Runs `start` with the scanner's list once the current scan and its
// earlier-marks match are over (at once when neither runs). True when
// `start` ran at once, false when it waits. A wait that a new scan ends
// calls `dropped` (when given) in place of `start`.
bool whenEarlierMarksMatched(ImportScanner& scanner, Start start, Dropped dropped = {});

}  // namespace CopyKeepersGate
}  // namespace kelvora
