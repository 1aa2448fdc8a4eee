/*
 * A file-scope pointer records the installed scheduler; scopes nest by saving and restoring the
 * previous pointer.
 */
#include "ui/kit/ui_scheduler.h"

namespace kelvora {

namespace {
Scheduler* installed = nullptr;
}  // namespace

Scheduler& uiScheduler() { return installed ? *installed : systemScheduler(); }

ScopedUiScheduler::ScopedUiScheduler(Scheduler& scheduler) : saved_(installed) { installed = &scheduler; }

ScopedUiScheduler::~ScopedUiScheduler() { installed = saved_; }

}  // namespace kelvora
