// The runners of the smoke test, the drill and the verified export, with
// stand-in tools.

#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/command_line_runners.h"
#include "cli/dovi_selvane_command_line.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace tool_runners_test {
namespace {

namespace fs = std::filesystem;
using namespace DoviSelvaneCommandLine;

// Checks the command-line runners for the review-export smoke test, the runtime drill and the
// verified feedback export. Each runner is driven through a ToolEntryPoints value whose tools
// count their calls in a Calls record and return fixed results. Some cases instead go through
// dispatch with a full argument list. fakes builds that value: the smoke tool reports one progress
// line and a verdict, the drill returns the status string it was given, the export returns a fixed
// three-event summary, and mayExport answers as told. Tests compare exit statuses, exact output
// and error text, and call counts; the counts show whether a refusal came before any tool ran.
struct Calls {
    int smoke = 0, drill = 0, exports = 0;
};

// The lambdas capture calls by reference, so the Calls object must outlive every use of the
// returned tools; each test keeps it on its own stack.
ToolEntryPoints fakes(Calls& calls, bool smokePasses = false, std::string drillStatus = "passed", bool mayExport = true) {
    ToolEntryPoints tools;
    tools.reviewExportSmoke = [&calls, smokePasses](const ImportReviewExportSmokeRequest& request,
                                                    const ProgressSink& progress)
        -> std::expected<ReviewExportSmokeOutcome, std::string> {
        ++calls.smoke;
        // The first smoke test parses everything written to out as one JSON document, so this
        // progress line must not be written to that stream.
        progress("scan 1/1");
        // request.sourceURL is dereferenced here, so the tool may only run when the request has a
        // source; the refusal test shows it is not called without one.
        return ReviewExportSmokeOutcome{
            .report = {{"verdict", {{"passed", smokePasses}}}, {"source", request.sourceURL->string()}},
            .passed = smokePasses};
    };
    tools.runtimeDrill = [&calls, drillStatus](const Path&, const Path&) -> std::expected<std::string, std::string> {
        ++calls.drill;
        return drillStatus;
    };
    tools.verifiedFeedbackExport = [&calls](const Path& output) -> std::expected<nlohmann::json, std::string> {
        ++calls.exports;
        return nlohmann::json{{"outputPath", output.string()}, {"exportedEvents", 3}, {"readOnly", true}};
    };
    tools.mayExport = [mayExport] { return mayExport; };
    return tools;
}

ImportReviewExportSmokeRequest smokeRequest(std::optional<Path> source, std::optional<Path> destination,
                                            std::optional<Path> fullPreviewCache = std::nullopt) {
    ImportReviewExportSmokeRequest request;
    request.sourceURL = std::move(source);
    request.destinationURL = std::move(destination);
    request.fullPreviewCacheURL = std::move(fullPreviewCache);
    return request;
}

TEST(ReviewExportSmokeRunner, FailedVerdictPrintsTheReportAndExitsOne) {
    Calls calls;
    std::ostringstream out;
    const auto request = smokeRequest(Path("/card"), Path("/out"));
    // With smokePasses false the verdict fails: the runner still returns a value, but that value
    // is exit status 1, and the report is printed.
    auto status = runImportReviewExportSmoke(request, out, fakes(calls, false));
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 1);
    const auto report = nlohmann::json::parse(out.str());
    EXPECT_EQ(report["verdict"]["passed"], false);
    // The same stream is reused, so it now holds two reports; only the status is checked this
    // time.
    status = runImportReviewExportSmoke(request, out, fakes(calls, true));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

TEST(ReviewExportSmokeRunner, RefusalsComeBeforeAnyWork) {
    test::ScopedTempDir tmp;
    struct Case {
        ImportReviewExportSmokeRequest request;
        std::string error;
    };
    // In the third case the source is the real temporary directory, so the cache path below it
    // falls inside the source.
    const std::vector<Case> cases = {
        {smokeRequest(std::nullopt, Path("/out")), "Missing --source PATH."},
        {smokeRequest(Path("/card"), std::nullopt), "Missing --destination PATH."},
        {smokeRequest(tmp.path(), Path("/out"), tmp / "previews"),
         "Full-preview cache folder is inside the source: " + (tmp / "previews").string()},
    };
    for (const auto& c : cases) {
        Calls calls;
        std::ostringstream out;
        auto status = runImportReviewExportSmoke(c.request, out, fakes(calls));
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), c.error);
        // Zero smoke calls and an empty out show that each refusal happens before any work starts.
        EXPECT_EQ(calls.smoke, 0);
        EXPECT_TRUE(out.str().empty());
    }
}

