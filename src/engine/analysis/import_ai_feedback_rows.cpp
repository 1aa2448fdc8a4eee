/*
 * Puts legacy feedback rows into a fixed import order and turns rows and conflicts into text.
 * payloadStateText writes every row and conflict as a length-prefixed line, while
 * derivedSourceStoreID hashes only a short unprefixed sample into an id. Both text functions keep
 * their inputs' order, so the same rows in another order give other text and another id. All
 * functions are pure and share no state.
 */
#include "engine/analysis/import_ai_feedback_rows.h"

#include <algorithm>
#include <limits>

#include "base/sha256.h"

namespace kelvora {

namespace {

// "<UTF-8 byte length>:<text>"
std::string lengthPrefixed(std::string_view text) {
    // The length counts bytes, so "a|b" becomes "3:a|b" and a "|" inside a field cannot be
    // mistaken for a field break.
    return std::to_string(text.size()) + ":" + std::string(text);
}

}  // namespace

void sortLegacyFeedbackRows(std::vector<SourceFeedbackRow>& rows) {
    // Rows without an order take the largest value and so sort after every ordered row of the same
    // table.
    static constexpr auto absentOrder = std::numeric_limits<std::int64_t>::max();
    std::stable_sort(rows.begin(), rows.end(), [](const SourceFeedbackRow& a, const SourceFeedbackRow& b) {
        if (const int c = a.sourceTable.compare(b.sourceTable); c != 0) return c < 0;
        const auto orderA = a.sourceEventOrder.value_or(absentOrder);
        const auto orderB = b.sourceEventOrder.value_or(absentOrder);
        if (orderA != orderB) return orderA < orderB;
        // Rows equal in table, order and event id keep their input order because the sort is
        // stable.
        return a.sourceEventID.compare(b.sourceEventID) < 0;
    });
}

std::string payloadStateText(const std::vector<SourceFeedbackRow>& rows,
                             const std::vector<SourceFeedbackConflictRow>& conflicts) {
    std::string text;
    const auto appendLine = [&](const std::string& line) {
        if (!text.empty()) text += '\n';
        text += line;
    };
    // Every line starts with a keyword, so a non-empty text means a line came before.
    for (const auto& row : rows)
        appendLine("event|" + lengthPrefixed(row.sourceStoreID.value_or("")) + "|" + lengthPrefixed(row.sourceTable) +
                   "|" + lengthPrefixed(row.sourceEventID) + "|" + row.payloadSHA256);
    for (const auto& conflict : conflicts)
        appendLine("conflict|" + lengthPrefixed(conflict.sourceStoreID) + "|" + lengthPrefixed(conflict.sourceTable) +
                   "|" + lengthPrefixed(conflict.sourceEventID) + "|" + conflict.existingPayloadSHA256 + "|" +
                   conflict.incomingPayloadSHA256);
    return text;
}

std::string derivedSourceStoreID(const std::vector<SourceFeedbackRow>& rows,
                                 const std::vector<SourceFeedbackConflictRow>& conflicts) {
    std::vector<std::string> lines;
    // Only the first three rows and first three conflicts count: with five rows and one conflict,
    // four lines are hashed.
    for (std::size_t i = 0; i < rows.size() && i < 3; ++i) {
        const auto& row = rows[i];
        lines.push_back("event|" + row.sourceStoreID.value_or("") + "|" + row.sourceTable + "|" + row.sourceEventID +
                        "|" + row.payloadSHA256);
    }
    for (std::size_t i = 0; i < conflicts.size() && i < 3; ++i) {
        const auto& conflict = conflicts[i];
        lines.push_back("conflict|" + conflict.sourceStoreID + "|" + conflict.sourceTable + "|" +
                        conflict.sourceEventID + "|" + conflict.existingPayloadSHA256 + "|" +
                        conflict.incomingPayloadSHA256);
    }
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i];
    }
    return "derived-feedback-store-v1-" + sha256Hex(joined);
}

}  // namespace kelvora
