// The one Kelvora executable. The command-line dispatcher and the application
// start are added here as they are built.

#include "engine/runtime/runtime_storage.h"

int main(int argc, char** argv) {
    // Fix who this process is (executable, build facts, runtime environment)
    // before any thread starts: a package upgrade that replaces the executable
    // while it runs must not turn the running application into another one.
    kelvora::KelvoraRuntimeStorage::captureProcessStartup(argc, argv);
    return 0;
}
