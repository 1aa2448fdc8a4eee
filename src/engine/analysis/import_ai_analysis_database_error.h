#pragma once
// The one error type of the analysis database: opening, statements, the
// legacy feedback import and the row contracts. Plain value; any thread.

#include <string>

namespace kelvora {

struct ImportAIAnalysisDatabaseError {
    enum class Case {
        openFailed,                  // payload: why (SQLite's message or ours)
        newerSchema,                 // payload: which file, of which version (left untouched)
        queryFailed,                 // payload: SQLite's message or ours
        requiredSourceUnavailable,   // payload: the source's path
        unsupportedFeedbackSource,   // payload: the source's path
        unsafePathCollision,         // payload: what collided, with its path
        invalidFeedbackContract,     // no payload
        unverifiedAnalysisIdentity,  // no payload
        payloadCodingFailed,         // payload: the JSON coder's own description
        feedbackEventConflict,       // payload: the event id already stored with other contents
        calledOnMainThread,          // payload: the refused call
    };

    Case kind = Case::queryFailed;
    std::string payload;

    static ImportAIAnalysisDatabaseError openFailed(std::string text) { return {Case::openFailed, std::move(text)}; }
    static ImportAIAnalysisDatabaseError newerSchema(std::string text) { return {Case::newerSchema, std::move(text)}; }
    static ImportAIAnalysisDatabaseError queryFailed(std::string text) { return {Case::queryFailed, std::move(text)}; }
    static ImportAIAnalysisDatabaseError requiredSourceUnavailable(std::string path) {
        return {Case::requiredSourceUnavailable, std::move(path)};
    }
    static ImportAIAnalysisDatabaseError unsupportedFeedbackSource(std::string path) {
        return {Case::unsupportedFeedbackSource, std::move(path)};
    }
    static ImportAIAnalysisDatabaseError unsafePathCollision(std::string text) {
        return {Case::unsafePathCollision, std::move(text)};
    }
    static ImportAIAnalysisDatabaseError invalidFeedbackContract() { return {Case::invalidFeedbackContract, {}}; }
    static ImportAIAnalysisDatabaseError unverifiedAnalysisIdentity() { return {Case::unverifiedAnalysisIdentity, {}}; }
    static ImportAIAnalysisDatabaseError payloadCodingFailed(std::string text) {
        return {Case::payloadCodingFailed, std::move(text)};
    }
    static ImportAIAnalysisDatabaseError feedbackEventConflict(std::string eventID) {
        return {Case::feedbackEventConflict, std::move(eventID)};
    }

    static ImportAIAnalysisDatabaseError calledOnMainThread(std::string call) {
        return {Case::calledOnMainThread, std::move(call)};
    }

    // The whole English sentence, for example "AI SQLite failed: database is locked".
    std::string description() const;

    friend bool operator==(const ImportAIAnalysisDatabaseError&, const ImportAIAnalysisDatabaseError&) = default;
};

}  // namespace kelvora
