/*
 * Builds the two priority pools behind eye-check crop renders, each labelled with the app's bundle
 * identifier plus a lane suffix and given its own concurrency count.
 */
#include "engine/review/import_eye_check_full_crop_scheduler.h"

#include "engine/runtime/build_info.h"

namespace kelvora {

// Each count goes to its pool unchanged.
ImportEyeCheckFullCropScheduler::ImportEyeCheckFullCropScheduler(int interactiveMaxConcurrentOperationCount,
                                                                 int prefetchMaxConcurrentOperationCount)
    : interactive_(BuildInfo::bundleIdentifier() + ".import-eye-check-full-crop.interactive",
                   interactiveMaxConcurrentOperationCount),
      prefetch_(BuildInfo::bundleIdentifier() + ".import-eye-check-full-crop.prefetch",
                prefetchMaxConcurrentOperationCount) {}

}  // namespace kelvora
