// The one Kelvora executable: the command-line dispatcher runs first and ends
// the process when a headless mode is named; the application start comes
// after it as it is built.

#include "cli/dovi_selvane_command_line.h"

int main(int argc, char** argv) {
    kelvora::DoviSelvaneCommandLine::runIfRequested(argc, argv);
    return 0;
}
