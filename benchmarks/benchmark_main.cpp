// The main of kelvora_benchmarks: like the kelvora executable, it stops every
// background worker (after writing queued log lines) before static objects
// are destroyed, so a benchmark that leaves work in flight exits cleanly.
#include <benchmark/benchmark.h>

#include "base/work_pools.h"

int main(int argc, char** argv) {
    kelvora::BackgroundWorkScope backgroundWork;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
