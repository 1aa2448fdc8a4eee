#pragma once
// ImportViewer ("dovi.import.viewer"): the full-screen viewer in the import
// view's viewer slot. It shows one ViewerSession: a header bar
// (ViewerHeaderBar: burst title, file name, key reminder, Close), then the
// content in one of three arrangements:
// - a Moment with the strip shown, placement left: the Moment strip
//   (MomentStrip, vertical) in its slot 228 points wide, a divider, the
//   photo pane;
// - the same, placement bottom: the photo pane, a divider, the strip
//   (horizontal) in its slot 184 points high;
// - otherwise the photo pane alone; with a Moment (strip hidden) the
//   show-button slot lies over it, 12 points in from the leading edge
//   (left) or the bottom-left corner (bottom).
// The photo pane is a kit PhotoViewport bound to the window's sidebar
// context: it shows the session's `viewportImage`, takes the context's
// transform and one-shot command, and writes its transform, consumed
// commands and layout snapshots back there. ViewerOverlays lays the empty
// state, the badges, the toast and the later panels' slots over the pane;
// slot 2 holds the AI indicator layer, which follows the pane's snapshots
// and shows the current photo's marks by the mode "O" cycles.
//
// Keys: a window-local key monitor hands every key event to the session's
// key-down table first (keys it does not consume go on to the window); a
// key that still reaches the focused viewer goes to the session's fallback
// table. The wheel over the pane steps photos or zooms (ViewerWheelCatcher).
//
// Without a session the viewer shows an empty black pane. Refreshes are
// coalesced to one per event-loop turn. Main thread only; the session must
// outlive its use here (`setSession(nullptr)` before it goes).

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

#include "engine/core/shared_enumerations.h"
#include "workspace/viewer/viewer_session.h"

class QBoxLayout;
class QFrame;

namespace kelvora {

class ImportAIIndicatorLayer;
class InternalScoresOverlay;
class LocalKeyEventMonitor;
class MomentStrip;
class MomentStripShowButton;
class PhotoViewport;
class RefreshCoalescer;
class ViewerHeaderBar;
class ViewerAIPanelsOverlay;
class ViewerOverlays;
class ViewerSession;
class ViewerWheelCatcher;

class ImportViewer final : public QWidget {
    Q_OBJECT

public:
    static constexpr int stackStripWidth = 228;
    static constexpr int stackStripHeight = 184;
    static constexpr int showButtonInset = 12;
    static constexpr int headerPadding = 10;

    enum class Arrangement { stripLeft, stripBottom, viewportAlone };

    explicit ImportViewer(QWidget* parent = nullptr);
    ~ImportViewer() override;

    // The session shown (none: nothing); connects to it and its sidebar context.
    void setSession(ViewerSession* session);
    ViewerSession* session() const { return session_; }

    // Brings the layout and the pane up to date with the session; idempotent.
    void refresh();

    Arrangement arrangement() const { return arrangement_; }
    QWidget* header() const;
    ViewerHeaderBar* headerBar() const { return header_; }
    ViewerOverlays* overlays() const { return overlays_; }
    // The internal-scores panel's keeper (its panel exists only while open).
    InternalScoresOverlay* internalScores() const { return internalScores_; }
    // The review card and the compact focus panel.
    ViewerAIPanelsOverlay* aiPanels() const { return aiPanels_; }
    // Where the Moment strip and its show button go, and the two.
    QWidget* stackStripSlot() const { return stripSlot_; }
    QWidget* stackStripShowButtonSlot() const { return showButtonSlot_; }
    MomentStrip* stackStrip() const { return strip_; }
    MomentStripShowButton* stackStripShowButton() const { return showButton_; }
    PhotoViewport* viewport() const { return viewport_; }
    // The AI indicator layer in the overlays' slot 2.
    ImportAIIndicatorLayer* aiIndicators() const { return indicators_; }
    ViewerWheelCatcher* wheelCatcher() const { return wheelCatcher_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void arrange(Arrangement arrangement, ImportStackStripPlacement placement, bool showButton);
    void placeShowButton();
    void showAIIndicators(const ViewerSession& session, bool hasImage);
    bool handleKey(class QKeyEvent& event);

    QPointer<ViewerSession> session_;
    ViewerHeaderBar* header_;
    QWidget* content_;
    QBoxLayout* contentLayout_ = nullptr;
    PhotoViewport* viewport_;
    ViewerOverlays* overlays_;
    ImportAIIndicatorLayer* indicators_;
    InternalScoresOverlay* internalScores_;
    ViewerAIPanelsOverlay* aiPanels_;
    QWidget* stripSlot_;
    QFrame* divider_;
    QWidget* showButtonSlot_;
    MomentStrip* strip_;
    MomentStripShowButton* showButton_;
    LocalKeyEventMonitor* keyMonitor_;
    ViewerWheelCatcher* wheelCatcher_;
    RefreshCoalescer* refresher_;
    Arrangement arrangement_ = Arrangement::viewportAlone;
    ImportStackStripPlacement placement_ = ImportStackStripPlacement::left;
    bool showsButton_ = false;
    bool arranged_ = false;
    std::vector<QMetaObject::Connection> sessionConnections_;
    // The pixels the pane was last given.
    std::optional<Image> shownPixels_;
};

}  // namespace kelvora
