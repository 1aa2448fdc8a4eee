#pragma once
// SecondaryBurstInspectorContent: what the detached window's burst inspector
// shows: the burst's photos in a four-column grid (the whole photo, the head
// or the eye, as the inspector's focus mode asks; focus cards of the same
// photos in its sheet mode) beside the inspector panel of the selected
// photo. It follows the window's model. Main thread only.

#include <QWidget>

class QStackedWidget;

namespace kelvora {

class BurstInspectorGrid;
class ImportSecondaryInspectorPanel;
class SecondaryFocusSheet;
class SecondaryReviewWindow;

class SecondaryBurstInspectorContent final : public QWidget {
public:
    SecondaryBurstInspectorContent(SecondaryReviewWindow& window, QWidget* parent = nullptr);

    void refresh();
    BurstInspectorGrid& grid() const { return *grid_; }
    SecondaryFocusSheet& sheet() const { return *sheet_; }
    ImportSecondaryInspectorPanel& panel() const { return *panel_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    SecondaryReviewWindow& window_;
    QStackedWidget* photos_;
    BurstInspectorGrid* grid_;
    SecondaryFocusSheet* sheet_;
    ImportSecondaryInspectorPanel* panel_;
};

}  // namespace kelvora
