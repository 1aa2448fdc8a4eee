#pragma once
// DesktopOpener: hands a web address to the desktop (the user's default
// browser). Addresses come from outside (an update service's reply), and the
// desktop would pass any scheme to some program (file:, custom handlers), so
// only an absolute https address with a host is opened; anything else is
// refused and one line naming it goes to the log function.
//
// `revealFolder` shows a directory in the file manager (the desktop's
// handler of the folder). A path
// handed to the desktop would run a file's handler (a script, a launcher), so
// only an absolute path naming an existing directory (links resolved) is
// revealed; anything else opens nothing and logs one line.
//
// `RecordingDesktopOpener` applies the same rule and records what would have
// opened instead of opening it (tests). Main thread only.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QUrl;

namespace kelvora {

class DesktopOpener {
public:
    // `log` receives the refusal lines; a warning of "kelvora.ui.desktop" when empty.
    explicit DesktopOpener(std::function<void(std::string)> log = {});
    virtual ~DesktopOpener() = default;
    DesktopOpener(const DesktopOpener&) = delete;
    DesktopOpener& operator=(const DesktopOpener&) = delete;

    // Opens `address` when it is an absolute https address with a host and
    // no blanks or control characters; returns whether it was handed on
    // (false also when the desktop refused it).
    bool openWebURL(std::string_view address);

    // The rule alone: whether `address` may be opened as a web address.
    static bool isOpenableWebURL(std::string_view address);

    // Reveals the directory `path` (see above); returns whether it was handed on.
    bool revealFolder(std::string_view path);
    // The rule alone: the resolved directory `path` names, or empty when it
    // may not be revealed.
    static std::string revealableFolder(std::string_view path);

    // The process's opener over QDesktopServices.
    static DesktopOpener& system();

protected:
    // The hand-off itself, after the rule passed.
    virtual bool openOnDesktop(const QUrl& url);
    // The reveal itself, after the rule passed (a file URL of a directory).
    virtual bool revealOnDesktop(const QUrl& folderURL);

private:
    void log(std::string line) const;

    std::function<void(std::string)> log_;
};

class RecordingDesktopOpener final : public DesktopOpener {
public:
    using DesktopOpener::DesktopOpener;
    // Every address handed on, in order, fully encoded as the desktop would get it.
    std::vector<std::string> opened;
    // Every folder revealed, in order, as its file URL.
    std::vector<std::string> revealed;

protected:
    bool openOnDesktop(const QUrl& url) override;
    bool revealOnDesktop(const QUrl& folderURL) override;
};

}  // namespace kelvora
