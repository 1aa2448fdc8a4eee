/*
 * Turns the probe's process arguments into an ImportUIScrollProbeConfiguration and builds a few
 * report values. parse walks the arguments once. Each element is looked up first in a table of
 * flags, each with a setter, then in a table of numeric options, each with a minimum and a setter.
 * Four text options are handled inline with the path and comma-list helpers. Because every setter
 * overwrites, a later occurrence of an option wins over an earlier one. The remaining functions
 * map the scope enum to and from its two strings and copy a pane snapshot into report form.
 */
#include "workspace/probe/probe_records.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <system_error>

namespace kelvora {

namespace {

// A decimal 64-bit integer spanning the whole value, with an optional sign;
// std::from_chars takes no "+", so it is taken off here (once, and never
// before a "-").
std::optional<std::int64_t> parseInteger(std::string_view value) {
    if (value.starts_with('+')) {
        value.remove_prefix(1);
        if (value.starts_with('-')) return std::nullopt;
    }
    // A lone "+" or an empty value is rejected here.
    if (value.empty()) return std::nullopt;
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // from_chars skips no white space and stops at the first non-digit, so " 5" and "12ms" both
    // fail. A value outside the int64 range sets an error and fails too.
    if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
    return number;
}

// The absolute form of a path given on the command line; not checked for
// existence. A trailing separator is dropped, so a folder has one spelling.
std::filesystem::path absolutePath(const std::string& value) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(value, error);
    // If the absolute form can't be made, the text is kept as given, so the result may stay
    // relative.
    if (error) path = value;
    path = path.lexically_normal();
    // For example, "/photos/shoot/" keeps its trailing slash after normalising and so has no
    // filename; parent_path turns it into "/photos/shoot". A bare root has no relative path and is
    // kept.
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

// The six ASCII white-space characters, tested directly so the result does not depend on a locale.
bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

const std::vector<std::string>& ImportUIScrollProbeConfiguration::defaultWorkflowActions() {
    // Built once on the first call; the returned reference stays valid for the rest of the
    // program.
    static const std::vector<std::string> actions{
        "select_photo",  "move_photo_next", "move_photo_previous",  "rate_photo_3_and_advance",
        "restore_rating_culling", "toggle_pick_and_advance", "restore_pick_culling", "open_viewer",
        "close_viewer",  "open_compare",    "close_compare"};
    return actions;
}

std::vector<std::string> ImportUIScrollProbeConfiguration::parseActionList(std::string_view value) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // Using <= lets the text after the last comma, or a value with no comma, form a piece. For
    // example, "a, ,b," yields {"a","b"}, and an empty value yields an empty list.
    while (start <= value.size()) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        std::string_view piece = value.substr(start, comma - start);
        while (!piece.empty() && isTrimmed(piece.front())) piece.remove_prefix(1);
        while (!piece.empty() && isTrimmed(piece.back())) piece.remove_suffix(1);
        if (!piece.empty()) names.emplace_back(piece);
        start = comma + 1;
    }
    return names;
}

