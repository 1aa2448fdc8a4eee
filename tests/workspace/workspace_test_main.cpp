// The workspace tests run with a QCoreApplication on the main thread and the
// main-thread hook routed through its event loop, as the application does.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "base/work_pools.h"
#include "scanner/qt_main_thread.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // Stops every worker (after queued log lines) before the application goes.
    kelvora::BackgroundWorkScope backgroundWork;
    kelvora::installQtMainThreadHook(application);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
