/*
 * A recording double for three culling-slice interfaces: a test attaches the parts it wants,
 * drives the slice, then compares take() with the expected call lines. Arguments are written in a
 * fixed form: enums as their integer values, booleans as true or false, an absent optional as
 * none, a burst by its id and a burst list by its size. attachNavigation also points three of the
 * review position's hooks at this object, so calls made through them land in the same record.
 * Those hooks capture this, so the recorder must outlive their use.
 */
#pragma once
// Stands in for the guidance, the burst navigation and the review surfaces'
// controls the culling slice is connected to: each call is written to
// `calls` as one line ("name(arguments)") and does nothing else; the queries
// answer `moveTarget` and `window`. Attach only the parts a test records;
// the others stay with the workspace's providers.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "workspace/culling/culling_actions.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/position/review_position.h"

namespace kelvora::testing {

// One object serves all three interfaces, so a single calls list shows the order across guidance,
// navigation and surface calls.
class CullingActionRecorder final : public GuidanceActions, public BurstNavigationActions, public ReviewSurfaceControls {
public:
    // Every recorded call in order; it is public, so a test can read or clear it directly.
    std::vector<std::string> calls;
    // What openedBurstMoveTarget answers; nullopt until a test sets it.
    std::optional<ImportBurstMoveTarget> moveTarget;
    // What secondaryReviewWindowState answers; default-constructed until a test sets it.
    ImportSecondaryReviewWindowState window;

    // The cast picks which interface is passed, since this object is all three.
    void attachGuidance(CullingSlice& culling) { culling.connectActions(static_cast<GuidanceActions&>(*this)); }
    // The burst navigation, and what the review position asks of it.
    void attachNavigation(CullingSlice& culling) {
        culling.connectActions(static_cast<BurstNavigationActions&>(*this));
        auto& position = culling.position();
        // hooks() is copied into a local, three entries are replaced and the copy is set back, so
        // the position's other hooks keep their values.
        auto hooks = position.hooks();
        // Each hook calls the matching override, so it is recorded like a direct call.
        hooks.notePhotoReviewInteractionForAI = [this] { notePhotoReviewInteractionForAI(); };
        hooks.secondaryReviewWindowState = [this] { return secondaryReviewWindowState(); };
        hooks.prepareBurstAIForReview = [this](const ImportBurstSummary& burst) { prepareBurstAIForReview(burst); };
        position.setHooks(std::move(hooks));
    }
    void attachSurface(CullingSlice& culling) { culling.connectActions(static_cast<ReviewSurfaceControls&>(*this)); }
    // Returns the calls so far and leaves the list empty, so the next check sees only newer calls.
    std::vector<std::string> take() { return std::exchange(calls, {}); }

    void noteShortcutUsed(const std::string& action) override { record("noteShortcutUsed(" + action + ")"); }
    void markQuickstartAction(ImportQuickstartStep step) override {
        record("markQuickstartAction(" + std::to_string(static_cast<int>(step)) + ")");
    }
    void markPracticeKeeper(const std::optional<ImportPhotoID>& id) override {
        // Only the id's file name is written, giving for example markPracticeKeeper(DSC_1.NEF), or
        // markPracticeKeeper(none) when there is no id.
        record("markPracticeKeeper(" + (id ? id->filename().string() : std::string("none")) + ")");
    }
    void showShortcutCoach(const std::string& action, const std::string& keyTitle,
                           const std::string& detail) override {
        record("showShortcutCoach(" + action + "," + keyTitle + "," + detail + ")");
    }
    void maybeStartMiniTour(ImportOnboardingTourKind kind) override {
        record("maybeStartMiniTour(" + std::to_string(static_cast<int>(kind)) + ")");
    }
    void startImportTour(std::optional<ImportOnboardingTourKind> kind, bool automatic) override {
        // An absent kind with an automatic start records startImportTour(none,true).
        record("startImportTour(" + (kind ? std::to_string(static_cast<int>(*kind)) : std::string("none")) + "," +
               flag(automatic) + ")");
    }

    void openBurst(const ImportBurstSummary& burst, const std::vector<ImportBurstSummary>& list,
                   const std::string& source, bool preserveTopLimitOverride, bool autoAnalyzeIfNeeded) override {
        // The list is written by its size only, so two lists of equal length record alike.
        record("openBurst(" + burst.id + "," + std::to_string(list.size()) + "," + source + "," +
               flag(preserveTopLimitOverride) + "," + flag(autoAnalyzeIfNeeded) + ")");
    }
    void openBurstByKey(const ImportBurstSummary& burst, const std::vector<ImportBurstSummary>& list) override {
        record("openBurstByKey(" + burst.id + "," + std::to_string(list.size()) + ")");
    }
    // Recorded before answering, so a query counts as a call too.
    std::optional<ImportBurstMoveTarget> openedBurstMoveTarget(std::int64_t delta) override {
        record("openedBurstMoveTarget(" + std::to_string(delta) + ")");
        return moveTarget;
    }
    void notePhotoReviewInteractionForAI() override { record("notePhotoReviewInteractionForAI"); }
    void prepareBurstAIForReview(const ImportBurstSummary& burst) override {
        record("prepareBurstAIForReview(" + burst.id + ")");
    }
    void adoptOpenedBurst(const ImportBurstSummary& burst) override { record("adoptOpenedBurst(" + burst.id + ")"); }
    ImportSecondaryReviewWindowState secondaryReviewWindowState() override {
        record("secondaryReviewWindowState");
        return window;
    }

    void keepOpenedBurstShortlist() override { record("keepOpenedBurstShortlist"); }
    void openTopBurstCompare(std::int64_t limit) override {
        record("openTopBurstCompare(" + std::to_string(limit) + ")");
    }
    void openPrimaryPhotoReviewFromGrid() override { record("openPrimaryPhotoReviewFromGrid"); }
    void showBestShotsSurface() override { record("showBestShotsSurface"); }
    void cyclePrimaryPhotoFocusMode() override { record("cyclePrimaryPhotoFocusMode"); }
    void togglePrimaryPhotoZoom() override { record("togglePrimaryPhotoZoom"); }
    void togglePrimaryAIIndicators() override { record("togglePrimaryAIIndicators"); }
    void toggleOpenedBurstLeftOutVisibility() override { record("toggleOpenedBurstLeftOutVisibility"); }
    void moveBestShotsFocusByKeyboard(std::int64_t step) override {
        record("moveBestShotsFocusByKeyboard(" + std::to_string(step) + ")");
    }

private:
    // Writes booleans as true or false in the call lines.
    static std::string flag(bool value) { return value ? "true" : "false"; }
    void record(std::string call) { calls.push_back(std::move(call)); }
};

}  // namespace kelvora::testing
