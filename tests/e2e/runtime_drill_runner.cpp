// Stands in for kelvora's drill mode where the command line does not run the
// drill yet: the same start-up capture as kelvora, then
//   --zuzazade-zidev-phase1-runtime-drill --photo PATH --output PATH
// runs the drill and prints its status line exactly as the command line does
// ("Error: " and the message on standard error, status 1, on failure).
// "--write-test-photo PATH" writes the end-to-end test's JPEG photograph.
#include <iostream>
#include <string>

#include "base/work_pools.h"
#include "cli/runtime_drill/zuzazade_zidev_phase1_runtime_drill.h"
#include "engine/runtime/runtime_storage.h"
#include "support/imaging_fixtures.h"

int main(int argc, char** argv) {
    using namespace kelvora;
    if (argc == 3 && std::string(argv[1]) == "--write-test-photo") {
        test::writeBytes(argv[2], test::encodeJpeg(test::storedQuadrantImage(320, 240, ImageDisplayOrientation::up)));
        return 0;
    }
    KelvoraRuntimeStorage::captureProcessStartup(argc, argv);
    BackgroundWorkScope backgroundWork;
    std::string photo;
    std::string output;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--photo") photo = argv[++i];
        else if (argument == "--output") output = argv[++i];
    }
    if (photo.empty() || output.empty()) {
        std::cerr << "usage: --zuzazade-zidev-phase1-runtime-drill --photo PATH --output PATH\n";
        return 2;
    }
    auto report = ZuzazadeZidevPhase1RuntimeDrill::run(photo, output);
    if (!report) {
        std::cerr << "Error: " << report.error().description() << '\n';
        return 1;
    }
    std::cout << "Phase 1 Zuzazade Zidev runtime drill " << report->status << ": " << output << '\n';
    return report->status == "passed" ? 0 : 1;
}
