/*
 * Tests how the CLI dispatcher picks a mode, prints help and reports errors, then checks the same
 * through the built executable. dispatch takes the whole argument vector, including the program
 * path, and writes to the given streams. It returns no status when no mode switch is present;
 * otherwise it returns 0 for help, 2 for usage or parse errors (message, blank line, mode usage)
 * and 1 for runtime failures such as a missing source. Usage text is compared byte for byte
 * against golden files. The report writer's file, echo and failure behaviour is checked too.
 */
#include "cli/dovi_selvane_command_line.h"
#include "cli/windowed_launch_arguments.h"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process_runner.h"
#include "cli/command_line_usage.h"
#include "cli/report_output.h"
#include "support/temp_dir.h"

namespace kelvora::DoviSelvaneCommandLine {
namespace command_line_dispatch_test {
namespace {

namespace fs = std::filesystem;

// Reads tests/cli/golden/<name>.txt from the source tree; mode goldens are named after the switch
// without its leading dashes.
std::string golden(const std::string& name) {
    return test::readFile(fs::path(KELVORA_SOURCE_DIR) / "tests" / "cli" / "golden" / (name + ".txt"));
}

struct Outcome {
    // Left empty when the dispatcher found no mode and declined the arguments.
    std::optional<int> status;
    std::string out, err;
};

Outcome run(std::initializer_list<const char*> arguments) {
    // dispatch expects the program path first, so every run prepends one before the test's
    // arguments.
    std::vector<std::string> all{"/opt/kelvora/bin/kelvora"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::ostringstream out, err;
    auto status = dispatch(all, out, err);
    return {status, out.str(), err.str()};
}

TEST(CommandLineDispatchTest, WithoutAModeTheDispatcherReturnsAndWritesNothing) {
    // Without a mode switch, even --help, an unknown option or a switch from another tool produces
    // no status and no output. An entirely empty vector is declined too.
    for (auto outcome : {run({}), run({"--import-ui-scroll-probe", "--scroll-steps", "3"}), run({"--help"}),
                         run({"--whatever"})}) {
        EXPECT_FALSE(outcome.status);
        EXPECT_EQ(outcome.out + outcome.err, "");
    }
    std::ostringstream out, err;
    EXPECT_FALSE(dispatch({}, out, err)) << "not even a program path";
}

TEST(CommandLineDispatchTest, TwoModesAreAUsageErrorBeforeHelpOrParsing) {
    // The two-mode check runs before --help is looked at, so this fails with status 2 and the
    // general usage on the error stream.
    auto outcome = run({"--import-ai-probe", "--import-qa-probe", "--help"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Error: use only one CLI mode at a time.\n\n" + golden("general"));
    // A mode given twice is one mode.
    EXPECT_EQ(run({"--import-ai-probe", "--import-ai-probe", "--help"}).out, golden("import-ai-probe"));
}

// --help wins over an unknown option that comes before it: each mode prints its golden usage with
// status 0.
TEST(CommandLineDispatchTest, HelpAnywhereShowsTheModesUsageByteForByte) {
    for (const char* mode : {"--import-source-discovery", "--zuzazade-zidev-phase1-runtime-drill",
                             "--import-ai-export-verified-v2", "--import-ai-probe", "--import-pipeline-probe",
                             "--import-opened-burst-probe", "--import-qa-probe", "--import-review-export-smoke"}) {
        SCOPED_TRACE(mode);
        auto outcome = run({mode, "--bogus", "--help"});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, golden(std::string(mode).substr(2)));
        EXPECT_EQ(outcome.err, "");
    }
    // "-h" still means help even where it sits as the value of --source.
    auto asValue = run({"--import-pipeline-probe", "--source", "-h"});
    EXPECT_EQ(asValue.status, 0);
    EXPECT_EQ(asValue.out, golden("import-pipeline-probe"));
}

TEST(CommandLineDispatchTest, ParserErrorsPrintTheMessageAndTheUsage) {
    // A value that fails to parse gives status 2, the message, a blank line and the mode's own
    // usage, all on the error stream.
    auto outcome = run({"--import-source-discovery", "--minimum-photos", "many"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Error: --minimum-photos expects a valid number, got many\n\n" +
                               golden("import-source-discovery"));
}

TEST(CommandLineDispatchTest, AMissingSourceEndsTheRunWithoutUsage) {
    // A missing source is found after parsing, so it returns 1 with a single line and no usage.
    auto outcome = run({"--import-ai-probe"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Error: Missing --source PATH.\n");
}

// With a path, writeReport creates the missing folders, writes the JSON without a trailing
// newline, and echoes the same bytes plus "\n" unless quiet. With no path, it prints even when
// quiet. Keys come out sorted and slashes escaped.
TEST(ReportOutputTest, OutputFileQuietAndEncoderFailures) {
    test::ScopedTempDir dir;
    const nlohmann::json report = {{"path", "/a/b"}, {"b", 1}, {"a", {{"z", true}, {"y", 0.5}}}};
    const fs::path nested = dir.path() / "x" / "y" / "report.json";

    std::ostringstream out;
    ASSERT_TRUE(writeReport(report, nested, false, out));
    const std::string file = test::readFile(nested);
    EXPECT_EQ(out.str(), file + "\n") << "stdout gets the same bytes and one line break";
    EXPECT_NE(file.back(), '\n');
    EXPECT_NE(file.find("\"\\/a\\/b\""), std::string::npos) << "slashes escaped";
    EXPECT_LT(file.find("\"a\""), file.find("\"b\""));
    EXPECT_LT(file.find("\"y\""), file.find("\"z\""));

    std::ostringstream quiet;
    ASSERT_TRUE(writeReport(report, nested, true, quiet));
    EXPECT_EQ(quiet.str(), "");
    std::ostringstream quietWithoutFile;
    ASSERT_TRUE(writeReport(report, std::nullopt, true, quietWithoutFile));
    EXPECT_EQ(quietWithoutFile.str(), file + "\n");

    // A regular file named "blocker" makes creating a folder beneath it fail.
    test::writeFile(dir.path() / "blocker", "a file");
    std::ostringstream failed;
    EXPECT_FALSE(writeReport(report, dir.path() / "blocker" / "report.json", false, failed));
    EXPECT_EQ(failed.str(), "");
    // NaN has no JSON encoding, so the encoder fails; the call returns false and writes nothing.
    EXPECT_FALSE(writeReport({{"x", std::nan("")}}, std::nullopt, false, failed));
    EXPECT_EQ(failed.str(), "");
}

// The built executable, end to end: streams and statuses of a real process.
TEST(KelvoraExecutableTest, StatusesAndStreams) {
    const std::string program = fs::path(KELVORA_BINARY_DIR) / "kelvora";
    // Captures standard error; a process that cannot be started fails the test before the result
    // is read.
    auto exec = [&](std::vector<std::string> arguments) {
        ProcessRequest request{.program = program, .arguments = std::move(arguments)};
        request.standardError = ProcessOutput::capture();
        auto result = ProcessRunner::run(request);
        EXPECT_TRUE(result) << (result ? "" : result.error().description());
        return *result;
    };
    // No mode and no display (the minimal environment has neither DISPLAY
    // nor WAYLAND_DISPLAY): one line instead of Qt's abort.
    auto none = exec({});
    // Status 2 with one explanatory line on standard error.
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.standardOutput, "");
    EXPECT_EQ(none.standardError, std::string(noDisplayLine) + "\n");

    // Without a mode the help says first how to open the window, then lists the modes.
    for (const char* helpSwitch : {"--help", "-h"}) {
        auto general = exec({helpSwitch});
        EXPECT_EQ(general.exitCode, 0) << helpSwitch;
        EXPECT_EQ(general.standardOutput, golden("windowed-help")) << helpSwitch;
        // The windowed help opens with the line for opening a window and ends with the full
        // general usage.
        EXPECT_TRUE(general.standardOutput.starts_with("kelvora [FOLDER]                     Open the Kelvora window"));
        EXPECT_TRUE(general.standardOutput.ends_with(golden("general")));
    }
    auto version = exec({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_THAT(version.standardOutput, ::testing::MatchesRegex("Kelvora [0-9.]+ \\(build [0-9]+\\), channel [a-z]+\n"));
    // An unknown option outside any mode gets a "kelvora:" prefixed line, then the windowed help,
    // with status 2.
    auto unknown = exec({"--frobnicate"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.standardOutput, "");
    EXPECT_EQ(unknown.standardError, "kelvora: unknown option --frobnicate\n\n" + golden("windowed-help"));

    auto help = exec({"--import-qa-probe", "--nonsense", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.standardOutput, golden("import-qa-probe"));

    auto two = exec({"--import-ai-probe", "--import-qa-probe"});
    EXPECT_EQ(two.exitCode, 2);
    EXPECT_EQ(two.standardError, "Error: use only one CLI mode at a time.\n\n" + golden("general"));

    // A negative --limit is a parse error with that mode's usage, not a runtime failure.
    auto parse = exec({"--import-pipeline-probe", "--limit", "-1"});
    EXPECT_EQ(parse.exitCode, 2);
    EXPECT_EQ(parse.standardError,
              "Error: --limit expects a valid number, got -1\n\n" + golden("import-pipeline-probe"));

    auto missing = exec({"--import-ai-probe", "--limit", "3"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.standardOutput, "");
    EXPECT_EQ(missing.standardError, "Error: Missing --source PATH.\n");
}

}  // namespace
}  // namespace command_line_dispatch_test
}  // namespace kelvora::DoviSelvaneCommandLine
