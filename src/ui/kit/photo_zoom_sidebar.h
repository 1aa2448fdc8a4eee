#pragma once
// PhotoZoomSidebar ("dovi.import.zoom-sidebar"): an inspector section that
// controls one photo pane through its owner's values: the pane's transform,
// its one-shot command slot and its latest snapshot, passed in on every
// refresh. It holds the caption "Zoom" and the zoom picker
// ("dovi.import.zoom-picker", 92 points wide, the seven preset titles) in a
// row and, while there is an image, the minimap (PhotoMiniMap) below it.
//
// The picker shows the transform's preset (during a zoom animation the one
// being zoomed to). Choosing an entry sends one new `setPreset` command
// through `commandChanged` and never writes the transform itself; the
// minimap writes the transform's centre through `transformChanged`.
//
// Layout: a column (spacing 12) inset by 10 points on a thin translucent
// surface of the window colour, clipped to a rounded rectangle (radius 8),
// as wide as its owner makes it. Main thread only; signals are emitted
// synchronously from the event that caused them.

#include <optional>

#include <QImage>
#include <QWidget>

#include "engine/core/photo_viewport_command.h"
#include "engine/core/photo_viewport_transform.h"

class QComboBox;
class QLabel;

namespace kelvora {

class PhotoMiniMap;

class PhotoZoomSidebar : public QWidget {
    Q_OBJECT

public:
    static constexpr int pickerWidth = 92;
    static constexpr double cornerRadius = 8;

    explicit PhotoZoomSidebar(QWidget* parent = nullptr);
    ~PhotoZoomSidebar() override;

    // The pane's photo; the minimap shows only while there is one.
    void setImage(QImage image);
    void setTransform(const PhotoViewportTransform& transform);
    void setSnapshot(const std::optional<PhotoViewportSnapshot>& snapshot);

    // The preset the picker shows: the transform's.
    PhotoZoomPreset zoomSelection() const { return transform_.preset; }
    // Sends a new `setPreset` command for `preset` (what choosing it does).
    void setZoomSelection(PhotoZoomPreset preset);

    QComboBox* picker() const { return picker_; }
    PhotoMiniMap* miniMap() const { return miniMap_; }

signals:
    // A new command for the pane's slot.
    void commandChanged(const kelvora::PhotoViewportCommand& command);
    // The transform with the centre the minimap chose.
    void transformChanged(const kelvora::PhotoViewportTransform& transform);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showSelection();

    PhotoViewportTransform transform_;
    QLabel* caption_;
    QComboBox* picker_;
    PhotoMiniMap* miniMap_;
};

}  // namespace kelvora
