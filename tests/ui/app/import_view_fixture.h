#pragma once
// The setting of the import workspace widget tests (offscreen and Xvfb): a
// storage root and defaults file of their own, the settings store, a fake
// scanner, a controller on a manual scheduler, and an ImportView whose
// toolbar slots hold fixed-size fake controls, in a window.

#include <memory>
#include <string>
#include <vector>

#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "base/scheduler.h"
#include "engine/runtime/user_defaults.h"
#include "support/temp_dir.h"
#include "ui/app/import_view.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/toolbar/import_toolbar.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"

namespace kelvora::testing {

// A control of a fixed size that counts its clicks.
class FakeControl final : public QPushButton {
public:
    FakeControl(const QString& name, QSize size) : size_(size) {
        setObjectName(name);
        setText(name.section('.', -1));
        setFixedSize(size);
        connect(this, &QPushButton::clicked, this, [this] { ++clicks; });
    }
    QSize sizeHint() const override { return size_; }
    int clicks = 0;

private:
    QSize size_;
};

// The fixed sizes of the fake controls: the overview row is 1224 wide
// unwrapped, so one line needs about 1484 and two lines show below that.
struct FakeControlSize {
    ImportToolbarControl control;
    const char* name;
    QSize size;
};
inline const std::vector<FakeControlSize>& fakeControlSizes() {
    using C = ImportToolbarControl;
    static const std::vector<FakeControlSize> sizes{
        {C::appIdentity, "dovi.import.app-identity", {150, 44}},
        {C::sourcePathButton, "dovi.import.source-path", {28, 28}},
        {C::chooseSourceButton, "dovi.import.choose-source", {120, 28}},
        {C::reviewSurfaceToggle, "dovi.import.review-surface", {180, 28}},
        {C::burstQualityFilter, "dovi.import.burst-quality-filter", {120, 28}},
        {C::sortOrder, "dovi.import.sort-order", {140, 28}},
        {C::thumbnailSize, "dovi.import.thumbnail-size", {120, 28}},
        {C::focusTools, "dovi.import.focus-tools", {160, 28}},
        {C::bestShotsLimit, "dovi.import.best-shots-limit", {110, 28}},
        {C::bestShotsSort, "dovi.import.best-shots-sort", {110, 28}},
        {C::burstPhotoFilterCompact, "dovi.import.burst-photo-filter", {90, 28}},
        {C::sortMenuCompact, "dovi.import.sort-menu", {40, 28}},
        {C::thumbnailSizeCompact, "dovi.import.thumbnail-size-compact", {40, 28}},
        {C::focusToolsCompact, "dovi.import.focus-tools-compact", {40, 28}},
        {C::workflowGuide, "dovi.import.workflow-guide", {150, 28}},
        {C::reviewActions, "dovi.import.review-actions", {200, 28}},
    };
    return sizes;
}

class ImportViewHarness {
public:
    // `viewerSidebarContext`: the window's context, for tests that open the viewer.
    explicit ImportViewHarness(ImportView::Dependencies dependencies = {},
                               ImportViewerSidebarContext* viewerSidebarContext = nullptr) {
        WorkspaceController::Options options;
        options.scheduler = &scheduler;
        controller =
            std::make_unique<WorkspaceController>(store, scanner, viewerSidebarContext, std::nullopt, options);
        view = new ImportView(*controller, std::move(dependencies));
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window.setWindowTitle("Kelvora workspace");
    }
    ~ImportViewHarness() {
        // The window (and the view) goes before the controller it reads.
        delete view;
    }

    // Fills every slot with its fixed-size fake; returns them by control.
    void installFakeControls() {
        for (const auto& entry : fakeControlSizes()) {
            auto* control = new FakeControl(QString::fromLatin1(entry.name), entry.size);
            fakes[static_cast<std::size_t>(entry.control)] = control;
            view->toolbar()->setControl(entry.control, control);
        }
    }
    FakeControl* fake(ImportToolbarControl control) const { return fakes[static_cast<std::size_t>(control)]; }

    test::ScopedTempDir temp;
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", temp.path().native()};
    ManualScheduler scheduler;
    ScopedUiScheduler scopedScheduler{scheduler};
    UserDefaults defaults{temp.path() / "defaults.json", UserDefaults::Options{.scheduler = &scheduler}};
    SelvaneSettingsStore store{defaults};
    FakeScannerView scanner;
    std::unique_ptr<WorkspaceController> controller;
    QWidget window;
    ImportView* view = nullptr;
    std::array<FakeControl*, importToolbarControlCount> fakes{};
};

}  // namespace kelvora::testing
