/*
 * Builds the keyboard help as a list of sections of action and shortcut items. Fixed shortcut
 * texts are mixed with display titles of the configurable keys, each read from the settings
 * through importShortcutKeyTitle. Each item's id joins its action and shortcut with a hyphen, so
 * an id changes whenever the configured key behind it changes.
 */
#include "ui/app/shortcut_help_content.h"

#include "workspace/shortcut_key_title.h"

namespace kelvora::ShortcutHelpContent {
namespace {

// For example, item("Zoom", "Z") yields id "Zoom-Z". Actions are distinct within each section, so
// ids are unique within a section. They are not unique across sections: "Set rating-1-5" appears
// in three sections.
ShortcutHelpItem item(std::string action, std::string shortcut) {
    std::string id = action + "-" + shortcut;
    return ShortcutHelpItem{std::move(id), std::move(action), std::move(shortcut)};
}

}  // namespace

std::vector<ShortcutHelpSection> sections(const SelvaneSettings& settings) {
    // Each title is read once and reused, so changing one setting changes every row that shows
    // that key.
    const std::string pick = importShortcutKeyTitle(settings.importShortcutPick);
    const std::string compare = importShortcutKeyTitle(settings.importShortcutCompare);
    const std::string surface = importShortcutKeyTitle(settings.importShortcutToggleReviewSurface);
    const std::string focus = importShortcutKeyTitle(settings.importShortcutFocus);
    const std::string notPrioritized = importShortcutKeyTitle(settings.importShortcutToggleNotPrioritized);
    const std::string mark = importShortcutKeyTitle(settings.importShortcutMarkSuggestedKeepers);
    // If the focus key's title were "F", shiftedFocus would read "Shift + F" and pairedFocus "F /
    // Shift + F".
    const std::string shiftedFocus = "Shift + " + focus;
    const std::string pairedFocus = focus + " / Shift + " + focus;

    // The order of sections, and of the items inside each one, is the display order. The pick,
    // surface, focus, not-prioritized and mark keys appear in several sections; the compare key
    // appears only in the configured section.
    return {
        {"help",
         "Help",
         {item("Show keyboard shortcuts", "Hold Tab"), item("Open / close detached review", "Ctrl + Shift + D")}},
        {"configured",
         "Configured Import Keys",
         {
             item("Pick selected photo", pick),
             item("Toggle Photo Review / Best Shots", surface),
             item("Open compare", compare),
             item("Center subject / focus detail", pairedFocus),
             item("Rail normal / subject / head / eye", focus),
             item("Main photo full / subject / eye", shiftedFocus),
             item("Show / hide Not prioritized", notPrioritized),
             item("Mark suggested keepers", mark),
         }},
        {"import-gallery",
         "Import Gallery",
         {
             item("Open photo or burst", "Return"),
             item("Move selection", "Arrow keys"),
             item("Extend selection", "Shift + Arrow keys"),
             item("Toggle Photo Review / Best Shots", surface),
             item("Select visible bursts", "Ctrl + A"),
             item("Previous / next burst", "Alt + Arrow keys"),
             item("Mark suggested keepers in burst", mark),
             item("Compare Top 3", "Alt + 3"),
             item("Rail normal / subject / head / eye", focus),
             item("Main photo full / subject / eye", shiftedFocus),
             item("Set rating", "1-5"),
             item("Clear rating/pick", "0"),
             item("Show / hide Not prioritized", notPrioritized),
         }},
        {"photo-viewer",
         "Photo Viewer",
         {
             item("Close to gallery", "Escape / Return"),
             item("Previous / next photo in Moment", "Up / Down"),
             item("Previous / next Moment", "Left / Right"),
             item("Previous / next burst", "Ctrl + Left / Right"),
             item("Zoom", "Z"),
             item("Center subject / focus detail", pairedFocus),
             item("Set rating", "1-5"),
             item("Mark as Keeper", pick),
             item("Clear", "0"),
         }},
        {"compare",
         "Compare",
         {
             item("Close compare", "Escape / Return"),
             item("Next compare pane", "Ctrl + Tab"),
             item("Zoom compare", "Z"),
             item("Pick A/B/C", "A / B / C"),
             item("Select A/B/C without picking", "Alt + A/B/C"),
             item("Set rating", "1-5"),
             item("Mark active photo as Keeper", pick),
             item("Clear active photo", "0"),
         }},
    };
}

}  // namespace kelvora::ShortcutHelpContent
