/*
 * Checks that logEvent formats an event name followed by key=value fields and hands the line to
 * the installed sink. Info events are dropped while they are disabled. Once the sink is cleared,
 * lines go to standard error with a fixed prefix. formatEvent quotes any value containing a blank,
 * "=", a quote or a control character, and escapes backslashes.
 */
#include "engine/runtime/import_performance_diagnostics.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvora::ImportPerformanceDiagnostics {
namespace import_performance_diagnostics_test {
namespace {

TEST(ImportPerformanceDiagnosticsTest, LinesGoToTheInstalledSinkOrToStandardError) {
    std::vector<std::string> lines;
    setSink([&](std::string_view line) { lines.emplace_back(line); });
    logEvent("ai_analysis_progress", {{"run", "4f0c"}, {"done", 12}, {"total", 40}, {"file", "a b\nc.jpg"}});
    // While info is disabled, the "finished" event never reaches the sink. It is re-enabled before
    // the test goes on.
    setInfoEnabled(false);
    logEvent("ai_analysis_finished", {{"run", "4f0c"}});
    setInfoEnabled(true);
    // An empty sink sends the next line to standard error.
    setSink({});
    EXPECT_EQ(lines, (std::vector<std::string>{"ai_analysis_progress run=4f0c done=12 total=40 file=\"a b\\nc.jpg\""}));

    ::testing::internal::CaptureStderr();
    logEvent("burst_selection", {{"ms", "3.250"}});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kelvora.ImportPerformance: burst_selection ms=3.250\n");
}

// A value that holds a blank, "=" or a quote is one quoted field; control
// characters never break the line; a bool prints as a word.
TEST(ImportPerformanceDiagnosticsTest, ValuesNeverForgeFieldsOrLines) {
    struct Case {
        std::string value;
        std::string printed;
    } cases[] = {
        {"plain.jpg", "plain.jpg"},
        {"a b=c\nd", "\"a b=c\\nd\""},
        {"IMG 1.jpg x=1", "\"IMG 1.jpg x=1\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "back\\\\slash"},
        {"back\\ slash", "\"back\\\\ slash\""},
        {"k=v", "\"k=v\""},
        {"", ""},
    };
    // A backslash alone is doubled without quotes, while a backslash next to a blank is quoted as
    // well. An empty value prints nothing after "=".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(formatEvent("e", {{"file", c.value}, {"n", 2}}), "e file=" + c.printed + " n=2");
    }
    EXPECT_EQ(formatEvent("e", {{"x", true}, {"y", false}}), "e x=true y=false");
}

}  // namespace
}  // namespace import_performance_diagnostics_test
}  // namespace kelvora::ImportPerformanceDiagnostics
