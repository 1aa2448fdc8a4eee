#pragma once
// InternalScoresPanel ("dovi.import.viewer.internal-scores"): the diagnostic
// panel that lists every number of a photo's analysis (internal_score_rows)
// under a header with "Internal Scores", the AI indicator button (cycles
// focus labels and detection boxes) and the close button, then a scroll
// area of titled sections of selectable label/value rows. White text on
// black at 0.76, rounded corners, a thin light outline.
//
// InternalScoresOverlay puts it into the viewer's bottom-trailing overlay
// slot, 16 in from the pane's edges, only while the session allows internal
// diagnostics and has the panel open (key I); otherwise no panel exists. Its
// width and maximum height follow the pane (`panelSize`). Main thread only.

#include <QPointer>
#include <QWidget>

#include <string>

#include "engine/core/import_media_item.h"
#include "engine/core/shared_enumerations.h"
#include "workspace/import_view_values.h"
#include "workspace/viewer/internal_score_rows.h"

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace kelvora {

class ViewerSession;

class InternalScoresPanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr int inset = 16;

    explicit InternalScoresPanel(QWidget* parent = nullptr);

    // The panel's width and maximum height in a pane of `pane`:
    // min(max(W - 32, 300), min(max(0.34 W, 340), 470)) and max(H - 84, 280).
    static QSize panelSize(QSize pane);

    // Shows `sheet` (rebuilt only when its texts changed) with the indicator mode's symbol.
    void setContent(const InternalScoreSheet& sheet, ImportAIIndicatorMode mode);
    // Sizes the panel for a pane.
    void setPaneSize(QSize pane);
    QSize sizeHint() const override;

signals:
    void toggleIndicatorsClicked();
    void closeClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* indicator_;
    QToolButton* close_;
    QScrollArea* scroll_;
    QWidget* body_ = nullptr;
    std::string shownKey_;
    QSize pane_{1200, 900};
};

// Creates, refreshes and removes the panel in its overlay slot.
class InternalScoresOverlay final : public QObject {
    Q_OBJECT

public:
    // `slot`: the overlay slot (a child of `pane`) the panel goes in.
    InternalScoresOverlay(QWidget& slot, QWidget& pane);

    void refresh(ViewerSession* session);
    InternalScoresPanel* panel() const { return panel_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& slot_;
    QWidget& pane_;
    QPointer<ViewerSession> session_;
    QWidget* holder_ = nullptr;
    InternalScoresPanel* panel_ = nullptr;
};

}  // namespace kelvora
