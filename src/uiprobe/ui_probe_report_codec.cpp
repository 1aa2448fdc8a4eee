/*
 * Describes each UI probe record as a list of snake_case JSON keys and leaves the encoding and
 * decoding to ProbeRecordCoding. Each `fields` overload is picked by a requires clause on the
 * record type, whether const or not, and calls the visitor once per member with that member's key.
 * UIProbeConventions adds the report's two rules: which keys hold paths, and how the scope's text
 * maps to the enum. toJson and the explicitly instantiated fromJson wrap one record type each. The
 * report-level functions add JSON writing and parsing, and turn every JSON error into an
 * ImportUIScrollProbeReportError with a fixed prefix.
 */
#include "uiprobe/ui_probe_report_codec.h"

#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/probe_record_coding.h"

namespace kelvora {

// ---------------------------------------------------------------- field lists (snake_case keys)

template <class R, class F>
void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, ImportUIScrollProbeStepSummary> {
    // Each key string here is the name written to the report and read back from it. Decoding
    // requires every key except absent optionals, so renaming a key makes reports written under
    // the old name fail to decode.
    f("sequence", r.sequence);
    f("item_index", r.itemIndex);
    f("filename", r.filename);
    f("scope", r.scope);
    // Every "_ms" key holds a member named with "Milliseconds".
    f("duration_ms", r.durationMilliseconds);
    f("lag_ms", r.lagMilliseconds);
}

template <class R, class F>
void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, ImportUIWorkflowProbeStepSummary> {
    f("sequence", r.sequence);
    f("repetition", r.repetition);
    f("action", r.action);
    f("burst_title", r.burstTitle);
    f("filename", r.filename);
    f("visible_photo_count", r.visiblePhotoCount);
    // The "_at" keys hold the timestamps, and the "_elapsed_ms" keys hold the matching elapsed
    // offsets; both are written for each point in time.
    f("started_at", r.startedAt);
    f("mutation_ended_at", r.mutationEndedAt);
    f("ended_at", r.endedAt);
    f("started_elapsed_ms", r.startedElapsedMilliseconds);
    f("mutation_ended_elapsed_ms", r.mutationEndedElapsedMilliseconds);
    f("ended_elapsed_ms", r.endedElapsedMilliseconds);
    f("settle_ms", r.settleMilliseconds);
    f("mutation_ms", r.mutationMilliseconds);
    f("duration_ms", r.durationMilliseconds);
    f("lag_ms", r.lagMilliseconds);
}

template <class R, class F>
void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, ImportUIPhotoViewportSnapshot> {
    // This record appears nested under "primary_viewport_snapshot", both in a snapshot and in the
    // summary, and is coded there by this same list.
    f("viewport_width", r.viewportWidth);
    f("viewport_height", r.viewportHeight);
    f("image_width", r.imageWidth);
    f("image_height", r.imageHeight);
    f("display_width", r.displayWidth);
    f("display_height", r.displayHeight);
    f("fill_width_ratio", r.fillWidthRatio);
    f("fill_height_ratio", r.fillHeightRatio);
    f("visible_width_ratio", r.visibleWidthRatio);
    f("visible_height_ratio", r.visibleHeightRatio);
}

template <class R, class F>
void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, ImportUIScrollProbeSnapshotSummary> {
    f("sequence", r.sequence);
    f("label", r.label);
    // "path" is one of the two keys UIProbeConventions treats as a path.
    f("path", r.path);
    f("width", r.width);
    f("height", r.height);
    f("byte_count", r.byteCount);
    f("started_at", r.startedAt);
    f("ended_at", r.endedAt);
    f("started_elapsed_ms", r.startedElapsedMilliseconds);
    f("ended_elapsed_ms", r.endedElapsedMilliseconds);
    f("duration_ms", r.durationMilliseconds);
    f("opened_burst_title", r.openedBurstTitle);
    f("selected_burst_title", r.selectedBurstTitle);
    f("selected_filename", r.selectedFilename);
    f("viewer_filename", r.viewerFilename);
    // The nested viewport is coded through its own `fields` overload.
    f("primary_viewport_snapshot", r.primaryViewportSnapshot);
}

template <class R, class F>
void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, ImportUIMainThreadStallSummary> {
    f("sequence", r.sequence);
    f("started_at", r.startedAt);
    f("ended_at", r.endedAt);
    f("started_elapsed_ms", r.startedElapsedMilliseconds);
    f("elapsed_ms", r.elapsedMilliseconds);
    f("gap_ms", r.gapMilliseconds);
}

template <class R, class F>
void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, ImportUIProbePhaseSummary> {
    f("name", r.name);
    f("started_elapsed_ms", r.startedElapsedMilliseconds);
    f("duration_ms", r.durationMilliseconds);
}

template <class R, class F>
void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, ImportUIScrollProbeSummary> {
    // "source_path" is the other key coded as a path.
    f("source_path", r.sourcePath);
    f("burst_index", r.burstIndex);
    f("burst_title", r.burstTitle);
    f("burst_photo_count", r.burstPhotoCount);
    f("visible_photo_count", r.visiblePhotoCount);
    f("scroll_steps_requested", r.scrollStepsRequested);
    f("scroll_steps_completed", r.scrollStepsCompleted);
    f("settle_ms", r.settleMilliseconds);
    f("show_all_score_locked_photos", r.showAllScoreLockedPhotos);
    f("auto_analyze", r.autoAnalyze);
    f("maximize_window", r.maximizeWindow);
    f("window_screen_index", r.windowScreenIndex);
    f("hide_workflow_sidebar", r.hideWorkflowSidebar);
    f("exercise_overview_workflow", r.exerciseOverviewWorkflow);
    f("exercise_best_shots_workflow", r.exerciseBestShotsWorkflow);
    f("exercise_workflow", r.exerciseWorkflow);
    f("workflow_actions", r.workflowActions);
    f("overview_workflow_repeat_count", r.overviewWorkflowRepeatCount);
    f("best_shots_workflow_repeat_count", r.bestShotsWorkflowRepeatCount);
    f("workflow_repeat_count", r.workflowRepeatCount);
    f("workflow_action_settle_ms", r.workflowActionSettleMilliseconds);
    f("pre_action_idle_ms", r.preActionIdleMilliseconds);
    f("expand_left_out", r.expandLeftOut);
    f("force_ai", r.forceAI);
    f("capture_snapshots", r.captureSnapshots);
    f("scan_wait_elapsed_ms", r.scanWaitElapsedMilliseconds);
    f("open_call_ms", r.openCallMilliseconds);
    f("open_to_score_tools_ms", r.openToScoreToolsMilliseconds);
    f("open_to_stacks_ms", r.openToStacksMilliseconds);
    f("open_to_thumbnails_ms", r.openToThumbnailsMilliseconds);
    f("open_to_targets_ms", r.openToTargetsMilliseconds);
    f("left_out_expanded_at_finish", r.leftOutExpandedAtFinish);
    f("waited_for_ai", r.waitedForAI);
    f("ai_wait_timed_out", r.aiWaitTimedOut);
    f("ai_wait_elapsed_ms", r.aiWaitElapsedMilliseconds);
    f("ai_wait_timeout_ms", r.aiWaitTimeoutMilliseconds);
    f("score_tools_enabled", r.scoreToolsEnabled);
    f("waited_for_stacks", r.waitedForStacks);
    f("stack_wait_timed_out", r.stackWaitTimedOut);
    f("stack_wait_elapsed_ms", r.stackWaitElapsedMilliseconds);
    f("stack_wait_timeout_ms", r.stackWaitTimeoutMilliseconds);
    f("moment_stack_count", r.momentStackCount);
    f("moment_display_stack_count", r.momentDisplayStackCount);
    f("moment_hidden_member_count", r.momentHiddenMemberCount);
    f("moment_compaction_in_progress", r.momentCompactionInProgress);
    f("primary_display_count", r.primaryDisplayCount);
    f("primary_viewport_snapshot", r.primaryViewportSnapshot);
    f("left_out_display_count", r.leftOutDisplayCount);
    f("waited_for_thumbnails", r.waitedForThumbnails);
    f("thumbnail_wait_timed_out", r.thumbnailWaitTimedOut);
    f("thumbnail_wait_elapsed_ms", r.thumbnailWaitElapsedMilliseconds);
    f("thumbnail_wait_timeout_ms", r.thumbnailWaitTimeoutMilliseconds);
    f("ai_was_active_at_start", r.aiWasActiveAtStart);
    f("ai_was_active_at_finish", r.aiWasActiveAtFinish);
    f("ai_progress_total", r.aiProgressTotal);
    f("ai_progress_processed", r.aiProgressProcessed);
    f("ai_progress_cached", r.aiProgressCached);
    f("ai_progress_failed", r.aiProgressFailed);
    f("ai_progress_items_per_second", r.aiProgressItemsPerSecond);
    f("ai_wait_completion_items_per_second", r.aiWaitCompletionItemsPerSecond);
    f("raw_preview_progress_total", r.rawPreviewProgressTotal);
    f("raw_preview_progress_ready", r.rawPreviewProgressReady);
    f("raw_preview_progress_failed", r.rawPreviewProgressFailed);
    f("raw_preview_progress_completed", r.rawPreviewProgressCompleted);
    f("raw_preview_progress_is_active", r.rawPreviewProgressIsActive);
    f("raw_preview_status_ready_count", r.rawPreviewStatusReadyCount);
    f("raw_preview_status_loading_count", r.rawPreviewStatusLoadingCount);
    f("raw_preview_status_failed_count", r.rawPreviewStatusFailedCount);
    f("raw_preview_status_not_requested_count", r.rawPreviewStatusNotRequestedCount);
    f("thumbnail_preview_expected_count", r.thumbnailPreviewExpectedCount);
    f("thumbnail_preview_ready_url_count", r.thumbnailPreviewReadyURLCount);
    f("thumbnail_cache_ready_count", r.thumbnailCacheReadyCount);
    f("thumbnail_cache_missing_count", r.thumbnailCacheMissingCount);
    f("thumbnail_cache_missing_samples", r.thumbnailCacheMissingSamples);
    f("elapsed_ms", r.elapsedMilliseconds);
    // Here the key order differs from the member name: "duration_avg_ms" holds
    // averageDurationMilliseconds, and the other avg/max keys below do the same. Keys cannot be
    // derived mechanically from member names.
    f("duration_avg_ms", r.averageDurationMilliseconds);
    f("duration_max_ms", r.maxDurationMilliseconds);
    f("lag_avg_ms", r.averageLagMilliseconds);
    f("lag_max_ms", r.maxLagMilliseconds);
    f("slow_step_count", r.slowStepCount);
    f("main_thread_tick_count", r.mainThreadTickCount);
    f("main_thread_gap_avg_ms", r.mainThreadAverageGapMilliseconds);
    f("main_thread_gap_max_ms", r.mainThreadMaxGapMilliseconds);
    f("main_thread_stall_count", r.mainThreadStallCount);
    // Lists of records; each element is coded by its own type's `fields` list.
    f("main_thread_stalls", r.mainThreadStalls);
    f("phase_timings", r.phaseTimings);
    // "steps" holds the scroll steps. The three workflow lists that follow each hold
    // ImportUIWorkflowProbeStepSummary records.
    f("steps", r.steps);
    f("overview_workflow_steps", r.overviewWorkflowSteps);
    f("best_shots_workflow_steps", r.bestShotsWorkflowSteps);
    f("workflow_steps", r.workflowSteps);
    f("snapshots", r.snapshots);
    f("error", r.error);
}

namespace {

// The report's conventions: its two path keys, and the scope's two texts.
struct UIProbeConventions {
    // Only these two keys are coded as paths; a path member under any other key gets no path
    // handling here.
    static bool isPathKey(std::string_view key) { return key == "source_path" || key == "path"; }
    // Only the scope enum is accepted, and the static_assert makes any other enum a compile error.
    // A missing or non-string key passes json::value's error through. Unknown text, for example
    // "scope": "sidebar", gives the error "\"scope\" has an unknown value."
    template <class E> static json::JsonResult<E> decodeEnum(const nlohmann::json& v, std::string_view key) {
        static_assert(std::is_same_v<E, ImportUIScrollProbeScope>);
        auto text = json::value<std::string>(v, key);
        if (!text) return std::unexpected(text.error());
        auto scope = importUIScrollProbeScopeFromString(*text);
        if (!scope) return std::unexpected(json::JsonError{"\"" + std::string(key) + "\" has an unknown value."});
        return *scope;
    }
};

// Every decode failure gets this prefix in front of the JSON error's description.
ImportUIScrollProbeReportError reportError(const json::JsonError& error) {
    return ImportUIScrollProbeReportError{"The UI probe report is not valid: " + error.description()};
}

template <class T> nlohmann::json encoded(const T& value) {
    return ProbeRecordCoding::encode<UIProbeConventions>(value);
}

}  // namespace

nlohmann::json toJson(ImportUIScrollProbeScope scope) { return encoded(scope); }
nlohmann::json toJson(const ImportUIScrollProbeStepSummary& record) { return encoded(record); }
nlohmann::json toJson(const ImportUIWorkflowProbeStepSummary& record) { return encoded(record); }
nlohmann::json toJson(const ImportUIPhotoViewportSnapshot& record) { return encoded(record); }
nlohmann::json toJson(const ImportUIScrollProbeSnapshotSummary& record) { return encoded(record); }
nlohmann::json toJson(const ImportUIMainThreadStallSummary& record) { return encoded(record); }
nlohmann::json toJson(const ImportUIProbePhaseSummary& record) { return encoded(record); }
nlohmann::json toJson(const ImportUIScrollProbeSummary& record) { return encoded(record); }

// The top-level value is decoded under the key name "record".
template <class T> UIProbeReportResult<T> fromJson(const nlohmann::json& value) {
    auto decoded = ProbeRecordCoding::decodeValue<T, UIProbeConventions>(value, "record");
    if (!decoded) return std::unexpected(reportError(decoded.error()));
    return std::move(*decoded);
}

// fromJson is defined only in this file, so only these eight types link. A new record type needs
// both a `fields` list and a line here.
template UIProbeReportResult<ImportUIScrollProbeScope> fromJson(const nlohmann::json&);
template UIProbeReportResult<ImportUIScrollProbeStepSummary> fromJson(const nlohmann::json&);
template UIProbeReportResult<ImportUIWorkflowProbeStepSummary> fromJson(const nlohmann::json&);
template UIProbeReportResult<ImportUIPhotoViewportSnapshot> fromJson(const nlohmann::json&);
template UIProbeReportResult<ImportUIScrollProbeSnapshotSummary> fromJson(const nlohmann::json&);
template UIProbeReportResult<ImportUIMainThreadStallSummary> fromJson(const nlohmann::json&);
template UIProbeReportResult<ImportUIProbePhaseSummary> fromJson(const nlohmann::json&);
template UIProbeReportResult<ImportUIScrollProbeSummary> fromJson(const nlohmann::json&);

UIProbeReportResult<std::string> encodeUIScrollProbeReport(const ImportUIScrollProbeSummary& summary) {
    // Written pretty-printed, with a trailing newline and escaped slashes.
    auto text = json::write(toJson(summary), {.pretty = true, .trailingNewline = true, .escapeSlashes = true});
    // A write failure gets a different prefix from a read failure.
    if (!text) return std::unexpected(ImportUIScrollProbeReportError{"The UI probe report could not be written: " +
                                                                     text.error().description()});
    return std::move(*text);
}

UIProbeReportResult<ImportUIScrollProbeSummary> decodeUIScrollProbeReport(std::string_view text) {
    // Text that fails to parse gives the same "not valid" error as a record that fails to decode.
    auto parsed = json::parse(text);
    if (!parsed) return std::unexpected(reportError(parsed.error()));
    return fromJson<ImportUIScrollProbeSummary>(*parsed);
}

}  // namespace kelvora
