// The window's benchmarks run with one QApplication on the main thread (off
// the screen unless a platform is chosen) and the main-thread hook on its
// event loop, as the application does.
#include <QApplication>

#include <benchmark/benchmark.h>

#include "scanner/qt_main_thread.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    kelvora::installQtMainThreadHook(application);
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
