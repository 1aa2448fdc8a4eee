// The one Kelvora executable. The command-line dispatcher and the application
// start are added here as they are built.

#include "base/work_pools.h"

int main(int, char**) {
    // Stops every worker before static objects are destroyed.
    kelvora::BackgroundWorkScope backgroundWork;
    return 0;
}
