#pragma once
// SessionsSlice: from a chosen card or folder to the photos under review,
// and back to where the photographer was. It owns the sessions part of the
// workspace state (sessions_state.h), the session discovery flow and the
// last-position persistence (each made on first use), and the source
// buttons' actions: choosing a source and showing it in the file manager.
//
// What it reads and runs of other parts comes in `Host`: the core, the
// bursts and culling slices, the model, the fields no slice holds yet (a
// new choice clears the copy's summary), the restore's operations and the
// discovery's hooks the workspace composes. The folder chooser and the file
// manager are the window's, installed with `setFolderAccess`.
//
// Main thread only. Everything in `Host` must outlive the slice.

#include <memory>

#include "workspace/sessions/sessions_seams.h"
#include "workspace/sessions/sessions_state.h"

namespace kelvora {

class BurstsSlice;
class CullingSlice;
class FolderAccess;
class ImportSessionPersistCoordinator;
class SessionDiscoveryFlow;
class SelvaneSettingsStore;
class WorkspaceCore;
class WorkspaceLegacyState;
class WorkspaceModel;

class SessionsSlice final : public WorkspaceSliceState<SessionsField> {
public:
    struct Host {
        WorkspaceCore& core;
        BurstsSlice& bursts;
        CullingSlice& culling;
        const WorkspaceModel& model;
        WorkspaceLegacyState& legacy;
        ImportSessionRestoreActions restore;
        // Replace the discovery's defaults where set (SessionDiscoveryFlow::setHooks).
        SessionDiscoveryHooks discoveryHooks;
    };

    explicit SessionsSlice(Host host);
    ~SessionsSlice();
    SessionsSlice(const SessionsSlice&) = delete;
    SessionsSlice& operator=(const SessionsSlice&) = delete;

    const Host& host() const { return host_; }
    // The photographer decided something in a burst of this session.
    void noteBurstReviewed() { set<SessionsField::didReviewBurstInSession>(true); }
    void clearSessionSelectionResult() { set<SessionsField::importSessionSelectionResult>(nullptr); }
    SelvaneSettingsStore& store() const;
    // The folder chooser and the file manager (null until the window installs them).
    void setFolderAccess(std::unique_ptr<FolderAccess> access);
    FolderAccess* folderAccess() const { return folderAccess_.get(); }
    SessionDiscoveryFlow& discovery();
    ImportSessionPersistCoordinator& persist();

    // ------------------------------------------------------------ source controls
    // (source_controls.cpp) Asks the chooser for a folder; a chosen one
    // becomes the settings' root path, clears the current source's flags
    // and the copy's summary, and goes to session discovery.
    void chooseSource();
    // Shows the root path in the file manager (nothing without one).
    void openSourceInFinder();

private:
    Host host_;
    std::unique_ptr<SessionDiscoveryFlow> discovery_;
    std::unique_ptr<ImportSessionPersistCoordinator> persist_;
    std::unique_ptr<FolderAccess> folderAccess_;
};

}  // namespace kelvora
