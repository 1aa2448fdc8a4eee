// The one Kelvora executable: the command-line dispatcher runs first and ends
// the process when a headless mode is named; the application start comes
// after it as it is built.

#include "base/work_pools.h"
#include "cli/dovi_selvane_command_line.h"
#include "engine/runtime/runtime_storage.h"

int main(int argc, char** argv) {
    // Fix who this process is (executable, build facts, runtime environment)
    // before any thread starts: a package upgrade that replaces the executable
    // while it runs must not turn the running application into another one.
    kelvora::KelvoraRuntimeStorage::captureProcessStartup(argc, argv);
    // Stops every worker before static objects are destroyed.
    kelvora::BackgroundWorkScope backgroundWork;
    kelvora::DoviSelvaneCommandLine::runIfRequested(argc, argv);
    return 0;
}
