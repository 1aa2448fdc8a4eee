// The main of the plain GoogleTest executables: like the kelvora executable,
// it stops every background worker (after writing queued log lines) before
// static objects are destroyed.
#include <gtest/gtest.h>

#include "base/work_pools.h"

int main(int argc, char** argv) {
    kelvora::BackgroundWorkScope backgroundWork;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
