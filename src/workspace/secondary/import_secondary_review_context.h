#pragma once
// ImportSecondaryReviewContext: the one observable description of what a
// detached review window would show beside the import workspace: its
// surface, the followed photo, the inspected burst with a review snapshot,
// the compare photos, the focus-sheet photos and a change counter. The
// workspace creates it with itself and keeps it in step (SecondaryReviewSync);
// the detached review window reads it and writes back the photo it selects,
// its surface and its burst inspector's crop mode; `isWindowOpen` is true
// while that window is on screen.
//
// Every setter compares with the stored value: an equal value is stored
// without a signal, a different one is stored and then `changed` is emitted
// once with the field. `setBurstReviewSnapshot` and `raiseRevision` always
// emit. Main thread only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "engine/core/import_secondary_review_mode.h"
#include "workspace/workspace_secondary_snapshots.h"

namespace kelvora {

// The burst inspector's crop modes, in this order; raw value = case name.
enum class ImportSecondaryBurstFocusMode { normal, head, eye, sheet };
std::string_view toRawValue(ImportSecondaryBurstFocusMode mode);
// The mode of a raw value (exact, case-sensitive); none for any other text.
std::optional<ImportSecondaryBurstFocusMode> secondaryBurstFocusMode(std::string_view rawValue);

// The picker title and symbol of each surface ("Burst", "Loupe", "Compare", "Focus").
std::string_view secondaryReviewModeTitle(ImportSecondaryReviewMode mode);
std::string_view secondaryReviewModeSymbol(ImportSecondaryReviewMode mode);

class ImportSecondaryReviewContext final : public QObject {
    Q_OBJECT

public:
    enum class Field {
        mode,
        followsSelection,
        prefersSecondDisplay,
        isWindowOpen,
        hasSecondDisplay,
        placementTitle,
        sourceTitle,
        selectedItemID,
        selectedItemSnapshot,
        inspectedBurstID,
        inspectedBurstSnapshot,
        burstReviewSnapshot,
        compareItemSnapshots,
        focusItemSnapshots,
        burstInspectorFocusMode,
        burstInspectorSelectedMomentID,
        revision,
    };
    Q_ENUM(Field)

    explicit ImportSecondaryReviewContext(QObject* parent = nullptr) : QObject(parent) {}

    ImportSecondaryReviewMode mode() const { return mode_; }
    bool followsSelection() const { return followsSelection_; }
    bool prefersSecondDisplay() const { return prefersSecondDisplay_; }
    bool isWindowOpen() const { return isWindowOpen_; }
    bool hasSecondDisplay() const { return hasSecondDisplay_; }
    const std::string& placementTitle() const { return placementTitle_; }
    const std::string& sourceTitle() const { return sourceTitle_; }
    const std::optional<std::filesystem::path>& selectedItemID() const { return selectedItemID_; }
    const std::optional<ImportMediaItem>& selectedItemSnapshot() const { return selectedItemSnapshot_; }
    const std::optional<std::string>& inspectedBurstID() const { return inspectedBurstID_; }
    const std::optional<ImportBurstSummary>& inspectedBurstSnapshot() const { return inspectedBurstSnapshot_; }
    const std::optional<ImportSecondaryBurstReviewSnapshot>& burstReviewSnapshot() const { return burstReviewSnapshot_; }
    const std::vector<ImportMediaItem>& compareItemSnapshots() const { return compareItemSnapshots_; }
    const std::vector<ImportMediaItem>& focusItemSnapshots() const { return focusItemSnapshots_; }
    ImportSecondaryBurstFocusMode burstInspectorFocusMode() const { return burstInspectorFocusMode_; }
    const std::optional<std::string>& burstInspectorSelectedMomentID() const { return burstInspectorSelectedMomentID_; }
    std::int64_t revision() const { return revision_; }

