#include "engine/runtime/import_performance_diagnostics.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvora::ImportPerformanceDiagnostics {
namespace {

TEST(ImportPerformanceDiagnosticsTest, LinesGoToTheInstalledSinkOrToStandardError) {
    std::vector<std::string> lines;
    setSink([&](std::string_view line) { lines.emplace_back(line); });
    logEvent("ai_analysis_progress", {{"run", "4f0c"}, {"done", 12}, {"total", 40}, {"file", "a b\nc.jpg"}});
    setInfoEnabled(false);
    logEvent("ai_analysis_finished", {{"run", "4f0c"}});
    setInfoEnabled(true);
    setSink({});
    EXPECT_EQ(lines, (std::vector<std::string>{"ai_analysis_progress run=4f0c done=12 total=40 file=a b\\nc.jpg"}));

    ::testing::internal::CaptureStderr();
    logEvent("burst_selection", {{"ms", "3.250"}});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kelvora.ImportPerformance: burst_selection ms=3.250\n");
}

}  // namespace
}  // namespace kelvora::ImportPerformanceDiagnostics
