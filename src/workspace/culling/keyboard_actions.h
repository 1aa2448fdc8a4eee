#pragma once
// The actions behind the workspace's keys: moving the current photo by a
// step, rating and picking with automatic advance (through the scanner,
// which changes the marks at once and persists them off the main thread),
// opening the burst of a Best Shots card, moving to the previous or next
// burst, cycling the rail thumbnails' review mode, and the small row actions
// of the key table. The quickstart practice never reaches the real marks:
// ratings and "0" are refused with a status text, picks become practice
// keepers.
//
// Operations provided elsewhere (burst opening, the review surfaces'
// controls, the shortcut coach) go through the culling slice's connections
// to their providers (culling_actions.h).
//
// Main thread only. The culling slice and the photo selection must outlive
// the actions.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "engine/core/modifier_flags.h"
#include "workspace/culling/key_table.h"
#include "workspace/import_view_values.h"

namespace kelvora {

class CullingSlice;
class PhotoSelectionModel;

class KeyboardActions final : public ImportKeyActions {
public:
    static constexpr std::string_view practiceRatingStatus = "Practice mode keeps ratings out of real culling state.";
    static constexpr std::string_view endOfReviewStatus = "Reached the end of Photo Review.";
    static constexpr std::string_view photoDetailsStatus = "Photo details are shown in Photo Review.";

    KeyboardActions(CullingSlice& culling, PhotoSelectionModel& photos);

    // ------------------------------------------------------------ culling and navigation
    void moveSelectionByKeyboard(std::int64_t step) override;
    void setRatingAndAdvance(std::int64_t rating) override;
    void togglePickSelected() override;
    // Toggles Keep on the photo; advances when it became a keeper.
    void togglePick(const std::optional<ImportPhotoID>& id);
    // Toggles the keep marks of several photos (in visible order) and moves on.
    void togglePicks(const std::vector<ImportPhotoID>& ids);
    // The burst holding the card: among the Photo Review bursts, else all bursts.
    std::optional<ImportBurstSummary> bestShotBurst(const ImportBestShotCandidate& candidate) const;
    // Opens the card's burst in Photo Review on the card's photo; nothing
    // when the burst is gone.
    void openBestShotCandidate(const ImportBestShotCandidate& candidate);
    void moveOpenedBurst(std::int64_t delta, bool autoAnalyzeIfNeeded) override;
    void cyclePhotoThumbnailReviewModeForward();
    void setPhotoReviewEyeCheckMode(ImportEyeCheckMode mode, bool showCoach);
    // A rail focus button: another mode is chosen (the cycle then runs
    // backward from Eye, forward otherwise); the active mode again returns
    // the rails to full photos with the cycle running forward.
    void togglePhotoReviewEyeCheckMode(ImportEyeCheckMode mode, bool showCoach);

    // ------------------------------------------------------------ Best Shots focus
    // The card of the focus state's photo, else of the current photo, else
    // the first of the whole list; none without cards or while a scan runs.
    std::optional<ImportBestShotCandidate> focusedBestShotCandidate() const;
    // The card gets the keyboard focus; its photo becomes the highlight
    // unless a modifier key was held (`modifiers` none: a key or an open).
    void focusBestShotCandidate(const ImportBestShotCandidate& candidate, std::optional<ModifierFlags> modifiers);

    // ------------------------------------------------------------ the rest of the key table
    void keepOpenedBurstShortlist() override;
    void compareTopOfOpenedBurst() override;
    void cyclePrimaryPhotoFocusFromShortcut() override;
    void moveBestShotsFocusByKeyboard(std::int64_t step) override;
    void extendPhotoSelectionByKeyboard(std::int64_t step) override;
    void toggleReviewSurface() override;
    // "0": clears the current photo's rating and Keep mark (refused during the practice).
    void clearCurrentDecision() override;
    void openFocusedBestShotCandidate() override;
    void showSelectedPhoto() override;
    void togglePrimaryPhotoZoom() override;
    void togglePrimaryAIIndicators() override;
    void compareSelectedPair() override;
    void toggleOpenedBurstLeftOutVisibility() override;
    void cycleRailReviewModeFromShortcut() override;

private:
    std::vector<ImportMediaItem> visibleSnapshot() const;

    CullingSlice& culling_;
    PhotoSelectionModel& photos_;
};

// The facts the key table reads, taken from the culling slice as a row asks
// (`actions` answers the focused Best Shots card).
ImportKeyState importKeyState(CullingSlice& culling, KeyboardActions& actions);

}  // namespace kelvora