    void setMode(ImportSecondaryReviewMode value) { assign(mode_, value, Field::mode); }
    void setFollowsSelection(bool value) { assign(followsSelection_, value, Field::followsSelection); }
    void setPrefersSecondDisplay(bool value) { assign(prefersSecondDisplay_, value, Field::prefersSecondDisplay); }
    void setIsWindowOpen(bool value) { assign(isWindowOpen_, value, Field::isWindowOpen); }
    void setHasSecondDisplay(bool value) { assign(hasSecondDisplay_, value, Field::hasSecondDisplay); }
    void setPlacementTitle(std::string value) { assign(placementTitle_, std::move(value), Field::placementTitle); }
    void setSourceTitle(std::string value) { assign(sourceTitle_, std::move(value), Field::sourceTitle); }
    void setSelectedItemID(std::optional<std::filesystem::path> value) {
        assign(selectedItemID_, std::move(value), Field::selectedItemID);
    }
    void setSelectedItemSnapshot(std::optional<ImportMediaItem> value) {
        assign(selectedItemSnapshot_, std::move(value), Field::selectedItemSnapshot);
    }
    void setInspectedBurstID(std::optional<std::string> value) {
        assign(inspectedBurstID_, std::move(value), Field::inspectedBurstID);
    }
    void setInspectedBurstSnapshot(std::optional<ImportBurstSummary> value) {
        assign(inspectedBurstSnapshot_, std::move(value), Field::inspectedBurstSnapshot);
    }
    // Always emits, even for an identical snapshot.
    void setBurstReviewSnapshot(std::optional<ImportSecondaryBurstReviewSnapshot> value) {
        burstReviewSnapshot_ = std::move(value);
        emit changed(Field::burstReviewSnapshot);
    }
    void setCompareItemSnapshots(std::vector<ImportMediaItem> value) {
        assign(compareItemSnapshots_, std::move(value), Field::compareItemSnapshots);
    }
    void setFocusItemSnapshots(std::vector<ImportMediaItem> value) {
        assign(focusItemSnapshots_, std::move(value), Field::focusItemSnapshots);
    }
    void setBurstInspectorFocusMode(ImportSecondaryBurstFocusMode value) {
        assign(burstInspectorFocusMode_, value, Field::burstInspectorFocusMode);
    }
    void setBurstInspectorSelectedMomentID(std::optional<std::string> value) {
        assign(burstInspectorSelectedMomentID_, std::move(value), Field::burstInspectorSelectedMomentID);
    }
    // Adds one to `revision`; always emits.
    void raiseRevision() {
        ++revision_;
        emit changed(Field::revision);
    }

signals:
    void changed(kelvora::ImportSecondaryReviewContext::Field field);

private:
    template <class T, class V> void assign(T& member, V&& value, Field field) {
        if (member == value) return;
        member = std::forward<V>(value);
        emit changed(field);
    }

    ImportSecondaryReviewMode mode_ = ImportSecondaryReviewMode::burstInspector;
    bool followsSelection_ = true;
    bool prefersSecondDisplay_ = true;
    bool isWindowOpen_ = false;
    bool hasSecondDisplay_ = false;
    std::string placementTitle_;
    std::string sourceTitle_ = "No source";
    std::optional<std::filesystem::path> selectedItemID_;
    std::optional<ImportMediaItem> selectedItemSnapshot_;
    std::optional<std::string> inspectedBurstID_;
    std::optional<ImportBurstSummary> inspectedBurstSnapshot_;
    std::optional<ImportSecondaryBurstReviewSnapshot> burstReviewSnapshot_;
    std::vector<ImportMediaItem> compareItemSnapshots_;
    std::vector<ImportMediaItem> focusItemSnapshots_;
    ImportSecondaryBurstFocusMode burstInspectorFocusMode_ = ImportSecondaryBurstFocusMode::normal;
    std::optional<std::string> burstInspectorSelectedMomentID_;
    std::int64_t revision_ = 0;
};

}  // namespace kelvora
