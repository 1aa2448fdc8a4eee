/*
 * Checks the shortcut help built from settings. Default settings must give one exact golden list
 * of sections and items. Configured import keys change only the shortcut text, while the order of
 * sections and items stays fixed. A key reassigned through the settings store must still show
 * after the defaults file is reopened. The lines() helper flattens the sections and checks every
 * item id as it goes, so each test that calls it also checks ids.
 */
#include "ui/app/shortcut_help_content.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/runtime/user_defaults.h"
#include "support/temp_dir.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/shortcut_key_title.h"

namespace kelvora {
namespace shortcut_help_content_test {
namespace {

// The whole help as "section id|title" lines followed by "  action|shortcut" lines.
std::vector<std::string> lines(const std::vector<ShortcutHelpSection>& sections) {
    // Each section gives one unindented line and each item one line indented by two spaces. A
    // missing or reordered item therefore shows as a mismatch in a single vector comparison; for
    // example, the default pick item becomes "  Pick selected photo|P".
    std::vector<std::string> out;
    for (const auto& section : sections) {
        out.push_back(section.id + "|" + section.title);
        for (const auto& item : section.items) {
            out.push_back("  " + item.action + "|" + item.shortcut);
            // Every item id must equal its action, a hyphen and its shortcut, as in "Pick selected
            // photo-P". This check runs as a side effect each time lines() is called.
            EXPECT_EQ(item.id, item.action + "-" + item.shortcut);
        }
    }
    return out;
}

TEST(ShortcutHelpContentTest, DefaultSettingsGiveTheWholeGoldenHelp) {
    // There are five sections in a fixed order: help, configured, import-gallery, photo-viewer and
    // compare. Indices 1 to 4 in the later tests refer to configured, import-gallery, photo-viewer
    // and compare in that order.
    const std::vector<std::string> golden{
        "help|Help",
        "  Show keyboard shortcuts|Hold Tab",
        "  Open / close detached review|Ctrl + Shift + D",
        "configured|Configured Import Keys",
        "  Pick selected photo|P",
        "  Toggle Photo Review / Best Shots|G",
        "  Open compare|C",
        "  Center subject / focus detail|E / Shift + E",
        "  Rail normal / subject / head / eye|E",
        "  Main photo full / subject / eye|Shift + E",
        "  Show / hide Not prioritized|L",
        "  Mark suggested keepers|*",
        "import-gallery|Import Gallery",
        "  Open photo or burst|Return",
        "  Move selection|Arrow keys",
        "  Extend selection|Shift + Arrow keys",
        "  Toggle Photo Review / Best Shots|G",
        "  Select visible bursts|Ctrl + A",
        "  Previous / next burst|Alt + Arrow keys",
        "  Mark suggested keepers in burst|*",
        "  Compare Top 3|Alt + 3",
        "  Rail normal / subject / head / eye|E",
        "  Main photo full / subject / eye|Shift + E",
        "  Set rating|1-5",
        "  Clear rating/pick|0",
        "  Show / hide Not prioritized|L",
        "photo-viewer|Photo Viewer",
        "  Close to gallery|Escape / Return",
        "  Previous / next photo in Moment|Up / Down",
        "  Previous / next Moment|Left / Right",
        "  Previous / next burst|Ctrl + Left / Right",
        "  Zoom|Z",
        "  Center subject / focus detail|E / Shift + E",
        "  Set rating|1-5",
        "  Mark as Keeper|P",
        "  Clear|0",
        "compare|Compare",
        "  Close compare|Escape / Return",
        "  Next compare pane|Ctrl + Tab",
        "  Zoom compare|Z",
        "  Pick A/B/C|A / B / C",
        "  Select A/B/C without picking|Alt + A/B/C",
        "  Set rating|1-5",
        "  Mark active photo as Keeper|P",
        "  Clear active photo|0",
    };
    // A default-constructed settings value stands for a user who changed no key.
    const auto sections = ShortcutHelpContent::sections(SelvaneSettings());
    EXPECT_EQ(lines(sections), golden);
    // Section 1 is the configured section. Its first and last items bound its eight configured
    // keys, so items[7] is Mark suggested keepers.
    EXPECT_EQ(sections[1].items.front().id, "Pick selected photo-P");
    EXPECT_EQ(sections[1].items.back().id, "Mark suggested keepers-*");
    // Ids are unique inside each section.
    for (const auto& section : sections)
        for (std::size_t i = 0; i < section.items.size(); ++i)
            for (std::size_t j = i + 1; j < section.items.size(); ++j)
                EXPECT_NE(section.items[i].id, section.items[j].id) << section.id;
}

// The test expects each configured string to be trimmed of surrounding whitespace and upper-cased.
// Traced: " z " gives "Z", "\tv\n" gives "V" and "k" gives "K", while "ab" is shown as "AB".
TEST(ShortcutHelpContentTest, ConfiguredKeysFollowTheSettings) {
    SelvaneSettings settings;
    settings.importShortcutPick = std::string("k");
    settings.importShortcutFocus = std::string(" z ");
    settings.importShortcutCompare = std::string("ab");  // not an allowed key: shown as stored, upper-cased
    settings.importShortcutToggleReviewSurface = std::string("\tv\n");
    const auto sections = ShortcutHelpContent::sections(settings);
    // Looks an item up by action name rather than by index and returns "<missing>" when the action
    // is absent. A renamed action then fails with a readable value instead of indexing past the
    // end.
    const auto shortcutOf = [&](std::size_t section, const std::string& action) {
        for (const auto& item : sections[section].items)
            if (item.action == action) return item.shortcut;
        return std::string("<missing>");
    };
    // One pick key drives three items in three sections: configured, photo-viewer and compare.
    EXPECT_EQ(shortcutOf(1, "Pick selected photo"), "K");
    EXPECT_EQ(shortcutOf(3, "Mark as Keeper"), "K");
    EXPECT_EQ(shortcutOf(4, "Mark active photo as Keeper"), "K");
    // Item 6 of compare is the keeper item. Its id is rebuilt from the new shortcut, so ids follow
    // the settings.
    EXPECT_EQ(sections[4].items[6].id, "Mark active photo as Keeper-K");
    // The focus key appears bare for the rail and with Shift for the main photo. For centering,
    // both forms are joined by " / ".
    EXPECT_EQ(shortcutOf(1, "Rail normal / subject / head / eye"), "Z");
    EXPECT_EQ(shortcutOf(1, "Main photo full / subject / eye"), "Shift + Z");
    EXPECT_EQ(shortcutOf(3, "Center subject / focus detail"), "Z / Shift + Z");
    // An unrecognised two-letter value is shown upper-cased, as stored.
    EXPECT_EQ(shortcutOf(1, "Open compare"), "AB");
    // The toggle key also feeds the import-gallery section, with the tab and newline around v
    // removed.
    EXPECT_EQ(shortcutOf(2, "Toggle Photo Review / Best Shots"), "V");
    // Called directly, the title function keeps the spaces around " AB " and passes * through
    // unchanged.
    EXPECT_EQ(importShortcutKeyTitle(" AB "), " AB ");
    EXPECT_EQ(importShortcutKeyTitle("*"), "*");

    // The order of sections and items never depends on the settings.
    const auto defaults = ShortcutHelpContent::sections(SelvaneSettings());
    // ASSERT stops the test before any indexing if a setting changed the number of sections or
    // items.
    ASSERT_EQ(sections.size(), defaults.size());
    for (std::size_t s = 0; s < sections.size(); ++s) {
        ASSERT_EQ(sections[s].items.size(), defaults[s].items.size());
        for (std::size_t i = 0; i < sections[s].items.size(); ++i)
            EXPECT_EQ(sections[s].items[i].action, defaults[s].items[i].action);
    }
}

// Runs the store over a real defaults file under a temporary storage root. The scheduler and write
// executor are manual, so no write runs on its own timing.
TEST(ShortcutHelpContentTest, AKeyReassignedThroughTheStoreShowsAfterARestart) {
    test::ScopedTempDir temp;
    // Points runtime storage at the temporary directory while the test runs.
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", temp.path().native()};
    ManualScheduler scheduler;
    ManualExecutor writes;
    const UserDefaults::Options options{.scheduler = &scheduler, .writeExecutor = &writes};
    // Both pairs of objects use the same path, so the second pair reads what the first one wrote.
    const auto file = temp.path() / "Preferences" / "defaults.json";
    {
        // These objects are scoped so they are destroyed before the second pair opens the same
        // file.
        UserDefaults defaults(file, options);
        SelvaneSettingsStore store(defaults);
        store.update([](SelvaneSettings& s) { s.importShortcutMarkSuggestedKeepers = std::string("m"); });
        // Item 7 of section 1 is Mark suggested keepers. The new key shows at once, before any
        // reload.
        EXPECT_EQ(ShortcutHelpContent::sections(store.settings())[1].items[7].shortcut, "M");
    }  // quitting flushes the defaults
    // These fresh instances see only what reached the file.
    UserDefaults defaults(file, options);
    SelvaneSettingsStore store(defaults);
    const auto sections = ShortcutHelpContent::sections(store.settings());
    EXPECT_EQ(sections[1].items[7].id, "Mark suggested keepers-M");
    // Item 6 of import-gallery is Mark suggested keepers in burst, which follows the same setting.
    EXPECT_EQ(sections[2].items[6].shortcut, "M");
}

}  // namespace
}  // namespace shortcut_help_content_test
}  // namespace kelvora
