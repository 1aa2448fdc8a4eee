// The UI probe report's JSON: the file a full run writes (against a golden
// copy), every record's round trip, and the decode errors that name the key.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "uiprobe/ui_probe_report_codec.h"

namespace kelvora {
namespace ui_probe_report_codec_test {
namespace {

// The step's figures agree with each other: 1262 − 1250 = 12 ms of mutation, 1450 − 1250 = 200 ms
// of duration, and 200 − 180 = 20 ms of lag. The filename is optional, so one caller passes none.
ImportUIWorkflowProbeStepSummary workflowStep(std::string action, std::optional<std::string> filename) {
    return {.sequence = 0,
            .repetition = 1,
            .action = std::move(action),
            .burstTitle = "No open burst",
            .filename = std::move(filename),
            .visiblePhotoCount = 24,
            .startedAt = "2026-03-14T19:30:01.250Z",
            .mutationEndedAt = "2026-03-14T19:30:01.262Z",
            .endedAt = "2026-03-14T19:30:01.450Z",
            .startedElapsedMilliseconds = 1250,
            .mutationEndedElapsedMilliseconds = 1262,
            .endedElapsedMilliseconds = 1450,
            .settleMilliseconds = 180,
            .mutationMilliseconds = 12,
            .durationMilliseconds = 200,
            .lagMilliseconds = 20};
}

// A run with one record of every kind; some optionals set, others absent.
ImportUIScrollProbeSummary fullSummary() {
    // The same pane is stored both in the summary and in its snapshot, so the viewport record is
    // encoded in both places.
    ImportUIPhotoViewportSnapshot pane(PhotoViewportSnapshot{.viewportSize = {800, 600},
                                                             .imageSize = {6000, 4000},
                                                             .displayScale = 0.1333,
                                                             .displaySize = {800, 533.5},
                                                             .center = {0.5, 0.5},
                                                             .visibleRect = {0, 0, 1, 0.75}});
    // Fields left unassigned keep their defaults. Optionals among them, such as
    // `windowScreenIndex` and `error`, stay absent, and the test below checks they are left out of
    // the text.
    ImportUIScrollProbeSummary s;
    s.sourcePath = "/photos/card/DCIM";
    s.burstIndex = 2;
    s.burstTitle = "Heron take-off";
    s.burstPhotoCount = 48;
    s.visiblePhotoCount = 48;
    s.scrollStepsRequested = 4;
    s.scrollStepsCompleted = 1;
    s.settleMilliseconds = 90;
    s.autoAnalyze = true;
    s.exerciseWorkflow = true;
    s.workflowActions = {"select_photo", "open_viewer"};
    s.overviewWorkflowRepeatCount = 1;
    s.bestShotsWorkflowRepeatCount = 1;
    s.workflowRepeatCount = 2;
    s.workflowActionSettleMilliseconds = 180;
    s.captureSnapshots = true;
    s.scanWaitElapsedMilliseconds = 812;
    s.openCallMilliseconds = 14;
    s.openToScoreToolsMilliseconds = 40;
    s.openToTargetsMilliseconds = 95;
    s.aiWaitTimeoutMilliseconds = 240000;
    s.stackWaitTimeoutMilliseconds = 30000;
    s.thumbnailWaitTimeoutMilliseconds = 120000;
    s.primaryViewportSnapshot = pane;
    s.aiProgressTotal = 48;
    s.aiProgressProcessed = 12;
    s.aiProgressItemsPerSecond = 6.25;
    s.thumbnailPreviewExpectedCount = 3;
    s.thumbnailCacheMissingCount = 1;
    s.thumbnailCacheMissingSamples = {"IMG_0003.CR3:no-preview-url"};
    s.elapsedMilliseconds = 5321;
    s.mainThreadTickCount = 300;
    s.mainThreadAverageGapMilliseconds = 17;
    s.mainThreadMaxGapMilliseconds = 131;
    s.mainThreadStallCount = 1;
    // The stall ends 131 ms after it starts (2131 − 2000), matching
    // `mainThreadMaxGapMilliseconds`.
    s.mainThreadStalls = {{.sequence = 0,
                           .startedAt = "2026-03-14T19:30:02.000Z",
                           .endedAt = "2026-03-14T19:30:02.131Z",
                           .startedElapsedMilliseconds = 2000,
                           .elapsedMilliseconds = 2131,
                           .gapMilliseconds = 131}};
    s.phaseTimings = {{.name = "best_shots_candidates", .startedElapsedMilliseconds = 900, .durationMilliseconds = 7}};
    s.steps = {{.sequence = 0,
                .itemIndex = 12,
                .filename = "IMG_0012.CR3",
                .scope = ImportUIScrollProbeScope::leftOut,
                .durationMilliseconds = 140,
                .lagMilliseconds = 50}};
    // The second step has no filename, so both the present and the absent form of that optional
    // are encoded.
    s.workflowSteps = {workflowStep("select_photo", "IMG_0001.CR3"), workflowStep("open_viewer", std::nullopt)};
    s.snapshots = {{.sequence = 0,
                    .label = "workflow-open_viewer-0 action=open_viewer repetition=0",
                    .path = "/runs/probe-snapshots/000-workflow-open_viewer-0.png",
                    .width = 1280,
                    .height = 820,
                    .byteCount = 51234,
                    .startedAt = "2026-03-14T19:30:03.000Z",
                    .endedAt = "2026-03-14T19:30:03.040Z",
                    .startedElapsedMilliseconds = 3000,
                    .endedElapsedMilliseconds = 3040,
                    .durationMilliseconds = 40,
                    .openedBurstTitle = "Heron take-off",
                    .viewerFilename = "IMG_0001.CR3",
                    .primaryViewportSnapshot = pane}};
    return s;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The file is read whole in binary mode, so the comparison is byte for byte with no newline
    // translation.
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(UIProbeReportCodec, AFullRunMatchesTheGoldenFile) {
    const auto text = encodeUIScrollProbeReport(fullSummary());
    ASSERT_TRUE(text) << text.error().description();
    const std::string golden = std::string(KELVORA_UIPROBE_GOLDEN_DIR) + "/full-run.json";
    // When `KELVORA_UPDATE_GOLDEN` is set, the golden file is rewritten from this encoding before
    // the comparison.
    if (std::getenv("KELVORA_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << *text;
    EXPECT_EQ(*text, readFile(golden));
    // Absent optionals are left out, never null.
    for (const char* key : {"window_screen_index", "open_to_stacks_ms", "error", "ai_wait_completion_items_per_second"})
        EXPECT_EQ(text->find(std::string("\"") + key + "\""), std::string::npos) << key;
    EXPECT_EQ(text->find("null"), std::string::npos);

    const auto back = decodeUIScrollProbeReport(*text);
    ASSERT_TRUE(back) << back.error().description();
    // Decoding the encoded text must give back a summary equal to the one encoded.
    EXPECT_EQ(*back, fullSummary());
}

// This works for any record that has both a `toJson` and a `fromJson`: encode, decode, and require
// equality.
template <class T> void expectRoundTrip(const T& record) {
    const auto back = fromJson<T>(toJson(record));
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(*back, record);
}

TEST(UIProbeReportCodec, EveryRecordRoundTrips) {
    const ImportUIScrollProbeSummary s = fullSummary();
    // Both scope values are checked, since scopes are encoded as strings.
    expectRoundTrip(ImportUIScrollProbeScope::mainGrid);
    expectRoundTrip(ImportUIScrollProbeScope::leftOut);
    expectRoundTrip(s.steps[0]);
    expectRoundTrip(s.workflowSteps[0]);
    expectRoundTrip(s.workflowSteps[1]);
    expectRoundTrip(*s.primaryViewportSnapshot);
    expectRoundTrip(s.snapshots[0]);
    expectRoundTrip(s.mainThreadStalls[0]);
    expectRoundTrip(s.phaseTimings[0]);
    // This mirrors a failed run: a summary with only the screen index and the error set,
    // everything else at its defaults.
    ImportUIScrollProbeSummary failed;
    failed.windowScreenIndex = 1;
    failed.error = "No supported photos were scanned.";
    expectRoundTrip(failed);
    // A path that is not UTF-8 is written in the path encoding and read back.
    ImportUIScrollProbeSummary latin1;
    // The byte 0xE9 standing alone is not valid UTF-8.
    latin1.sourcePath = "/photos/Caf\xE9";
    expectRoundTrip(latin1);
}

TEST(UIProbeReportCodec, DecodeErrorsNameTheKey) {
    nlohmann::json summary = toJson(fullSummary());
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        std::string expectedKey;  // empty: decodes
    };
    // An empty key means the change must still decode. Here, a wrongly cased scope, missing steps
    // and a missing snapshot path fail. A missing `error` decodes because it is optional, and an
    // unknown key is ignored.
    const std::vector<Case> cases = {
        {"bad scope", [](auto& j) { j["steps"][0]["scope"] = "Main_Grid"; }, "\"scope\""},
        {"no steps", [](auto& j) { j.erase("steps"); }, "\"steps\""},
        {"no snapshot path", [](auto& j) { j["snapshots"][0].erase("path"); }, "\"path\""},
        {"no error", [](auto& j) { j.erase("error"); }, ""},
        {"unknown keys", [](auto& j) { j["later_key"] = 1; }, ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Each case edits its own copy, so the changes do not pile up between rows.
        nlohmann::json changed = summary;
        row.change(changed);
        const auto decoded = fromJson<ImportUIScrollProbeSummary>(changed);
        if (row.expectedKey.empty()) {
            EXPECT_TRUE(decoded) << decoded.error().description();
            continue;
        }
        ASSERT_FALSE(decoded);
        // The error description has to contain the quoted key name, so the failing field can be
        // found.
        EXPECT_NE(decoded.error().description().find(row.expectedKey), std::string::npos)
            << decoded.error().description();
    }
    // A scope string that matches neither value is rejected on its own as well.
    const auto scope = fromJson<ImportUIScrollProbeScope>(nlohmann::json("sideways"));
    EXPECT_FALSE(scope);
}

// The pane's geometry as the report shows it; a pane at most 1 point wide divides by 1.
TEST(UIProbeReportCodec, ViewportSnapshotRatios) {
    // The fill ratios are display size over viewport size: 400 / 800 = 0.5 and 300 / 600 = 0.5.
    // The visible width ratio equals the visible rect's width, 0.5.
    const ImportUIPhotoViewportSnapshot wide(PhotoViewportSnapshot{
        .viewportSize = {800, 600}, .imageSize = {6000, 4000}, .displaySize = {400, 300}, .visibleRect = {0, 0, 0.5, 1}});
    EXPECT_DOUBLE_EQ(wide.fillWidthRatio, 0.5);
    EXPECT_DOUBLE_EQ(wide.fillHeightRatio, 0.5);
    EXPECT_DOUBLE_EQ(wide.visibleWidthRatio, 0.5);
    const ImportUIPhotoViewportSnapshot empty(
        PhotoViewportSnapshot{.viewportSize = {0, 1}, .displaySize = {12, 7}});
    EXPECT_DOUBLE_EQ(empty.fillWidthRatio, 12);
    EXPECT_DOUBLE_EQ(empty.fillHeightRatio, 7);
}

}  // namespace
}  // namespace ui_probe_report_codec_test
}  // namespace kelvora
