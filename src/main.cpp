// The one Kelvora executable: the command-line dispatcher runs first and ends
// the process when a headless mode is named; the application start comes
// after it as it is built.

#include "base/work_pools.h"
#include "cli/dovi_selvane_command_line.h"

int main(int argc, char** argv) {
    // Stops every worker before static objects are destroyed.
    kelvora::BackgroundWorkScope backgroundWork;
    kelvora::DoviSelvaneCommandLine::runIfRequested(argc, argv);
    return 0;
}
