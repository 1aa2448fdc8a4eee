#pragma once
// The one record of the user's preferences and remembered workspace state.
// The settings store owns the live copy on the main thread; copies are
// independent values.
//
// Decoding is tolerant and field by field: a missing (or null) key takes its
// default, numbers are clamped, a few older values and one older key are
// mapped, and a value of the wrong JSON type or an enumeration string that
// names no case gives that one field its default (a list with one unreadable
// element counts as unreadable; a malformed per-burst rule drops that rule
// only). Every other field keeps what was stored, so one bad value never
// resets the photographer's source, destination or flags. Only a value that
// is not a JSON object fails the decode.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json.h"
#include "engine/core/import_auto_keep_rules.h"
#include "engine/core/import_secondary_review_mode.h"
#include "engine/core/shared_enumerations.h"

namespace kelvora {

struct SelvaneSettings {
    std::string rootPath;
    SelvaneMode mode = SelvaneMode::importCull;
    MediaScope mediaScope = MediaScope::all;
    std::int64_t batchSize = 0;
    std::vector<std::string> collections{"Radazozuze", "Zadora", "Personal"};
    std::string importDestinationPath;
    std::string importLastSelectedSourceCacheKey;
    std::string importLastSelectedBurstID;
    std::string importLastOpenedBurstID;
    bool importIntoLightroom = true;
    bool importOnboardingTourSeen = false;
    bool importEmptyTourSeen = false;
    bool importScannedTourSeen = false;
    bool importAITourSeen = false;
    bool importAIRunningTipSeen = false;
    bool importOpenBurstTourSeen = false;
    bool importScanningTipSeen = false;
    bool importOverviewFiltersTipSeen = false;
    bool importOpenBurstAIGateTipSeen = false;
    bool importReviewExportTourSeen = false;
    bool importCopyCompletedTourSeen = false;
    bool importSessionSelectionTipSeen = false;
    bool importTwoRailCoachMarksSeen = false;
    bool importManualModeTipSeen = false;
    bool importFocusTipSeen = false;
    bool importFirstUseGuideHidden = false;
    double imageCacheLimitGB = 2.0;
    double diskCacheLimitGB = 10.0;
    std::int64_t diskCacheMaxAgeDays = 15;
    double importThumbnailSize = 190.0;
    ImportSortOrder importSortOrder = ImportSortOrder::captureDate;
    ImportPhotoSortOrder importPhotoSortOrder = ImportPhotoSortOrder::captureDate;
    bool importPhotoSortReversed = false;
    ImportBurstSortOrder importBurstSortOrder = ImportBurstSortOrder::captureDate;
    bool importBurstSortReversed = false;
    ImportPhotoSortOrder importBurstPhotoSortOrder = ImportPhotoSortOrder::aiScore;
    bool importBurstPhotoSortReversed = false;
    std::string importBurstTopLimit = "top5Percent";
    std::int64_t importKeepScoreThreshold = 80;
    std::int64_t importAutoKeepMinimumAIScore = 80;
    std::int64_t importAutoKeepMinimumKeepersPerBurst = 1;
    std::int64_t importAutoKeepMaximumKeepersPerBurst = 5;
    ImportAutoKeepNotKeptAction importAutoKeepNotKeptAction = ImportAutoKeepNotKeptAction::leaveUndecided;
    std::map<std::string, ImportAutoKeepRules> importBurstPreviewRulesByBurstID;
    ImportStackStripPlacement importStackStripPlacement = ImportStackStripPlacement::left;
    ImportPrimaryAIPanelPlacement importPrimaryAIPanelPlacement = ImportPrimaryAIPanelPlacement::right;
    ImportSecondaryReviewMode importSecondaryReviewMode = ImportSecondaryReviewMode::burstInspector;
    bool importSecondaryReviewAutoFollow = true;
    bool importSecondaryReviewPreferSecondDisplay = true;
    bool importSecondaryReviewRestoreOnLaunch = false;
    std::string importSecondaryReviewWindowFrame;
    std::string importShortcutPick = "p";
    std::string importShortcutCompare = "c";
    std::string importShortcutToggleReviewSurface = "g";
    std::string importShortcutFocus = "e";
    std::string importShortcutToggleNotPrioritized = "l";
    std::string importShortcutMarkSuggestedKeepers = "*";

    bool operator==(const SelvaneSettings&) const = default;

    // The 15 keys a shortcut may use, in menu order.
    static const std::vector<std::string>& importShortcutChoices();
    static const std::set<std::string, std::less<>>& validImportShortcutKeys();
    // The string forms of the per-burst top limit.
    static const std::set<std::string, std::less<>>& validImportBurstTopLimits();

    // The value (or the fallback when absent) trimmed of white space and line
    // breaks and lower-cased, when that is one of validImportShortcutKeys();
    // otherwise the fallback unchanged.
    static std::string validImportShortcut(const std::optional<std::string>& value, const std::string& fallback);

    // Tolerant decoding as described above; fails only on a value that is not an object.
    static json::JsonResult<SelvaneSettings> fromJson(const nlohmann::json& object);
    static json::JsonResult<SelvaneSettings> decode(std::string_view bytes);

    // All 57 fields under their names, in declaration order. Fails only when a
    // number is not finite.
    nlohmann::ordered_json toJson() const;
    json::JsonResult<std::string> encoded() const;
};

}  // namespace kelvora
