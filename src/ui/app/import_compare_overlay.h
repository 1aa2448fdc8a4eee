#pragma once
// ImportCompareOverlay: the compare view in the import view's compare slot,
// with one CompareSession per presentation. When the workspace's compare
// selection becomes set (or changes) it makes a fresh session from the
// workspace's compare inputs and shows it; a selection of fewer than two
// photos is closed at once, so no empty view covers the workspace. A flush
// that changes the scanner's photos or analyses has the view read them
// again; when the selection is cleared the session goes. The import view
// shows and hides the slot, moves the keyboard focus and trims the image
// cache on close.
//
// Main thread only. The controller must outlive the overlay, which is a
// child of the view.

#include <string>

#include <QObject>
#include <QPointer>

#include "ui/viewport/import_compare_view.h"
#include "workspace/cached_pane_images.h"

namespace kelvora {

class CompareSession;
class EyeCheckCropSource;
class ImportView;
class WorkspaceChanges;
class WorkspaceController;

class ImportCompareOverlay final : public QObject {
    Q_OBJECT

public:
    // `panes`, `crops`: the view's image loading and crop source (tests inject theirs).
    ImportCompareOverlay(WorkspaceController& controller, ImportView& view, CachedPaneImages::Environment panes = {},
                         EyeCheckCropSource* crops = nullptr);
    ~ImportCompareOverlay() override;

    ImportCompareView* compareView() const { return compareView_; }
    CompareSession* session() const { return session_; }

private:
    void noteChanges(const WorkspaceChanges& changes);
    void dropSession();

    WorkspaceController& controller_;
    QPointer<ImportCompareView> compareView_;
    CompareSession* session_ = nullptr;
    std::string selectionID_;
};

}  // namespace kelvora
