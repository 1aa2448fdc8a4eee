// The widget tests run offscreen with one QApplication on the main thread,
// the application's look, and the main-thread hook on its event loop.
#include <QApplication>

#include <gtest/gtest.h>

#include "base/work_pools.h"
#include "scanner/qt_main_thread.h"
#include "ui/app/app_resources.h"
#include "ui/kit/style.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery at build time) needs no display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    // Run by hand, the tests still stay off the screen and off the locale.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TZ")) qputenv("TZ", "UTC");
    QApplication application(argc, argv);
    // Stops every worker (after queued log lines) before the application goes.
    kelvora::BackgroundWorkScope backgroundWork;
    kelvora::style::applyApplicationLook(application);
    kelvora::installQtMainThreadHook(application);
    // As the application does at start: the process-wide brand images then
    // find their folder whichever test draws one first.
    kelvora::installAppResources();
    return RUN_ALL_TESTS();
}
