/*
 * Works out a burst filmstrip cell's look from its item, analysis, stack role, selection and
 * left-out flag. reviewState ranks the states: keeper, then moment best, then best focus, then not
 * prioritized. The icon, title and colours each switch on that state, so a new state needs a case
 * in each. Scores come only from completed analyses, and a rank only for photos outside a stack.
 */
#include "engine/review/import_burst_filmstrip_item.h"

#include "base/number_format.h"
#include "engine/analysis/import_scanner_statics.h"

namespace kelvora {

namespace {

using State = ImportBurstFilmstripReviewState;
using Kind = ImportReviewColor::Kind;

// Separates the parts of helpTitle.
constexpr std::string_view helpSeparator = " · ";

// The state's own colour: the pill, the card's tint and the border.
Kind stateColor(State state) {
    // Keeper and moment best share green; only their border opacities differ.
    switch (state) {
        case State::keeper:
        case State::momentBest: return Kind::standardGreen;
        case State::bestFocus: return Kind::cyan;
        case State::notPrioritized: return Kind::orange;
        case State::unmarked: return Kind::secondary;
    }
    return Kind::secondary;
}

}  // namespace

ImportBurstFilmstripLayoutMetrics layoutMetrics(ImportBurstFilmstripLayout layout) {
    switch (layout) {
        // The two layouts differ only in the second, fourth and fifth values.
        case ImportBurstFilmstripLayout::bottomStrip: return {206, 132, 192, 90, 320};
        case ImportBurstFilmstripLayout::leftStrip: return {206, 178, 192, 128, 460};
    }
    return {206, 132, 192, 90, 320};
}

bool ImportBurstFilmstripItem::isKeeper() const { return item.isKeeper(); }

bool ImportBurstFilmstripItem::isTopAIPick() const {
    return aiAnalysis && ImportScannerStatics::isTopAISuggestion(*aiAnalysis);
}

std::optional<double> ImportBurstFilmstripItem::burstPickScore() const {
    // An analysis that is not complete shows no score, unlike the Best Shots card.
    if (!aiAnalysis || aiAnalysis->status != ImportAIAnalysisStatus::complete) return std::nullopt;
    return ImportReviewCellScore::clampedScore(aiAnalysis->burstPickScore);
}

std::optional<double> ImportBurstFilmstripItem::technicalScore() const {
    if (!aiAnalysis || aiAnalysis->status != ImportAIAnalysisStatus::complete) return std::nullopt;
    return ImportReviewCellScore::clampedScore(aiAnalysis->scores.technicalScore);
}

std::optional<double> ImportBurstFilmstripItem::shownScore() const {
    if (!aiAnalysis || aiAnalysis->status != ImportAIAnalysisStatus::complete) return std::nullopt;
    return ImportReviewCellScore::shownScore(aiAnalysis->burstPickScore, aiAnalysis->scores.technicalScore);
}

std::optional<std::int64_t> ImportBurstFilmstripItem::rank() const {
    // Every stacked photo, cover or member, shows no rank.
    if (stackRole != ImportBurstFilmstripStackRole::none || !aiAnalysis) return std::nullopt;
    return aiAnalysis->technicalRankInBurst;
}

ImportBurstFilmstripReviewState ImportBurstFilmstripItem::reviewState() const {
    // The order decides overlaps. For example, a keeper that is also the AI top pick shows Keeper.
    if (isKeeper()) return State::keeper;
    if (stackRole == ImportBurstFilmstripStackRole::cover) return State::momentBest;
    if (isTopAIPick()) return State::bestFocus;
    if (isLeftOut) return State::notPrioritized;
    return State::unmarked;
}

bool ImportBurstFilmstripItem::shouldShowStatusPill() const { return reviewState() != State::unmarked; }

std::string_view ImportBurstFilmstripItem::statusIcon() const {
    switch (reviewState()) {
        case State::keeper: return "checkmark";
        case State::momentBest: return "checkmark.seal.fill";
        case State::bestFocus: return "sparkles";
        case State::notPrioritized: return "tray";
        case State::unmarked: return "circle";
    }
    return "circle";
}

std::string_view ImportBurstFilmstripItem::statusTitle() const {
    switch (reviewState()) {
        case State::keeper: return "Keeper";
        case State::momentBest: return "Moment best";
        case State::bestFocus: return "Best focus";
        case State::notPrioritized: return "Not prioritized";
        case State::unmarked: return "Unmarked";
    }
    return "Unmarked";
}

ImportReviewColor ImportBurstFilmstripItem::statusColor() const { return ImportReviewColor::role(stateColor(reviewState())); }

ImportReviewColor ImportBurstFilmstripItem::cardFillColor() const {
    // Selection overrides every state, both here and for the border.
    if (isSelected) return ImportReviewColor::role(Kind::accent, 0.13);
    const State state = reviewState();
    // A left-out member of a stack keeps the plain card; only its pill says so.
    const bool plain = state == State::unmarked ||
                       (state == State::notPrioritized && stackRole != ImportBurstFilmstripStackRole::none);
    if (plain) return ImportReviewColor::role(Kind::controlBackground, 0.92);
    return ImportReviewColor::role(stateColor(state), 0.075);
}

ImportReviewColor ImportBurstFilmstripItem::borderColor() const {
    if (isSelected) return ImportReviewColor::role(Kind::accent);
    switch (reviewState()) {
        case State::keeper: return ImportReviewColor::role(Kind::standardGreen, 0.8);
        case State::momentBest: return ImportReviewColor::role(Kind::standardGreen, 0.86);
        case State::bestFocus: return ImportReviewColor::role(Kind::cyan, 0.82);
        case State::notPrioritized:
            // A left-out photo outside a stack gets an orange border; inside a stack it gets the
            // quiet border of an unmarked photo.
            if (stackRole == ImportBurstFilmstripStackRole::none) return ImportReviewColor::role(Kind::orange, 0.72);
            return ImportReviewColor::role(Kind::secondary, 0.22);
        case State::unmarked: return ImportReviewColor::role(Kind::secondary, 0.22);
    }
    return ImportReviewColor::role(Kind::secondary, 0.22);
}

double ImportBurstFilmstripItem::borderWidth() const { return isSelected ? 2 : 1; }

ImportReviewColor ImportBurstFilmstripItem::shadowColor() const {
    // An unselected cell keeps the accent colour at zero opacity, so its shadow is invisible.
    return ImportReviewColor::role(Kind::accent, isSelected ? 0.26 : 0);
}

std::string ImportBurstFilmstripItem::fileStem() const { return item.url.stem().string(); }

std::string ImportBurstFilmstripItem::scoreTitle() const {
    // A stack cover is labelled as the moment's best; every other cell is labelled "Best score".
    std::string title = stackRole == ImportBurstFilmstripStackRole::cover ? "Moment best " : "Best score ";
    const auto score = shownScore();
    // The shown score is formatted without decimals, and "--" stands in when there is none.
    title += score ? formatFixed(*score, 0) : "--";
    return title;
}

// Joins the file stem, the status, the score title with " burst score" and, when there is one, the
// rank, with " · " between the parts.
std::string ImportBurstFilmstripItem::helpTitle() const {
    std::string help = fileStem();
    help += helpSeparator;
    help += statusTitle();
    help += helpSeparator;
    help += scoreTitle();
    help += " burst score";
    if (const auto r = rank()) {
        help += helpSeparator;
        help += "Rank ";
        help += formatInteger(*r);
    }
    return help;
}

std::string_view ImportBurstFilmstripItem::thumbnailPlaceholderIcon() const {
    // Only a failed preview shows the warning symbol; every other status shows the photo symbol.
    return previewStatus == ImportRawPreviewStatus::failed ? "exclamationmark.triangle" : "photo";
}

std::string ImportBurstFilmstripItem::rankTitle(std::int64_t rank) { return "Rank " + formatInteger(rank); }

}  // namespace kelvora
