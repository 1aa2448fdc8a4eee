#pragma once
// FileManagerDesktopOpener: reveals folders through the desktop's file
// manager service (org.freedesktop.FileManager1.ShowFolders on the session
// bus), which shows the folder itself, as "Reveal in file manager" means.
// Without a session bus, or when the service answers with an error, the
// folder is handed to its desktop handler as the kit's opener does. The
// call never waits for the bus: its answer arrives on the main thread.
// The kit's rule (an existing directory, links resolved) applies first.

#include <functional>

#include "ui/kit/desktop_opener.h"

namespace kelvora {

class FileManagerDesktopOpener : public DesktopOpener {
public:
    using DesktopOpener::DesktopOpener;

    // The application's opener.
    static FileManagerDesktopOpener& shared();

protected:
    bool revealOnDesktop(const QUrl& folderURL) override;
    // Asks the file manager service to show `folderURL`; returns false when
    // it cannot be asked at all, else calls `failed` later if it refuses.
    virtual bool askFileManager(const QUrl& folderURL, std::function<void()> failed);
    // The fallback: the folder's desktop handler.
    virtual bool openFolderDirectly(const QUrl& folderURL);
};

}  // namespace kelvora
