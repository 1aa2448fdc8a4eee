#pragma once
// The application's model locator as the main thread reads it: the shared
// locator keeping a held result, named by the analyzer's model version and
// checked on the utility pool. Any thread.

#include <optional>

#include "engine/modelpacks/active_model_pack_locator.h"

namespace kelvora::HeldModelPack {

// `ImportAIModelLocator::shared()`, keeping a held result from the first call on.
ActiveModelPackLocator& locator();

// The active pack for the calling thread: the held pack on the main thread
// (never waiting for the pack's files), a request on any other thread.
inline std::optional<ActiveModelPack> forThisThread() { return locator().activeModelPackForThisThread(); }

}  // namespace kelvora::HeldModelPack
