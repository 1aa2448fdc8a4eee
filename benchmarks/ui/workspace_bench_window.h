// The set-up the window benchmarks share: a workspace over a fake scanner
// holding a generated shoot, its ImportView filling a plain window.
#pragma once

#include <QPushButton>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string_view>

#include "engine/runtime/user_defaults.h"
#include "ui/app/import_view.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_photo_generator.h"

namespace kelvora::benchmarks {

// A folder of its own for this process under the temporary folder, made
// the runtime storage root so no benchmark touches the person's files.
std::filesystem::path benchmarkStorageRoot(std::string_view name);

// A toolbar control of a fixed width, standing in for a real one.
class FixedControl final : public QPushButton {
public:
    explicit FixedControl(int width);
    QSize sizeHint() const override;

private:
    int width_;
};

struct WorkspaceBenchWindow {
    // Defaults in `root`; the scanner holds the shoot before the workspace starts.
    WorkspaceBenchWindow(const std::filesystem::path& root, const testing::GeneratedShoot& shoot);
    // Defaults in `root`; the workspace runs over `scannerView` (a real
    // scanner's view, filled by the caller), which must outlive this. The
    // fake `scanner` member stays empty and unused.
    WorkspaceBenchWindow(const std::filesystem::path& root, ScannerView& scannerView,
                         WorkspaceController::Options options = {});

    // Fills the toolbar's slots with stand-ins of the real controls' widths.
    void fillToolbarWithStandIns();

    UserDefaults defaults;
    SelvaneSettingsStore store;
    testing::FakeScannerView scanner;
    std::unique_ptr<WorkspaceController> controller;
    QWidget window;
    ImportView* view = nullptr;
};

}  // namespace kelvora::benchmarks
