/*
 * Builds the shared benchmark window: benchmarkStorageRoot makes a per-process folder under the
 * temporary directory and exports it as the runtime storage root. Each WorkspaceBenchWindow
 * constructor sets up defaults at root/defaults.json, builds a WorkspaceController over either the
 * fake scanner or a caller's scanner view, and puts an ImportView edge to edge in a plain widget.
 * fillToolbarWithStandIns then fills toolbar slots with FixedControl buttons that are 28 pixels
 * high.
 */
#include "workspace_bench_window.h"

#include <QVBoxLayout>

#include <fmt/format.h>

#include <cstdlib>
#include <unistd.h>

#include "ui/toolbar/import_toolbar.h"

namespace kelvora::benchmarks {

std::filesystem::path benchmarkStorageRoot(std::string_view name) {
    // The process id in the folder name keeps concurrent runs apart, and the last argument 1 to
    // setenv replaces any root that is already set.
    const auto root = std::filesystem::temp_directory_path() / fmt::format("kelvora-{}-bench-{}", name, ::getpid());
    std::filesystem::create_directories(root);
    ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", root.c_str(), 1);
    return root;
}

FixedControl::FixedControl(int width) : width_(width) { setFixedSize(width, 28); }

QSize FixedControl::sizeHint() const { return {width_, 28}; }

WorkspaceBenchWindow::WorkspaceBenchWindow(const std::filesystem::path& root, const testing::GeneratedShoot& shoot)
    : defaults(root / "defaults.json"), store(defaults) {
    // The scanner is filled before the controller is built over it.
    scanner.setItems(shoot.items);
    scanner.setAIAnalyses(shoot.analyses);
    controller = std::make_unique<WorkspaceController>(store, scanner, nullptr, std::nullopt);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new ImportView(*controller);
    layout->addWidget(view);
}

WorkspaceBenchWindow::WorkspaceBenchWindow(const std::filesystem::path& root, ScannerView& scannerView,
                                           WorkspaceController::Options options)
    : defaults(root / "defaults.json"), store(defaults) {
    controller = std::make_unique<WorkspaceController>(store, scannerView, nullptr, std::nullopt, std::move(options));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new ImportView(*controller);
    layout->addWidget(view);
}

void WorkspaceBenchWindow::fillToolbarWithStandIns() {
    const int widths[] = {150, 28, 120, 180, 120, 140, 120, 160, 110, 110, 90, 40, 40, 40, 0, 0, 150, 200};
    for (int c = 0; c < importToolbarControlCount; ++c)
        if (widths[c] > 0) view->toolbar()->setControl(static_cast<ImportToolbarControl>(c), new FixedControl(widths[c]));
}

}  // namespace kelvora::benchmarks
