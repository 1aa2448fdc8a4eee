/*
 * Checks the import onboarding tour catalogue against fixed expectations. Each step is flattened
 * into one pipe-separated layout line and compared, in order, with a per-kind table. Every step
 * body is checked for sentence punctuation. Step ids and targets are checked across all tours:
 * each id is used once, each target is used somewhere, and certain placements and actions are
 * excluded. Every tour enum's raw string must round-trip through toString and fromString with
 * exact case and no trailing blank.
 */
#include "workspace/onboarding_tour.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvora {
namespace import_onboarding_tour_test {
namespace {

using Kind = ImportOnboardingTourKind;

// One line per step: id | symbol | placement | targets | card edge | action | title | callout ("-" for none).
const std::map<Kind, std::vector<std::string>>& expectedLayouts() {
    // Built once on the first call as a function-local static; the tests only read it. Adjacent
    // string literals are joined by the compiler, so a line split across two literals must keep
    // its blank at the split, as in "Read each " followed by "group card".
    static const std::map<Kind, std::vector<std::string>> table{
        {Kind::emptyImport,
         {"chooseSource|externaldrive|topTrailing|sourceControls|below|chooseSource|Choose your card or folder|-",
          "sourceSafety|lock.shield|topLeading|safetyStrip|below|done|Your source stays protected|-"}},
        {Kind::scanningTip,
         {"scanProgress|magnifyingglass.circle|bottomLeading|scanProgressPanel|above|done|Scanning your source|-"}},
        {Kind::scannedOverview,
         {"burstCard|rectangle.stack|bottomLeading|burstCard|above|next|Review groups, not endless files|-",
          "burstCardStatus|rectangle.stack.badge.person.crop|bottomLeading|burstCardStatus|above|done|Read each "
          "group card|-"}},
        {Kind::aiRunningTip,
         {"aiRunning|clock.arrow.circlepath|bottomLeading|aiProgressPanel|above|done|AI can run while you work|-"}},
        {Kind::openBurstReview,
         {"burstReviewStatus|checklist|topLeading|burstReviewStatus|below|next|Track the group decision|-",
          "keeperSuggestions|checkmark.seal|topTrailing|keeperSuggestionControls,keeperActionButtons|below|next|"
          "Start with the suggested keepers|-",
          "notPrioritized|tray|bottomLeading|notPrioritizedSection|above|done|Understand Not prioritized|-"}},
        {Kind::openBurstAIGateTip,
         {"aiGate|brain.head.profile|topLeading|openedBurstAIGate|below|done|Suggestions need current AI|-"}},
        {Kind::reviewExport,
         {"openReviewExport|square.and.arrow.up|bottomTrailing|reviewExportButton|above|openReviewExport|Review "
          "before copying|-",
          "chooseDestination|folder|bottomTrailing|destinationChooser|above|chooseDestination|Choose the "
          "destination|-",
          "copyKeepers|square.and.arrow.down|bottomTrailing|copyKeepersButton|above|copyKeepers|Copy the keepers|-"}},
        {Kind::copyCompleted,
         {"copyVerification|checkmark.seal.fill|bottomTrailing|copySummary|above|next|Check copy verification|-",
          "destinationAfterCopy|folder|bottomTrailing|copyBar|above|done|Keep the destination handy|-"}},
        {Kind::sessionSelectionTip,
         {"sessionSelection|calendar.badge.clock|topLeading|sessionSelection|below|done|Open only the session you "
          "need|Use Review Selected Sessions when you want to start with one outing instead of the whole card."}},
        {Kind::twoRailCoachMarks,
         {"primaryBurstRail|rectangle.stack|topLeading|primaryBurstRail|trailing|next|These are Bursts|Use Up and "
          "Down to move between Bursts.",
          "primaryPhotoRail|photo.on.rectangle|topLeading|primaryPhotoRail|trailing|next|These are photos inside "
          "the selected Burst|Use Left and Right to move through photos.",
          "burstRankSort|arrow.up.arrow.down|topLeading|photoSortControl|below|next|Burst Rank changes the photo "
          "rail|-",
          "photoFilters|line.3.horizontal.decrease.circle|topLeading|photoFilters|below|next|Top filters are per "
          "Burst|-",
          "mainCanvasIntelligence|brain.head.profile|bottomTrailing|mainCanvasIntelligence|above|next|Read ranking "
          "and quality separately|Kelvora explains what it sees; you choose what to keep.",
          "compareTop|rectangle.split.2x1|topTrailing|compareTop|below|next|Compare top when candidates are close|-",
          "keeperRejectControls|checkmark.seal|bottomTrailing|keeperActionButtons|above|next|Decisions stay inside "
          "Kelvora|-",
          "reviewExportCopyArea|square.and.arrow.down|bottomTrailing|reviewExportButton,copyBar|above|done|Copy "
          "Keepers is explicit|Your source stays read-only."}},
        {Kind::manualModeTip,
         {"manualControls|dial.high|topLeading|manualControls|below|done|Tune suggestions manually|-"}},
        {Kind::focusSheetTip, {"focusControl|eye|topLeading|focusControl|below|done|Inspect focus|-"}},
    };
    return table;
}

// The fields are joined in the order the table comment lists. The first target goes in without a
// comma because the string is still empty, so keeperSuggestions yields
// "keeperSuggestionControls,keeperActionButtons". A step with no callout ends in "-".
std::string layoutLine(const ImportOnboardingTourStep& s) {
    std::string targets;
    for (const auto target : s.targets) {
        if (!targets.empty()) targets += ",";
        targets += toString(target);
    }
    return std::string(toString(s.id)) + "|" + s.systemImage + "|" + std::string(toString(s.placement)) + "|" +
           targets + "|" + std::string(toString(s.cardEdge)) + "|" + std::string(toString(s.primaryAction)) + "|" +
           s.title + "|" + s.callout.value_or("-");
}

// Asserting the count of 12 first makes a newly added kind fail here. expectedLayouts().at() also
// throws if a kind has no table entry.
TEST(ImportOnboardingTourTest, EveryKindHasExactlyItsTableInOrder) {
    ASSERT_EQ(allCases<Kind>().size(), 12u);
    for (const Kind kind : allCases<Kind>()) {
        // The failure output then names the kind whose lines differ.
        SCOPED_TRACE(std::string(toString(kind)));
        const auto& steps = ImportOnboardingTour::steps(kind);
        std::vector<std::string> lines;
        for (const auto& s : steps) lines.push_back(layoutLine(s));
        // Comparing whole vectors checks the step count, the order and every field at once.
        EXPECT_EQ(lines, expectedLayouts().at(kind));
        // The same list on every call.
        EXPECT_EQ(&ImportOnboardingTour::steps(kind), &steps);
    }
}

// The exact texts of three bodies are compared directly.
TEST(ImportOnboardingTourTest, BodiesAreWholeSentences) {
    // Spot checks of the exact texts, then a check of every body for the
    // mistakes joined literals make (a lost or doubled blank).
    EXPECT_EQ(ImportOnboardingTour::steps(Kind::emptyImport)[0].body,
              "Start by choosing a camera card or a folder. Kelvora will scan it without moving, deleting, rating, "
              "or editing your source files.");
    EXPECT_EQ(ImportOnboardingTour::steps(Kind::manualModeTip)[0].body,
              "Manual mode lets you adjust Burst Score, Keep %, Min, and Max. These controls only change the "
              "suggestion set, not the source files.");
    EXPECT_EQ(ImportOnboardingTour::steps(Kind::twoRailCoachMarks)[1].body,
              "Top filters and Worst photos change this second rail only; they do not hide the Burst itself.");
    for (const Kind kind : allCases<Kind>()) {
        for (const auto& s : ImportOnboardingTour::steps(kind)) {
            SCOPED_TRACE(std::string(toString(s.id)));
            ASSERT_FALSE(s.body.empty());
            // The last character must be a period, so a body ending in a blank or in other
            // punctuation fails.
            EXPECT_EQ(s.body.back(), '.');
            EXPECT_EQ(s.body.find("  "), std::string::npos);
            // The bound i + 1 < size keeps s.body[i + 1] in range, and it leaves the closing
            // period unchecked. Any '.', ',' or ';' inside a body must be followed by a blank, so
            // "Keep %, Min" passes while a decimal such as "0.5" would fail.
            for (std::size_t i = 0; i + 1 < s.body.size(); ++i) {
                if (s.body[i] == '.' || s.body[i] == ',' || s.body[i] == ';') {
                    EXPECT_EQ(s.body[i + 1], ' ') << s.body;
                }
            }
        }
    }
}

// Results are gathered over every tour. The multiset keeps duplicates so their count can be
// checked. The set only records which targets appear. The two-target steps are listed in the order
// the kinds are visited.
TEST(ImportOnboardingTourTest, IdsTargetsAndActionsAcrossAllTours) {
    std::multiset<ImportOnboardingTourStepID> ids;
    std::set<ImportOnboardingTourTarget> targets;
    std::vector<std::string> twoTargetSteps;
    for (const Kind kind : allCases<Kind>()) {
        const auto& steps = ImportOnboardingTour::steps(kind);
        ASSERT_FALSE(steps.empty());
        for (const auto& s : steps) {
            ids.insert(s.id);
            targets.insert(s.targets.begin(), s.targets.end());
            if (s.targets.size() == 2) twoTargetSteps.emplace_back(toString(s.id));
            // No step uses the center placement, the center card edge or the openFirstGroup
            // action.
            EXPECT_NE(s.placement, ImportOnboardingTourPlacement::center);
            EXPECT_NE(s.cardEdge, ImportOnboardingTourCardEdge::center);
            EXPECT_NE(s.primaryAction, ImportOnboardingTourAction::openFirstGroup);
        }
        // reviewExport is excepted because its last step's action is copyKeepers rather than done.
        if (kind != Kind::reviewExport) {
            EXPECT_EQ(steps.back().primaryAction, ImportOnboardingTourAction::done) << toString(kind);
        }
    }
    // The tours have 2, 1, 2, 1, 3, 1, 3, 2, 1, 8, 1 and 1 steps, which sum to 26. Together with
    // the per-id count of 1, each step id is used by exactly one step.
    EXPECT_EQ(ids.size(), 26u);
    for (const auto id : allCases<ImportOnboardingTourStepID>()) EXPECT_EQ(ids.count(id), 1u) << toString(id);
    // Set size equal to the enum size means every target is shown by at least one step.
    EXPECT_EQ(targets.size(), allCases<ImportOnboardingTourTarget>().size());
    EXPECT_EQ(allCases<ImportOnboardingTourTarget>().size(), 25u);
    // openBurstReview is visited before twoRailCoachMarks, which fixes the order of this list.
    EXPECT_EQ(twoTargetSteps, (std::vector<std::string>{"keeperSuggestions", "reviewExportCopyArea"}));
    EXPECT_EQ(ImportOnboardingTour::steps(Kind::emptyImport).front().primaryAction,
              ImportOnboardingTourAction::chooseSource);
}

// For each case: toString must parse back to the same value, a first letter with flipped case must
// be rejected, and a trailing blank must be rejected. The empty string must also be rejected.
template <class E> void expectRawValuesRoundTrip(std::size_t count) {
    SCOPED_TRACE(std::string(EnumStrings<E>::typeName));
    EXPECT_EQ(allCases<E>().size(), count);
    for (const E e : allCases<E>()) {
        const std::string raw(toString(e));
        EXPECT_EQ(fromString<E>(raw), e);
        std::string changed = raw;
        // A lowercase first letter is shifted down by 32 to uppercase, and anything else is
        // shifted up by 32. For example, "emptyImport" becomes "EmptyImport", which fromString
        // must refuse.
        changed[0] = static_cast<char>(changed[0] >= 'a' ? changed[0] - 32 : changed[0] + 32);
        EXPECT_FALSE(fromString<E>(changed).has_value()) << changed;
        EXPECT_FALSE(fromString<E>(raw + " ").has_value());
    }
    EXPECT_FALSE(fromString<E>("").has_value());
}

// Each count must match allCases for that enum, so adding a case to any enum fails here until the
// count is updated.
TEST(ImportOnboardingTourTest, RawValuesAreTheCaseNamesExactly) {
    expectRawValuesRoundTrip<ImportOnboardingTourKind>(12);
    expectRawValuesRoundTrip<ImportOnboardingTourStepID>(26);
    expectRawValuesRoundTrip<ImportOnboardingTourTarget>(25);
    expectRawValuesRoundTrip<ImportOnboardingTourPlacement>(5);
    expectRawValuesRoundTrip<ImportOnboardingTourCardEdge>(5);
    expectRawValuesRoundTrip<ImportOnboardingTourAction>(7);
    EXPECT_EQ(fromString<ImportOnboardingTourTarget>("keeperSuggestionControls"),
              ImportOnboardingTourTarget::keeperSuggestionControls);
    // These are explicit spot checks of both case mistakes on a single name.
    EXPECT_FALSE(fromString<ImportOnboardingTourKind>("EmptyImport").has_value());
    EXPECT_FALSE(fromString<ImportOnboardingTourKind>("emptyimport").has_value());
}

}  // namespace
}  // namespace import_onboarding_tour_test
}  // namespace kelvora
