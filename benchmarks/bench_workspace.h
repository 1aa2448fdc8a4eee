// A workspace controller over the fake scanner, driven by hand: the settings'
// writes, the main-thread queue and the controller's timers run only when a
// benchmark says so. Built in two steps so a benchmark can shape its shoot and
// its settings between them.

#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "base/executor.h"
#include "base/main_thread.h"
#include "base/scheduler.h"
#include "engine/runtime/import_performance_diagnostics.h"
#include "engine/runtime/user_defaults.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_photo_generator.h"

namespace kelvora {

struct BenchWorkspace {
    std::filesystem::path folder;
    ManualScheduler scheduler;  // the settings' write debounce
    ManualScheduler timers;     // the controller's own timers, when asked for
    ManualExecutor writes;
    ManualExecutor mainQueue;
    ScopedMainThreadHook hook{mainQueue};
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SelvaneSettingsStore> store;
    testing::FakeScannerView scanner;
    std::unique_ptr<WorkspaceController> controller;

    // Step one: a private storage root and the settings store. The folder is
    // this instance's own (process id and a count), so a run killed midway
    // leaves nothing the next run trips over.
    explicit BenchWorkspace(std::string_view folderName) : folder(uniqueFolder(folderName)) {
        ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", folder.c_str(), 1);
        defaults = std::make_unique<UserDefaults>(folder / "defaults.json",
                                                  UserDefaults::Options{.scheduler = &scheduler, .writeExecutor = &writes});
        store = std::make_unique<SelvaneSettingsStore>(*defaults);
    }

    struct Start {
        bool controllerTimers = false;
        std::string modelVersion = "generated-model";
    };
    // Step two: the shoot goes into the scanner and the controller is made.
    void makeController(const testing::GeneratedShoot& shoot, Start options) {
        scanner.setItems(shoot.items);
        scanner.setAIAnalyses(shoot.analyses);
        WorkspaceController::Options controllerOptions;
        controllerOptions.currentModelVersion = [version = std::move(options.modelVersion)] { return version; };
        if (options.controllerTimers) controllerOptions.scheduler = &timers;
        controller = std::make_unique<WorkspaceController>(*store, scanner, nullptr, std::nullopt, controllerOptions);
    }

    ~BenchWorkspace() {
        controller.reset();
        ImportPerformanceDiagnostics::setSink({});
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    BenchWorkspace(const BenchWorkspace&) = delete;
    BenchWorkspace& operator=(const BenchWorkspace&) = delete;

    const WorkspaceModel& model() const { return controller->model(); }

    static std::filesystem::path uniqueFolder(std::string_view name) {
        static std::atomic<int> made{0};
        auto path = std::filesystem::temp_directory_path() /
                    (std::string(name) + "-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        return path;
    }
};

}  // namespace kelvora
