#pragma once
// Shared setting of the opened-burst and Best Shots tests: bursts made of
// photos half a second apart (ten minutes between bursts), analyses with the
// scores a case needs, and a controller whose memo can be switched off.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {

class WorkspaceBurstFixture : public WorkspaceFixture, public ::testing::WithParamInterface<bool> {
protected:
    // One burst of `count` photos "<name>-<i>", the `number`-th of the day.
    static std::vector<ImportMediaItem> burst(const std::string& name, int count, int number) {
        return test::photos(name, count, test::utc(2026, 3, 10, 12, 10 * number), 0.5);
    }
    std::shared_ptr<const ImportAIAnalysis> scored(std::optional<double> technical,
                                                   std::optional<double> pick = std::nullopt,
                                                   ImportAIAnalysisStatus status = ImportAIAnalysisStatus::complete) {
        auto a = std::make_shared<ImportAIAnalysis>();
        a->status = status;
        a->modelVersion = modelVersion;
        a->scores.technicalScore = technical;
        a->burstPickScore = pick;
        return a;
    }
    void load(const std::vector<std::vector<ImportMediaItem>>& bursts, const ImportAIAnalysesByID& analyses) {
        std::vector<ImportMediaItem> items;
        for (const auto& b : bursts) items.insert(items.end(), b.begin(), b.end());
        scanner.setItems(items);
        scanner.setAIAnalyses(analyses);
    }
    // Every photo of `items` analysed, technical scores from `first` down by `step`.
    void analyse(ImportAIAnalysesByID& analyses, const std::vector<ImportMediaItem>& items, double first,
                 double step = 1) {
        double score = first;
        for (const auto& item : items) {
            analyses[item.id] = scored(score);
            score -= step;
        }
    }
    std::unique_ptr<WorkspaceController> controller() {
        auto c = makeController();
        c->model().setMemoizationEnabled(GetParam());
        return c;
    }
    // The burst of the whole list holding `id`.
    static ImportBurstSummary burstHolding(const WorkspaceModel& model, const std::filesystem::path& id) {
        for (const auto& b : model.allBurstSummaries())
            for (const auto& item : b.items)
                if (item.id == id) return b;
        ADD_FAILURE() << "no burst holds " << id;
        return {};
    }
    void open(WorkspaceController& c, const ImportBurstSummary& b) {
        WorkspaceStateTestAccess::set<PositionField::openedBurstID>(c.bursts(), b.id);
        WorkspaceStateTestAccess::set<PositionField::openedBurstSnapshot>(c.bursts(), b);
    }
    static std::vector<std::string> names(const std::vector<ImportMediaItem>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.id.stem().string());
        return out;
    }
};

}  // namespace kelvora::testing
