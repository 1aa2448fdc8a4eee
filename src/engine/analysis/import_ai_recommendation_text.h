#pragma once
// ImportAIRecommendationText: the words shown next to a photo, from its
// analysis: a per-photo verdict, a summary for cards, rails and the compare
// view, and a combined summary for the full-screen viewer. English only, not
// localised. Pure and cheap; any thread.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/enum_strings.h"
#include "engine/core/import_ai_analysis.h"

namespace kelvora {

// Selects the badge colour. The tones after `compare` are the weak ones.
enum class ImportAIRecommendationTone { reliable, candidate, compare, problem, manual, pending, notRecommended };

template <> struct EnumStrings<ImportAIRecommendationTone> {
    using E = ImportAIRecommendationTone;
    static constexpr std::string_view typeName = "ImportAIRecommendationTone";
    static constexpr std::array<EnumCase<E>, 7> cases{{
        {E::reliable, "reliable"},
        {E::candidate, "candidate"},
        {E::compare, "compare"},
        {E::problem, "problem"},
        {E::manual, "manual"},
        {E::pending, "pending"},
        {E::notRecommended, "notRecommended"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

// True for problem, manual, pending and notRecommended.
bool isWeakTone(ImportAIRecommendationTone tone);

namespace ImportAIRecommendationText {

struct PhotoVerdict {
    std::string title;
    std::string reason;
    std::optional<double> score;  // the technical score; none unless complete
    ImportAIRecommendationTone tone = ImportAIRecommendationTone::manual;
    bool operator==(const PhotoVerdict&) const = default;
};

struct Summary {
    std::string title;
    std::string badgeTitle;
    std::string help;
    ImportAIRecommendationTone tone = ImportAIRecommendationTone::manual;
    bool operator==(const Summary&) const = default;
};

struct CombinedSummary {
    std::string lineTitle;
    std::string headlineTitle;
    std::string help;
    std::optional<std::string> rankTitle;
    std::string verdictTitle;
    std::string scoreTitle;
    std::optional<double> score;
    std::string reason;
    ImportAIRecommendationTone tone = ImportAIRecommendationTone::manual;
    bool operator==(const CombinedSummary&) const = default;
};

PhotoVerdict photoVerdict(const ImportAIAnalysis& analysis);
Summary summary(const ImportAIAnalysis& analysis);
// `rankTitle`, when given, leads the line in place of the summary's title.
CombinedSummary combinedSummary(const ImportAIAnalysis& analysis, const std::optional<std::string>& rankTitle);

// Building blocks, public for the views and tests.
std::optional<std::string> rankBadgeTitle(const ImportAIAnalysis& analysis);
std::string marginTitle(std::optional<double> margin);
std::string marginHelpSentence(std::optional<double> margin);
// "--" for none, else the rounded value.
std::string compactScoreTitle(std::optional<double> score);
// Drops empty parts and repeats of the part kept just before, joins with " · ".
std::string joinedTitleParts(const std::vector<std::string>& parts);

}  // namespace ImportAIRecommendationText

}  // namespace kelvora
