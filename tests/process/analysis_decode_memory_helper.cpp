// Analyses the given photos with no models, four at once, the way the
// analysis workers do, and prints one line per photo: its status, the preview
// stage's failure kind and detail. engine_tests runs it as a child to read its
// peak memory: the photos are hostile files that claim huge sizes. The peak
// is this program's own (VmHWM, on standard error): a spawned child's
// ru_maxrss also counts the parent's memory from before the exec.
//
// Usage: analysis_decode_memory_test_helper PHOTO...

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/work_pools.h"
#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/core/enum_strings.h"

int main(int argc, char** argv) {
    kelvora::BackgroundWorkScope backgroundWork;  // stops the workers before static objects go
    using namespace kelvora;
    std::vector<std::string> lines(static_cast<std::size_t>(argc > 1 ? argc - 1 : 0));
    std::vector<std::thread> workers;
    for (int i = 1; i < argc; ++i) {
        workers.emplace_back([i, argv, &lines] {
            ImportMediaItem item;
            item.id = item.url = argv[i];
            const auto record = ImportAIAnalyzer::analyzeWithoutCacheIdentity(item, {});
            std::string line(toString(record.status));
            if (record.stageExecutions && !record.stageExecutions->empty()) {
                const auto& preview = record.stageExecutions->front();
                line += "|" + (preview.failureKind ? std::string(toString(*preview.failureKind)) : std::string("-"));
                line += "|" + preview.detail.value_or("");
            }
            lines[static_cast<std::size_t>(i - 1)] = line;
        });
    }
    for (auto& w : workers) w.join();
    for (const auto& line : lines) std::printf("%s\n", line.c_str());
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) std::fprintf(stderr, "%s\n", line.c_str());
    return 0;
}
