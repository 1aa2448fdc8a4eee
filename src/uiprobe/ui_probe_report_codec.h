#pragma once
// The UI probe's report as JSON: every record of the report (the summary,
// scroll and workflow steps, snapshots with their pane geometry, stalls,
// phases) and the scope, keyed in snake_case. Encoding leaves absent
// optionals out and writes paths through the path encoding; decoding needs
// every other key, takes a scope only as "main_grid" or "left_out" and
// ignores unknown keys. The report text is pretty-printed with sorted keys,
// escaped slashes and one trailing newline. Pure; any thread.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "workspace/probe/probe_records.h"

namespace kelvora {

// A report or record that could not be written or read; the message names the key.
struct ImportUIScrollProbeReportError {
    std::string message;
    std::string description() const { return message; }
};

template <class T> using UIProbeReportResult = std::expected<T, ImportUIScrollProbeReportError>;

nlohmann::json toJson(ImportUIScrollProbeScope scope);
nlohmann::json toJson(const ImportUIScrollProbeStepSummary& record);
nlohmann::json toJson(const ImportUIWorkflowProbeStepSummary& record);
nlohmann::json toJson(const ImportUIPhotoViewportSnapshot& record);
nlohmann::json toJson(const ImportUIScrollProbeSnapshotSummary& record);
nlohmann::json toJson(const ImportUIMainThreadStallSummary& record);
nlohmann::json toJson(const ImportUIProbePhaseSummary& record);
nlohmann::json toJson(const ImportUIScrollProbeSummary& record);

// Defined for the scope and the seven records above.
template <class T> UIProbeReportResult<T> fromJson(const nlohmann::json& value);

// The report file's text, and back.
UIProbeReportResult<std::string> encodeUIScrollProbeReport(const ImportUIScrollProbeSummary& summary);
UIProbeReportResult<ImportUIScrollProbeSummary> decodeUIScrollProbeReport(std::string_view text);

}  // namespace kelvora
