// The one Kelvora executable: the command-line dispatcher runs first and ends
// the process when a headless mode is named; otherwise the window starts.

#include <clocale>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QStringList>

#include "base/work_pools.h"
#include "cli/command_line_usage.h"
#include "cli/dovi_selvane_command_line.h"
#include "cli/windowed_launch_arguments.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"
#include "engine/runs/analysis_run_controller.h"
#include "engine/runtime/build_info.h"
#include "engine/runtime/file_log.h"
#include "engine/runtime/runtime_storage.h"
#include "scanner/qt_main_thread.h"
#include "ui/app/app_delegate.h"
#include "ui/app/app_resources.h"
#include "ui/app/dovi_selvane_app.h"
#include "ui/app/performance_log.h"
#include "ui/app/termination_signals.h"
#include "ui/kit/style.h"
#include "uiprobe/ui_scroll_probe.h"

namespace {

bool environmentHas(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelvora;
    // Fix who this process is (executable, build facts, runtime environment)
    // before any thread starts: a package upgrade that replaces the executable
    // while it runs must not turn the running application into another one.
    KelvoraRuntimeStorage::captureProcessStartup(argc, argv);
    // A card's analysis runs several photos at once: the networks' threads
    // share the cores among its workers (set before any thread uses OpenCV).
    ZuzazadeZidevCoreMLPredictor::shareCoresAmongPhotoWorkers(static_cast<std::size_t>(
        AnalysisRunController::parameters(std::numeric_limits<std::size_t>::max()).workers));
    // Stops every worker before static objects are destroyed.
    BackgroundWorkScope backgroundWork;
    DoviSelvaneCommandLine::runIfRequested(argc, argv);

    const std::vector<std::string> arguments(argv, argv + argc);
    const auto launch = DoviSelvaneCommandLine::parseWindowedLaunch(arguments);
    switch (launch.action) {
        case DoviSelvaneCommandLine::WindowedLaunch::Action::help:
            std::cout << DoviSelvaneCommandLine::windowedHelpText() << '\n';
            return 0;
        case DoviSelvaneCommandLine::WindowedLaunch::Action::version:
            std::cout << DoviSelvaneCommandLine::versionLine(BuildInfo::appName(), std::string(BuildInfo::appVersion()),
                                                             std::string(BuildInfo::buildNumber()), BuildInfo::appChannel())
                      << '\n';
            return 0;
        case DoviSelvaneCommandLine::WindowedLaunch::Action::usageError:
            std::cerr << launch.error << "\n\n" << DoviSelvaneCommandLine::windowedHelpText() << '\n';
            return 2;
        case DoviSelvaneCommandLine::WindowedLaunch::Action::run:
            break;
    }
    // A folder that cannot be opened is refused before any window.
    if (launch.folder) {
        if (const auto problem = DoviSelvaneCommandLine::folderProblem(*launch.folder)) {
            std::cerr << *problem << '\n';
            return 2;
        }
    }
    // Without a display Qt would abort; say so in one line instead.
    if (!launch.namesPlatform && !environmentHas("QT_QPA_PLATFORM") && !environmentHas("DISPLAY") &&
        !environmentHas("WAYLAND_DISPLAY")) {
        std::cerr << DoviSelvaneCommandLine::noDisplayLine << '\n';
        return 2;
    }

    int applicationArgc = argc;
    QApplication application(applicationArgc, argv);
    // Numbers in files and logs are written with a full stop, whatever the locale.
    std::setlocale(LC_NUMERIC, "C");
    installQtMainThreadHook(application);
    installImportPerformanceSink();
    installAppResources();
    style::applyApplicationLook(application);

    DoviSelvaneApp::Services services;
    services.makeUIProbe = [](DoviSelvaneApp& app) { return makeUIScrollProbe(app); };
    DoviSelvaneApp app(application.arguments(), launch.folder, std::move(services));
    TerminationSignalNotifier terminationSignals([&app](int) { app.delegate().terminateForSignal(); });
    app.launch();
    const int status = application.exec();
    app.prepareForExit();
    // Log lines written, workers stopped, the private storage of a copy
    // outside the installed location removed after a clean quit (unless
    // kept), no static destructors against threads that may still hold the
    // stores.
    DoviSelvaneCommandLine::finishWindowedProcess(status, launch.keepStorage);
}
