/*
 * Builds, once per process, the fixed list of import-workspace controls an automated agent may
 * see. Each row gives an identifier under a shared prefix, its screen area, label, purpose and
 * three safety flags. Two helpers set the flags: one for rows that only view or navigate, one for
 * rows that change culling decisions. The list puts every row of the first kind before any of the
 * second. Callers read it through a single accessor that returns a reference to the shared copy.
 */
#include "cli/dovi_agent_control_catalog.h"

namespace kelvora::DoviAgentControlCatalog {

namespace {

// Row for a control that leaves decisions alone: it does not change culling state, may be pressed
// in smoke tests on real photos and needs no person to confirm it. The identifier is the shared
// prefix plus the suffix, so safe("scan", …) yields "dovi.import.scan". A suffix ending in ".*"
// stays literal, and the purpose text says what the wildcard stands for. The designators follow
// the struct's field order, which C++20 requires for designated initializers.
DoviAgentControlDescriptor safe(const char* suffix, const char* surface, const char* label, const char* purpose) {
    return {.identifier = std::string("dovi.import.") + suffix,
            .surface = surface,
            .label = label,
            .purpose = purpose,
            .mutatesCullingState = false,
            .allowedForRealPhotoSmokeTests = true,
            .requiresHumanConfirmation = false};
}

// Row for a control that changes decisions: each flag is the reverse of the read-only helper's.
// Such a row changes culling state, is barred from real-photo smoke tests and needs a person to
// confirm it. Because the three flags are fixed in two helpers, no row built here gets a mixed
// set, such as mutating yet allowed in smoke tests; a new control must pick one helper.
DoviAgentControlDescriptor guarded(const char* suffix, const char* surface, const char* label, const char* purpose) {
    return {.identifier = std::string("dovi.import.") + suffix,
            .surface = surface,
            .label = label,
            .purpose = purpose,
            .mutatesCullingState = true,
            .allowedForRealPhotoSmokeTests = false,
            .requiresHumanConfirmation = true};
}

// Returns the rows in the order they are written, which is the order reports show them: all
// read-only rows first, then the mutating ones. Identifiers are not checked for duplicates here,
// so a repeated suffix gives two rows with the same identifier.
std::vector<DoviAgentControlDescriptor> makeCatalog() {
    // Screen-area names shared by many rows. One constant per area keeps the spelling identical,
    // so rows of the same area always carry the same surface string.
    constexpr const char* cull = "Import Cull";
    constexpr const char* photoReview = "Photo Review";
    constexpr const char* burstReview = "Burst Review";
    constexpr const char* gallery = "Photo Gallery";
    constexpr const char* viewer = "Photo Viewer";
    constexpr const char* compare = "Compare";
    // Named exportArea because export is a reserved word in C++.
    constexpr const char* exportArea = "Export";
    // Each entry turns its C-string arguments into the descriptor's std::string fields. Purpose
    // texts split across two adjacent literals are joined by the compiler into one string.
    return {
        safe("burst-type", cull, "Burst quality",
             "Filter bursts by quality type; photos and their decisions stay untouched."),
        safe("session-filter", photoReview, "Session",
             "Choose which shoot session is shown; photos and their decisions stay untouched."),
        safe("source-path", cull, "Source path", "Show the path of the current source; read-only."),
        safe("choose-source", cull, "Choose source",
             "Open the source picker. Do not use automatically on real cards."),
        safe("scan", cull, "Scan", "Scan the chosen source read-only; source files are never changed."),
        safe("status", cull, "Status", "Show the workspace status line; read-only."),
        safe("scan-progress", cull, "Scan progress", "Show how far the scan has come; read-only."),
        safe("preview-progress", cull, "Preview progress", "Show how far preview preparation has come; read-only."),
        safe("ai-progress", cull, "AI progress", "Show how far the analysis has come; read-only."),
        safe("ai-scorecard", cull, "AI scorecard", "Show the analysis scorecard of the source; read-only."),
        safe("keeper-preview-rules", burstReview, "Keeper suggestions",
             "Show which photos the keeper rules would suggest without marking any of them."),
        safe("auto-keep-score-threshold", burstReview, "Burst Score threshold",
             "Adjust the score the keeper suggestions start from; no photo decision changes."),
        safe("sort", cull, "Sort", "Change the photo order of the view; photos and decisions stay untouched."),
        safe("sort-reverse", cull, "Sort direction", "Reverse the photo order of the view; decisions stay untouched."),
        safe("thumbnail-size", cull, "Thumbnail size", "Change the thumbnail size of the grid; display only."),
        safe("thumbnail-size-value", cull, "Thumbnail size value", "Show the current thumbnail size; read-only."),
        safe("eye-check-toggle", cull, "Focus check", "Show or hide the focus check crops; display only."),
        safe("eye-sheet-toggle", cull, "Eye sheet", "Show or hide the eye sheet of the open burst; display only."),
        safe("photo-review.previous-photo", photoReview, "Previous photo",
             "Move to the previous photo; decisions stay untouched."),
        safe("photo-review.next-photo", photoReview, "Next photo", "Move to the next photo; decisions stay untouched."),
        safe("photo-review.previous-burst", photoReview, "Previous Burst",
             "Move to the previous burst; decisions stay untouched."),
        safe("photo-review.next-burst", photoReview, "Next Burst", "Move to the next burst; decisions stay untouched."),
        safe("photo-review.eye-detail", photoReview, "Eye detail",
             "Show the eye detail of the current photo; display only."),
        safe("toggle-left-out", burstReview, "Show Not prioritized",
             "Show or hide the photos that are not on the shortlist; decisions stay untouched."),
        safe("workflow-next", cull, "Next step", "Run the current non-destructive workflow step."),
        safe("compare-menu", cull, "Compare menu", "Open the compare menu; nothing is marked."),
        safe("burst-analysis-progress", burstReview, "Burst AI progress",
             "Show how far the open burst's analysis has come; read-only."),
        safe("compare-burst-top-2", burstReview, "Compare Top 2",
             "Open A/B compare for the two best AI-ranked photos after analysis enables score data. Shortcut: C."),
        safe("compare-burst-top-3", burstReview, "Compare Top 3",
             "Open A/B/C compare for the three best AI-ranked photos after analysis enables score data. Shortcut: "
             "Alt+3."),
        safe("burst-card.*", burstReview, "Burst card",
             "Open or select a burst; decisions stay untouched. Wildcard suffix is the burst id."),
        safe("select-visible-bursts", burstReview, "Select visible",
             "Select the visible bursts for a bulk view; decisions stay untouched."),
        safe("clear-burst-selection", burstReview, "Clear burst selection",
             "Clear the burst selection; decisions stay untouched."),
        safe("photo-card.*", gallery, "Photo card",
             "Select a photo; its decisions stay untouched. Wildcard suffix is the filename component."),
        safe("viewer", viewer, "Viewer", "Show the full-screen viewer; display only."),
        safe("viewer.close", viewer, "Close viewer", "Close the full-screen viewer; decisions stay untouched."),
        safe("viewer.preview-status", viewer, "Preview status", "Show the preview state of the photo; read-only."),
        safe("viewer.state-badge", viewer, "State badge", "Show the photo's current decision; read-only."),
        safe("viewer.stack-strip", viewer, "Moment strip", "Show the photos of the current moment; display only."),
        safe("viewer.stack-strip-placement", viewer, "Moment strip position",
             "Move the moment strip on screen; display only."),
        safe("viewer.stack-strip-photo.*", viewer, "Moment strip photo",
             "Show a photo of the moment; decisions stay untouched. Wildcard suffix is the filename component."),
        safe("compare", compare, "Open compare", "Open the compare view; nothing is marked."),
        safe("compare.surface", compare, "Compare surface", "Show the photos side by side; display only."),
        safe("compare.focus-evidence", compare, "Focus evidence",
             "Read head and eye focus evidence plus Eye/Head/Confidence metrics in compare."),
        safe("compare.close", compare, "Close compare", "Close the compare view; nothing is marked."),
        safe("compare.fit", compare, "Fit compare", "Fit the compared photos to their panes; display only."),
        safe("compare.100", compare, "100 percent compare", "Show the compared photos at 100 percent; display only."),
        safe("compare-a", compare, "Mark A", "Choose the photo for compare pane A; no decision is made."),
        safe("compare-b", compare, "Mark B", "Choose the photo for compare pane B; no decision is made."),
        safe("review-export", exportArea, "Review & Export", "Open Review & Export; nothing is copied."),
        safe("review-export-screen", exportArea, "Review & Export screen",
             "Show the keepers, warnings and destination before copying; read-only."),
        safe("review-export-filter", exportArea, "Review & Export filter",
             "Filter the Review & Export groups; decisions stay untouched."),
        safe("review-export-search", exportArea, "Search filename",
             "Search the Review & Export list by file name; read-only."),
        safe("review-export-collapse-groups", exportArea, "Collapse groups",
             "Collapse or expand the Review & Export groups; display only."),
        safe("review-export-open-group", exportArea, "Open group",
             "Open a group in review; decisions stay untouched."),
        safe("review-export-open-photo", exportArea, "Open photo",
             "Open a keeper in the viewer; decisions stay untouched."),
        safe("review-export-open-photo-group", exportArea, "Open source group",
             "Open the group a keeper came from; decisions stay untouched."),
        safe("review-export-open-moment", exportArea, "Open Moment",
             "Open the moment of a keeper; decisions stay untouched."),
        safe("review-export-warning-open-group", exportArea, "Open warning group",
             "Open the group a warning points to; decisions stay untouched."),
        safe("destination", exportArea, "Copy destination", "Show the chosen copy destination; read-only."),
        safe("choose-destination", exportArea, "Choose destination",
             "Open the destination folder picker. Do not use automatically on real cards."),
        safe("open-destination", exportArea, "Reveal destination",
             "Show the copy destination in the file manager; nothing is copied."),
        safe("open-camera-raw", gallery, "Open in Camera Raw",
             "Open the selected RAW in Adobe Photoshop so Adobe Camera Raw handles it first. Source originals stay "
             "untouched."),
        guarded("compare.pick-a", compare, "Pick A", "Marks the A compare photo as picked."),
        guarded("compare.pick-b", compare, "Pick B", "Marks the B compare photo as picked."),
        guarded("compare.pick-c", compare, "Pick C", "Marks the C compare photo as picked when Top 3 compare is open."),
        guarded("keep-best", burstReview, "Keep Best",
                "Marks only the reliable Best focus photo in the open burst as a keeper after analysis enables score "
                "data."),
        guarded("keep-shortlist", burstReview, "Mark suggested keepers",
                "Marks the Kelvora-suggested photos in the open burst as keepers after analysis enables score data. "
                "Shortcut: * by default."),
        guarded("clear-keep-shortlist", burstReview, "Clear Keep",
                "Clears the Keep mark from suggested photos while preserving manual star ratings."),
        guarded("burst-review-status", burstReview, "Burst review status",
                "Changes the open burst review status without copying photos or changing photo decisions."),
        guarded("bulk-burst-review-status", burstReview, "Bulk burst review status",
                "Changes the review status for selected bursts without changing picks, ratings, rejects, or source "
                "files."),
        guarded("review-export-mark-reviewed", exportArea, "Mark Reviewed",
                "Marks a source group reviewed without changing source photos."),
        guarded("review-export-rating-menu", exportArea, "Change rating",
                "Changes or clears the rating for a selected keeper card."),
        guarded("review-export-remove-keeper", exportArea, "Remove keeper",
                "Clears Pick and/or rating from a selected keeper card."),
        guarded("import-keepers", exportArea, "Copy Keepers",
                "Copies keepers to the chosen destination and may write XMP sidecars there. Source originals are not "
                "modified."),
    };
}

}  // namespace

// Hands out a const reference to one shared vector, so every call sees the same object.
const std::vector<DoviAgentControlDescriptor>& importCullControls() {
    // A function-local static is initialized on the first call only, and C++ runs that
    // initialization once even when several threads call at the same time, so makeCatalog builds
    // the list a single time per process.
    static const std::vector<DoviAgentControlDescriptor> catalog = makeCatalog();
    return catalog;
}

}  // namespace kelvora::DoviAgentControlCatalog
