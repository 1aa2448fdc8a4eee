// The screenshot suites show real windows on the Xvfb server the wrapper
// started (xcb platform). Listing the tests needs no display.
#include <QApplication>

#include <gtest/gtest.h>

#include "base/work_pools.h"
#include "scanner/qt_main_thread.h"
#include "ui/kit/style.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    QApplication application(argc, argv);
    // Stops every worker (after queued log lines) before the application goes.
    kelvora::BackgroundWorkScope backgroundWork;
    kelvora::style::applyApplicationLook(application);
    kelvora::installQtMainThreadHook(application);
    return RUN_ALL_TESTS();
}
