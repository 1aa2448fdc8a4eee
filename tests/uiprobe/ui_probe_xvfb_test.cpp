// The probe's snapshot of the real shell on an X server (run by CTest under
// with_xvfb.sh, platform xcb): the application is built with the probe's
// arguments over a folder of 20 JPEGs, and the capture shows its main
// window. The PNG stays in build/ui-screenshots/uiprobe/ to be looked at.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include <QGuiApplication>
#include <QMainWindow>
#include <QTest>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/runtime/user_defaults.h"
#include "support/exif_fixtures.h"
#include "support/imaging_fixtures.h"
#include "support/temp_dir.h"
#include "ui/app/dovi_selvane_app.h"
#include "ui/app/kelvora_main_window.h"
#include "uiprobe/ui_scroll_probe.h"
#include "workspace/probe/ui_scroll_probe.h"
#include "workspace/workspace_controller.h"

namespace kelvora {
namespace ui_probe_xvfb_test {
namespace {

TEST(UiProbeXvfb, CapturesTheShellWindow) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "runs on an X server (with_xvfb.sh)";
    test::ScopedTempDir dir;
    test::ScopedEnv storage{"KELVORA_RUNTIME_STORAGE_ROOT", dir.path().string()};
    const auto source = dir.path() / "card";
    std::filesystem::create_directories(source);
    for (int i = 0; i < 20; ++i)
        test::writeBytes(source / fmt::format("IMG_{:04d}.JPG", i + 1),
                         test::jpegWithExif(test::exifTiff({fmt::format("2026:05:01 07:30:{:02d}", i), "", ""})));
    const std::filesystem::path output =
        std::filesystem::path(KELVORA_BINARY_DIR) / "ui-screenshots" / "uiprobe" / "shell-run.json";

    UserDefaults defaults(dir / "defaults.json");
    DoviSelvaneApp::Services services;
    services.defaults = &defaults;
    services.presentSplash = [] {};
    services.prepareFeedbackStorage = [] {};
    services.offerAppUpdateIfAvailable = [] {};
    services.offerModelUpdateIfAvailable = [] {};
    services.quit = [] {};
    services.makeUIProbe = [](DoviSelvaneApp& app) { return makeUIScrollProbe(app); };
    DoviSelvaneApp app({"kelvora", "--import-ui-scroll-probe", "--source", QString::fromStdString(source.string()),
                        "--output", QString::fromStdString(output.string()), "--capture-snapshots"},
                       std::nullopt, std::move(services));
    app.launch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.mainWindow() && app.mainWindow()->isVisible(); }, 10000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.mainWindow()));
    auto* probe = qobject_cast<InAppUIScrollProbe*>(app.uiProbe());
    ASSERT_NE(probe, nullptr);
    // Let the scan of the card finish and the window settle.
    QTest::qWait(3000);

    probe->snapshots().captureSnapshot("shell");
    // The run takes its own snapshots too (the opened burst, the finish): this one is labelled.
    const auto& snapshots = app.workspace()->probe().state().uiScrollProbe.uiScrollProbeSnapshots;
    const auto found = std::ranges::find(snapshots, std::string("shell"), &ImportUIScrollProbeSnapshotSummary::label);
    ASSERT_NE(found, snapshots.end());
    const auto& shot = *found;
    EXPECT_EQ(shot.width, app.mainWindow()->centralWidget()->width());
    EXPECT_EQ(shot.height, app.mainWindow()->centralWidget()->height());
    EXPECT_GT(shot.byteCount, 10000) << "a drawn window, not a blank image";
    std::cout << "UI probe snapshot: " << shot.path << '\n';
    app.prepareForExit();
}

}  // namespace
}  // namespace ui_probe_xvfb_test
}  // namespace kelvora
