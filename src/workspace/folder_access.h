#pragma once
// FolderAccess: what the desktop gives the workspace's folder buttons, the
// folder chooser and the file manager. The window installs one in the
// sessions slice (ui/toolbar/source_controls.h); until then a chooser
// counts as cancelled and nothing is revealed.
//
// Main thread only.

#include <optional>
#include <string>

namespace kelvora {

class FolderAccess {
public:
    virtual ~FolderAccess() = default;
    // The chosen source directory's path; none when cancelled.
    virtual std::optional<std::string> chooseSourceFolder() = 0;
    // The same for Copy Keepers' destination (accept button "Destination").
    virtual std::optional<std::string> chooseDestinationFolder() = 0;
    // Shows a folder in the file manager (the opener checks it is one).
    virtual void revealFolder(const std::string& path) = 0;
};

}  // namespace kelvora