std::optional<ImportUIScrollProbeConfiguration> ImportUIScrollProbeConfiguration::parse(
    const std::vector<std::string>& arguments) {
    // Element 0 is the program path and is excluded from the search, so at least one real argument
    // is needed.
    if (arguments.size() < 2) return std::nullopt;
    const auto list = std::span(arguments).subspan(1);
    if (std::ranges::find(list, std::string_view("--import-ui-scroll-probe")) == list.end()) return std::nullopt;

    ImportUIScrollProbeConfiguration c;
    std::optional<std::filesystem::path> source;

    // A value option's effect, when its value is valid.
    using Apply = void (*)(ImportUIScrollProbeConfiguration&, std::int64_t);
    struct NumberOption {
        std::string_view name;
        std::int64_t minimum;
        Apply apply;
    };
    // Some names share a setter, so "--workflow-settle-ms 100 --action-settle-ms 200" leaves 200.
    // Several setters use the comma operator to also switch on the matching flag, for example
    // "--ai-wait-ms" turns on waitForAI.
    static constexpr NumberOption numberOptions[] = {
        {"--burst-index", 1, [](auto& c, std::int64_t n) { c.burstIndex = n; }},
        {"--scroll-steps", 1, [](auto& c, std::int64_t n) { c.scrollSteps = n; }},
        {"--scroll-step-items", 1, [](auto& c, std::int64_t n) { c.scrollStepItems = n; }},
        {"--settle-ms", 0, [](auto& c, std::int64_t n) { c.settleMilliseconds = n; }},
        {"--window-screen-index", 0, [](auto& c, std::int64_t n) { c.windowScreenIndex = n, c.maximizeWindow = true; }},
        {"--screen-index", 0, [](auto& c, std::int64_t n) { c.windowScreenIndex = n, c.maximizeWindow = true; }},
        {"--overview-repeat", 1,
         [](auto& c, std::int64_t n) { c.overviewWorkflowRepeatCount = n, c.exerciseOverviewWorkflow = true; }},
        {"--best-shots-repeat", 1,
         [](auto& c, std::int64_t n) { c.bestShotsWorkflowRepeatCount = n, c.exerciseBestShotsWorkflow = true; }},
        {"--workflow-repeat", 1, [](auto& c, std::int64_t n) { c.workflowRepeatCount = n, c.exerciseWorkflow = true; }},
        {"--workflow-settle-ms", 0, [](auto& c, std::int64_t n) { c.workflowActionSettleMilliseconds = n; }},
        {"--action-settle-ms", 0, [](auto& c, std::int64_t n) { c.workflowActionSettleMilliseconds = n; }},
        {"--pre-action-idle-ms", 0, [](auto& c, std::int64_t n) { c.preActionIdleMilliseconds = n; }},
        {"--ai-wait-ms", 0, [](auto& c, std::int64_t n) { c.aiWaitTimeoutMilliseconds = n, c.waitForAI = true; }},
        {"--thumbnail-wait-ms", 0,
         [](auto& c, std::int64_t n) { c.thumbnailWaitTimeoutMilliseconds = n, c.waitForThumbnails = true; }},
        {"--stack-wait-ms", 0, [](auto& c, std::int64_t n) { c.stackWaitTimeoutMilliseconds = n, c.waitForStacks = true; }},
        {"--moment-wait-ms", 0,
         [](auto& c, std::int64_t n) { c.stackWaitTimeoutMilliseconds = n, c.waitForStacks = true; }},
    };
    using Set = void (*)(ImportUIScrollProbeConfiguration&);
    struct Flag {
        std::string_view name;
        Set set;
    };
    // Every flag only sets a value, so repeating a flag or changing the order of flags has no
    // extra effect.
    static constexpr Flag flags[] = {
        {"--show-all", [](auto& c) { c.showAllScoreLockedPhotos = true; }},
        {"--no-auto-ai", [](auto& c) { c.autoAnalyze = false; }},
        {"--quit", [](auto& c) { c.quitOnCompletion = true; }},
        {"--maximize-window", [](auto& c) { c.maximizeWindow = true; }},
        {"--hide-sidebar", [](auto& c) { c.hideWorkflowSidebar = true; }},
        {"--no-sidebar", [](auto& c) { c.hideWorkflowSidebar = true; }},
        {"--exercise-overview", [](auto& c) { c.exerciseOverviewWorkflow = true; }},
        {"--overview-actions", [](auto& c) { c.exerciseOverviewWorkflow = true; }},
        {"--exercise-best-shots", [](auto& c) { c.exerciseBestShotsWorkflow = true; }},
        {"--best-shots-actions", [](auto& c) { c.exerciseBestShotsWorkflow = true; }},
        {"--exercise-workflow", [](auto& c) { c.exerciseWorkflow = true; }},
        {"--workflow-actions", [](auto& c) { c.exerciseWorkflow = true; }},
        {"--expand-left-out", [](auto& c) { c.expandLeftOut = true; }},
        {"--expand-not-prioritized", [](auto& c) { c.expandLeftOut = true; }},
        {"--force-ai", [](auto& c) { c.forceAI = true, c.waitForAI = true; }},
        {"--wait-ai", [](auto& c) { c.waitForAI = true; }},
        {"--wait-thumbnails", [](auto& c) { c.waitForThumbnails = true; }},
        {"--wait-stacks", [](auto& c) { c.waitForStacks = true; }},
        {"--wait-moments", [](auto& c) { c.waitForStacks = true; }},
        {"--capture-snapshots", [](auto& c) { c.captureSnapshots = true; }},
        {"--snapshots", [](auto& c) { c.captureSnapshots = true; }},
    };

    std::size_t i = 0;
    while (i < list.size()) {
        const std::string_view option = list[i];
        if (const auto* flag = std::ranges::find(flags, option, &Flag::name); flag != std::end(flags)) {
            flag->set(c);
            i += 1;
            continue;
        }
        const auto* number = std::ranges::find(numberOptions, option, &NumberOption::name);
        const bool takesText = option == "--source" || option == "--output" || option == "--workflow-actions-list" ||
                               option == "--workflow-sequence";
        // Unknown elements, including the "--import-ui-scroll-probe" marker itself, are skipped
        // one at a time.
        if (number == std::end(numberOptions) && !takesText) {
            i += 1;
            continue;
        }
        // A value option: the next element is its value, whatever it is.
        if (i + 1 >= list.size()) break;
        const std::string& value = list[i + 1];
        // The value is consumed even when it turns out invalid, so "--settle-ms --quit" swallows
        // "--quit" and quitOnCompletion stays false.
        i += 2;
        if (option == "--source") {
            source = absolutePath(value);
        } else if (option == "--output") {
            c.outputURL = absolutePath(value);
        } else if (takesText) {
            // Both list options replace the list, and exerciseWorkflow follows whether the list is
            // empty. A blank list therefore undoes an earlier "--exercise-workflow", and a later
            // flag sets it again.
            c.workflowActions = parseActionList(value);
            c.exerciseWorkflow = !c.workflowActions.empty();
        } else if (const auto n = parseInteger(value); n && *n >= number->minimum) {
            number->apply(c, *n);
        }
    }
    // A "--source" option is required; if it is given more than once, the last one counts.
    if (!source) return std::nullopt;
    c.sourceURL = std::move(*source);
    return c;
}

