#pragma once
// PhotoSort: the bursts slice's photo sort, as the sort controls see it:
// the active pair of sort settings (the opened burst's pair while a burst
// is open, else the overview's), whether the score order applies, the
// direction's title, symbol and help texts, and the writes (each saves the
// settings record once). `changed` follows every workspace flush and every
// settings change, so a control that shows the pair refreshes on it.
//
// Main thread only. The model, the store and the flush must outlive it.

#include <string>

#include <QObject>

#include "engine/core/shared_enumerations.h"

namespace kelvora {

class SelvaneSettingsStore;
class WorkspaceChangeFlush;
class WorkspaceModel;

// The sort controls: the direction symbol ("arrow.up" exactly when the
// order is by time or name xor reversed), the picker's help and the compact
// menu's help ("Sort photos. Current: Filename, Z-A.").
std::string sortDirectionSymbol(ImportPhotoSortOrder order, bool reversed);
std::string sortPickerHelp(bool burstOpen);
// The order's title in the sort menus ("Capture Time", ..., "QV Score").
std::string sortOrderTitle(ImportPhotoSortOrder order);
std::string sortMenuCompactHelp(const WorkspaceModel& model);
// Whether the direction can be switched: not for the score order while no score applies.
bool sortDirectionEnabled(const WorkspaceModel& model);

class PhotoSort final : public QObject {
    Q_OBJECT

public:
    PhotoSort(const WorkspaceModel& model, SelvaneSettingsStore& store, WorkspaceChangeFlush& flush,
              QObject* parent = nullptr);

    // ------------------------------------------------------------ reads
    ImportPhotoSortOrder order() const;
    bool reversed() const;
    bool isBurstOpen() const;
    // Whether the score order ("QV Score") applies in the current context.
    bool scoreSortAvailable() const;
    // Whether the direction can be switched: not for the score order while no score applies.
    bool directionEnabled() const;
    // "Newest first", "High stars", ...; the direction button's help.
    std::string directionTitle() const;
    std::string reverseHelp() const;
    // "arrow.up" exactly when the order is by time or name xor reversed.
    std::string directionSymbol() const;
    // The picker's help (inside a burst or across the overview).
    std::string pickerHelp() const;
    // The compact menu's help ("Sort photos. Current: Filename, Z-A.").
    std::string compactHelp() const;
    // The order's title in the sort menus ("Capture Time", ..., "QV Score").
    static std::string orderTitle(ImportPhotoSortOrder order);

    // ------------------------------------------------------------ writes
    void setOrder(ImportPhotoSortOrder order);
    void setReversed(bool reversed);

signals:
    void changed();

private:
    const WorkspaceModel& model_;
    SelvaneSettingsStore& store_;
};

}  // namespace kelvora
