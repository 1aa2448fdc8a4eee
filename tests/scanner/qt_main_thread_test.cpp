/*
 * Checks the Qt hook behind postToMainThread. Work posted from a worker thread must run on the
 * main thread in the order it was posted. A post made from the main thread must wait for the event
 * loop instead of running inside the call.
 */
#include "scanner/qt_main_thread.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/main_thread.h"

namespace kelvora {
namespace qt_main_thread_test {
namespace {

TEST(QtMainThreadHook, WorkerPostsRunOnTheMainThreadInOrder) {
    std::vector<int> seen;
    bool allOnMain = true;
    QEventLoop loop;
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            postToMainThread([&, i] {
                allOnMain = allOnMain && isMainThread();
                seen.push_back(i);
                // The fiftieth post quits the local loop, so exec returns only after all fifty
                // have run.
                if (i == 49) loop.quit();
            });
        }
    });
    loop.exec();
    worker.join();
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(allOnMain);
}

TEST(QtMainThreadHook, NeverRunsInlineFromTheMainThread) {
    bool ran = false;
    postToMainThread([&] { ran = true; });
    EXPECT_FALSE(ran);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qt_main_thread_test
}  // namespace kelvora
