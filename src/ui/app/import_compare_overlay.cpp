/*
 * Keeps one compare session in step with the workspace's compare selection and hands it to the
 * compare view. Each controller change runs noteChanges. When the selection has been cleared, the
 * session is dropped. When the selection is the same and the scanner's photos or analyses changed,
 * the session refreshes. Otherwise the session is replaced with one built from the compare marks'
 * inputs. The overlay owns the raw session pointer; the view only borrows it.
 */
#include "ui/app/import_compare_overlay.h"

#include "ui/app/import_view.h"
#include "ui/viewport/import_compare_view.h"
#include "workspace/compare/compare_session.h"
#include "workspace/culling/compare_marks.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/workspace_controller.h"

namespace kelvora {

ImportCompareOverlay::ImportCompareOverlay(WorkspaceController& controller, ImportView& view,
                                           CachedPaneImages::Environment panes, EyeCheckCropSource* crops)
    : QObject(&view), controller_(controller), compareView_(new ImportCompareView(std::move(panes), crops)) {
    view.setOverlay(ImportView::Overlay::compare, compareView_);
    connect(&controller_, &WorkspaceController::changed, this,
            [this](const WorkspaceChanges& changes) { noteChanges(changes); });
}

ImportCompareOverlay::~ImportCompareOverlay() {
    if (!session_) return;
    // The view is detached only if it still shows this session; here the session is deleted at
    // once rather than at the next turn.
    if (compareView_ && compareView_->session() == session_) compareView_->setSession(nullptr);
    delete session_;
}

void ImportCompareOverlay::dropSession() {
    if (!session_) return;
    if (compareView_) compareView_->setSession(nullptr);
    // A close runs inside the session's own call: it goes at the next turn.
    session_->deleteLater();
    session_ = nullptr;
    selectionID_.clear();
}

void ImportCompareOverlay::noteChanges(const WorkspaceChanges& changes) {
    const auto& selection = controller_.culling().state().compareSelection;
    if (!selection || !compareView_) {
        dropSession();
        return;
    }
    // An unchanged id means the same selection, so only data changes matter and the session is
    // kept.
    if (session_ && selection->id() == selectionID_) {
        if (changes.contains(ScannerField::items) || changes.contains(ScannerField::aiAnalyses)) session_->refresh();
        return;
    }
    dropSession();
    CompareMarks& marks = controller_.culling().compare();
    // create returns null when the inputs cannot form a comparison, for example a selection of
    // fewer than two photos.
    auto session = CompareSession::create(controller_.scanner(), marks.compareInputs(*selection));
    if (!session) {
        // Never an empty view over the workspace.
        marks.closeCompare();
        return;
    }
    // The overlay takes ownership from the returned pointer; dropSession or the destructor frees
    // it.
    session_ = session.release();
    selectionID_ = selection->id();
    compareView_->setSession(session_);
}

}  // namespace kelvora