std::string_view toString(ImportUIScrollProbeScope scope) {
    // Any value other than leftOut maps to "main_grid".
    return scope == ImportUIScrollProbeScope::leftOut ? "left_out" : "main_grid";
}

// Matching is exact and case-sensitive, so "Main_Grid" gives no scope.
std::optional<ImportUIScrollProbeScope> importUIScrollProbeScopeFromString(std::string_view text) {
    if (text == "main_grid") return ImportUIScrollProbeScope::mainGrid;
    if (text == "left_out") return ImportUIScrollProbeScope::leftOut;
    return std::nullopt;
}

// Members are initialised in declaration order, and viewportWidth and viewportHeight are declared
// before the ratios, so the ratios read already-set values. For example, a display width of 800 in
// a pane 1000 wide gives 0.8. The visible ratios are copied unchanged from visibleRect.
ImportUIPhotoViewportSnapshot::ImportUIPhotoViewportSnapshot(const PhotoViewportSnapshot& snapshot)
    : viewportWidth(snapshot.viewportSize.width),
      viewportHeight(snapshot.viewportSize.height),
      imageWidth(snapshot.imageSize.width),
      imageHeight(snapshot.imageSize.height),
      displayWidth(snapshot.displaySize.width),
      displayHeight(snapshot.displaySize.height),
      fillWidthRatio(snapshot.displaySize.width / (viewportWidth > 1 ? viewportWidth : 1)),
      fillHeightRatio(snapshot.displaySize.height / (viewportHeight > 1 ? viewportHeight : 1)),
      visibleWidthRatio(snapshot.visibleRect.width),
      visibleHeightRatio(snapshot.visibleRect.height) {}

}  // namespace kelvora
