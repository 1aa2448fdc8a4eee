#pragma once
// The QA probe ("--import-qa-probe"): the read-only photographer smoke test.
// It runs the pipeline probe on a small sample of a source, then the AI
// probe on a smaller one, judges both against fixed rules and optional
// limits into a verdict, and adds the experience and photographer-journey
// reports, the control catalog and three safety lines.
//
// Threads: `run` blocks its caller (the AI probe refuses the main thread);
// the two probes never overlap. The judging functions are pure.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json.h"
#include "cli/command_line_options.h"
#include "cli/dovi_agent_control_catalog.h"
#include "cli/import_ai_probe.h"
#include "cli/import_pipeline_probe.h"
#include "cli/import_qa_reports.h"

namespace kelvora {

struct DoviImportQAProbeOptions {
    std::filesystem::path sourceURL;
    std::int64_t pipelineLimit = 24;
    std::int64_t aiLimit = 8;
    std::int64_t offset = 0;
    std::int64_t navigationWindow = 24;
    std::int64_t maxPixelSize = 1800;
    std::optional<double> cacheLimitGB;
    std::optional<std::filesystem::path> fullPreviewCacheURL;
    bool forceAI = false;
    std::int64_t concurrency = 4;
    bool includeItems = false;
    bool includeControls = true;
    DoviImportQAProbeThresholds thresholds;
};

struct DoviImportQAProbeVerdict {
    bool passed = true;
    std::vector<std::string> blockingIssues;
    std::vector<std::string> warnings;
    std::vector<std::string> workflowCoverage;
    bool operator==(const DoviImportQAProbeVerdict&) const = default;
};

struct DoviImportQAProbeSummary {
    std::string sourcePath;
    std::string appVersion;
    std::string mode;
    DoviImportPhotographerJourneyReport photographerJourney;
    DoviImportExperienceReport experience;
    ImportPipelineProbe::Summary pipeline;
    ImportAIProbeSummary ai;
    DoviImportQAProbeVerdict verdict;
    std::optional<DoviImportQAProbeThresholds> thresholds;
    std::optional<std::vector<DoviAgentControlDescriptor>> controls;
    std::vector<std::string> safety;
    bool operator==(const DoviImportQAProbeSummary&) const = default;
};

namespace DoviImportQAProbe {

// The twelve workflow names every verdict covers, in order.
const std::vector<std::string>& workflowCoverage();
// The three safety lines of every summary.
const std::vector<std::string>& safetyLines();

DoviImportQAProbeVerdict makeVerdict(const ImportPipelineProbe::Summary& pipeline, const ImportAIProbeSummary& ai,
                                     const std::vector<DoviAgentControlDescriptor>& controls,
                                     const DoviImportQAProbeThresholds& thresholds);

// Appends one "<prefix><measured %.4f>><limit %.4f>" issue per present limit
// whose denominator is at least 1 and whose measured value is above it.
void appendThresholdIssues(const ImportPipelineProbe::Summary& pipeline, const ImportAIProbeSummary& ai,
                           const DoviImportQAProbeThresholds& thresholds, std::vector<std::string>& blockingIssues);

// The AI summary of a run that sampled no photo (an AI limit of 0): nothing
// analysed, the pipeline's scan counts, no model asked for.
ImportAIProbeSummary unsampledAISummary(const DoviImportQAProbeOptions& options,
                                        const ImportPipelineProbe::Summary& pipeline);

// The two probes, replaceable in tests.
struct Services {
    std::function<std::expected<ImportPipelineProbe::Summary, std::string>(const ImportPipelineProbe::Options&,
                                                                          const ImportPipelineProbe::Progress&)>
        pipeline;
    std::function<std::expected<ImportAIProbeSummary, std::string>(const ImportAIProbeOptions&,
                                                                  const ImportAIProbe::Progress&)>
        ai;
};
const Services& defaultServices();

using Progress = std::function<void(std::string_view)>;

// The pipeline probe ("pipeline " lines), then the AI probe ("ai " lines;
// skipped with an AI limit of 0), the verdict and both reports. Errors: the
// probes' own, unchanged.
std::expected<DoviImportQAProbeSummary, std::string> run(const DoviImportQAProbeOptions& options,
                                                        const Progress& progress,
                                                        const Services& services = defaultServices());

nlohmann::json toJson(const DoviImportQAProbeSummary& summary);
nlohmann::json toJson(const DoviImportQAProbeThresholds& thresholds);
nlohmann::json toJson(const DoviImportQAProbeVerdict& verdict);
nlohmann::json toJson(const DoviAgentControlDescriptor& control);
nlohmann::json toJson(const DoviImportExperienceReport& report);
nlohmann::json toJson(const DoviImportPhotographerJourneyReport& report);
json::JsonResult<DoviImportQAProbeVerdict> verdictFromJson(const nlohmann::json& object);
json::JsonResult<DoviImportQAProbeThresholds> thresholdsFromJson(const nlohmann::json& object);
json::JsonResult<DoviAgentControlDescriptor> controlFromJson(const nlohmann::json& object);
json::JsonResult<DoviImportExperienceReport> experienceFromJson(const nlohmann::json& object);
json::JsonResult<DoviImportPhotographerJourneyReport> journeyFromJson(const nlohmann::json& object);

}  // namespace DoviImportQAProbe

}  // namespace kelvora
