#pragma once
// The common setting of the workspace tests: a storage root of their own,
// a defaults domain whose writes wait for a manual scheduler, the settings
// store, a fake scanner, a manual clock, the time zone pinned, and the
// main-thread hook routed into a ManualExecutor (so a posted flush runs
// only when the test drains it).

#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <ctime>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/executor.h"
#include "base/main_thread.h"
#include "base/scheduler.h"
#include "engine/runtime/user_defaults.h"
#include "support/temp_dir.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/workspace_photo_generator.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"

namespace kelvora::testing {

// Pins the process time zone for the object's life and restores it afterwards.
class PinnedTimeZone {
public:
    explicit PinnedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~PinnedTimeZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    PinnedTimeZone(const PinnedTimeZone&) = delete;
    PinnedTimeZone& operator=(const PinnedTimeZone&) = delete;

private:
    std::optional<std::string> old_;
};

class WorkspaceFixture : public ::testing::Test {
protected:
    test::ScopedTempDir temp;
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", temp.path().native()};
    PinnedTimeZone zone{"America/New_York"};
    ManualScheduler defaultsScheduler;
    ManualExecutor defaultsWrites;
    UserDefaults defaults{temp.path() / "Preferences" / "defaults.json",
                          UserDefaults::Options{.scheduler = &defaultsScheduler, .writeExecutor = &defaultsWrites}};
    SelvaneSettingsStore store{defaults};
    FakeScannerView scanner;
    // 2026-03-14 15:30 in New York (19:30 UTC).
    ManualClock clock{1'000'000'000, Date::fromUnixTime(1773516600.0)};
    ManualExecutor mainQueue;
    ScopedMainThreadHook hook{mainQueue};

    WorkspaceController::Options options() {
        WorkspaceController::Options o;
        o.clock = &clock;
        o.currentModelVersion = [this] { return modelVersion; };
        return o;
    }
    std::unique_ptr<WorkspaceController> makeController(ScannerView* view = nullptr) {
        return std::make_unique<WorkspaceController>(store, view ? *view : scanner, nullptr, std::nullopt, options());
    }
    // Runs every queued main-thread task (the posted flushes among them).
    std::size_t drainMainQueue() { return mainQueue.runAll(); }

    std::string modelVersion = "model-a";
};

}  // namespace kelvora::testing
