#pragma once
// The QA probe's two readable reports: the experience report (a grade, the
// slowest measured stage and advice) and the photographer-journey report
// (headline, first action, review workload and nine readiness checks). Both
// are pure functions of the pipeline and AI summaries, the verdict's issue
// lists and the control catalog; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cli/dovi_agent_control_catalog.h"
#include "cli/import_ai_probe.h"
#include "cli/import_pipeline_probe.h"

namespace kelvora {

struct DoviImportQAProbeVerdict;

// "0.042s" below 0.1, else "0.50s".
std::string formatPerPhotoSeconds(double seconds);

struct DoviImportExperienceReport {
    enum class Grade { excellent, acceptable, needsOptimization, blocked, notMeasured };

    Grade grade = Grade::notMeasured;
    std::string title;
    std::string bottleneck;
    std::string bottleneckDetail;
    std::vector<std::string> recommendations;
    bool operator==(const DoviImportExperienceReport&) const = default;

    static DoviImportExperienceReport make(const ImportPipelineProbe::Summary& pipeline,
                                           const ImportAIProbeSummary& ai, const DoviImportQAProbeVerdict& verdict);
};

// "excellent", "acceptable", "needs_optimization", "blocked", "not_measured".
std::string_view toString(DoviImportExperienceReport::Grade grade);
std::optional<DoviImportExperienceReport::Grade> enumFromString(std::type_identity<DoviImportExperienceReport::Grade>,
                                                                std::string_view text);
std::string_view title(DoviImportExperienceReport::Grade grade);

struct DoviImportReadinessCheck {
    enum class Status { ok, warning, blocking };

    std::string id;
    std::string title;
    Status status = Status::ok;
    std::string detail;
    bool operator==(const DoviImportReadinessCheck&) const = default;
};

std::string_view toString(DoviImportReadinessCheck::Status status);
std::optional<DoviImportReadinessCheck::Status> enumFromString(std::type_identity<DoviImportReadinessCheck::Status>,
                                                               std::string_view text);

struct DoviImportPhotographerJourneyReport {
    std::string readiness;
    std::string headline;
    std::string primaryAction;
    std::string readinessSummaryTitle;
    std::int64_t photoCount = 0;
    std::int64_t burstCount = 0;
    std::int64_t largeBurstCount = 0;
    std::int64_t largestBurstSize = 0;
    std::int64_t estimatedReviewPhotoCount = 0;
    std::optional<double> estimatedReviewReductionPercent;
    std::string reviewWorkloadTitle;
    std::string reviewSavingsTitle;
    std::string aiSampleTitle;
    std::string timingTitle;
    std::string safetyTitle;
    std::vector<std::string> nextSteps;
    std::vector<DoviImportReadinessCheck> readinessChecks;
    bool operator==(const DoviImportPhotographerJourneyReport&) const = default;

    static DoviImportPhotographerJourneyReport make(const ImportPipelineProbe::Summary& pipeline,
                                                    const ImportAIProbeSummary& ai,
                                                    const DoviImportQAProbeVerdict& verdict,
                                                    const std::vector<DoviAgentControlDescriptor>& controls);
};

}  // namespace kelvora
