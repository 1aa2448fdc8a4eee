/*
 * Tests each mode's option parser. A parser takes the argument list, with or without its mode
 * switch, and returns either a request with defaults filled in or an error whose description is
 * the message printed to the user. The cases pin down the integer and real number syntax, lower
 * bounds, word-valued options, left-to-right walking where the first error wins, options that act
 * in argument order, required locations and default values.
 */
#include "cli/command_line_options.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kelvora::DoviSelvaneCommandLine {
namespace command_line_options_test {
namespace {

// These parsers take no program path; a list may start with the mode switch or go straight to
// options.
Arguments args(std::initializer_list<const char*> list) { return Arguments(list.begin(), list.end()); }

// The message a parse failure prints, or "" when it succeeded.
template <class Result>
std::string message(const Result& result) {
    return result ? std::string() : result.error().description();
}

// Integers are an optional sign plus digits. Leading zeros pass, and "-0" is 0. Exponents,
// decimals, spaces and empty values fail. INT64_MAX parses, and one more overflows into the same
// message. The pipeline and AI probes share this rule.
TEST(CommandLineOptionsTest, IntegersAreSignAndDigitsWithinBoundsAndInt64) {
    struct Case {
        const char* value;
        std::optional<std::int64_t> limit;
        const char* error;
    };
    for (const Case& c : {Case{"0", 0, ""}, Case{"+5", 5, ""}, Case{"007", 7, ""}, Case{"-0", 0, ""},
                          Case{"-1", std::nullopt, "--limit expects a valid number, got -1"},
                          Case{"1e3", std::nullopt, "--limit expects a valid number, got 1e3"},
                          Case{"5.0", std::nullopt, "--limit expects a valid number, got 5.0"},
                          Case{" 5", std::nullopt, "--limit expects a valid number, got  5"},
                          Case{"", std::nullopt, "--limit expects a valid number, got "},
                          Case{"9223372036854775807", 9223372036854775807, ""},
                          Case{"9223372036854775808", std::nullopt,
                               "--limit expects a valid number, got 9223372036854775808"}}) {
        SCOPED_TRACE(c.value);
        auto pipeline = parseImportPipelineProbe(args({"--import-pipeline-probe", "--limit", c.value}));
        EXPECT_EQ(message(pipeline), c.error);
        // limit is checked only when parsing succeeded.
        if (pipeline) EXPECT_EQ(pipeline->limit, c.limit);
        auto ai = parseImportAIProbe(args({"--import-ai-probe", "--limit", c.value}));
        EXPECT_EQ(message(ai), c.error);
    }
    // parseInteger itself accepts negatives down to INT64_MIN, so the "-1" failure above comes
    // from --limit's bound, not from the syntax.
    EXPECT_EQ(parseInteger("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(parseInteger("-9223372036854775809"), std::nullopt);
}

// Reals parse in the C locale and must consume the whole value. Exponents, a leading dot, hex
// floats, "nan" and negatives are accepted for --cache-gb. Unit suffixes, a comma decimal and
// surrounding spaces fail. --max-ai-failure-rate rejects nan and negatives but takes 0, 2 and
// infinity.
TEST(CommandLineOptionsTest, RealsFollowTheCLocaleAndConsumeTheWholeValue) {
    // No mode switch here, showing it is optional.
    auto gb = [](const char* value) { return parseImportPipelineProbe(args({"--cache-gb", value})); };
    EXPECT_EQ(gb("1e3")->cacheLimitGB, 1000.0);
    EXPECT_EQ(gb("-2")->cacheLimitGB, -2.0);
    EXPECT_EQ(gb(".5")->cacheLimitGB, 0.5);
    EXPECT_EQ(gb("0x1p4")->cacheLimitGB, 16.0);
    EXPECT_TRUE(std::isnan(*gb("nan")->cacheLimitGB));
    EXPECT_EQ(message(gb("2GB")), "--cache-gb expects a valid number, got 2GB");
    EXPECT_EQ(message(gb("1,5")), "--cache-gb expects a valid number, got 1,5");
    EXPECT_FALSE(gb(" 1"));
    EXPECT_FALSE(gb("1 "));

    auto rate = [](const char* value) { return parseImportQAProbe(args({"--max-ai-failure-rate", value})); };
    EXPECT_EQ(message(rate("nan")), "--max-ai-failure-rate expects a valid number, got nan");
    EXPECT_FALSE(rate("-0.1"));
    EXPECT_TRUE(std::isinf(*rate("inf")->thresholds.maxAIFailureRate));
    EXPECT_EQ(rate("0")->thresholds.maxAIFailureRate, 0.0);
    EXPECT_EQ(rate("2")->thresholds.maxAIFailureRate, 2.0);
}

TEST(CommandLineOptionsTest, BoundsOfTheIntegerOptions) {
    // Zero fails where the bound is 1 and passes where it is 0.
    for (auto [mode, option] : std::vector<std::pair<const char*, const char*>>{
             {"--import-source-discovery", "--minimum-photos"}, {"--import-opened-burst-probe", "--burst-index"},
             {"--import-review-export-smoke", "--keeper-count"}, {"--import-pipeline-probe", "--max-pixel-size"},
             {"--import-opened-burst-probe", "--viewport-items"},
             {"--import-opened-burst-probe", "--scroll-step-items"}, {"--import-ai-probe", "--concurrency"},
             {"--import-qa-probe", "--concurrency"}, {"--import-review-export-smoke", "--concurrency"}}) {
        SCOPED_TRACE(std::string(mode) + " " + option);
        const Arguments a = args({mode, option, "0"});
        const std::string expected = std::string(option) + " expects a valid number, got 0";
        std::string got;
        // Sends the arguments to the parser of the mode named in the case.
        if (std::string(mode) == "--import-source-discovery") got = message(parseImportSourceDiscovery(a));
        if (std::string(mode) == "--import-opened-burst-probe") got = message(parseImportOpenedBurstProbe(a));
        if (std::string(mode) == "--import-review-export-smoke") got = message(parseImportReviewExportSmoke(a));
        if (std::string(mode) == "--import-pipeline-probe") got = message(parseImportPipelineProbe(a));
        if (std::string(mode) == "--import-ai-probe") got = message(parseImportAIProbe(a));
        if (std::string(mode) == "--import-qa-probe") got = message(parseImportQAProbe(a));
        EXPECT_EQ(got, expected);
    }
    // These options have a bound of 0, so zero passes; concurrency 9 shows values above the
    // default of 4 are allowed.
    EXPECT_EQ(parseImportOpenedBurstProbe(args({"--scroll-steps", "0", "--list-repeat-count", "0"}))->scrollSteps, 0);
    EXPECT_EQ(parseImportAIProbe(args({"--warmup-passes", "0", "--concurrency", "9"}))->concurrency, 9);
    EXPECT_EQ(parseImportQAProbe(args({"--ai-limit", "0", "--pipeline-limit", "0", "--navigation-window", "0"}))->aiLimit, 0);
}

// --compute-units takes case-sensitive names, and a bad value reads "has unsupported value". The
// other word options report a bad value as "Unknown argument: <option> <value>".
TEST(CommandLineOptionsTest, WordOptionsAndTheirMessages) {
    EXPECT_EQ(parseImportAIProbe(args({"--compute-units", "cpuOnly"}))->computeUnits,
              ZuzazadeZidevCoreMLComputeUnits::cpuOnly);
    EXPECT_EQ(message(parseImportAIProbe(args({"--compute-units", "gpu"}))), "--compute-units has unsupported value gpu");
    EXPECT_EQ(message(parseImportAIProbe(args({"--compute-units", "cpuonly"}))),
              "--compute-units has unsupported value cpuonly");
    EXPECT_EQ(parseImportPipelineProbe(args({"--raw-preview-mode", "full-preview"}))->rawPreviewMode,
              ImportPipelineProbeRawPreviewMode::fullPreview);
    EXPECT_EQ(message(parseImportPipelineProbe(args({"--raw-preview-mode", "full"}))),
              "Unknown argument: --raw-preview-mode full");
    EXPECT_EQ(message(parseImportOpenedBurstProbe(args({"--left-out-mode", "Auto"}))),
              "Unknown argument: --left-out-mode Auto");
    EXPECT_EQ(parseImportOpenedBurstProbe(args({"--score-locked-mode", "all"}))->scoreLockedMode,
              ImportOpenedBurstProbeScoreLockedMode::all);
}

TEST(CommandLineOptionsTest, WalkRules) {
    // The mode switch is skipped wherever it stands; a value is the next
    // argument whatever it looks like.
    auto r = parseImportPipelineProbe(args({"--import-pipeline-probe", "--output", "--quiet", "--import-pipeline-probe"}));
    ASSERT_TRUE(r);
    // "--quiet" was taken as the value of --output, so quiet stays off and the output file is
    // named "--quiet".
    EXPECT_FALSE(r->quiet);
    EXPECT_EQ(r->outputURL->filename(), "--quiet");
    EXPECT_TRUE(r->outputURL->is_absolute()) << "relative to the working folder";
    EXPECT_EQ(message(parseImportPipelineProbe(args({"--source"}))), "Missing value for --source");
    // "--" is not an end-of-options marker, and "--option=value" is not split.
    EXPECT_EQ(message(parseImportPipelineProbe(args({"--"}))), "Unknown argument: --");
    EXPECT_EQ(message(parseImportPipelineProbe(args({"--source=/x"}))), "Unknown argument: --source=/x");
    EXPECT_EQ(message(parseImportPipelineProbe(args({""}))), "Unknown argument: ");
    // Another mode's switch is an unknown argument; --force is unknown to the QA probe and the
    // export smoke.
    EXPECT_EQ(message(parseImportAIProbe(args({"--import-ui-scroll-probe"}))), "Unknown argument: --import-ui-scroll-probe");
    EXPECT_EQ(message(parseImportQAProbe(args({"--force"}))), "Unknown argument: --force");
    EXPECT_EQ(message(parseImportReviewExportSmoke(args({"--force"}))), "Unknown argument: --force");
    // The first fault wins.
    EXPECT_EQ(message(parseImportPipelineProbe(args({"--limit", "x", "--bogus"}))), "--limit expects a valid number, got x");
    // Paths stay as typed.
    EXPECT_EQ(parseImportPipelineProbe(args({"--source", "/a/../b/~"}))->sourceURL, Path("/a/../b/~"));
}

TEST(CommandLineOptionsTest, QALimitsActInArgumentOrderAndRootsCollect) {
    // In the QA probe --limit sets both limits, so a later --ai-limit overrides the AI limit,
    // while an earlier one is overwritten back to 5.
    auto a = parseImportQAProbe(args({"--limit", "5", "--ai-limit", "2"}));
    EXPECT_EQ(a->pipelineLimit, 5);
    EXPECT_EQ(a->aiLimit, 2);
    auto b = parseImportQAProbe(args({"--ai-limit", "2", "--limit", "5"}));
    EXPECT_EQ(b->pipelineLimit, 5);
    EXPECT_EQ(b->aiLimit, 5);
    EXPECT_FALSE(parseImportQAProbe(args({"--no-controls"}))->includeControls);

    // Repeated roots are collected in order, with duplicates kept.
    auto roots = parseImportSourceDiscovery(args({"--source-root", "/a", "--source-root", "/b", "--source-root", "/a"}));
    EXPECT_EQ(roots->rootURLs, (std::vector<Path>{"/a", "/b", "/a"}));
}

TEST(CommandLineOptionsTest, RequiredLocationsOfTheDrillAndTheExport) {
    // The drill checks --photo before --output, and the feedback export needs --output. The
    // probes, by contrast, parse without a source.
    EXPECT_EQ(message(parseZuzazadeZidevPhase1RuntimeDrill(args({}))), "Missing --photo PATH.");
    EXPECT_EQ(message(parseZuzazadeZidevPhase1RuntimeDrill(args({"--photo", "/p.jpg"}))), "Missing --output PATH.");
    EXPECT_TRUE(parseZuzazadeZidevPhase1RuntimeDrill(args({"--photo", "/p.jpg", "--output", "/o.json"})));
    EXPECT_EQ(message(parseImportAIVerifiedFeedbackV2Export(args({"--quiet"}))), "Missing --output PATH.");
    // The probes leave a missing source to their runners.
    EXPECT_TRUE(parseImportAIProbe(args({})));
}

TEST(CommandLineOptionsTest, DefaultsOfTheRequests) {
    // Defaults of each request when no options are given; an absent AI limit means no limit.
    auto pipeline = *parseImportPipelineProbe(args({}));
    EXPECT_EQ(pipeline.navigationWindow, 24);
    EXPECT_EQ(pipeline.maxPixelSize, 1800);
    EXPECT_EQ(pipeline.rawPreviewMode, ImportPipelineProbeRawPreviewMode::thumbnail);
    auto ai = *parseImportAIProbe(args({}));
    EXPECT_EQ(ai.concurrency, 4);
    EXPECT_EQ(ai.computeUnits, ZuzazadeZidevCoreMLComputeUnits::cpuAndNeuralEngine);
    EXPECT_FALSE(ai.limit);
    auto burst = *parseImportOpenedBurstProbe(args({}));
    EXPECT_EQ(burst.maxPixelSize, 320);
    EXPECT_EQ(burst.listRepeatCount, 100);
    auto smoke = *parseImportReviewExportSmoke(args({}));
    EXPECT_EQ(smoke.concurrency, 2);
    EXPECT_EQ(smoke.keeperCount, 2);
    EXPECT_EQ(smoke.aiLimit, 4);
}

}  // namespace
}  // namespace command_line_options_test
}  // namespace kelvora::DoviSelvaneCommandLine
