#pragma once
// The toolbar's ends: `AppIdentity` (brand mark and product name) and
// `SourceControls` (the source path button, which reveals the source folder,
// then the Choose Source button). They read the settings' `rootPath` live
// and call the sessions slice's actions. `installDesktopFolderAccess` gives
// the sessions slice the kit's folder chooser and desktop opener. Main
// thread only.

#include <functional>
#include <string>
#include <string_view>

#include <QPointer>
#include <QToolButton>
#include <QWidget>

namespace kelvora {

class DesktopOpener;
class FolderChooser;
class TourTargetRegistry;
class SessionsSlice;

class AppIdentity final : public QWidget {
public:
    explicit AppIdentity(QWidget* parent = nullptr);
};

class SourceControls final : public QWidget {
public:
    // `registry` (optional) gets the spotlight target "sourceControls".
    explicit SourceControls(SessionsSlice& sessions, TourTargetRegistry* registry = nullptr,
                            QWidget* parent = nullptr);
    // The buttons may be handed to another parent (the toolbar's slots);
    // they are then followed until they are deleted.
    QToolButton* sourcePathButton() const { return sourcePath_; }
    QToolButton* chooseSourceButton() const { return chooseSource_; }
    // Reads `rootPath` again (done on every settings change).
    void refresh();

private:
    SessionsSlice& sessions_;
    QPointer<QToolButton> sourcePath_;
    QPointer<QToolButton> chooseSource_;
};

// Where the folder chooser opens: the parent folder of the current source
// (`rootPath`, absolute, trimmed of blanks and trailing slashes) when
// `isDirectory` finds it, else `home`.
std::string sourceChooserStartFolder(std::string_view rootPath, const std::string& home,
                                     const std::function<bool(const std::string&)>& isDirectory);

// The chooser opens over `dialogParent`, in `sourceChooserStartFolder` of
// the current source (the home folder without one); both objects must outlive the workspace's use.
void installDesktopFolderAccess(SessionsSlice& sessions, FolderChooser& chooser, DesktopOpener& opener,
                                QWidget* dialogParent);

}  // namespace kelvora