TEST(ReviewExportSmokeRunner, NoDestinationThroughTheDispatcher) {
    std::ostringstream out, err;
    const auto status = dispatch({"kelvora", "--import-review-export-smoke", "--source", "/nowhere"}, out, err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.str(), "Error: Missing --destination PATH.\n");  // no usage text
    EXPECT_TRUE(out.str().empty());
}

TEST(ProbeRunners, FullPreviewCacheInsideTheSourceIsRefusedBeforeTheScan) {
    test::ScopedTempDir tmp;
    const std::string inside = (tmp / "card" / "previews").string();
    for (const char* mode : {"--import-opened-burst-probe", "--import-qa-probe"}) {
        std::ostringstream out, err;
        const auto status = dispatch(
            {"kelvora", mode, "--source", (tmp / "card").string(), "--full-preview-cache", inside}, out, err);
        EXPECT_EQ(status, 1) << mode;
        EXPECT_EQ(err.str(), "Error: Full-preview cache folder is inside the source: " + inside + "\n") << mode;
        // A refused run does not create the cache folder.
        EXPECT_FALSE(fs::exists(inside));
    }
}

TEST(RuntimeDrillRunner, PrintsTheStatusLine) {
    for (const std::string status : {"passed", "failed"}) {
        Calls calls;
        std::ostringstream out;
        // The drill's string decides the exit status, 0 for passed and 1 for failed here, and the
        // printed line gives the output path as passed in, still relative.
        auto result = runZuzazadeZidevPhase1RuntimeDrill({.photoURL = Path("bird.jpg"), .outputURL = Path("r/drill.json")},
                                                         out, fakes(calls, false, status));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, status == "passed" ? 0 : 1);
        EXPECT_EQ(out.str(), "Phase 1 Zuzazade Zidev runtime drill " + status + ": r/drill.json\n");
    }
    // A tool error is the run's error; nothing on standard output.
    Calls failing;
    auto tools = fakes(failing);
    // Replacing one entry after fakes keeps the other tools, so only the drill's error path
    // changes.
    tools.runtimeDrill = [](const Path&, const Path&) -> std::expected<std::string, std::string> {
        return std::unexpected("The photo is not readable.");
    };
    std::ostringstream out;
    auto result = runZuzazadeZidevPhase1RuntimeDrill({.photoURL = Path("a.jpg"), .outputURL = Path("r.json")}, out, tools);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The photo is not readable.");
    EXPECT_TRUE(out.str().empty());
}

TEST(VerifiedExportRunner, RefusalOutsideTheInstalledProductionApplication) {
    // This test process is no installed production executable.
    std::ostringstream out, err;
    const auto status = dispatch({"kelvora", "--import-ai-export-verified-v2", "--output", "/tmp/x.jsonl"}, out, err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.str(),
              "Error: --import-ai-export-verified-v2 has unsupported value requires installed production "
              "/opt/kelvora/bin/kelvora\n");
    EXPECT_TRUE(out.str().empty());

    Calls calls;
    // Calling the runner directly with mayExport false shows the refusal does not depend on
    // dispatch, and the export tool is never reached.
    auto refused = runImportAIVerifiedFeedbackV2Export({.outputURL = Path("/tmp/x.jsonl")}, out,
                                                       fakes(calls, false, "passed", /*mayExport=*/false));
    ASSERT_FALSE(refused);
    EXPECT_EQ(calls.exports, 0);
}

TEST(VerifiedExportRunner, OneSortedLineAlsoWhenQuiet) {
    for (bool quiet : {false, true}) {
        Calls calls;
        std::ostringstream out;
        auto status =
            runImportAIVerifiedFeedbackV2Export({.outputURL = Path("/x/feedback.jsonl"), .quiet = quiet}, out, fakes(calls));
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(*status, 0);
        // Keys come out sorted and each slash is escaped with a backslash. The same single line is
        // printed whether quiet is false or true.
        EXPECT_EQ(out.str(), "{\"exportedEvents\":3,\"outputPath\":\"\\/x\\/feedback.jsonl\",\"readOnly\":true}\n");
    }
}

}  // namespace
}  // namespace tool_runners_test
}  // namespace kelvora
