// The probe's launch options: which argument lists give a configuration and
// what each option does, including the rules for invalid and missing values.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workspace/probe/probe_records.h"

namespace kelvora {
namespace ui_probe_configuration_test {
namespace {

using Configuration = ImportUIScrollProbeConfiguration;

// Configuration::parse expects the full argument list with the program path first. This helper
// prepends one, so each case lists only the options after it.
std::optional<Configuration> parsed(std::vector<std::string> options) {
    options.insert(options.begin(), "/usr/bin/kelvora");
    return Configuration::parse(options);
}

// The probe switch and a source, then `options`.
std::optional<Configuration> probe(std::vector<std::string> options) {
    // Three options go first: the switch, then "/photos/card" as the source. Later options are
    // then read on their own, and a row may repeat "--source" to see which one wins.
    options.insert(options.begin(), {"--import-ui-scroll-probe", "--source", "/photos/card"});
    return parsed(std::move(options));
}

// Each row holds a parse result and an edit to apply to the defaults. A null edit means parsing
// must fail. An empty edit means a bad value left every field at its default.
TEST(UIProbeConfiguration, ParsesTheOptionTable) {
    const Configuration defaults;
    struct Case {
        const char* name;
        std::optional<Configuration> got;
        // Null: no configuration expected; else the change from the defaults.
        std::function<void(Configuration&)> expected;
    };
    // Rows with a bad value expect plain defaults. These include 0, -5, 12abc, +-7 and a number
    // too large to fit. "+7" gives 7. An empty value is still consumed, so the "--quit" after it
    // applies. A value option swallows the next token, even one that looks like an option. That is
    // why "--output --quit" becomes a relative path made absolute.
    const std::vector<Case> cases = {
        {"only the switch", parsed({"--import-ui-scroll-probe"}), nullptr},
        {"source without the switch", parsed({"--source", "/photos/card"}), nullptr},
        {"source last", parsed({"--import-ui-scroll-probe", "--source"}), nullptr},
        {"switch after the source", parsed({"--source", "/photos/card", "--import-ui-scroll-probe"}), [](auto&) {}},
        {"steps 0", probe({"--scroll-steps", "0"}), [](auto&) {}},
        {"steps -5", probe({"--scroll-steps", "-5"}), [](auto&) {}},
        {"steps 12abc", probe({"--scroll-steps", "12abc"}), [](auto&) {}},
        {"steps empty, the value consumed", probe({"--scroll-steps", "", "--quit"}),
         [](auto& c) { c.quitOnCompletion = true; }},
        {"steps take an option as their value", probe({"--scroll-steps", "--show-all"}), [](auto&) {}},
        {"steps +7", probe({"--scroll-steps", "+7"}), [](auto& c) { c.scrollSteps = 7; }},
        {"steps +-7", probe({"--scroll-steps", "+-7"}), [](auto&) {}},
        {"steps out of range", probe({"--scroll-steps", "99999999999999999999"}), [](auto&) {}},
        {"settle 0 and idle 0", probe({"--settle-ms", "0", "--pre-action-idle-ms", "0"}),
         [](auto& c) { c.settleMilliseconds = 0, c.preActionIdleMilliseconds = 0; }},
        {"burst index 0", probe({"--burst-index", "0"}), [](auto&) {}},
        {"burst index +3", probe({"--burst-index", "+3"}), [](auto& c) { c.burstIndex = 3; }},
        {"screen index 1", probe({"--screen-index", "1"}),
         [](auto& c) { c.windowScreenIndex = 1, c.maximizeWindow = true; }},
        {"screen index -1", probe({"--window-screen-index", "-1"}), [](auto&) {}},
        {"ai wait 0", probe({"--ai-wait-ms", "0"}), [](auto& c) { c.aiWaitTimeoutMilliseconds = 0, c.waitForAI = true; }},
        {"force ai", probe({"--force-ai"}), [](auto& c) { c.forceAI = true, c.waitForAI = true; }},
        {"action list", probe({"--workflow-actions-list", " select_photo , ,open_viewer\n"}),
         [](auto& c) { c.workflowActions = {"select_photo", "open_viewer"}, c.exerciseWorkflow = true; }},
        {"workflow then an empty sequence", probe({"--exercise-workflow", "--workflow-sequence", " , ,"}), [](auto&) {}},
        {"an empty sequence then workflow", probe({"--workflow-sequence", " , ,", "--exercise-workflow"}),
         [](auto& c) { c.exerciseWorkflow = true; }},
        {"output takes the next option as its value", probe({"--output", "--quit"}),
         [](auto& c) { c.outputURL = std::filesystem::current_path() / "--quit"; }},
        {"second source wins", probe({"--source", "/photos/other/"}), [](auto& c) { c.sourceURL = "/photos/other"; }},
        {"repeats switch their workflow on", probe({"--overview-repeat", "2", "--best-shots-repeat", "3"}),
         [](auto& c) {
             // Setting a repeat count turns on its workflow as well. No separate switch is needed.
             c.overviewWorkflowRepeatCount = 2, c.exerciseOverviewWorkflow = true;
             c.bestShotsWorkflowRepeatCount = 3, c.exerciseBestShotsWorkflow = true;
         }},
        {"flags and aliases", probe({"--no-auto-ai", "--no-sidebar", "--expand-not-prioritized", "--wait-moments",
                                     "--snapshots", "--Quit", "--quit=1"}),
         [](auto& c) {
             // "--Quit" and "--quit=1" change nothing. Only the exact "--quit" sets
             // quitOnCompletion, as the "steps empty" row shows.
             c.autoAnalyze = false, c.hideWorkflowSidebar = true, c.expandLeftOut = true;
             c.waitForStacks = true, c.captureSnapshots = true;
         }},
        {"an unknown option takes no value", probe({"--unknown", "--show-all"}),
         [](auto& c) { c.showAllScoreLockedPhotos = true; }},
        {"a value option last does nothing", probe({"--thumbnail-wait-ms"}), [](auto&) {}},
    };
    // SCOPED_TRACE adds the row name to any failure in this iteration.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        if (!row.expected) {
            EXPECT_FALSE(row.got);
            continue;
        }
        // ASSERT stops the loop here, so the row below never dereferences an empty result.
        ASSERT_TRUE(row.got);
        Configuration expected = defaults;
        // Every row with an edit begins from "/photos/card". The probe helper adds that source,
        // and the "switch after the source" row gives it too. A later edit may replace it, as the
        // "second source wins" row does, where the trailing slash is dropped.
        expected.sourceURL = "/photos/card";
        row.expected(expected);
        EXPECT_EQ(*row.got, expected);
    }
}

// Relative paths are taken against the working directory, unchecked.
TEST(UIProbeConfiguration, RelativePathsBecomeAbsolute) {
    // Both paths are relative. "card/./DCIM" should come back joined to the working directory with
    // the "." segment removed.
    const auto got = parsed({"--import-ui-scroll-probe", "--source", "card/./DCIM", "--output", "runs/r.json"});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->sourceURL, std::filesystem::current_path() / "card" / "DCIM");
    EXPECT_EQ(got->outputURL, std::filesystem::current_path() / "runs" / "r.json");
    // The default workflow action list has exactly 11 entries.
    EXPECT_EQ(Configuration::defaultWorkflowActions().size(), 11u);
}

}  // namespace
}  // namespace ui_probe_configuration_test
}  // namespace kelvora
