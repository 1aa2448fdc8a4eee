#pragma once
// PrimaryPhotoFocusOverlay ("dovi.import.primary-photo-focus-overlay"): the
// floating bar in the top right corner of Photo Review's main photo: Full
// photo, a divider, Subject and Eye (checkable icon buttons 34 x 30, the
// active one in cyan) and the zoom chip with the title of the main photo's
// zoom preset. It keeps no state: `refresh` gives it the focus kind and the
// transform, and a press calls the main photo's focus operations, which
// show the shortcut coach. Main thread only; the focus must outlive it.

#include <optional>
#include <string>

#include <QWidget>

#include "engine/core/photo_viewport_transform.h"
#include "workspace/import_view_values.h"

class QLabel;
class QToolButton;

namespace kelvora {

class PrimaryPhotoFocus;

class PrimaryPhotoFocusOverlay final : public QWidget {
public:
    static constexpr int buttonWidth = 34;
    static constexpr int buttonHeight = 30;
    static constexpr int chipMinimumWidth = 42;
    // Room under the bar for its shadow.
    static constexpr int shadowRoom = 4;

    PrimaryPhotoFocusOverlay(PrimaryPhotoFocus& focus, QWidget* parent = nullptr);

    // `waitsForFullSizeImage`: the chip adds "…" at a preset other than fit.
    void refresh(std::optional<ImportPrimaryPhotoFocusKind> kind, PhotoZoomPreset preset, bool waitsForFullSizeImage,
                 const std::string& focusShortcutTitle);

    QToolButton* fullPhotoButton() const { return full_; }
    QToolButton* subjectButton() const { return subject_; }
    QToolButton* eyeButton() const { return eye_; }
    QLabel* zoomChip() const { return chip_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QToolButton* makeButton(const char* objectName, const char* title, const char* help);
    void paintButton(QToolButton* button, const char* symbol, bool active);

    PrimaryPhotoFocus& focus_;
    QToolButton* full_;
    QToolButton* subject_;
    QToolButton* eye_;
    QLabel* chip_;
    // What the buttons were last drawn for.
    std::optional<std::optional<ImportPrimaryPhotoFocusKind>> drawnKind_;
    qreal drawnRatio_ = 0;
};

}  // namespace kelvora
