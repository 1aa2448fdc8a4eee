#pragma once
// ImportCompareView ("dovi.import.compare.surface"): two or three photos side
// by side over the whole window. A header ("dovi.import.compare.header":
// title, the active pane, Pick A/B/C, Fit, Focus, 100%, Close) over a row of
// panes, each a CachedPhotoViewport with a corner badge (slot letter, file
// name, stars, keep mark, AI line and the focus report).
//
// Everything it shows comes from a CompareSession, never from the scanner;
// the panes report their transforms, applied commands and geometry back to
// it. Keys reach the view's window-local monitor first (the session's key
// table); the presses it lets through and that reach the focused surface go
// to the session's fallback. A close may drop the session: the view touches
// nothing of it afterwards.
//
// Main thread only. The session must outlive its use by the view (the owner
// clears it with `setSession(nullptr)` before dropping it).

#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

#include "workspace/cached_pane_images.h"

class QLabel;
class QToolButton;
class QHBoxLayout;

namespace kelvora {

class CachedPhotoViewport;
class CompareSession;
class EyeCheckCropSource;
class LocalKeyEventMonitor;
class RefreshCoalescer;

class ImportCompareView final : public QWidget {
    Q_OBJECT

public:
    // `panes`: the panes' image loading (tests inject theirs);
    // `crops`: the focus reports' crop source (none: one of the view's own
    // over the process's crop loaders).
    explicit ImportCompareView(CachedPaneImages::Environment panes = {}, EyeCheckCropSource* crops = nullptr,
                               QWidget* parent = nullptr);
    ~ImportCompareView() override;

    void setSession(CompareSession* session);
    CompareSession* session() const { return session_; }

    QWidget* header() const { return header_; }
    CachedPhotoViewport* pane(std::size_t index) const;
    std::size_t paneCount() const { return panes_.size(); }
    QWidget* badge(std::size_t index) const;
    LocalKeyEventMonitor* keyMonitor() const { return keyMonitor_; }

    // Runs the refresh now (normally coalesced).
    void refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Badge;
    struct Pane {
        CachedPhotoViewport* viewport = nullptr;
        Badge* badge = nullptr;
    };

    bool handleKey(QKeyEvent& event);
    void rebuildPanes();
    void refreshPane(std::size_t index);
    void notePaneImage(std::size_t index);

    CachedPaneImages::Environment paneEnvironment_;
    std::unique_ptr<EyeCheckCropSource> ownCrops_;
    EyeCheckCropSource* crops_;
    CompareSession* session_ = nullptr;
    std::vector<QMetaObject::Connection> sessionConnections_;

    QWidget* header_;
    QLabel* titleIcon_;
    QLabel* title_;
    QLabel* activeTitle_;
    std::array<QToolButton*, 3> pickButtons_{};
    QWidget* paneRow_;
    QHBoxLayout* paneLayout_;
    std::vector<Pane> panes_;
    LocalKeyEventMonitor* keyMonitor_;
    RefreshCoalescer* refresher_;
};

}  // namespace kelvora
